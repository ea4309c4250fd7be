// Shared state of the DOS service files (dos_*.cpp): the drive table and its
// disks, path resolution onto the host, the critical-error loop and the
// fault counters.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/control.h"
#include "platform/dos/dos_disk.h"
#include "platform/pc/events.h"

namespace dosi {

constexpr int DRIVE_COUNT = 26;
constexpr unsigned SECTOR_BYTES = 512;
constexpr unsigned MAX_CLUSTERS = 0xFFFF;  // what the 16-bit disk-free counts can say
constexpr size_t MAX_PATH_CHARS = 127;
constexpr int OP_KINDS = 9;

struct Drive {
    bool present = false;
    bool floppy = false;
    char letter = 0;
    std::vector<std::unique_ptr<Disk>> disks;                  // one for a hard disk
    std::vector<std::pair<std::string, std::string>> aliases;  // in the first disk's root
    int inserted = -1;
    unsigned sectorsPerCluster = 1;
    unsigned totalClusters = 0;
    bool hostFree = false;  // space comes from the host file system
    std::vector<std::string> curDir;
    int opCount[OP_KINDS] = {};
    int failAt[OP_KINDS] = {};  // 0: no fault armed
    bool failPersistent[OP_KINDS] = {};
    int64_t fullAfter = -1;  // bytes still accepted, -1 = no limit
    bool notReady = false;
};

extern Drive drives[DRIVE_COUNT];
extern int currentDrive;
// The disk in the drive, or nullptr when it is empty.
Disk* insertedDisk(const Drive& d);
// Every disk of a drive (-1: of every drive) writes what it holds back.
void flushDisks(int drive);

void setError(int code);
// Counts every error set, so that a call can tell whether it failed.
extern unsigned errorSerial;
// Sets the error and gives the -1 a failed call returns.
inline int failWith(int code) {
    setError(code);
    return -1;
}
inline uint32_t clusterBytes(const Drive& d) {
    return SECTOR_BYTES * d.sectorsPerCluster;
}
inline uint64_t clustersOf(uint64_t bytes, uint32_t cluster) {
    return (bytes + cluster - 1) / cluster;
}

// ---- names ----
// The DOS spelling of a host entry's name (code page 437, DOS's upper case);
// false when the host name is not one DOS can see.
bool dosNameOfHostEntry(const std::string& hostName, std::string* dosName);
// One component cut to 8.3 and upper-cased; false for a name DOS refuses.
bool normaliseComponent(const std::string& in, std::string* out);
// A whole path against the current drive and directory; false (with the DOS
// error set) for a refused path or a drive that does not exist.
bool normalisePath(const char* path, DosPath* out);

// ---- host side ----
// Special: the name is taken on the host by something that is neither a
// regular file nor a directory (a FIFO, a device): DOS does not see it, nor
// can it create a file in its place.
enum class Found { Yes, Missing, ParentMissing, Refused, Special };
// Where the parts lead under root: the existing entry (its host name, any case,
// a link inside the drive followed to its target), or, when only the last part
// is missing, the upper-case name to create.  entryPath, when given, gets the
// host path of the last name itself: the link, not its target, which is what
// a rename or a delete acts on.
Found resolveHost(const std::string& root, const std::vector<std::string>& parts, std::string* host,
                  struct stat* st, std::string* entryPath = nullptr);
// The host entry an alias of the folder's drive gives the DOS name, or nullptr.
const std::string* rootAlias(const std::string& root, const std::string& dosName);

// ---- renames (dos_rename.cpp) ----
// Renames a host entry for DOS.  A regular file keeps its old host name too,
// out of DOS's sight (a ghost), until a file is renamed into that name or the
// program ends; a rename into a ghost's name replaces it in one step.  0,
// or the DOS error: a write fault when the host could not sync the file or
// the folder, and the names are then as they were.
int hostRename(int drive, const std::string& from, const std::string& to);
bool isGhost(const std::string& host);
// The ghost's host name goes (a file is made, or a folder, under its name).
void dropGhost(const std::string& host);
// Every ghost goes: the program has ended, or the machine boots anew.
void dropAllGhosts();

// ---- readiness and faults ----
enum class Ready { Yes, Ignore, Fail };
// A drive that is not ready raises the critical error inside the caller and
// repeats the check while the handler answers retry; abort ends the program.
// wantDisk: the disk an open file lives on, or -1 for whichever is inserted.
Ready awaitReady(int drive, int wantDisk, bool writing);
// Calls the critical-error handler for a disk error, records it, and gives its answer.
// `why` and `image`: what the machine knows of the cause beyond the code (an
// image that is no disk) and the disk's image file, for the record only: the
// program sees the code alone.
int askCriticalHandler(int drive, int code, bool writing, const std::string& why = "",
                       const std::string& image = "");
// A write to a write-protected disk raises the write-protect critical error
// inside the caller and repeats the check while the handler answers retry
// (the disk may have been changed meanwhile); abort ends the program.
Ready awaitWritable(int drive);
// Counts one operation of the kind; true when an injected fault makes it fail.
bool injectedFault(int drive, DosOp op);
// Has the host put what it holds of the file or folder on its disk: one
// DosOp::Sync of the drive.  False (a write fault) when the host or an
// injected fault failed it; a host that cannot sync such a file at all
// (EINVAL, EROFS) has nothing to fail.
bool hostSync(int drive, int fd);

// ---- the event record ----
bool handleInUse(int handle);
int64_t handleFileSize(int handle);  // -1 when the handle is not open
// Records one DOS call in the machine's event record as it returns: failed
// when it set an error.  Reads and writes are recorded only when they fail;
// a write marks its handle as written, and a close of a written handle gives
// the file's DOS and host names and its size.
class RecordedCall {
   public:
    RecordedCall(FileOp op, const char* path, const char* newPath = nullptr);
    RecordedCall(FileOp op, int handle);
    ~RecordedCall();
    RecordedCall(const RecordedCall&) = delete;
    RecordedCall& operator=(const RecordedCall&) = delete;
    // What a call on a handle adds to its event (the date and time set).
    void note(std::string detail) { detail_ = std::move(detail); }
    // A write that wrote less than it was given (the disk is full): DOS tells
    // the program by the count alone, the record as a failed write.
    void shortWrite() { short_ = true; }

   private:
    std::string detail_;
    bool short_ = false;
    FileOp op_;
    const char* path_;
    const char* newPath_;
    int handle_;
    unsigned serial_;
    int64_t sizeAtClose_ = -1;
    uint32_t handlesBefore_ = 0;
};

// Records how each AUTOEXEC.BAT and CONFIG.SYS the running program touched
// differs from what it was before (one SystemFile event each), and forgets
// them; the loader calls it as a program ends, the boot to start afresh.
void recordSystemFileChanges();
void forgetSystemFiles();

// ---- handles and streams (reset at boot and program start) ----
void closeAllHandles();
void discardAllStreams(bool flush);
void resetMemory();
void resetEnvironment();

}  // namespace dosi
