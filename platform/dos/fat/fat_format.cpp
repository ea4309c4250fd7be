// Formatting: boot sectors, empty tables and root directories, the MBR.
#include "platform/dos/fat/fat_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/fat/fat_boot.h"
#include "platform/dos/fat/fat_bytes.h"
#include "platform/dos/fat/fat_entry.h"

namespace fat {

namespace {

// Lays out empty FAT volumes in an image. formatFloppy takes its numbers from a fixed format,
// while formatHardDisk computes a FAT16 layout and writes an MBR in front. Both fill a Layout for
// writeVolume, which builds the boot sector, two tables and the root directory in memory and
// writes them in one piece. The storage must have its final size before formatting, as the layout
// is checked against it or derived from it; createImageFile makes a new file of a given size.
constexpr uint32_t SECTOR = SECTOR_BYTES;
constexpr uint32_t HD_ROOT_ENTRIES = 512;

// A boot program that says the disk cannot start the machine, waits for a
// key and asks the BIOS to try the next disk.  It runs at 0000:7C00.
void putBootProgram(uint8_t* sector, uint32_t at) {
    static const char MESSAGE[] = "Not a system disk\r\nPress a key to restart\r\n";
    // The text follows the 26 bytes of code. At 0x3E in a volume's boot sector it starts at 0x58
    // and is addressed as 0x7C58; in the MBR, with at 0, as 0x7C1A.
    uint32_t msg = at + 0x1A;
    uint16_t msgAddress = static_cast<uint16_t>(0x7C00 + msg);
    const uint8_t code[] = {0xFA,  // cli
                            0x31,
                            0xC0,  // xor ax,ax
                            0x8E,
                            0xD8,  // mov ds,ax
                            0xBE,
                            static_cast<uint8_t>(msgAddress),  // mov si,message
                            static_cast<uint8_t>(msgAddress >> 8),
                            0xFB,  // sti
                            0xAC,  // lodsb
                            0x08,
                            0xC0,  // or al,al
                            0x74,
                            0x06,  // jz done
                            0xB4,
                            0x0E,  // mov ah,0Eh
                            0xCD,
                            0x10,  // int 10h
                            0xEB,
                            0xF5,  // jmp lodsb
                            0x31,
                            0xC0,  // done: xor ax,ax
                            0xCD,
                            0x16,  // int 16h
                            0xCD,
                            0x19};  // int 19h
    static_assert(sizeof code == 0x1A, "the message follows the code");
    std::memcpy(sector + at, code, sizeof code);
    // Copies the closing zero too, which is what ends the print loop. Code and text take 70 bytes,
    // so in the MBR they end well before the serial and the partition table.
    std::memcpy(sector + msg, MESSAGE, sizeof MESSAGE);
}

// Both formatters fill this by position, so the order of the fields must match their lists.
struct Layout {
    uint32_t totalSectors;
    uint8_t sectorsPerCluster;
    uint16_t rootEntries;
    uint8_t media;
    uint16_t sectorsPerFat;
    uint16_t sectorsPerTrack;
    uint16_t heads;
    uint32_t hidden;
    uint8_t driveNumber;
    int fatBits;
};

bool writeVolume(Storage& storage, uint64_t offset, const Layout& l, const FormatOptions& o,
                 std::string* error) {
    namespace f = boot_field;
    uint8_t boot[SECTOR] = {};
    boot[f::JUMP] = 0xEB;
    // A short jump counts from the byte after it: 2 + 0x3C is 0x3E, where the boot program is
    // placed.
    boot[f::JUMP + 1] = 0x3C;
    boot[f::JUMP + 2] = 0x90;
    std::memcpy(boot + f::OEM_NAME, "KINSTALL", 8);
    put16(boot + f::BYTES_PER_SECTOR, SECTOR);
    boot[f::SECTORS_PER_CLUSTER] = l.sectorsPerCluster;
    put16(boot + f::RESERVED_SECTORS, 1);
    boot[f::FAT_COUNT] = 2;
    put16(boot + f::ROOT_ENTRIES, l.rootEntries);
    // The sector count goes into one of two fields and the other is 0: 2880 fits the 16-bit one,
    // 70000 needs the 32-bit one.
    put16(boot + f::TOTAL_SECTORS_16, l.totalSectors < 65536 ? l.totalSectors : 0);
    boot[f::MEDIA] = l.media;
    put16(boot + f::SECTORS_PER_FAT, l.sectorsPerFat);
    put16(boot + f::SECTORS_PER_TRACK, l.sectorsPerTrack);
    put16(boot + f::HEADS, l.heads);
    put32(boot + f::HIDDEN_SECTORS, l.hidden);
    put32(boot + f::TOTAL_SECTORS_32, l.totalSectors < 65536 ? 0 : l.totalSectors);
    boot[f::DRIVE_NUMBER] = l.driveNumber;
    boot[f::EXTENDED_SIGNATURE] = EXTENDED_MARK;
    put32(boot + f::SERIAL, o.serial);
    uint8_t label[NAME_BYTES];
    std::memset(label, ' ', NAME_BYTES);
    const std::string shown = o.label.empty() ? "NO NAME" : o.label;
    // Pads a short label with the spaces already there and cuts a long one to 11 bytes.
    std::memcpy(label, shown.data(), shown.size() < NAME_BYTES ? shown.size() : NAME_BYTES);
    std::memcpy(boot + f::LABEL, label, NAME_BYTES);
    std::memcpy(boot + f::FILE_SYSTEM, l.fatBits == 12 ? "FAT12   " : "FAT16   ", 8);
    putBootProgram(boot, f::BOOT_CODE);
    boot[f::SIGNATURE] = 0x55;
    boot[f::SIGNATURE + 1] = 0xAA;

    uint32_t rootSectors = (uint32_t{l.rootEntries} * ENTRY_BYTES + SECTOR - 1) / SECTOR;
    // The boot sector, both tables and the root. With 224 root entries and 9 sectors per table
    // this is 1 + 18 + 14 = 33 sectors.
    uint32_t systemSectors = 1 + 2u * l.sectorsPerFat + rootSectors;
    std::vector<uint8_t> area(size_t{systemSectors} * SECTOR, 0);
    std::memcpy(area.data(), boot, SECTOR);
    for (int copy = 0; copy < 2; ++copy) {
        uint8_t* f = area.data() + (1 + copy * l.sectorsPerFat) * SECTOR;
        // Fills the table's two reserved entries, which take 3 bytes in FAT12 and 4 in FAT16. The
        // remaining entries are zero and so mark their clusters free.
        f[0] = l.media;
        f[1] = 0xFF;
        f[2] = 0xFF;
        if (l.fatBits == 16) {
            f[3] = 0xFF;
        }
    }
    // A given label also gets an entry in the first root slot, right behind the second table.
    // Without one the boot sector says "NO NAME" and the root stays empty.
    if (!o.label.empty()) {
        DirEntry(area.data() + (1 + 2 * l.sectorsPerFat) * SECTOR)
            .make(label, ATTR_LABEL, o.date, o.time);
    }
    // The whole volume must fit, although just its system area is written; data clusters keep
    // whatever the image held.
    if (offset + uint64_t{l.totalSectors} * SECTOR > storage.size() ||
        !storage.write(offset, area.data(), area.size())) {
        if (error) {
            *error = "the image cannot be written";
        }
        return false;
    }
    return true;
}

// Turns a sector number into the three packed bytes of a partition slot. Sectors within a track
// count from 1, so the remainder gets 1 added.
void chs(uint8_t* p, uint32_t lba) {
    uint32_t cyl = lba / (DISK_HEADS * DISK_SECTORS_PER_TRACK);
    uint32_t head = (lba / DISK_SECTORS_PER_TRACK) % DISK_HEADS;
    uint32_t sec = lba % DISK_SECTORS_PER_TRACK + 1;
    // The cylinder has ten bits. Past 1023 the largest cylinder, head and sector are stored
    // together, and the slot's 32-bit sector fields carry the real position.
    if (cyl > 1023) {
        cyl = 1023;
        head = DISK_HEADS - 1;
        sec = DISK_SECTORS_PER_TRACK;
    }
    p[0] = static_cast<uint8_t>(head);
    // The cylinder's top two bits share the byte with the sector. Cylinder 600 is 0x258: 0x80 goes
    // in here and 0x58 into the last byte.
    p[1] = static_cast<uint8_t>(sec | ((cyl >> 2) & 0xC0));
    p[2] = static_cast<uint8_t>(cyl);
}

}  // namespace

const FloppyFormat* findFloppyFormat(const std::string& name) {
    for (const FloppyFormat& f : floppyFormats()) {
        if (name == f.name) {
            return &f;
        }
    }
    return nullptr;
}

const FloppyFormat* floppyFormatOf(const Geometry& g) {
    for (const FloppyFormat& f : floppyFormats()) {
        // The offset has to be 0 as well, so a partition that happens to have a floppy's sector
        // count is not taken for one.
        if (g.totalSectors == f.totalSectors && g.volumeOffset == 0) {
            return &f;
        }
    }
    return nullptr;
}

// The size must match exactly: a format of 2880 sectors needs 1474560 bytes. Nothing is written
// when it does not.
bool formatFloppy(Storage& storage, const FloppyFormat& f, const FormatOptions& options,
                  std::string* error) {
    if (storage.size() != uint64_t{f.totalSectors} * SECTOR) {
        if (error) {
            *error = std::string("a ") + f.name + " image must be " +
                     std::to_string(uint64_t{f.totalSectors} * SECTOR) + " bytes";
        }
        return false;
    }
    Layout l{f.totalSectors,
             f.sectorsPerCluster,
             f.rootEntries,
             f.media,
             f.sectorsPerFat,
             f.sectorsPerTrack,
             f.heads,
             0,
             0x00,
             12};
    return writeVolume(storage, 0, l, options, error);
}

bool formatHardDisk(Storage& storage, const FormatOptions& options, std::string* error) {
    const uint64_t cylinderBytes = uint64_t{DISK_HEADS} * DISK_SECTORS_PER_TRACK * SECTOR;
    uint64_t bytes = storage.size();
    // An image made for a size is cut to whole cylinders, so the smallest
    // size given makes an image of fewer bytes than that size.
    if (bytes < wholeCylinders(DISK_MIN_BYTES) || bytes > DISK_MAX_BYTES) {
        if (error) {
            *error = "a hard-disk image must be 4M to 2047M";
        }
        return false;
    }
    uint32_t cylinders = static_cast<uint32_t>(bytes / cylinderBytes);
    uint32_t start = DISK_SECTORS_PER_TRACK;  // the partition begins on the second track
    // Counts whole cylinders, less the first track, which holds the MBR; a partial cylinder at the
    // end stays outside the partition.
    uint32_t sectors = cylinders * DISK_HEADS * DISK_SECTORS_PER_TRACK - start;
    // The cluster size DOS picks for the partition's size, made smaller where
    // the volume would otherwise have too few clusters for FAT16.
    uint64_t mb = uint64_t{sectors} * SECTOR / (1024 * 1024);
    uint32_t spc = mb < 128 ? 4 : mb < 256 ? 8 : mb < 512 ? 16 : mb < 1024 ? 32 : 64;
    uint32_t rootSectors = HD_ROOT_ENTRIES * ENTRY_BYTES / SECTOR;
    uint32_t spf = 1;
    uint32_t clusters = 0;
    for (;;) {
        // The table's size and the cluster count depend on each other, so the table grows until it
        // covers the clusters left. With 100000 sectors and 4 per cluster, one table sector leaves
        // 24991 clusters, which need 98; with 98 there are 24942, which still need 98, and the
        // loop ends.
        for (int round = 0; round < 64; ++round) {
            uint32_t data = sectors - 1 - 2 * spf - rootSectors;
            clusters = data / spc;
            // Two bytes for each cluster and for the two reserved entries, rounded up to sectors.
            uint32_t need = ((clusters + 2) * 2 + SECTOR - 1) / SECTOR;
            if (need <= spf) {
                break;
            }
            spf = need;
        }
        // Halving the cluster size raises the count until it suits FAT16. For 8001 sectors, 4 per
        // cluster gives 1988 clusters, 2 gives 3968, and 1 gives 7904, which passes 4085.
        if (clusters >= FAT16_MIN_CLUSTERS || spc == 1) {
            break;
        }
        spc /= 2;
    }
    // Outside this range the cluster count would make the volume FAT12 or FAT32, whatever the boot
    // sector's text says.
    if (clusters < FAT16_MIN_CLUSTERS || clusters >= FAT32_MIN_CLUSTERS) {
        if (error) {
            *error = "no FAT16 layout fits the image's size";
        }
        return false;
    }
    namespace pf = partition_field;
    uint8_t mbr[SECTOR] = {};
    putBootProgram(mbr, 0);
    put32(mbr + MBR_SERIAL, options.serial);
    uint8_t* p = mbr + pf::TABLE;
    p[pf::STATUS] = 0x80;
    chs(p + pf::FIRST_CHS, start);
    // Both types mean FAT16; the lower one is for fewer than 65536 sectors, the same bound that
    // picks the boot sector's 16-bit count.
    p[pf::TYPE] = sectors < 65536 ? 0x04 : 0x06;
    // The slot stores its last sector inclusively, hence the 1 subtracted.
    chs(p + pf::LAST_CHS, start + sectors - 1);
    put32(p + pf::FIRST_SECTOR, start);
    put32(p + pf::SECTOR_COUNT, sectors);
    mbr[boot_field::SIGNATURE] = 0x55;
    mbr[boot_field::SIGNATURE + 1] = 0xAA;
    if (!storage.write(0, mbr, SECTOR)) {
        if (error) {
            *error = "the image cannot be written";
        }
        return false;
    }
    // The hidden count repeats the partition's first sector, so the volume's boot sector and the
    // MBR agree on where it lies.
    Layout l{sectors,
             static_cast<uint8_t>(spc),
             HD_ROOT_ENTRIES,
             0xF8,
             static_cast<uint16_t>(spf),
             static_cast<uint16_t>(DISK_SECTORS_PER_TRACK),
             static_cast<uint16_t>(DISK_HEADS),
             start,
             0x80,
             16};
    return writeVolume(storage, uint64_t{start} * SECTOR, l, options, error);
}

bool createImageFile(const std::string& path, uint64_t bytes, std::string* error) {
    // O_EXCL makes the call fail if the path exists, so an image already there is not overwritten.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) {
            *error = path + (errno == EEXIST ? " exists already" : " cannot be created");
        }
        return false;
    }
    // Extending the empty file this way makes it read as zeros without writing them.
    bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    close(fd);
    if (!ok) {
        // Removes the file just created, so that a later attempt does not fail on its being there.
        unlink(path.c_str());
        if (error) {
            *error = path + " cannot be made " + std::to_string(bytes) + " bytes long";
        }
    }
    return ok;
}

// Accepts digits with an optional K, M or G, in either case and with or without B: "32m" gives
// 33554432. Text such as "1.5M" or "32 M" gives 0, the same result as a size of zero.
uint64_t parseSize(const std::string& text) {
    uint64_t n = 0;
    size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checked after each digit, so the running number stays far below the point where n * 10
        // would wrap.
        if (n > (1ull << 40)) {
            return 0;
        }
        ++i;
    }
    if (i == 0) {
        return 0;
    }
    std::string unit = text.substr(i);
    for (char& c : unit) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    if (unit.empty()) {
        return n;
    }
    if (unit == "K" || unit == "KB") {
        return n * 1024;
    }
    if (unit == "M" || unit == "MB") {
        return n * 1024 * 1024;
    }
    if (unit == "G" || unit == "GB") {
        return n * 1024 * 1024 * 1024;
    }
    return 0;
}

}  // namespace fat
