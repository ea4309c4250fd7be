// Runs the kinstall binary headless as a user would, and reads back what it
// left: exit status, output, snapshots.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_files.h"

namespace kve2e {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

using kvtest::readHostFile;
using kvtest::shellQuote;

// `env`: NAME=VALUE settings of the environment kinstall gets.  `watchdog`:
// seconds after which a kinstall that hangs is ended (status 124, which fails
// the test's check of the status), 0 for none.
inline RunResult runKinstall(const std::vector<std::string>& args, const std::string& workDir,
                             const std::vector<std::string>& env = {}, unsigned watchdog = 0) {
    std::string cmd = "cd " + shellQuote(workDir) + " && env";
    for (const std::string& setting : env) {
        cmd += " " + shellQuote(setting);
    }
    if (watchdog > 0) {
        cmd += " timeout -k 5 " + std::to_string(watchdog);
    }
    cmd += " " + shellQuote(std::string(KV_BINARY_DIR) + "/kinstall");
    for (const std::string& a : args) {
        cmd += " " + shellQuote(a);
    }
    std::string outFile = workDir + "/.stdout";
    std::string errFile = workDir + "/.stderr";
    cmd += " </dev/null >" + shellQuote(outFile) + " 2>" + shellQuote(errFile);
    RunResult r;
    int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = readHostFile(outFile);
    r.err = readHostFile(errFile);
    return r;
}

// The lines of a text that ends each with '\n'.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    return lines;
}

// kinstall started without a shell in between, in workDir, its output to
// workDir/.stdout and .stderr, so that a signal sent to the process id
// returned reaches kinstall itself.  `env`: NAME=VALUE settings added.
inline pid_t spawnKinstall(const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& workDir) {
    std::string binary = std::string(KV_BINARY_DIR) + "/kinstall";
    std::vector<std::string> argStrings = {binary};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = env;
    pid_t pid = fork();
    if (pid == 0) {
        for (std::string& setting : envStrings) {
            putenv(setting.data());
        }
        int in = open("/dev/null", O_RDONLY);
        int out = open((workDir + "/.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((workDir + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(workDir.c_str()) != 0) {
            _exit(127);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// kvpack build MANIFEST OUT, its output and errors together in `out`.
inline RunResult kvpackBuild(const std::string& manifest, const std::string& outDir) {
    RunResult r;
    r.out = kvtest::runCommand(shellQuote(std::string(KV_BINARY_DIR) + "/kvpack") + " build " +
                                   shellQuote(manifest) + " " + shellQuote(outDir) + " 2>&1",
                               &r.status);
    return r;
}

// One snapshot file: the cursor line, the 25 text rows (UTF-8) and the 25
// attribute rows.
struct Snapshot {
    std::string cursorLine;
    std::vector<std::string> rows;
    std::vector<std::string> attrs;
    bool ok = false;
    std::string text() const {
        std::string t;
        for (const std::string& r : rows) {
            t += r + "\n";
        }
        return t;
    }
    bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }
    // The 1-based screen column where text begins on a row, 0 when absent
    // (rows are UTF-8: columns count characters, not bytes).
    int column(int row, const std::string& needle) const {
        const std::string& r = rows.at(row - 1);
        size_t at = r.find(needle);
        if (at == std::string::npos) {
            return 0;
        }
        int col = 1;
        for (size_t i = 0; i < at; ++i) {
            if ((static_cast<unsigned char>(r[i]) & 0xC0) != 0x80) {
                ++col;
            }
        }
        return col;
    }
    // The attribute of a cell, 1-based screen coordinates.
    int attr(int col, int row) const {
        return std::stoi(attrs.at(row - 1).substr((col - 1) * 2, 2), nullptr, 16);
    }
};

inline Snapshot readSnapshot(const std::string& path) {
    Snapshot s;
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return s;
    }
    std::getline(f, s.cursorLine);
    std::string line;
    for (int i = 0; i < 25 && std::getline(f, line); ++i) {
        s.rows.push_back(line);
    }
    std::getline(f, line);  // blank
    for (int i = 0; i < 25 && std::getline(f, line); ++i) {
        s.attrs.push_back(line);
    }
    s.ok = s.rows.size() == 25 && s.attrs.size() == 25;
    return s;
}

// Snapshot n (01.txt, 02.txt, ...) of a run's snapshot folder.
inline Snapshot readSnapshotNumber(const std::string& folder, int n) {
    char name[16];
    std::snprintf(name, sizeof name, "/%02d.txt", n);
    return readSnapshot(folder + name);
}

}  // namespace kve2e
