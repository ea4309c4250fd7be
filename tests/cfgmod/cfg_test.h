// A machine whose drive C is a temporary host folder, and helpers to put
// system files on it and read them back as bytes or as DOS text lines.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cfgmod/cfgmod.h"
#include "cfgmod/steps.h"
#include "platform/dos/control.h"
#include "platform/pc/machine.h"
#include "platform/pc/program_state.h"
#include "tests/support/host_files.h"
#include "tests/support/machine_setup.h"
#include "tests/support/test_machine.h"

namespace cfgtest {

// LF line ends written as CR LF: the form every output of the updates has.
inline std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// The text a DOS text stream reads from the bytes: no CR, nothing from Ctrl-Z on.
inline std::string dosText(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\x1a') {
            break;
        }
        if (c != '\r') {
            out += c;
        }
    }
    return out;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        out.push_back(current);
    }
    return out;
}

class CfgMachine : public ::testing::Test {
   protected:
    kvtest::TempDir dir;
    kvtest::CapturingKeys frontEnd;

    void SetUp() override { boot(); }
    void TearDown() override {
        dosClearFaults();
        machineSetFrontEnd(nullptr);
        // Read-only files must be writable again for the folder to go.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
            ::chmod(entry.path().c_str(), 0644);
        }
    }

    void boot(unsigned emsKb = 1024, unsigned extendedKb = 0) {
        MachineProfile profile;
        if (emsKb > 0) {
            profile.ems = EmsKind::Manager;
            profile.emsFreeKb = emsKb;
        }
        if (extendedKb > 0) {
            profile.extended = true;
            profile.extendedKb = extendedKb;
        }
        profile.drives = {kvtest::hardDisk(dir.path())};
        profile.currentDrive = 'C';
        ASSERT_TRUE(kvtest::booted(profile));
        machineSetFrontEnd(&frontEnd);
        programStateResetAll();
    }

    std::string host(const std::string& name) const { return dir.path() + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const {
        kvtest::writeHostFile(host(name), bytes);
    }
    std::string get(const std::string& name) const { return kvtest::readHostFile(host(name)); }
    bool exists(const std::string& name) const { return std::filesystem::exists(host(name)); }
    void makeReadOnly(const std::string& name) const { ::chmod(host(name).c_str(), 0444); }
    void remove(const std::string& name) const { std::filesystem::remove(host(name)); }

    // Every file in the root of C:, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            out.push_back(entry.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> tempFiles() const {
        std::vector<std::string> out;
        for (const auto& name : files()) {
            if (name.rfind("INSTL", 0) == 0) {
                out.push_back(name);
            }
        }
        return out;
    }
};

}  // namespace cfgtest
