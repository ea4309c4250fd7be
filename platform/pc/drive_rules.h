// What a drive of the machine's profile may be.  Option parsing refuses a
// value early with the option's own words; booting holds a profile built in
// code to the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A floppy disk format as DOS formats it: one reserved sector, two FATs.
struct FloppyFormat {
    const char* name;  // as a profile names it: 360K, 1.44M...
    uint16_t totalSectors;
    uint8_t sectorsPerCluster;
    uint16_t rootEntries;
    uint8_t media;
    uint16_t sectorsPerFat;
    uint16_t sectorsPerTrack;
    uint16_t heads;
    bool folderDrive;  // a floppy drive of folders may have it (images have any)
};

// Every format, the one table of floppy geometry.
const std::vector<FloppyFormat>& floppyFormats();
// Clusters of the data area (the boot sector, FATs and root directory taken off).
unsigned floppyDataClusters(const FloppyFormat& format);

// A floppy drive given no format has this one.
inline constexpr const char DEFAULT_FLOPPY_FORMAT[] = "1.44M";

// The format of that name that a floppy drive of folders may have, or nullptr.
const FloppyFormat* floppyFormatNamed(const std::string& name);

// The drive letter upper-cased, or 0 when c is no letter.
char driveLetterOf(char c);

// A hard disk's cluster: a power of two from 512 to 32768 bytes.
bool clusterSizeAllowed(uint64_t bytes);

// A floppy drive holds one or more disks; a hard disk maps onto one folder.
bool diskCountAllowed(bool floppy, size_t disks);
