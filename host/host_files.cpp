// Small files kinstall reads from the host itself.
#include "host/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool readSmallHostFile(const std::string& path, std::string* content, std::string* why) {
    // Without O_NONBLOCK the open of a FIFO waits for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        *why = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        *why = "it is a folder";
        ok = false;
    } else if (!S_ISREG(st.st_mode)) {
        *why = "it is not a regular file";
        ok = false;
    } else if (static_cast<uint64_t>(st.st_size) > SMALL_FILE_LIMIT) {
        *why = "it is larger than 1 MiB";
        ok = false;
    }
    content->clear();
    char buffer[16384];
    while (ok) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *why = std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (content->size() + static_cast<size_t>(n) > SMALL_FILE_LIMIT) {
            *why = "it is larger than 1 MiB";  // it grew while it was read
            ok = false;
        } else {
            content->append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return ok;
}
