// The FAT volume: geometry from the boot sector, the table in memory, a cache
// of directory sectors, open files by number, and the ordered flush.
#include "platform/dos/fat/fat_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/dos/fat/fat_bytes.h"
#include "platform/dos/fat/host_io.h"

namespace fat {

namespace {

constexpr uint32_t SECTOR = 512;
constexpr uint32_t ENTRY = 32;
constexpr uint32_t ENTRIES_PER_SECTOR = SECTOR / ENTRY;
constexpr uint16_t END = 0xFFFF;  // end of chain, whatever the table's width
constexpr uint16_t BAD = 0xFFF7;

class FileStorage : public Storage {
   public:
    FileStorage(int fd, bool canWrite, uint64_t bytes)
        : fd_(fd), canWrite_(canWrite), size_(bytes) {}
    ~FileStorage() override { close(fd_); }
    bool read(uint64_t offset, void* buffer, size_t count) override {
        return dosi::hostReadAt(fd_, buffer, count, offset) == static_cast<ssize_t>(count);
    }
    bool write(uint64_t offset, const void* buffer, size_t count) override {
        if (!canWrite_ || offset + count > size_) {
            return false;  // an image never grows: its size is the disk's
        }
        return dosi::hostWriteAt(fd_, buffer, count, offset) == count;
    }
    uint64_t size() const override { return size_; }
    bool writable() const override { return canWrite_; }

   private:
    int fd_;
    bool canWrite_;
    uint64_t size_;
};

class MemoryStorage : public Storage {
   public:
    explicit MemoryStorage(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool read(uint64_t offset, void* buffer, size_t count) override {
        if (offset > bytes_.size() || count > bytes_.size() - offset) {
            return false;
        }
        std::memcpy(buffer, bytes_.data() + offset, count);
        return true;
    }
    bool write(uint64_t offset, const void* buffer, size_t count) override {
        if (offset > bytes_.size() || count > bytes_.size() - offset) {
            return false;
        }
        std::memcpy(bytes_.data() + offset, buffer, count);
        return true;
    }
    uint64_t size() const override { return bytes_.size(); }
    bool writable() const override { return true; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

   private:
    std::vector<uint8_t> bytes_;
};

bool parseBootSector(const uint8_t* b, uint64_t offset, uint64_t imageBytes, Geometry* g,
                     std::string* why) {
    auto refuse = [why](const char* reason) {
        if (why) {
            *why = reason;
        }
        return false;
    };
    Geometry r;
    r.volumeOffset = offset;
    r.bytesPerSector = le16(b + 11);
    r.sectorsPerCluster = b[13];
    r.reservedSectors = le16(b + 14);
    r.fatCount = b[16];
    r.rootEntries = le16(b + 17);
    uint32_t total16 = le16(b + 19);
    r.media = b[21];
    r.sectorsPerFat = le16(b + 22);
    r.sectorsPerTrack = le16(b + 24);
    r.heads = le16(b + 26);
    r.hiddenSectors = le32(b + 28);
    r.totalSectors = total16 ? total16 : le32(b + 32);
    if (r.bytesPerSector != SECTOR) {
        return refuse("sectors are not 512 bytes");
    }
    uint32_t spc = r.sectorsPerCluster;
    if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0) {
        return refuse("bad sectors per cluster");
    }
    if (r.reservedSectors == 0 || r.fatCount == 0 || r.fatCount > 2 || r.rootEntries == 0 ||
        r.sectorsPerFat == 0) {
        return refuse("bad reserved sectors, FAT count, root entries or FAT size");
    }
    if (r.media != 0xF0 && r.media < 0xF8) {
        return refuse("bad media byte");
    }
    r.rootSectors = (r.rootEntries * ENTRY + SECTOR - 1) / SECTOR;
    r.fatStart = r.reservedSectors;
    r.rootStart = r.fatStart + r.fatCount * r.sectorsPerFat;
    r.dataStart = r.rootStart + r.rootSectors;
    if (r.dataStart >= r.totalSectors) {
        return refuse("no data area");
    }
    r.clusterCount = (r.totalSectors - r.dataStart) / spc;
    if (r.clusterCount == 0) {
        return refuse("no clusters");
    }
    if (r.clusterCount < 4085) {
        r.fatBits = 12;
    } else if (r.clusterCount < 65525) {
        r.fatBits = 16;
    } else {
        return refuse("a FAT32 volume");
    }
    uint64_t tableBytes = r.fatBits == 12 ? (uint64_t{r.clusterCount} + 2) * 3 / 2 + 1
                                          : (uint64_t{r.clusterCount} + 2) * 2;
    if (tableBytes > uint64_t{r.sectorsPerFat} * SECTOR) {
        return refuse("the FAT is too small for the clusters");
    }
    if (offset + uint64_t{r.totalSectors} * SECTOR > imageBytes) {
        return refuse("the image is shorter than the volume");
    }
    *g = r;
    return true;
}

}  // namespace

std::unique_ptr<Storage> openFileStorage(const std::string& path, std::string* error) {
    bool canWrite = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        canWrite = false;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            close(fd);
        }
        if (error) {
            *error = "image " + path + " cannot be opened";
        }
        return nullptr;
    }
    return std::make_unique<FileStorage>(fd, canWrite, static_cast<uint64_t>(st.st_size));
}

std::unique_ptr<Storage> memoryStorage(std::vector<uint8_t> bytes) {
    return std::make_unique<MemoryStorage>(std::move(bytes));
}

const std::vector<uint8_t>* memoryBytes(const Storage& storage) {
    const MemoryStorage* m = dynamic_cast<const MemoryStorage*>(&storage);
    return m ? &m->bytes() : nullptr;
}

bool readGeometry(Storage& storage, Geometry* out, std::string* why) {
    uint8_t b[SECTOR];
    if (storage.size() < SECTOR || !storage.read(0, b, SECTOR)) {
        if (why) {
            *why = "no boot sector";
        }
        return false;
    }
    std::string bareWhy;
    if (parseBootSector(b, 0, storage.size(), out, &bareWhy)) {
        return true;
    }
    if (b[510] == 0x55 && b[511] == 0xAA) {
        for (int i = 0; i < 4; ++i) {
            const uint8_t* p = b + 446 + 16 * i;
            uint8_t type = p[4];
            if (type != 0x01 && type != 0x04 && type != 0x06 && type != 0x0E) {
                continue;
            }
            uint64_t start = uint64_t{le32(p + 8)} * SECTOR;
            uint8_t vb[SECTOR];
            if (start == 0 || start + SECTOR > storage.size() || !storage.read(start, vb, SECTOR)) {
                break;
            }
            return parseBootSector(vb, start, storage.size(), out, why);
        }
    }
    if (why) {
        *why = bareWhy;
    }
    return false;
}

bool packName(const std::string& name, uint8_t out[11]) {
    std::memset(out, ' ', 11);
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) {
        return false;
    }
    std::memcpy(out, base.data(), base.size());
    std::memcpy(out + 8, ext.data(), ext.size());
    if (out[0] == 0xE5) {
        out[0] = 0x05;  // 0xE5 marks a deleted entry; a name starting with it is kept as 0x05
    }
    return true;
}

std::string unpackName(const uint8_t raw[11]) {
    std::string base(reinterpret_cast<const char*>(raw), 8);
    std::string ext(reinterpret_cast<const char*>(raw) + 8, 3);
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    while (!ext.empty() && ext.back() == ' ') {
        ext.pop_back();
    }
    if (!base.empty() && static_cast<uint8_t>(base[0]) == 0x05) {
        base[0] = static_cast<char>(0xE5);
    }
    return ext.empty() ? base : base + "." + ext;
}

void dosNow(uint16_t* date, uint16_t* time) {
    dosTimeOf(static_cast<int64_t>(::time(nullptr)), date, time);
}

void dosTimeOf(int64_t seconds, uint16_t* date, uint16_t* time) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    localtime_r(&t, &tm);
    int year = tm.tm_year - 80;
    if (year < 0) {
        *date = (1 << 5) | 1;
        *time = 0;
        return;
    }
    if (year > 127) {
        year = 127;
    }
    *date = static_cast<uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// ---- the volume's state -------------------------------------------------------
//
// Invariants:
// - table[c] is cluster c's entry as the volume now stands, onDisk[c] as the
//   image file holds it; both use 0 free, END for the end of a chain and BAD
//   whatever the table's width.  Entries 0 and 1 are kept as read.
// - A cluster with table[c] == 0 but onDisk[c] != 0 was freed since the last
//   flush: it is never handed out before that flush, so a chain the image
//   still records keeps its data until the entry pointing at it is gone.
// - freeCount is the number of c in 2..clusterCount+1 with table[c] == 0.
// - File data goes to the image at once, only into clusters the file owns;
//   the table and directory sectors wait for flush, which writes (1) the table
//   with only formerly free entries changed (new chains, unreachable yet),
//   (2) the directory sectors, (3) the whole table, both copies from one
//   buffer each time.  A file whose recorded chain had to be relinked (grown
//   or cut across a cluster) is first copied onto fresh clusters, so that step
//   (2) switches it from the old chain to the new in one sector.  Only on a
//   disk too full for that copy can a kill leave a chain longer than its file.
// - sectors caches directory sectors only; a sector of a freed cluster leaves
//   the cache at the flush that frees it on the image.
// - An open file's chain lists its clusters in order; chain.size() * cluster
//   bytes >= size.  Each open file is one node, shared by all its opens.
struct Volume::State {
    std::unique_ptr<Storage> storage;
    Geometry g;
    uint32_t clusterBytes = 0;
    std::vector<uint16_t> table;
    std::vector<uint16_t> onDisk;
    std::vector<uint8_t> tableBytes;  // the encoded table as the image holds it
    uint32_t freeCount = 0;
    uint32_t rover = 2;

    struct CachedSector {
        std::array<uint8_t, SECTOR> data;
        bool dirty = false;
    };
    std::map<uint32_t, CachedSector> sectors;

    struct Node {
        int opens = 0;
        uint32_t entrySector = 0;  // where its directory entry lives
        uint32_t entryOffset = 0;
        uint8_t attributes = 0;
        uint16_t date = 0;
        uint16_t time = 0;
        uint32_t size = 0;
        std::vector<uint16_t> chain;
        bool entryDirty = false;
        bool modified = false;
        bool timeSet = false;
        bool relinked = false;
    };
    std::map<int, Node> nodes;
    int nextFile = 1;

    // A directory entry found by a walk.
    struct Slot {
        uint32_t sector = 0;
        uint32_t offset = 0;
        uint8_t raw[ENTRY] = {};
    };

    bool valid(uint32_t c) const { return c >= 2 && c < g.clusterCount + 2; }
    uint64_t sectorOffset(uint32_t sector) const {
        return g.volumeOffset + uint64_t{sector} * SECTOR;
    }
    uint32_t clusterSector(uint32_t c) const { return g.dataStart + (c - 2) * g.sectorsPerCluster; }
    uint64_t clusterOffset(uint32_t c) const { return sectorOffset(clusterSector(c)); }

    uint16_t decodeEntry(const std::vector<uint8_t>& bytes, uint32_t c) const {
        uint32_t v;
        if (g.fatBits == 12) {
            uint32_t off = c * 3 / 2;
            v = bytes[off] | (bytes[off + 1] << 8);
            v = (c & 1) ? v >> 4 : v & 0xFFF;
            if (c >= 2 && v >= 0xFF8) {
                return END;
            }
            if (c >= 2 && v == 0xFF7) {
                return BAD;
            }
            return static_cast<uint16_t>(v);
        }
        v = le16(&bytes[c * 2]);
        if (c >= 2 && v >= 0xFFF8) {
            return END;
        }
        return static_cast<uint16_t>(v);
    }
    void encodeEntry(std::vector<uint8_t>& bytes, uint32_t c, uint16_t v) const {
        if (g.fatBits == 12) {
            uint32_t w = v;
            if (c >= 2 && v == END) {
                w = 0xFFF;
            } else if (c >= 2 && v == BAD) {
                w = 0xFF7;
            }
            w &= 0xFFF;
            uint32_t off = c * 3 / 2;
            if (c & 1) {
                bytes[off] = static_cast<uint8_t>((bytes[off] & 0x0F) | ((w & 0x0F) << 4));
                bytes[off + 1] = static_cast<uint8_t>(w >> 4);
            } else {
                bytes[off] = static_cast<uint8_t>(w);
                bytes[off + 1] = static_cast<uint8_t>((bytes[off + 1] & 0xF0) | (w >> 8));
            }
            return;
        }
        put16(&bytes[c * 2], v);
    }

    // ---- sectors of directories ----
    Result sector(uint32_t s, uint8_t** data) {
        auto it = sectors.find(s);
        if (it == sectors.end()) {
            CachedSector cs;
            if (!storage->read(sectorOffset(s), cs.data.data(), SECTOR)) {
                return Result::IoError;
            }
            it = sectors.emplace(s, cs).first;
        }
        *data = it->second.data.data();
        return Result::Ok;
    }
    void markDirty(uint32_t s) { sectors[s].dirty = true; }

    // The clusters of a chain from start, in order; Damaged for a link to a
    // free, bad or missing cluster and for a chain longer than the volume.
    Result walk(uint32_t start, std::vector<uint16_t>* out) const {
        out->clear();
        uint32_t c = start;
        while (true) {
            if (!valid(c) || table[c] == 0 || table[c] == BAD) {
                return Result::Damaged;
            }
            if (out->size() >= g.clusterCount) {
                return Result::Damaged;  // a loop
            }
            out->push_back(static_cast<uint16_t>(c));
            uint16_t next = table[c];
            if (next == END) {
                return Result::Ok;
            }
            c = next;
        }
    }

    // The sectors of a directory: the root's fixed area, or its cluster chain.
    Result dirSectors(uint32_t dir, std::vector<uint32_t>* out) {
        out->clear();
        if (dir == 0) {
            for (uint32_t i = 0; i < g.rootSectors; ++i) {
                out->push_back(g.rootStart + i);
            }
            return Result::Ok;
        }
        std::vector<uint16_t> chain;
        Result r = walk(dir, &chain);
        if (r != Result::Ok) {
            return r;
        }
        for (uint16_t c : chain) {
            for (uint32_t i = 0; i < g.sectorsPerCluster; ++i) {
                out->push_back(clusterSector(c) + i);
            }
        }
        return Result::Ok;
    }

    uint32_t slotsIn(uint32_t dir, size_t sectorCount) const {
        uint32_t n = static_cast<uint32_t>(sectorCount) * ENTRIES_PER_SECTOR;
        return dir == 0 && g.rootEntries < n ? g.rootEntries : n;
    }

    // Finds name in the directory; a free slot (deleted or past the end) is
    // reported in freeSlot when one exists.
    Result find(uint32_t dir, const uint8_t name[11], Slot* found, Slot* freeSlot, bool* haveFree) {
        std::vector<uint32_t> secs;
        Result r = dirSectors(dir, &secs);
        if (r != Result::Ok) {
            return r;
        }
        if (haveFree) {
            *haveFree = false;
        }
        uint32_t slots = slotsIn(dir, secs.size());
        for (uint32_t i = 0; i < slots; ++i) {
            uint32_t s = secs[i / ENTRIES_PER_SECTOR];
            uint32_t off = (i % ENTRIES_PER_SECTOR) * ENTRY;
            uint8_t* data;
            if ((r = sector(s, &data)) != Result::Ok) {
                return r;
            }
            const uint8_t* e = data + off;
            if (e[0] == 0x00 || e[0] == 0xE5) {
                if (haveFree && !*haveFree) {
                    *haveFree = true;
                    freeSlot->sector = s;
                    freeSlot->offset = off;
                }
                if (e[0] == 0x00) {
                    break;  // nothing is used after the first never-used entry
                }
                continue;
            }
            if ((e[11] & ATTR_LONG_NAME) == ATTR_LONG_NAME || (e[11] & ATTR_LABEL)) {
                continue;
            }
            if (std::memcmp(e, name, 11) == 0) {
                found->sector = s;
                found->offset = off;
                std::memcpy(found->raw, e, ENTRY);
                return Result::Ok;
            }
        }
        return Result::NotFound;
    }

    static Entry toEntry(const uint8_t* e) {
        Entry out;
        out.name = unpackName(e);
        out.attributes = e[11];
        out.time = le16(e + 22);
        out.date = le16(e + 24);
        out.startCluster = le16(e + 26);
        out.size = le32(e + 28);
        return out;
    }

    // The directory the first count components lead to, by its first cluster (0 root).
    Result directoryOf(const Path& path, size_t count, uint32_t* dir) {
        uint32_t cur = 0;
        for (size_t i = 0; i < count; ++i) {
            uint8_t name[11];
            if (!packName(path[i], name)) {
                return Result::PathNotFound;
            }
            Slot slot;
            Result r = find(cur, name, &slot, nullptr, nullptr);
            if (r == Result::NotFound) {
                return Result::PathNotFound;
            }
            if (r != Result::Ok) {
                return r;
            }
            if (!(slot.raw[11] & ATTR_DIRECTORY)) {
                return Result::PathNotFound;
            }
            uint32_t start = le16(slot.raw + 26);
            if (!valid(start)) {
                return Result::Damaged;
            }
            cur = start;
        }
        *dir = cur;
        return Result::Ok;
    }

    // The entry a path names, with its parent directory and the free slot there.
    Result locate(const Path& path, uint32_t* parent, Slot* slot, Slot* freeSlot, bool* haveFree,
                  uint8_t name[11]) {
        if (path.empty()) {
            return Result::Denied;
        }
        Result r = directoryOf(path, path.size() - 1, parent);
        if (r != Result::Ok) {
            return r;
        }
        if (!packName(path.back(), name)) {
            return Result::PathNotFound;  // no entry can have the name, nor be made with it
        }
        return find(*parent, name, slot, freeSlot, haveFree);
    }

    // ---- clusters ----
    // Hands out a cluster free both now and on the image; a flush makes the
    // clusters freed since the last one usable when nothing else is left.
    bool allocate(uint16_t* out) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            uint32_t n = g.clusterCount;
            for (uint32_t k = 0; k < n; ++k) {
                uint32_t c = 2 + (rover - 2 + k) % n;
                if (table[c] == 0 && onDisk[c] == 0) {
                    table[c] = END;
                    --freeCount;
                    rover = c + 1 < n + 2 ? c + 1 : 2;
                    *out = static_cast<uint16_t>(c);
                    return true;
                }
            }
            if (freeCount == 0 || attempt > 0 || flushAll() != Result::Ok) {
                return false;
            }
        }
        return false;
    }
    void release(uint32_t c) {
        if (valid(c) && table[c] != 0) {
            table[c] = 0;
            ++freeCount;
        }
    }
    void link(Node* n, uint32_t c, uint16_t v) {
        if (n && onDisk[c] != 0 && onDisk[c] != v) {
            n->relinked = true;
        }
        table[c] = v;
    }
    // A new directory cluster goes to the image at once, zeroed with its dot
    // entries when it starts a directory, so an entry reaching it never finds junk.
    Result initDirCluster(uint16_t c, const uint8_t* first, size_t firstBytes) {
        std::vector<uint8_t> zero(clusterBytes, 0);
        if (first) {
            std::memcpy(zero.data(), first, firstBytes);
        }
        if (!storage->write(clusterOffset(c), zero.data(), zero.size())) {
            return Result::IoError;
        }
        for (uint32_t i = 0; i < g.sectorsPerCluster; ++i) {
            CachedSector cs;
            std::memcpy(cs.data.data(), zero.data() + i * SECTOR, SECTOR);
            sectors[clusterSector(c) + i] = cs;
        }
        return Result::Ok;
    }

    // A slot for a new entry in dir: a free one, or a new cluster on a subdirectory.
    Result newSlot(uint32_t dir, Slot* freeSlot, bool haveFree) {
        if (haveFree) {
            return Result::Ok;
        }
        if (dir == 0) {
            return Result::DirectoryFull;
        }
        std::vector<uint16_t> chain;
        Result r = walk(dir, &chain);
        if (r != Result::Ok) {
            return r;
        }
        uint16_t c;
        if (!allocate(&c)) {
            return Result::DiskFull;
        }
        if ((r = initDirCluster(c, nullptr, 0)) != Result::Ok) {
            release(c);
            return r;
        }
        link(nullptr, chain.back(), c);
        freeSlot->sector = clusterSector(c);
        freeSlot->offset = 0;
        return Result::Ok;
    }

    // ---- files ----
    Node* node(int file) {
        auto it = nodes.find(file);
        return it == nodes.end() ? nullptr : &it->second;
    }
    const Node* node(int file) const {
        auto it = nodes.find(file);
        return it == nodes.end() ? nullptr : &it->second;
    }
    int nodeAt(uint32_t s, uint32_t off) const {
        for (const auto& [id, n] : nodes) {
            if (n.entrySector == s && n.entryOffset == off) {
                return id;
            }
        }
        return 0;
    }
    void storeEntry(Node& n) {
        uint8_t* data;
        if (sector(n.entrySector, &data) != Result::Ok) {
            return;
        }
        uint8_t* e = data + n.entryOffset;
        e[11] = n.attributes;
        put16(e + 22, n.time);
        put16(e + 24, n.date);
        put16(e + 26, n.chain.empty() ? 0 : n.chain[0]);
        put32(e + 28, n.size);
        markDirty(n.entrySector);
        n.entryDirty = false;
    }

    // Moves a file onto fresh clusters (see the invariants); false, leaving
    // it as it is, when the disk has no room for the copy.
    bool relocate(Node& n) {
        n.relinked = false;
        if (n.chain.empty()) {
            return true;
        }
        std::vector<uint16_t> fresh;
        for (size_t i = 0; i < n.chain.size(); ++i) {
            uint16_t c;
            bool found = false;
            for (uint32_t k = 0; k < g.clusterCount && !found; ++k) {
                uint32_t cand = 2 + (rover - 2 + k) % g.clusterCount;
                if (table[cand] == 0 && onDisk[cand] == 0) {
                    c = static_cast<uint16_t>(cand);
                    found = true;
                }
            }
            if (!found) {
                for (uint16_t f : fresh) {
                    release(f);
                }
                return false;
            }
            table[c] = END;
            --freeCount;
            fresh.push_back(c);
        }
        std::vector<uint8_t> buf(clusterBytes);
        for (size_t i = 0; i < n.chain.size(); ++i) {
            if (!storage->read(clusterOffset(n.chain[i]), buf.data(), buf.size()) ||
                !storage->write(clusterOffset(fresh[i]), buf.data(), buf.size())) {
                for (uint16_t f : fresh) {
                    release(f);
                }
                return false;
            }
        }
        for (size_t i = 0; i < fresh.size(); ++i) {
            table[fresh[i]] = i + 1 < fresh.size() ? fresh[i + 1] : END;
        }
        for (uint16_t c : n.chain) {
            release(c);
        }
        n.chain = fresh;
        n.entryDirty = true;
        return true;
    }

    // Writes the table's changed sectors to both copies in one write, from
    // the first changed sector of the first copy to the last of the last.
    Result writeTable(const std::vector<uint16_t>& want) {
        std::vector<uint8_t> bytes = tableBytes;
        for (uint32_t c = 2; c < g.clusterCount + 2; ++c) {
            encodeEntry(bytes, c, want[c]);
        }
        uint32_t first = g.sectorsPerFat, last = 0;
        for (uint32_t s = 0; s < g.sectorsPerFat; ++s) {
            if (std::memcmp(&bytes[s * SECTOR], &tableBytes[s * SECTOR], SECTOR) != 0) {
                if (first == g.sectorsPerFat) {
                    first = s;
                }
                last = s;
            }
        }
        if (first <= last) {
            std::vector<uint8_t> span;
            uint32_t copies = g.fatCount;
            for (uint32_t k = 0; k < copies; ++k) {
                uint32_t from = k == 0 ? first : 0;
                uint32_t to = k + 1 == copies ? last + 1 : g.sectorsPerFat;
                span.insert(span.end(), bytes.begin() + from * SECTOR, bytes.begin() + to * SECTOR);
            }
            if (!storage->write(sectorOffset(g.fatStart + first), span.data(), span.size())) {
                return Result::IoError;
            }
            tableBytes = bytes;
        }
        onDisk = want;
        return Result::Ok;
    }

    bool isDirty() const {
        if (table != onDisk) {
            return true;
        }
        for (const auto& [s, cs] : sectors) {
            if (cs.dirty) {
                return true;
            }
        }
        for (const auto& [id, n] : nodes) {
            if (n.entryDirty || n.relinked) {
                return true;
            }
        }
        return false;
    }

    Result flushAll() {
        if (!isDirty()) {
            return Result::Ok;
        }
        if (!storage->writable()) {
            return Result::WriteProtected;
        }
        // A file that could not be moved (the disk is full) has its new links
        // written with the new chains: a kill then leaves its chain longer
        // than its size, never shorter.  Its cut ends wait for step (3).
        std::vector<uint16_t> grown = onDisk;
        for (auto& [id, n] : nodes) {
            if (n.relinked && !relocate(n)) {
                for (uint16_t c : n.chain) {
                    if (table[c] != END) {
                        grown[c] = table[c];
                    }
                }
            }
        }
        for (auto& [id, n] : nodes) {
            if (n.entryDirty) {
                storeEntry(n);
            }
        }
        for (uint32_t c = 2; c < g.clusterCount + 2; ++c) {
            if (onDisk[c] == 0) {
                grown[c] = table[c];
            }
        }
        Result r = writeTable(grown);
        if (r != Result::Ok) {
            return r;
        }
        for (auto& [s, cs] : sectors) {
            if (cs.dirty) {
                if (!storage->write(sectorOffset(s), cs.data.data(), SECTOR)) {
                    return Result::IoError;
                }
                cs.dirty = false;
            }
        }
        std::vector<uint16_t> freed;
        for (uint32_t c = 2; c < g.clusterCount + 2; ++c) {
            if (onDisk[c] != 0 && table[c] == 0) {
                freed.push_back(static_cast<uint16_t>(c));
            }
        }
        if ((r = writeTable(table)) != Result::Ok) {
            return r;
        }
        for (uint16_t c : freed) {
            for (uint32_t i = 0; i < g.sectorsPerCluster; ++i) {
                sectors.erase(clusterSector(c) + i);
            }
        }
        return Result::Ok;
    }

    // Data in runs of consecutive clusters: one image transfer each.
    Result transfer(Node& n, uint32_t pos, uint8_t* buffer, uint32_t count, bool writing) {
        while (count > 0) {
            uint32_t index = pos / clusterBytes;
            uint32_t within = pos % clusterBytes;
            if (index >= n.chain.size()) {
                return Result::Damaged;
            }
            uint32_t runEnd = index + 1;
            while (runEnd < n.chain.size() && n.chain[runEnd] == n.chain[runEnd - 1] + 1 &&
                   uint64_t{runEnd - index} * clusterBytes - within < count) {
                ++runEnd;
            }
            uint64_t span = uint64_t{runEnd - index} * clusterBytes - within;
            uint32_t piece = span < count ? static_cast<uint32_t>(span) : count;
            uint64_t at = clusterOffset(n.chain[index]) + within;
            bool ok =
                writing ? storage->write(at, buffer, piece) : storage->read(at, buffer, piece);
            if (!ok) {
                return Result::IoError;
            }
            pos += piece;
            buffer += piece;
            count -= piece;
        }
        return Result::Ok;
    }

    // Grows a file's chain to hold bytes; false when the disk ran out first.
    bool reserve(Node& n, uint64_t bytes) {
        uint64_t need = (bytes + clusterBytes - 1) / clusterBytes;
        while (n.chain.size() < need) {
            uint16_t c;
            if (!allocate(&c)) {
                return false;
            }
            if (!n.chain.empty()) {
                link(&n, n.chain.back(), c);
            }
            n.chain.push_back(c);
            n.entryDirty = true;
        }
        return true;
    }

    Result writeAt(Node& n, uint32_t pos, const uint8_t* data, uint32_t count, uint32_t* done) {
        *done = 0;
        if (pos > n.size) {
            Result r = zeroFill(n, pos);
            if (r != Result::Ok) {
                return r;
            }
            if (n.size < pos) {
                return Result::Ok;  // the disk filled before the gap did
            }
        }
        uint64_t end = uint64_t{pos} + count;
        if (end > 0xFFFFFFFFu) {
            end = 0xFFFFFFFFu;
        }
        reserve(n, end);
        uint64_t room = uint64_t{n.chain.size()} * clusterBytes;
        if (end > room) {
            end = room;
        }
        uint32_t amount = end > pos ? static_cast<uint32_t>(end - pos) : 0;
        if (amount > 0) {
            Result r = transfer(n, pos, const_cast<uint8_t*>(data), amount, true);
            if (r != Result::Ok) {
                return r;
            }
        }
        if (pos + amount > n.size) {
            n.size = pos + amount;
        }
        n.modified = true;
        n.entryDirty = true;
        *done = amount;
        return Result::Ok;
    }

    Result zeroFill(Node& n, uint32_t to) {
        std::vector<uint8_t> zero(clusterBytes * 8, 0);
        while (n.size < to) {
            uint32_t piece = to - n.size;
            if (piece > zero.size()) {
                piece = static_cast<uint32_t>(zero.size());
            }
            uint32_t done = 0;
            Result r = writeAt(n, n.size, zero.data(), piece, &done);
            if (r != Result::Ok) {
                return r;
            }
            if (done < piece) {
                return Result::Ok;
            }
        }
        return Result::Ok;
    }

    void cut(Node& n, uint32_t size) {
        size_t keep = (uint64_t{size} + clusterBytes - 1) / clusterBytes;
        if (keep < n.chain.size()) {
            for (size_t i = keep; i < n.chain.size(); ++i) {
                release(n.chain[i]);
            }
            if (keep > 0) {
                link(&n, n.chain[keep - 1], END);
            }
            n.chain.resize(keep);
        }
        n.size = size;
        n.modified = true;
        n.entryDirty = true;
    }

    Result openNode(const Slot& slot, int* file) {
        int existing = nodeAt(slot.sector, slot.offset);
        if (existing) {
            ++nodes[existing].opens;
            *file = existing;
            return Result::Ok;
        }
        Node n;
        n.opens = 1;
        n.entrySector = slot.sector;
        n.entryOffset = slot.offset;
        n.attributes = slot.raw[11];
        n.time = le16(slot.raw + 22);
        n.date = le16(slot.raw + 24);
        n.size = le32(slot.raw + 28);
        uint32_t start = le16(slot.raw + 26);
        if (start != 0) {
            Result r = walk(start, &n.chain);
            if (r != Result::Ok) {
                return r;
            }
        }
        if (uint64_t{n.chain.size()} * clusterBytes < n.size) {
            return Result::Damaged;  // the size runs past the chain
        }
        int id = nextFile++;
        nodes.emplace(id, std::move(n));
        *file = id;
        return Result::Ok;
    }
};

Volume::Volume() : s_(std::make_unique<State>()) {}

Volume::~Volume() {
    if (s_) {
        s_->flushAll();
    }
}

std::unique_ptr<Volume> Volume::mount(std::unique_ptr<Storage> storage, std::string* why) {
    if (!storage) {
        if (why) {
            *why = "no image";
        }
        return nullptr;
    }
    std::unique_ptr<Volume> v(new Volume());
    State& s = *v->s_;
    if (!readGeometry(*storage, &s.g, why)) {
        return nullptr;
    }
    s.storage = std::move(storage);
    s.clusterBytes = s.g.sectorsPerCluster * SECTOR;
    s.tableBytes.resize(size_t{s.g.sectorsPerFat} * SECTOR);
    if (!s.storage->read(s.sectorOffset(s.g.fatStart), s.tableBytes.data(), s.tableBytes.size())) {
        if (why) {
            *why = "the FAT cannot be read";
        }
        return nullptr;
    }
    s.table.resize(s.g.clusterCount + 2);
    for (uint32_t c = 0; c < s.g.clusterCount + 2; ++c) {
        s.table[c] = s.decodeEntry(s.tableBytes, c);
        if (c >= 2 && s.table[c] == 0) {
            ++s.freeCount;
        }
    }
    s.onDisk = s.table;
    return v;
}

const Geometry& Volume::geometry() const {
    return s_->g;
}
uint32_t Volume::freeClusters() const {
    return s_->freeCount;
}
bool Volume::writable() const {
    return s_->storage->writable();
}
Storage& Volume::storage() {
    return *s_->storage;
}
bool Volume::dirty() const {
    return s_->isDirty();
}
int Volume::openFiles() const {
    return static_cast<int>(s_->nodes.size());
}
Result Volume::flush() {
    return s_->flushAll();
}

Result Volume::stat(const Path& path, Entry* out) {
    if (path.empty()) {
        out->name.clear();
        out->attributes = ATTR_DIRECTORY;
        return Result::Ok;
    }
    uint32_t parent;
    State::Slot slot, freeSlot;
    uint8_t name[11];
    Result r = s_->locate(path, &parent, &slot, &freeSlot, nullptr, name);
    if (r != Result::Ok) {
        return r;
    }
    *out = State::toEntry(slot.raw);
    if (int id = s_->nodeAt(slot.sector, slot.offset)) {
        const State::Node& n = s_->nodes[id];
        out->size = n.size;
        out->attributes = n.attributes;
    }
    return Result::Ok;
}

Result Volume::list(const Path& dirPath, std::vector<Entry>* out) {
    out->clear();
    uint32_t dir;
    Result r = s_->directoryOf(dirPath, dirPath.size(), &dir);
    if (r != Result::Ok) {
        return r;
    }
    std::vector<uint32_t> secs;
    if ((r = s_->dirSectors(dir, &secs)) != Result::Ok) {
        return r;
    }
    uint32_t slots = s_->slotsIn(dir, secs.size());
    for (uint32_t i = 0; i < slots; ++i) {
        uint8_t* data;
        uint32_t sec = secs[i / ENTRIES_PER_SECTOR];
        if ((r = s_->sector(sec, &data)) != Result::Ok) {
            return r;
        }
        const uint8_t* e = data + (i % ENTRIES_PER_SECTOR) * ENTRY;
        if (e[0] == 0) {
            break;
        }
        if (e[0] == 0xE5 || (e[11] & ATTR_LONG_NAME) == ATTR_LONG_NAME || (e[11] & ATTR_LABEL) ||
            e[0] == '.') {
            continue;
        }
        Entry entry = State::toEntry(e);
        if (int id = s_->nodeAt(sec, (i % ENTRIES_PER_SECTOR) * ENTRY)) {
            entry.size = s_->nodes[id].size;
        }
        out->push_back(entry);
    }
    return Result::Ok;
}

Result Volume::makeDirectory(const Path& path) {
    if (!writable()) {
        return Result::WriteProtected;
    }
    uint32_t parent;
    State::Slot slot, freeSlot;
    bool haveFree = false;
    uint8_t name[11];
    Result r = s_->locate(path, &parent, &slot, &freeSlot, &haveFree, name);
    if (r == Result::Ok) {
        return Result::Exists;
    }
    if (r != Result::NotFound) {
        return r;
    }
    if ((r = s_->newSlot(parent, &freeSlot, haveFree)) != Result::Ok) {
        return r;
    }
    uint16_t c;
    if (!s_->allocate(&c)) {
        return Result::DiskFull;
    }
    uint16_t date, time;
    dosNow(&date, &time);
    uint8_t dots[2 * ENTRY] = {};
    std::memset(dots, ' ', 11);
    dots[0] = '.';
    std::memset(dots + ENTRY, ' ', 11);
    dots[ENTRY] = '.';
    dots[ENTRY + 1] = '.';
    for (int k = 0; k < 2; ++k) {
        uint8_t* e = dots + k * ENTRY;
        e[11] = ATTR_DIRECTORY;
        put16(e + 22, time);
        put16(e + 24, date);
        put16(e + 26, k == 0 ? c : parent);
    }
    if ((r = s_->initDirCluster(c, dots, sizeof dots)) != Result::Ok) {
        s_->release(c);
        return r;
    }
    uint8_t* data;
    if ((r = s_->sector(freeSlot.sector, &data)) != Result::Ok) {
        return r;
    }
    uint8_t* e = data + freeSlot.offset;
    std::memset(e, 0, ENTRY);
    std::memcpy(e, name, 11);
    e[11] = ATTR_DIRECTORY;
    put16(e + 22, time);
    put16(e + 24, date);
    put16(e + 26, c);
    s_->markDirty(freeSlot.sector);
    return s_->flushAll();
}

Result Volume::removeDirectory(const Path& path) {
    if (!writable()) {
        return Result::WriteProtected;
    }
    Entry e;
    Result r = stat(path, &e);
    if (r != Result::Ok) {
        return r;
    }
    if (!(e.attributes & ATTR_DIRECTORY)) {
        return Result::Denied;
    }
    std::vector<Entry> inside;
    if ((r = list(path, &inside)) != Result::Ok) {
        return r;
    }
    if (!inside.empty()) {
        return Result::Denied;
    }
    std::vector<uint16_t> chain;
    if ((r = s_->walk(e.startCluster, &chain)) != Result::Ok) {
        return r;
    }
    uint32_t parent;
    State::Slot slot, freeSlot;
    uint8_t name[11];
    if ((r = s_->locate(path, &parent, &slot, &freeSlot, nullptr, name)) != Result::Ok) {
        return r;
    }
    uint8_t* data;
    if ((r = s_->sector(slot.sector, &data)) != Result::Ok) {
        return r;
    }
    data[slot.offset] = 0xE5;
    s_->markDirty(slot.sector);
    for (uint16_t c : chain) {
        s_->release(c);
    }
    return s_->flushAll();
}

Result Volume::remove(const Path& path) {
    if (!writable()) {
        return Result::WriteProtected;
    }
    uint32_t parent;
    State::Slot slot, freeSlot;
    uint8_t name[11];
    Result r = s_->locate(path, &parent, &slot, &freeSlot, nullptr, name);
    if (r != Result::Ok) {
        return r;
    }
    if ((slot.raw[11] & (ATTR_DIRECTORY | ATTR_READONLY)) || s_->nodeAt(slot.sector, slot.offset)) {
        return Result::Denied;
    }
    std::vector<uint16_t> chain;
    uint32_t start = le16(slot.raw + 26);
    if (start != 0 && (r = s_->walk(start, &chain)) != Result::Ok) {
        return r;
    }
    uint8_t* data;
    if ((r = s_->sector(slot.sector, &data)) != Result::Ok) {
        return r;
    }
    data[slot.offset] = 0xE5;
    s_->markDirty(slot.sector);
    for (uint16_t c : chain) {
        s_->release(c);
    }
    return s_->flushAll();
}

Result Volume::rename(const Path& from, const Path& to) {
    if (!writable()) {
        return Result::WriteProtected;
    }
    uint32_t fromParent, toParent;
    State::Slot slot, toSlot, freeSlot, unused;
    bool haveFree = false;
    uint8_t fromName[11], toName[11];
    Result r = s_->locate(from, &fromParent, &slot, &unused, nullptr, fromName);
    if (r != Result::Ok) {
        return r;
    }
    if (to.empty()) {
        return Result::PathNotFound;
    }
    r = s_->locate(to, &toParent, &toSlot, &freeSlot, &haveFree, toName);
    if (r == Result::Ok) {
        return Result::Exists;
    }
    if (r != Result::NotFound) {
        return r;
    }
    bool isDir = (slot.raw[11] & ATTR_DIRECTORY) != 0;
    uint8_t* data;
    if (fromParent == toParent) {
        if ((r = s_->sector(slot.sector, &data)) != Result::Ok) {
            return r;
        }
        std::memcpy(data + slot.offset, toName, 11);
        s_->markDirty(slot.sector);
        return s_->flushAll();
    }
    if (isDir) {
        // Moving a directory would mean its ".." entry too, and a check that it
        // does not go inside itself; DOS refuses it as well.
        return Result::Denied;
    }
    if ((r = s_->newSlot(toParent, &freeSlot, haveFree)) != Result::Ok) {
        return r;
    }
    // The old entry goes first and reaches the image before the new one
    // exists, so no kill leaves two entries sharing one chain.
    if ((r = s_->sector(slot.sector, &data)) != Result::Ok) {
        return r;
    }
    data[slot.offset] = 0xE5;
    s_->markDirty(slot.sector);
    if ((r = s_->flushAll()) != Result::Ok) {
        return r;
    }
    if ((r = s_->sector(freeSlot.sector, &data)) != Result::Ok) {
        return r;
    }
    std::memcpy(data + freeSlot.offset, slot.raw, ENTRY);
    std::memcpy(data + freeSlot.offset, toName, 11);
    s_->markDirty(freeSlot.sector);
    if (int id = s_->nodeAt(slot.sector, slot.offset)) {
        s_->nodes[id].entrySector = freeSlot.sector;
        s_->nodes[id].entryOffset = freeSlot.offset;
    }
    return s_->flushAll();
}

Result Volume::setAttributes(const Path& path, uint8_t attributes) {
    if (!writable()) {
        return Result::WriteProtected;
    }
    uint32_t parent;
    State::Slot slot, freeSlot;
    uint8_t name[11];
    Result r = s_->locate(path, &parent, &slot, &freeSlot, nullptr, name);
    if (r != Result::Ok) {
        return r;
    }
    uint8_t* data;
    if ((r = s_->sector(slot.sector, &data)) != Result::Ok) {
        return r;
    }
    uint8_t keep = data[slot.offset + 11] & (ATTR_DIRECTORY | ATTR_LABEL);
    data[slot.offset + 11] = static_cast<uint8_t>(
        keep | (attributes & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE)));
    s_->markDirty(slot.sector);
    if (int id = s_->nodeAt(slot.sector, slot.offset)) {
        s_->nodes[id].attributes = data[slot.offset + 11];
    }
    return s_->flushAll();
}

Result Volume::label(std::string* out) {
    out->clear();
    std::vector<uint32_t> secs;
    Result r = s_->dirSectors(0, &secs);
    if (r != Result::Ok) {
        return r;
    }
    for (uint32_t i = 0; i < s_->slotsIn(0, secs.size()); ++i) {
        uint8_t* data;
        if ((r = s_->sector(secs[i / ENTRIES_PER_SECTOR], &data)) != Result::Ok) {
            return r;
        }
        const uint8_t* e = data + (i % ENTRIES_PER_SECTOR) * ENTRY;
        if (e[0] == 0) {
            break;
        }
        if (e[0] != 0xE5 && (e[11] & ATTR_LONG_NAME) != ATTR_LONG_NAME && (e[11] & ATTR_LABEL)) {
            std::string l(reinterpret_cast<const char*>(e), 11);
            while (!l.empty() && l.back() == ' ') {
                l.pop_back();
            }
            *out = l;
            return Result::Ok;
        }
    }
    return Result::NotFound;
}

Result Volume::setLabel(const std::string& text) {
    if (!writable()) {
        return Result::WriteProtected;
    }
    uint8_t raw[11];
    std::memset(raw, ' ', 11);
    std::memcpy(raw, text.data(), text.size() < 11 ? text.size() : 11);
    std::vector<uint32_t> secs;
    Result r = s_->dirSectors(0, &secs);
    if (r != Result::Ok) {
        return r;
    }
    uint32_t target = 0, targetOff = 0;
    bool haveTarget = false;
    for (uint32_t i = 0; i < s_->slotsIn(0, secs.size()); ++i) {
        uint8_t* data;
        uint32_t sec = secs[i / ENTRIES_PER_SECTOR];
        uint32_t off = (i % ENTRIES_PER_SECTOR) * ENTRY;
        if ((r = s_->sector(sec, &data)) != Result::Ok) {
            return r;
        }
        const uint8_t* e = data + off;
        bool isFree = e[0] == 0 || e[0] == 0xE5;
        bool isLabel =
            !isFree && (e[11] & ATTR_LONG_NAME) != ATTR_LONG_NAME && (e[11] & ATTR_LABEL);
        if (isLabel || (isFree && !haveTarget)) {
            target = sec;
            targetOff = off;
            haveTarget = true;
            if (isLabel) {
                break;
            }
        }
        if (e[0] == 0) {
            break;
        }
    }
    if (!haveTarget) {
        return Result::DirectoryFull;
    }
    uint8_t* data;
    if ((r = s_->sector(target, &data)) != Result::Ok) {
        return r;
    }
    uint8_t* e = data + targetOff;
    std::memset(e, 0, ENTRY);
    std::memcpy(e, raw, 11);
    e[11] = ATTR_LABEL;
    uint16_t date, time;
    dosNow(&date, &time);
    put16(e + 22, time);
    put16(e + 24, date);
    s_->markDirty(target);
    // The boot sector keeps a copy when it has the extended fields.
    uint8_t boot[SECTOR];
    if (s_->storage->read(s_->sectorOffset(0), boot, SECTOR) && boot[38] == 0x29) {
        std::memcpy(boot + 43, raw, 11);
        if (!s_->storage->write(s_->sectorOffset(0), boot, SECTOR)) {
            return Result::IoError;
        }
    }
    return s_->flushAll();
}

Result Volume::open(const Path& path, bool forWriting, int* file) {
    if (forWriting && !writable()) {
        return Result::WriteProtected;
    }
    uint32_t parent;
    State::Slot slot, freeSlot;
    uint8_t name[11];
    Result r = s_->locate(path, &parent, &slot, &freeSlot, nullptr, name);
    if (r != Result::Ok) {
        return r;
    }
    if (slot.raw[11] & ATTR_DIRECTORY) {
        return Result::Denied;
    }
    if (forWriting && (slot.raw[11] & ATTR_READONLY)) {
        return Result::Denied;
    }
    return s_->openNode(slot, file);
}

Result Volume::create(const Path& path, uint8_t attributes, int* file) {
    if (!writable()) {
        return Result::WriteProtected;
    }
    uint32_t parent;
    State::Slot slot, freeSlot;
    bool haveFree = false;
    uint8_t name[11];
    Result r = s_->locate(path, &parent, &slot, &freeSlot, &haveFree, name);
    uint16_t date, time;
    dosNow(&date, &time);
    uint8_t attr = static_cast<uint8_t>((attributes & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM)) |
                                        ATTR_ARCHIVE);
    if (r == Result::Ok) {
        if (slot.raw[11] & (ATTR_DIRECTORY | ATTR_READONLY)) {
            return Result::Denied;
        }
        if ((r = s_->openNode(slot, file)) != Result::Ok) {
            return r;
        }
        State::Node& n = s_->nodes[*file];
        s_->cut(n, 0);
        n.attributes = attr;
        n.date = date;
        n.time = time;
        n.timeSet = false;
        return Result::Ok;
    }
    if (r != Result::NotFound) {
        return r;
    }
    if ((r = s_->newSlot(parent, &freeSlot, haveFree)) != Result::Ok) {
        return r;
    }
    uint8_t* data;
    if ((r = s_->sector(freeSlot.sector, &data)) != Result::Ok) {
        return r;
    }
    uint8_t* e = data + freeSlot.offset;
    std::memset(e, 0, ENTRY);
    std::memcpy(e, name, 11);
    e[11] = attr;
    put16(e + 22, time);
    put16(e + 24, date);
    s_->markDirty(freeSlot.sector);
    slot.sector = freeSlot.sector;
    slot.offset = freeSlot.offset;
    std::memcpy(slot.raw, e, ENTRY);
    if ((r = s_->openNode(slot, file)) != Result::Ok) {
        return r;
    }
    s_->nodes[*file].modified = true;
    return Result::Ok;
}

Result Volume::read(int file, uint32_t position, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    State::Node* n = s_->node(file);
    if (!n) {
        return Result::Denied;
    }
    if (position >= n->size) {
        return Result::Ok;
    }
    uint32_t amount = n->size - position < count ? n->size - position : count;
    Result r = s_->transfer(*n, position, static_cast<uint8_t*>(buffer), amount, false);
    if (r == Result::Ok) {
        *done = amount;
    }
    return r;
}

Result Volume::write(int file, uint32_t position, const void* buffer, uint32_t count,
                     uint32_t* done) {
    *done = 0;
    State::Node* n = s_->node(file);
    if (!n) {
        return Result::Denied;
    }
    if (!writable()) {
        return Result::WriteProtected;
    }
    return s_->writeAt(*n, position, static_cast<const uint8_t*>(buffer), count, done);
}

Result Volume::truncate(int file, uint32_t size) {
    State::Node* n = s_->node(file);
    if (!n) {
        return Result::Denied;
    }
    if (!writable()) {
        return Result::WriteProtected;
    }
    if (size > n->size) {
        Result r = s_->zeroFill(*n, size);
        return r == Result::Ok && n->size < size ? Result::DiskFull : r;
    }
    s_->cut(*n, size);
    return Result::Ok;
}

uint32_t Volume::fileSize(int file) const {
    const State::Node* n = s_->node(file);
    return n ? n->size : 0;
}

Result Volume::fileTime(int file, uint16_t* date, uint16_t* time) const {
    const State::Node* n = s_->node(file);
    if (!n) {
        return Result::Denied;
    }
    *date = n->date;
    *time = n->time;
    return Result::Ok;
}

Result Volume::setFileTime(int file, uint16_t date, uint16_t time) {
    State::Node* n = s_->node(file);
    if (!n) {
        return Result::Denied;
    }
    n->date = date;
    n->time = time;
    n->timeSet = true;
    n->entryDirty = true;
    return Result::Ok;
}

Result Volume::close(int file) {
    State::Node* n = s_->node(file);
    if (!n) {
        return Result::Denied;
    }
    if (n->modified && !n->timeSet) {
        dosNow(&n->date, &n->time);
        n->entryDirty = true;
    }
    Result r = s_->flushAll();
    if (--n->opens == 0) {
        s_->nodes.erase(file);
    }
    return r;
}

}  // namespace fat
