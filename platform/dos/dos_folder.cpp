// A disk that is a host folder: each DOS name is a host entry under the
// folder, found whatever its case (dos_path.cpp), and each open file a host
// file descriptor.
//
// What holds between calls:
// - All open files on one host file (one inode, whichever drive or name
//   reached it) share one record: the size as DOS sees it, and the bytes of
//   at most one of them that were reported written but are still held back,
//   contiguous and no more than GATHER_BYTES.  Bytes are held back only
//   while the host has GATHER_HOST_ROOM free, so that a held write cannot
//   meet a full host disk DOS never reported; should the host refuse them
//   all the same, that file's next write and its close fail.
// - Held bytes are put on the host before anything reads the file, looks at
//   its size or time, empties, renames or deletes a file, asks for free
//   space or a host path, changes the disk, or the program ends.
// - The clusters the disk's files occupy are counted once, on the first
//   question of space, and then followed through every write, cut, create
//   and delete.
// - A rename keeps the old host name as well (dos_rename.cpp).
// - A file with more than one host name (a hard link, perhaps to a file
//   outside the drive) is never emptied or written where it lies: a create
//   or an open for writing makes a new file beside it (the data copied for
//   an open) and renames it over the name, so the other names keep what
//   they hold.  Openings made before keep the file they opened.
//
// A kill at any host write leaves each file as the host last took it: what
// was still held back is lost, as a DOS buffer cache loses it, and every
// byte before it is there.  A create empties its file in the one open that
// makes it; a delete, a new directory and a rename are single host steps;
// and a file renamed onto a name reaches the disk (data, then directory)
// before the name is taken from the old file, so a kill between the two
// renames of an AUTOEXEC.BAT update leaves the old file under its name.  A
// kill while a file with other host names is parted from them leaves at
// worst its new file beside it, under a host name DOS does not see.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include "platform/dos/dos_internal.h"
#include "platform/dos/fat/host_io.h"

namespace dosi {

namespace {

// Small DOS writes that follow each other are held back and go to the host as
// one write of up to this many bytes.
constexpr size_t GATHER_BYTES = 128 * 1024;
// Writes are only held back while the host has this much room, so that a
// held-back write cannot later meet a full host disk that DOS never reported.
constexpr uint64_t GATHER_HOST_ROOM = 8 * GATHER_BYTES;
// No more files are open than the handle table holds.
constexpr int FILE_SLOTS = 20;
// Beside a name, the new file that is to take it: '+' is in no DOS name.
constexpr const char* NEW_SUFFIX = "+kinstall-new";

class FolderDisk;

// What all open files on one host file share.
struct HostFile {
    int users = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t size = 0;  // held-back bytes included
    int heldBy = -1;    // the open file whose writes are held back
    uint64_t heldAt = 0;
    std::vector<char> held;
};

// One open file: what open or create gave a handle.
struct FolderFile {
    const FolderDisk* disk = nullptr;  // nullptr: the slot is free
    int fd = -1;
    int shared = -1;  // index into hostFiles
    // Held-back bytes of this file that the host refused after DOS had
    // reported them written: the next write and the close fail.
    bool lost = false;
    // A time set on the file is put back at close, after the last write;
    // never on a file that lost bytes, which keeps its last write's time.
    bool timeSet = false;
    struct timespec mtime = {};
};

HostFile hostFiles[FILE_SLOTS];
FolderFile folderFiles[FILE_SLOTS];

// The host program may end with files still open: nothing written is lost.
struct FlushAtExit {
    ~FlushAtExit() { flushHeldWrites(); }
} flushAtExit;

bool readOnlyMode(const struct stat& st) {
    return (st.st_mode & 0222) == 0;
}

// Puts the file's held-back bytes on the host; false when some were lost.
bool flushHeld(HostFile& f) {
    if (f.held.empty()) {
        return true;
    }
    FolderFile& holder = folderFiles[f.heldBy];
    bool ok = hostWriteAt(holder.fd, f.held.data(), f.held.size(), f.heldAt) == f.held.size();
    if (!ok) {
        holder.lost = true;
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

// The shared record of the host file st describes, made on its first opening.
int attachHostFile(const struct stat& st) {
    int free = -1;
    for (int i = 0; i < FILE_SLOTS; ++i) {
        HostFile& f = hostFiles[i];
        if (f.users > 0 && f.dev == st.st_dev && f.ino == st.st_ino) {
            ++f.users;
            return i;
        }
        if (f.users == 0 && free < 0) {
            free = i;
        }
    }
    if (free < 0) {
        return -1;
    }
    HostFile& f = hostFiles[free];
    f.users = 1;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.size = static_cast<uint64_t>(st.st_size);
    f.heldBy = -1;
    f.held.clear();
    return free;
}

void detachHostFile(int shared) {
    HostFile& f = hostFiles[shared];
    if (--f.users == 0) {
        f.held.clear();  // its capacity stays for the next file
        f.heldBy = -1;
    }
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

// The whole of one host file into another: 0, or the DOS error.
int copyData(int in, int out) {
    std::vector<char> buffer(64 * 1024);
    for (uint64_t at = 0;; at += buffer.size()) {
        ssize_t n = hostReadAt(in, buffer.data(), buffer.size(), at);
        if (n < 0) {
            return DOSERR_READ_FAULT;
        }
        size_t got = static_cast<size_t>(n);
        if (hostWriteAt(out, buffer.data(), got, at) != got) {
            return DOSERR_WRITE_FAULT;
        }
        if (got < buffer.size()) {
            return 0;
        }
    }
}

void packTime(time_t t, unsigned* date, unsigned* time) {
    struct tm tm = {};
    if (!localtime_r(&t, &tm)) {
        tm.tm_year = t < 0 ? 0 : 80 + 128;  // too far off for the host to say
    }
    if (tm.tm_year < 80) {
        *date = (1 << 5) | 1;  // DOS dates begin on 1 January 1980
        *time = 0;
        return;
    }
    if (tm.tm_year > 80 + 127) {
        *date = (127 << 9) | (12 << 5) | 31;  // and they end on 31 December 2107
        *time = (23 << 11) | (59 << 5) | (58 / 2);
        return;
    }
    *date = static_cast<unsigned>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = static_cast<unsigned>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

uint64_t scanFolder(const std::string& dir, uint32_t cluster, int depth) {
    uint64_t total = 0;
    DIR* d = opendir(dir.c_str());
    if (!d || depth > 64) {
        if (d) {
            closedir(d);
        }
        return 0;
    }
    while (struct dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
            continue;
        }
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            total += scanFolder(path, cluster, depth + 1);
        } else if (S_ISREG(st.st_mode)) {
            total += clustersOf(static_cast<uint64_t>(st.st_size), cluster);
        }
    }
    closedir(d);
    return total;
}

class FolderDisk final : public Disk {
   public:
    using Disk::Disk;

    int open(const DosPath& path, int access, int* file) override;
    int create(const DosPath& path, unsigned attributes, int* file) override;
    int status(const DosPath& path, DosFileStatus* out) override;
    int directory(const DosPath& path) override;
    int names(const std::vector<std::string>& dir, std::set<std::string>* out) override;
    int makeDirectory(const DosPath& path) override;
    int remove(const DosPath& path) override;
    int rename(const DosPath& from, const DosPath& to) override;

    int read(int file, uint64_t pos, void* buffer, unsigned count) override;
    int write(int file, uint64_t pos, const void* buffer, unsigned count) override;
    int setSize(int file, uint64_t size) override;
    int64_t size(int file) override { return static_cast<int64_t>(shared(file).size); }
    int fileTime(int file, unsigned* date, unsigned* time) override;
    int setFileTime(int file, unsigned date, unsigned time) override;
    void settle(int file) override;
    int close(int file) override;
    void drop(int file) override;

    bool freeSpace(DiskFree* info) override;
    bool flush() override;
    void forget() override { usedClusters_ = -1; }

    std::string hostPath(const std::vector<std::string>& parts) override;
    std::string imagePath() const override { return ""; }
    bool reaches(const std::vector<std::string>& parts, std::vector<std::string>* out) override;
    AsideRead readAside(const std::vector<std::string>& parts, size_t limit,
                        std::string* text) override;

   private:
    Found find(const std::vector<std::string>& parts, std::string* host, struct stat* st,
               std::string* entry = nullptr) const {
        return resolveHost(host_, parts, host, st, entry);
    }
    static HostFile& shared(int file) { return hostFiles[folderFiles[file].shared]; }
    const Drive& drive() const { return drives[drive_]; }
    int attach(int fd, const struct stat& st, int* file);
    int ownFile(const std::string& host, const struct stat& st, bool keepData);
    int release(int file);
    uint64_t usedClusters();
    void adjustUsage(uint64_t oldSize, uint64_t newSize);
    unsigned fitting(uint64_t oldSize, uint64_t pos, unsigned count);

    // Clusters the disk's files occupy; -1 until the disk is first scanned.
    int64_t usedClusters_ = -1;
};

// st: the host file as it was found (its size is the file's unless another
// opening already has it).
int FolderDisk::attach(int fd, const struct stat& st, int* file) {
    int slot = 0;
    while (slot < FILE_SLOTS && folderFiles[slot].disk) {
        ++slot;
    }
    int sharedIndex = slot < FILE_SLOTS ? attachHostFile(st) : -1;
    if (sharedIndex < 0) {
        ::close(fd);
        return failWith(DOSERR_TOO_MANY_OPEN);
    }
    FolderFile& f = folderFiles[slot];
    f = FolderFile();
    f.disk = this;
    f.fd = fd;
    f.shared = sharedIndex;
    *file = slot;
    return 0;
}

// Gives what it held back to the host, closes the descriptor (its result)
// and frees the slot.
int FolderDisk::release(int file) {
    FolderFile& f = folderFiles[file];
    HostFile& h = shared(file);
    if (h.heldBy == file) {
        flushHeld(h);
    }
    int rc = ::close(f.fd);
    detachHostFile(f.shared);
    f = FolderFile();
    return rc;
}

// The new file for a name whose file has other host names too, put in its
// place: its descriptor (read and write), or -1 with the DOS error set.  A
// copy of the data reaches the host's disk before it takes the name.
int FolderDisk::ownFile(const std::string& host, const struct stat& st, bool keepData) {
    std::string fresh = host + NEW_SUFFIX;
    unlink(fresh.c_str());  // one a killed machine left
    int fd = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    // The same owner and mode, as a file emptied where it lies keeps them;
    // a host that refuses the owner leaves it the machine's.
    int error = fchown(fd, st.st_uid, st.st_gid) == 0 || errno == EPERM ? 0 : DOSERR_ACCESS_DENIED;
    if (!error && fchmod(fd, st.st_mode & 07777) != 0) {
        error = DOSERR_ACCESS_DENIED;
    }
    if (!error && keepData) {
        int in = openRegular(host, O_RDONLY);
        error = in < 0 ? DOSERR_ACCESS_DENIED : copyData(in, fd);
        if (in >= 0) {
            ::close(in);
        }
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (!error && futimens(fd, times) != 0) {
            error = DOSERR_ACCESS_DENIED;
        }
        if (!error && !hostSync(drive_, fd)) {
            error = DOSERR_WRITE_FAULT;
        }
    }
    if (!error && ::rename(fresh.c_str(), host.c_str()) != 0) {
        error = DOSERR_ACCESS_DENIED;
    }
    if (error) {
        ::close(fd);
        unlink(fresh.c_str());
        return failWith(error);
    }
    return fd;
}

int FolderDisk::open(const DosPath& path, int access, int* file) {
    std::string host;
    struct stat st;
    Found found = find(path.parts, &host, &st);
    if (found != Found::Yes) {
        return failWith(errorForMissing(found));
    }
    if (S_ISDIR(st.st_mode) || path.parts.empty()) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    if (access != DOS_READ && readOnlyMode(st)) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    int flags = access == DOS_READ ? O_RDONLY : (access == DOS_WRITE ? O_WRONLY : O_RDWR);
    bool linked = access != DOS_READ && st.st_nlink > 1;
    int fd = linked ? ownFile(host, st, true) : openRegular(host, flags);
    if (fd < 0) {
        return linked ? -1 : failWith(DOSERR_ACCESS_DENIED);
    }
    if (linked && fstat(fd, &st) != 0) {
        ::close(fd);
        return failWith(DOSERR_ACCESS_DENIED);
    }
    return attach(fd, st, file);
}

int FolderDisk::create(const DosPath& path, unsigned attributes, int* file) {
    if (path.parts.empty()) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    std::string host;
    struct stat st;
    Found found = find(path.parts, &host, &st);
    if (found == Found::Yes) {
        if (!S_ISREG(st.st_mode) || readOnlyMode(st)) {
            return failWith(DOSERR_ACCESS_DENIED);
        }
    } else if (found == Found::Special) {
        return failWith(DOSERR_ACCESS_DENIED);  // the host name is taken
    } else if (found != Found::Missing) {
        return failWith(errorForMissing(found));
    }
    mode_t mode = (attributes & DOS_ATTR_READONLY) ? 0444 : 0644;
    // Emptying a renamed-away name would empty the file under its new name.
    dropGhost(host);
    bool linked = found == Found::Yes && st.st_nlink > 1;
    int fd = linked ? ownFile(host, st, false)
                    : openRegular(host, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
    if (fd < 0) {
        return linked ? -1 : failWith(DOSERR_ACCESS_DENIED);
    }
    if (found == Found::Yes) {
        adjustUsage(static_cast<uint64_t>(st.st_size), 0);
    }
    if ((found != Found::Yes || linked) && fstat(fd, &st) != 0) {
        ::close(fd);
        return failWith(DOSERR_ACCESS_DENIED);
    }
    if (attach(fd, st, file) != 0) {
        return -1;
    }
    shared(*file).size = 0;  // for every opening already on it too
    return 0;
}

int FolderDisk::status(const DosPath& path, DosFileStatus* out) {
    std::string host;
    struct stat st;
    Found found = find(path.parts, &host, &st);
    if (found != Found::Yes) {
        return failWith(errorForMissing(found));
    }
    out->isDirectory = S_ISDIR(st.st_mode);
    out->readOnly = readOnlyMode(st);
    uint64_t size = out->isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
    out->size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    return 0;
}

int FolderDisk::directory(const DosPath& path) {
    std::string host;
    struct stat st;
    if (find(path.parts, &host, &st) != Found::Yes || !S_ISDIR(st.st_mode)) {
        return failWith(DOSERR_PATH_NOT_FOUND);
    }
    return 0;
}

// Every host name in the folder counts, in ASCII upper case, whether DOS
// can see it or not: a name chosen from these is free on the host too.
int FolderDisk::names(const std::vector<std::string>& dir, std::set<std::string>* out) {
    std::string host;
    struct stat st;
    if (find(dir, &host, &st) != Found::Yes) {
        return 0;
    }
    if (DIR* d = opendir(host.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string up = e->d_name;
            for (char& c : up) {
                if (c >= 'a' && c <= 'z') {
                    c = static_cast<char>(c - 'a' + 'A');
                }
            }
            out->insert(up);
        }
        closedir(d);
    }
    return 0;
}

int FolderDisk::makeDirectory(const DosPath& path) {
    std::string host;
    struct stat st;
    Found found = find(path.parts, &host, &st);
    if (path.parts.empty() || found == Found::Yes || found == Found::Special) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    if (found != Found::Missing) {
        return failWith(errorForMissing(found));
    }
    dropGhost(host);
    return mkdir(host.c_str(), 0755) == 0 ? 0 : failWith(DOSERR_ACCESS_DENIED);
}

int FolderDisk::remove(const DosPath& path) {
    std::string host;
    std::string entry;
    struct stat st;
    Found found = find(path.parts, &host, &st, &entry);
    if (found != Found::Yes) {
        return failWith(errorForMissing(found));
    }
    if (!S_ISREG(st.st_mode) || readOnlyMode(st) || path.parts.empty()) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    if (unlink(entry.c_str()) != 0) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    if (entry == host) {
        // A link takes no room of its own; its target stays.
        adjustUsage(static_cast<uint64_t>(st.st_size), 0);
    }
    return 0;
}

int FolderDisk::rename(const DosPath& from, const DosPath& to) {
    std::string fromHost;
    std::string fromEntry;
    struct stat st;
    Found found = find(from.parts, &fromHost, &st, &fromEntry);
    if (found != Found::Yes || from.parts.empty()) {
        return failWith(errorForMissing(found));
    }
    std::string toHost;
    found = find(to.parts, &toHost, &st);
    if (found == Found::Yes || found == Found::Special) {
        return failWith(DOSERR_ACCESS_DENIED);  // a rename never replaces what is there
    }
    if (found != Found::Missing || to.parts.empty()) {
        return failWith(DOSERR_PATH_NOT_FOUND);
    }
    int rc = hostRename(drive_, fromEntry, toHost);
    return rc == 0 ? 0 : failWith(rc);
}

int FolderDisk::read(int file, uint64_t pos, void* buffer, unsigned count) {
    flushHeld(shared(file));  // what was written is read back
    ssize_t done = hostReadAt(folderFiles[file].fd, buffer, count, pos);
    return done < 0 ? failWith(DOSERR_READ_FAULT) : static_cast<int>(done);
}

int FolderDisk::write(int file, uint64_t pos, const void* buffer, unsigned count) {
    FolderFile& ff = folderFiles[file];
    if (ff.lost) {
        return failWith(DOSERR_WRITE_FAULT);
    }
    HostFile& f = shared(file);
    unsigned allowed = fitting(f.size, pos, count);
    if (allowed == 0) {
        return 0;  // the disk is full
    }
    const char* in = static_cast<const char*>(buffer);
    bool follows = !f.held.empty() && f.heldBy == file && f.heldAt + f.held.size() == pos;
    if (!f.held.empty() && (!follows || f.held.size() + allowed > GATHER_BYTES)) {
        if (!flushHeld(f)) {
            return failWith(DOSERR_WRITE_FAULT);  // the bytes before these never reached the disk
        }
    }
    size_t done;
    if (allowed < GATHER_BYTES && (!f.held.empty() || hostHasRoom(ff.fd))) {
        if (f.held.empty()) {
            f.held.reserve(GATHER_BYTES);
            f.heldBy = file;
            f.heldAt = pos;
        }
        f.held.insert(f.held.end(), in, in + allowed);
        done = allowed;
    } else {
        // A short write when the host disk is full, as DOS gives.
        done = hostWriteAt(ff.fd, in, allowed, pos);
    }
    if (pos + done > f.size) {
        adjustUsage(f.size, pos + done);
        f.size = pos + done;
    }
    return static_cast<int>(done);
}

int FolderDisk::setSize(int file, uint64_t size) {
    FolderFile& ff = folderFiles[file];
    HostFile& f = shared(file);
    if (ff.lost || !flushHeld(f) || ftruncate(ff.fd, static_cast<off_t>(size)) != 0) {
        return failWith(DOSERR_WRITE_FAULT);
    }
    adjustUsage(f.size, size);
    f.size = size;
    return 0;
}

int FolderDisk::fileTime(int file, unsigned* date, unsigned* time) {
    flushHeld(shared(file));  // the host stamps the time when the bytes arrive
    const FolderFile& f = folderFiles[file];
    struct stat st;
    if (fstat(f.fd, &st) != 0) {
        return -1;
    }
    packTime(f.timeSet ? f.mtime.tv_sec : st.st_mtime, date, time);
    return 0;
}

int FolderDisk::setFileTime(int file, unsigned date, unsigned time) {
    flushHeld(shared(file));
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
    FolderFile& f = folderFiles[file];
    if (f.lost) {
        return 0;  // the close tells the program of the lost bytes
    }
    f.mtime.tv_sec = t;
    f.mtime.tv_nsec = 0;
    f.timeSet = true;
    struct timespec times[2] = {{0, UTIME_OMIT}, f.mtime};
    return futimens(f.fd, times) == 0 ? 0 : failWith(DOSERR_ACCESS_DENIED);
}

void FolderDisk::settle(int file) {
    flushHeld(shared(file));
    FolderFile& f = folderFiles[file];
    if (f.timeSet) {
        // The bytes just written stamped the file with the host's time; a
        // file the host cut short gets that time back, from its last write.
        struct timespec lastWrite = {0, UTIME_NOW};
        struct timespec times[2] = {{0, UTIME_OMIT}, f.lost ? lastWrite : f.mtime};
        futimens(f.fd, times);
        f.timeSet = !f.lost;
    }
}

int FolderDisk::close(int file) {
    settle(file);
    bool lost = folderFiles[file].lost;
    int rc = release(file);
    if (lost) {
        return failWith(DOSERR_WRITE_FAULT);
    }
    return rc == 0 ? 0 : failWith(DOSERR_ACCESS_DENIED);
}

void FolderDisk::drop(int file) {
    release(file);
}

bool FolderDisk::freeSpace(DiskFree* info) {
    const Drive& d = drive();
    uint64_t avail = 0;
    if (d.hostFree) {
        struct statvfs vs;
        if (statvfs(host_.c_str(), &vs) == 0) {
            avail = static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize / clusterBytes(d);
        }
    } else {
        uint64_t used = usedClusters();
        avail = used >= d.totalClusters ? 0 : d.totalClusters - used;
    }
    info->availClusters = static_cast<unsigned>(avail > d.totalClusters ? d.totalClusters : avail);
    info->totalClusters = d.totalClusters;
    info->bytesPerSector = SECTOR_BYTES;
    info->sectorsPerCluster = d.sectorsPerCluster;
    return true;
}

bool FolderDisk::flush() {
    bool ok = true;
    for (HostFile& f : hostFiles) {
        if (!f.held.empty() && folderFiles[f.heldBy].disk == this) {
            ok = flushHeld(f) && ok;
        }
    }
    return ok;
}

std::string FolderDisk::hostPath(const std::vector<std::string>& parts) {
    std::string host;
    struct stat st;
    Found f = find(parts, &host, &st);
    return f == Found::Yes || f == Found::Missing ? host : "";
}

bool FolderDisk::reaches(const std::vector<std::string>& parts, std::vector<std::string>* out) {
    std::string host;
    struct stat st;
    if (find(parts, &host, &st) != Found::Yes || host.size() <= host_.size() ||
        host.compare(0, host_.size(), host_) != 0 || host[host_.size()] != '/') {
        return false;
    }
    std::vector<std::string> reached;
    size_t start = host_.size() + 1;
    while (start <= host.size()) {
        size_t slash = host.find('/', start);
        std::string name;
        if (!dosNameOfHostEntry(
                host.substr(start, slash == std::string::npos ? slash : slash - start), &name)) {
            return false;
        }
        reached.push_back(name);
        start = slash == std::string::npos ? host.size() + 1 : slash + 1;
    }
    *out = std::move(reached);
    return true;
}

AsideRead FolderDisk::readAside(const std::vector<std::string>& parts, size_t limit,
                                std::string* text) {
    text->clear();
    flushHeldWrites();
    std::string host = hostPath(parts);
    if (host.empty()) {
        return AsideRead::NoFile;
    }
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? AsideRead::NoFile : AsideRead::Unreadable;
    }
    char buf[4096];
    AsideRead result = AsideRead::Text;
    while (text->size() < limit) {
        ssize_t n = hostReadAt(fd, buf, sizeof buf, text->size());
        if (n < 0) {
            result = AsideRead::Unreadable;
            break;
        }
        if (n == 0) {
            break;
        }
        text->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return result;
}

uint64_t FolderDisk::usedClusters() {
    if (usedClusters_ < 0) {
        flushHeldWrites();
        usedClusters_ = static_cast<int64_t>(scanFolder(host_, clusterBytes(drive()), 0));
    }
    return static_cast<uint64_t>(usedClusters_);
}

void FolderDisk::adjustUsage(uint64_t oldSize, uint64_t newSize) {
    if (drive().hostFree || usedClusters_ < 0) {
        return;  // the first scan will see the file as it is then
    }
    uint32_t cb = clusterBytes(drive());
    usedClusters_ += static_cast<int64_t>(clustersOf(newSize, cb)) -
                     static_cast<int64_t>(clustersOf(oldSize, cb));
    if (usedClusters_ < 0) {
        usedClusters_ = 0;
    }
}

// How many of count bytes at pos still fit on the disk.
unsigned FolderDisk::fitting(uint64_t oldSize, uint64_t pos, unsigned count) {
    const Drive& d = drive();
    uint64_t allowed = count;
    if (!d.hostFree && pos + allowed > oldSize) {
        uint32_t cb = clusterBytes(d);
        uint64_t used = usedClusters();
        uint64_t freeClusters = used >= d.totalClusters ? 0 : d.totalClusters - used;
        uint64_t limit = (clustersOf(oldSize, cb) + freeClusters) * cb;
        if (pos + allowed > limit) {
            allowed = limit > pos ? limit - pos : 0;
        }
    }
    return static_cast<unsigned>(allowed);
}

}  // namespace

std::unique_ptr<Disk> makeFolderDisk(int drive, const std::string& folder) {
    return std::make_unique<FolderDisk>(drive, folder);
}

bool flushHeldWrites() {
    bool ok = true;
    for (HostFile& f : hostFiles) {
        ok = flushHeld(f) && ok;
    }
    return ok;
}

}  // namespace dosi
