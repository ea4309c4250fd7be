// The boot sector read: a volume's geometry from a bare volume's first sector
// or from the first FAT partition of an MBR.
//
// Invariants of an accepted geometry (everything after mounting relies on them):
// - sectors are 512 bytes; a cluster is a power of two of them, at most 128;
// - one or two tables, each large enough for every cluster's entry;
// - the whole volume lies inside the image, and its data area holds at least
//   one cluster;
// - fatBits is 12 below FAT16_MIN_CLUSTERS clusters and 16 from there up to
//   FAT32_MIN_CLUSTERS; a larger volume is refused.
#include "platform/dos/fat/fat_boot.h"

#include "platform/dos/fat/fat_bytes.h"
#include "platform/dos/fat/fat_entry.h"
#include "platform/dos/fat/fat_volume.h"

namespace fat {

namespace {

bool refuse(std::string* why, const char* reason) {
    if (why) {
        *why = reason;
    }
    return false;
}

// The fields as they stand, before any is judged.
Geometry fieldsOf(const uint8_t* b, uint64_t offset) {
    namespace f = boot_field;
    Geometry r;
    r.volumeOffset = offset;
    r.bytesPerSector = le16(b + f::BYTES_PER_SECTOR);
    r.sectorsPerCluster = b[f::SECTORS_PER_CLUSTER];
    r.reservedSectors = le16(b + f::RESERVED_SECTORS);
    r.fatCount = b[f::FAT_COUNT];
    r.rootEntries = le16(b + f::ROOT_ENTRIES);
    uint32_t total16 = le16(b + f::TOTAL_SECTORS_16);
    r.media = b[f::MEDIA];
    r.sectorsPerFat = le16(b + f::SECTORS_PER_FAT);
    r.sectorsPerTrack = le16(b + f::SECTORS_PER_TRACK);
    r.heads = le16(b + f::HEADS);
    r.hiddenSectors = le32(b + f::HIDDEN_SECTORS);
    r.totalSectors = total16 ? total16 : le32(b + f::TOTAL_SECTORS_32);
    return r;
}

bool parseBootSector(const uint8_t* b, uint64_t offset, uint64_t imageBytes, Geometry* g,
                     std::string* why) {
    Geometry r = fieldsOf(b, offset);
    if (r.bytesPerSector != SECTOR_BYTES) {
        if (why) {
            *why = "its sectors are " + std::to_string(r.bytesPerSector) + " bytes, not 512";
        }
        return false;
    }
    uint32_t spc = r.sectorsPerCluster;
    if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0) {
        return refuse(why, "bad sectors per cluster");
    }
    if (r.reservedSectors == 0 || r.fatCount == 0 || r.fatCount > 2 || r.rootEntries == 0 ||
        r.sectorsPerFat == 0) {
        return refuse(why, "bad reserved sectors, FAT count, root entries or FAT size");
    }
    if (r.media != 0xF0 && r.media < 0xF8) {
        return refuse(why, "bad media byte");
    }
    r.rootSectors = (r.rootEntries * ENTRY_BYTES + SECTOR_BYTES - 1) / SECTOR_BYTES;
    r.fatStart = r.reservedSectors;
    r.rootStart = r.fatStart + r.fatCount * r.sectorsPerFat;
    r.dataStart = r.rootStart + r.rootSectors;
    if (r.dataStart >= r.totalSectors) {
        return refuse(why, "no data area");
    }
    r.clusterCount = (r.totalSectors - r.dataStart) / spc;
    if (r.clusterCount == 0) {
        return refuse(why, "no clusters");
    }
    if (r.clusterCount < FAT16_MIN_CLUSTERS) {
        r.fatBits = 12;
    } else if (r.clusterCount < FAT32_MIN_CLUSTERS) {
        r.fatBits = 16;
    } else {
        return refuse(why, "a FAT32 volume");
    }
    uint64_t tableBytes = r.fatBits == 12 ? (uint64_t{r.clusterCount} + 2) * 3 / 2 + 1
                                          : (uint64_t{r.clusterCount} + 2) * 2;
    if (tableBytes > uint64_t{r.sectorsPerFat} * SECTOR_BYTES) {
        return refuse(why, "the FAT is too small for the clusters");
    }
    if (offset + uint64_t{r.totalSectors} * SECTOR_BYTES > imageBytes) {
        return refuse(why, "the image is shorter than the volume");
    }
    *g = r;
    return true;
}

bool isFatPartition(uint8_t type) {
    return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E;
}

}  // namespace

bool readGeometry(Storage& storage, Geometry* out, std::string* why) {
    uint8_t b[SECTOR_BYTES];
    if (storage.size() < SECTOR_BYTES || !storage.read(0, b, SECTOR_BYTES)) {
        return refuse(why, "no boot sector");
    }
    std::string bareWhy;
    if (parseBootSector(b, 0, storage.size(), out, &bareWhy)) {
        return true;
    }
    if (b[boot_field::SIGNATURE] == 0x55 && b[boot_field::SIGNATURE + 1] == 0xAA) {
        namespace p = partition_field;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint8_t* slot = b + p::TABLE + p::SLOT_BYTES * i;
            if (!isFatPartition(slot[p::TYPE])) {
                continue;
            }
            uint64_t start = uint64_t{le32(slot + p::FIRST_SECTOR)} * SECTOR_BYTES;
            uint8_t vb[SECTOR_BYTES];
            if (start == 0 || start + SECTOR_BYTES > storage.size() ||
                !storage.read(start, vb, SECTOR_BYTES)) {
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

}  // namespace fat
