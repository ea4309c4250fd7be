// The distribution packer: from a manifest of files to the two disk sets (360 KB
// and 1.44 MB disks, two disks each) with their file list KV.001, and the
// checks a maker of a distribution runs on the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/file.h"

namespace kvpack {

struct DiskGeometry {
    const char* name;   // the floppy format, as the machine profile names it
    unsigned clusters;  // clusters of the data area
    unsigned clusterBytes;
    unsigned rootEntries;  // files the root directory holds
};
extern const DiskGeometry SMALL_DISK;  // 360 KB
extern const DiskGeometry LARGE_DISK;  // 1.44 MB

enum class EntryKind { Plain, Compressed, Extra, Label };

struct ManifestEntry {
    EntryKind kind;
    std::string diskName;       // name on the distribution disk
    std::string installedName;  // name in the destination (not for extras)
    std::string hostPath;       // the file's content, relative to the manifest
    std::string splitName;      // name on disk 2 of a piece split off, or ""
    bool largeDiskTwo = false;  // the large set's disk 2 begins with this file
    int labelDisk = 0;          // a label line: the disk (1 or 2), its label in diskName
    int line;
};

// An 8.3 name DOS accepts, upper-cased into *canonical; else why not.
bool checkDosName(const std::string& name, std::string* canonical, std::string* why);

bool readManifest(const std::string& path, std::vector<ManifestEntry>* entries, std::string* error);

// One file of a disk set: a file-list record, or an extra file.
struct DiskFile {
    std::string name;
    std::vector<uint8_t> content;
    int64_t mtime = 0;  // the host file's modification time
};

struct Distribution {
    std::vector<FileListEntry> records;
    std::vector<std::vector<uint8_t>> recordContent;       // what each record's source file holds
    std::vector<DiskFile> extras;                          // on disk 1 of both sets
    std::vector<int64_t> recordTime;                       // each record's host file's time
    std::string labels[2] = {"KVNIMBRA_1", "KVNIMBRA_2"};  // volume labels of disks 1 and 2
    int64_t listTime = 0;  // KV.001's date on an image: the manifest's time
};

// Lays the manifest out; false with a message when it cannot be done.
bool planDistribution(const std::vector<ManifestEntry>& entries, const std::string& baseDir,
                      Distribution* distribution, std::string* error);
// The KV.001 image of the records.
std::vector<uint8_t> fileListImage(const std::vector<FileListEntry>& records);
// Writes OUTDIR/small/disk1, disk2 and OUTDIR/large/disk1, disk2, each set's
// folder made afresh.  A set's name that is no folder (*refused: a file, a
// FIFO, a device) stops it before anything is removed.
bool writeDistribution(const Distribution& distribution, const std::string& outDir,
                       std::string* error, bool* refused = nullptr);
// Writes OUTDIR/small/disk1.img, disk2.img (360K) and OUTDIR/large/disk1.img,
// disk2.img (1.44M): the same files, labelled and dated, the same bytes for
// the same inputs.  An image name that is no file to write (*refused: a FIFO,
// a device, a folder) stops it before any image is made; through a link, the
// file it leads to is made again.
bool writeDistributionImages(const Distribution& distribution, const std::string& outDir,
                             std::string* error, bool* refused = nullptr);
// A blank hard-disk image of that many bytes: an MBR and one FAT16 partition.
bool makeHardDiskImage(const std::string& path, uint64_t bytes, std::string* error);
// Whether OUTDIR holds exactly what writeDistribution would write there: the
// same files with the same bytes on every disk, and nothing else.  False with
// the first difference in *difference.
bool distributionWritten(const Distribution& distribution, const std::string& outDir,
                         std::string* difference);
// A summary of the disks of both sets.
std::string describeDistribution(const Distribution& distribution);

// KV.001 as the installer reads it: each whole record of its first 1,000
// bytes, decoded and judged by the installer's own checks, with each reason
// the installer would refuse the list ("record 3: its installed name ...").
struct FileListReading {
    std::vector<FileListEntry> records;
    std::vector<std::string> faults;
    uint64_t ignoredBytes = 0;  // after the 1,000th: the installer never reads them
};
// The image holds at least the file's first 1,000 bytes; fileBytes is its size.
FileListReading readFileList(const std::vector<uint8_t>& image, uint64_t fileBytes);
// The records when the installer takes the list; else false with its first fault.
bool parseFileList(const std::vector<uint8_t>& image, std::vector<FileListEntry>* records,
                   std::string* error);
// A name between quotation marks as the PC shows it, control characters as \xHH.
std::string shownName(const char* name);
std::string fileListTable(const std::vector<FileListEntry>& records);

// Expands one stream through the installer's own decompressing copy on an
// emulated PC.  Damaged streams and failed writes are errors; *refused says
// when the stream or the output is no file to read or write (a FIFO, a
// device, a folder).  The output is written beside and renamed over a
// regular file only: through a link, the file it leads to.
bool expandStream(const std::string& streamPath, const std::string& outPath, std::string* error,
                  bool* refused = nullptr);
// Decodes every record of a disk set (or of both, given OUTDIR) on an emulated
// PC and checks sizes on disk, installed sizes and the disks' capacity.
bool verifyDistribution(const std::string& dir, std::string* report, std::string* error);

// The bound of a host file packed or expanded: no file larger than the
// largest DOS volume, a hard disk of 2047 MiB, can be installed.
constexpr uint64_t HOST_FILE_LIMIT = 2047ull * 1024 * 1024;

// Host files under the rule of platform/hostfile: a regular file of at most
// HOST_FILE_LIMIT bytes read whole; a regular file or a new name written
// whole, beside and renamed.  *refused says when the path is no file for it.
bool readHostFile(const std::string& path, std::vector<uint8_t>* content, std::string* error,
                  bool* refused = nullptr);
int64_t hostFileTime(const std::string& path);  // seconds, 0 when it cannot be read
bool writeHostFile(const std::string& path, const std::vector<uint8_t>& content, std::string* error,
                   bool* refused = nullptr);

}  // namespace kvpack
