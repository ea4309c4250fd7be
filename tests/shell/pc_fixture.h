// A booted PC on temporary folders for the command interpreter and the
// hand-off tests: drive A a floppy with one disk, drive C a hard disk, a
// front end that keeps what programs write and the screens they pause on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/control.h"
#include "platform/dos/program.h"
#include "platform/pc/console.h"
#include "platform/pc/machine.h"
#include "platform/programs/outside_programs.h"
#include "tests/support/host_files.h"
#include "tests/support/machine_setup.h"
#include "tests/support/test_machine.h"

namespace pctest {

class RecordingFrontEnd : public kvtest::ScriptedKeys {
   public:
    std::string output;                     // standard and error output, in order
    std::vector<int> pauses;                // milliseconds asked for
    std::vector<std::string> pauseScreens;  // the whole screen at each pause, rows joined by '\n'
    std::vector<int> pauseBodyAttrs;        // attribute of the cell at column 2, row 3
    void programOutput(int, const char* text, size_t len) override { output.append(text, len); }
    void pause(int ms) override {
        pauses.push_back(ms);
        std::string screen;
        for (int row = 1; row <= SCREEN_ROWS; ++row) {
            screen += kvtest::screenRowTrimmed(row) + "\n";
        }
        pauseScreens.push_back(screen);
        pauseBodyAttrs.push_back(kvtest::attrAt(2, 3));
    }
};

class PcFixture : public ::testing::Test {
   protected:
    kvtest::TempDir tmp;
    MachineProfile profile;
    RecordingFrontEnd frontEnd;

    void SetUp() override {
        profile.dosMajor = 3;
        profile.dosMinor = 30;
        profile.drives = {kvtest::floppyDrive({tmp.sub("a")}), kvtest::hardDisk(tmp.sub("c"))};
        profile.currentDrive = 'C';
        profile.env["PATH"] = "C:\\DOS";
    }
    void TearDown() override { machineSetFrontEnd(nullptr); }

    void boot() {
        ASSERT_TRUE(kvtest::booted(profile));
        registerOutsidePrograms();  // as the host wires the machine
        machineSetFrontEnd(&frontEnd);
    }

    // The host file behind "C:\DIR\NAME" when the machine has not made it.
    std::string hostOf(const std::string& dosPath) const {
        std::string folder = tmp.path() + "/" + static_cast<char>(std::tolower(dosPath[0]));
        std::string rest = dosPath.substr(2);
        for (char& ch : rest) {
            if (ch == '\\') {
                ch = '/';
            }
        }
        return folder + rest;
    }
    void put(const std::string& dosPath, const std::string& contents) const {
        kvtest::makeHostFile(hostOf(dosPath), contents);
    }
    void putProgram(const std::string& dosPath, const char* marker) const {
        put(dosPath, programFileImage(marker));
    }
    void mkdir(const std::string& dosPath) const {
        std::filesystem::create_directories(hostOf(dosPath));
    }
    bool exists(const std::string& dosPath) const {
        DosFileStatus status;
        return dosFileStatus(dosPath.c_str(), &status) == 0;
    }
    // A file's bytes read through the machine's own drives; "" when missing.
    std::string get(const std::string& dosPath) const {
        std::string host = dosHostPath(dosPath.c_str());
        if (host.empty() || !exists(dosPath)) {
            return "";
        }
        return kvtest::readHostFile(host);
    }
    std::string env(const char* name) const {
        const char* value = dosGetEnv(name);
        return value ? value : "<unset>";
    }
};

}  // namespace pctest
