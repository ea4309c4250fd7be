// Any bytes through the packer's encoder and back through the decoder come
// out as they went in.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/lzw/lzw.h"
#include "tools/lzw_encoder.h"

namespace {

class MemoryWriter final : public LzwWriter {
   public:
    std::vector<uint8_t> expanded;
    int write(const void* buffer, unsigned count) override {
        const uint8_t* b = static_cast<const uint8_t*>(buffer);
        expanded.insert(expanded.end(), b, b + count);
        return static_cast<int>(count);
    }
};

uint8_t input[LZW_INPUT_SIZE];
uint8_t output[LZW_OUTPUT_SIZE];
uint8_t dictionary[LZW_DICTIONARY_BYTES];
LzwDecoder decoder;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Long inputs are repeated so that the dictionary fills and clears.
    std::vector<uint8_t> original(data, data + size);
    if (size > 0 && data[0] & 1) {
        for (int k = 0; k < 6; ++k) {
            original.insert(original.end(), original.begin(), original.end());
        }
    }
    std::vector<uint8_t> encoded = kvpack::lzwEncode(original.data(), original.size());
    LzwMemoryReader reader(encoded.data(), encoded.size());
    MemoryWriter writer;
    if (lzwDecode(decoder, {reader, writer, input, output, dictionary, nullptr}) != LZW_DONE ||
        writer.expanded != original) {
        std::abort();
    }
    return 0;
}
