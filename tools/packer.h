// The distribution packer: from a manifest of files to the two disk sets (small
// and large disks, 360 KB and 1.44 MB unless the manifest chooses, at least two
// disks each and as many as the files need) with their file list KV.001, and
// the checks a maker of a distribution runs on the result.
#pragma once

#include <cstdint>
#include <map>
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
// The two sets, as the file list's two disk-number columns (the installer
// tells them apart by SMALL_SET_DISK_BYTES).
enum { SMALL_SET = 0, LARGE_SET = 1, SET_COUNT = 2 };
// Each set's floppy format where the manifest chooses none.
inline const char* const DEFAULT_FORMAT[SET_COUNT] = {"360K", "1.44M"};
const char* setName(int set);  // "small", "large": the set's folder
// Disk N in its set's folder: "disk2", or "disk2.img" when it is an image.
std::string diskFileName(int disk, bool image);
// The set a manifest or a command names ("small", "large"), or -1.
int setNamed(const std::string& name);
// The geometry of any floppy format by its name; false when there is none.
bool floppyGeometry(const std::string& format, DiskGeometry* geometry);
// "" when a set may have that floppy format, else why not.
std::string setFormatFault(int set, const std::string& format);

// The highest disk number a manifest may name: the file list's byte.
constexpr int DISK_NUMBER_MAX = 255;

enum class EntryKind { Plain, Compressed, Extra, Label, Format };

struct ManifestEntry {
    EntryKind kind;
    std::string diskName;       // name on the distribution disk
    std::string installedName;  // name in the destination (not for extras)
    std::string hostPath;       // the file's content, relative to the manifest
    // Names of the second, third ... pieces of a file split over disks, as
    // the manifest gives them; a piece past these gets a name made from diskName.
    std::vector<std::string> pieceNames;
    // The disk of each set that begins with this file (0: wherever it falls),
    // and the manifest line that says so.
    int startDisk[SET_COUNT] = {0, 0};
    int startLine[SET_COUNT] = {0, 0};
    int labelDisk = 0;  // a label line: the disk, its label in diskName
    int formatSet = 0;  // a format line: the set, its floppy format in diskName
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
    std::vector<std::vector<uint8_t>> recordContent;  // what each record's source file holds
    std::vector<DiskFile> extras;                     // on disk 1 of both sets
    std::vector<int64_t> recordTime;                  // each record's host file's time
    std::map<int, std::string> labels;                // volume labels the manifest gives
    std::string formats[SET_COUNT] = {DEFAULT_FORMAT[SMALL_SET], DEFAULT_FORMAT[LARGE_SET]};
    int disks[SET_COUNT] = {2, 2};  // disks of each set: at least two, as many as it fills
    int64_t listTime = 0;           // KV.001's date on an image: the manifest's time

    // The volume label of disk N of both sets: the manifest's, else KVNIMBRA_N.
    std::string labelOf(int disk) const;
    // The disk a record lies on in a set.
    static int diskOf(const FileListEntry& record, int set) {
        return set == SMALL_SET ? record.diskSmallSet : record.diskLargeSet;
    }
};

// One file as it lies on a disk of a set, its bytes the distribution's.
struct PlacedFile {
    std::string name;
    const std::vector<uint8_t>* content;
    int64_t mtime;
};
// What disk N of a set holds, in the order it is written: on disk 1 the file
// list (`list`, the image of the records, dated listTime) and the extras,
// then the records that lie on the disk.
std::vector<PlacedFile> filesOnDisk(const Distribution& distribution,
                                    const std::vector<uint8_t>& list, int set, int disk);

// Lays the manifest out; false with a message when it cannot be done.
bool planDistribution(const std::vector<ManifestEntry>& entries, const std::string& baseDir,
                      Distribution* distribution, std::string* error);
// The KV.001 image of the records.
std::vector<uint8_t> fileListImage(const std::vector<FileListEntry>& records);
// Writes OUTDIR/small/disk1, disk2 ... and OUTDIR/large/disk1 ..., and in
// each set's folder the file `format` that names its floppy format; each
// set's folder made afresh.  A set's name that is no folder (*refused: a
// file, a FIFO, a device) stops it before anything is removed.
bool writeDistribution(const Distribution& distribution, const std::string& outDir,
                       std::string* error, bool* refused = nullptr);
// Writes OUTDIR/small/disk1.img ... and OUTDIR/large/disk1.img ..., each of
// its set's format: the same files, labelled and dated, the same bytes for
// the same inputs; `format` beside them as for folders.  An image name that
// is no file to write (*refused: a FIFO, a device, a folder) stops it before
// any image is made; through a link, the file it leads to is made again.
bool writeDistributionImages(const Distribution& distribution, const std::string& outDir,
                             std::string* error, bool* refused = nullptr);

// One set as kvpack wrote it: its disks in order (folders, or images where
// there are no folders) and its floppy format (the `format` file's, an
// image's own, or the set's default when neither tells).
struct DiskSet {
    int set = SMALL_SET;
    bool images = false;
    std::vector<std::string> disks;  // host paths of disk1, disk2 ...
    std::string format;
};
bool readDiskSet(const std::string& setDir, int set, DiskSet* diskSet, std::string* error);
// The name of the file in a set's folder that names its format, and its writing.
extern const char* const SET_FORMAT_FILE;
bool writeSetFormat(const std::string& setDir, const std::string& format, std::string* error);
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
// The records as a table; the disk columns are headed by the sets' formats.
std::string fileListTable(const std::vector<FileListEntry>& records,
                          const std::string& smallFormat = DEFAULT_FORMAT[SMALL_SET],
                          const std::string& largeFormat = DEFAULT_FORMAT[LARGE_SET]);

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
