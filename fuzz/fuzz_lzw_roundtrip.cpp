// Any bytes through the packer's encoder and back through the decoder come
// out as they went in.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/lzw/lzw.h"
#include "platform/dos/control.h"
#include "tools/lzw_encoder.h"

namespace {

const std::vector<uint8_t>* stream;
size_t streamAt;
std::vector<uint8_t> expanded;

int readMemory(int, void* buffer, unsigned count) {
    size_t left = stream->size() - streamAt;
    size_t n = count < left ? count : left;
    if (n > 0) {
        std::memcpy(buffer, stream->data() + streamAt, n);
    }
    streamAt += n;
    return static_cast<int>(n);
}

int writeMemory(int, const void* buffer, unsigned count) {
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    expanded.insert(expanded.end(), b, b + count);
    return static_cast<int>(count);
}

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
    static uint8_t input[LZW_INPUT_SIZE];
    static uint8_t output[LZW_OUTPUT_SIZE];
    stream = &encoded;
    streamAt = 0;
    expanded.clear();
    lzwResetState();
    lzwSetIo(readMemory, writeMemory);
    lzwSetStreams(5, 6, input, output, nullptr);
    if (lzwDecode() != LZW_DONE || expanded != original || dosParagraphBlocksInUse() != 0) {
        std::abort();
    }
    return 0;
}
