// The installer's state as a new load of it leaves it, for tests that run
// its pages and routines without its entry: fresh program state, the hooks
// set, the error save area taken, the source A:\ and the default destination.
#pragma once

#include <cstring>

#include "installer/kinstall.h"
#include "platform/dos/dos.h"
#include "platform/pc/program_state.h"

namespace kvtest {

inline void freshInstaller() {
    programStateResetAll();
    installerSetHooks();
    installation->errorSaveText = static_cast<unsigned char*>(dosHeapAlloc(ERROR_SAVE_TEXT_SIZE));
    std::strcpy(installation->settings.sourceRoot, "A:\\");
    std::strcpy(installation->settings.destination, "C:\\KVNIMBRA");
}

}  // namespace kvtest
