// A booted machine for the decoder: A: a floppy drive holding the compressed
// files, C: a hard disk for the destination.  Streams are written by hand
// with BitWriter or by the packer's encoder; every write of a decode and every
// progress value is recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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
inline int recordingWrite(int handle, const void* buffer, unsigned count) {
    writeSizes.push_back(count);
    return dosWrite(handle, buffer, count);
}

class LzwTest : public dostest::DosTest {
   protected:
    void SetUp() override {
        dostest::DosTest::SetUp();
        lzwResetState();
        installerSetHooks();  // the copy shows the installer's low-memory page
        lzwSetIo(nullptr, recordingWrite);
        progressValues.clear();
        writeSizes.clear();
        std::filesystem::create_directories(cDir + "/OUT");
    }
    void TearDown() override {
        lzwResetState();
        dostest::DosTest::TearDown();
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
};

}  // namespace lzwtest
