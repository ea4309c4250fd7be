// The allocation table: its 12- and 16-bit encodings, the chains, the clusters
// handed out, and its writes to the image (invariants in fat_table.h).
#include "platform/dos/fat/fat_table.h"

#include <cstring>

#include "platform/dos/fat/fat_bytes.h"
#include "platform/dos/fat/fat_entry.h"

namespace fat {

namespace {

// Keeps two decoded views of the allocation table, now_ for the volume as it stands and disk_ for
// what the image records, and turns them into packed 12- or 16-bit entries only for storage. load
// fills both views; taking, linking and releasing clusters changes now_ alone, until write encodes
// the table it is given and makes that the new disk_. A cluster is handed out only when both views
// call it free.
constexpr uint32_t FAT12_MASK = 0xFFF;
constexpr uint32_t FAT12_BAD = 0xFF7;
constexpr uint32_t FAT12_END_MIN = 0xFF8;  // 0xFF8 .. 0xFFF all end a chain
constexpr uint32_t FAT16_END_MIN = 0xFFF8;

}  // namespace

uint16_t decodeTableEntry(const uint8_t* table, int fatBits, uint32_t c) {
    uint32_t v;
    if (fatBits == 12) {
        // Two 12-bit entries share three bytes. With bytes 3 to 5 holding 03 40 00, cluster 2
        // reads 0x4003 at offset 3 and masks it to 3, while cluster 3 reads 0x0040 at offset 4 and
        // shifts it to 4.
        uint32_t off = c * 3 / 2;
        v = table[off] | (table[off + 1] << 8);
        v = (c & 1) ? v >> 4 : v & FAT12_MASK;
        if (c >= 2 && v >= FAT12_END_MIN) {
            return END;
        }
        if (c >= 2 && v == FAT12_BAD) {
            return BAD;
        }
        return static_cast<uint16_t>(v);
    }
    v = le16(table + c * 2);
    if (c >= 2 && v >= FAT16_END_MIN) {
        return END;
    }
    return static_cast<uint16_t>(v);  // 0xFFF7 is BAD as it stands
}

void encodeTableEntry(uint8_t* table, int fatBits, uint32_t c, uint16_t value) {
    if (fatBits != 12) {
        put16(table + c * 2, value);
        return;
    }
    uint32_t w = value;
    if (c >= 2 && value == END) {
        w = FAT12_MASK;
    } else if (c >= 2 && value == BAD) {
        w = FAT12_BAD;
    }
    w &= FAT12_MASK;
    uint32_t off = c * 3 / 2;
    // The byte shared with the neighbouring entry keeps the neighbour's half. Storing 0xABC for
    // cluster 3 puts C in the high half of byte 4 and AB in byte 5.
    if (c & 1) {
        table[off] = static_cast<uint8_t>((table[off] & 0x0F) | ((w & 0x0F) << 4));
        table[off + 1] = static_cast<uint8_t>(w >> 4);
    } else {
        table[off] = static_cast<uint8_t>(w);
        table[off + 1] = static_cast<uint8_t>((table[off + 1] & 0xF0) | (w >> 8));
    }
}

// Keeps a pointer to storage for later writes, so the storage must outlive the table.
bool Table::load(Storage& storage, const Geometry& g, std::string* why) {
    storage_ = &storage;
    start_ = g.volumeOffset + uint64_t{g.fatStart} * SECTOR_BYTES;
    sectorsPerCopy_ = g.sectorsPerFat;
    copies_ = g.fatCount;
    clusters_ = g.clusterCount;
    bits_ = g.fatBits;
    bytes_.resize(size_t{sectorsPerCopy_} * SECTOR_BYTES);
    if (!storage.read(start_, bytes_.data(), bytes_.size())) {
        if (why) {
            *why = "the FAT cannot be read";
        }
        return false;
    }
    now_.resize(clusters_ + 2);
    free_ = 0;
    for (uint32_t c = 0; c < clusters_ + 2; ++c) {
        now_[c] = decodeTableEntry(bytes_.data(), bits_, c);
        if (c >= 2 && now_[c] == FREE) {
            ++free_;
        }
    }
    disk_ = now_;
    return true;
}

// The count moves only when an entry crosses between free and used, so relinking a used cluster
// leaves it alone. c is not checked, and must be 2 or more for the count to hold.
void Table::set(uint32_t c, uint16_t value) {
    if (now_[c] == FREE && value != FREE) {
        --free_;
    } else if (now_[c] != FREE && value == FREE) {
        ++free_;
    }
    now_[c] = value;
}

bool Table::takeFresh(uint16_t* out) {
    for (uint32_t k = 0; k < clusters_; ++k) {
        // Searches round from the rover, wrapping past the last cluster: with 5 clusters (2 to 6)
        // and the rover at 5, the order is 5, 6, 2, 3, 4.
        uint32_t c = 2 + (rover_ - 2 + k) % clusters_;
        if (now_[c] == FREE && disk_[c] == FREE) {
            set(c, END);
            rover_ = c + 1 < clusters_ + 2 ? c + 1 : 2;
            *out = static_cast<uint16_t>(c);
            return true;
        }
    }
    return false;
}

// Each cluster found is marked END at once, so the next search passes over it. If the clusters run
// out, those taken go back and are fresh again, since disk_ still has them free. A count of 0
// succeeds with an empty chain.
bool Table::takeFreshChain(size_t count, std::vector<uint16_t>* out) {
    out->clear();
    // The rover stays where it is: the next takeFresh starts from it again.
    for (size_t i = 0; i < count; ++i) {
        bool found = false;
        for (uint32_t k = 0; k < clusters_ && !found; ++k) {
            uint32_t c = 2 + (rover_ - 2 + k) % clusters_;
            if (now_[c] == FREE && disk_[c] == FREE) {
                set(c, END);
                out->push_back(static_cast<uint16_t>(c));
                found = true;
            }
        }
        if (!found) {
            for (uint16_t c : *out) {
                release(c);
            }
            out->clear();
            return false;
        }
    }
    // The last cluster keeps its END; clusters 5, 6, 2 become 5 to 6 and 6 to 2.
    for (size_t i = 0; i + 1 < out->size(); ++i) {
        set((*out)[i], (*out)[i + 1]);
    }
    return true;
}

void Table::release(uint32_t c) {
    if (valid(c) && now_[c] != FREE) {
        set(c, FREE);
    }
}

// A start of 0 is Damaged, so callers must handle a file without clusters themselves. On Damaged,
// out holds the clusters passed so far.
Result Table::walk(uint32_t start, std::vector<uint16_t>* out) const {
    out->clear();
    uint32_t c = start;
    while (true) {
        if (!valid(c) || now_[c] == FREE || now_[c] == BAD) {
            return Result::Damaged;
        }
        // A chain without repeats has at most clusters_ members, so needing one more proves a
        // loop.
        if (out->size() >= clusters_) {
            return Result::Damaged;  // a loop
        }
        out->push_back(static_cast<uint16_t>(c));
        uint16_t next = now_[c];
        if (next == END) {
            return Result::Ok;
        }
        c = next;
    }
}

// Must be asked before the final write, which makes disk_ equal to now_ and empties this list.
std::vector<uint16_t> Table::freedSinceWrite() const {
    std::vector<uint16_t> freed;
    for (uint32_t c = 2; c < clusters_ + 2; ++c) {
        if (disk_[c] != FREE && now_[c] == FREE) {
            freed.push_back(static_cast<uint16_t>(c));
        }
    }
    return freed;
}

Result Table::write(const std::vector<uint16_t>& want) {
    // Starting from the bytes last held keeps entries 0 and 1 and any unused tail as they were
    // read.
    std::vector<uint8_t> bytes = bytes_;
    for (uint32_t c = 2; c < clusters_ + 2; ++c) {
        encodeTableEntry(bytes.data(), bits_, c, want[c]);
    }
    // These starting values leave first above last when no sector differs, and the storage write
    // is then skipped.
    uint32_t first = sectorsPerCopy_, last = 0;
    for (uint32_t s = 0; s < sectorsPerCopy_; ++s) {
        size_t at = size_t{s} * SECTOR_BYTES;
        if (std::memcmp(&bytes[at], &bytes_[at], SECTOR_BYTES) != 0) {
            if (first == sectorsPerCopy_) {
                first = s;
            }
            last = s;
        }
    }
    if (first <= last) {
        std::vector<uint8_t> span;
        for (uint32_t k = 0; k < copies_; ++k) {
            // With two copies of 9 sectors and changes in sectors 3 to 4, the span is sectors 3 to
            // 8 of the first copy, then 0 to 4 of the second: 11 adjoining sectors in one write.
            uint32_t from = k == 0 ? first : 0;
            uint32_t to = k + 1 == copies_ ? last + 1 : sectorsPerCopy_;
            span.insert(span.end(), bytes.begin() + from * SECTOR_BYTES,
                        bytes.begin() + to * SECTOR_BYTES);
        }
        if (!storage_->write(start_ + uint64_t{first} * SECTOR_BYTES, span.data(), span.size())) {
            return Result::IoError;
        }
        // Updated only after the write succeeds, so after a failure the next call finds the same
        // differences and writes them again.
        bytes_ = bytes;
    }
    disk_ = want;
    return Result::Ok;
}

}  // namespace fat
