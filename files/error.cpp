// ERROR: the prompts of the source media.  floppyErrorHandler runs inside a
// failing disk call, so it touches only the console, the keyboard and memory
// set aside in advance (the installer's errorSaveText, errorSaveState).
#include "files/error.h"

#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/pc/console.h"
#include "platform/pc/program_state.h"
#include "screen/hooks.h"
#include "screen/screen.h"

ProgramState<ErrorPrompts> errorPrompts;
const char* const diskLabels[2] = {"Kestrove Nimbra Installation Disk #1",
                                   "Kestrove Nimbra Installation Disk #2"};

namespace {

// Where the handler's assertion stands in ERROR, as its message gives it.
enum { DEVICE_WORD_ASSERT_LINE = 91 };

const char PRESS_ENTER_OR_F3[] = "Press Enter to continue or F3 to stop the installation.";

// The table labels two disks.  Any other number (a distribution of more
// disks, or the 0 of a run that has not read the list) gets a label of the
// same pattern, built in memory of our own rather than read past the table.
const char* diskLabel(unsigned disk) {
    static char otherLabel[48];
    if (disk == 1 || disk == 2) {
        return diskLabels[disk - 1];
    }
    std::snprintf(otherLabel, sizeof otherLabel, "Kestrove Nimbra Installation Disk #%u", disk);
    return otherLabel;
}

// The key loop of the two prompts that can end the installation: Enter gives
// the page back, F3 asks for the first disk back when another is in the drive
// and ends the program; every other key is ignored.
void enterOrStop(int left, int top, int right, int bottom, const SavedWindowState* state,
                 const void* saveBuffer) {
    flushKeyboard();
    for (;;) {
        int key = conGetch();
        if (key == KEY_ENTER) {
            closePopup(left, top, right, bottom, state, saveBuffer);
            return;
        }
        if (key == 0 && conGetch() == SCAN_F3) {
            closePopup(left, top, right, bottom, state, saveBuffer);
            if (*installerHooks.currentDisk != 1) {
                insertDiskPrompt(1);
            }
            restoreFullScreen();
            dosExit(0);
        }
    }
}

}  // namespace

void insertDiskPrompt(int disk) {
    SavedWindowState state;
    unsigned char saveArea[50 * 7 * 2];
    openPopup(16, 11, 65, 17, &state, saveArea, BOX_DOUBLE, activeScheme->bodyAttr);
    wrapText("Please insert the disk marked");
    conPuts("\r\n\n");
    centreText(diskLabel(static_cast<unsigned>(disk)));
    conPuts("\r\n\n");
    wrapText("and press any key to continue.");
    // An extended key is taken whole: a scan code left behind would answer
    // the next insert-disk prompt, which does not flush the keyboard.
    if (conGetch() == 0) {
        conGetch();
    }
    closePopup(16, 11, 65, 17, &state, saveArea);
}

int floppyErrorHandler(int /*errorCode*/, int ax) {
    // The device word is a 16-bit register: bit 15 marks an error that is not
    // a disk error.
    int16_t deviceWord = static_cast<int16_t>(ax);
    if (!(deviceWord >= 0)) {
        dosAssertFail("ax >= 0", "ERROR", DEVICE_WORD_ASSERT_LINE);
    }
    char driveName[3] = {static_cast<char>('A' + (ax & 0xFF)), ':', '\0'};

    openPopup(8, 11, 73, 21, &errorPrompts->errorSaveState, *installerHooks.errorSaveText,
              BOX_SINGLE, activeScheme->alertAttr);
    wrapText(
        "An error occurred while the installation program was reading from the floppy disk.  "
        "Please make sure the disk marked ");
    conPuts("\r\n\n");
    centreText(diskLabel(*installerHooks.currentDisk));
    conPuts("\r\n\n");
    wrapText("is inserted in drive ");
    wrapText(driveName);
    conPuts("\r\n\n");
    centreText(PRESS_ENTER_OR_F3);

    flushKeyboard();
    for (;;) {
        int key = conGetch();
        if (key == KEY_ENTER) {
            closePopup(8, 11, 73, 21, &errorPrompts->errorSaveState, *installerHooks.errorSaveText);
            return CRIT_RETRY;
        }
        if (key == 0 && conGetch() == SCAN_F3) {
            // The system ends the program: the pop-up is not closed.
            restoreFullScreen();
            return CRIT_ABORT;
        }
    }
}

int silentErrorHandler(int /*errorCode*/, int /*ax*/) {
    errorPrompts->criticalErrorSeen = 1;
    return CRIT_IGNORE;
}

void missingFilePrompt() {
    SavedWindowState state;
    unsigned char saveArea[66 * 9 * 2];
    openPopup(8, 11, 73, 19, &state, saveArea, BOX_SINGLE, activeScheme->alertAttr);
    wrapText(
        "A file that is needed to complete the installation is missing from the floppy disk. "
        "Please make sure you are using the disk marked ");
    conPuts("\r\n\n");
    centreText(diskLabel(*installerHooks.currentDisk));
    conPuts("\r\n\n");
    centreText(PRESS_ENTER_OR_F3);
    enterOrStop(8, 11, 73, 19, &state, saveArea);
}

void driveFullPrompt() {
    SavedWindowState state;
    unsigned char saveArea[66 * 6 * 2];
    openPopup(8, 11, 73, 16, &state, saveArea, BOX_SINGLE, activeScheme->alertAttr);
    wrapText(
        "The drive you have selected for Kestrove is full.  Press Enter to try installing "
        "Kestrove on another drive or F3 to stop the installation.");
    enterOrStop(8, 11, 73, 16, &state, saveArea);
}
