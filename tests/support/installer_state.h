// The installer's state as a new load of it leaves it, for tests that run
// its pages and routines without its entry: fresh program state and the
// entry's own start from A:\, then the destination the destination page
// would have given.
#pragma once

#include <cstring>

#include "installer/kinstall.h"
#include "platform/pc/program_state.h"

namespace kvtest {

inline void freshInstaller() {
    programStateResetAll();
    startInstaller("A:\\KINSTALN.EXE", false);
    std::strcpy(installation->settings.destination, "C:\\KVNIMBRA");
}

}  // namespace kvtest
