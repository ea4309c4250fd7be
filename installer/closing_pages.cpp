// The closing pages: the system-file updates, the hand-off to the hardware
// test, and the completion and failure pages of the second run.
#include "cfgmod/cfgmod.h"
#include "hwtest/hwtest.h"
#include "installer/kinstall.h"
#include "memory/memory.h"
#include "platform/dos/dos.h"
#include "platform/pc/console.h"
#include "screen/screen.h"

// With modifyFlag other than 1 no window is opened and neither file is touched: the page only
// passes control on to testLaunchPage.
void modifyingPage() {
    showStatus(STATUS_F3_ESC_ENTER);
    if (installation->settings.modifyFlag == 1) {
        openPageWindow();
        conPuts("\r\n\n");
        conGotoXY((windowWidth() - 26) / 2 + 1, conWhereY());
        conPuts("Now modifying: ");
        // Thirteen columns and one row: AUTOEXEC.BAT takes twelve, which leaves the cursor a
        // column of its own after the name.
        openSubWindow(conWhereX() - 1, conWhereY() - 1, 13, 1);
        conTextAttr(activeScheme->fieldAttr);
        conClrScr();
        conPuts("AUTOEXEC.BAT");
        const InstallSettings& settings = installation->settings;
        updateAutoexec(settings.destination, settings.userNameFlag, settings.userName,
                       settings.schedulerFlag);
        // CONFIG.SYS is two characters shorter than the name before it; without the clearing, the
        // old "AT" would stay behind it.
        conClrScr();
        conPuts("CONFIG.SYS");
        updateConfigSys();
    }
    installation->nextPage = testLaunchPage;
}

// Only Esc returns from here to another page. Otherwise the program ends: with status 0 when
// memory is short, or inside writeTestBatch, which never returns and exits with 1. The batch file
// then starts the installer again with the test's outcome.
void testLaunchPage() {
    openPageWindow();
    wrapText(
        "The installation program will now launch Kestrove Nimbra to perform a hardware test of "
        "your system.  This ensures that Kestrove is configured for maximum performance and "
        "reliability on your computer. The test will take approximately 2 minutes.");
    conPuts("\r\n\n");
    wrapText(
        "In the event that Kestrove reports that one of its tests failed, simply restart the "
        "computer according to the instructions displayed.  The installation of Kestrove will "
        "then be complete.");
    conPuts("\r\n\n");
    if (promptKey("Press Enter to begin test") == KEY_ESC) {
        installation->nextPage = copyPage;
        return;
    }
    // Checked before the hand-off, so that no batch file is written and no macro file renamed when
    // the test cannot be run.
    if (!hasEnoughDosMemory()) {
        restoreFullScreen();
        dosExit(0);
    }
    const InstallSettings& settings = installation->settings;
    writeTestBatch(settings.sourceRoot, settings.destination, settings.userNameFlag,
                   settings.userName);
}

// The macro files are found through the KVNIMBRA variable that the test batch sets; without it the
// removal does nothing.
void completedPage() {
    removeMacroFiles();
    showStatus(STATUS_ENTER_EXIT);
    openPageWindow();
    conGotoXY(1, 6);
    centreText("The installation has been successfully completed.");
    conGotoXY(1, 8);
    centreText("Thank you for choosing Kestrove Nimbra!");
    // Keys typed ahead, during the test for instance, would otherwise dismiss the page before it
    // is read.
    flushKeyboard();
    conGetch();
    installation->nextPage = nullptr;
}

void failurePage() {
    enum { LEFT = 9, TOP = 5, RIGHT = 72, BOTTOM = 17 };
    SavedWindowState state;
    // Room for the screen under the pop-up, two bytes a cell: columns 9 to 72 are 64, rows 5 to 17
    // are 13, and 64 * 13 * 2 = 1664. Changing an edge means changing the assertion too.
    unsigned char save[(RIGHT - LEFT + 1) * (BOTTOM - TOP + 1) * 2];
    static_assert(sizeof save == 1664);
    removeMacroFiles();
    showStatus(STATUS_ENTER_EXIT);
    openPageWindow();
    openPopup(LEFT, TOP, RIGHT, BOTTOM, &state, save, BOX_SINGLE, activeScheme->alertAttr);
    centreText("WARNING");
    conPuts("\r\n\n");
    wrapText(
        "Kestrove could not carry out the hardware test; perhaps there is not enough DOS memory "
        "available in this system.  Please remove memory-resident programs and drivers to make "
        "more memory available, then try the installation again.");
    conPuts("\r\n\n");
    wrapText(
        "Kestrove requires 512K of free DOS memory, although if the system has expanded or "
        "extended memory, Kestrove may be able to run with less DOS memory.  You can use CHKDSK "
        "to determine how much memory is free.");
    // The answer is not looked at: whichever key ends the prompt, no page follows.
    promptKey(nullptr);
    // The pop-up stays: the sequencer's screen restore clears it.
    installation->nextPage = nullptr;
}
