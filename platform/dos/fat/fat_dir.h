// Directories: a cache of their sectors, the walk over their entries, the
// entry a path names with a free slot beside it, and new directory clusters.
//
// Invariants:
// - A directory is named by its first cluster, the root by 0.  The root's
//   sectors are its fixed area, a subdirectory's those of its chain.
// - The cache holds directory sectors only; a dirty one holds changes the
//   image has not yet had, and reaches it only through writeDirty.
// - A sector of a freed cluster leaves the cache (forget) when the image
//   records the cluster free, so a cluster given out again is read afresh.
// - No walk goes past a directory's last slot, the root's entry count, or
//   its first never-used entry (nothing in use follows it).
// - Dirty sectors reach the image in the order of their last change, so an
//   operation that changes several orders their writes by the order of its
//   changes.
// - A file's long-name slots go with its entry: renamed or deleted, the
//   entry loses them.  A long name spread over two sectors goes in two
//   writes; a kill between leaves parts of it that name nothing, which DOS
//   never reads and fsck.fat removes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/dos/fat/fat_entry.h"
#include "platform/dos/fat/fat_table.h"
#include "platform/dos/fat/fat_volume.h"

namespace fat {

// Where an entry lies.
struct SlotPlace {
    uint32_t sector = 0;
    uint32_t offset = 0;
};

// A directory entry found by a walk: where it lies, its bytes then, and the
// long-name slots right before it that carry its checksum.
struct Slot {
    uint32_t sector = 0;
    uint32_t offset = 0;
    EntryBytes raw;
    std::vector<SlotPlace> longName;
    ConstDirEntry entry() const { return raw.view(); }
};

// What a path names: its parent directory, its entry when there is one, and
// a free slot in the parent when there is one.
struct Located {
    uint32_t parent = 0;
    Slot slot;
    Slot freeSlot;
    bool haveFree = false;
    uint8_t name[NAME_BYTES] = {};
};

// A slot met on a walk, in place in the cached sector.
struct SlotRef {
    uint32_t sector;
    uint32_t offset;
    uint8_t* data;  // the sector's bytes
    DirEntry entry() const { return DirEntry(data + offset); }
};

class Directories {
   public:
    void attach(Storage& storage, const Geometry& g, const Table& table);

    uint32_t clusterSector(uint32_t c) const {
        return g_->dataStart + (c - 2) * g_->sectorsPerCluster;
    }

    // A directory sector's bytes in the cache, read on first use.
    Result sector(uint32_t s, uint8_t** data);
    // The entry at a slot, in place.
    Result entryAt(uint32_t s, uint32_t offset, DirEntry* out);
    void markDirty(uint32_t s);
    bool dirty() const;
    Result writeDirty();
    void forget(uint32_t cluster);

    Result sectorsOf(uint32_t dir, std::vector<uint32_t>* out) const;
    // Visits the directory's slots in order up to and with its first
    // never-used one; visit returns false to stop early.
    Result scan(uint32_t dir, const std::function<bool(const SlotRef&)>& visit);
    // Finds name in the directory; a free slot (deleted or past the end) is
    // reported in freeSlot when one exists and haveFree is given.
    Result find(uint32_t dir, const uint8_t name[NAME_BYTES], Slot* found, Slot* freeSlot,
                bool* haveFree);
    // The directory the first count components lead to.
    Result directoryOf(const Path& path, size_t count, uint32_t* dir);
    // The entry a path names (NotFound when its parent has none of the name).
    Result locate(const Path& path, Located* out);

    // A new directory cluster goes to the image at once, zeroed, with first
    // at its start (the dot entries of a new directory), so an entry that
    // reaches it never finds junk.
    Result initCluster(uint16_t c, const uint8_t* first, size_t firstBytes);
    // The first free slot of a sector of the directory other than the slot
    // at skip; false when it has none.
    Result freeSlotIn(uint32_t dir, uint32_t s, uint32_t skip, SlotPlace* out, bool* found);
    // Marks the long-name slots of the entry free (DOS keeps no long names,
    // and one left behind would name nothing or the wrong file).
    Result dropLongName(const Slot& slot);

   private:
    struct CachedSector {
        std::array<uint8_t, SECTOR_BYTES> data;
        bool dirty = false;
        uint64_t changed = 0;  // when it was last made dirty
    };
    uint64_t offsetOf(uint32_t s) const { return g_->volumeOffset + uint64_t{s} * SECTOR_BYTES; }
    uint32_t slotsIn(uint32_t dir, size_t sectorCount) const;

    Storage* storage_ = nullptr;
    const Geometry* g_ = nullptr;
    const Table* table_ = nullptr;
    std::map<uint32_t, CachedSector> sectors_;
    uint64_t changes_ = 0;
};

}  // namespace fat
