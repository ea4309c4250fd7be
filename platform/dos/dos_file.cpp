// File handles and the name services: open, create, read, write, seek, file
// times, status, directories, delete, rename, temporary names.  Each call
// checks its path and the drive, raises what the drive's readiness asks,
// counts its injected fault and leaves its event; the disk in the drive
// (dos_disk.h) does the rest.
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "platform/dos/dos_internal.h"

namespace dosi {

namespace {

constexpr int FIRST_FILE_HANDLE = 5;
constexpr int HANDLE_COUNT = 20;  // a DOS program's own handle table

struct Handle {
    bool used = false;
    int drive = 0;
    int disk = 0;
    int file = -1;  // the disk's number for the open file
    uint64_t pos = 0;
    bool canRead = false;
    bool canWrite = false;
};

Handle handles[HANDLE_COUNT];
int lastError = 0;

// A volume, a folder file: the disk keeps it for as long as the handle is open.
Disk& diskOf(const Handle& h) {
    return *drives[h.drive].disks[static_cast<size_t>(h.disk)];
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
    Disk* disk = nullptr;  // the disk in the drive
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
    t->disk = insertedDisk(drives[t->path.drive]);
    if (!t->disk) {
        failWith(DOSERR_NOT_READY);  // a ready drive has a disk in it
        return Located::Fail;
    }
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

// A handle on the file open or create finds on the located disk.  The
// handle comes first, so that a create with none free leaves the file as it
// was.
int openHandle(const Target& t, bool create, unsigned attributes, int access) {
    int h = freeSlot();
    if (h < 0) {
        return -1;
    }
    int file = -1;
    int rc =
        create ? t.disk->create(t.path, attributes, &file) : t.disk->open(t.path, access, &file);
    if (rc != 0) {
        return -1;
    }
    Handle& hd = handles[h];
    hd = Handle();
    hd.used = true;
    hd.drive = t.path.drive;
    hd.disk = drives[t.path.drive].inserted;
    hd.file = file;
    hd.canRead = create || access != DOS_WRITE;
    hd.canWrite = create || access != DOS_READ;
    return h;
}

// The standard devices: output goes to the console, whatever it is given.
int writeStandard(int handle, const void* buffer, unsigned count) {
    if (count && !buffer) {
        return -1;
    }
    if (handle == 1 || handle == 2) {
        dosStdWrite(handle, static_cast<const char*>(buffer), count);
    }
    return static_cast<int>(count);
}

// The write itself, once the disk is there and writable: a write of nothing
// sets the file's size at the position, and a drive made to report full
// takes no more than it has left.
int writeToDisk(Handle& h, const void* buffer, unsigned count) {
    Disk& disk = diskOf(h);
    if (count == 0) {
        return disk.setSize(h.file, h.pos);
    }
    Drive& d = drives[h.drive];
    unsigned allowed = count;
    if (d.fullAfter >= 0 && allowed > static_cast<uint64_t>(d.fullAfter)) {
        allowed = static_cast<unsigned>(d.fullAfter);
    }
    int done = disk.write(h.file, h.pos, buffer, allowed);
    if (done > 0) {
        h.pos += static_cast<uint64_t>(done);
        if (d.fullAfter >= 0) {
            d.fullAfter -= done;
        }
    }
    return done;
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
    return handleInUse(h) ? diskOf(handles[h]).size(handles[h].file) : -1;
}

void closeAllHandles() {
    flushHeldWrites();
    for (Handle& h : handles) {
        if (h.used) {
            diskOf(h).drop(h.file);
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
    return openHandle(t, false, 0, access);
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
    return openHandle(t, true, attributes, DOS_READWRITE);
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
    int done = diskOf(*h).read(h->file, h->pos, buffer, count);
    if (done > 0) {
        h->pos += static_cast<uint64_t>(done);
    }
    return done;
}

int dosWrite(int handle, const void* buffer, unsigned count) {
    RecordedCall call(FileOp::Write, handle);
    if (handle >= 0 && handle < FIRST_FILE_HANDLE) {
        return writeStandard(handle, buffer, count);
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
    int written = writeToDisk(*h, buffer, count);
    if (written >= 0 && static_cast<unsigned>(written) < count) {
        call.shortWrite();  // the disk is full
    }
    return written;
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
    Disk& disk = diskOf(*h);
    disk.settle(h->file);
    bool fault = injectedFault(h->drive, DosOp::Close);
    int rc = disk.close(h->file);
    *h = Handle();
    return fault ? -1 : rc;
}

long dosSeek(int handle, long offset, int whence) {
    if (handle >= 0 && handle < FIRST_FILE_HANDLE) {
        return 0;
    }
    Handle* h = fileHandle(handle);
    if (!h) {
        return -1;
    }
    Disk& disk = diskOf(*h);
    disk.settle(h->file);
    int64_t base;
    switch (whence) {
        case DOS_SEEK_SET:
            base = 0;
            break;
        case DOS_SEEK_CUR:
            base = static_cast<int64_t>(h->pos);
            break;
        case DOS_SEEK_END:
            base = disk.size(h->file);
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
    return diskOf(*h).fileTime(h->file, date, time);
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
    return diskOf(*h).setFileTime(h->file, date, time);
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
    return t.disk->status(t.path, status);
}

int dosMkdir(const char* path) {
    RecordedCall call(FileOp::Mkdir, path);
    Target t;
    if (locate(path, &t, true) != Located::Ok) {
        return -1;
    }
    return t.disk->makeDirectory(t.path);
}

int dosChdir(const char* path) {
    Target t;
    if (locate(path, &t, false) != Located::Ok || t.disk->directory(t.path) != 0) {
        return -1;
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
    return t.disk->remove(t.path);
}

int dosRename(const char* oldPath, const char* newPath) {
    RecordedCall call(FileOp::Rename, oldPath, newPath);
    flushHeldWrites();
    Target from;
    DosPath to;
    if (locate(oldPath, &from, true) != Located::Ok) {
        return -1;
    }
    if (!normalisePath(newPath, &to)) {
        return -1;
    }
    if (to.drive != from.path.drive) {
        return failWith(DOSERR_NOT_SAME_DEVICE);
    }
    if (injectedFault(from.path.drive, DosOp::Rename)) {
        return -1;
    }
    return from.disk->rename(from.path, to);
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
    Disk* disk = insertedDisk(d);
    if (disk && !d.notReady) {
        disk->reaches(p.parts, &parts);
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
        Disk* disk = insertedDisk(drives[where.drive]);
        if (disk && disk->names(dirParts, &taken) != 0) {
            return nullptr;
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
