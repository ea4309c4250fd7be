// The page shown when conventional memory, or the memory a copy needs,
// cannot be had.  It returns to its caller, which ends the program.
#include "installer/kinstall.h"
#include "platform/pc/console.h"
#include "screen/screen.h"

void lowMemoryPage() {
    enum { LEFT = 9, TOP = 6, RIGHT = 72, BOTTOM = 18 };
    SavedWindowState state;
    unsigned char save[(RIGHT - LEFT + 1) * (BOTTOM - TOP + 1) * 2];
    static_assert(sizeof save == 1664);
    showStatus(STATUS_ENTER_EXIT);
    openPageWindow();
    openPopup(LEFT, TOP, RIGHT, BOTTOM, &state, save, BOX_SINGLE, activeScheme->alertAttr);
    wrapText(
        "There is not enough DOS memory available in this system to run the installation "
        "procedure.  Please remove memory- resident programs and drivers and try the "
        "installation again.");
    conPuts("\r\n\n");
    wrapText(
        "Kestrove Nimbra requires 512K of free DOS memory, although if the system has expanded "
        "or extended memory, Kestrove may be able to run with less DOS memory.  (Use CHKDSK to "
        "determine how much memory is free.)");
    conPuts("\r\n\n");
    centreText("Press Enter to return to DOS");
    promptKey(nullptr);
    // The pop-up stays: the caller's screen restore clears it.
}
