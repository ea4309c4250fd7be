// Little-endian fields of boot sectors, tables and directory entries.
#pragma once

#include <cstdint>

namespace fat {

// Reads and writes 16-bit and 32-bit numbers byte by byte, low byte first, so p needs no alignment
// and the host's byte order plays no part; 0x1234 is stored as 0x34, 0x12.
inline uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Keeps the low 16 bits of v and drops the rest, which lets put32 pass its whole value for the low
// half.
inline void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

}  // namespace fat
