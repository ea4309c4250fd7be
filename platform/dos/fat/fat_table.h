// The allocation table and the cluster chains through it.
//
// Invariants:
// - at(c) is cluster c's entry as the volume now stands, onDisk(c) as the
//   image holds it; both use FREE, END for the end of a chain and BAD
//   whatever the table's width.  Entries 0 and 1 are kept as read.
// - A cluster with at(c) == FREE but onDisk(c) != FREE was freed since the
//   table was last written: takeFresh never hands it out, so a chain the
//   image still records keeps its data until the entry pointing at it is gone.
// - freeCount() is the number of c in 2 .. clusterCount + 1 with at(c) == FREE.
// - write() puts the sectors that change into every copy of the table with
//   one storage write, from the first changed sector of the first copy to the
//   last of the last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/fat/fat_volume.h"

namespace fat {

constexpr uint16_t FREE = 0;
constexpr uint16_t END = 0xFFFF;
constexpr uint16_t BAD = 0xFFF7;

// Cluster c's entry in a table of that width, in the table's own values
// turned into FREE, END and BAD (entries 0 and 1 as they stand).
uint16_t decodeTableEntry(const uint8_t* table, int fatBits, uint32_t c);
void encodeTableEntry(uint8_t* table, int fatBits, uint32_t c, uint16_t value);

class Table {
   public:
    // Reads the first copy; false with the reason when it cannot be read.
    bool load(Storage& storage, const Geometry& g, std::string* why);

    bool valid(uint32_t c) const { return c >= 2 && c < clusters_ + 2; }
    uint16_t at(uint32_t c) const { return now_[c]; }
    uint16_t onDisk(uint32_t c) const { return disk_[c]; }
    const std::vector<uint16_t>& now() const { return now_; }
    const std::vector<uint16_t>& disk() const { return disk_; }
    uint32_t freeCount() const { return free_; }
    bool changed() const { return now_ != disk_; }

    // Sets an entry, keeping the free count.
    void set(uint32_t c, uint16_t value);
    // A cluster free now and on the image, made the end of a chain; false
    // when there is none.
    bool takeFresh(uint16_t* out);
    void release(uint32_t c);
    // A chain of count fresh clusters, linked in order; false (taking none)
    // when there are not that many.
    bool takeFreshChain(size_t count, std::vector<uint16_t>* out);
    // The clusters of a chain from start, in order; Damaged for a link to a
    // free, bad or missing cluster and for a chain longer than the volume.
    Result walk(uint32_t start, std::vector<uint16_t>* out) const;
    // Clusters free now that the image still records in use.
    std::vector<uint16_t> freedSinceWrite() const;

    // Writes the table that want describes; onDisk() is then want.
    Result write(const std::vector<uint16_t>& want);

   private:
    Storage* storage_ = nullptr;
    uint64_t start_ = 0;  // the first copy's byte offset in the storage
    uint32_t sectorsPerCopy_ = 0;
    uint32_t copies_ = 0;
    uint32_t clusters_ = 0;
    int bits_ = 0;
    std::vector<uint16_t> now_;
    std::vector<uint16_t> disk_;
    std::vector<uint8_t> bytes_;  // the first copy as the image holds it
    uint32_t free_ = 0;
    uint32_t rover_ = 2;
};

}  // namespace fat
