// One disk of a drive, as the DOS calls use it.  A disk is a host folder
// (dos_folder.cpp) or a FAT image file (dos_image.cpp); the calls in
// dos_file.cpp check the path, the drive's readiness, the write-protect tab
// and the injected faults, and then hand the work to the disk in the drive,
// never asking which kind it is.
//
// Every call that can fail returns -1 with the DOS error set, and what a
// critical error of the disk's own media asks (an image that cannot be read)
// is settled inside the call: an answer of ignore gives 0 bytes read or
// written.  Paths reach a disk normalised (DosPath); open files are known by
// the number that open or create gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace dosi {

// What a read beside DOS found.
enum class AsideRead { Text, NoFile, Unreadable };

struct DosPath {
    int drive = 0;
    std::vector<std::string> parts;  // upper-case 8.3 components below the root
};

class Disk {
   public:
    // drive: the index of the drive the disk belongs to (0 = A), whose format
    // and critical errors it shares.  host: the folder or the image file.
    Disk(int drive, std::string host) : drive_(drive), host_(std::move(host)) {}
    virtual ~Disk() = default;
    Disk(const Disk&) = delete;
    Disk& operator=(const Disk&) = delete;

    const std::string& host() const { return host_; }
    bool writeProtected() const { return writeProtected_; }
    void setWriteProtected(bool on) { writeProtected_ = on; }

    // ---- names: 0, or -1 with the DOS error set ----
    // An existing file: access is DOS_READ, DOS_WRITE or DOS_READWRITE.
    virtual int open(const DosPath& path, int access, int* file) = 0;
    // A new file, or an existing one emptied; open for reading and writing.
    virtual int create(const DosPath& path, unsigned attributes, int* file) = 0;
    // What a directory search finds for a name below the root.
    virtual int status(const DosPath& path, DosFileStatus* out) = 0;
    // 0 when the path is a directory (the root is one).
    virtual int directory(const DosPath& path) = 0;
    // The names a directory holds, for choosing a free one.
    virtual int names(const std::vector<std::string>& dir, std::set<std::string>* out) = 0;
    virtual int makeDirectory(const DosPath& path) = 0;
    virtual int remove(const DosPath& path) = 0;  // a file
    // Never replaces what the new name holds.
    virtual int rename(const DosPath& from, const DosPath& to) = 0;

    // ---- open files ----
    // Bytes read at pos (short at the end of the file), or -1.
    virtual int read(int file, uint64_t pos, void* buffer, unsigned count) = 0;
    // Bytes written at pos: short when the disk is full, or -1.
    virtual int write(int file, uint64_t pos, const void* buffer, unsigned count) = 0;
    // Cuts or extends the file to size: 0, or -1.
    virtual int setSize(int file, uint64_t size) = 0;
    virtual int64_t size(int file) = 0;
    virtual int fileTime(int file, unsigned* date, unsigned* time) = 0;
    // Kept over later writes, until the close.
    virtual int setFileTime(int file, unsigned date, unsigned time) = 0;
    // Puts on the host what the disk still holds back for the file, as one
    // looking from outside would need to see it (before a close is counted,
    // before a seek reports the end).
    virtual void settle(int file) = 0;
    // Ends the file's use: what it holds reaches the host.  0, or -1.
    virtual int close(int file) = 0;
    // Lets the file go without a word: the machine boots or a program starts.
    virtual void drop(int file) = 0;

    // ---- the disk ----
    // The disk-free answer, clipped to the call's 16-bit counts; false (info
    // untouched) when the media cannot be read.
    virtual bool freeSpace(DiskFree* info) = 0;
    // Writes what the disk holds back to its host storage; false when some of
    // it could not be written.
    virtual bool flush() = 0;
    // Lets go of what the disk knows of its host storage, so that the next
    // call reads it afresh: the disk went back into its drive, or a tool
    // changed it from outside.  Anything a file still open needs is kept.
    virtual void forget() = 0;

    // ---- beside DOS: for the event record, tools and canonical names ----
    // The host file a path names, existing or to be made; "" when the disk
    // keeps its files inside an image.
    virtual std::string hostPath(const std::vector<std::string>& parts) = 0;
    // The image file the disk is, "" for a folder.
    virtual std::string imagePath() const = 0;
    // The DOS path of the file a path reaches (a link inside the drive
    // followed to its target); false when it reaches nothing else.
    virtual bool reaches(const std::vector<std::string>& parts, std::vector<std::string>* out) = 0;
    // A file's bytes as they stand, up to about limit, read without a
    // critical error, an event or a mount kept.  Only a name that is not
    // there is NoFile; a file the host fails to give whole is Unreadable,
    // so that what it held is never taken for an empty or missing file.
    virtual AsideRead readAside(const std::vector<std::string>& parts, size_t limit,
                                std::string* text) = 0;

   protected:
    int drive_;
    std::string host_;

   private:
    bool writeProtected_ = false;
};

std::unique_ptr<Disk> makeFolderDisk(int drive, const std::string& folder);
std::unique_ptr<Disk> makeImageDisk(int drive, const std::string& image);

// Puts every byte DOS reported written to a folder disk but still holds back
// on the host: before anything looks at host files, their sizes or the
// host's free space.  False when the host refused some of them.
bool flushHeldWrites();

}  // namespace dosi
