// A booted machine over temporary folders: C: a hard disk of 40 MB, A: a
// floppy drive with two disks, and a folder beside them that no DOS path may
// reach.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos/control.h"
#include "platform/pc/machine.h"
#include "tests/support/host_files.h"
#include "tests/support/machine_setup.h"
#include "tests/support/test_machine.h"

namespace dostest {

using kvtest::hostExists;
using kvtest::readHostFile;
using kvtest::writeHostFile;

// Writes a whole file through DOS handles; false when any step fails.
inline bool dosWriteFile(const char* path, const std::string& content) {
    int h = dosCreate(path, DOS_ATTR_NORMAL);
    if (h < 0) {
        return false;
    }
    int n = dosWrite(h, content.data(), static_cast<unsigned>(content.size()));
    return dosClose(h) == 0 && n == static_cast<int>(content.size());
}
inline std::string dosReadFile(const char* path) {
    int h = dosOpen(path, DOS_READ);
    if (h < 0) {
        return "<no file>";
    }
    std::string s;
    char buf[4096];
    int n;
    while ((n = dosRead(h, buf, sizeof buf)) > 0) {
        s.append(buf, static_cast<size_t>(n));
    }
    dosClose(h);
    return s;
}

class DosTest : public ::testing::Test {
   protected:
    kvtest::TempDir tmp;
    kvtest::ScriptedKeys keys;
    std::string cDir, disk1, disk2, outside;

    void SetUp() override {
        cDir = tmp.sub("c");
        disk1 = tmp.sub("disk1");
        disk2 = tmp.sub("disk2");
        outside = tmp.sub("outside");
        machineSetFrontEnd(&keys);
        boot(profile());
    }
    void TearDown() override {
        dosClearFaults();
        machineSetFrontEnd(nullptr);
    }

    MachineProfile profile() {
        MachineProfile p;
        DriveProfile c = kvtest::hardDisk(cDir);
        c.capacity = 40ull * 1024 * 1024;
        p.drives = {kvtest::floppyDrive({disk1, disk2}), c};
        p.currentDrive = 'C';
        return p;
    }

    void boot(const MachineProfile& p) { ASSERT_TRUE(kvtest::booted(p)); }
};

}  // namespace dostest
