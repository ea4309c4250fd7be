// The volume: mounting, the name services, clusters for files and
// directories, and the ordered flush.
//
// Invariants of the flush (what a kill between two image writes leaves):
// - flushAll writes (1) the table with only formerly free entries changed
//   (new chains, unreachable yet), (2) the directory sectors, (3) the whole
//   table, both copies from one buffer each time.  Between any two of its
//   writes the image is sound apart from clusters no entry reaches.
// - A file whose recorded chain had to be relinked (grown or cut across a
//   cluster) is first copied onto fresh clusters, so that step (2) switches
//   it from the old chain to the new in one sector.  Only on a disk too full
//   for that copy can a kill leave a chain longer than its file (its new
//   links go with step (1)), never one shorter.
// - The old entry of a file moved to another directory reaches the image
//   before the new one exists, so no kill leaves two entries on one chain.
// - A rename within a directory takes a name away.  It is held in the cache
//   until the next change to the volume, so that a rename in the same
//   directory into the freed name (a new AUTOEXEC.BAT put in place of the old one, which became
//   AUTOEXEC.KVN) reaches the image with it, and no kill finds the name
//   missing.  When the two entries share a sector, that is one write.
//   Otherwise the new file's sector goes first, after which the name still
//   has the old file and the new file's entry is gone (its clusters lost
//   for the moment) or holds a copy of the old file under its new name; then
//   the held entry's sector gives the name to the new file, and the old one
//   its new name in a spare slot of that sector (or, having none, it is the
//   copy already written).  Only with a file open on either entry, or on a
//   disk with no room for the copy, does the held rename reach the image
//   before the new name.
// - Every operation that changes the volume ends with a flush, except the
//   writes of open files, which wait for their close, and a held rename.
#include <cstring>

#include "platform/dos/fat/fat_boot.h"
#include "platform/dos/fat/fat_state.h"

namespace fat {

namespace {

const uint8_t DOT_NAME[NAME_BYTES] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const uint8_t DOT_DOT_NAME[NAME_BYTES] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

}  // namespace

// ---- clusters ----

bool Volume::State::allocate(uint16_t* out) {
    if (table.takeFresh(out)) {
        return true;
    }
    if (table.freeCount() == 0 || flushAll() != Result::Ok) {
        return false;
    }
    return table.takeFresh(out);
}

void Volume::State::link(Node* n, uint32_t c, uint16_t v) {
    if (n && table.onDisk(c) != FREE && table.onDisk(c) != v) {
        n->relinked = true;
    }
    table.set(c, v);
}

Result Volume::State::newSlot(uint32_t dir, Slot* freeSlot, bool haveFree) {
    if (haveFree) {
        return Result::Ok;
    }
    if (dir == 0) {
        return Result::DirectoryFull;
    }
    std::vector<uint16_t> chain;
    Result r = table.walk(dir, &chain);
    if (r != Result::Ok) {
        return r;
    }
    uint16_t c;
    if (!allocate(&c)) {
        return Result::DiskFull;
    }
    if ((r = dirs.initCluster(c, nullptr, 0)) != Result::Ok) {
        table.release(c);
        return r;
    }
    link(nullptr, chain.back(), c);
    freeSlot->sector = dirs.clusterSector(c);
    freeSlot->offset = 0;
    return Result::Ok;
}

Result Volume::State::dropEntry(const Slot& slot) {
    DirEntry e(nullptr);
    Result r = dirs.dropLongName(slot);
    if (r == Result::Ok) {
        r = dirs.entryAt(slot.sector, slot.offset, &e);
    }
    if (r == Result::Ok) {
        e.markDeleted();
        dirs.markDirty(slot.sector);
    }
    return r;
}

bool Volume::State::copyChain(const std::vector<uint16_t>& chain, std::vector<uint16_t>* fresh) {
    if (!table.takeFreshChain(chain.size(), fresh)) {
        return false;
    }
    std::vector<uint8_t> buf(clusterBytes);
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!storage->read(clusterOffset(chain[i]), buf.data(), buf.size()) ||
            !storage->write(clusterOffset((*fresh)[i]), buf.data(), buf.size())) {
            for (uint16_t f : *fresh) {
                table.release(f);
            }
            fresh->clear();
            return false;
        }
    }
    return true;
}

// ---- renames ----

Result Volume::State::putEntry(const SlotPlace& at, const EntryBytes& bytes) {
    DirEntry e(nullptr);
    Result r = dirs.entryAt(at.sector, at.offset, &e);
    if (r == Result::Ok) {
        std::memcpy(e.raw(), bytes.bytes.data(), ENTRY_BYTES);
        dirs.markDirty(at.sector);
    }
    return r;
}

Result Volume::State::renameHere(const Located& src, const Located& dst) {
    if (held && held->dir == dst.parent &&
        std::memcmp(held->freed.data(), dst.name, NAME_BYTES) == 0) {
        return renameIntoHeld(src.slot);
    }
    Result r = flushAll();  // an earlier held rename goes first
    if (r != Result::Ok) {
        return r;
    }
    EntryBytes renamed = src.slot.raw;
    renamed.view().setName(dst.name);
    if ((r = dirs.dropLongName(src.slot)) != Result::Ok ||
        (r = putEntry({src.slot.sector, src.slot.offset}, renamed)) != Result::Ok) {
        return r;
    }
    HeldRename h;
    h.dir = src.parent;
    h.place = {src.slot.sector, src.slot.offset};
    std::memcpy(h.freed.data(), src.name, NAME_BYTES);
    held = h;
    return Result::Ok;
}

Result Volume::State::renameIntoHeld(const Slot& z) {
    const HeldRename h = *held;
    const SlotPlace zAt{z.sector, z.offset};
    EntryBytes newFile = z.raw;  // the entry that takes the name
    newFile.view().setName(h.freed.data());
    Result r = dirs.dropLongName(z);
    if (r != Result::Ok) {
        return r;
    }
    DirEntry heldEntry(nullptr);
    if ((r = dirs.entryAt(h.place.sector, h.place.offset, &heldEntry)) != Result::Ok) {
        return r;
    }
    EntryBytes oldFile;
    std::memcpy(oldFile.bytes.data(), heldEntry.raw(), ENTRY_BYTES);
    bool apart = z.sector != h.place.sector && !nodeAt(z.sector, z.offset) &&
                 !nodeAt(h.place.sector, h.place.offset);
    SlotPlace spare;
    bool haveSpare = false;
    if (apart && (r = dirs.freeSlotIn(h.dir, h.place.sector, h.place.offset, &spare, &haveSpare)) !=
                     Result::Ok) {
        return r;
    }
    if (apart && haveSpare) {
        // z's sector first: the new file has no entry until the held
        // entry's sector gives it the name and the old one its new name.
        EntryBytes gone = z.raw;
        gone.view().markDeleted();
        if ((r = putEntry(zAt, gone)) != Result::Ok ||
            (r = putEntry(h.place, newFile)) != Result::Ok ||
            (r = putEntry(spare, oldFile)) != Result::Ok) {
            return r;
        }
        return flushAll();
    }
    std::vector<uint16_t> oldChain, copy;
    uint32_t start = oldFile.view().startCluster();
    if (apart && !oldFile.view().isDirectory() &&
        (start == 0 || table.walk(start, &oldChain) == Result::Ok) && copyChain(oldChain, &copy)) {
        // z's slot first takes a copy of the old file under its new name,
        // then the held entry's sector switches the name to the new file.
        oldFile.view().setStartCluster(copy.empty() ? 0 : copy[0]);
        if ((r = putEntry(zAt, oldFile)) != Result::Ok ||
            (r = putEntry(h.place, newFile)) != Result::Ok) {
            return r;
        }
        for (uint16_t c : oldChain) {
            table.release(c);
        }
        return flushAll();
    }
    // Both in one sector, one write; or nothing better is at hand (a file
    // open, no room for the copy).
    if ((r = putEntry(zAt, newFile)) != Result::Ok) {
        return r;
    }
    return flushAll();
}

// ---- the ordered flush ----

bool Volume::State::isDirty() const {
    if (table.changed() || dirs.dirty()) {
        return true;
    }
    for (const auto& [id, n] : nodes) {
        if (n.entryDirty || n.relinked) {
            return true;
        }
    }
    return false;
}

Result Volume::State::flushAll() {
    if (!isDirty()) {
        return Result::Ok;
    }
    if (!storage->writable()) {
        return Result::WriteProtected;
    }
    held.reset();
    // A file that could not be moved (the disk is full) has its new links
    // written with the new chains: a kill then leaves its chain longer
    // than its size, never shorter.  Its cut ends wait for step (3).
    std::vector<uint16_t> grown = table.disk();
    for (auto& [id, n] : nodes) {
        if (n.relinked && !relocate(n)) {
            for (uint16_t c : n.chain) {
                if (table.at(c) != END) {
                    grown[c] = table.at(c);
                }
            }
        }
    }
    for (auto& [id, n] : nodes) {
        if (n.entryDirty) {
            storeEntry(n);
        }
    }
    for (uint32_t c = 2; c < g.clusterCount + 2; ++c) {
        if (table.onDisk(c) == FREE) {
            grown[c] = table.at(c);
        }
    }
    Result r = table.write(grown);
    if (r != Result::Ok) {
        return r;
    }
    if ((r = dirs.writeDirty()) != Result::Ok) {
        return r;
    }
    std::vector<uint16_t> freed = table.freedSinceWrite();
    if ((r = table.write(table.now())) != Result::Ok) {
        return r;
    }
    for (uint16_t c : freed) {
        dirs.forget(c);
    }
    return Result::Ok;
}

// ---- the volume ----

Volume::Volume() : s_(std::make_unique<State>()) {}

Volume::~Volume() {
    if (s_) {
        s_->flushAll();
    }
}

std::unique_ptr<Volume> Volume::mount(std::unique_ptr<Storage> storage, std::string* why) {
    if (!storage) {
        if (why) {
            *why = "no image";
        }
        return nullptr;
    }
    std::unique_ptr<Volume> v(new Volume());
    State& s = *v->s_;
    if (!readGeometry(*storage, &s.g, why)) {
        return nullptr;
    }
    s.storage = std::move(storage);
    s.clusterBytes = s.g.sectorsPerCluster * SECTOR_BYTES;
    if (!s.table.load(*s.storage, s.g, why)) {
        return nullptr;
    }
    s.dirs.attach(*s.storage, s.g, s.table);
    return v;
}

const Geometry& Volume::geometry() const {
    return s_->g;
}
uint32_t Volume::freeClusters() const {
    return s_->table.freeCount();
}
bool Volume::writable() const {
    return s_->storage->writable();
}
Storage& Volume::storage() {
    return *s_->storage;
}
bool Volume::dirty() const {
    return s_->isDirty();
}
int Volume::openFiles() const {
    return static_cast<int>(s_->nodes.size());
}
Result Volume::flush() {
    return s_->flushAll();
}

// ---- name services ----

Result Volume::stat(const Path& path, Entry* out) {
    if (path.empty()) {
        out->name.clear();
        out->attributes = ATTR_DIRECTORY;
        return Result::Ok;
    }
    Located at;
    Result r = s_->dirs.locate(path, &at);
    if (r != Result::Ok) {
        return r;
    }
    *out = entryOf(at.slot.entry());
    if (int id = s_->nodeAt(at.slot.sector, at.slot.offset)) {
        const State::Node& n = s_->nodes[id];
        out->size = n.size;
        out->attributes = n.attributes;
    }
    return Result::Ok;
}

Result Volume::list(const Path& dirPath, std::vector<Entry>* out) {
    out->clear();
    uint32_t dir;
    Result r = s_->dirs.directoryOf(dirPath, dirPath.size(), &dir);
    if (r != Result::Ok) {
        return r;
    }
    return s_->dirs.scan(dir, [&](const SlotRef& ref) {
        DirEntry e = ref.entry();
        if (!e.isNamed() || e.isDot()) {
            return true;
        }
        Entry entry = entryOf(e);
        if (int id = s_->nodeAt(ref.sector, ref.offset)) {
            entry.size = s_->nodes[id].size;
        }
        out->push_back(entry);
        return true;
    });
}

Result Volume::makeDirectory(const Path& path) {
    if (!writable()) {
        return Result::WriteProtected;
    }
    Located at;
    Result r = s_->dirs.locate(path, &at);
    if (r == Result::Ok) {
        return Result::Exists;
    }
    if (r != Result::NotFound) {
        return r;
    }
    if ((r = s_->newSlot(at.parent, &at.freeSlot, at.haveFree)) != Result::Ok) {
        return r;
    }
    uint16_t c;
    if (!s_->allocate(&c)) {
        return Result::DiskFull;
    }
    uint16_t date, time;
    dosNow(&date, &time);
    uint8_t dots[2 * ENTRY_BYTES] = {};
    DirEntry dot(dots);
    dot.make(DOT_NAME, ATTR_DIRECTORY, date, time);
    dot.setStartCluster(c);
    DirEntry dotDot(dots + ENTRY_BYTES);
    dotDot.make(DOT_DOT_NAME, ATTR_DIRECTORY, date, time);
    dotDot.setStartCluster(static_cast<uint16_t>(at.parent));
    if ((r = s_->dirs.initCluster(c, dots, sizeof dots)) != Result::Ok) {
        s_->table.release(c);
        return r;
    }
    DirEntry e(nullptr);
    if ((r = s_->dirs.entryAt(at.freeSlot.sector, at.freeSlot.offset, &e)) != Result::Ok) {
        return r;
    }
    e.make(at.name, ATTR_DIRECTORY, date, time);
    e.setStartCluster(c);
    s_->dirs.markDirty(at.freeSlot.sector);
    return s_->flushAll();
}

Result Volume::removeDirectory(const Path& path) {
    if (!writable()) {
        return Result::WriteProtected;
    }
    Entry e;
    Result r = stat(path, &e);
    if (r != Result::Ok) {
        return r;
    }
    if (!(e.attributes & ATTR_DIRECTORY)) {
        return Result::Denied;
    }
    std::vector<Entry> inside;
    if ((r = list(path, &inside)) != Result::Ok) {
        return r;
    }
    if (!inside.empty()) {
        return Result::Denied;
    }
    std::vector<uint16_t> chain;
    if ((r = s_->table.walk(e.startCluster, &chain)) != Result::Ok) {
        return r;
    }
    Located at;
    if ((r = s_->dirs.locate(path, &at)) != Result::Ok) {
        return r;
    }
    if ((r = s_->dropEntry(at.slot)) != Result::Ok) {
        return r;
    }
    for (uint16_t c : chain) {
        s_->table.release(c);
    }
    return s_->flushAll();
}

Result Volume::remove(const Path& path) {
    if (!writable()) {
        return Result::WriteProtected;
    }
    Located at;
    Result r = s_->dirs.locate(path, &at);
    if (r != Result::Ok) {
        return r;
    }
    if ((at.slot.entry().attributes() & (ATTR_DIRECTORY | ATTR_READONLY)) ||
        s_->nodeAt(at.slot.sector, at.slot.offset)) {
        return Result::Denied;
    }
    std::vector<uint16_t> chain;
    uint32_t start = at.slot.entry().startCluster();
    if (start != 0 && (r = s_->table.walk(start, &chain)) != Result::Ok) {
        return r;
    }
    if ((r = s_->dropEntry(at.slot)) != Result::Ok) {
        return r;
    }
    for (uint16_t c : chain) {
        s_->table.release(c);
    }
    return s_->flushAll();
}

Result Volume::rename(const Path& from, const Path& to) {
    if (!writable()) {
        return Result::WriteProtected;
    }
    Located src;
    Result r = s_->dirs.locate(from, &src);
    if (r != Result::Ok) {
        return r;
    }
    if (to.empty()) {
        return Result::PathNotFound;
    }
    Located dst;
    r = s_->dirs.locate(to, &dst);
    if (r == Result::Ok) {
        return Result::Exists;
    }
    if (r != Result::NotFound) {
        return r;
    }
    if (src.parent == dst.parent) {
        return s_->renameHere(src, dst);
    }
    if (src.slot.entry().isDirectory()) {
        // Moving a directory would mean its ".." entry too, and a check that it
        // does not go inside itself; DOS refuses it as well.
        return Result::Denied;
    }
    if ((r = s_->newSlot(dst.parent, &dst.freeSlot, dst.haveFree)) != Result::Ok) {
        return r;
    }
    if ((r = s_->dropEntry(src.slot)) != Result::Ok || (r = s_->flushAll()) != Result::Ok) {
        return r;
    }
    DirEntry e(nullptr);
    if ((r = s_->dirs.entryAt(dst.freeSlot.sector, dst.freeSlot.offset, &e)) != Result::Ok) {
        return r;
    }
    std::memcpy(e.raw(), src.slot.raw.bytes.data(), ENTRY_BYTES);
    e.setName(dst.name);
    s_->dirs.markDirty(dst.freeSlot.sector);
    if (int id = s_->nodeAt(src.slot.sector, src.slot.offset)) {
        s_->nodes[id].entrySector = dst.freeSlot.sector;
        s_->nodes[id].entryOffset = dst.freeSlot.offset;
    }
    return s_->flushAll();
}

Result Volume::setAttributes(const Path& path, uint8_t attributes) {
    if (!writable()) {
        return Result::WriteProtected;
    }
    Located at;
    Result r = s_->dirs.locate(path, &at);
    if (r != Result::Ok) {
        return r;
    }
    DirEntry e(nullptr);
    if ((r = s_->dirs.entryAt(at.slot.sector, at.slot.offset, &e)) != Result::Ok) {
        return r;
    }
    uint8_t keep = e.attributes() & (ATTR_DIRECTORY | ATTR_LABEL);
    e.setAttributes(static_cast<uint8_t>(
        keep | (attributes & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE))));
    s_->dirs.markDirty(at.slot.sector);
    if (int id = s_->nodeAt(at.slot.sector, at.slot.offset)) {
        s_->nodes[id].attributes = e.attributes();
    }
    return s_->flushAll();
}

Result Volume::label(std::string* out) {
    out->clear();
    bool found = false;
    Result r = s_->dirs.scan(0, [&](const SlotRef& ref) {
        DirEntry e = ref.entry();
        if (e.isFree() || !e.isLabel()) {
            return true;
        }
        std::string l(reinterpret_cast<const char*>(e.name()), NAME_BYTES);
        while (!l.empty() && l.back() == ' ') {
            l.pop_back();
        }
        *out = l;
        found = true;
        return false;
    });
    if (r != Result::Ok) {
        return r;
    }
    return found ? Result::Ok : Result::NotFound;
}

Result Volume::setLabel(const std::string& text) {
    if (!writable()) {
        return Result::WriteProtected;
    }
    uint8_t raw[NAME_BYTES];
    std::memset(raw, ' ', NAME_BYTES);
    std::memcpy(raw, text.data(), text.size() < NAME_BYTES ? text.size() : NAME_BYTES);
    // The label's own entry, or else the first free one.
    SlotRef target{0, 0, nullptr};
    Result r = s_->dirs.scan(0, [&](const SlotRef& ref) {
        DirEntry e = ref.entry();
        bool isLabel = !e.isFree() && e.isLabel();
        if (isLabel || (e.isFree() && !target.data)) {
            target = ref;
        }
        return !isLabel;
    });
    if (r != Result::Ok) {
        return r;
    }
    if (!target.data) {
        return Result::DirectoryFull;
    }
    uint16_t date, time;
    dosNow(&date, &time);
    target.entry().make(raw, ATTR_LABEL, date, time);
    s_->dirs.markDirty(target.sector);
    // The boot sector keeps a copy when it has the extended fields.
    uint8_t boot[SECTOR_BYTES];
    Storage& st = *s_->storage;
    uint64_t at = s_->g.volumeOffset;
    if (st.read(at, boot, SECTOR_BYTES) && boot[boot_field::EXTENDED_SIGNATURE] == EXTENDED_MARK) {
        std::memcpy(boot + boot_field::LABEL, raw, NAME_BYTES);
        if (!st.write(at, boot, SECTOR_BYTES)) {
            return Result::IoError;
        }
    }
    return s_->flushAll();
}

}  // namespace fat
