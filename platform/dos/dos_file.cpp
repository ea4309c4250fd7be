// File handles and the name services: open, create, read, write, seek, file
// times, status, directories, delete, rename, temporary names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "platform/dos/dos_internal.h"

namespace dosi {

namespace {

constexpr int FIRST_FILE_HANDLE = 5;
constexpr int HANDLE_COUNT = 20;  // a DOS program's own handle table

struct Handle {
    bool used = false;
    int fd = -1;
    int drive = 0;
    int disk = 0;
    bool canRead = false;
    bool canWrite = false;
    // A time set on the handle is put back at close, after the last write.
    bool timeSet = false;
    struct timespec mtime = {};
};

Handle handles[HANDLE_COUNT];
int lastError = 0;

bool readOnlyMode(const struct stat& st) {
    return (st.st_mode & 0222) == 0;
}

Handle* fileHandle(int h) {
    if (h < FIRST_FILE_HANDLE || h >= HANDLE_COUNT || !handles[h].used) {
        setError(DOSERR_BAD_HANDLE);
        return nullptr;
    }
    return &handles[h];
}

int freeSlot() {
    for (int h = FIRST_FILE_HANDLE; h < HANDLE_COUNT; ++h) {
        if (!handles[h].used) {
            return h;
        }
    }
    setError(DOSERR_TOO_MANY_OPEN);
    return -1;
}

// A path located on its drive: what the name services work on.
struct Target {
    DosPath path;
    std::string host;   // what reading and writing reach (a link's target)
    std::string entry;  // the name itself (the link), for renames and deletes
    struct stat st = {};
    Found found = Found::Refused;
};

enum class Located { Ok, Fail, Ignored };

// writing: the call changes the disk (creates, deletes, renames), so a
// write-protected disk raises its error before the name is looked up on
// whichever disk is in the drive once the handler has answered.
Located locate(const char* path, Target* t, bool writing) {
    if (!normalisePath(path, &t->path)) {
        return Located::Fail;
    }
    Ready r = awaitReady(t->path.drive, -1, writing);
    if (r == Ready::Yes && writing) {
        r = awaitWritable(t->path.drive);
    }
    if (r != Ready::Yes) {
        return r == Ready::Ignore ? Located::Ignored : Located::Fail;
    }
    t->found =
        resolveHost(diskRoot(drives[t->path.drive]), t->path.parts, &t->host, &t->st, &t->entry);
    return Located::Ok;
}

// The disk of an open file in its drive, and writable: a handler's retry of
// the write-protect error may have brought another disk.
Ready awaitHandleWritable(const Handle& h) {
    for (;;) {
        Ready r = awaitReady(h.drive, h.disk, true);
        if (r != Ready::Yes) {
            return r;
        }
        r = awaitWritable(h.drive);
        if (r != Ready::Yes || drives[h.drive].inserted == h.disk) {
            return r;
        }
    }
}

int failWith(int code) {
    setError(code);
    return -1;
}

int errorForMissing(Found f) {
    return f == Found::Missing || f == Found::Special
               ? DOSERR_FILE_NOT_FOUND
               : (f == Found::Refused ? DOSERR_ACCESS_DENIED : DOSERR_PATH_NOT_FOUND);
}

// Opens a host file that was seen as a regular one.  Should something else
// have taken its place since (a FIFO), the open neither blocks nor keeps it.
int openRegular(const std::string& host, int flags, mode_t mode = 0) {
    int fd = open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        return -1;
    }
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return fd;
}

int installHandle(int fd, int drive, bool canRead, bool canWrite) {
    int h = freeSlot();
    if (h < 0) {
        close(fd);
        return -1;
    }
    Handle& hd = handles[h];
    hd = Handle();
    hd.used = true;
    hd.fd = fd;
    hd.drive = drive;
    hd.disk = drives[drive].inserted;
    hd.canRead = canRead;
    hd.canWrite = canWrite;
    return h;
}

// How many of count bytes at pos still fit on the drive.
unsigned fitting(int drive, uint64_t oldSize, uint64_t pos, unsigned count) {
    Drive& d = drives[drive];
    uint64_t allowed = count;
    if (d.fullAfter >= 0 && allowed > static_cast<uint64_t>(d.fullAfter)) {
        allowed = static_cast<uint64_t>(d.fullAfter);
    }
    if (spaceManaged(d) && pos + allowed > oldSize) {
        uint32_t cb = clusterBytes(d);
        uint64_t used = usedClusters(drive);
        uint64_t freeClusters = used >= d.totalClusters ? 0 : d.totalClusters - used;
        uint64_t limit = (clustersOf(oldSize, cb) + freeClusters) * cb;
        if (pos + allowed > limit) {
            allowed = limit > pos ? limit - pos : 0;
        }
    }
    return static_cast<unsigned>(allowed);
}

void packTime(time_t t, unsigned* date, unsigned* time) {
    struct tm tm;
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) {
        *date = (1 << 5) | 1;  // DOS dates begin on 1 January 1980
        *time = 0;
        return;
    }
    if (tm.tm_year > 80 + 127) {
        tm.tm_year = 80 + 127;
    }
    *date = static_cast<unsigned>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = static_cast<unsigned>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

}  // namespace

void setError(int code) {
    lastError = code;
    ++errorSerial;
}

bool handleInUse(int h) {
    return h >= FIRST_FILE_HANDLE && h < HANDLE_COUNT && handles[h].used;
}

int64_t handleFileSize(int h) {
    struct stat st;
    if (!handleInUse(h) || fstat(handles[h].fd, &st) != 0) {
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

void closeAllHandles() {
    for (Handle& h : handles) {
        if (h.used) {
            close(h.fd);
        }
        h = Handle();
    }
}

}  // namespace dosi

using namespace dosi;

int dosLastError() {
    return lastError;
}

int dosOpen(const char* path, int access) {
    RecordedCall call(FileOp::Open, path);
    if (access != DOS_READ && access != DOS_WRITE && access != DOS_READWRITE) {
        return failWith(DOSERR_BAD_ACCESS_CODE);
    }
    Target t;
    if (locate(path, &t, false) != Located::Ok) {
        return -1;
    }
    if (injectedFault(t.path.drive, DosOp::Open)) {
        return -1;
    }
    if (t.found != Found::Yes) {
        return failWith(errorForMissing(t.found));
    }
    if (S_ISDIR(t.st.st_mode) || t.path.parts.empty()) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    if (access != DOS_READ && readOnlyMode(t.st)) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    int flags = access == DOS_READ ? O_RDONLY : (access == DOS_WRITE ? O_WRONLY : O_RDWR);
    int fd = openRegular(t.host, flags);
    if (fd < 0) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    return installHandle(fd, t.path.drive, access != DOS_WRITE, access != DOS_READ);
}

int dosCreate(const char* path, unsigned attributes) {
    RecordedCall call(FileOp::Create, path);
    Target t;
    if (locate(path, &t, true) != Located::Ok) {
        return -1;
    }
    if (injectedFault(t.path.drive, DosOp::Create)) {
        return -1;
    }
    if (t.path.parts.empty()) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    if (t.found == Found::Yes) {
        if (!S_ISREG(t.st.st_mode) || readOnlyMode(t.st)) {
            return failWith(DOSERR_ACCESS_DENIED);
        }
    } else if (t.found == Found::Special) {
        return failWith(DOSERR_ACCESS_DENIED);  // the host name is taken
    } else if (t.found != Found::Missing) {
        return failWith(errorForMissing(t.found));
    }
    mode_t mode = (attributes & DOS_ATTR_READONLY) ? 0444 : 0644;
    // Emptying a renamed-away name would empty the file under its new name.
    dropGhost(t.host);
    int fd = openRegular(t.host, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
    if (fd < 0) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    if (t.found == Found::Yes) {
        adjustUsage(t.path.drive, static_cast<uint64_t>(t.st.st_size), 0);
    }
    return installHandle(fd, t.path.drive, true, true);
}

int dosRead(int handle, void* buffer, unsigned count) {
    RecordedCall call(FileOp::Read, handle);
    if (handle >= 0 && handle < FIRST_FILE_HANDLE) {
        return 0;  // no input is redirected to the standard devices
    }
    Handle* h = fileHandle(handle);
    if (!h || !h->canRead || !buffer) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    Ready r = awaitReady(h->drive, h->disk, false);
    if (r != Ready::Yes) {
        return r == Ready::Ignore ? 0 : -1;
    }
    if (injectedFault(h->drive, DosOp::Read)) {
        return -1;
    }
    size_t done = 0;
    char* out = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t n = read(h->fd, out + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return done ? static_cast<int>(done) : failWith(DOSERR_READ_FAULT);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

int dosWrite(int handle, const void* buffer, unsigned count) {
    RecordedCall call(FileOp::Write, handle);
    if (handle >= 0 && handle < FIRST_FILE_HANDLE) {
        if (count && !buffer) {
            return -1;
        }
        if (handle == 1 || handle == 2) {
            dosStdWrite(handle, static_cast<const char*>(buffer), count);
        }
        return static_cast<int>(count);
    }
    Handle* h = fileHandle(handle);
    if (!h || !h->canWrite || (count && !buffer)) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    Ready r = awaitHandleWritable(*h);
    if (r != Ready::Yes) {
        // Ignore cannot make lost data written: it reports nothing written.
        return r == Ready::Ignore ? 0 : -1;
    }
    if (injectedFault(h->drive, DosOp::Write)) {
        return -1;
    }
    struct stat st;
    off_t pos = lseek(h->fd, 0, SEEK_CUR);
    if (fstat(h->fd, &st) != 0 || pos < 0) {
        return failWith(DOSERR_WRITE_FAULT);
    }
    uint64_t oldSize = static_cast<uint64_t>(st.st_size);
    if (count == 0) {
        // DOS truncates (or extends) the file at the position on a write of nothing.
        if (ftruncate(h->fd, pos) != 0) {
            return failWith(DOSERR_WRITE_FAULT);
        }
        adjustUsage(h->drive, oldSize, static_cast<uint64_t>(pos));
        return 0;
    }
    unsigned allowed = fitting(h->drive, oldSize, static_cast<uint64_t>(pos), count);
    const char* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < allowed) {
        ssize_t n = write(h->fd, in + done, allowed - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // the host disk is full: a short write, as DOS gives
        }
        done += static_cast<size_t>(n);
    }
    uint64_t end = static_cast<uint64_t>(pos) + done;
    if (end > oldSize) {
        adjustUsage(h->drive, oldSize, end);
    }
    Drive& d = drives[h->drive];
    if (d.fullAfter >= 0) {
        d.fullAfter -= static_cast<int64_t>(done);
    }
    if (done < count) {
        call.shortWrite();
    }
    return static_cast<int>(done);
}

int dosClose(int handle) {
    RecordedCall call(FileOp::Close, handle);
    if (handle >= 0 && handle < FIRST_FILE_HANDLE) {
        return 0;
    }
    Handle* h = fileHandle(handle);
    if (!h) {
        return -1;
    }
    if (h->timeSet) {
        struct timespec times[2] = {{0, UTIME_OMIT}, h->mtime};
        futimens(h->fd, times);
    }
    bool fault = injectedFault(h->drive, DosOp::Close);
    int rc = close(h->fd);
    *h = Handle();
    if (fault) {
        return -1;
    }
    return rc == 0 ? 0 : failWith(DOSERR_ACCESS_DENIED);
}

long dosSeek(int handle, long offset, int whence) {
    if (handle >= 0 && handle < FIRST_FILE_HANDLE) {
        return 0;
    }
    Handle* h = fileHandle(handle);
    if (!h) {
        return -1;
    }
    int w = whence == DOS_SEEK_SET
                ? SEEK_SET
                : (whence == DOS_SEEK_CUR ? SEEK_CUR : (whence == DOS_SEEK_END ? SEEK_END : -1));
    if (w < 0) {
        return failWith(DOSERR_INVALID_FUNCTION);
    }
    off_t r = lseek(h->fd, offset, w);
    if (r < 0) {
        return failWith(DOSERR_SEEK);
    }
    return static_cast<long>(r);
}

int dosGetFileTime(int handle, unsigned* date, unsigned* time) {
    Handle* h = fileHandle(handle);
    struct stat st;
    if (!h || !date || !time || fstat(h->fd, &st) != 0) {
        return -1;
    }
    packTime(h->timeSet ? h->mtime.tv_sec : st.st_mtime, date, time);
    return 0;
}

int dosSetFileTime(int handle, unsigned date, unsigned time) {
    RecordedCall call(FileOp::SetTime, handle);
    Handle* h = fileHandle(handle);
    if (!h || awaitHandleWritable(*h) != Ready::Yes) {
        return -1;
    }
    struct tm tm = {};
    tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
    tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
    tm.tm_mday = static_cast<int>(date & 0x1F);
    tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
    tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
    tm.tm_sec = static_cast<int>(time & 0x1F) * 2;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) {
        return failWith(DOSERR_INVALID_FUNCTION);
    }
    h->mtime.tv_sec = t;
    h->mtime.tv_nsec = 0;
    h->timeSet = true;
    struct timespec times[2] = {{0, UTIME_OMIT}, h->mtime};
    return futimens(h->fd, times) == 0 ? 0 : failWith(DOSERR_ACCESS_DENIED);
}

int dosFileStatus(const char* path, DosFileStatus* status) {
    RecordedCall call(FileOp::Status, path);
    Target t;
    if (locate(path, &t, false) != Located::Ok || !status) {
        return -1;
    }
    if (injectedFault(t.path.drive, DosOp::Status)) {
        return -1;
    }
    if (t.path.parts.empty()) {
        return failWith(DOSERR_FILE_NOT_FOUND);  // the root has no directory entry to find
    }
    if (t.found != Found::Yes) {
        return failWith(errorForMissing(t.found));
    }
    status->isDirectory = S_ISDIR(t.st.st_mode);
    status->readOnly = readOnlyMode(t.st);
    uint64_t size = status->isDirectory ? 0 : static_cast<uint64_t>(t.st.st_size);
    status->size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    return 0;
}

int dosMkdir(const char* path) {
    RecordedCall call(FileOp::Mkdir, path);
    Target t;
    if (locate(path, &t, true) != Located::Ok) {
        return -1;
    }
    if (t.path.parts.empty() || t.found == Found::Yes || t.found == Found::Special) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    if (t.found != Found::Missing) {
        return failWith(errorForMissing(t.found));
    }
    dropGhost(t.host);
    return mkdir(t.host.c_str(), 0755) == 0 ? 0 : failWith(DOSERR_ACCESS_DENIED);
}

int dosChdir(const char* path) {
    Target t;
    if (locate(path, &t, false) != Located::Ok) {
        return -1;
    }
    if (t.found != Found::Yes) {
        return failWith(DOSERR_PATH_NOT_FOUND);
    }
    if (!S_ISDIR(t.st.st_mode)) {
        return failWith(DOSERR_PATH_NOT_FOUND);
    }
    drives[t.path.drive].curDir = t.path.parts;
    return 0;
}

int dosUnlink(const char* path) {
    RecordedCall call(FileOp::Delete, path);
    Target t;
    if (locate(path, &t, true) != Located::Ok) {
        return -1;
    }
    if (injectedFault(t.path.drive, DosOp::Delete)) {
        return -1;
    }
    if (t.found != Found::Yes) {
        return failWith(errorForMissing(t.found));
    }
    if (!S_ISREG(t.st.st_mode) || readOnlyMode(t.st) || t.path.parts.empty()) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    if (unlink(t.entry.c_str()) != 0) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    if (t.entry == t.host) {
        // A link takes no room of its own; its target stays.
        adjustUsage(t.path.drive, static_cast<uint64_t>(t.st.st_size), 0);
    }
    return 0;
}

int dosRename(const char* oldPath, const char* newPath) {
    RecordedCall call(FileOp::Rename, oldPath, newPath);
    Target from;
    Target to;
    if (locate(oldPath, &from, true) != Located::Ok) {
        return -1;
    }
    if (!normalisePath(newPath, &to.path)) {
        return -1;
    }
    if (to.path.drive != from.path.drive) {
        return failWith(DOSERR_NOT_SAME_DEVICE);
    }
    if (injectedFault(from.path.drive, DosOp::Rename)) {
        return -1;
    }
    if (from.found != Found::Yes || from.path.parts.empty()) {
        return failWith(errorForMissing(from.found));
    }
    to.found = resolveHost(diskRoot(drives[to.path.drive]), to.path.parts, &to.host, &to.st);
    if (to.found == Found::Yes || to.found == Found::Special) {
        return failWith(DOSERR_ACCESS_DENIED);  // a rename never replaces what is there
    }
    if (to.found != Found::Missing || to.path.parts.empty()) {
        return failWith(DOSERR_PATH_NOT_FOUND);
    }
    return hostRename(from.entry, to.host) ? 0 : failWith(DOSERR_ACCESS_DENIED);
}

int dosTrueName(const char* path, char* buffer, size_t size) {
    DosPath p;
    if (!normalisePath(path, &p) || !buffer) {
        return -1;
    }
    std::vector<std::string> parts = p.parts;
    // A name on the disk in the drive is followed to the file it reaches;
    // canonical names never touch a disk, so no critical error comes of it.
    const Drive& d = drives[p.drive];
    std::string root = diskRoot(d);
    std::string host;
    struct stat st;
    if (!root.empty() && !d.notReady && resolveHost(root, p.parts, &host, &st) == Found::Yes &&
        host.size() > root.size() && host.compare(0, root.size(), root) == 0 &&
        host[root.size()] == '/') {
        std::vector<std::string> reached;
        size_t start = root.size() + 1;
        bool seen = true;
        while (seen && start <= host.size()) {
            size_t slash = host.find('/', start);
            std::string name;
            seen = dosNameOfHostEntry(
                host.substr(start, slash == std::string::npos ? slash : slash - start), &name);
            reached.push_back(name);
            start = slash == std::string::npos ? host.size() + 1 : slash + 1;
        }
        if (seen) {
            parts = reached;
        }
    }
    std::string name = std::string(1, static_cast<char>('A' + p.drive)) + ":";
    for (const std::string& part : parts) {
        name += "\\" + part;
    }
    if (parts.empty()) {
        name += "\\";
    }
    if (name.size() >= size) {
        return failWith(DOSERR_INVALID_FUNCTION);
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}

char* dosMakeTempName(char* templ) {
    if (!templ) {
        return nullptr;
    }
    size_t len = std::strlen(templ);
    if (len < 6 || std::strcmp(templ + len - 6, "XXXXXX") != 0) {
        setError(DOSERR_INVALID_FUNCTION);
        return nullptr;
    }
    std::string prefix(templ, len - 6);
    std::string first = prefix + "AA.AAA";
    DosPath where;
    if (!normalisePath(first.c_str(), &where) || where.parts.empty()) {
        return nullptr;
    }
    size_t slash = first.find_last_of("\\:");
    std::string namePrefix = slash == std::string::npos ? prefix : prefix.substr(slash + 1);
    // One listing of the folder, then the candidates in order against it.
    std::set<std::string> taken;
    Ready r = awaitReady(where.drive, -1, false);
    if (r == Ready::Fail) {
        return nullptr;
    }
    if (r == Ready::Yes) {
        std::vector<std::string> dirParts(where.parts.begin(), where.parts.end() - 1);
        std::string dirHost;
        struct stat st;
        if (resolveHost(diskRoot(drives[where.drive]), dirParts, &dirHost, &st) == Found::Yes) {
            if (DIR* d = opendir(dirHost.c_str())) {
                while (struct dirent* e = readdir(d)) {
                    std::string up = e->d_name;
                    for (char& c : up) {
                        if (c >= 'a' && c <= 'z') {
                            c = static_cast<char>(c - 'a' + 'A');
                        }
                    }
                    taken.insert(up);
                }
                closedir(d);
            }
        }
    }
    char combo[7] = "AA.AAA";
    const int letters[5] = {0, 1, 3, 4, 5};
    for (;;) {
        std::string name;
        if (!normaliseComponent(namePrefix + combo, &name)) {
            return nullptr;
        }
        if (!taken.count(name)) {
            std::memcpy(templ + len - 6, combo, 6);
            return templ;
        }
        int i = 4;
        while (i >= 0 && combo[letters[i]] == 'Z') {
            combo[letters[i]] = 'A';
            --i;
        }
        if (i < 0) {
            setError(DOSERR_FILE_EXISTS);
            return nullptr;
        }
        ++combo[letters[i]];
    }
}

int dosGetDrive() {
    return currentDrive;
}

void dosSetDrive(int drive) {
    if (drive >= 0 && drive < DRIVE_COUNT && drives[drive].present) {
        currentDrive = drive;
    }
}

int dosGetCurDir(int drive, char* buffer, size_t size) {
    int index = drive == 0 ? currentDrive : drive - 1;
    if (index < 0 || index >= DRIVE_COUNT || !drives[index].present || !buffer || size == 0) {
        return failWith(DOSERR_INVALID_DRIVE);
    }
    Ready r = awaitReady(index, -1, false);
    if (r == Ready::Fail) {
        return -1;
    }
    std::string dir;
    if (r == Ready::Yes) {
        for (const std::string& part : drives[index].curDir) {
            if (!dir.empty()) {
                dir += '\\';
            }
            dir += part;
        }
    }
    if (dir.size() >= size) {
        return failWith(DOSERR_INVALID_FUNCTION);
    }
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return 0;
}
