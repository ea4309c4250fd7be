// What the FAT tests share: a volume on an image file, whole files written
// and read through it, and an image in memory that keeps what each of its
// writes left (a kill at that moment).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/fat/fat_volume.h"

namespace fattest {

using fat::Result;
using fat::Volume;

inline std::unique_ptr<Volume> mountFile(const std::string& path) {
    std::string why;
    auto v = Volume::mount(fat::openFileStorage(path, &why), &why);
    EXPECT_TRUE(v) << why;
    return v;
}

inline bool writeFile(Volume& v, const fat::Path& p, const std::string& data) {
    int f = 0;
    if (v.create(p, 0, &f) != Result::Ok) {
        return false;
    }
    uint32_t done = 0;
    Result r = v.write(f, 0, data.data(), static_cast<uint32_t>(data.size()), &done);
    return v.close(f) == Result::Ok && r == Result::Ok && done == data.size();
}

inline std::string readFile(Volume& v, const fat::Path& p) {
    int f = 0;
    if (v.open(p, false, &f) != Result::Ok) {
        return "<no file>";
    }
    std::string s(v.fileSize(f), '\0');
    uint32_t done = 0;
    Result r = v.read(f, 0, s.data(), static_cast<uint32_t>(s.size()), &done);
    v.close(f);
    return r == Result::Ok && done == s.size() ? s : "<read failed>";
}

// An image in memory that keeps a copy of itself after every write: each
// copy is what a kill at that moment would leave.
class Recording : public fat::Storage {
   public:
    explicit Recording(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool read(uint64_t offset, void* buffer, size_t count) override {
        if (offset + count > bytes_.size()) {
            return false;
        }
        std::memcpy(buffer, bytes_.data() + offset, count);
        return true;
    }
    bool write(uint64_t offset, const void* buffer, size_t count) override {
        if (offset + count > bytes_.size()) {
            return false;
        }
        std::memcpy(bytes_.data() + offset, buffer, count);
        snapshots.push_back(bytes_);
        return true;
    }
    uint64_t size() const override { return bytes_.size(); }
    bool writable() const override { return true; }
    std::vector<std::vector<uint8_t>> snapshots;

   private:
    std::vector<uint8_t> bytes_;
};

}  // namespace fattest
