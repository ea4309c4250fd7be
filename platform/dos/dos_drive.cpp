// The drives of the emulated PC and the disks they own: floppy formats and
// hard-disk geometry, disk changes, readiness and injected faults.
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dos/dos_internal.h"
#include "platform/pc/drive_rules.h"

namespace dosi {

// Indexed by letter, A at 0. Slots without a drive have present false, and currentDrive uses the
// same index.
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
    // Tested in this order because stat needs the name realpath filled in. resolved and image are
    // set only on success.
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

Disk* insertedDisk(const Drive& d) {
    // Hard disks keep inserted at 0, so one test serves both kinds; -1 is an empty floppy drive.
    // notReady is not looked at here.
    if (!d.present || d.inserted < 0 || d.inserted >= static_cast<int>(d.disks.size())) {
        return nullptr;
    }
    return d.disks[static_cast<size_t>(d.inserted)].get();
}

void flushDisks(int drive) {
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        // A negative number takes in all drives. Disks out of the drive are flushed too, not just
        // the inserted one.
        if (drive < 0 || i == drive) {
            for (const std::unique_ptr<Disk>& disk : drives[i].disks) {
                disk->flush();
            }
        }
    }
}

int askCriticalHandler(int drive, int code, bool writing, const std::string& why,
                       const std::string& image) {
    // AH bit 0 tells a write from a read, as DOS sets it.
    int ax = (drive & 0xFF) | (writing ? 0x100 : 0);
    // The event is recorded after the call because it carries the answer; a handler that does not
    // return leaves no event. A write to drive B passes 0x101, with bit 15 clear for a disk error.
    int answer = dosGetCriticalHandler()(code, ax);
    MachineEvent e;
    e.kind = EventKind::CriticalError;
    e.drive = static_cast<char>('A' + drive);
    e.code = code;
    e.answer = answer;
    e.detail = why;
    e.image = image;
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
        // Ignore and fail set the same DOS error; only the returned value lets the caller tell
        // them apart.
        case CRIT_IGNORE:
            setError(dosError);
            return Ready::Ignore;
        case CRIT_ABORT:
            // Does not return, so nothing falls through to the fail case.
            dosExit(0);
        default:
            setError(dosError);
            return Ready::Fail;
    }
}

}  // namespace

// Asks again after each retry, reading the drive's state afresh, since the handler may have
// changed the disk meanwhile. wantDisk ties the wait to one disk: with 0 wanted and 1 inserted a
// floppy drive is not ready, while -1 takes any disk. A result other than Yes leaves the DOS error
// set.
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
        const Disk* disk = insertedDisk(d);
        // Only a floppy can be locked. An empty drive passes as writable, so readiness has to be
        // checked with awaitReady.
        bool locked = d.floppy && disk && disk->writeProtected();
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
// Disk operations left before the process is killed, over all drives together; 0 is off.
int killCountdown = 0;
}  // namespace

bool injectedFault(int drive, DosOp op) {
    // The kill comes before the operation it counts is done, and SIGKILL cannot be caught, so no
    // destructor or flush runs.
    if (killCountdown > 0 && --killCountdown == 0) {
        raise(SIGKILL);
    }
    Drive& d = drives[drive];
    int i = opIndex(op);
    // Counted even with no fault set, because dosFailNth places its fault relative to this number.
    int n = ++d.opCount[i];
    if (d.failAt[i] == 0) {
        return false;
    }
    // With failAt 5 the fifth operation fails and the sixth works again, unless the fault is
    // persistent.
    if (n == d.failAt[i] || (d.failPersistent[i] && n > d.failAt[i])) {
        setError(op == DosOp::Read                         ? DOSERR_READ_FAULT
                 : op == DosOp::Write || op == DosOp::Sync ? DOSERR_WRITE_FAULT
                                                           : DOSERR_ACCESS_DENIED);
        return true;
    }
    return false;
}

// A host that cannot sync this descriptor (EINVAL) or has a read-only file system (EROFS) counts
// as success. The injected fault is tested first, so the host is not touched then.
bool hostSync(int drive, int fd) {
    if (injectedFault(drive, DosOp::Sync)) {
        return false;
    }
    // Once only: a second fsync after a failed one may report success for
    // data the host has already dropped.
    return fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

}  // namespace dosi

namespace dosi {
namespace {

// A drive of the profile, checked, with its disks found on the host.
struct DrivePlan {
    // Points into the list given to dosBootDrives, so a plan must not outlive that call.
    const DriveProfile* profile = nullptr;
    char letter = 0;
    std::vector<std::string> hosts;  // resolved
    std::vector<bool> images;        // by disk: a FAT image rather than a folder
    unsigned sectorsPerCluster = 1;
    unsigned totalClusters = 0;
    bool hostFree = false;
};

// Returns false in every case, so a check can report and fail in one statement; error may be null.
bool refuse(std::string* error, const std::string& why) {
    if (error) {
        *error = why;
    }
    return false;
}

bool checkAliases(const DriveProfile& p, const DrivePlan& plan, std::string* error) {
    for (const auto& [name, host] : p.aliases) {
        std::string norm;
        bool plainHost =
            !host.empty() && host != "." && host != ".." && host.find('/') == std::string::npos;
        // images[0] exists because checkDrive has checked the disk count before. A name that
        // normalising would change is refused, and the host side must be a single entry, so an
        // alias cannot name a path out of the folder.
        if (p.floppy || plan.images[0] || !normaliseComponent(name, &norm) || norm != name ||
            !plainHost) {
            return refuse(error, std::string("drive ") + plan.letter + ": alias " + name + " for " +
                                     host +
                                     " is not an upper-case 8.3 name for an entry of a hard "
                                     "disk's folder");
        }
    }
    return true;
}

bool checkFloppyFormat(const DriveProfile& p, DrivePlan* plan, std::string* error) {
    std::string format = p.format.empty() ? DEFAULT_FLOPPY_FORMAT : p.format;
    const FloppyFormat* f = floppyFormatNamed(format);
    if (!f) {
        return refuse(error, std::string("drive ") + plan->letter + ": unknown floppy format " +
                                 format + " (360K, 720K, 1.2M or 1.44M)");
    }
    // -1 boots with an empty drive. Numbers start at 0 but messages at 1: with two disks, 2 is
    // refused as "no disk 3".
    if (p.inserted < -1 || p.inserted >= static_cast<int>(p.disks.size())) {
        return refuse(error, std::string("drive ") + plan->letter + ": no disk " +
                                 std::to_string(p.inserted + 1) + " to insert");
    }
    plan->sectorsPerCluster = f->sectorsPerCluster;
    plan->totalClusters = floppyDataClusters(*f);
    return true;
}

bool checkHardDiskGeometry(const DriveProfile& p, DrivePlan* plan, std::string* error) {
    uint64_t capacity = p.capacity;
    // No capacity given: the total size of the host file system stands in.
    if (capacity == 0) {
        plan->hostFree = true;
        struct statvfs vs;
        if (statvfs(plan->hosts[0].c_str(), &vs) == 0) {
            capacity = static_cast<uint64_t>(vs.f_blocks) * vs.f_frsize;
        }
    }
    unsigned cluster = p.clusterSize ? p.clusterSize : defaultClusterBytes(capacity);
    if (!clusterSizeAllowed(cluster)) {
        return refuse(error, std::string("drive ") + plan->letter + ": cluster size " +
                                 std::to_string(cluster) +
                                 " is not 512 to 32768 bytes, a power of two");
    }
    plan->sectorsPerCluster = cluster / SECTOR_BYTES;
    // A 100 MB drive with no cluster size given gets 2048-byte clusters, which makes 51200 before
    // the cap. The cap is applied in 64 bits, before the cast could cut the number.
    uint64_t clusters = capacity / cluster;
    plan->totalClusters = static_cast<unsigned>(clusters > MAX_CLUSTERS ? MAX_CLUSTERS : clusters);
    return true;
}

// Everything a drive of the profile needs, checked before any drive is set up.
bool checkDrive(const DriveProfile& p, const bool taken[DRIVE_COUNT], DrivePlan* plan,
                std::string* error) {
    char letter = driveLetterOf(p.letter);
    if (!letter) {
        return refuse(error, std::string("bad drive letter '") + p.letter + "'");
    }
    if (taken[letter - 'A']) {
        return refuse(error, std::string("drive ") + letter + ": is given twice");
    }
    plan->profile = &p;
    plan->letter = letter;
    // Has to come before the alias and geometry checks, which use the first disk unasked.
    if (!diskCountAllowed(p.floppy, p.disks.size())) {
        return refuse(error, std::string("drive ") + letter + ": needs " +
                                 (p.floppy ? "at least one disk" : "exactly one folder or image"));
    }
    for (const std::string& folder : p.disks) {
        std::string real;
        bool image = false;
        if (!diskUsable(folder, letter, &real, &image, error)) {
            return false;
        }
        plan->hosts.push_back(real);
        plan->images.push_back(image);
    }
    if (!checkAliases(p, *plan, error)) {
        return false;
    }
    return p.floppy ? checkFloppyFormat(p, plan, error) : checkHardDiskGeometry(p, plan, error);
}

void mountDrive(const DrivePlan& plan) {
    const DriveProfile& p = *plan.profile;
    int index = plan.letter - 'A';
    Drive& d = drives[index];
    d.letter = plan.letter;
    d.floppy = p.floppy;
    for (size_t k = 0; k < plan.hosts.size(); ++k) {
        d.disks.push_back(plan.images[k] ? makeImageDisk(index, plan.hosts[k])
                                         : makeFolderDisk(index, plan.hosts[k]));
        // The profile's list may be shorter than the disks; those beyond its end are not
        // protected, nor is a hard disk.
        d.disks.back()->setWriteProtected(p.floppy && k < p.writeProtected.size() &&
                                          p.writeProtected[k]);
    }
    d.aliases = p.aliases;
    d.sectorsPerCluster = plan.sectorsPerCluster;
    d.totalClusters = plan.totalClusters;
    d.hostFree = plan.hostFree;
    // A hard disk's only disk is always in, whatever the profile says.
    d.inserted = p.floppy ? p.inserted : 0;
    d.present = true;
}

}  // namespace
}  // namespace dosi

using namespace dosi;

bool dosBootDrives(const std::vector<DriveProfile>& profiles, std::string* error) {
    // Handles, streams and the rest go first, while the disks they may still use exist; clearing
    // the drives destroys those disks.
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
    // All plans are checked before the first drive is mounted, so a bad profile leaves the machine
    // with no drives, not with half of them. The old ones are gone by then.
    std::vector<DrivePlan> plans(profiles.size());
    bool taken[DRIVE_COUNT] = {};
    for (size_t i = 0; i < profiles.size(); ++i) {
        if (!checkDrive(profiles[i], taken, &plans[i], error)) {
            return false;
        }
        taken[plans[i].letter - 'A'] = true;
    }
    for (const DrivePlan& plan : plans) {
        mountDrive(plan);
    }
    return true;
}

void dosGetDiskFree(int drive, DiskFree* info) {
    info->availClusters = 0;
    info->totalClusters = 0;
    info->bytesPerSector = 0;
    // The failure answer, filled in first so that each early return leaves it in place.
    info->sectorsPerCluster = 0xFFFF;
    // 0 is the current drive and 1 is A, so 3 becomes index 2, drive C.
    int index = drive == 0 ? currentDrive : drive - 1;
    if (index < 0 || index >= DRIVE_COUNT || !drives[index].present) {
        setError(DOSERR_INVALID_DRIVE);
        return;
    }
    if (awaitReady(index, -1, false) != Ready::Yes) {
        return;
    }
    // Bytes still held back would otherwise be missing from the host's free-space figures.
    flushHeldWrites();
    if (Disk* disk = insertedDisk(drives[index])) {
        disk->freeSpace(info);
    }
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
    flushDisks(d->letter - 'A');  // what they hold belongs to the disk that was in the drive
    d->inserted = disk;
    // Whatever happened to the disk while it was out of the drive is seen afresh.
    d->disks[static_cast<size_t>(disk)]->forget();
    // Putting a disk in also ends a dosNotReady.
    d->notReady = false;
    recordDiskChange(letter, disk);
    // The directory belonged to the disk that was in the drive; empty means the root.
    d->curDir.clear();
    return true;
}

bool dosEjectDisk(char letter) {
    Drive* d = driveByLetter(letter);
    if (!d || !d->floppy) {
        return false;
    }
    flushDisks(d->letter - 'A');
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
            // Counted from 1 for display: index 0 of three disks reads "disk 1 of 3".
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
    Disk* disk = insertedDisk(drives[p.drive]);
    // Not ready gives an empty name without asking the critical-error handler.
    if (!disk || drives[p.drive].notReady) {
        return "";
    }
    return disk->hostPath(p.parts);
}

void dosReleaseImages() {
    // Flushed before forgetting, so that what the disks hold back goes out first.
    flushDisks(-1);
    for (Drive& d : drives) {
        for (const std::unique_ptr<Disk>& disk : d.disks) {
            disk->forget();
        }
    }
}

void dosDisksChangedOutside() {
    // Forgetting a disk also makes a folder count its clusters again.
    dosReleaseImages();
}

void dosFailNth(char letter, DosOp op, int n, bool persistent) {
    Drive* d = driveByLetter(letter);
    if (!d || n < 1) {
        return;
    }
    int i = static_cast<int>(op);
    // Counted from now: after 7 operations, an n of 3 sets 10, and the third one from here fails.
    // Since 0 means no fault, n starts at 1.
    d->failAt[i] = d->opCount[i] + n;
    d->failPersistent[i] = persistent;
}

void dosFullAfter(char letter, uint64_t bytes) {
    Drive* d = driveByLetter(letter);
    if (d) {
        // Clamped because the field is signed and -1 means no limit.
        d->fullAfter =
            bytes > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(bytes);
    }
}

// Lasts until dosClearFaults or, for a floppy drive, until dosInsertDisk.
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
            // The counts restart too, so dosOpCount tells the operations since this call.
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
