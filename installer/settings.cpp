// The program-wide state of the installer, and the hooks through which the
// modules below it reach it.
#include "installer/kinstall.h"
#include "screen/hooks.h"

ProgramState<Installation> installation;

void installerSetHooks() {
    InstallSettings& settings = installation->settings;
    installerHooks = {exitInstaller, lowMemoryPage, &settings.currentDisk,
                      &installation->errorSaveText, &settings.monochrome};
}
