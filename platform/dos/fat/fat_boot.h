// The boot sector: where its fields lie, shared by the reader of geometries
// and the formatter, and the partition table of an MBR.
#pragma once

#include <cstdint>

namespace fat {

namespace boot_field {
constexpr uint32_t JUMP = 0;
constexpr uint32_t OEM_NAME = 3;
constexpr uint32_t BYTES_PER_SECTOR = 11;
constexpr uint32_t SECTORS_PER_CLUSTER = 13;
constexpr uint32_t RESERVED_SECTORS = 14;
constexpr uint32_t FAT_COUNT = 16;
constexpr uint32_t ROOT_ENTRIES = 17;
constexpr uint32_t TOTAL_SECTORS_16 = 19;
constexpr uint32_t MEDIA = 21;
constexpr uint32_t SECTORS_PER_FAT = 22;
constexpr uint32_t SECTORS_PER_TRACK = 24;
constexpr uint32_t HEADS = 26;
constexpr uint32_t HIDDEN_SECTORS = 28;
constexpr uint32_t TOTAL_SECTORS_32 = 32;
constexpr uint32_t DRIVE_NUMBER = 36;
constexpr uint32_t EXTENDED_SIGNATURE = 38;  // EXTENDED_MARK when the next three follow
constexpr uint32_t SERIAL = 39;
constexpr uint32_t LABEL = 43;
constexpr uint32_t FILE_SYSTEM = 54;
constexpr uint32_t BOOT_CODE = 0x3E;
constexpr uint32_t SIGNATURE = 510;  // 0x55 0xAA, also in an MBR
}  // namespace boot_field

constexpr uint8_t EXTENDED_MARK = 0x29;

// An MBR's four partition slots.
namespace partition_field {
constexpr uint32_t TABLE = 446;
constexpr uint32_t SLOT_BYTES = 16;
constexpr uint32_t STATUS = 0;
constexpr uint32_t FIRST_CHS = 1;
constexpr uint32_t TYPE = 4;
constexpr uint32_t LAST_CHS = 5;
constexpr uint32_t FIRST_SECTOR = 8;
constexpr uint32_t SECTOR_COUNT = 12;
}  // namespace partition_field
constexpr uint32_t MBR_SERIAL = 440;

// The fewest clusters a FAT16 volume has; below it the table is FAT12.
constexpr uint32_t FAT16_MIN_CLUSTERS = 4085;
// One more than the most clusters a FAT16 volume has.
constexpr uint32_t FAT32_MIN_CLUSTERS = 65525;

}  // namespace fat
