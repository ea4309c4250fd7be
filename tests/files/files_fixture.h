// A machine for the FILE and ERROR tests: a hard disk C: and a floppy drive A:
// with two disks, all on temporary folders, and a front end that can act (fix
// a file, change a disk) each time the program waits for a key.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files/error.h"
#include "files/file.h"
#include "installer/kinstall.h"
#include "platform/dos/control.h"
#include "platform/pc/console.h"
#include "platform/pc/machine.h"
#include "platform/pc/program_state.h"
#include "screen/screen.h"
#include "tests/support/host_files.h"
#include "tests/support/machine_setup.h"
#include "tests/support/test_machine.h"

namespace kvtest {

// Bytes 0, 1, 2, ... 250, 0, 1, ...: a pattern that shows a misplaced block.
inline std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        s[i] = static_cast<char>(i % 251);
    }
    return s;
}

class FilesMachine : public ::testing::Test {
   protected:
    TempDir tmp;
    std::string cDir;
    std::string disk1;
    std::string disk2;
    HookedKeys keys;
    unsigned char saveText[ERROR_SAVE_TEXT_SIZE];
    std::vector<bool> aWriteProtected;  // the write-protect tabs of A:'s disks

    void SetUp() override {
        cDir = tmp.sub("c");
        disk1 = tmp.sub("disk1");
        disk2 = tmp.sub("disk2");
    }
    void TearDown() override {
        machineSetFrontEnd(nullptr);
        dosClearFaults();
    }

    // Boots with C: of the given capacity and cluster size (0: defaults) and a
    // 1.44M floppy A: holding disk 1.
    void boot(uint64_t cCapacity = 0, unsigned cCluster = 0, const std::string& aFormat = "1.44M",
              uint64_t heapLimit = 0) {
        MachineProfile profile;
        DriveProfile c = hardDisk(cDir);
        c.capacity = cCapacity;
        c.clusterSize = cCluster;
        profile.drives = {floppyDrive({disk1, disk2}, aFormat), c};
        profile.drives[0].writeProtected = aWriteProtected;
        profile.currentDrive = 'C';
        profile.heapLimit = heapLimit;
        ASSERT_TRUE(booted(profile));
        keys.keys.clear();
        keys.waits = 0;
        keys.screens.clear();
        keys.errorOutput.clear();
        keys.onWait = nullptr;
        machineSetFrontEnd(&keys);
        programStateResetAll();  // a new program's state, as a load gives
        installerSetHooks();
        activeScheme = &colourScheme;
        installation->errorSaveText = saveText;
    }
};

}  // namespace kvtest
