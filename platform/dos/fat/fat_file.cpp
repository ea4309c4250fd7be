// Open files: their nodes, their data in the clusters they own, growing,
// cutting and moving their chains (invariants in fat_state.h).
#include <cstring>

#include "platform/dos/fat/fat_state.h"

namespace fat {

// Keeps a node for each open directory entry and moves file data between callers and the clusters
// of the node's chain. The calls look a node up by its file number, check that the request is
// allowed, and leave the work to writeAt, zeroFill, cut and transfer. Size and chain change in the
// node first, with entryDirty set; storeEntry copies them into the cached directory sector, and
// close runs flushAll. Opens of the same entry share one node and number, counted in opens, so
// they see the same size and chain.
Volume::State::Node* Volume::State::node(int file) {
    auto it = nodes.find(file);
    return it == nodes.end() ? nullptr : &it->second;
}

const Volume::State::Node* Volume::State::node(int file) const {
    auto it = nodes.find(file);
    return it == nodes.end() ? nullptr : &it->second;
}

// Finds the node by where its entry lies, which identifies a file without its path. 0 means none,
// so it cannot serve as a file number.
int Volume::State::nodeAt(uint32_t s, uint32_t off) const {
    for (const auto& [id, n] : nodes) {
        if (n.entrySector == s && n.entryOffset == off) {
            return id;
        }
    }
    return 0;
}

// The node joins the map after the checks, so a damaged file leaves nothing behind and uses up no
// number.
Result Volume::State::openNode(const Slot& slot, int* file) {
    int existing = nodeAt(slot.sector, slot.offset);
    if (existing) {
        ++nodes[existing].opens;
        *file = existing;
        return Result::Ok;
    }
    ConstDirEntry e = slot.entry();
    Node n;
    n.opens = 1;
    n.entrySector = slot.sector;
    n.entryOffset = slot.offset;
    n.attributes = e.attributes();
    n.time = e.time();
    n.date = e.date();
    n.size = e.size();
    // A start of 0 belongs to a file without clusters, so there is no chain to walk.
    if (e.startCluster() != 0) {
        Result r = table.walk(e.startCluster(), &n.chain);
        if (r != Result::Ok) {
            return r;
        }
    }
    if (uint64_t{n.chain.size()} * clusterBytes < n.size) {
        return Result::Damaged;  // the size runs past the chain
    }
    int id = nextFile++;
    nodes.emplace(id, std::move(n));
    *file = id;
    return Result::Ok;
}

// Writes to the cached sector, not to the image. If the sector cannot be read, entryDirty stays
// set and the node's changes remain pending.
void Volume::State::storeEntry(Node& n) {
    DirEntry e(nullptr);
    if (dirs.entryAt(n.entrySector, n.entryOffset, &e) != Result::Ok) {
        return;
    }
    e.setAttributes(n.attributes);
    e.setTime(n.date, n.time);
    e.setStartCluster(n.chain.empty() ? 0 : n.chain[0]);
    e.setSize(n.size);
    dirs.markDirty(n.entrySector);
    n.entryDirty = false;
}

// Moves the file to a copied chain. The old clusters are released after the copy has succeeded, so
// a failure leaves the node with its old chain; an empty file has nothing to move.
bool Volume::State::relocate(Node& n) {
    n.relinked = false;
    if (n.chain.empty()) {
        return true;
    }
    std::vector<uint16_t> fresh;
    if (!copyChain(n.chain, &fresh)) {
        return false;
    }
    for (uint16_t c : n.chain) {
        table.release(c);
    }
    n.chain = fresh;
    n.entryDirty = true;
    return true;
}

// Moves count bytes in as few storage calls as the chain allows, joining clusters that follow one
// another. With 2048-byte clusters and chain 5, 6, 7, 10, a request for 6000 bytes at 1000 first
// moves 3 * 2048 - 1000 = 5144 bytes, then 856 from cluster 10. The caller must have reserved the
// chain.
Result Volume::State::transfer(Node& n, uint32_t pos, uint8_t* buffer, uint32_t count,
                               bool writing) {
    while (count > 0) {
        uint32_t index = pos / clusterBytes;
        uint32_t within = pos % clusterBytes;
        if (index >= n.chain.size()) {
            return Result::Damaged;
        }
        uint32_t runEnd = index + 1;
        // Stops growing the run once it covers the request, so a short transfer does not scan the
        // rest of a long chain.
        while (runEnd < n.chain.size() && n.chain[runEnd] == n.chain[runEnd - 1] + 1 &&
               uint64_t{runEnd - index} * clusterBytes - within < count) {
            ++runEnd;
        }
        uint64_t span = uint64_t{runEnd - index} * clusterBytes - within;
        uint32_t piece = span < count ? static_cast<uint32_t>(span) : count;
        uint64_t at = clusterOffset(n.chain[index]) + within;
        bool ok = writing ? storage->write(at, buffer, piece) : storage->read(at, buffer, piece);
        if (!ok) {
            return Result::IoError;
        }
        pos += piece;
        buffer += piece;
        count -= piece;
    }
    return Result::Ok;
}

bool Volume::State::reserve(Node& n, uint64_t bytes) {
    // Rounds up to whole clusters: 4097 bytes need 3 clusters of 2048. The sum is 64-bit, so sizes
    // near 4 GB do not wrap.
    uint64_t need = (bytes + clusterBytes - 1) / clusterBytes;
    while (n.chain.size() < need) {
        uint16_t c;
        if (!allocate(&c)) {
            // Clusters gained before the disk filled stay in the chain, and writeAt uses them for
            // a partial write.
            return false;
        }
        // The first cluster has no predecessor to link from; storeEntry puts its number in the
        // entry instead.
        if (!n.chain.empty()) {
            link(&n, n.chain.back(), c);
        }
        n.chain.push_back(c);
        n.entryDirty = true;
    }
    return true;
}

// A full disk is not an error here: the result is Ok and done tells how much fitted. Callers must
// compare done with count.
Result Volume::State::writeAt(Node& n, uint32_t pos, const uint8_t* data, uint32_t count,
                              uint32_t* done) {
    *done = 0;
    if (pos > n.size) {
        // Fills the gap with zeros so that old cluster contents do not show up in the file.
        // zeroFill calls back with pos equal to the size, so this branch is not entered again.
        Result r = zeroFill(n, pos);
        if (r != Result::Ok) {
            return r;
        }
        if (n.size < pos) {
            return Result::Ok;  // the disk filled before the gap did
        }
    }
    uint64_t end = uint64_t{pos} + count;
    // The entry's size field has 32 bits, so the end is held at 0xFFFFFFFF, which also keeps pos +
    // amount from wrapping.
    if (end > 0xFFFFFFFFu) {
        end = 0xFFFFFFFFu;
    }
    // The result can be ignored, because the room computed next shows how far the chain really
    // got.
    reserve(n, end);
    uint64_t room = uint64_t{n.chain.size()} * clusterBytes;
    if (end > room) {
        end = room;
    }
    uint32_t amount = end > pos ? static_cast<uint32_t>(end - pos) : 0;
    if (amount > 0) {
        // The cast is for the shared signature; with writing true, transfer hands the buffer to
        // the storage's write.
        Result r = transfer(n, pos, const_cast<uint8_t*>(data), amount, true);
        if (r != Result::Ok) {
            return r;
        }
    }
    if (pos + amount > n.size) {
        n.size = pos + amount;
    }
    n.modified = true;
    n.entryDirty = true;
    *done = amount;
    return Result::Ok;
}

// Appends zeros in pieces of up to eight clusters. A short piece means the disk is full and still
// returns Ok, so the caller checks whether size reached the target.
Result Volume::State::zeroFill(Node& n, uint32_t to) {
    std::vector<uint8_t> zero(clusterBytes * 8, 0);
    while (n.size < to) {
        uint32_t piece = to - n.size;
        if (piece > zero.size()) {
            piece = static_cast<uint32_t>(zero.size());
        }
        uint32_t done = 0;
        Result r = writeAt(n, n.size, zero.data(), piece, &done);
        if (r != Result::Ok) {
            return r;
        }
        if (done < piece) {
            return Result::Ok;
        }
    }
    return Result::Ok;
}

// Expects a size no larger than the present one. Cutting to 4097 bytes with 2048-byte clusters
// keeps 3; the third becomes the end of the chain. At size 0 nothing is left to mark, and
// storeEntry records a start of 0.
void Volume::State::cut(Node& n, uint32_t size) {
    size_t keep = (uint64_t{size} + clusterBytes - 1) / clusterBytes;
    if (keep < n.chain.size()) {
        for (size_t i = keep; i < n.chain.size(); ++i) {
            table.release(n.chain[i]);
        }
        if (keep > 0) {
            link(&n, n.chain[keep - 1], END);
        }
        n.chain.resize(keep);
    }
    n.size = size;
    n.modified = true;
    n.entryDirty = true;
}

// ---- the file calls ----

Result Volume::open(const Path& path, bool forWriting, int* file) {
    if (forWriting && !writable()) {
        return Result::WriteProtected;
    }
    Located at;
    Result r = s_->dirs.locate(path, &at);
    if (r != Result::Ok) {
        return r;
    }
    uint8_t attributes = at.slot.entry().attributes();
    if ((attributes & ATTR_DIRECTORY) || (forWriting && (attributes & ATTR_READONLY))) {
        return Result::Denied;
    }
    return s_->openNode(at.slot, file);
}

Result Volume::create(const Path& path, uint8_t attributes, int* file) {
    if (!writable()) {
        return Result::WriteProtected;
    }
    Located at;
    Result r = s_->dirs.locate(path, &at);
    uint16_t date, time;
    dosNow(&date, &time);
    // Directory and label bits from the caller are masked off, so the new entry is an ordinary
    // file, and the archive bit is added.
    uint8_t attr = static_cast<uint8_t>((attributes & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM)) |
                                        ATTR_ARCHIVE);
    if (r == Result::Ok) {
        if (at.slot.entry().attributes() & (ATTR_DIRECTORY | ATTR_READONLY)) {
            return Result::Denied;
        }
        if ((r = s_->openNode(at.slot, file)) != Result::Ok) {
            return r;
        }
        State::Node& n = s_->nodes[*file];
        // An existing file keeps its entry and loses its contents, also for others who have it
        // open, since they share the node.
        s_->cut(n, 0);
        n.attributes = attr;
        n.date = date;
        n.time = time;
        // Forgets a time set earlier, so close stamps the file with the current one.
        n.timeSet = false;
        return Result::Ok;
    }
    if (r != Result::NotFound) {
        return r;
    }
    if ((r = s_->newSlot(at.parent, &at.freeSlot, at.haveFree)) != Result::Ok) {
        return r;
    }
    DirEntry e(nullptr);
    if ((r = s_->dirs.entryAt(at.freeSlot.sector, at.freeSlot.offset, &e)) != Result::Ok) {
        return r;
    }
    e.make(at.name, attr, date, time);
    s_->dirs.markDirty(at.freeSlot.sector);
    // openNode reads the slot's own bytes, not the cache, so the new entry is copied into it. Its
    // start is 0 and the node begins without a chain.
    Slot made = at.freeSlot;
    std::memcpy(made.raw.bytes.data(), e.raw(), ENTRY_BYTES);
    if ((r = s_->openNode(made, file)) != Result::Ok) {
        return r;
    }
    s_->nodes[*file].modified = true;
    return Result::Ok;
}

Result Volume::read(int file, uint32_t position, void* buffer, uint32_t count, uint32_t* done) {
    *done = 0;
    State::Node* n = s_->node(file);
    if (!n) {
        return Result::Denied;
    }
    // Reading at or past the end succeeds with done at 0. The test also keeps the subtraction
    // below from wrapping.
    if (position >= n->size) {
        return Result::Ok;
    }
    uint32_t amount = n->size - position < count ? n->size - position : count;
    Result r = s_->transfer(*n, position, static_cast<uint8_t*>(buffer), amount, false);
    if (r == Result::Ok) {
        *done = amount;
    }
    return r;
}

Result Volume::write(int file, uint32_t position, const void* buffer, uint32_t count,
                     uint32_t* done) {
    *done = 0;
    State::Node* n = s_->node(file);
    if (!n) {
        return Result::Denied;
    }
    if (!writable()) {
        return Result::WriteProtected;
    }
    return s_->writeAt(*n, position, static_cast<const uint8_t*>(buffer), count, done);
}

Result Volume::truncate(int file, uint32_t size) {
    State::Node* n = s_->node(file);
    if (!n) {
        return Result::Denied;
    }
    if (!writable()) {
        return Result::WriteProtected;
    }
    // Growing writes zeros and reports DiskFull if they do not all fit; the part that fitted stays
    // in the file.
    if (size > n->size) {
        Result r = s_->zeroFill(*n, size);
        return r == Result::Ok && n->size < size ? Result::DiskFull : r;
    }
    s_->cut(*n, size);
    return Result::Ok;
}

uint32_t Volume::fileSize(int file) const {
    const State::Node* n = s_->node(file);
    return n ? n->size : 0;
}

Result Volume::fileTime(int file, uint16_t* date, uint16_t* time) const {
    const State::Node* n = s_->node(file);
    if (!n) {
        return Result::Denied;
    }
    *date = n->date;
    *time = n->time;
    return Result::Ok;
}

Result Volume::setFileTime(int file, uint16_t date, uint16_t time) {
    State::Node* n = s_->node(file);
    if (!n) {
        return Result::Denied;
    }
    n->date = date;
    n->time = time;
    // Makes close keep this time instead of stamping its own.
    n->timeSet = true;
    n->entryDirty = true;
    return Result::Ok;
}

Result Volume::close(int file) {
    State::Node* n = s_->node(file);
    if (!n) {
        return Result::Denied;
    }
    // The stamp comes before the flush, and the flush before the node is erased, so the final time
    // and size are still in nodes when flushAll runs. The close takes effect even if the flush
    // reports an error, which is returned.
    if (n->modified && !n->timeSet) {
        dosNow(&n->date, &n->time);
        n->entryDirty = true;
    }
    Result r = s_->flushAll();
    if (--n->opens == 0) {
        s_->nodes.erase(file);
    }
    return r;
}

}  // namespace fat
