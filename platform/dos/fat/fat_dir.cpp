// Directories: the sector cache, walks over entries, names and DOS times
// (invariants in fat_dir.h).
#include "platform/dos/fat/fat_dir.h"

#include <algorithm>
#include <ctime>

namespace fat {

// Turns names into the 11-byte form of an entry and back, walks directories through a cache of
// their sectors, and sends changes to the image. A path goes component by component through
// packName and find; find runs on scan, which takes its sector numbers from sectorsOf and their
// bytes from sector. attach has to come first, because the walks and the cache use the storage,
// geometry and table it sets. An entry is changed in place in its cached sector, then markDirty
// notes the sector for writeDirty, while initCluster writes at once.
bool packName(const std::string& name, uint8_t out[11]) {
    std::memset(out, ' ', NAME_BYTES);
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    // "A.B.C" splits into "A" and "B.C", which is three bytes long, so the search for a second dot
    // is what rejects it. "." and ".." have an empty base and fail too; "FOO." packs like "FOO".
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) {
        return false;
    }
    std::memcpy(out, base.data(), base.size());
    std::memcpy(out + 8, ext.data(), ext.size());
    // A first byte of 0xE5 would make the entry read as deleted, so it is stored as 0x05;
    // unpackName turns it back.
    if (out[0] == DELETED_MARK) {
        out[0] = KEPT_E5;
    }
    return true;
}

// Trims the padding at the end of both parts and adds the dot only when an extension is left:
// "README  TXT" becomes "README.TXT". Spaces inside a part stay.
std::string unpackName(const uint8_t raw[11]) {
    std::string base(reinterpret_cast<const char*>(raw), 8);
    std::string ext(reinterpret_cast<const char*>(raw) + 8, 3);
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    while (!ext.empty() && ext.back() == ' ') {
        ext.pop_back();
    }
    if (!base.empty() && static_cast<uint8_t>(base[0]) == KEPT_E5) {
        base[0] = static_cast<char>(DELETED_MARK);
    }
    return ext.empty() ? base : base + "." + ext;
}

Entry entryOf(ConstDirEntry e) {
    Entry out;
    out.name = unpackName(e.name());
    out.attributes = e.attributes();
    out.time = e.time();
    out.date = e.date();
    out.startCluster = e.startCluster();
    out.size = e.size();
    return out;
}

void dosNow(uint16_t* date, uint16_t* time) {
    dosTimeOf(static_cast<int64_t>(::time(nullptr)), date, time);
}

// Packs local time into the two 16-bit fields, with seconds halved to fit five bits. 14:30:20
// gives 14 << 11, 30 << 5 and 10, together 0x73CA.
void dosTimeOf(int64_t seconds, uint16_t* date, uint16_t* time) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    localtime_r(&t, &tm);
    int year = tm.tm_year - 80;
    // The year field counts from 1980 and has seven bits. An earlier time becomes the first day of
    // 1980 at midnight; a later one than the field can hold keeps its month and day under year
    // 127.
    if (year < 0) {
        *date = (1 << 5) | 1;
        *time = 0;
        return;
    }
    if (year > 127) {
        year = 127;
    }
    *date = static_cast<uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Keeps pointers, so the three objects must outlive their use here. Clearing the cache also drops
// changes not yet written.
void Directories::attach(Storage& storage, const Geometry& g, const Table& table) {
    storage_ = &storage;
    g_ = &g;
    table_ = &table;
    sectors_.clear();
}

// The pointer handed out stays good while other sectors are loaded, since a map does not move its
// elements; it ends when forget or attach removes the sector.
Result Directories::sector(uint32_t s, uint8_t** data) {
    auto it = sectors_.find(s);
    if (it == sectors_.end()) {
        CachedSector cs;
        if (!storage_->read(offsetOf(s), cs.data.data(), SECTOR_BYTES)) {
            return Result::IoError;
        }
        // The sector enters the map after a successful read, so a failed one is tried again on the
        // next call.
        it = sectors_.emplace(s, cs).first;
    }
    *data = it->second.data.data();
    return Result::Ok;
}

Result Directories::entryAt(uint32_t s, uint32_t offset, DirEntry* out) {
    uint8_t* data;
    Result r = sector(s, &data);
    if (r == Result::Ok) {
        *out = DirEntry(data + offset);
    }
    return r;
}

bool Directories::dirty() const {
    for (const auto& [s, cs] : sectors_) {
        if (cs.dirty) {
            return true;
        }
    }
    return false;
}

// The sector must be in the cache already: the lookup would otherwise insert one whose bytes were
// not read from the image. A repeated change takes a new number and moves the sector later in the
// write order.
void Directories::markDirty(uint32_t s) {
    CachedSector& cs = sectors_[s];
    cs.dirty = true;
    cs.changed = ++changes_;
}

Result Directories::writeDirty() {
    std::vector<std::pair<uint64_t, uint32_t>> order;
    for (const auto& [s, cs] : sectors_) {
        if (cs.dirty) {
            order.emplace_back(cs.changed, s);
        }
    }
    // Pairs sort by change number first. If sector 40 changed as 3, sector 12 as 7 and sector 40
    // again as 8, then 12 is written before 40.
    std::sort(order.begin(), order.end());
    for (const auto& [changed, s] : order) {
        CachedSector& cs = sectors_[s];
        if (!storage_->write(offsetOf(s), cs.data.data(), SECTOR_BYTES)) {
            return Result::IoError;
        }
        // Cleared one by one, so after a failed write the sectors not yet written stay dirty for
        // the next call.
        cs.dirty = false;
    }
    return Result::Ok;
}

// Drops the sectors even when they are dirty; their changes do not reach the image.
void Directories::forget(uint32_t cluster) {
    for (uint32_t i = 0; i < g_->sectorsPerCluster; ++i) {
        sectors_.erase(clusterSector(cluster) + i);
    }
}

Result Directories::sectorsOf(uint32_t dir, std::vector<uint32_t>* out) const {
    out->clear();
    if (dir == 0) {
        for (uint32_t i = 0; i < g_->rootSectors; ++i) {
            out->push_back(g_->rootStart + i);
        }
        return Result::Ok;
    }
    std::vector<uint16_t> chain;
    Result r = table_->walk(dir, &chain);
    if (r != Result::Ok) {
        return r;
    }
    for (uint16_t c : chain) {
        for (uint32_t i = 0; i < g_->sectorsPerCluster; ++i) {
            out->push_back(clusterSector(c) + i);
        }
    }
    return Result::Ok;
}

uint32_t Directories::slotsIn(uint32_t dir, size_t sectorCount) const {
    uint32_t n = static_cast<uint32_t>(sectorCount) * ENTRIES_PER_SECTOR;
    // The root may end inside its last sector: 100 entries take 7 sectors with room for 112, and
    // the walk stops at 100.
    return dir == 0 && g_->rootEntries < n ? g_->rootEntries : n;
}

Result Directories::scan(uint32_t dir, const std::function<bool(const SlotRef&)>& visit) {
    std::vector<uint32_t> secs;
    Result r = sectorsOf(dir, &secs);
    if (r != Result::Ok) {
        return r;
    }
    uint32_t slots = slotsIn(dir, secs.size());
    for (uint32_t i = 0; i < slots; ++i) {
        // Slot 35 lies in the third sector of the list, secs[2], at offset 3 * 32 = 96.
        SlotRef ref{secs[i / ENTRIES_PER_SECTOR], (i % ENTRIES_PER_SECTOR) * ENTRY_BYTES, nullptr};
        if ((r = sector(ref.sector, &ref.data)) != Result::Ok) {
            return r;
        }
        // The visitor gets the never-used slot before the walk ends there, which is how find can
        // report it as free.
        if (!visit(ref) || ref.entry().isEnd()) {
            break;
        }
    }
    return Result::Ok;
}

// freeSlot must be given whenever haveFree is. The walk stops at a match, so a free slot behind
// the match goes unreported.
Result Directories::find(uint32_t dir, const uint8_t name[NAME_BYTES], Slot* found, Slot* freeSlot,
                         bool* haveFree) {
    if (haveFree) {
        *haveFree = false;
    }
    bool hit = false;
    // The long-name slots met since the last entry of another kind.
    std::vector<std::pair<SlotPlace, uint8_t>> run;
    Result r = scan(dir, [&](const SlotRef& ref) {
        DirEntry e = ref.entry();
        if (e.isFree()) {
            if (haveFree && !*haveFree) {
                *haveFree = true;
                freeSlot->sector = ref.sector;
                freeSlot->offset = ref.offset;
            }
            run.clear();
            return true;
        }
        // Tested before the label bit, which the attributes of a long-name slot also contain.
        if (e.isLongName()) {
            run.push_back({SlotPlace{ref.sector, ref.offset}, e.longChecksum()});
            return true;
        }
        if ((e.attributes() & ATTR_LABEL) || std::memcmp(e.name(), name, NAME_BYTES) != 0) {
            run.clear();
            return true;
        }
        found->sector = ref.sector;
        found->offset = ref.offset;
        std::memcpy(found->raw.bytes.data(), e.raw(), ENTRY_BYTES);
        found->longName.clear();
        uint8_t sum = longNameChecksum(e.name());
        // Goes back from the entry and stops at the first slot with another checksum. With 0x11,
        // 0x5A, 0x5A before an entry whose sum is 0x5A, the last two are taken, and inserting at
        // the front keeps their order on disk.
        for (size_t k = run.size(); k > 0 && run[k - 1].second == sum; --k) {
            found->longName.insert(found->longName.begin(), run[k - 1].first);
        }
        hit = true;
        return false;
    });
    if (r != Result::Ok) {
        return r;
    }
    return hit ? Result::Ok : Result::NotFound;
}

// A count of 0 yields the root. A missing component and one that is a file both give PathNotFound,
// which keeps NotFound for the last component in locate.
Result Directories::directoryOf(const Path& path, size_t count, uint32_t* dir) {
    uint32_t cur = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t name[NAME_BYTES];
        if (!packName(path[i], name)) {
            return Result::PathNotFound;
        }
        Slot slot;
        Result r = find(cur, name, &slot, nullptr, nullptr);
        if (r == Result::NotFound) {
            return Result::PathNotFound;
        }
        if (r != Result::Ok) {
            return r;
        }
        if (!(slot.entry().attributes() & ATTR_DIRECTORY)) {
            return Result::PathNotFound;
        }
        uint32_t start = slot.entry().startCluster();
        // Checked before it becomes cur, where 0 would mean the root rather than a subdirectory.
        if (!table_->valid(start)) {
            return Result::Damaged;
        }
        cur = start;
    }
    *dir = cur;
    return Result::Ok;
}

Result Directories::locate(const Path& path, Located* out) {
    // An empty path means the root, which has no entry of its own to return.
    if (path.empty()) {
        return Result::Denied;
    }
    Result r = directoryOf(path, path.size() - 1, &out->parent);
    if (r != Result::Ok) {
        return r;
    }
    if (!packName(path.back(), out->name)) {
        return Result::PathNotFound;  // no entry can have the name, nor be made with it
    }
    return find(out->parent, out->name, &out->slot, &out->freeSlot, &out->haveFree);
}

// first may be null; otherwise firstBytes must fit in one cluster. The image is written before the
// cache, so the cached copies start out clean and a failed write leaves the cache as it was.
Result Directories::initCluster(uint16_t c, const uint8_t* first, size_t firstBytes) {
    std::vector<uint8_t> zero(size_t{g_->sectorsPerCluster} * SECTOR_BYTES, 0);
    if (first) {
        std::memcpy(zero.data(), first, firstBytes);
    }
    if (!storage_->write(offsetOf(clusterSector(c)), zero.data(), zero.size())) {
        return Result::IoError;
    }
    for (uint32_t i = 0; i < g_->sectorsPerCluster; ++i) {
        CachedSector cs;
        std::memcpy(cs.data.data(), zero.data() + i * SECTOR_BYTES, SECTOR_BYTES);
        sectors_[clusterSector(c) + i] = cs;
    }
    return Result::Ok;
}

Result Directories::freeSlotIn(uint32_t dir, uint32_t s, uint32_t skip, SlotPlace* out,
                               bool* found) {
    *found = false;
    uint8_t* data;
    Result r = sector(s, &data);
    if (r != Result::Ok) {
        return r;
    }
    for (uint32_t k = 0; k < ENTRIES_PER_SECTOR; ++k) {
        // Numbers the slot within the whole root. With 100 entries, slot 4 of the root's seventh
        // sector is 6 * 16 + 4 = 100, the first one past the end.
        if (dir == 0 && (s - g_->rootStart) * ENTRIES_PER_SECTOR + k >= g_->rootEntries) {
            break;
        }
        uint32_t offset = k * ENTRY_BYTES;
        if (offset != skip && DirEntry(data + offset).isFree()) {
            *out = SlotPlace{s, offset};
            *found = true;
            break;
        }
    }
    return Result::Ok;
}

// Works from the places find collected and changes the cached sectors; writeDirty has to follow
// before the image shows it. Those places must still belong to this entry.
Result Directories::dropLongName(const Slot& slot) {
    for (const SlotPlace& p : slot.longName) {
        DirEntry e(nullptr);
        Result r = entryAt(p.sector, p.offset, &e);
        if (r != Result::Ok) {
            return r;
        }
        e.markDeleted();
        markDirty(p.sector);
    }
    return Result::Ok;
}

}  // namespace fat
