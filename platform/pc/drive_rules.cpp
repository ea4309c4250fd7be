// The drive rules of the machine's profile.
#include "platform/pc/drive_rules.h"

#include "platform/pc/text.h"

const std::vector<FloppyFormat>& floppyFormats() {
    static const std::vector<FloppyFormat> formats = {
        {"160K", 320, 1, 64, 0xFE, 1, 8, 1, false},
        {"180K", 360, 1, 64, 0xFC, 2, 9, 1, false},
        {"320K", 640, 2, 112, 0xFF, 1, 8, 2, false},
        {"360K", 720, 2, 112, 0xFD, 2, 9, 2, true},
        {"720K", 1440, 2, 112, 0xF9, 3, 9, 2, true},
        {"1.2M", 2400, 1, 224, 0xF9, 7, 15, 2, true},
        {"1.44M", 2880, 1, 224, 0xF0, 9, 18, 2, true},
        {"2.88M", 5760, 2, 240, 0xF0, 9, 36, 2, false}};
    return formats;
}

unsigned floppyDataClusters(const FloppyFormat& f) {
    // Each root entry takes 32 bytes, rounded up to whole sectors: the 224 entries of a 1.44M disk
    // fill 14.
    unsigned rootSectors = (f.rootEntries * 32u + 511u) / 512u;
    // One boot sector and two FATs come off as well: for 1.44M, 2880 - 1 - 18 - 14 leaves 2847
    // sectors, and as many clusters at one sector each.
    unsigned dataSectors = f.totalSectors - 1u - 2u * f.sectorsPerFat - rootSectors;
    return dataSectors / f.sectorsPerCluster;
}

const FloppyFormat* floppyFormatNamed(const std::string& name) {
    for (const FloppyFormat& f : floppyFormats()) {
        // A format in the table may still be refused: "320K" gives nullptr because its folderDrive
        // is false. The name must match exactly, case included.
        if (f.folderDrive && name == f.name) {
            return &f;
        }
    }
    return nullptr;
}

char driveLetterOf(char c) {
    char letter = upperAscii(c);
    return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

bool clusterSizeAllowed(uint64_t bytes) {
    // A power of two has a single bit set, so clearing the lowest one leaves zero.
    return bytes >= 512 && bytes <= 32768 && (bytes & (bytes - 1)) == 0;
}

bool diskCountAllowed(bool floppy, size_t disks) {
    return floppy ? disks >= 1 : disks == 1;
}
