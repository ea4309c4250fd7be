// File handles and the name services: open, create, read, write, seek, file
// times, status, directories, delete, rename, temporary names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "platform/dos/dos_internal.h"
#include "platform/dos/fat/host_io.h"

namespace dosi {

namespace {

constexpr int FIRST_FILE_HANDLE = 5;
constexpr int HANDLE_COUNT = 20;  // a DOS program's own handle table
// Small DOS writes that follow each other are held back and go to the host as
// one write of up to this many bytes.
constexpr size_t GATHER_BYTES = 128 * 1024;
// Writes are only held back while the host has this much room, so that a
// held-back write cannot later meet a full host disk that DOS never reported.
constexpr uint64_t GATHER_HOST_ROOM = 8 * GATHER_BYTES;

// What all handles on one host file share: the size as DOS sees it and the
// bytes written but still held back.
struct OpenFile {
    int users = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t size = 0;  // held-back bytes included
    int heldBy = -1;    // the handle whose writes are held back
    uint64_t heldAt = 0;
    std::vector<char> held;
};

struct Handle {
    bool used = false;
    int fd = -1;
    int drive = 0;
    int disk = 0;
    int file = -1;      // index into openFiles (a file in a host folder)
    int imageFile = 0;  // the file's number on its disk's FAT volume, 0 for none
    uint64_t pos = 0;
    bool canRead = false;
    bool canWrite = false;
    // Held-back bytes of this handle that the host refused after DOS had
    // reported them written: the next write and the close fail.
    bool lost = false;
    // A time set on the handle is put back at close, after the last write.
    bool timeSet = false;
    struct timespec mtime = {};
};

Handle handles[HANDLE_COUNT];
OpenFile openFiles[HANDLE_COUNT];
int lastError = 0;
// The host program may end with files still open: nothing written is lost.
struct FlushAtExit {
    ~FlushAtExit() { flushHeldWrites(); }
} flushAtExit;

bool readOnlyMode(const struct stat& st) {
    return (st.st_mode & 0222) == 0;
}

// Puts the file's held-back bytes on the host; false when some were lost.
bool flushHeld(OpenFile& f) {
    if (f.held.empty()) {
        return true;
    }
    Handle& h = handles[f.heldBy];
    bool ok = hostWriteAt(h.fd, f.held.data(), f.held.size(), f.heldAt) == f.held.size();
    if (!ok) {
        h.lost = true;
    }
    f.held.clear();
    f.heldBy = -1;
    return ok;
}

bool hostHasRoom(int fd) {
    struct statvfs vs;
    return fstatvfs(fd, &vs) == 0 &&
           static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize >= GATHER_HOST_ROOM;
}

// The shared record of the host file st describes, made on its first handle.
int attachFile(const struct stat& st) {
    int free = -1;
    for (int i = 0; i < HANDLE_COUNT; ++i) {
        OpenFile& f = openFiles[i];
        if (f.users > 0 && f.dev == st.st_dev && f.ino == st.st_ino) {
            ++f.users;
            return i;
        }
        if (f.users == 0 && free < 0) {
            free = i;
        }
    }
    if (free < 0) {
        return -1;  // cannot happen: there are no more files than handles
    }
    OpenFile& f = openFiles[free];
    f.users = 1;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.size = static_cast<uint64_t>(st.st_size);
    f.heldBy = -1;
    f.held.clear();
    return free;
}

void detachFile(int file) {
    OpenFile& f = openFiles[file];
    if (--f.users == 0) {
        f.held.clear();  // its capacity stays for the next file
        f.heldBy = -1;
    }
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
    bool image = false;  // on a FAT image: the host fields are unused
    std::string host;    // what reading and writing reach (a link's target)
    std::string entry;   // the name itself (the link), for renames and deletes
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
    if (onImage(t->path.drive)) {
        t->image = true;
        return Located::Ok;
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

// st: the host file as it was found (its size is the file's unless another
// handle already has it open).
int installHandle(int fd, const struct stat& st, int drive, bool canRead, bool canWrite) {
    int h = freeSlot();
    int file = h < 0 ? -1 : attachFile(st);
    if (file < 0) {
        close(fd);
        return -1;
    }
    Handle& hd = handles[h];
    hd = Handle();
    hd.used = true;
    hd.fd = fd;
    hd.drive = drive;
    hd.disk = drives[drive].inserted;
    hd.file = file;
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

// ---- files on FAT images ----

fat::Volume& volumeOf(const Handle& h) {
    // A volume stays mounted while a file on it is open.
    return *mountedVolume(h.drive, h.disk);
}

int imageHandle(const DosPath& p, bool create, unsigned attributes, int access) {
    int h = freeSlot();
    if (h < 0) {
        return -1;
    }
    if (p.parts.empty()) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    int file = 0;
    bool writing = create || access != DOS_READ;
    auto op = [&](fat::Volume& v) {
        return create ? v.create(p.parts, static_cast<uint8_t>(attributes & 0x07), &file)
                      : v.open(p.parts, writing, &file);
    };
    if (imageCall(p.drive, writing, op) != 0) {
        return -1;
    }
    Handle& hd = handles[h];
    hd = Handle();
    hd.used = true;
    hd.drive = p.drive;
    hd.disk = drives[p.drive].inserted;
    hd.imageFile = file;
    hd.canRead = create || access != DOS_WRITE;
    hd.canWrite = writing;
    return h;
}

int imageRead(Handle* h, void* buffer, unsigned count) {
    uint32_t done = 0;
    fat::Result r;
    uint32_t pos = h->pos > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(h->pos);
    auto op = [&](fat::Volume& v) { return v.read(h->imageFile, pos, buffer, count, &done); };
    Media m = onVolume(h->drive, h->disk, false, op, &r);
    if (m != Media::Done) {
        return m == Media::Ignored ? 0 : -1;
    }
    if (r != fat::Result::Ok) {
        return failWith(DOSERR_READ_FAULT);
    }
    h->pos += done;
    return static_cast<int>(done);
}

int imageWrite(Handle* h, const void* buffer, unsigned count) {
    Drive& d = drives[h->drive];
    uint64_t allowed = count;
    if (d.fullAfter >= 0 && allowed > static_cast<uint64_t>(d.fullAfter)) {
        allowed = static_cast<uint64_t>(d.fullAfter);
    }
    if (h->pos > 0xFFFFFFFFu) {
        return 0;  // past what a FAT file can hold
    }
    uint32_t pos = static_cast<uint32_t>(h->pos);
    uint32_t done = 0;
    fat::Result r;
    auto op = [&](fat::Volume& v) {
        if (count == 0) {
            return v.truncate(h->imageFile, pos);  // a write of nothing sets the size
        }
        return v.write(h->imageFile, pos, buffer, static_cast<uint32_t>(allowed), &done);
    };
    Media m = onVolume(h->drive, h->disk, true, op, &r);
    if (m != Media::Done) {
        return m == Media::Ignored ? 0 : -1;
    }
    if (r == fat::Result::DiskFull) {
        return 0;
    }
    if (r != fat::Result::Ok) {
        return failWith(DOSERR_WRITE_FAULT);
    }
    h->pos = pos + done;
    if (d.fullAfter >= 0) {
        d.fullAfter -= static_cast<int64_t>(done);
    }
    return static_cast<int>(done);
}

// Closes the file on its volume, which writes it to the image.
int imageClose(Handle* h) {
    bool closed = false;
    fat::Result r;
    auto op = [&](fat::Volume& v) {
        if (closed) {
            return v.flush();  // a retry after the file was let go
        }
        closed = true;
        return v.close(h->imageFile);
    };
    Media m = onVolume(h->drive, h->disk, true, op, &r);
    if (!closed) {
        volumeOf(*h).close(h->imageFile);
    }
    return m == Media::Done && r == fat::Result::Ok ? 0 : -1;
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
    if (!handleInUse(h)) {
        return -1;
    }
    if (handles[h].imageFile) {
        return volumeOf(handles[h]).fileSize(handles[h].imageFile);
    }
    return static_cast<int64_t>(openFiles[handles[h].file].size);
}

void flushHeldWrites() {
    for (OpenFile& f : openFiles) {
        flushHeld(f);
    }
}

void closeAllHandles() {
    flushHeldWrites();
    for (Handle& h : handles) {
        if (h.used && h.imageFile) {
            if (fat::Volume* v = mountedVolume(h.drive, h.disk)) {
                v->close(h.imageFile);
            }
        } else if (h.used) {
            close(h.fd);
        }
        h = Handle();
    }
    for (OpenFile& f : openFiles) {
        f.users = 0;
        f.heldBy = -1;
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
    if (t.image) {
        return imageHandle(t.path, false, 0, access);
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
    return installHandle(fd, t.st, t.path.drive, access != DOS_WRITE, access != DOS_READ);
}

int dosCreate(const char* path, unsigned attributes) {
    RecordedCall call(FileOp::Create, path);
    // Bytes another handle still holds back for the file were written before
    // it is emptied.
    flushHeldWrites();
    Target t;
    if (locate(path, &t, true) != Located::Ok) {
        return -1;
    }
    if (injectedFault(t.path.drive, DosOp::Create)) {
        return -1;
    }
    if (t.image) {
        return imageHandle(t.path, true, attributes, DOS_READWRITE);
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
    } else if (fstat(fd, &t.st) != 0) {
        close(fd);
        return failWith(DOSERR_ACCESS_DENIED);
    }
    int h = installHandle(fd, t.st, t.path.drive, true, true);
    if (h >= 0) {
        openFiles[handles[h].file].size = 0;  // for every handle already on it too
    }
    return h;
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
    if (h->imageFile) {
        return imageRead(h, buffer, count);
    }
    flushHeld(openFiles[h->file]);  // what was written is read back
    ssize_t done = hostReadAt(h->fd, buffer, count, h->pos);
    if (done < 0) {
        return failWith(DOSERR_READ_FAULT);
    }
    h->pos += static_cast<uint64_t>(done);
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
    if (h->imageFile) {
        int written = imageWrite(h, buffer, count);
        if (written >= 0 && static_cast<unsigned>(written) < count) {
            call.shortWrite();
        }
        return written;
    }
    if (h->lost) {
        return failWith(DOSERR_WRITE_FAULT);
    }
    OpenFile& f = openFiles[h->file];
    uint64_t pos = h->pos;
    if (count == 0) {
        // DOS truncates (or extends) the file at the position on a write of nothing.
        if (!flushHeld(f) || ftruncate(h->fd, static_cast<off_t>(pos)) != 0) {
            return failWith(DOSERR_WRITE_FAULT);
        }
        adjustUsage(h->drive, f.size, pos);
        f.size = pos;
        return 0;
    }
    unsigned allowed = fitting(h->drive, f.size, pos, count);
    if (allowed == 0) {
        call.shortWrite();  // the disk is full
        return 0;
    }
    const char* in = static_cast<const char*>(buffer);
    bool follows = !f.held.empty() && f.heldBy == handle && f.heldAt + f.held.size() == pos;
    if (!f.held.empty() && (!follows || f.held.size() + allowed > GATHER_BYTES)) {
        if (!flushHeld(f)) {
            return failWith(DOSERR_WRITE_FAULT);  // the bytes before these never reached the disk
        }
    }
    size_t done;
    if (allowed < GATHER_BYTES && (!f.held.empty() || hostHasRoom(h->fd))) {
        if (f.held.empty()) {
            f.held.reserve(GATHER_BYTES);
            f.heldBy = handle;
            f.heldAt = pos;
        }
        f.held.insert(f.held.end(), in, in + allowed);
        done = allowed;
    } else {
        // A short write when the host disk is full, as DOS gives.
        done = hostWriteAt(h->fd, in, allowed, pos);
    }
    h->pos = pos + done;
    if (h->pos > f.size) {
        adjustUsage(h->drive, f.size, h->pos);
        f.size = h->pos;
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
    if (h->imageFile) {
        bool fault = injectedFault(h->drive, DosOp::Close);
        int rc = imageClose(h);
        *h = Handle();
        return fault ? -1 : rc;
    }
    OpenFile& f = openFiles[h->file];
    if (f.heldBy == handle) {
        flushHeld(f);
    }
    if (h->timeSet) {
        struct timespec times[2] = {{0, UTIME_OMIT}, h->mtime};
        futimens(h->fd, times);
    }
    bool fault = injectedFault(h->drive, DosOp::Close);
    bool lost = h->lost;
    int rc = close(h->fd);
    detachFile(h->file);
    *h = Handle();
    if (fault) {
        return -1;
    }
    if (lost) {
        return failWith(DOSERR_WRITE_FAULT);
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
    int64_t endOfFile = h->imageFile ? volumeOf(*h).fileSize(h->imageFile) : 0;
    if (!h->imageFile) {
        flushHeld(openFiles[h->file]);
        endOfFile = static_cast<int64_t>(openFiles[h->file].size);
    }
    int64_t base;
    switch (whence) {
        case DOS_SEEK_SET:
            base = 0;
            break;
        case DOS_SEEK_CUR:
            base = static_cast<int64_t>(h->pos);
            break;
        case DOS_SEEK_END:
            base = endOfFile;
            break;
        default:
            return failWith(DOSERR_INVALID_FUNCTION);
    }
    int64_t to = base + offset;
    if (to < 0) {
        return failWith(DOSERR_SEEK);
    }
    h->pos = static_cast<uint64_t>(to);
    return static_cast<long>(to);
}

int dosGetFileTime(int handle, unsigned* date, unsigned* time) {
    Handle* h = fileHandle(handle);
    if (!h || !date || !time) {
        return -1;
    }
    if (h->imageFile) {
        uint16_t d = 0, t = 0;
        volumeOf(*h).fileTime(h->imageFile, &d, &t);
        *date = d;
        *time = t;
        return 0;
    }
    flushHeld(openFiles[h->file]);  // the host stamps the time when the bytes arrive
    struct stat st;
    if (fstat(h->fd, &st) != 0) {
        return -1;
    }
    packTime(h->timeSet ? h->mtime.tv_sec : st.st_mtime, date, time);
    return 0;
}

int dosSetFileTime(int handle, unsigned date, unsigned time) {
    RecordedCall call(FileOp::SetTime, handle);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u", ((date >> 9) & 0x7F) + 1980,
                  (date >> 5) & 0x0F, date & 0x1F, (time >> 11) & 0x1F, (time >> 5) & 0x3F,
                  (time & 0x1F) * 2);
    call.note(stamp);
    Handle* h = fileHandle(handle);
    if (!h || awaitHandleWritable(*h) != Ready::Yes) {
        return -1;
    }
    if (h->imageFile) {
        volumeOf(*h).setFileTime(h->imageFile, static_cast<uint16_t>(date),
                                 static_cast<uint16_t>(time));
        return 0;
    }
    flushHeld(openFiles[h->file]);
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
    flushHeldWrites();  // the size in the directory entry counts every byte written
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
    if (t.image) {
        return imageStatus(t.path, status);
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
    if (t.image) {
        return imageMkdir(t.path);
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
    if (t.image) {
        if (imageDirectory(t.path) != 0) {
            return -1;
        }
    } else if (t.found != Found::Yes || !S_ISDIR(t.st.st_mode)) {
        return failWith(DOSERR_PATH_NOT_FOUND);
    }
    drives[t.path.drive].curDir = t.path.parts;
    return 0;
}

int dosUnlink(const char* path) {
    RecordedCall call(FileOp::Delete, path);
    flushHeldWrites();
    Target t;
    if (locate(path, &t, true) != Located::Ok) {
        return -1;
    }
    if (injectedFault(t.path.drive, DosOp::Delete)) {
        return -1;
    }
    if (t.image) {
        return imageUnlink(t.path);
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
    flushHeldWrites();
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
    if (from.image) {
        return imageRename(from.path, to.path);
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
    if (r == Ready::Yes && onImage(where.drive)) {
        std::vector<std::string> dirParts(where.parts.begin(), where.parts.end() - 1);
        if (imageNames(where.drive, dirParts, &taken) != 0) {
            return nullptr;
        }
    } else if (r == Ready::Yes) {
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
