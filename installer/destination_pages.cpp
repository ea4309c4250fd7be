// The destination directory page with its checks, and the question whether
// AUTOEXEC.BAT and CONFIG.SYS may be modified.
#include <cstring>

#include "files/file.h"
#include "installer/kinstall.h"
#include "platform/dos/dos.h"
#include "platform/pc/console.h"
#include "platform/pc/text.h"
#include "screen/screen.h"

namespace {

enum { POPUP_SAVE_BYTES = 54 * 9 * 2 };

// Every installed file is joined to the destination in the one join buffer,
// and so is KVN.EXE of the overwrite question.  A directory too long for one
// of these joins could take that file under no name, so it counts as one
// that cannot be created; a directory that is only long is no reason.
bool joinFitsEveryName(const char* dir) {
    size_t longest = std::strlen("KVN.EXE");
    for (uint16_t i = 0; i < distribution->fileCount; ++i) {
        size_t length =
            strnlen(distribution->fileList[i].destName, sizeof distribution->fileList[i].destName);
        if (length > longest) {
            longest = length;
        }
    }
    size_t len = std::strlen(dir);
    size_t sep = (len > 0 && dir[len - 1] == '\\') ? 0 : 1;
    return len + sep + longest <= JOINED_PATH_SIZE - 1;
}

void messagePopup(int left, int top, int right, int bottom, int attribute, const char* text) {
    SavedWindowState state;
    unsigned char save[POPUP_SAVE_BYTES];
    openPopup(left, top, right, bottom, &state, save, BOX_SINGLE, attribute);
    wrapText(text);
    conPuts("\r\n\n");
    centreText("Press Enter to continue.");
    promptKey(nullptr);
    closePopup(left, top, right, bottom, &state, save);
}

// 1 when the directory may be used, after any pop-up its checks call for.
int acceptDirectory(const char* dir) {
    if (std::strlen(dir) < 3 || dir[1] != ':' || dir[2] != '\\') {
        messagePopup(14, 9, 67, 16, activeScheme->alertAttr,
                     "The directory you entered does not include the drive letter and/or the "
                     "initial backslash.  Please make sure the entry begins with a drive letter, "
                     "a colon, and a backslash.");
        return 0;
    }
    if (!canCreateDirectory(dir) || !joinFitsEveryName(dir)) {
        messagePopup(14, 9, 67, 15, activeScheme->alertAttr,
                     "The directory you entered cannot be created.  Please make sure the drive "
                     "and directory name are correct, then try again.");
        return 0;
    }
    if (!hasEnoughSpace(dir)) {
        messagePopup(14, 9, 67, 17, activeScheme->bodyAttr,
                     "There is not enough free space on the selected drive to install Kestrove "
                     "Nimbra.  Please choose another drive, or make some space available on the "
                     "selected drive and try the installation again.");
        return 0;
    }
    DosFileStatus status;
    if (dosFileStatus(joinPath(dir, "KVN.EXE"), &status) != 0) {
        return 1;
    }
    SavedWindowState state;
    unsigned char save[POPUP_SAVE_BYTES];
    openPopup(21, 9, 60, 18, &state, save, BOX_DOUBLE, activeScheme->bodyAttr);
    wrapText("There is already a copy of Kestrove Nimbra in this directory.");
    conPuts("\r\n\n");
    int answer = askYesNo("Overwrite?", 1);
    closePopup(21, 9, 60, 18, &state, save);
    return answer == 1 ? 1 : 0;
}

}  // namespace

void destinationPage() {
    InstallSettings& settings = installation->settings;
    if (installation->firstVisit) {
        const char* preset = dosGetEnv("KVNIMBRA");
        // A value longer than the directory holds is cut to its first 79
        // characters; the editor shows what was kept.
        copyBounded(settings.destination, sizeof settings.destination,
                    preset ? preset : "C:\\KVNIMBRA");
        loadFileList(settings.sourceRoot);
        installation->firstVisit = 0;
    }
    showStatus(STATUS_F3_ESC_ENTER);
    openPageWindow();
    wrapText(
        "Please enter the drive and directory where you want to install Kestrove Nimbra.  To "
        "accept the default directory press Enter.  Otherwise, type a new directory. \r\n");
    conPuts("\r\n");
    openSubWindow(3, conWhereY(), 64, 1);
    for (;;) {
        int key = editLine(DEST_DIR_MAX, settings.destination, 0);
        if (key == KEY_ESC) {
            installation->nextPage = welcomePage;
            return;
        }
        if (acceptDirectory(settings.destination)) {
            break;
        }
    }
    installation->nextPage = modifyFilesPage;
}

void modifyFilesPage() {
    showStatus(STATUS_F3_ESC_ENTER);
    openPageWindow();
    wrapText(
        "To fully install Kestrove Nimbra, the installation program needs to modify your "
        "system's AUTOEXEC.BAT and CONFIG.SYS files.  The original files will be copied to two "
        "new files: AUTOEXEC.KVN and CONFIG.KVN. If you don't want these modifications to be "
        "made, select No below.");
    conPuts("\r\n\n");
    int answer = askYesNo("Modify files?", installation->settings.modifyFlag);
    if (answer == KEY_ESC) {
        installation->nextPage = destinationPage;
        return;
    }
    installation->settings.modifyFlag = answer == 1 ? 1 : 0;
    installation->nextPage = copyPage;
}
