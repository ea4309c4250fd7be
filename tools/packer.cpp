#include "tools/packer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "platform/dos/fat/fat_format.h"
#include "platform/hostfile/host_file.h"
#include "platform/pc/cp437.h"
#include "platform/pc/drive_rules.h"
#include "platform/pc/text.h"
#include "tools/lzw_encoder.h"

namespace kvpack {

namespace fs = std::filesystem;

const char* const SET_FORMAT_FILE = "format";

const char* setName(int set) {
    return set == SMALL_SET ? "small" : "large";
}

std::string diskFileName(int disk, bool image) {
    return "disk" + std::to_string(disk) + (image ? ".img" : "");
}

int setNamed(const std::string& name) {
    for (int set = 0; set < SET_COUNT; ++set) {
        if (name == setName(set)) {
            return set;
        }
    }
    return -1;
}

bool floppyGeometry(const std::string& format, DiskGeometry* geometry) {
    const FloppyFormat* f = fat::findFloppyFormat(format);
    if (!f) {
        return false;
    }
    *geometry = {f->name, floppyDataClusters(*f), f->sectorsPerCluster * 512u, f->rootEntries};
    return true;
}

std::string setFormatFault(int set, const std::string& format) {
    DiskGeometry g;
    if (!floppyGeometry(format, &g)) {
        std::string known;
        for (const FloppyFormat& f : floppyFormats()) {
            known += std::string(known.empty() ? "" : ", ") + f.name;
        }
        return "no floppy format " + format + " (one of " + known + ")";
    }
    // The installer chooses the column by the source disk's capacity, so a
    // set on the wrong side of the line would be read by the other's numbers.
    bool small = uint64_t{g.clusters} * g.clusterBytes < SMALL_SET_DISK_BYTES;
    if (small != (set == SMALL_SET)) {
        return std::string("the ") + setName(set) + " set's disks must hold " +
               (set == SMALL_SET ? "less than" : "at least") +
               " 380,000 bytes for the installer to read its disk numbers, and " + format +
               " disks hold " + std::to_string(uint64_t{g.clusters} * g.clusterBytes);
    }
    return "";
}

std::string Distribution::labelOf(int disk) const {
    auto given = labels.find(disk);
    return given != labels.end() ? given->second : "KVNIMBRA_" + std::to_string(disk);
}

namespace {
const char* const FILE_LIST_NAME = "KV.001";
}  // namespace

std::vector<PlacedFile> filesOnDisk(const Distribution& d, const std::vector<uint8_t>& list,
                                    int set, int disk) {
    std::vector<PlacedFile> files;
    if (disk == 1) {
        files.push_back({FILE_LIST_NAME, &list, d.listTime});
        for (const DiskFile& extra : d.extras) {
            files.push_back({extra.name, &extra.content, extra.mtime});
        }
    }
    for (size_t k = 0; k < d.records.size(); ++k) {
        if (Distribution::diskOf(d.records[k], set) == disk) {
            files.push_back({d.records[k].sourceName, &d.recordContent[k], d.recordTime[k]});
        }
    }
    return files;
}

namespace {

DiskGeometry setGeometry(const Distribution& d, int set) {
    DiskGeometry g{};
    floppyGeometry(d.formats[set], &g);  // the manifest's formats are checked as it is read
    return g;
}

uint64_t clustersOf(uint64_t bytes, unsigned clusterBytes) {
    return (bytes + clusterBytes - 1) / clusterBytes;
}

bool nameChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 128) {
        return true;
    }
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

void copyName(char (&field)[14], const std::string& name) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name.data(), name.size() < 13 ? name.size() : 13);
}

// Space left on one disk while a set is laid out.
struct DiskUse {
    uint64_t clusters = 0;
    unsigned entries = 0;
    std::set<std::string> names;
};

bool place(DiskUse& disk, const DiskGeometry& g, const std::string& name, uint64_t bytes) {
    uint64_t need = clustersOf(bytes, g.clusterBytes);
    if (disk.clusters + need > g.clusters || disk.entries + 1 > g.rootEntries) {
        return false;
    }
    disk.clusters += need;
    disk.entries += 1;
    disk.names.insert(name);
    return true;
}

uint64_t freeBytes(const DiskUse& disk, const DiskGeometry& g) {
    if (disk.entries >= g.rootEntries) {
        return 0;
    }
    return (g.clusters - disk.clusters) * static_cast<uint64_t>(g.clusterBytes);
}

std::string fitMessage(const std::string& name, uint64_t bytes, const DiskUse& disk,
                       const DiskGeometry& g, int diskNumber) {
    std::ostringstream m;
    m << name << " (" << bytes << " bytes, " << clustersOf(bytes, g.clusterBytes) << " clusters of "
      << g.clusterBytes << ") does not fit ";
    if (disk.entries == 0) {
        // Only a file that is not split can need more than a whole disk.
        m << "on an empty " << g.name << " disk, which has " << g.clusters << " clusters";
    } else {
        m << "on disk " << diskNumber << " of the " << g.name << " set, which has "
          << (g.clusters - disk.clusters) << " of " << g.clusters << " clusters and "
          << (g.rootEntries - disk.entries) << " root entries left";
    }
    return m.str();
}

// The disk-1 contents every set shares: KV.001 at its largest, and the extras.
bool startSet(const Distribution& d, const DiskGeometry& g, DiskUse* disk1, std::string* error) {
    place(*disk1, g, FILE_LIST_NAME, FILE_LIST_BYTES);
    for (const DiskFile& extra : d.extras) {
        if (!place(*disk1, g, extra.name, extra.content.size())) {
            *error = fitMessage(extra.name, extra.content.size(), *disk1, g, 1);
            return false;
        }
    }
    return true;
}

// A manifest's host files are named relative to its folder.
fs::path hostPathOf(const std::string& hostPath, const std::string& baseDir) {
    return fs::path(hostPath).is_absolute() ? fs::path(hostPath) : fs::path(baseDir) / hostPath;
}

}  // namespace

bool checkDosName(const std::string& name, std::string* canonical, std::string* why) {
    if (name.size() > 13) {
        *why = "name longer than 13 characters: " + name;
        return false;
    }
    std::string up = upperAscii(name);
    size_t dot = up.find('.');
    std::string stem = up.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : up.substr(dot + 1);
    bool ok = !stem.empty() && stem.size() <= 8 && ext.size() <= 3 &&
              !(dot != std::string::npos && ext.empty()) && ext.find('.') == std::string::npos;
    for (char c : stem + ext) {
        ok = ok && nameChar(static_cast<unsigned char>(c));
    }
    if (!ok) {
        *why = "not a valid 8.3 name: " + name;
        return false;
    }
    // The installer refuses a list with a name it does not take for a file.
    if (const char* fault = fileNameFault(up.c_str())) {
        *why = "not a name the installer takes for a file: " + name + " " + fault;
        return false;
    }
    *canonical = up;
    return true;
}

int64_t hostFileTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}

bool readHostFile(const std::string& path, std::vector<uint8_t>* content, std::string* error,
                  bool* refused) {
    hostfile::Fault fault;
    if (!hostfile::readFile(path, HOST_FILE_LIMIT, content, &fault)) {
        *error = "cannot read " + path + ": " + fault.why;
        if (refused) {
            *refused = fault.refused;
        }
        return false;
    }
    return true;
}

bool writeHostFile(const std::string& path, const std::vector<uint8_t>& content, std::string* error,
                   bool* refused) {
    hostfile::Fault fault;
    if (!hostfile::writeWhole(path, content.data(), content.size(), &fault)) {
        *error = "cannot write " + path + ": " + fault.why;
        if (refused) {
            *refused = fault.refused;
        }
        return false;
    }
    return true;
}

namespace {

// A number of a disk as a manifest gives it: 1 to DISK_NUMBER_MAX.
bool diskNumber(const std::string& word, int* disk) {
    if (word.empty() || word.size() > 3 || word.find_first_not_of("0123456789") != word.npos) {
        return false;
    }
    *disk = std::stoi(word);
    return *disk >= 1 && *disk <= DISK_NUMBER_MAX;
}

// Why a line is refused: the form its first word takes, or that no line
// starts with that word.
std::string expectedForm(const std::string& word) {
    static const char* const FORMS[][2] = {
        {"plain", "plain NAME INSTALLED FILE"},
        {"compressed", "compressed NAME INSTALLED FILE [PIECE2 [PIECE3 ...]]"},
        {"extra", "extra NAME FILE"},
        {"label", "label DISK LABEL (DISK a number from 1)"},
        {"format", "format small|large FORMAT"},
        {"disk", "disk small|large N (N a number from 1)"},
        {"large-disk-2", "large-disk-2 on a line of its own"},
    };
    std::string words;
    for (const auto& [known, form] : FORMS) {
        if (word == known) {
            return std::string("expected ") + form;
        }
        words += std::string(words.empty() ? "" : ", ") + known;
    }
    return "unknown word " + word + " (a line starts with " + words + ")";
}

}  // namespace

namespace {

// What reading a manifest keeps from line to line.
struct ManifestReader {
    std::string base;                        // host files are named relative to it
    std::map<std::string, int> installedOn;  // installed name: the line that gives it
    int formatOn[SET_COUNT] = {0, 0};        // the line that gives each set's format
    int startDisk[SET_COUNT] = {0, 0};       // the disk of each set the next file begins,
    int startLine[SET_COUNT] = {0, 0};       // and the line saying so
    hostfile::Fault fault;
};

bool readFileLine(const std::vector<std::string>& w, ManifestEntry* e, std::string* why) {
    e->kind = w[0] == "plain" ? EntryKind::Plain : EntryKind::Compressed;
    if (!checkDosName(w[1], &e->diskName, why) || !checkDosName(w[2], &e->installedName, why)) {
        return false;
    }
    for (size_t k = 4; k < w.size(); ++k) {
        std::string piece;
        if (!checkDosName(w[k], &piece, why)) {
            return false;
        }
        e->pieceNames.push_back(piece);
    }
    e->hostPath = w[3];
    return true;
}

bool readLabelLine(const std::vector<std::string>& w, ManifestEntry* e, std::string* why) {
    e->kind = EntryKind::Label;
    e->diskName = upperAscii(w[2]);
    bool refused = e->diskName.size() > 11;
    for (unsigned char c : e->diskName) {
        refused = refused || c < 0x20 || std::strchr("\"*+,./:;<=>?[\\]|", c);
    }
    if (refused) {
        *why = "a volume label is up to 11 characters a DOS name may hold";
        return false;
    }
    return true;
}

bool readFormatLine(ManifestReader& r, const std::vector<std::string>& w, int set, int line,
                    ManifestEntry* e, std::string* why) {
    e->kind = EntryKind::Format;
    e->formatSet = set;
    e->diskName = upperAscii(w[2]);
    *why = setFormatFault(set, e->diskName);
    if (!why->empty()) {
        return false;
    }
    if (r.formatOn[set] != 0) {
        *why = "the " + std::string(setName(set)) + " set's format is given on line " +
               std::to_string(r.formatOn[set]) + " already";
        return false;
    }
    r.formatOn[set] = line;
    return true;
}

// A file's line: its host file readable, its installed name given once, and
// the disk lines before it its own.
bool acceptEntry(ManifestReader& r, int line, ManifestEntry* e, std::string* why) {
    if (!e->hostPath.empty() &&
        !hostfile::checkReadable(hostPathOf(e->hostPath, r.base.empty() ? "." : r.base).string(),
                                 HOST_FILE_LIMIT, &r.fault)) {
        *why = "cannot read the host file " + e->hostPath + ": " + r.fault.why;
        return false;
    }
    if (e->kind == EntryKind::Plain || e->kind == EntryKind::Compressed) {
        // The second record would overwrite what the first installed.
        auto [earlier, added] = r.installedOn.emplace(e->installedName, line);
        if (!added) {
            *why = "the installed name " + e->installedName + " is given on line " +
                   std::to_string(earlier->second) + " already";
            return false;
        }
        for (int k = 0; k < SET_COUNT; ++k) {
            e->startDisk[k] = r.startDisk[k];
            e->startLine[k] = r.startLine[k];
            r.startDisk[k] = 0;
        }
    }
    return true;
}

// One line's words: false with *why when the line is refused; *entry false
// for a line that only says where the next file begins.
bool readManifestLine(ManifestReader& r, const std::vector<std::string>& w, int line,
                      ManifestEntry* e, bool* entry, std::string* why) {
    *entry = false;
    int set = w.size() == 3 ? setNamed(w[1]) : -1;
    int disk = 0;
    if ((w[0] == "large-disk-2" && w.size() == 1) ||
        (w[0] == "disk" && set >= 0 && diskNumber(w[2], &disk))) {
        set = w.size() == 1 ? LARGE_SET : set;
        r.startDisk[set] = w.size() == 1 ? 2 : disk;
        r.startLine[set] = line;
        return true;
    }
    e->line = line;
    bool read;
    if ((w[0] == "plain" && w.size() == 4) || (w[0] == "compressed" && w.size() >= 4)) {
        read = readFileLine(w, e, why);
    } else if (w[0] == "label" && w.size() == 3 && diskNumber(w[1], &e->labelDisk)) {
        read = readLabelLine(w, e, why);
    } else if (w[0] == "format" && set >= 0) {
        read = readFormatLine(r, w, set, line, e, why);
    } else if (w[0] == "extra" && w.size() == 3) {
        e->kind = EntryKind::Extra;
        read = checkDosName(w[1], &e->diskName, why);
        e->hostPath = w[2];
    } else {
        *why = expectedForm(w[0]);
        return false;
    }
    *entry = read && acceptEntry(r, line, e, why);
    return *entry;
}

}  // namespace

bool readManifest(const std::string& path, std::vector<ManifestEntry>* entries,
                  std::string* error) {
    ManifestReader r;
    r.base = fs::path(path).parent_path().string();
    std::string manifest;
    if (!hostfile::readFile(path, hostfile::SMALL_FILE_LIMIT, &manifest, &r.fault)) {
        *error = "cannot read the manifest " + path + ": " + r.fault.why;
        return false;
    }
    std::istringstream in(manifest);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        size_t hash = text.find('#');
        if (hash != std::string::npos) {
            text.erase(hash);
        }
        std::istringstream words(text);
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            w.push_back(word);
        }
        if (w.empty()) {
            continue;
        }
        ManifestEntry e;
        bool entry = false;
        std::string why;
        if (!readManifestLine(r, w, line, &e, &entry, &why)) {
            *error = path + ":" + std::to_string(line) + ": " + why;
            return false;
        }
        if (entry) {
            entries->push_back(e);
        }
    }
    return true;
}

namespace {

// A manifest file with its content, as read from the host.
struct Item {
    const ManifestEntry* entry;
    std::vector<uint8_t> content;
    int64_t mtime;
};

// Reads every file the manifest names: labels, formats and extras go into
// the distribution, the files of the file list into items.
bool readItems(const std::vector<ManifestEntry>& entries, const std::string& baseDir,
               Distribution* d, std::vector<Item>* items, std::string* error) {
    for (const ManifestEntry& e : entries) {
        if (e.kind == EntryKind::Label) {
            d->labels[e.labelDisk] = e.diskName;
            continue;
        }
        if (e.kind == EntryKind::Format) {
            d->formats[e.formatSet] = e.diskName;
            continue;
        }
        std::vector<uint8_t> content;
        fs::path host = hostPathOf(e.hostPath, baseDir);
        if (!readHostFile(host.string(), &content, error)) {
            return false;
        }
        int64_t mtime = hostFileTime(host.string());
        if (e.kind == EntryKind::Extra) {
            d->extras.push_back({e.diskName, std::move(content), mtime});
        } else {
            items->push_back({&e, std::move(content), mtime});
        }
    }
    return true;
}

// The disk of a set a record must begin, and the manifest line that says so;
// only the first piece of a file has one.
struct RecordStart {
    int disk = 0;
    int line = 0;
};

// The file list's records as the small set lays them out, each with where
// the large set must begin it.
struct Layout {
    Distribution* d;
    std::vector<RecordStart> largeStarts;

    void add(const FileListEntry& r, std::vector<uint8_t> stored, int64_t mtime,
             RecordStart largeStart) {
        d->records.push_back(r);
        d->recordContent.push_back(std::move(stored));
        d->recordTime.push_back(mtime);
        largeStarts.push_back(largeStart);
    }
};

// One set while it is laid out: its disks so far, files going to the last.
struct SetLayout {
    int set;
    DiskGeometry g;
    std::vector<DiskUse> disks = std::vector<DiskUse>(1);
    DiskUse& current() { return disks.back(); }
    int number() const { return static_cast<int>(disks.size()); }
    // A disk past the first with no file yet: what does not fit there fits no disk.
    bool empty() const { return disks.size() > 1 && disks.back().entries == 0; }
};

// Moves a set on to the disk a file must begin: nothing to do when the set
// is on that disk already.  A disk it has passed cannot be gone back to (the
// installer asks for each disk once, in turn), and a disk left with no file
// on it would never be asked for.
bool beginDisk(SetLayout& s, RecordStart start, const std::string& file, std::string* error) {
    if (start.disk == 0 || start.disk == s.number()) {
        return true;
    }
    std::string cannot = "line " + std::to_string(start.line) + ": disk " +
                         std::to_string(start.disk) + " of the " + setName(s.set) + " set (" +
                         s.g.name + ") cannot begin with " + file + ": ";
    if (start.disk < s.number()) {
        *error = cannot + "the files before it reach disk " + std::to_string(s.number());
        return false;
    }
    if (start.disk > s.number() + 1) {
        *error = cannot + "disk " + std::to_string(s.number() + 1) + " would hold no file";
        return false;
    }
    s.disks.emplace_back();
    return true;
}

// The name of piece `piece` (2, 3 ...) of a split file: the manifest's, else
// the first piece's name with a mark of the piece's own (2, 3 ... 9, A ... Z)
// as its last character, leaving out the mark it ends in; a name without a
// dot gets the mark added, in place of its eighth character when it has eight.
bool pieceName(const ManifestEntry& e, int piece, std::string* name, std::string* error) {
    std::string given;
    if (piece - 2 < static_cast<int>(e.pieceNames.size())) {
        given = e.pieceNames[piece - 2];
    } else {
        static const char MARKS[] = "23456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        given = e.diskName;
        bool dotted = given.find('.') != std::string::npos;
        std::string marks;
        for (const char* m = MARKS; *m != '\0'; ++m) {
            if (!dotted || *m != given.back()) {
                marks += *m;
            }
        }
        if (piece - 2 >= static_cast<int>(marks.size())) {
            *error = "line " + std::to_string(e.line) + ": " + e.diskName +
                     " would be split into " + std::to_string(piece) +
                     " pieces, more than names can be made for";
            return false;
        }
        char mark = marks[piece - 2];
        if (dotted) {
            given.back() = mark;
        } else {
            given = given.size() < 8 ? given + mark : given.substr(0, 7) + mark;
        }
    }
    std::string why;
    if (!checkDosName(given, name, &why)) {
        *error = "line " + std::to_string(e.line) + ": " + why;
        return false;
    }
    return true;
}

// Why the records are more than KV.001 holds, naming each file split and
// into how many pieces; `early` when the layout stopped there, so that the
// last file has more pieces than counted.
std::string recordsRefusal(const Distribution& d, bool early) {
    std::string split;
    for (size_t k = 1; k < d.records.size(); ++k) {
        bool last = k + 1 == d.records.size() || !d.records[k + 1].isContinuation;
        if (d.records[k].isContinuation && last) {
            size_t pieces = 1;
            while (pieces <= k && d.records[k - pieces + 1].isContinuation) {
                ++pieces;
            }
            bool more = early && k + 1 == d.records.size();
            split += std::string(split.empty() ? "" : ", ") + d.records[k].destName + " in " +
                     (more ? "more than " : "") + std::to_string(pieces) + " pieces";
        }
    }
    return "the distribution needs " + std::string(early ? "more than " : "") +
           std::to_string(d.records.size()) + " file-list records" +
           (split.empty() ? "" : " (" + split + ")") + "; KV.001 holds at most " +
           std::to_string(FILE_LIST_MAX);
}

// Lays one file of the manifest out on the small set: on the disk files go
// to now while it fits, else a compressed file is cut where its stream fills
// that disk and goes on on the next (each piece a stream of its own, and a
// file may take several disks), and a plain file goes whole to the next.
bool laySmall(const Item& item, SetLayout& small, Layout& layout, std::string* error) {
    const ManifestEntry& e = *item.entry;
    if (!beginDisk(small, {e.startDisk[SMALL_SET], e.startLine[SMALL_SET]}, e.diskName, error)) {
        return false;
    }
    bool compressed = e.kind == EntryKind::Compressed;
    const uint8_t* content = item.content.data();
    size_t size = item.content.size();
    std::vector<uint8_t> stored = compressed ? lzwEncode(content, size) : item.content;
    FileListEntry r{};
    copyName(r.destName, e.installedName);
    r.isCompressed = compressed;
    RecordStart largeStart{e.startDisk[LARGE_SET], e.startLine[LARGE_SET]};
    std::string name = e.diskName;
    int piece = 1;
    size_t offset = 0;  // of the content, where this piece begins
    for (;;) {
        copyName(r.sourceName, name);
        r.isContinuation = piece > 1;
        r.diskSmallSet = static_cast<uint8_t>(small.number());
        if (place(small.current(), small.g, name, stored.size())) {
            r.sourceSize = static_cast<uint32_t>(stored.size());
            r.installedSize = static_cast<uint32_t>(size - offset);
            layout.add(r, std::move(stored), item.mtime, largeStart);
            return true;
        }
        uint64_t room = freeBytes(small.current(), small.g);
        size_t cut = compressed && room >= small.g.clusterBytes
                         ? lzwLongestPrefixFitting(content + offset, size - offset,
                                                   static_cast<size_t>(room))
                         : 0;
        if (cut > 0 && cut < size - offset) {
            std::vector<uint8_t> first = lzwEncode(content + offset, cut);
            place(small.current(), small.g, name, first.size());
            r.sourceSize = static_cast<uint32_t>(first.size());
            r.installedSize = static_cast<uint32_t>(cut);
            layout.add(r, std::move(first), item.mtime, largeStart);
            if (layout.d->records.size() > FILE_LIST_MAX) {
                // More pieces could only be refused: no need to make them.
                *error = recordsRefusal(*layout.d, true);
                return false;
            }
            largeStart = {};
            offset += cut;
            stored = lzwEncode(content + offset, size - offset);
            if (!pieceName(e, ++piece, &name, error)) {
                return false;
            }
        } else if (small.empty()) {
            *error = fitMessage(name, stored.size(), small.current(), small.g, small.number());
            return false;
        }
        small.disks.emplace_back();
    }
}

// The small set decides the pieces.  Records keep the manifest's order, so
// once a record has gone to a disk every later one goes there or further:
// no disk is asked for twice.
bool planSmallSet(const std::vector<Item>& items, Layout& layout, std::string* error) {
    Distribution* d = layout.d;
    SetLayout small{SMALL_SET, setGeometry(*d, SMALL_SET)};
    if (!startSet(*d, small.g, &small.current(), error)) {
        return false;
    }
    for (const Item& item : items) {
        if (!laySmall(item, small, layout, error)) {
            return false;
        }
    }
    if (d->records.size() > FILE_LIST_MAX) {
        *error = recordsRefusal(*d, false);
        return false;
    }
    d->disks[SMALL_SET] = std::max(2, small.number());
    return true;
}

// The large set takes the same records, in turn, each on the disk files go
// to while it fits, else on the next.
bool planLargeSet(Layout& layout, std::string* error) {
    Distribution* d = layout.d;
    SetLayout large{LARGE_SET, setGeometry(*d, LARGE_SET)};
    if (!startSet(*d, large.g, &large.current(), error)) {
        return false;
    }
    for (size_t k = 0; k < d->records.size(); ++k) {
        FileListEntry& r = d->records[k];
        uint64_t bytes = d->recordContent[k].size();
        if (!beginDisk(large, layout.largeStarts[k], r.sourceName, error)) {
            return false;
        }
        if (!place(large.current(), large.g, r.sourceName, bytes)) {
            large.disks.emplace_back();
            if (!place(large.current(), large.g, r.sourceName, bytes)) {
                *error = fitMessage(r.sourceName, bytes, large.current(), large.g, large.number());
                return false;
            }
        }
        r.diskLargeSet = static_cast<uint8_t>(large.number());
    }
    d->disks[LARGE_SET] = std::max(2, large.number());
    return true;
}

// Each disk's names, KV.001 and the extras included, must differ.
bool namesDiffer(const Distribution& d, std::string* error) {
    std::vector<uint8_t> list = fileListImage(d.records);
    for (int set = 0; set < SET_COUNT; ++set) {
        for (int disk = 1; disk <= d.disks[set]; ++disk) {
            std::map<std::string, int> seen;
            for (const PlacedFile& file : filesOnDisk(d, list, set, disk)) {
                seen[file.name]++;
            }
            for (const auto& [name, count] : seen) {
                if (count > 1) {
                    *error = "two files named " + name + " on disk " + std::to_string(disk) +
                             " of the " + d.formats[set] + " set";
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace

bool planDistribution(const std::vector<ManifestEntry>& entries, const std::string& baseDir,
                      Distribution* d, std::string* error) {
    *d = Distribution{};
    std::vector<Item> items;
    Layout layout{d, {}};
    return readItems(entries, baseDir, d, &items, error) && planSmallSet(items, layout, error) &&
           planLargeSet(layout, error) && namesDiffer(*d, error);
}

std::vector<uint8_t> fileListImage(const std::vector<FileListEntry>& records) {
    std::vector<uint8_t> image;
    for (const FileListEntry& r : records) {
        uint8_t bytes[40];
        std::memcpy(bytes, r.sourceName, 14);
        std::memcpy(bytes + 14, r.destName, 14);
        for (int k = 0; k < 4; ++k) {
            bytes[28 + k] = static_cast<uint8_t>(r.sourceSize >> (8 * k));
            bytes[32 + k] = static_cast<uint8_t>(r.installedSize >> (8 * k));
        }
        bytes[36] = r.isContinuation;
        bytes[37] = r.isCompressed;
        bytes[38] = r.diskSmallSet;
        bytes[39] = r.diskLargeSet;
        image.insert(image.end(), bytes, bytes + 40);
    }
    return image;
}

FileListReading readFileList(const std::vector<uint8_t>& image, uint64_t fileBytes) {
    FileListReading reading;
    size_t used = std::min<size_t>(image.size(), FILE_LIST_BYTES);
    reading.ignoredBytes = fileBytes > FILE_LIST_BYTES ? fileBytes - FILE_LIST_BYTES : 0;
    size_t partial = used % FILE_LIST_RECORD_BYTES;
    if (partial != 0) {
        reading.faults.push_back(
            "it is " + std::to_string(used) +
            " bytes, not a whole number of 40-byte records: " + std::to_string(partial) +
            (partial == 1 ? " byte" : " bytes") + " after the last whole record");
    }
    for (size_t at = 0; at + FILE_LIST_RECORD_BYTES <= used; at += FILE_LIST_RECORD_BYTES) {
        FileListEntry r{};
        decodeFileListRecord(image.data() + at, &r);
        reading.records.push_back(r);
        std::string record = "record " + std::to_string(reading.records.size()) + ": ";
        const char* fields[2][2] = {{"name on the disk", r.sourceName},
                                    {"installed name", r.destName}};
        for (const auto& [field, name] : fields) {
            if (const char* fault = fileNameFault(name)) {
                reading.faults.push_back(record + "its " + field + " " + shownName(name) + " " +
                                         fault);
            }
        }
    }
    return reading;
}

bool parseFileList(const std::vector<uint8_t>& image, std::vector<FileListEntry>* records,
                   std::string* error) {
    FileListReading reading = readFileList(image, image.size());
    if (!reading.faults.empty()) {
        *error = "KV.001 is not a file list the installer takes: " + reading.faults.front();
        return false;
    }
    *records = std::move(reading.records);
    return true;
}

std::string shownName(const char* name) {
    std::string shown = "\"";
    for (const char* p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        } else {
            shown += cp437Utf8(c);
        }
    }
    return shown + "\"";
}

std::string fileListTable(const std::vector<FileListEntry>& records, const std::string& smallFormat,
                          const std::string& largeFormat) {
    // A name as the PC shows it, control characters as \xHH, in a column of
    // 13 characters (UTF-8 takes more bytes than it shows).
    auto column = [](const char* name) {
        std::string shown = shownName(name);
        shown = shown.substr(1, shown.size() - 2);
        size_t width = 0;
        for (unsigned char c : shown) {
            width += (c & 0xC0) != 0x80;
        }
        return shown + std::string(width < 13 ? 13 - width : 0, ' ');
    };
    std::ostringstream t;
    char line[160];
    std::snprintf(line, sizeof line, "%-3s %-13s %-13s %10s %10s %-5s %-5s %5.5s %5.5s\n", "#",
                  "source", "installed", "on disk", "installed", "cont", "comp",
                  smallFormat.c_str(), largeFormat.c_str());
    t << line;
    int n = 0;
    for (const FileListEntry& r : records) {
        std::snprintf(line, sizeof line, " %10u %10u %-5s %-5s %5u %5u\n", r.sourceSize,
                      r.installedSize, r.isContinuation ? "yes" : "no",
                      r.isCompressed ? "yes" : "no", r.diskSmallSet, r.diskLargeSet);
        char number[16];
        std::snprintf(number, sizeof number, "%-3d ", ++n);
        t << number << column(r.sourceName) << ' ' << column(r.destName) << line;
    }
    return t.str();
}

namespace {

fs::path diskFolder(const fs::path& setDir, int disk) {
    return setDir / diskFileName(disk, false);
}

std::vector<uint8_t> formatFileContent(const std::string& format) {
    std::string text = format + "\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

bool writeSetFormat(const std::string& setDir, const std::string& format, std::string* error) {
    return writeHostFile((fs::path(setDir) / SET_FORMAT_FILE).string(), formatFileContent(format),
                         error);
}

bool writeDistribution(const Distribution& d, const std::string& outDir, std::string* error,
                       bool* refused) {
    for (int set = 0; set < SET_COUNT; ++set) {
        if (!floppyFormatNamed(d.formats[set])) {
            *error = "the " + std::string(setName(set)) + " set's " + d.formats[set] +
                     " disks can be built only as images (--images): a floppy drive of "
                     "folders takes 360K, 720K, 1.2M or 1.44M disks";
            return false;
        }
    }
    // Each set's folder is made afresh, so both names are judged before the
    // first is emptied; through a link, the folder it leads to is.
    fs::path setDirs[SET_COUNT];
    for (int set = 0; set < SET_COUNT; ++set) {
        fs::path name = fs::path(outDir) / setName(set);
        hostfile::Fault fault;
        std::error_code ec;
        if (!hostfile::checkFolder(name.string(), &fault) && fault.refused) {
            *error = "cannot write " + name.string() + ": " + fault.why;
            if (refused) {
                *refused = true;
            }
            return false;
        }
        setDirs[set] = fs::is_symlink(name, ec) ? fs::canonical(name, ec) : name;
    }
    std::vector<uint8_t> list = fileListImage(d.records);
    for (int set = 0; set < SET_COUNT; ++set) {
        const fs::path& setDir = setDirs[set];
        std::error_code ec;
        // The folders are the packer's own output: a new build replaces them.
        fs::remove_all(setDir, ec);
        for (int disk = 1; disk <= d.disks[set]; ++disk) {
            fs::create_directories(diskFolder(setDir, disk), ec);
            if (ec) {
                *error = "cannot create " + diskFolder(setDir, disk).string();
                return false;
            }
        }
        if (!writeSetFormat(setDir.string(), d.formats[set], error)) {
            return false;
        }
        for (int disk = 1; disk <= d.disks[set]; ++disk) {
            for (const PlacedFile& file : filesOnDisk(d, list, set, disk)) {
                fs::path path = diskFolder(setDir, disk) / file.name;
                if (!writeHostFile(path.string(), *file.content, error)) {
                    return false;
                }
            }
        }
    }
    return true;
}

bool distributionWritten(const Distribution& d, const std::string& outDir,
                         std::string* difference) {
    std::vector<uint8_t> list = fileListImage(d.records);
    for (int set = 0; set < SET_COUNT; ++set) {
        fs::path setDir = fs::path(outDir) / setName(set);
        // What each disk folder should hold, by name.
        std::vector<std::map<std::string, const std::vector<uint8_t>*>> expected(d.disks[set]);
        for (int disk = 1; disk <= d.disks[set]; ++disk) {
            for (const PlacedFile& file : filesOnDisk(d, list, set, disk)) {
                expected[disk - 1][file.name] = file.content;
            }
        }
        std::set<std::string> folders;
        for (int disk = 1; disk <= d.disks[set]; ++disk) {
            folders.insert(diskFileName(disk, false));
        }
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(setDir, ec)) {
            std::string name = entry.path().filename().string();
            if (!folders.count(name) && name != SET_FORMAT_FILE) {
                *difference = entry.path().string() + " is not the packer's";
                return false;
            }
        }
        for (int disk = 0; disk < d.disks[set]; ++disk) {
            fs::path diskDir = diskFolder(setDir, disk + 1);
            size_t seen = 0;
            for (const auto& entry : fs::directory_iterator(diskDir, ec)) {
                std::string name = entry.path().filename().string();
                auto want = expected[disk].find(name);
                std::vector<uint8_t> content;
                std::string why;
                if (want == expected[disk].end() || !entry.is_regular_file() ||
                    entry.is_symlink()) {
                    *difference = entry.path().string() + " is not the packer's";
                    return false;
                }
                if (!readHostFile(entry.path().string(), &content, &why) ||
                    content != *want->second) {
                    *difference = entry.path().string() + " differs from what the packer makes";
                    return false;
                }
                ++seen;
            }
            if (ec || seen != expected[disk].size()) {
                *difference = diskDir.string() + " lacks a file of the packer's";
                return false;
            }
        }
        std::vector<uint8_t> format;
        std::string why;
        fs::path formatFile = setDir / SET_FORMAT_FILE;
        if (!readHostFile(formatFile.string(), &format, &why) ||
            format != formatFileContent(d.formats[set])) {
            *difference = formatFile.string() + " does not name the set's format " + d.formats[set];
            return false;
        }
    }
    return true;
}

std::string describeDistribution(const Distribution& d) {
    std::ostringstream s;
    std::vector<uint8_t> list = fileListImage(d.records);
    for (int set = 0; set < SET_COUNT; ++set) {
        const DiskGeometry g = setGeometry(d, set);
        for (int disk = 1; disk <= d.disks[set]; ++disk) {
            uint64_t clusters = 0;
            unsigned files = 0;
            for (const PlacedFile& file : filesOnDisk(d, list, set, disk)) {
                clusters += clustersOf(file.content->size(), g.clusterBytes);
                files += 1;
            }
            s << setName(set) << "/disk" << disk << " (" << g.name << "): " << files << " files, "
              << clusters << " of " << g.clusters << " clusters\n";
        }
    }
    return s.str();
}

}  // namespace kvpack
