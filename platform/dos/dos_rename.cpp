// Renames on a host folder that never leave a name without its file.
//
// A rename that takes a name away from DOS keeps the host file under that
// name as well (a second hard link, which DOS does not see) until another
// file is renamed into the name, which the host does with one atomic rename,
// or the program ends.  So a PC stopped between the two renames that put a
// new AUTOEXEC.BAT in place (old file to the backup name, new text to the
// file's name) still finds the old file at its next start.
//
// The file's data reaches the host's disk before the rename, and the folder's
// new entry after it.  When either sync fails the rename is a write fault and
// the names are as they were: a rename the host made is taken back.  For a
// rename into a ghost's name, the ghost's file keeps a spare name beside it
// (out of DOS's sight) until the folder is synced, so that even it comes back;
// a machine killed in between leaves that spare name on the host.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "platform/dos/dos_internal.h"

namespace dosi {

namespace {

// Host paths that DOS has renamed away, still holding their file.
std::set<std::string> ghosts;

// A host name DOS can never reach: '+' is in no DOS name.
constexpr const char* SPARE_SUFFIX = "+kinstall-spare";

// The data and the name of a file reach the disk before it takes another
// file's place, so that a crash cannot leave the name on an empty file.
// What cannot even be opened here is left to the host as it was before.
bool syncPath(int drive, const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return true;
    }
    bool ok = hostSync(drive, fd);
    close(fd);
    return ok;
}

std::string parentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The same entry under two names: one inode, or two links to one target.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa;
    struct stat sb;
    if (lstat(a.c_str(), &sa) != 0 || lstat(b.c_str(), &sb) != 0) {
        return false;
    }
    if (S_ISLNK(sa.st_mode) && S_ISLNK(sb.st_mode)) {
        char ta[PATH_MAX];
        char tb[PATH_MAX];
        ssize_t na = readlink(a.c_str(), ta, sizeof ta);
        ssize_t nb = readlink(b.c_str(), tb, sizeof tb);
        return na > 0 && na == nb && std::memcmp(ta, tb, static_cast<size_t>(na)) == 0;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool isGhost(const std::string& host) {
    return !ghosts.empty() && ghosts.count(host) != 0;
}

void dropGhost(const std::string& host) {
    if (ghosts.erase(host) != 0) {
        unlink(host.c_str());
    }
}

void dropAllGhosts() {
    for (const std::string& host : ghosts) {
        unlink(host.c_str());
    }
    ghosts.clear();
}

// A second name for the entry: a hard link to a file, a copy of a link.
bool secondName(const std::string& from, const std::string& to, const struct stat& st) {
    if (S_ISREG(st.st_mode)) {
        return link(from.c_str(), to.c_str()) == 0;
    }
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            return false;
        }
        target[n] = '\0';
        return symlink(target, to.c_str()) == 0;
    }
    return false;  // a folder is renamed as it is
}

namespace {

// How the host made a rename, to take it back.
enum class Made { SecondName, HostRename, OtherNameGone, GhostReplaced };

void takeBack(Made made, const std::string& from, const std::string& to, const struct stat& st,
              const std::string& spare) {
    switch (made) {
        case Made::SecondName:
            unlink(to.c_str());
            ghosts.erase(from);
            break;
        case Made::HostRename:
            rename(to.c_str(), from.c_str());
            break;
        case Made::OtherNameGone:
            if (secondName(to, from, st)) {
                ghosts.insert(to);
            }
            break;
        case Made::GhostReplaced:
            rename(to.c_str(), from.c_str());
            if (!spare.empty() && rename(spare.c_str(), to.c_str()) == 0) {
                ghosts.insert(to);
            }
            break;
    }
}

}  // namespace

int hostRename(int drive, const std::string& from, const std::string& to) {
    struct stat st;
    bool known = lstat(from.c_str(), &st) == 0;
    if (known && S_ISREG(st.st_mode) && !syncPath(drive, from, O_RDONLY)) {
        return DOSERR_WRITE_FAULT;
    }
    Made made;
    std::string spare;
    if (isGhost(to)) {
        // The name's old file goes in the same step as the new one comes.
        // When both are the same file (a file renamed back), the host's
        // rename would do nothing: the other name goes instead.
        if (sameFile(from, to)) {
            if (unlink(from.c_str()) != 0) {
                return DOSERR_ACCESS_DENIED;
            }
            made = Made::OtherNameGone;
        } else {
            struct stat ghost;
            spare = to + SPARE_SUFFIX;
            unlink(spare.c_str());  // one a killed machine left
            if (lstat(to.c_str(), &ghost) != 0 || !secondName(to, spare, ghost)) {
                spare.clear();
            }
            if (rename(from.c_str(), to.c_str()) != 0) {
                if (!spare.empty()) {
                    unlink(spare.c_str());
                }
                return DOSERR_ACCESS_DENIED;
            }
            made = Made::GhostReplaced;
        }
        ghosts.erase(to);
    } else if (known && secondName(from, to, st)) {
        ghosts.insert(from);
        made = Made::SecondName;
    } else if (rename(from.c_str(), to.c_str()) == 0) {
        made = Made::HostRename;  // a folder, or a host without hard links
    } else {
        return DOSERR_ACCESS_DENIED;
    }
    if (!syncPath(drive, parentOf(to), O_RDONLY | O_DIRECTORY)) {
        takeBack(made, from, to, st, spare);
        return DOSERR_WRITE_FAULT;
    }
    if (!spare.empty()) {
        unlink(spare.c_str());
    }
    return 0;
}

}  // namespace dosi

void dosEndOfProgram() {
    dosi::dropAllGhosts();
}
