// The outside peers for disk images: mkfs.fat makes blank images, mtools reads
// and writes them, fsck.fat -n judges them.  Tests use these as the oracle
// that our FAT code does not grade itself.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/fat/fat_format.h"
#include "tests/support/host_files.h"

namespace kvtest {

// Runs a shell command; its output (stdout and stderr) and exit status.
inline std::string shell(const std::string& command, int* status = nullptr) {
    return runCommand("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 " + command + " 2>&1", status);
}

// A command of mtools that writes and shows long names, as Linux and
// Windows do (shell() keeps to 8.3 names).
inline std::string shellWithLongNames(const std::string& command, int* status = nullptr) {
    return runCommand("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1", status);
}

// Puts a directory (a name ending in a slash) or a file with the bytes on
// the image under its long name, through a host file in folder.  Returns ""
// when mtools did it, else what it said.
inline std::string putWithLongName(const std::string& image, const std::string& name,
                                   const std::string& bytes, const std::string& folder) {
    int rc = 0;
    std::string out;
    if (name.back() == '/') {
        out = shellWithLongNames(
            "mmd -i " + image + " " + shellQuote("::" + name.substr(0, name.size() - 1)), &rc);
    } else {
        std::string host = folder + "/long-name-source";
        writeHostFile(host, bytes);
        out = shellWithLongNames(
            "mcopy -o -i " + image + " " + shellQuote(host) + " " + shellQuote("::" + name), &rc);
    }
    return rc == 0 ? "" : name + ": " + (out.empty() ? "failed" : out);
}

// A blank floppy image made by mkfs.fat with the format's geometry given in
// full (its own choice for the small formats is not a real floppy's).
inline bool mkfsFloppy(const std::string& path, const fat::FloppyFormat& f,
                       const std::string& label = "") {
    std::remove(path.c_str());
    std::string cmd = "mkfs.fat -C -a -F 12 -f 2 -S 512 -s " + std::to_string(f.sectorsPerCluster) +
                      " -r " + std::to_string(f.rootEntries) + " -g " + std::to_string(f.heads) +
                      "/" + std::to_string(f.sectorsPerTrack) + " -M " + std::to_string(f.media) +
                      " -i 1234ABCD " + (label.empty() ? "" : "-n " + label + " ") +
                      shellQuote(path) + " " + std::to_string(f.totalSectors / 2);
    int rc = 0;
    std::string out = shell(cmd, &rc);
    EXPECT_EQ(rc, 0) << out;
    return rc == 0;
}

// The mtools image argument for a volume at an offset ("img@@32256").
inline std::string mtoolsImage(const std::string& path, uint64_t offset = 0) {
    return shellQuote(offset ? path + "@@" + std::to_string(offset) : path);
}

inline std::string mdir(const std::string& image, const std::string& dir = "::") {
    return shell("mdir -i " + image + " " + shellQuote(dir));
}
inline std::string mtype(const std::string& image, const std::string& file, int* rc = nullptr) {
    return shell("mtype -i " + image + " " + shellQuote(file), rc);
}
inline bool mcopyIn(const std::string& image, const std::string& host, const std::string& dos) {
    int rc = 0;
    std::string out =
        shell("mcopy -o -i " + image + " " + shellQuote(host) + " " + shellQuote(dos), &rc);
    EXPECT_EQ(rc, 0) << out;
    return rc == 0;
}

// Bytes for tests that tell one file from another.
inline std::string pattern(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng());
    }
    return s;
}

// What fsck.fat -n finds in an image, one line a finding; clusters no entry
// reaches are listed only when lostToo.  The volume may sit at an offset
// (the partition of a hard-disk image): it is checked from a copy.
inline std::vector<std::string> fsckFindings(const std::string& path, uint64_t offset = 0,
                                             bool lostToo = true) {
    std::string target = path;
    if (offset) {
        target = path + ".part";
        shell("dd if=" + shellQuote(path) + " of=" + shellQuote(target) +
              " bs=512 skip=" + std::to_string(offset / 512) + " status=none");
    }
    std::string out = shell("fsck.fat -n " + shellQuote(target));
    if (offset) {
        std::remove(target.c_str());
    }
    std::vector<std::string> findings;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 ||
            line == "Leaving filesystem unchanged." || line.rfind(target + ":", 0) == 0) {
            continue;
        }
        if (!lostToo && line.find(" unused cluster") != std::string::npos) {
            continue;
        }
        findings.push_back(line);
    }
    return findings;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) {
        s += l + "\n";
    }
    return s;
}

}  // namespace kvtest
