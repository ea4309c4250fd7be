// The program-wide state of the installer: settings, the next page, and the
// screen save area of the floppy-error prompt.
#include <cstring>

#include "installer/kinstall.h"
#include "installer/pages.h"
#include "platform/pc/program_state.h"
#include "screen/hooks.h"

InstallSettings settings;
PageRoutine nextPage = nullptr;
unsigned char* errorSaveText = nullptr;

void kinstallResetState() {
    std::memset(&settings, 0, sizeof settings);
    settings.modifyFlag = 1;
    nextPage = nullptr;
    errorSaveText = nullptr;
    firstVisit = 1;
}
static const ProgramStartHook programStartHook(kinstallResetState);

void installerSetHooks() {
    installerHooks = {exitInstaller, lowMemoryPage, &settings.currentDisk, &errorSaveText,
                      &settings.monochrome};
}
