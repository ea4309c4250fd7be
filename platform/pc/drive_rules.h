// What a drive of the machine's profile may be.  Option parsing refuses a
// value early with the option's own words; booting holds a profile built in
// code to the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FloppyFormat {
    const char* name;  // as a profile names it: 360K, 720K, 1.2M, 1.44M
    unsigned sectorsPerCluster;
    unsigned clusters;  // the data area DOS leaves once it has formatted the disk
};

// A floppy drive given no format has this one.
inline constexpr const char DEFAULT_FLOPPY_FORMAT[] = "1.44M";

// The format of that name, or nullptr.
const FloppyFormat* floppyFormatNamed(const std::string& name);

// The drive letter upper-cased, or 0 when c is no letter.
char driveLetterOf(char c);

// A hard disk's cluster: a power of two from 512 to 32768 bytes.
bool clusterSizeAllowed(uint64_t bytes);

// A floppy drive holds one or more disks; a hard disk maps onto one folder.
bool diskCountAllowed(bool floppy, size_t disks);
