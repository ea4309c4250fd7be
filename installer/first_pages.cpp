// The welcome page and the conventional-memory check with its low-memory page.
#include "installer/kinstall.h"
#include "memory/memory.h"
#include "platform/pc/console.h"
#include "screen/screen.h"

void welcomePage() {
    showStatus(STATUS_ESC_ENTER);
    openPageWindow();
    centreText("Welcome to Kestrove Nimbra!");
    conPuts("\r\n\n");
    wrapText(
        "This program will install Kestrove Nimbra on your computer.  Follow the instructions "
        "and in a few moments you'll be ready to run Kestrove Nimbra.");
    conPuts("\r\n\n");
    int key = promptKey("Press Enter to begin the installation");
    // Esc leaves no next page, which makes the sequencer restore the screen and exit with code 0.
    installation->nextPage = key == KEY_ESC ? nullptr : memoryCheckPage;
}

// Draws nothing when memory suffices, so the user goes straight from the welcome to the
// destination page. Esc there leads back to the welcome page, and the check is then made again.
void memoryCheckPage() {
    if (hasEnoughDosMemory()) {
        installation->nextPage = destinationPage;
        return;
    }
    lowMemoryPage();
    installation->nextPage = nullptr;
}
