// Both updates run again in the same run of the installer (Esc on the
// test-launch page, then the copy again): the backups keep the text from
// before the run, and the files are updated from what they hold now.
#include <string>
#include <vector>

#include "cfg_test.h"

using cfgtest::CfgMachine;

namespace {

struct SameRunCase {
    const char* name;
    const char* file;
    const char* backup;
    const char* before;     // nullptr: no such file before the run
    const char* oldBackup;  // left by an earlier installation; nullptr: none
    int (*update)();
    // The second pass changes nothing: false only where the first pass made
    // the file anew (the new AUTOEXEC.BAT's empty KVT_USER line goes then).
    bool secondPassKeepsText;
};

int autoexecUpdate() {
    return updateAutoexec("C:\\KVNIMBRA", 0, "", 0);
}

const SameRunCase SAME_RUN_CASES[] = {
    {"AutoexecWithBackup", "AUTOEXEC.BAT", "AUTOEXEC.KVN",
     "PROMPT $P$G\r\nPATH C:\\DOS\r\nSET KVT_EXT=200\r\n", "an earlier backup\r\n", autoexecUpdate,
     true},
    {"AutoexecFirstBackup", "AUTOEXEC.BAT", "AUTOEXEC.KVN", "PATH C:\\DOS\r\n", nullptr,
     autoexecUpdate, true},
    {"AutoexecMadeNew", "AUTOEXEC.BAT", "AUTOEXEC.KVN", nullptr, "an earlier backup\r\n",
     autoexecUpdate, false},
    {"ConfigWithBackup", "CONFIG.SYS", "CONFIG.KVN", "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=8\r\n",
     "an earlier backup\r\n", updateConfigSys, true},
    {"ConfigFirstBackup", "CONFIG.SYS", "CONFIG.KVN", "BUFFERS=20\r\n", nullptr, updateConfigSys,
     true},
    {"ConfigMadeNew", "CONFIG.SYS", "CONFIG.KVN", nullptr, "an earlier backup\r\n", updateConfigSys,
     true},
};

void PrintTo(const SameRunCase& c, std::ostream* os) {
    *os << c.name;
}

class SameRun : public CfgMachine, public ::testing::WithParamInterface<SameRunCase> {};

TEST_P(SameRun, BackupKeepsTheTextFromBeforeTheRun) {
    const SameRunCase& c = GetParam();
    if (c.before != nullptr) {
        put(c.file, c.before);
    }
    if (c.oldBackup != nullptr) {
        put(c.backup, c.oldBackup);
    }
    // What the backup is to hold: the file's text before the run, or, when
    // there was none, what an earlier installation left (or nothing).
    const bool hadBackup = c.before != nullptr || c.oldBackup != nullptr;
    const std::string backup = c.before != nullptr ? c.before : c.oldBackup ? c.oldBackup : "";

    ASSERT_EQ(c.update(), 1);
    const std::string first = get(c.file);
    ASSERT_FALSE(first.empty());
    std::string previous = first;
    for (int pass = 2; pass <= 3; ++pass) {
        ASSERT_EQ(c.update(), 1);
        EXPECT_EQ(exists(c.backup), hadBackup) << pass;
        EXPECT_EQ(get(c.backup), backup) << pass;
        // Started from the file as it was: nothing is added a second time.
        if (pass == 3 || c.secondPassKeepsText) {
            EXPECT_EQ(get(c.file), previous) << pass;
        }
        previous = get(c.file);
        EXPECT_EQ(tempFiles(), std::vector<std::string>{}) << pass;
    }
    if (std::string(c.file) == "AUTOEXEC.BAT") {
        // Once on the path, once as KVNIMBRA's value.
        size_t count = 0;
        for (size_t at = previous.find("C:\\KVNIMBRA"); at != std::string::npos;
             at = previous.find("C:\\KVNIMBRA", at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 2u) << previous;
    }

    // A later run of the installer backs up what the file holds then.
    programStateResetAll();
    const std::string now = get(c.file);
    ASSERT_EQ(c.update(), 1);
    EXPECT_EQ(get(c.backup), now);
}

INSTANTIATE_TEST_SUITE_P(Updates, SameRun, ::testing::ValuesIn(SAME_RUN_CASES),
                         [](const ::testing::TestParamInfo<SameRunCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
