// A directory entry: 32 bytes of a directory sector, read and written through
// named fields.  The view holds only a pointer, so it works in place on the
// cached sector or on a copy, and every field is little-endian whatever the
// host's byte order.  Long-name slots are entries too, with fields of their
// own; a view says which kind it looks at.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/dos/fat/fat_bytes.h"
#include "platform/dos/fat/fat_volume.h"

namespace fat {

constexpr uint32_t SECTOR_BYTES = 512;
constexpr uint32_t ENTRY_BYTES = 32;
constexpr uint32_t ENTRIES_PER_SECTOR = SECTOR_BYTES / ENTRY_BYTES;
constexpr uint8_t NAME_BYTES = 11;
constexpr uint8_t DELETED_MARK = 0xE5;
constexpr uint8_t KEPT_E5 = 0x05;         // a name's first byte 0xE5, as the entry keeps it
constexpr uint8_t LAST_LONG_PART = 0x40;  // in the ordinal of a long name's last slot

// Where each field lies in the 32 bytes.
namespace entry_field {
constexpr uint32_t NAME = 0;
constexpr uint32_t ATTRIBUTES = 11;
constexpr uint32_t TIME = 22;
constexpr uint32_t DATE = 24;
constexpr uint32_t START = 26;
constexpr uint32_t SIZE = 28;
constexpr uint32_t LONG_CHECKSUM = 13;  // in a long-name slot
}  // namespace entry_field

template <typename Byte>
class BasicEntry {
    static constexpr bool WRITABLE = !std::is_const_v<Byte>;

   public:
    explicit BasicEntry(Byte* raw) : p_(raw) {}
    // A writable view reads as a read-only one.
    operator BasicEntry<const uint8_t>() const { return BasicEntry<const uint8_t>(p_); }

    Byte* raw() const { return p_; }
    const uint8_t* name() const { return p_ + entry_field::NAME; }
    uint8_t attributes() const { return p_[entry_field::ATTRIBUTES]; }
    uint16_t time() const { return le16(p_ + entry_field::TIME); }
    uint16_t date() const { return le16(p_ + entry_field::DATE); }
    uint16_t startCluster() const { return le16(p_ + entry_field::START); }
    uint32_t size() const { return le32(p_ + entry_field::SIZE); }
    uint8_t longChecksum() const { return p_[entry_field::LONG_CHECKSUM]; }

    // Never used: nothing is used after it in the directory.
    bool isEnd() const { return p_[0] == 0x00; }
    bool isDeleted() const { return p_[0] == DELETED_MARK; }
    bool isFree() const { return isEnd() || isDeleted(); }
    bool isLongName() const { return (attributes() & ATTR_LONG_NAME) == ATTR_LONG_NAME; }
    bool isLabel() const { return !isLongName() && (attributes() & ATTR_LABEL); }
    bool isDirectory() const { return !isLongName() && (attributes() & ATTR_DIRECTORY); }
    // "." or ".." of a subdirectory.
    bool isDot() const { return p_[0] == '.'; }
    // A file's or directory's own entry: in use, neither a long-name slot nor the label.
    bool isNamed() const { return !isFree() && !isLongName() && !(attributes() & ATTR_LABEL); }

    void clear() requires WRITABLE { std::memset(p_, 0, ENTRY_BYTES); }
    void setName(const uint8_t name[NAME_BYTES]) requires WRITABLE {
        std::memcpy(p_ + entry_field::NAME, name, NAME_BYTES);
    }
    void setAttributes(uint8_t a) requires WRITABLE { p_[entry_field::ATTRIBUTES] = a; }
    void setTime(uint16_t date, uint16_t time) requires WRITABLE {
        put16(p_ + entry_field::TIME, time);
        put16(p_ + entry_field::DATE, date);
    }
    void setStartCluster(uint16_t c) requires WRITABLE { put16(p_ + entry_field::START, c); }
    void setSize(uint32_t bytes) requires WRITABLE { put32(p_ + entry_field::SIZE, bytes); }
    void markDeleted() requires WRITABLE { p_[0] = DELETED_MARK; }
    // A fresh entry: the name, the attributes and the time, nothing else.
    void make(const uint8_t name[NAME_BYTES], uint8_t attributes, uint16_t date,
              uint16_t time) requires WRITABLE {
        clear();
        setName(name);
        setAttributes(attributes);
        setTime(date, time);
    }

   private:
    Byte* p_;
};

using DirEntry = BasicEntry<uint8_t>;
using ConstDirEntry = BasicEntry<const uint8_t>;

// The 32 bytes of an entry held apart from its sector.
struct EntryBytes {
    std::array<uint8_t, ENTRY_BYTES> bytes{};
    DirEntry view() { return DirEntry(bytes.data()); }
    ConstDirEntry view() const { return ConstDirEntry(bytes.data()); }
};

// The checksum of a short name that each of its long-name slots carries.
inline uint8_t longNameChecksum(const uint8_t name[NAME_BYTES]) {
    uint8_t sum = 0;
    for (int i = 0; i < NAME_BYTES; ++i) {
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    }
    return sum;
}

// The entry a file or directory has, as the name services report it.
Entry entryOf(ConstDirEntry e);

}  // namespace fat
