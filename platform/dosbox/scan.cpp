// Listing a drive's folder or image, and the difference of two listings.
#include "platform/dosbox/scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "platform/dos/fat/fat_volume.h"
#include "platform/pc/cp437.h"
#include "platform/pc/text.h"

namespace dosbox {

namespace {

// FNV-1a, 64 bits: enough to tell a file's bytes from what they were.
struct Hash {
    // Each add carries on from the value left by the last one, so two signatures compare only when
    // both were fed the same fields in the same order.
    uint64_t value = 14695981039346656037ull;
    void add(const void* data, size_t n) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) {
            value = (value ^ p[i]) * 1099511628211ull;
        }
    }
    // Takes the value's bytes as they lie in memory, which suits the plain integers passed here; a
    // struct with padding would bring in bytes that mean nothing.
    template <typename T>
    void addValue(const T& v) {
        add(&v, sizeof v);
    }
};

bool isAscii(const std::string& name) {
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// The name as DOS sees a host entry: its code page 437 spelling, upper case.
std::string dosNameOf(const std::string& hostName) {
    std::string cp;
    // A name that code page 437 cannot spell falls through and keeps its UTF-8 bytes.
    if (!isAscii(hostName) && utf8ToCp437(hostName, &cp)) {
        return upperAscii(cp);
    }
    return upperAscii(hostName);
}

// Goes depth first from the drive's root at depth 0, so depths 0 to 32 are listed and a folder at
// depth 33 only clears complete. Nothing here sets complete back to true.
void walkFolder(const std::string& host, const std::string& dos, int depth, DriveScan* scan) {
    if (depth > SCAN_DEPTH_MAX) {
        scan->complete = false;
        return;
    }
    DIR* d = opendir(host.c_str());
    if (!d) {
        return;
    }
    while (struct dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
            continue;
        }
        // The map is shared by the whole walk, so once it is full each level above stops at its
        // next entry too. It is a break and not a return, so that closedir still runs.
        if (scan->files.size() >= SCAN_ENTRIES_MAX) {
            scan->complete = false;
            break;
        }
        std::string name = e->d_name;
        std::string path = host + "/" + name;
        struct stat st;
        // Links are not followed: DOS on the PC does not leave a drive through one.
        if (lstat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
            continue;
        }
        // Only the root ends in a backslash: "C:\" and "KVN" give "C:\KVN", which then needs one
        // before the next name.
        std::string dosPath = dos + (dos.back() == '\\' ? "" : "\\") + dosNameOf(name);
        if (!isAscii(name) && scan->foreignNames.size() < 8) {
            scan->foreignNames.push_back(dosPath);
        }
        FileState f;
        f.host = path;
        f.directory = S_ISDIR(st.st_mode);
        if (!f.directory) {
            f.size = static_cast<uint64_t>(st.st_size);
            // No contents are read here. The inode number is in the hash so that a file replaced
            // by another of the same size and time still shows as changed.
            Hash h;
            h.addValue(st.st_size);
            h.addValue(st.st_mtim.tv_sec);
            h.addValue(st.st_mtim.tv_nsec);
            h.addValue(st.st_ino);
            f.signature = h.value;
            fat::dosTimeOf(st.st_mtim.tv_sec, &f.date, &f.time);
        }
        // Host names that differ only in case share one key, and the one read last stands.
        scan->files[dosPath] = f;
        if (f.directory) {
            walkFolder(path, dosPath, depth + 1, scan);
        }
    }
    closedir(d);
}

// False passes up through every level and ends the whole walk; what was listed until then stays in
// the scan.
bool walkImage(fat::Volume& v, const fat::Path& dir, const std::string& dos, int depth,
               DriveScan* scan) {
    if (depth > SCAN_DEPTH_MAX) {
        return false;
    }
    std::vector<fat::Entry> entries;
    if (v.list(dir, &entries) != fat::Result::Ok) {
        return false;
    }
    for (const fat::Entry& e : entries) {
        // A volume label is a directory entry but no file.
        if ((e.attributes & fat::ATTR_LABEL) != 0) {
            continue;
        }
        if (scan->files.size() >= SCAN_ENTRIES_MAX) {
            return false;
        }
        fat::Path path = dir;
        path.push_back(e.name);
        std::string dosPath = dos + (dos.back() == '\\' ? "" : "\\") + e.name;
        FileState f;
        f.directory = (e.attributes & fat::ATTR_DIRECTORY) != 0;
        f.date = e.date;
        f.time = e.time;
        if (f.directory) {
            scan->files[dosPath] = f;
            if (!walkImage(v, path, dosPath, depth + 1, scan)) {
                return false;
            }
            continue;
        }
        f.size = e.size;
        // The entry's fields go in before the bytes, so a change of date or attributes alone also
        // gives a new signature.
        Hash h;
        h.addValue(e.size);
        h.addValue(e.date);
        h.addValue(e.time);
        h.addValue(e.attributes);
        int file = -1;
        if (v.open(path, false, &file) != fat::Result::Ok) {
            return false;
        }
        char buffer[16384];
        uint32_t at = 0;
        bool ok = true;
        // A file of 40000 bytes is asked for as 16384, 16384 and 7232. The position moves by what
        // was really read, and a read of nothing counts as a failure, since the loop would
        // otherwise never end.
        while (at < e.size) {
            uint32_t want = e.size - at < sizeof buffer ? e.size - at : sizeof buffer;
            uint32_t done = 0;
            if (v.read(file, at, buffer, want, &done) != fat::Result::Ok || done == 0) {
                ok = false;
                break;
            }
            h.add(buffer, done);
            at += done;
        }
        // Closed before ok is looked at, so that a failed read does not leave the file open.
        v.close(file);
        if (!ok) {
            return false;
        }
        f.signature = h.value;
        scan->files[dosPath] = f;
    }
    return true;
}

}  // namespace

DriveScan scanFolder(char letter, const std::string& folder) {
    DriveScan scan;
    scan.letter = letter;
    walkFolder(folder, std::string(1, letter) + ":\\", 0, &scan);
    return scan;
}

DriveScan scanImage(char letter, const std::string& image) {
    DriveScan scan;
    scan.letter = letter;
    scan.image = image;
    std::string why;
    std::unique_ptr<fat::Storage> storage = fat::openFileStorage(image, &why);
    std::unique_ptr<fat::Volume> volume =
        storage ? fat::Volume::mount(std::move(storage), &why) : nullptr;
    // A failed open or mount leaves volume null, and the test before && keeps it from being used:
    // the scan is then empty and not complete.
    scan.complete =
        volume && walkImage(*volume, fat::Path{}, std::string(1, letter) + ":\\", 0, &scan);
    return scan;
}

// The first pass finds what is new or altered, the second what is gone. Neither looks at complete,
// so a path that a cut-short scan left out counts as made or deleted.
std::vector<Change> changesBetween(const DriveScan& before, const DriveScan& after) {
    std::vector<Change> changes;
    for (const auto& [path, now] : after.files) {
        auto was = before.files.find(path);
        if (was == before.files.end()) {
            changes.push_back(
                {now.directory ? ChangeKind::FolderMade : ChangeKind::Made, path, now});
        } else if (was->second.directory != now.directory) {
            // A file that became a folder, or the reverse, gives two changes under one path: the
            // removal with the old state, then the making with the new.
            changes.push_back(
                {was->second.directory ? ChangeKind::FolderRemoved : ChangeKind::Deleted, path,
                 was->second});
            changes.push_back(
                {now.directory ? ChangeKind::FolderMade : ChangeKind::Made, path, now});
        } else if (!now.directory && was->second.signature != now.signature) {
            changes.push_back({ChangeKind::Written, path, now});
        }
    }
    // Paths in both listings were dealt with above. The map is sorted, so a removed folder comes
    // before the files that were in it.
    for (const auto& [path, was] : before.files) {
        if (after.files.find(path) == after.files.end()) {
            changes.push_back(
                {was.directory ? ChangeKind::FolderRemoved : ChangeKind::Deleted, path, was});
        }
    }
    return changes;
}

}  // namespace dosbox
