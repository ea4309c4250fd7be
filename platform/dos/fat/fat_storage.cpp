// The bytes of an image: a host file, or memory for tests and the fuzzer.
//
// Invariants: a storage never grows (an image's size is its disk's), every
// read or write wholly inside it either happens whole or reports false, and
// one outside it does nothing and reports false.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/dos/fat/fat_volume.h"
#include "platform/dos/fat/host_io.h"

namespace fat {

namespace {

// Gives the volume code one way to read and write an image by byte offset, over a host file or a
// byte vector. openFileStorage and memoryStorage build the two kinds, and each keeps the size it
// started with. Writes to either kind, and reads from memory, pass this bounds test first. It
// compares offset with size before subtracting, so the difference cannot wrap: with size 1024,
// offset 1000 takes 24 bytes but not 25.
bool inside(uint64_t offset, size_t count, uint64_t size) {
    return offset <= size && count <= size - offset;
}

// Shared by every FileStorage, with 0 meaning off; memory images do not count it down.
int killCountdown = 0;

class FileStorage : public Storage {
   public:
    // Takes over fd, which the destructor closes.
    FileStorage(int fd, bool canWrite, uint64_t bytes)
        : fd_(fd), canWrite_(canWrite), size_(bytes) {}
    ~FileStorage() override { close(fd_); }
    bool read(uint64_t offset, void* buffer, size_t count) override {
        return dosi::hostReadAt(fd_, buffer, count, offset) == static_cast<ssize_t>(count);
    }
    bool write(uint64_t offset, const void* buffer, size_t count) override {
        if (!canWrite_ || !inside(offset, count, size_)) {
            return false;
        }
        // Only writes that passed the check above count. After killAtImageWrite(3) two writes go
        // through and the third ends the process here, before its bytes are handed on; SIGKILL
        // cannot be caught, so no destructor gets to flush.
        if (killCountdown > 0 && --killCountdown == 0) {
            raise(SIGKILL);
        }
        return dosi::hostWriteAt(fd_, buffer, count, offset) == count;
    }
    uint64_t size() const override { return size_; }
    bool writable() const override { return canWrite_; }

   private:
    int fd_;
    bool canWrite_;
    uint64_t size_;
};

class MemoryStorage : public Storage {
   public:
    explicit MemoryStorage(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool read(uint64_t offset, void* buffer, size_t count) override {
        if (!inside(offset, count, bytes_.size())) {
            return false;
        }
        std::memcpy(buffer, bytes_.data() + offset, count);
        return true;
    }
    bool write(uint64_t offset, const void* buffer, size_t count) override {
        if (!inside(offset, count, bytes_.size())) {
            return false;
        }
        std::memcpy(bytes_.data() + offset, buffer, count);
        return true;
    }
    uint64_t size() const override { return bytes_.size(); }
    bool writable() const override { return true; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

   private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

std::unique_ptr<Storage> openFileStorage(const std::string& path, std::string* error) {
    bool canWrite = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Only a refusal of write access is retried read-only; a missing file stays an error.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        canWrite = false;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    struct stat st;
    // The disk's size is taken from st_size, so anything but a regular file is turned away.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            close(fd);
        }
        if (error) {
            *error = "image " + path + " cannot be opened";
        }
        return nullptr;
    }
    return std::make_unique<FileStorage>(fd, canWrite, static_cast<uint64_t>(st.st_size));
}

std::unique_ptr<Storage> memoryStorage(std::vector<uint8_t> bytes) {
    return std::make_unique<MemoryStorage>(std::move(bytes));
}

void killAtImageWrite(int n) {
    killCountdown = n > 0 ? n : 0;
}

// The pointer leads into the storage itself, so it shows later writes and ends with the storage;
// nullptr for a file.
const std::vector<uint8_t>* memoryBytes(const Storage& storage) {
    const MemoryStorage* m = dynamic_cast<const MemoryStorage*>(&storage);
    return m ? &m->bytes() : nullptr;
}

}  // namespace fat
