// A booted machine for the decoder: A: a floppy drive holding the compressed
// files, C: a hard disk for the destination, for the decompressing copy; and
// the decoder alone on streams in memory.  Streams are written by hand with
// BitWriter or by the packer's encoder; every progress value is recorded, and
// every write of a decode in memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "files/file.h"
#include "files/lzw/lzw.h"
#include "installer/kinstall.h"
#include "platform/dos/control.h"
#include "platform/pc/machine.h"
#include "tests/dos/dos_fixture.h"
#include "tools/lzw_encoder.h"

namespace lzwtest {

using Bytes = std::vector<uint8_t>;

// Codes packed least significant bit first, each in the width given.
class BitWriter {
   public:
    void put(unsigned code, unsigned width) {
        for (unsigned k = 0; k < width; ++k) {
            if (bits_ % 8 == 0) {
                bytes_.push_back(0);
            }
            if (code >> k & 1) {
                bytes_.back() |= static_cast<uint8_t>(1 << (bits_ % 8));
            }
            ++bits_;
        }
    }
    const Bytes& bytes() const { return bytes_; }
    unsigned bits() const { return bits_; }

   private:
    Bytes bytes_;
    unsigned bits_ = 0;
};

inline std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}
inline Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline std::vector<uint32_t> progressValues;
inline std::vector<unsigned> writeSizes;

inline void recordProgress(uint32_t bytesRead) {
    progressValues.push_back(bytesRead);
}

// The decoder's output in memory, each write's size recorded.
class RecordingWriter : public LzwWriter {
   public:
    Bytes written;
    int write(const void* buffer, unsigned count) override {
        writeSizes.push_back(count);
        const uint8_t* b = static_cast<const uint8_t*>(buffer);
        written.insert(written.end(), b, b + count);
        return static_cast<int>(count);
    }
};

class LzwTest : public dostest::DosTest {
   protected:
    void SetUp() override {
        dostest::DosTest::SetUp();
        installerSetHooks();  // the copy shows the installer's low-memory page
        progressValues.clear();
        writeSizes.clear();
        std::filesystem::create_directories(cDir + "/OUT");
    }

    void putSource(const std::string& name, const Bytes& content) {
        dostest::writeHostFile(disk1 + "/" + name, text(content));
    }
    // Decompresses A:\DATA.Z (written from `stream`) into C:\OUT\name.
    int copy(const Bytes& stream, uint8_t continuation = 0, const char* name = "DATA.BIN") {
        putSource("DATA.Z", stream);
        progressValues.clear();
        writeSizes.clear();
        return copyCompressedFile("A:\\", "DATA.Z", "C:\\OUT", name, continuation, recordProgress);
    }
    Bytes output(const char* name = "DATA.BIN") {
        return bytesOf(dostest::readHostFile(cDir + "/OUT/" + name));
    }
    // Decodes `stream` from memory into `decoded`, recording every write and
    // progress value, with buffers of exactly the sizes the decoder is given.
    int decode(const Bytes& stream) {
        progressValues.clear();
        writeSizes.clear();
        LzwMemoryReader reader(stream.data(), stream.size());
        RecordingWriter writer;
        int result = lzwDecode(decoder, {reader, writer, inputBuffer.data(), outputBuffer.data(),
                                         dictionary.data(), recordProgress});
        decoded = writer.written;
        return result;
    }

    LzwDecoder decoder;
    Bytes decoded;
    std::vector<uint8_t> inputBuffer = std::vector<uint8_t>(LZW_INPUT_SIZE);
    std::vector<uint8_t> outputBuffer = std::vector<uint8_t>(LZW_OUTPUT_SIZE);
    std::vector<uint8_t> dictionary = std::vector<uint8_t>(LZW_DICTIONARY_BYTES);
};

}  // namespace lzwtest
