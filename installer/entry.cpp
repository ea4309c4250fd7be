// The installer's entry: the command line, the screen frame, the source root
// and the page sequencer.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "cfgmod/cfgmod.h"
#include "files/error.h"
#include "files/file.h"
#include "installer/kinstall.h"
#include "platform/dos/dos.h"
#include "platform/pc/console.h"
#include "platform/pc/text.h"
#include "screen/screen.h"

namespace {

// Where the installer's assertion stands in its module, as the message gives it.
enum { SAVE_AREA_ASSERT_LINE = 89 };

// "-m" compared ignoring the case of the letters a-z only.
bool isMonoArgument(const char* arg) {
    // The length test comes first, so an empty or one-character argument is refused before arg[1]
    // is looked at.
    if (std::strlen(arg) != 2 || arg[0] != '-') {
        return false;
    }
    return arg[1] == 'm' || arg[1] == 'M';
}

}  // namespace

// Builds the root of the drive the program was started from; root must have room for 4 bytes, the
// terminator included. A path such as "b:\kinstall.exe" gives "B:\". A path without a drive letter
// takes the current drive, where dosGetDrive counts from 0, so 2 gives "C:\".
void makeSourceRoot(const char* path, char* root) {
    char letter;
    if (path[0] != '\0' && path[1] == ':') {
        letter = path[0];
    } else {
        letter = static_cast<char>('A' + dosGetDrive());
    }
    std::snprintf(root, 4, "%c:\\", upperAscii(letter));
}

void startInstaller(const char* programPath, bool monoArgument) {
    installerSetHooks();
    InstallSettings& settings = installation->settings;
    settings.monochrome = monoArgument || isMonoDisplay() ? 1 : 0;
    activeScheme = settings.monochrome ? &monoScheme : &colourScheme;

    // The text attribute in force at the start is read before anything is drawn, so that the whole
    // screen is cleared in that attribute and not in one of the scheme's.
    TextInfo start;
    conGetTextInfo(&start);
    conWindow(1, 1, SCREEN_COLS, SCREEN_ROWS);
    conTextAttr(start.normattr);
    conClrScr();
    conSetCursorType(CURSOR_HIDDEN);
    drawTitleRow();
    openBodyArea();

    installation->errorSaveText = static_cast<unsigned char*>(dosHeapAlloc(ERROR_SAVE_TEXT_SIZE));
    if (installation->errorSaveText == nullptr) {
        // Ends the program by an exception, so no page is reached without the save area.
        dosAssertFail("errorSaveText != NULL", "KINSTALL", SAVE_AREA_ASSERT_LINE);
    }
    makeSourceRoot(programPath, settings.sourceRoot);
}

int installerMain(int argc, char** argv) {
    // Three fixed arguments follow the program name, then an optional fourth, so argc is 4 or 5.
    // Anything else gets the refusal before the screen is touched.
    if (argc < 4 || argc > 5 || std::strcmp(argv[1], "BATCH") != 0 ||
        std::strcmp(argv[2], "file") != 0) {
        static const char refusal[] = "To install Kestrove Nimbra, please type INSTALL\r\n";
        dosWrite(1, refusal, sizeof refusal - 1);
        return 0;
    }
    const char* state = argv[3];
    startInstaller(argv[0], argc == 5 && isMonoArgument(argv[4]));

    if (std::strcmp(state, "DONE") == 0) {
        installation->nextPage = completedPage;
    } else if (std::strcmp(state, "FAILURE") == 0) {
        installation->nextPage = failurePage;
    } else {
        // Any state other than DONE or FAILURE, compared with case, begins a new installation.
        installation->nextPage = welcomePage;
    }
    // Each turn runs one page, which has to set nextPage before it returns: a page that left it
    // alone would be run again. Null ends the loop.
    while (installation->nextPage != nullptr) {
        installation->nextPage();
    }
    restoreFullScreen();
    // dosExit throws, so control does not run off the end of this int function.
    dosExit(0);
}
