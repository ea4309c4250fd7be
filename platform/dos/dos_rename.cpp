// Renames on a host folder that never leave a name without its file.
//
// A rename that takes a name away from DOS keeps the host file under that
// name as well (a second hard link, which DOS does not see) until another
// file is renamed into the name, which the host does with one atomic rename,
// or the program ends.  So a PC stopped between the two renames that put a
// new AUTOEXEC.BAT in place (old file to the backup name, new text to the
// file's name) still finds the old file at its next start.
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

// The data and the name of a file reach the disk before it takes another
// file's place, so that a crash cannot leave the name on an empty file.
void syncPath(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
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

bool hostRename(const std::string& from, const std::string& to) {
    struct stat st;
    bool known = lstat(from.c_str(), &st) == 0;
    bool regular = known && S_ISREG(st.st_mode);
    if (regular) {
        syncPath(from, O_RDONLY);
    }
    bool done;
    if (isGhost(to)) {
        // The name's old file goes in the same step as the new one comes.
        // When both are the same file (a file renamed back), the host's
        // rename would do nothing: the other name goes instead.
        done =
            sameFile(from, to) ? unlink(from.c_str()) == 0 : rename(from.c_str(), to.c_str()) == 0;
        if (done) {
            ghosts.erase(to);
        }
    } else if (known && secondName(from, to, st)) {
        ghosts.insert(from);
        done = true;
    } else {
        // A folder, or a host without hard links.
        done = rename(from.c_str(), to.c_str()) == 0;
    }
    if (done) {
        syncPath(parentOf(to), O_RDONLY | O_DIRECTORY);
    }
    return done;
}

}  // namespace dosi

void dosEndOfProgram() {
    dosi::dropAllGhosts();
}
