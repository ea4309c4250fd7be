// A preload library for the terminal tests, as a slow disk: each write to a
// regular file first waits the milliseconds that KV_TEST_WRITE_DELAY_MS
// gives.  Writes to the terminal, pipes and sockets go at their own pace.
// The tests load it with LD_PRELOAD; kinstall never links it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

long delayMs() {
    static const long ms = [] {
        const char* value = std::getenv("KV_TEST_WRITE_DELAY_MS");
        long n = value ? std::strtol(value, nullptr, 10) : 0;
        return n > 0 && n < 10000 ? n : 0;
    }();
    return ms;
}

void waitForTheDisk(int fd) {
    struct stat st;
    long ms = delayMs();
    if (ms == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    int saved = errno;
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

// The call the program would have made without this library.
template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    waitForTheDisk(fd);
    return next(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    waitForTheDisk(fd);
    return next(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    static const auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    waitForTheDisk(fd);
    return next(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
    static const auto next = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    waitForTheDisk(fd);
    return next(fd, pieces, count);
}

}  // extern "C"
