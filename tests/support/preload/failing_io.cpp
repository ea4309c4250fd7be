// A preload library for the tests, as a disk that fails: reads or writes of
// regular files of one name fail with EIO (an input/output error), as a bad
// sector or a lost network disk makes them fail.
//   KV_TEST_FAIL_NAME   the file's name on the host (its last component)
//   KV_TEST_FAIL_OP     read or write
//   KV_TEST_FAIL_COUNT  how many such calls fail, from the first (1 when not
//                       given; 0: every one)
// The tests load it with LD_PRELOAD; kinstall never links it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Settings {
    const char* name = nullptr;
    bool reads = false;
    bool writes = false;
    long count = 1;
};

const Settings& settings() {
    static const Settings s = [] {
        Settings s;
        s.name = std::getenv("KV_TEST_FAIL_NAME");
        const char* op = std::getenv("KV_TEST_FAIL_OP");
        s.reads = op && std::strcmp(op, "read") == 0;
        s.writes = op && std::strcmp(op, "write") == 0;
        const char* count = std::getenv("KV_TEST_FAIL_COUNT");
        s.count = count ? std::strtol(count, nullptr, 10) : 1;
        return s;
    }();
    return s;
}

std::atomic<long> failed{0};

// Whether this call on fd fails: a regular file of the name, while calls
// are still to fail.
bool fails(int fd, bool writing) {
    const Settings& s = settings();
    if (!s.name || !(writing ? s.writes : s.reads)) {
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) {
        return false;
    }
    path[n] = 0;
    const char* last = std::strrchr(path, '/');
    if (std::strcmp(last ? last + 1 : path, s.name) != 0) {
        return false;
    }
    return s.count == 0 || failed.fetch_add(1) < s.count;
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
    static const auto next = real<ssize_t (*)(int, void*, size_t)>("read");
    if (fails(fd, false)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto next = real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (fails(fd, false)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static const auto next = real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    if (fails(fd, false)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (fails(fd, true)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (fails(fd, true)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    if (fails(fd, true)) {
        errno = EIO;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    if (fails(fd, true)) {
        errno = EIO;
        return -1;
    }
    return next(fd, pieces, count);
}

}  // extern "C"
