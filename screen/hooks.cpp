// The hooks' values until the installer sets its own.
#include "screen/hooks.h"

#include "platform/dos/dos.h"
#include "screen/screen.h"

namespace {
uint16_t defaultDisk = 1;
unsigned char* defaultSaveText = nullptr;
uint8_t defaultMonochrome = 0;

void endProgram() {
    restoreFullScreen();
    dosExit(0);
}
void noPage() {}
}  // namespace

InstallerHooks installerHooks = {endProgram, noPage, &defaultDisk, &defaultSaveText,
                                 &defaultMonochrome};

void hookExitProgram() {
    installerHooks.exitProgram();
    dosExit(0);
}
