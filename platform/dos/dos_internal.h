// Shared state of the DOS service files (dos_*.cpp): the drive table, path
// resolution onto the host, the critical-error loop and the fault counters.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/control.h"
#include "platform/dos/fat/fat_volume.h"
#include "platform/pc/events.h"

namespace dosi {

constexpr int DRIVE_COUNT = 26;
constexpr unsigned SECTOR_BYTES = 512;
constexpr unsigned MAX_CLUSTERS = 0xFFFF;  // what the 16-bit disk-free counts can say
constexpr size_t MAX_PATH_CHARS = 127;
constexpr int OP_KINDS = 8;

struct Drive {
    bool present = false;
    bool floppy = false;
    char letter = 0;
    std::vector<std::string> disks;  // host folders or image files, resolved at boot
    std::vector<bool> imageDisk;     // by disk: a FAT image rather than a folder
    // Images mounted so far, by disk: a mount is let go when its disk goes
    // back into the drive with no file on it open, so that what happened to
    // the image file while the disk was out is seen.
    std::vector<std::shared_ptr<fat::Volume>> volumes;
    std::vector<std::pair<std::string, std::string>> aliases;  // in the first disk's root
    std::vector<bool> writeProtected;  // by disk: its write-protect tab is set
    int inserted = -1;
    unsigned sectorsPerCluster = 1;
    unsigned totalClusters = 0;
    bool hostFree = false;  // space comes from the host file system
    std::vector<std::string> curDir;
    // Clusters the files of each disk occupy; -1 until the disk is first scanned.
    std::vector<int64_t> usedClusters;
    int opCount[OP_KINDS] = {};
    int failAt[OP_KINDS] = {};  // 0: no fault armed
    bool failPersistent[OP_KINDS] = {};
    int64_t fullAfter = -1;  // bytes still accepted, -1 = no limit
    bool notReady = false;
};

extern Drive drives[DRIVE_COUNT];
extern int currentDrive;

void setError(int code);
// Counts every error set, so that a call can tell whether it failed.
extern unsigned errorSerial;
inline uint32_t clusterBytes(const Drive& d) {
    return SECTOR_BYTES * d.sectorsPerCluster;
}
inline uint64_t clustersOf(uint64_t bytes, uint32_t cluster) {
    return (bytes + cluster - 1) / cluster;
}

// ---- names ----
struct DosPath {
    int drive = 0;
    std::vector<std::string> parts;  // upper-case 8.3 components below the root
};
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
std::string diskRoot(const Drive& d);  // "" when no disk is inserted
// The host entry an alias of the folder's drive gives the DOS name, or nullptr.
const std::string* rootAlias(const std::string& root, const std::string& dosName);

// ---- renames (dos_rename.cpp) ----
// Renames a host entry for DOS.  A regular file keeps its old host name too,
// out of DOS's sight (a ghost), until a file is renamed into that name or the
// program ends; a rename into a ghost's name replaces it in one step.
bool hostRename(const std::string& from, const std::string& to);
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
int askCriticalHandler(int drive, int code, bool writing);
// A write to a write-protected disk raises the write-protect critical error
// inside the caller and repeats the check while the handler answers retry
// (the disk may have been changed meanwhile); abort ends the program.
Ready awaitWritable(int drive);
// Counts one operation of the kind; true when an injected fault makes it fail.
bool injectedFault(int drive, DosOp op);

// ---- space ----
bool spaceManaged(const Drive& d);
uint64_t usedClusters(int drive);  // scans the disk once
void adjustUsage(int drive, uint64_t oldSize, uint64_t newSize);

// ---- disks that are FAT images (dos_image.cpp) ----
// disk -1: the inserted one.
bool onImage(int drive, int disk = -1);
enum class Media { Done, Failed, Ignored };
// Runs op on the mounted image of the disk.  An image that cannot be read
// (no usable boot sector, damaged structures, a host read error) or written
// raises the critical error as a bad floppy does; retry runs op again.  Done
// gives op's result; Failed and Ignored set the DOS error.
Media onVolume(int drive, int disk, bool writing,
               const std::function<fat::Result(fat::Volume&)>& op, fat::Result* result);
int dosErrorFor(fat::Result r);  // 2 not found, 3 path not found, 5 refused
// The name services on the inserted image: 0, or -1 with the DOS error set.
int imageCall(int drive, bool writing, const std::function<fat::Result(fat::Volume&)>& op);
int imageStatus(const DosPath& path, DosFileStatus* status);
int imageMkdir(const DosPath& path);
int imageDirectory(const DosPath& path);  // 0 when the path is a directory (or the root)
int imageUnlink(const DosPath& path);
int imageRename(const DosPath& from, const DosPath& to);
int imageNames(int drive, const std::vector<std::string>& dir, std::set<std::string>* names);
// Writes what an image holds back to its file; disk -1 every disk of the drive.
void flushImages(int drive, int disk);
void flushAllImages();
// Lets go of a disk's mount unless a file on it is open, so the image is read afresh.
void releaseImage(int drive, int disk);
fat::Volume* mountedVolume(int drive, int disk);  // nullptr when not mounted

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
// Puts every byte DOS reported written but still holds back on the host:
// before anything looks at host files, their sizes or the host's free space.
void flushHeldWrites();
void closeAllHandles();
void discardAllStreams(bool flush);
void resetMemory();
void resetEnvironment();

}  // namespace dosi
