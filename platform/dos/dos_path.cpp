// DOS names: the one normalising routine every path goes through before the
// host sees it, and the case-insensitive walk of its components on the host.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos_internal.h"
#include "platform/pc/cp437.h"
#include "platform/pc/text.h"

namespace dosi {

namespace {

// Upper case as DOS makes it for names, through the upper-case table of the
// United States and code page 437: the accented small letters that have a
// capital in the code page get it, the others lose their accent (e, a, i, o,
// u, y).  Bytes from 0xA6 on are left as they are.
char upperName(char c) {
    static const unsigned char UPPER_HALF[0xA6 - 0x80] = {
        0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49,
        0x49, 0x8E, 0x8F, 0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99,
        0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5,
    };
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80 && u < 0xA6) {
        return static_cast<char>(UPPER_HALF[u - 0x80]);
    }
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool refusedChar(unsigned char c) {
    return c < 0x20 || std::strchr("\"*+,/:;<=>?[]|\\", c) != nullptr;
}

// Device names are found in every directory, with any extension.
bool isDeviceName(const std::string& name) {
    static const char* const devices[] = {"CON",  "NUL",  "AUX",  "PRN",  "COM1", "COM2",
                                          "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    for (const char* dev : devices) {
        if (name == dev) {
            return true;
        }
    }
    return false;
}

// Whether a host entry is the DOS name.  Host names are the UTF-8 form of
// code page 437 names; one that is not (not UTF-8, or a character the code
// page lacks) names nothing DOS can see.
bool sameIgnoringCase(const char* host, const std::string& dos) {
    std::string name;
    if (!utf8ToCp437(host, &name) || name.size() != dos.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (upperName(name[i]) != dos[i]) {
            return false;
        }
    }
    return true;
}

// The host entry in dir that the DOS component names, exact spelling first.
bool lookup(const std::string& dir, const std::string& component, std::string* entry) {
    struct stat st;
    std::string spelling = cp437ToUtf8(component);
    if (lstat((dir + "/" + spelling).c_str(), &st) == 0) {
        *entry = spelling;
        return true;
    }
    DIR* d = opendir(dir.c_str());
    if (!d) {
        return false;
    }
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        if (sameIgnoringCase(e->d_name, component)) {
            *entry = e->d_name;
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

bool inside(const std::string& root, const std::string& path) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

}  // namespace

bool dosNameOfHostEntry(const std::string& hostName, std::string* dosName) {
    if (!utf8ToCp437(hostName, dosName)) {
        return false;
    }
    for (char& c : *dosName) {
        c = upperName(c);
    }
    return true;
}

bool normaliseComponent(const std::string& in, std::string* out) {
    if (in.empty() || in == "." || in == "..") {
        return false;
    }
    size_t dot = in.find('.');
    std::string name = in.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : in.substr(dot + 1);
    if (name.empty() || ext.find('.') != std::string::npos) {
        return false;
    }
    for (char c : in) {
        if (c != '.' && refusedChar(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    std::string result;
    for (size_t i = 0; i < name.size() && i < 8; ++i) {
        result += upperName(name[i]);
    }
    if (isDeviceName(result)) {
        return false;
    }
    if (!ext.empty()) {
        result += '.';
        for (size_t i = 0; i < ext.size() && i < 3; ++i) {
            result += upperName(ext[i]);
        }
    }
    *out = result;
    return true;
}

bool normalisePath(const char* path, DosPath* out) {
    if (!path) {
        setError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    size_t len = std::strlen(path);
    if (len == 0 || len > MAX_PATH_CHARS) {
        setError(DOSERR_PATH_NOT_FOUND);
        return false;
    }
    const char* p = path;
    int drive = currentDrive;
    if (len >= 2 && p[1] == ':') {
        char letter = upperAscii(p[0]);
        if (letter < 'A' || letter > 'Z') {
            setError(DOSERR_INVALID_DRIVE);
            return false;
        }
        drive = letter - 'A';
        p += 2;
    }
    if (drive < 0 || drive >= DRIVE_COUNT || !drives[drive].present) {
        setError(DOSERR_INVALID_DRIVE);
        return false;
    }
    std::vector<std::string> parts;
    if (*p == '\\') {
        ++p;
    } else {
        parts = drives[drive].curDir;
    }
    if (*p != '\0') {
        std::string rest(p);
        size_t start = 0;
        for (;;) {
            size_t end = rest.find('\\', start);
            std::string comp = rest.substr(start, end == std::string::npos ? end : end - start);
            if (comp == ".") {
                // stays where it is
            } else if (comp == "..") {
                if (!parts.empty()) {
                    parts.pop_back();
                }
            } else {
                std::string norm;
                if (!normaliseComponent(comp, &norm)) {
                    setError(DOSERR_PATH_NOT_FOUND);
                    return false;
                }
                parts.push_back(norm);
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    out->drive = drive;
    out->parts = std::move(parts);
    return true;
}

Found resolveHost(const std::string& root, const std::vector<std::string>& parts, std::string* host,
                  struct stat* st, std::string* entryPath) {
    std::string cur = root;
    if (parts.empty()) {
        *host = root;
        if (entryPath) {
            *entryPath = root;
        }
        return stat(root.c_str(), st) == 0 ? Found::Yes : Found::Refused;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        std::string entry;
        const std::string* alias = i == 0 ? rootAlias(root, parts[0]) : nullptr;
        if (alias) {
            entry = *alias;
            struct stat ast;
            if (lstat((cur + "/" + entry).c_str(), &ast) != 0) {
                if (!last) {
                    return Found::ParentMissing;
                }
                *host = cur + "/" + entry;
                return Found::Missing;
            }
        } else if (!lookup(cur, parts[i], &entry)) {
            if (!last) {
                return Found::ParentMissing;
            }
            *host = cur + "/" + cp437ToUtf8(parts[i]);
            if (entryPath) {
                *entryPath = *host;
            }
            return Found::Missing;
        }
        std::string next = cur + "/" + entry;
        if (last && entryPath) {
            *entryPath = next;
        }
        if (last && isGhost(next)) {
            *host = next;  // renamed away: the name is free for DOS
            return Found::Missing;
        }
        struct stat lst;
        if (lstat(next.c_str(), &lst) != 0) {
            // The host could not read what it listed (an I/O error): the name
            // is there, but cannot be used.
            if (errno != ENOENT && errno != ENOTDIR) {
                return Found::Refused;
            }
            return last ? Found::Missing : Found::ParentMissing;
        }
        if (S_ISLNK(lst.st_mode)) {
            // A link is followed only while it stays inside the drive's folder.
            char real[PATH_MAX];
            if (!realpath(next.c_str(), real) || !inside(root, real)) {
                return Found::Refused;
            }
            next = real;
        }
        if (stat(next.c_str(), st) != 0) {
            return Found::Refused;
        }
        if (!last && !S_ISDIR(st->st_mode)) {
            return Found::ParentMissing;
        }
        if (last && !S_ISDIR(st->st_mode) && !S_ISREG(st->st_mode)) {
            // A FIFO, a device or a socket has no DOS counterpart: opening one
            // would block or read without end.
            *host = next;
            return Found::Special;
        }
        cur = next;
    }
    *host = cur;
    return Found::Yes;
}

const std::string* rootAlias(const std::string& root, const std::string& dosName) {
    for (const Drive& d : drives) {
        const Disk* disk = insertedDisk(d);
        if (d.aliases.empty() || !disk || disk->host() != root) {
            continue;
        }
        for (const auto& [name, host] : d.aliases) {
            if (name == dosName) {
                return &host;
            }
        }
    }
    return nullptr;
}

}  // namespace dosi
