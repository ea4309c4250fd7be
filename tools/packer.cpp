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

#include "platform/hostfile/host_file.h"
#include "platform/pc/cp437.h"
#include "platform/pc/drive_rules.h"
#include "platform/pc/text.h"
#include "tools/lzw_encoder.h"

namespace kvpack {

namespace fs = std::filesystem;

namespace {
DiskGeometry geometryOf(const char* name) {
    const FloppyFormat* f = floppyFormatNamed(name);
    return {f->name, floppyDataClusters(*f), f->sectorsPerCluster * 512u, f->rootEntries};
}
}  // namespace

const DiskGeometry SMALL_DISK = geometryOf("360K");
const DiskGeometry LARGE_DISK = geometryOf("1.44M");

namespace {

const char* const FILE_LIST_NAME = "KV.001";
const char* const SET_NAMES[2] = {"small", "large"};
const DiskGeometry* const SET_GEOMETRY[2] = {&SMALL_DISK, &LARGE_DISK};

uint64_t clustersOf(uint64_t bytes, unsigned clusterBytes) {
    return (bytes + clusterBytes - 1) / clusterBytes;
}

bool nameChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 128) {
        return true;
    }
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// The name of the second piece of a split file when the manifest gives none:
// the last character becomes '2' ('3' when it is '2 already).
std::string defaultSplitName(const std::string& name) {
    std::string s = name;
    if (s.find('.') == std::string::npos) {
        return s.size() < 8 ? s + "2" : s.substr(0, 7) + "2";
    }
    s.back() = s.back() == '2' ? '3' : '2';
    return s;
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
    m << "the manifest does not fit on two " << g.name << " disks: " << name << " (" << bytes
      << " bytes, " << clustersOf(bytes, g.clusterBytes) << " clusters of " << g.clusterBytes
      << ") does not fit on disk " << diskNumber << ", which has " << (g.clusters - disk.clusters)
      << " of " << g.clusters << " clusters and " << (g.rootEntries - disk.entries)
      << " root entries left";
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

bool readManifest(const std::string& path, std::vector<ManifestEntry>* entries,
                  std::string* error) {
    std::string manifest;
    hostfile::Fault fault;
    if (!hostfile::readFile(path, hostfile::SMALL_FILE_LIMIT, &manifest, &fault)) {
        *error = "cannot read the manifest " + path + ": " + fault.why;
        return false;
    }
    std::istringstream in(manifest);
    std::string base = fs::path(path).parent_path().string();
    std::map<std::string, int> installedOn;  // installed name: the line that gives it
    std::string text;
    int lineNumber = 0;
    bool largeDiskTwo = false;
    while (std::getline(in, text)) {
        ++lineNumber;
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
        std::string where = path + ":" + std::to_string(lineNumber) + ": ";
        ManifestEntry e;
        e.line = lineNumber;
        std::string why;
        if (w[0] == "large-disk-2" && w.size() == 1) {
            largeDiskTwo = true;
            continue;
        }
        if ((w[0] == "plain" && w.size() == 4) ||
            (w[0] == "compressed" && w.size() >= 4 && w.size() <= 5)) {
            e.kind = w[0] == "plain" ? EntryKind::Plain : EntryKind::Compressed;
            if (!checkDosName(w[1], &e.diskName, &why) ||
                !checkDosName(w[2], &e.installedName, &why) ||
                (w.size() == 5 && !checkDosName(w[4], &e.splitName, &why))) {
                *error = where + why;
                return false;
            }
            e.hostPath = w[3];
        } else if (w[0] == "label" && w.size() == 3 && (w[1] == "1" || w[1] == "2")) {
            e.kind = EntryKind::Label;
            e.labelDisk = w[1][0] - '0';
            e.diskName = w[2];
            for (char& c : e.diskName) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            bool refused = e.diskName.size() > 11;
            for (unsigned char c : e.diskName) {
                refused = refused || c < 0x20 || std::strchr("\"*+,./:;<=>?[\\]|", c);
            }
            if (refused) {
                *error = where + "a volume label is up to 11 characters a DOS name may hold";
                return false;
            }
        } else if (w[0] == "extra" && w.size() == 3) {
            e.kind = EntryKind::Extra;
            if (!checkDosName(w[1], &e.diskName, &why)) {
                *error = where + why;
                return false;
            }
            e.hostPath = w[2];
        } else {
            static const char* const FORMS[][2] = {
                {"plain", "plain NAME INSTALLED FILE"},
                {"compressed", "compressed NAME INSTALLED FILE [SPLITNAME]"},
                {"extra", "extra NAME FILE"},
                {"label", "label DISK LABEL (DISK 1 or 2)"},
                {"large-disk-2", "large-disk-2 on a line of its own"},
            };
            std::string expected;
            for (const auto& [word, form] : FORMS) {
                if (w[0] == word) {
                    *error = where + "expected " + form;
                    return false;
                }
                expected += std::string(expected.empty() ? "" : ", ") + word;
            }
            *error = where + "unknown word " + w[0] + " (a line starts with " + expected + ")";
            return false;
        }
        if (!e.hostPath.empty() &&
            !hostfile::checkReadable(hostPathOf(e.hostPath, base.empty() ? "." : base).string(),
                                     HOST_FILE_LIMIT, &fault)) {
            *error = where + "cannot read the host file " + e.hostPath + ": " + fault.why;
            return false;
        }
        if (e.kind == EntryKind::Plain || e.kind == EntryKind::Compressed) {
            // The second record would overwrite what the first installed.
            auto [earlier, added] = installedOn.emplace(e.installedName, lineNumber);
            if (!added) {
                *error = where + "the installed name " + e.installedName + " is given on line " +
                         std::to_string(earlier->second) + " already";
                return false;
            }
            e.largeDiskTwo = largeDiskTwo;
            largeDiskTwo = false;
        }
        entries->push_back(e);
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

// Reads every file the manifest names: labels and extras go into the
// distribution, the files of the file list into items.
bool readItems(const std::vector<ManifestEntry>& entries, const std::string& baseDir,
               Distribution* d, std::vector<Item>* items, std::string* error) {
    for (const ManifestEntry& e : entries) {
        if (e.kind == EntryKind::Label) {
            d->labels[e.labelDisk - 1] = e.diskName;
            continue;
        }
        std::vector<uint8_t> content;
        fs::path host = fs::path(e.hostPath).is_absolute() ? fs::path(e.hostPath)
                                                           : fs::path(baseDir) / e.hostPath;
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

void addRecord(Distribution* d, const FileListEntry& r, std::vector<uint8_t> stored,
               int64_t mtime) {
    d->records.push_back(r);
    d->recordContent.push_back(std::move(stored));
    d->recordTime.push_back(mtime);
}

// The small set's layout while it is made: its two disks, the disk records
// go to now, and per record whether the large set's disk 2 begins with it.
struct SmallSet {
    DiskUse disks[2];
    int disk = 1;
    std::vector<bool> largeBreak;
};

enum class Split { Done, NotThere, Failed };

// A compressed file that reaches past disk 1 of the small set is cut where
// its stream fills the disk, each piece a stream of its own; NotThere when
// no piece of it fits in the room left.
Split splitOverSmallDisks(const Item& item, FileListEntry r, SmallSet* set, Distribution* d,
                          std::string* error) {
    const ManifestEntry& e = *item.entry;
    uint64_t room = freeBytes(set->disks[0], SMALL_DISK);
    size_t cut = room >= SMALL_DISK.clusterBytes
                     ? lzwLongestPrefixFitting(item.content.data(), item.content.size(),
                                               static_cast<size_t>(room))
                     : 0;
    if (cut == 0 || cut >= item.content.size()) {
        return Split::NotThere;
    }
    std::vector<uint8_t> first = lzwEncode(item.content.data(), cut);
    std::vector<uint8_t> rest = lzwEncode(item.content.data() + cut, item.content.size() - cut);
    place(set->disks[0], SMALL_DISK, e.diskName, first.size());
    r.sourceSize = static_cast<uint32_t>(first.size());
    r.installedSize = static_cast<uint32_t>(cut);
    r.diskSmallSet = 1;
    addRecord(d, r, std::move(first), item.mtime);

    std::string second = e.splitName.empty() ? defaultSplitName(e.diskName) : e.splitName;
    std::string canonical, why;
    if (!checkDosName(second, &canonical, &why)) {
        *error = "line " + std::to_string(e.line) + ": " + why;
        return Split::Failed;
    }
    set->largeBreak.push_back(false);
    copyName(r.sourceName, canonical);
    r.sourceSize = static_cast<uint32_t>(rest.size());
    r.installedSize = static_cast<uint32_t>(item.content.size() - cut);
    r.isContinuation = 1;
    r.diskSmallSet = 2;
    set->disk = 2;
    if (!place(set->disks[1], SMALL_DISK, canonical, rest.size())) {
        *error = fitMessage(canonical, rest.size(), set->disks[1], SMALL_DISK, 2);
        return Split::Failed;
    }
    addRecord(d, r, std::move(rest), item.mtime);
    return Split::Done;
}

// The small set decides the pieces.  Records keep the manifest's order, so
// once a record has gone to disk 2 every later one goes there too: no disk
// is asked for twice.
bool planSmallSet(const std::vector<Item>& items, Distribution* d, std::vector<bool>* largeBreak,
                  std::string* error) {
    SmallSet set;
    if (!startSet(*d, SMALL_DISK, &set.disks[0], error)) {
        return false;
    }
    for (const Item& item : items) {
        const ManifestEntry& e = *item.entry;
        bool compressed = e.kind == EntryKind::Compressed;
        std::vector<uint8_t> stored =
            compressed ? lzwEncode(item.content.data(), item.content.size()) : item.content;
        FileListEntry r{};
        copyName(r.sourceName, e.diskName);
        copyName(r.destName, e.installedName);
        r.isCompressed = compressed;
        r.sourceSize = static_cast<uint32_t>(stored.size());
        r.installedSize = static_cast<uint32_t>(item.content.size());
        set.largeBreak.push_back(e.largeDiskTwo);
        if (set.disk == 1 && place(set.disks[0], SMALL_DISK, e.diskName, stored.size())) {
            r.diskSmallSet = 1;
            addRecord(d, r, std::move(stored), item.mtime);
            continue;
        }
        if (set.disk == 1 && compressed) {
            Split split = splitOverSmallDisks(item, r, &set, d, error);
            if (split == Split::Failed) {
                return false;
            }
            if (split == Split::Done) {
                continue;
            }
        }
        set.disk = 2;
        if (!place(set.disks[1], SMALL_DISK, e.diskName, stored.size())) {
            *error = fitMessage(e.diskName, stored.size(), set.disks[1], SMALL_DISK, 2);
            return false;
        }
        r.diskSmallSet = 2;
        addRecord(d, r, std::move(stored), item.mtime);
    }
    if (d->records.size() > FILE_LIST_MAX) {
        *error = "the distribution needs " + std::to_string(d->records.size()) +
                 " file-list records; KV.001 holds at most " + std::to_string(FILE_LIST_MAX);
        return false;
    }
    *largeBreak = std::move(set.largeBreak);
    return true;
}

// The large set takes the same records, disk 1 first.
bool planLargeSet(const std::vector<bool>& largeBreak, Distribution* d, std::string* error) {
    DiskUse large[2];
    if (!startSet(*d, LARGE_DISK, &large[0], error)) {
        return false;
    }
    int largeDisk = 1;
    for (size_t k = 0; k < d->records.size(); ++k) {
        FileListEntry& r = d->records[k];
        uint64_t bytes = d->recordContent[k].size();
        if (largeDisk == 1 && !largeBreak[k] && place(large[0], LARGE_DISK, r.sourceName, bytes)) {
            r.diskLargeSet = 1;
            continue;
        }
        largeDisk = 2;
        if (!place(large[1], LARGE_DISK, r.sourceName, bytes)) {
            *error = fitMessage(r.sourceName, bytes, large[1], LARGE_DISK, 2);
            return false;
        }
        r.diskLargeSet = 2;
    }
    return true;
}

// Each disk's names, KV.001 and the extras included, must differ.
bool namesDiffer(const Distribution& d, std::string* error) {
    for (int set = 0; set < 2; ++set) {
        for (int disk = 1; disk <= 2; ++disk) {
            std::map<std::string, int> seen;
            if (disk == 1) {
                seen[FILE_LIST_NAME] = 1;
                for (const DiskFile& extra : d.extras) {
                    seen[extra.name]++;
                }
            }
            for (const FileListEntry& r : d.records) {
                if ((set == 0 ? r.diskSmallSet : r.diskLargeSet) == disk) {
                    seen[r.sourceName]++;
                }
            }
            for (const auto& [name, count] : seen) {
                if (count > 1) {
                    *error = "two files named " + name + " on disk " + std::to_string(disk) +
                             " of the " + SET_GEOMETRY[set]->name + " set";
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
    std::vector<bool> largeBreak;
    return readItems(entries, baseDir, d, &items, error) &&
           planSmallSet(items, d, &largeBreak, error) && planLargeSet(largeBreak, d, error) &&
           namesDiffer(*d, error);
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

std::string fileListTable(const std::vector<FileListEntry>& records) {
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
    std::snprintf(line, sizeof line, "%-3s %-13s %-13s %10s %10s %-5s %-5s %5s %5s\n", "#",
                  "source", "installed", "on disk", "installed", "cont", "comp", "360K", "1.44M");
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

bool writeDistribution(const Distribution& d, const std::string& outDir, std::string* error,
                       bool* refused) {
    // Each set's folder is made afresh, so both names are judged before the
    // first is emptied; through a link, the folder it leads to is.
    fs::path setDirs[2];
    for (int set = 0; set < 2; ++set) {
        fs::path name = fs::path(outDir) / SET_NAMES[set];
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
    for (int set = 0; set < 2; ++set) {
        const fs::path& setDir = setDirs[set];
        std::error_code ec;
        // The folders are the packer's own output: a new build replaces them.
        fs::remove_all(setDir, ec);
        for (int disk = 1; disk <= 2; ++disk) {
            fs::create_directories(setDir / ("disk" + std::to_string(disk)), ec);
            if (ec) {
                *error = "cannot create " + (setDir / ("disk" + std::to_string(disk))).string();
                return false;
            }
        }
        fs::path disk1 = setDir / "disk1";
        if (!writeHostFile((disk1 / FILE_LIST_NAME).string(), list, error)) {
            return false;
        }
        for (const DiskFile& extra : d.extras) {
            if (!writeHostFile((disk1 / extra.name).string(), extra.content, error)) {
                return false;
            }
        }
        for (size_t k = 0; k < d.records.size(); ++k) {
            const FileListEntry& r = d.records[k];
            int disk = set == 0 ? r.diskSmallSet : r.diskLargeSet;
            fs::path file = setDir / ("disk" + std::to_string(disk)) / r.sourceName;
            if (!writeHostFile(file.string(), d.recordContent[k], error)) {
                return false;
            }
        }
    }
    return true;
}

bool distributionWritten(const Distribution& d, const std::string& outDir,
                         std::string* difference) {
    std::vector<uint8_t> list = fileListImage(d.records);
    for (int set = 0; set < 2; ++set) {
        fs::path setDir = fs::path(outDir) / SET_NAMES[set];
        // What each disk folder should hold, by name.
        std::map<std::string, const std::vector<uint8_t>*> expected[2];
        expected[0][FILE_LIST_NAME] = &list;
        for (const DiskFile& extra : d.extras) {
            expected[0][extra.name] = &extra.content;
        }
        for (size_t k = 0; k < d.records.size(); ++k) {
            int disk = set == 0 ? d.records[k].diskSmallSet : d.records[k].diskLargeSet;
            expected[disk - 1][d.records[k].sourceName] = &d.recordContent[k];
        }
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(setDir, ec)) {
            std::string name = entry.path().filename().string();
            if (name != "disk1" && name != "disk2") {
                *difference = entry.path().string() + " is not the packer's";
                return false;
            }
        }
        for (int disk = 0; disk < 2; ++disk) {
            fs::path diskDir = setDir / ("disk" + std::to_string(disk + 1));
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
    }
    return true;
}

std::string describeDistribution(const Distribution& d) {
    std::ostringstream s;
    for (int set = 0; set < 2; ++set) {
        const DiskGeometry& g = *SET_GEOMETRY[set];
        for (int disk = 1; disk <= 2; ++disk) {
            uint64_t clusters = 0;
            unsigned files = 0;
            if (disk == 1) {
                clusters += clustersOf(d.records.size() * 40, g.clusterBytes);
                files += 1;
                for (const DiskFile& extra : d.extras) {
                    clusters += clustersOf(extra.content.size(), g.clusterBytes);
                    files += 1;
                }
            }
            for (size_t k = 0; k < d.records.size(); ++k) {
                const FileListEntry& r = d.records[k];
                if ((set == 0 ? r.diskSmallSet : r.diskLargeSet) == disk) {
                    clusters += clustersOf(d.recordContent[k].size(), g.clusterBytes);
                    files += 1;
                }
            }
            s << SET_NAMES[set] << "/disk" << disk << " (" << g.name << "): " << files << " files, "
              << clusters << " of " << g.clusters << " clusters\n";
        }
    }
    return s.str();
}

}  // namespace kvpack
