// Any bytes as a compressed file: the decode ends, within its buffers and
// its dictionary, and never writes more than its codes describe.
#include <cstdlib>
#include <cstring>

#include "files/lzw/lzw.h"

namespace {

// The destination fills up after 128 KB, as a full drive does: an input whose
// codes say more ends there instead of taking the time of hundreds of others.
constexpr size_t DESTINATION_ROOM = 128 << 10;

class FillingWriter final : public LzwWriter {
   public:
    size_t written = 0;
    bool full = false;
    int write(const void*, unsigned count) override {
        if (written + count > DESTINATION_ROOM) {
            full = true;
            return static_cast<int>((DESTINATION_ROOM - written) / 2);
        }
        written += count;
        return static_cast<int>(count);
    }
};

// Exact-size blocks, each with a poisoned zone around it, so that any read or
// write past them (an entry past the 4,096th among them) is caught.
uint8_t input[LZW_INPUT_SIZE];
uint8_t output[LZW_OUTPUT_SIZE];
uint8_t dictionary[LZW_DICTIONARY_BYTES];
// One decoder for every input, as a caller may keep one.
LzwDecoder decoder;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LzwMemoryReader reader(data, size);
    FillingWriter writer;
    int result = lzwDecode(decoder, {reader, writer, input, output, dictionary, nullptr});
    if (result != LZW_DONE && result != LZW_DAMAGED &&
        !(result == LZW_WRITE_FAILED && writer.full)) {
        std::abort();
    }
    // Each code of at least 9 bits expands to at most 3,839 bytes.
    if (writer.written > (size * 8 / 9 + 1) * 3839) {
        std::abort();
    }
    return 0;
}
