// A FAT12/FAT16 volume inside a disk image: the boot sector's geometry, the
// allocation table, directories of 8.3 names and files spread over cluster
// chains.  Names reach it already normalised by the DOS layer ("KV.001",
// upper case, code page 437 bytes as they stand).  A damaged image never
// crashes or hangs it: every walk is bounded and the call reports Damaged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fat {

enum class Result {
    Ok,
    NotFound,        // the last component is missing
    PathNotFound,    // a directory on the way is missing
    Exists,          // the new name is taken
    Denied,          // read-only, a directory where a file is wanted, not empty, still open
    DirectoryFull,   // the root directory has no free entry
    DiskFull,        // no free cluster
    WriteProtected,  // the image file cannot be written
    Damaged,         // the volume's structures contradict each other
    IoError          // the image file could not be read or written
};

enum : uint8_t {
    ATTR_READONLY = 0x01,
    ATTR_HIDDEN = 0x02,
    ATTR_SYSTEM = 0x04,
    ATTR_LABEL = 0x08,
    ATTR_DIRECTORY = 0x10,
    ATTR_ARCHIVE = 0x20,
    ATTR_LONG_NAME = 0x0F
};

// The bytes of an image: a host file, or memory for tests and the fuzzer.
class Storage {
   public:
    virtual ~Storage() = default;
    virtual bool read(uint64_t offset, void* buffer, size_t count) = 0;
    virtual bool write(uint64_t offset, const void* buffer, size_t count) = 0;
    virtual uint64_t size() const = 0;
    virtual bool writable() const = 0;
};
// Opens a host file, read-write when it may be written, else read-only.
std::unique_ptr<Storage> openFileStorage(const std::string& path, std::string* error);
std::unique_ptr<Storage> memoryStorage(std::vector<uint8_t> bytes);
// The bytes a memory storage now holds (nullptr for another kind).
const std::vector<uint8_t>* memoryBytes(const Storage& storage);
// For kill sweeps, in a child process: the process dies (SIGKILL, as a power
// cut or kill -9) just before the Nth write to an image file from now
// reaches it.  0 disarms.
void killAtImageWrite(int n);

struct Geometry {
    uint64_t volumeOffset = 0;  // bytes before the boot sector (the MBR's partition start)
    uint32_t bytesPerSector = 512;
    uint32_t sectorsPerCluster = 0;
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 0;
    uint32_t rootEntries = 0;
    uint32_t totalSectors = 0;
    uint32_t sectorsPerFat = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t heads = 0;
    uint32_t hiddenSectors = 0;
    uint8_t media = 0;
    // Derived: where each area starts, in sectors from the boot sector.
    uint32_t fatStart = 0;
    uint32_t rootStart = 0;
    uint32_t rootSectors = 0;
    uint32_t dataStart = 0;
    uint32_t clusterCount = 0;  // clusters 2 .. clusterCount + 1 exist
    int fatBits = 0;            // 12 or 16
};

// Reads and checks the boot sector found at the start of the image (a bare
// volume) or in the first FAT partition of an MBR.  False with a reason.
bool readGeometry(Storage& storage, Geometry* out, std::string* why);

struct Entry {
    std::string name;  // "NAME.EXT"
    uint8_t attributes = 0;
    uint16_t date = 0;  // DOS packed date and time
    uint16_t time = 0;
    uint16_t startCluster = 0;
    uint32_t size = 0;
};

using Path = std::vector<std::string>;

// The current DOS date and time of the host clock (local time).
void dosNow(uint16_t* date, uint16_t* time);
// A host time as DOS packs it, in local time (1 January 1980 for anything earlier).
void dosTimeOf(int64_t seconds, uint16_t* date, uint16_t* time);

class Volume {
   public:
    // False (with the reason) for an image without a usable FAT12/16 volume.
    static std::unique_ptr<Volume> mount(std::unique_ptr<Storage> storage, std::string* why);
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    const Geometry& geometry() const;
    uint32_t freeClusters() const;
    bool writable() const;
    Storage& storage();

    // Name services; an empty path is the root directory.
    Result stat(const Path& path, Entry* out);
    Result list(const Path& dir, std::vector<Entry>* out);  // without "." and ".."
    Result makeDirectory(const Path& path);
    Result removeDirectory(const Path& path);
    Result remove(const Path& path);  // a file
    Result rename(const Path& from, const Path& to);
    Result setAttributes(const Path& path, uint8_t attributes);
    // The volume label: the root's label entry, and the boot sector's copy.
    Result label(std::string* out);
    Result setLabel(const std::string& label);

    // Files stay open by number until closed; each open counts.
    Result open(const Path& path, bool forWriting, int* file);
    Result create(const Path& path, uint8_t attributes, int* file);  // new, or emptied
    Result read(int file, uint32_t position, void* buffer, uint32_t count, uint32_t* done);
    // A short count (done < count) with Ok means the disk is full.
    Result write(int file, uint32_t position, const void* buffer, uint32_t count, uint32_t* done);
    Result truncate(int file, uint32_t size);  // cuts or extends (with zeros)
    uint32_t fileSize(int file) const;
    Result fileTime(int file, uint16_t* date, uint16_t* time) const;
    Result setFileTime(int file, uint16_t date, uint16_t time);  // kept over later writes
    Result close(int file);                                      // and flushes the volume

    // Writes what has changed to the image, in an order after which a kill
    // leaves at worst clusters no entry reaches.
    Result flush();
    bool dirty() const;
    int openFiles() const;

   private:
    Volume();
    struct State;
    std::unique_ptr<State> s_;
};

// Converts "NAME.EXT" to the 11 bytes of a directory entry and back.
bool packName(const std::string& name, uint8_t out[11]);
std::string unpackName(const uint8_t raw[11]);

}  // namespace fat
