// A machine on temporary folders for end-to-end runs of kinstall: floppy
// disks holding the installer's program file and a file list, a C: drive.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/file.h"
#include "platform/dos/program.h"
#include "tests/e2e/run_kinstall.h"
#include "tests/support/file_list.h"
#include "tests/support/test_machine.h"

namespace kve2e {

namespace fs = std::filesystem;
using kvtest::makeHostFile;

using kvtest::fileListBytes;
using kvtest::record;

class Machine : public ::testing::Test {
   protected:
    kvtest::TempDir tmp;
    std::string disk1 = tmp.sub("a1");
    std::string disk2 = tmp.sub("a2");
    std::string c = tmp.sub("c");
    std::string snaps = tmp.path() + "/snaps";
    // The disks of drive A, in the order that disk:A=N counts them.
    std::string floppyA = disk1 + "," + disk2;

    void SetUp() override { makeHostFile(disk1 + "/KINSTALN.EXE", programFileImage("KINSTALN")); }
    // A plain distribution file of n bytes on a disk.
    std::string distFile(const std::string& disk, const std::string& name, size_t n) {
        std::string data(n, '\0');
        for (size_t i = 0; i < n; ++i) {
            data[i] = static_cast<char>('a' + (i * 7 + name.size()) % 26);
        }
        makeHostFile(disk + "/" + name, data);
        return data;
    }
    void fileList(const std::vector<FileListEntry>& entries) {
        makeHostFile(disk1 + "/KV.001", fileListBytes(entries));
    }
    // Runs the installer program itself, first run, with a key script.
    RunResult install(const std::string& keys, std::vector<std::string> extra = {},
                      const std::string& state = "START") {
        std::vector<std::string> args = {"--headless",   "--keys",  keys,
                                         "--snapshots",  snaps,     "--floppy",
                                         "A=" + floppyA, "--drive", "C=" + c};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--", "A:\\KINSTALN.EXE", "BATCH", "file", state});
        return runKinstall(args, tmp.path());
    }
    Snapshot snap(int n) { return readSnapshotNumber(snaps, n); }
    Snapshot exitSnap() { return readSnapshot(snaps + "/exit.txt"); }
    bool cHas(const std::string& rel) const { return fs::exists(c + "/" + rel); }
};

// The bundled demo as the build makes it.
inline const std::string DEMO = std::string(KV_BINARY_DIR) + "/demo";

// The bundled demo on a drive C: of the test's own, made from its seed, with
// a log file and a snapshot folder beside it.
class DemoOnOwnC : public ::testing::Test {
   protected:
    kvtest::TempDir tmp;
    std::string c = tmp.sub("c");
    std::string log = tmp.path() + "/install.log";
    std::string snaps = tmp.path() + "/snaps";

    void SetUp() override {
        ASSERT_TRUE(fs::exists(DEMO + "/large.profile")) << "the demo is built with the project";
        fs::copy(DEMO + "/c-seed", c, fs::copy_options::recursive);
    }
};

// Keys that empty the destination field (the cursor stands after the text)
// and type a new directory.
inline std::string retype(const std::string& dir, int oldLength = 11) {
    std::string keys;
    for (int i = 0; i < oldLength; ++i) {
        keys += "Backspace ";
    }
    return keys + "\"" + dir + "\"";
}

}  // namespace kve2e
