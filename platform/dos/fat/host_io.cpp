/*
 * Both loops pass pread and pwrite an explicit offset, so the descriptor's own file position is
 * neither used nor moved.
 */
#include "platform/dos/fat/host_io.h"

#include <unistd.h>

#include <cerrno>

namespace dosi {

ssize_t hostReadAt(int fd, void* buffer, size_t count, uint64_t pos) {
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = pread(fd, out + done, count - done, static_cast<off_t>(pos + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Bytes already read outrank the error: a failure after 200 of 512 bytes returns 200, not
        // -1.
        if (n < 0) {
            return done ? static_cast<ssize_t>(done) : -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

size_t hostWriteAt(int fd, const void* buffer, size_t count, uint64_t pos) {
    const char* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(fd, in + done, count - done, static_cast<off_t>(pos + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero stops the loop too, since retrying without progress could spin forever; failure at
        // the first byte returns 0.
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace dosi
