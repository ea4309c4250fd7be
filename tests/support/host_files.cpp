/*
 * Wraps host file access, lstat-based checks and shell commands for tests. File contents and
 * command output travel as binary strings, so NUL bytes and line ends survive unchanged.
 */
#include "tests/support/host_files.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kvtest {

std::string readHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeHostFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void makeHostFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeHostFile(path, bytes);
}

bool hostExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool hostIsDir(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder here, while hostKind calls it
    // "link".
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string hostKind(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        return "none";
    }
    if (S_ISREG(st.st_mode)) {
        return "file";
    }
    if (S_ISDIR(st.st_mode)) {
        return "folder";
    }
    if (S_ISFIFO(st.st_mode)) {
        return "FIFO";
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        return "device";
    }
    return S_ISLNK(st.st_mode) ? "link" : "other";
}

bool makeDeviceNode(const std::string& path, std::string* why) {
    // The umask still applies to 0666, so the node may end up with fewer permissions.
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        *why = "cannot make a device node here: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so each one closes the word, adds
        // \' and reopens it: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string runCommand(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    // Null means the pipe or the process could not be made; a command the shell cannot find still
    // runs the shell, which exits with 127.
    if (!p) {
        if (status) {
            *status = -1;
        }
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    // Waits for the shell to end, so it comes after the output is drained; a command killed by a
    // signal has no exit code.
    int rc = pclose(p);
    if (status) {
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

}  // namespace kvtest
