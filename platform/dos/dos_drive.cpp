// The drives of the emulated PC: host folders as disks, floppy formats and
// hard-disk geometry, space accounting, readiness and injected faults.
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>

#include "platform/dos/dos_internal.h"
#include "platform/pc/drive_rules.h"

namespace dosi {

Drive drives[DRIVE_COUNT];
int currentDrive = 0;

namespace {

// The cluster DOS's FAT16 format picks for a partition of this size.
unsigned defaultClusterBytes(uint64_t capacity) {
    const uint64_t MB = 1024 * 1024;
    if (capacity <= 16 * MB) {
        return 4096;  // small partitions were FAT12, with 8 sectors a cluster
    }
    if (capacity <= 128 * MB) {
        return 2048;
    }
    if (capacity <= 256 * MB) {
        return 4096;
    }
    if (capacity <= 512 * MB) {
        return 8192;
    }
    if (capacity <= 1024 * MB) {
        return 16384;
    }
    return 32768;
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

int opIndex(DosOp op) {
    return static_cast<int>(op);
}

Drive* driveByLetter(char given) {
    char letter = driveLetterOf(given);
    if (!letter) {
        return nullptr;
    }
    Drive& d = drives[letter - 'A'];
    return d.present ? &d : nullptr;
}

// A disk is a host folder or a FAT image file.
bool diskUsable(const std::string& folder, char letter, std::string* resolved, bool* image,
                std::string* error) {
    char real[PATH_MAX];
    struct stat st;
    if (folder.empty() || !realpath(folder.c_str(), real) || stat(real, &st) != 0 ||
        !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
        if (error) {
            *error = std::string("drive ") + letter + ": " + folder +
                     " does not exist or is neither a folder nor a disk image";
        }
        return false;
    }
    *resolved = real;
    *image = S_ISREG(st.st_mode);
    return true;
}

}  // namespace

bool spaceManaged(const Drive& d) {
    return !d.hostFree;
}

uint64_t usedClusters(int drive) {
    Drive& d = drives[drive];
    if (d.inserted < 0) {
        return 0;
    }
    int64_t& used = d.usedClusters[static_cast<size_t>(d.inserted)];
    if (used < 0) {
        flushHeldWrites();
        used = static_cast<int64_t>(scanFolder(diskRoot(d), clusterBytes(d), 0));
    }
    return static_cast<uint64_t>(used);
}

void adjustUsage(int drive, uint64_t oldSize, uint64_t newSize) {
    Drive& d = drives[drive];
    if (!spaceManaged(d) || d.inserted < 0) {
        return;
    }
    int64_t& used = d.usedClusters[static_cast<size_t>(d.inserted)];
    if (used < 0) {
        return;  // the first scan will see the file as it is then
    }
    uint32_t cb = clusterBytes(d);
    used += static_cast<int64_t>(clustersOf(newSize, cb)) -
            static_cast<int64_t>(clustersOf(oldSize, cb));
    if (used < 0) {
        used = 0;
    }
}

int askCriticalHandler(int drive, int code, bool writing) {
    // AH bit 0 tells a write from a read, as DOS sets it.
    int ax = (drive & 0xFF) | (writing ? 0x100 : 0);
    int answer = dosGetCriticalHandler()(code, ax);
    MachineEvent e;
    e.kind = EventKind::CriticalError;
    e.drive = static_cast<char>('A' + drive);
    e.code = code;
    e.answer = answer;
    eventRecord(std::move(e));
    return answer;
}

namespace {

// What the handler's answer means to the failing call: Ready::Yes for retry
// (the caller checks again), or the call's end with the DOS error set.
Ready raiseCritical(int drive, int code, bool writing, int dosError) {
    switch (askCriticalHandler(drive, code, writing)) {
        case CRIT_RETRY:
            return Ready::Yes;
        case CRIT_IGNORE:
            setError(dosError);
            return Ready::Ignore;
        case CRIT_ABORT:
            dosExit(0);
        default:
            setError(dosError);
            return Ready::Fail;
    }
}

}  // namespace

Ready awaitReady(int drive, int wantDisk, bool writing) {
    for (;;) {
        const Drive& d = drives[drive];
        bool ready = d.present && !d.notReady &&
                     (!d.floppy || (d.inserted >= 0 && (wantDisk < 0 || d.inserted == wantDisk)));
        if (ready) {
            return Ready::Yes;
        }
        Ready r = raiseCritical(drive, CRIT_ERR_NOT_READY, writing, DOSERR_NOT_READY);
        if (r != Ready::Yes) {
            return r;
        }
    }
}

Ready awaitWritable(int drive) {
    for (;;) {
        const Drive& d = drives[drive];
        bool locked = d.floppy && d.inserted >= 0 &&
                      static_cast<size_t>(d.inserted) < d.writeProtected.size() &&
                      d.writeProtected[static_cast<size_t>(d.inserted)];
        if (!locked) {
            return Ready::Yes;
        }
        Ready r = raiseCritical(drive, CRIT_ERR_WRITE_PROTECT, true, DOSERR_WRITE_PROTECT);
        if (r != Ready::Yes) {
            return r;
        }
    }
}

namespace {
int killCountdown = 0;
}  // namespace

bool injectedFault(int drive, DosOp op) {
    if (killCountdown > 0 && --killCountdown == 0) {
        raise(SIGKILL);
    }
    Drive& d = drives[drive];
    int i = opIndex(op);
    int n = ++d.opCount[i];
    if (d.failAt[i] == 0) {
        return false;
    }
    if (n == d.failAt[i] || (d.failPersistent[i] && n > d.failAt[i])) {
        setError(op == DosOp::Read    ? DOSERR_READ_FAULT
                 : op == DosOp::Write ? DOSERR_WRITE_FAULT
                                      : DOSERR_ACCESS_DENIED);
        return true;
    }
    return false;
}

}  // namespace dosi

using namespace dosi;

bool dosBootDrives(const std::vector<DriveProfile>& profiles, std::string* error) {
    closeAllHandles();
    forgetSystemFiles();
    discardAllStreams(false);
    dropAllGhosts();
    resetMemory();
    resetEnvironment();
    dosSetCriticalHandler(nullptr);
    for (Drive& d : drives) {
        d = Drive();
    }
    currentDrive = 0;
    for (const DriveProfile& p : profiles) {
        char letter = driveLetterOf(p.letter);
        if (!letter) {
            if (error) {
                *error = std::string("bad drive letter '") + p.letter + "'";
            }
            return false;
        }
        Drive& d = drives[letter - 'A'];
        if (d.present) {
            if (error) {
                *error = std::string("drive ") + letter + ": is given twice";
            }
            return false;
        }
        d.letter = letter;
        d.floppy = p.floppy;
        if (!diskCountAllowed(p.floppy, p.disks.size())) {
            if (error) {
                *error = std::string("drive ") + letter + ": needs " +
                         (p.floppy ? "at least one disk" : "exactly one folder or image");
            }
            return false;
        }
        for (const std::string& folder : p.disks) {
            std::string real;
            bool image = false;
            if (!diskUsable(folder, letter, &real, &image, error)) {
                return false;
            }
            d.disks.push_back(real);
            d.imageDisk.push_back(image);
        }
        d.volumes.resize(d.disks.size());
        for (const auto& [name, host] : p.aliases) {
            std::string norm;
            bool plainHost =
                !host.empty() && host != "." && host != ".." && host.find('/') == std::string::npos;
            if (p.floppy || d.imageDisk[0] || !normaliseComponent(name, &norm) || norm != name ||
                !plainHost) {
                if (error) {
                    *error = std::string("drive ") + letter + ": alias " + name + " for " + host +
                             " is not an upper-case 8.3 name for an entry of a hard disk's folder";
                }
                return false;
            }
        }
        d.aliases = p.aliases;
        d.usedClusters.assign(d.disks.size(), -1);
        d.writeProtected.assign(d.disks.size(), false);
        for (size_t k = 0; p.floppy && k < p.writeProtected.size() && k < d.disks.size(); ++k) {
            d.writeProtected[k] = p.writeProtected[k];
        }
        if (p.floppy) {
            std::string format = p.format.empty() ? DEFAULT_FLOPPY_FORMAT : p.format;
            const FloppyFormat* f = floppyFormatNamed(format);
            if (!f) {
                if (error) {
                    *error = std::string("drive ") + letter + ": unknown floppy format " + format +
                             " (360K, 720K, 1.2M or 1.44M)";
                }
                return false;
            }
            if (p.inserted < -1 || p.inserted >= static_cast<int>(p.disks.size())) {
                if (error) {
                    *error = std::string("drive ") + letter + ": no disk " +
                             std::to_string(p.inserted + 1) + " to insert";
                }
                return false;
            }
            d.sectorsPerCluster = f->sectorsPerCluster;
            d.totalClusters = floppyDataClusters(*f);
            d.inserted = p.inserted;
        } else {
            d.inserted = 0;
            uint64_t capacity = p.capacity;
            if (capacity == 0) {
                d.hostFree = true;
                struct statvfs vs;
                if (statvfs(d.disks[0].c_str(), &vs) == 0) {
                    capacity = static_cast<uint64_t>(vs.f_blocks) * vs.f_frsize;
                }
            }
            unsigned cluster = p.clusterSize ? p.clusterSize : defaultClusterBytes(capacity);
            if (!clusterSizeAllowed(cluster)) {
                if (error) {
                    *error = std::string("drive ") + letter + ": cluster size " +
                             std::to_string(cluster) + " is not 512 to 32768 bytes, a power of two";
                }
                return false;
            }
            d.sectorsPerCluster = cluster / SECTOR_BYTES;
            uint64_t clusters = capacity / cluster;
            d.totalClusters =
                static_cast<unsigned>(clusters > MAX_CLUSTERS ? MAX_CLUSTERS : clusters);
        }
        d.present = true;
    }
    return true;
}

void dosGetDiskFree(int drive, DiskFree* info) {
    info->availClusters = 0;
    info->totalClusters = 0;
    info->bytesPerSector = 0;
    info->sectorsPerCluster = 0xFFFF;
    int index = drive == 0 ? currentDrive : drive - 1;
    if (index < 0 || index >= DRIVE_COUNT || !drives[index].present) {
        setError(DOSERR_INVALID_DRIVE);
        return;
    }
    if (awaitReady(index, -1, false) != Ready::Yes) {
        return;
    }
    flushHeldWrites();
    const Drive& d = drives[index];
    if (onImage(index)) {
        fat::Geometry g;
        uint32_t freeClusters = 0;
        fat::Result r;
        auto query = [&](fat::Volume& v) {
            g = v.geometry();
            freeClusters = v.freeClusters();
            return fat::Result::Ok;
        };
        if (onVolume(index, -1, false, query, &r) != Media::Done) {
            return;
        }
        // The 16-bit counts of the call clip what a large volume has.
        info->totalClusters = g.clusterCount > MAX_CLUSTERS ? MAX_CLUSTERS : g.clusterCount;
        info->availClusters =
            freeClusters > info->totalClusters ? info->totalClusters : freeClusters;
        info->bytesPerSector = SECTOR_BYTES;
        info->sectorsPerCluster = g.sectorsPerCluster;
        return;
    }
    uint64_t avail = 0;
    if (d.hostFree) {
        struct statvfs vs;
        if (statvfs(diskRoot(d).c_str(), &vs) == 0) {
            avail = static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize / clusterBytes(d);
        }
    } else {
        uint64_t used = usedClusters(index);
        avail = used >= d.totalClusters ? 0 : d.totalClusters - used;
    }
    info->availClusters = static_cast<unsigned>(avail > d.totalClusters ? d.totalClusters : avail);
    info->totalClusters = d.totalClusters;
    info->bytesPerSector = SECTOR_BYTES;
    info->sectorsPerCluster = d.sectorsPerCluster;
}

static void recordDiskChange(char letter, int disk) {
    MachineEvent e;
    e.kind = EventKind::DiskChange;
    e.drive = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
    e.disk = disk;
    eventRecord(std::move(e));
}

bool dosInsertDisk(char letter, int disk) {
    Drive* d = driveByLetter(letter);
    if (!d || !d->floppy || disk < 0 || disk >= static_cast<int>(d->disks.size())) {
        return false;
    }
    flushHeldWrites();  // they belong to the disk that was in the drive
    flushImages(d->letter - 'A', -1);
    d->inserted = disk;
    releaseImage(d->letter - 'A', disk);
    d->notReady = false;
    recordDiskChange(letter, disk);
    d->curDir.clear();
    // Whatever happened to the folder while it was out of the drive is seen afresh.
    d->usedClusters[static_cast<size_t>(disk)] = -1;
    return true;
}

bool dosEjectDisk(char letter) {
    Drive* d = driveByLetter(letter);
    if (!d || !d->floppy) {
        return false;
    }
    flushHeldWrites();
    flushImages(d->letter - 'A', -1);
    d->inserted = -1;
    d->curDir.clear();
    recordDiskChange(letter, -1);
    return true;
}

int dosInsertedDisk(char letter) {
    Drive* d = driveByLetter(letter);
    return d && d->floppy ? d->inserted : -1;
}

int dosDiskCount(char letter) {
    Drive* d = driveByLetter(letter);
    return d && d->floppy ? static_cast<int>(d->disks.size()) : 0;
}

std::string dosDriveSummary() {
    std::string s;
    for (const Drive& d : drives) {
        if (!d.present) {
            continue;
        }
        if (!s.empty()) {
            s += "   ";
        }
        s += d.letter;
        s += ": ";
        if (!d.floppy) {
            s += "hard disk";
        } else if (d.inserted < 0) {
            s += "no disk";
        } else {
            s += "disk " + std::to_string(d.inserted + 1) + " of " + std::to_string(d.disks.size());
        }
    }
    return s;
}

std::string dosHostPath(const char* dosPath) {
    flushHeldWrites();  // whoever asks reads the host file next
    DosPath p;
    if (!normalisePath(dosPath, &p)) {
        return "";
    }
    std::string root = diskRoot(drives[p.drive]);
    if (root.empty() || drives[p.drive].notReady) {
        return "";
    }
    std::string host;
    struct stat st;
    Found f = resolveHost(root, p.parts, &host, &st);
    return f == Found::Yes || f == Found::Missing ? host : "";
}

void dosDisksChangedOutside() {
    dosReleaseImages();
    for (Drive& d : drives) {
        d.usedClusters.assign(d.usedClusters.size(), -1);
    }
}

void dosFailNth(char letter, DosOp op, int n, bool persistent) {
    Drive* d = driveByLetter(letter);
    if (!d || n < 1) {
        return;
    }
    int i = static_cast<int>(op);
    d->failAt[i] = d->opCount[i] + n;
    d->failPersistent[i] = persistent;
}

void dosFullAfter(char letter, uint64_t bytes) {
    Drive* d = driveByLetter(letter);
    if (d) {
        d->fullAfter =
            bytes > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
    }
}

void dosNotReady(char letter) {
    Drive* d = driveByLetter(letter);
    if (d) {
        d->notReady = true;
    }
}

void dosKillAtOperation(int n) {
    killCountdown = n > 0 ? n : 0;
}

void dosClearFaults() {
    for (Drive& d : drives) {
        for (int i = 0; i < OP_KINDS; ++i) {
            d.opCount[i] = 0;
            d.failAt[i] = 0;
            d.failPersistent[i] = false;
        }
        d.fullAfter = -1;
        d.notReady = false;
    }
}

int dosOpCount(char letter, DosOp op) {
    Drive* d = driveByLetter(letter);
    return d ? d->opCount[static_cast<int>(op)] : 0;
}
