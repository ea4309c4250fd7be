// The KVRUN helper (kvrun.asm), the one DOS program of kinstall's own that
// runs inside DOSBox: it starts the PC's program there.
#pragma once

#include <cstddef>

namespace dosbox {

extern const unsigned char KVRUN_IMAGE[];
extern const size_t KVRUN_IMAGE_SIZE;

}  // namespace dosbox
