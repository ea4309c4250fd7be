// Any bytes as a compressed file: the decode ends, within its buffers, with
// the dictionary given back, and never writes more than its codes describe.
#include <cstdlib>
#include <cstring>

#include "files/lzw/lzw.h"
#include "platform/dos/control.h"

namespace {

const uint8_t* source;
size_t sourceSize;
size_t sourceAt;
size_t written;

int readMemory(int, void* buffer, unsigned count) {
    size_t n = count < sourceSize - sourceAt ? count : sourceSize - sourceAt;
    if (n > 0) {
        std::memcpy(buffer, source + sourceAt, n);
    }
    sourceAt += n;
    return static_cast<int>(n);
}

// The destination fills up after 128 KB, as a full drive does: an input whose
// codes say more ends there instead of taking the time of hundreds of others.
constexpr size_t DESTINATION_ROOM = 128 << 10;
bool destinationFull;

int writeMemory(int, const void*, unsigned count) {
    if (written + count > DESTINATION_ROOM) {
        destinationFull = true;
        return static_cast<int>((DESTINATION_ROOM - written) / 2);
    }
    written += count;
    return static_cast<int>(count);
}

// Exact-size buffers, each with a poisoned zone around it, so that any read
// or write past them is caught.
uint8_t input[LZW_INPUT_SIZE];
uint8_t output[LZW_OUTPUT_SIZE];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    source = data;
    sourceSize = size;
    sourceAt = 0;
    written = 0;
    destinationFull = false;
    lzwResetState();
    lzwSetIo(readMemory, writeMemory);
    lzwSetStreams(5, 6, input, output, nullptr);
    int result = lzwDecode();
    if (result != LZW_DONE && result != LZW_DAMAGED &&
        !(result == LZW_WRITE_FAILED && destinationFull)) {
        std::abort();
    }
    if (dosParagraphBlocksInUse() != 0) {
        std::abort();
    }
    // Each code of at least 9 bits expands to at most 3,839 bytes.
    if (written > (size * 8 / 9 + 1) * 3839) {
        std::abort();
    }
    return 0;
}
