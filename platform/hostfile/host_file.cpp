// The host files the programs are given: regular files only, bounded when
// read, and written where a rename replaces nothing but a regular file.
#include "platform/hostfile/host_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hostfile {

namespace {

bool refuse(Fault* fault, const std::string& why) {
    fault->refused = true;
    fault->error = 0;
    fault->why = why;
    return false;
}

// Takes the error as an argument because some callers still have to close a descriptor afterwards,
// and close may change errno.
bool failed(Fault* fault, int error) {
    fault->refused = false;
    fault->error = error;
    fault->why = std::strerror(error);
    return false;
}

// What the name holds, in the words of a message.
const char* kindOf(const struct stat& st) {
    if (S_ISREG(st.st_mode)) {
        return "a regular file";
    }
    if (S_ISDIR(st.st_mode)) {
        return "a folder";
    }
    if (S_ISFIFO(st.st_mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        return "a device";
    }
    return S_ISSOCK(st.st_mode) ? "a socket" : "something else";
}

bool checkKind(const struct stat& st, Fault* fault, Devices devices = Devices::Refused) {
    if (S_ISREG(st.st_mode) || (devices == Devices::WrittenInPlace && S_ISCHR(st.st_mode))) {
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        return refuse(fault, "it is a folder");
    }
    return refuse(fault, std::string("it is ") + kindOf(st) + ", not a regular file");
}

// The name is not there (stat failed with `error`): a new name, unless it is
// a link that leads nowhere.
bool checkNewName(const std::string& path, int error, Fault* fault) {
    struct stat st;
    // Only ENOENT means the name is free. Another error, such as EACCES on a folder along the way,
    // leaves that unknown and is reported as the host's.
    if (error != ENOENT) {
        return failed(fault, error);
    }
    // stat follows links and lstat does not: when stat found nothing but lstat succeeds, the name
    // itself is a link whose target is missing.
    if (lstat(path.c_str(), &st) == 0) {
        return refuse(fault, "it is a link that leads nowhere");
    }
    return true;  // whether its folder takes it, the open tells
}

bool checkSize(uint64_t size, uint64_t limit, Fault* fault) {
    return size <= limit || refuse(fault, "it is larger than " + sizeWords(limit));
}

// Opens with O_NONBLOCK, so that a FIFO put under the name after it was
// looked at cannot make the open wait, and confirms on the descriptor that
// a regular file was opened.
int openChecked(const std::string& path, int flags, Fault* fault, struct stat* st,
                Devices devices = Devices::Refused) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        failed(fault, errno);
        return -1;
    }
    if (fstat(fd, st) != 0) {
        failed(fault, errno);
        close(fd);
        return -1;
    }
    if (!checkKind(*st, fault, devices)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Shared by both readFile forms. The content is whole on success and empty after a fault, so a
// caller cannot take part of a file for the file.
template <class Bytes>
bool readInto(const std::string& path, uint64_t limit, Bytes* content, Fault* fault) {
    content->clear();
    uint64_t size = 0;
    int fd = openToRead(path, &size, fault);
    if (fd < 0) {
        return false;
    }
    bool ok = checkSize(size, limit, fault);
    if (ok) {
        content->reserve(static_cast<size_t>(size));
    }
    char buffer[65536];
    // Reads until end of file instead of trusting the size from the open, since the file may grow
    // or shrink meanwhile.
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = failed(fault, errno);
        } else if (n == 0) {
            break;
        } else if (content->size() + static_cast<uint64_t>(n) > limit) {
            // The sum is already over the limit, so checkSize returns false here: it fills in the
            // fault and ends the loop before the bytes are added.
            ok = checkSize(content->size() + static_cast<uint64_t>(n), limit, fault);
        } else {
            content->insert(content->end(), buffer, buffer + n);
        }
    }
    close(fd);
    if (!ok) {
        content->clear();
    }
    return ok;
}

// 0, or the host's error.
int writeAll(int fd, const void* bytes, size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes sets no errno; it is reported as a full disk, as trying again could
        // loop for ever.
        if (n <= 0) {
            return n < 0 ? errno : ENOSPC;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name of its own beside the target, made afresh (O_EXCL), so that no file
// of anyone else's is written or renamed.
int createAside(const std::string& target, std::string* part, Fault* fault) {
    // The part file shares the target's folder because rename cannot cross file systems. For
    // target "out/disk.img" and process 812 the names tried are "out/.disk.img.812.part", then
    // "out/.disk.img.812-1.part", up to "-99".
    std::string stem = folderOf(target) + "/." + nameOf(target) + "." + std::to_string(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        *part = stem + (attempt ? "-" + std::to_string(attempt) : "") + ".part";
        int fd = ::open(part->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            return fd;
        }
        // Only a taken name is worth another attempt; a missing folder or lacking permission would
        // fail the same way under the next one.
        if (errno != EEXIST) {
            failed(fault, errno);
            return -1;
        }
    }
    failed(fault, EEXIST);
    return -1;
}

}  // namespace

std::string sizeWords(uint64_t bytes) {
    constexpr uint64_t KIB = 1024;
    constexpr uint64_t MIB = KIB * KIB;
    // Larger units are used only when they divide evenly, so the words stay exact: 65536 gives "64
    // KiB", 1536 stays "1536 bytes".
    if (bytes >= MIB && bytes % MIB == 0) {
        return std::to_string(bytes / MIB) + " MiB";
    }
    if (bytes >= KIB && bytes % KIB == 0) {
        return std::to_string(bytes / KIB) + " KiB";
    }
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

bool checkReadable(const std::string& path, uint64_t limit, Fault* fault) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return failed(fault, errno);
    }
    if (!checkKind(st, fault) || !checkSize(static_cast<uint64_t>(st.st_size), limit, fault)) {
        return false;
    }
    return access(path.c_str(), R_OK) == 0 || failed(fault, errno);
}

// Sets no bound on the length; that is left to the caller, as readInto does with checkSize. The
// size is set only on success and comes from the open descriptor.
int openToRead(const std::string& path, uint64_t* size, Fault* fault) {
    // Looked at before it is opened: opening a device can start it.
    if (!checkReadable(path, UINT64_MAX, fault)) {
        return -1;
    }
    struct stat st;
    int fd = openChecked(path, O_RDONLY, fault, &st);
    if (fd >= 0) {
        *size = static_cast<uint64_t>(st.st_size);
    }
    return fd;
}

bool readFile(const std::string& path, uint64_t limit, std::string* content, Fault* fault) {
    return readInto(path, limit, content, fault);
}

bool readFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* content,
              Fault* fault) {
    return readInto(path, limit, content, fault);
}

bool checkWritable(const std::string& path, Fault* fault, Devices devices) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        return checkKind(st, fault, devices);
    }
    return checkNewName(path, errno, fault);
}

bool checkFolder(const std::string& path, Fault* fault) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ||
               refuse(fault, std::string("it is ") + kindOf(st) + ", not a folder");
    }
    return checkNewName(path, errno, fault);
}

int openToWrite(const std::string& path, WriteMode mode, Fault* fault, Devices devices) {
    if (!checkWritable(path, fault, devices)) {
        return -1;
    }
    int flags = O_WRONLY | O_CREAT | (mode == WriteMode::Append ? O_APPEND : O_TRUNC);
    struct stat st;
    return openChecked(path, flags, fault, &st, devices);
}

std::FILE* openStreamToWrite(const std::string& path, WriteMode mode, Fault* fault,
                             Devices devices) {
    int fd = openToWrite(path, mode, fault, devices);
    if (fd < 0) {
        return nullptr;
    }
    // The descriptor was truncated or set to append in openToWrite; the mode here only has to
    // agree with it. On success the stream owns the descriptor, and fclose closes it.
    std::FILE* f = fdopen(fd, mode == WriteMode::Append ? "a" : "w");
    if (!f) {
        failed(fault, errno);
        close(fd);
    }
    return f;
}

bool finalName(const std::string& path, std::string* target, Fault* fault) {
    if (!checkWritable(path, fault)) {
        return false;
    }
    struct stat st;
    // rename acts on a link itself, not on what it points to, so a link is resolved here;
    // otherwise writeWhole would put a regular file in its place.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (!realpath(path.c_str(), real)) {
            return failed(fault, errno);
        }
        *target = real;
    } else {
        *target = path;
    }
    return true;
}

// The order matters: write aside, copy the permissions, close, check again, rename. After the
// first fault the later steps are skipped through ok, and the target's content is untouched until
// the rename.
bool writeWhole(const std::string& path, const void* bytes, size_t size, Fault* fault) {
    std::string target;
    if (!finalName(path, &target, fault)) {
        return false;
    }
    std::string part;
    int fd = createAside(target, &part, fault);
    if (fd < 0) {
        return false;
    }
    struct stat old;
    int error = writeAll(fd, bytes, size);
    bool ok = error == 0 || failed(fault, error);
    if (ok && stat(target.c_str(), &old) == 0) {
        // 07777 drops the file type from st_mode and keeps the permission bits. With no old file
        // the part keeps what the umask left of 0666.
        fchmod(fd, old.st_mode & 07777);
    }
    // close stands first in the condition so that it runs after a failed write too. Some file
    // systems report a write error only here, so the rename has to wait for it.
    if (close(fd) != 0 && ok) {
        ok = failed(fault, errno);
    }
    // The check is made again just before the rename, which would replace a
    // FIFO or a device put there meanwhile.
    if (ok && !checkWritable(target, fault)) {
        ok = false;
    }
    if (ok && rename(part.c_str(), target.c_str()) != 0) {
        ok = failed(fault, errno);
    }
    if (!ok) {
        // createAside made this file, so it is ours to remove; otherwise a fault would leave it
        // behind beside the target.
        unlink(part.c_str());
    }
    return ok;
}

}  // namespace hostfile
