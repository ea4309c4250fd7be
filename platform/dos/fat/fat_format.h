// Blank FAT volumes: the floppy formats of the PC, and hard-disk images with
// an MBR and one FAT16 partition on a geometry of 16 heads and 63 sectors a
// track, as PC emulators expect them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/fat/fat_volume.h"
#include "platform/pc/drive_rules.h"

namespace fat {

using ::FloppyFormat;
using ::floppyFormats;
const FloppyFormat* findFloppyFormat(const std::string& name);  // nullptr when unknown
// The format whose size a geometry has, or nullptr.
const FloppyFormat* floppyFormatOf(const Geometry& g);

struct FormatOptions {
    std::string label;     // up to 11 characters; empty for none ("NO NAME")
    uint32_t serial = 0;   // the volume serial number (fixed, so images repeat)
    uint16_t date = 0x21;  // the label entry's DOS date and time
    uint16_t time = 0;
};

// Writes a blank floppy volume over the whole storage (its size must be the format's).
bool formatFloppy(Storage& storage, const FloppyFormat& format, const FormatOptions& options,
                  std::string* error);
// Writes an MBR and one FAT16 partition filling the storage's whole cylinders.
bool formatHardDisk(Storage& storage, const FormatOptions& options, std::string* error);
constexpr uint32_t DISK_HEADS = 16;
constexpr uint32_t DISK_SECTORS_PER_TRACK = 63;
constexpr uint64_t DISK_MIN_BYTES = 4ull * 1024 * 1024;
constexpr uint64_t DISK_MAX_BYTES = 2047ull * 1024 * 1024;

// The size rounded down to whole cylinders of that geometry, as PC emulators
// take a disk's size from it.
constexpr uint64_t wholeCylinders(uint64_t bytes) {
    return bytes / (uint64_t{DISK_HEADS} * DISK_SECTORS_PER_TRACK * 512) *
           (uint64_t{DISK_HEADS} * DISK_SECTORS_PER_TRACK * 512);
}

// Makes a host file of that many bytes (sparse, all zero); false when it exists.
bool createImageFile(const std::string& path, uint64_t bytes, std::string* error);
// "1440K", "1.44M", "32M", "100MB", "512000" -> bytes; 0 when not a size.
uint64_t parseSize(const std::string& text);

}  // namespace fat
