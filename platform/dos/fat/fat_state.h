// The volume's state behind fat::Volume: the storage, the geometry, the
// table, the directories and the open files.  Only the fat/ sources see it.
//
// Invariants:
// - File data goes to the image at once, only into clusters the file owns;
//   the table and the directory sectors wait for flushAll (fat_volume.cpp).
// - An open file's chain lists its clusters in order; chain.size() * cluster
//   bytes >= size.  Each open file is one node, shared by all its opens, and
//   found by where its directory entry lies.
// - relinked marks a node whose chain, as the image records it, was relinked
//   (grown or cut across a cluster) since the last flush.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dos/fat/fat_dir.h"
#include "platform/dos/fat/fat_table.h"
#include "platform/dos/fat/fat_volume.h"

namespace fat {

struct Volume::State {
    std::unique_ptr<Storage> storage;
    Geometry g;
    uint32_t clusterBytes = 0;
    Table table;
    Directories dirs;

    struct Node {
        int opens = 0;
        uint32_t entrySector = 0;  // where its directory entry lives
        uint32_t entryOffset = 0;
        uint8_t attributes = 0;
        uint16_t date = 0;
        uint16_t time = 0;
        uint32_t size = 0;
        std::vector<uint16_t> chain;
        bool entryDirty = false;
        bool modified = false;
        bool timeSet = false;
        bool relinked = false;
    };
    std::map<int, Node> nodes;
    int nextFile = 1;

    // A rename within a directory that took a name away and has not reached
    // the image: where the entry lies under its new name, and the name it left.
    struct HeldRename {
        uint32_t dir = 0;
        SlotPlace place;
        std::array<uint8_t, NAME_BYTES> freed{};
    };
    std::optional<HeldRename> held;

    uint64_t clusterOffset(uint32_t c) const {
        return g.volumeOffset + uint64_t{dirs.clusterSector(c)} * SECTOR_BYTES;
    }

    // ---- clusters (fat_volume.cpp) ----
    // Hands out a cluster free both now and on the image; a flush makes the
    // clusters freed since the last one usable when nothing else is left.
    bool allocate(uint16_t* out);
    void link(Node* n, uint32_t c, uint16_t v);
    // A slot for a new entry in dir: a free one, or a new cluster on a subdirectory.
    Result newSlot(uint32_t dir, Slot* freeSlot, bool haveFree);
    // Marks an entry and its long name deleted (its clusters stay as they are).
    Result dropEntry(const Slot& slot);
    // Copies the data of a chain onto fresh clusters; false (taking none)
    // when the disk has no room for the copy or the copy fails.
    bool copyChain(const std::vector<uint16_t>& chain, std::vector<uint16_t>* fresh);

    // ---- renames (fat_volume.cpp) ----
    Result renameHere(const Located& src, const Located& dst);
    // The held rename's freed name given to the entry at z, with the held
    // entry and it reaching the image together (see the invariants).
    Result renameIntoHeld(const Slot& z);
    // Puts the bytes of an entry at a slot, changed in the cache.
    Result putEntry(const SlotPlace& at, const EntryBytes& bytes);

    // ---- the ordered flush (fat_volume.cpp) ----
    bool isDirty() const;
    Result flushAll();

    // ---- files (fat_file.cpp) ----
    Node* node(int file);
    const Node* node(int file) const;
    int nodeAt(uint32_t s, uint32_t off) const;  // 0 when no file is open there
    Result openNode(const Slot& slot, int* file);
    void storeEntry(Node& n);
    // Moves a file onto fresh clusters; false, leaving it as it is, when the
    // disk has no room for the copy.
    bool relocate(Node& n);
    // Data in runs of consecutive clusters: one image transfer each.
    Result transfer(Node& n, uint32_t pos, uint8_t* buffer, uint32_t count, bool writing);
    // Grows a file's chain to hold bytes; false when the disk ran out first.
    bool reserve(Node& n, uint64_t bytes);
    Result writeAt(Node& n, uint32_t pos, const uint8_t* data, uint32_t count, uint32_t* done);
    Result zeroFill(Node& n, uint32_t to);
    void cut(Node& n, uint32_t size);
};

}  // namespace fat
