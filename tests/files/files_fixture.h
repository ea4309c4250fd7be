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
#include "tests/support/test_machine.h"

namespace kvtest {

class HookedKeys : public ScriptedKeys {
   public:
    // Called with the number of the wait (1 for the first) before a key is handed over.
    std::function<void(int)> onWait;
    std::vector<std::vector<uint8_t>> screens;  // video memory at each wait
    std::string errorOutput;
    bool waitKey(uint16_t* k) override {
        screens.emplace_back(videoMemory(), videoMemory() + SCREEN_COLS * SCREEN_ROWS * 2);
        if (onWait) {
            onWait(waits + 1);
        }
        return ScriptedKeys::waitKey(k);
    }
    void programOutput(int handle, const char* text, size_t len) override {
        if (handle == 2) {
            errorOutput.append(text, len);
        }
    }
};

// Row text of a snapshot, columns left..right.
inline std::string snapshotRow(const std::vector<uint8_t>& screen, int row, int left = 1,
                               int right = SCREEN_COLS) {
    std::string s;
    for (int c = left; c <= right; ++c) {
        s += static_cast<char>(screen[((row - 1) * SCREEN_COLS + c - 1) * 2]);
    }
    return s;
}
inline std::string trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

inline void writeHostFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline std::string readHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline bool hostExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
inline bool hostIsDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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
        DriveProfile a;
        a.letter = 'A';
        a.floppy = true;
        a.disks = {disk1, disk2};
        a.inserted = 0;
        a.format = aFormat;
        a.writeProtected = aWriteProtected;
        DriveProfile c;
        c.letter = 'C';
        c.disks = {cDir};
        c.capacity = cCapacity;
        c.clusterSize = cCluster;
        profile.drives = {a, c};
        profile.currentDrive = 'C';
        profile.heapLimit = heapLimit;
        std::string error;
        ASSERT_TRUE(machineBoot(profile, &error)) << error;
        keys.keys.clear();
        keys.waits = 0;
        keys.screens.clear();
        keys.errorOutput.clear();
        keys.onWait = nullptr;
        machineSetFrontEnd(&keys);
        programStateResetAll();  // a new program's state, as a load gives
        installerSetHooks();
        activeScheme = &colourScheme;
        errorSaveText = saveText;
    }

    // Runs a piece of the program; the exit code it ends with, or -1 when it returns.
    static int exitCodeOf(const std::function<void()>& run) {
        try {
            run();
        } catch (const ProgramExit& e) {
            return e.code;
        }
        return -1;
    }
};

}  // namespace kvtest
