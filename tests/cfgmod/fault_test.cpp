// Failures injected into every disk operation of both updates: afterwards
// the system file holds its old text or the complete new one, the old text is
// in it or in the backup, and no temporary file is left behind (except one
// whose own delete was made to fail).
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cfg_test.h"

using cfgtest::CfgMachine;

namespace {

struct Fixture {
    const char* what;
    const char* file;    // AUTOEXEC.BAT or CONFIG.SYS
    const char* backup;  // AUTOEXEC.KVN or CONFIG.KVN
    std::string text;
    std::string oldBackup;  // "" for none
    std::function<void()> update;
};

struct Outcome {
    bool exists;
    std::string text;
    bool backupExists;
    std::string backup;
    std::vector<std::string> temps;
};

const DosOp OPS[] = {DosOp::Open,   DosOp::Read,   DosOp::Write,  DosOp::Close,
                     DosOp::Rename, DosOp::Delete, DosOp::Create, DosOp::Sync};
const char* const OP_NAMES[] = {"open",   "read",   "write",  "close",
                                "rename", "delete", "create", "sync"};
constexpr int OP_COUNT = static_cast<int>(std::size(OPS));

class Faults : public CfgMachine {
   protected:
    int points = 0;

    // One run of the update over the fixture with the faults that arm sets;
    // counts, when given, gets how many operations of each kind it did.
    Outcome runOnce(const Fixture& f, const std::function<void()>& arm, int* counts = nullptr) {
        for (const auto& name : files()) {
            remove(name);
        }
        put(f.file, f.text);
        if (!f.oldBackup.empty()) {
            put(f.backup, f.oldBackup);
        }
        programStateResetAll();
        dosClearFaults();
        arm();
        f.update();
        for (int k = 0; counts != nullptr && k < OP_COUNT; ++k) {
            counts[k] = dosOpCount('C', OPS[k]);
        }
        dosClearFaults();
        return Outcome{exists(f.file), exists(f.file) ? get(f.file) : "", exists(f.backup),
                       exists(f.backup) ? get(f.backup) : "", tempFiles()};
    }

    void check(const Fixture& f, const Outcome& clean, const Outcome& got, bool deleteFailed,
               const std::string& where) {
        ++points;
        SCOPED_TRACE(std::string(f.what) + ": " + where);
        ASSERT_TRUE(got.exists);
        bool isOld = got.text == f.text;
        bool isNew = got.text == clean.text;
        EXPECT_TRUE(isOld || isNew) << "partial text:\n" << got.text;
        if (isNew && !isOld) {
            // The old text is recoverable from the backup.
            EXPECT_TRUE(got.backupExists);
            EXPECT_EQ(got.backup, f.text);
        }
        if (isOld && !f.oldBackup.empty() && got.backupExists) {
            EXPECT_TRUE(got.backup == f.oldBackup || got.backup == f.text);
        }
        if (!deleteFailed) {
            EXPECT_TRUE(got.temps.empty()) << got.temps.front();
        }
    }

    void sweep(const Fixture& f) {
        // The operation counts of a clean run bound the injection points.
        int counts[OP_COUNT];
        Outcome clean = runOnce(
            f, [] {}, counts);
        ASSERT_TRUE(clean.exists);
        ASSERT_NE(clean.text, f.text) << "the fixture must change";
        ASSERT_TRUE(clean.temps.empty());
        for (int k = 0; k < OP_COUNT; ++k) {
            EXPECT_GT(counts[k] + (OPS[k] == DosOp::Delete ? 1 : 0), 0) << OP_NAMES[k];
            for (int n = 1; n <= counts[k] + 1; ++n) {
                for (bool persistent : {false, true}) {
                    Outcome got = runOnce(f, [&] { dosFailNth('C', OPS[k], n, persistent); });
                    char where[64];
                    std::snprintf(where, sizeof where, "%s %d%s", OP_NAMES[k], n,
                                  persistent ? " and later" : "");
                    check(f, clean, got, OPS[k] == DosOp::Delete, where);
                }
            }
        }
        // A full disk after every byte count, until the whole update fits.
        for (uint64_t bytes = 0;; ++bytes) {
            Outcome got = runOnce(f, [&] { dosFullAfter('C', bytes); });
            check(f, clean, got, false, "full after " + std::to_string(bytes) + " bytes");
            if (got.text == clean.text && bytes >= clean.text.size()) {
                break;
            }
            ASSERT_LT(bytes, 100000u);
        }
    }
};

const std::string AUTOEXEC =
    "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS;C:\\WINDOWS\r\nSET TEMP=C:\\TEMP\r\n"
    "SET KVT_EXT=200\r\nC:\\OLD\\KVTSCHED /Q\r\nSET KVT_USER=OPERATOR\r\nECHO DONE\r\n";
const std::string CONFIG = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nDOS=HIGH\r\nREM FILES=40\r\n";

TEST_F(Faults, EveryOperationOfBothUpdates) {
    auto autoexec = [] { updateAutoexec("C:\\KVNIMBRA", 0, "", 0); };
    auto config = [] { updateConfigSys(); };
    const Fixture fixtures[] = {
        {"AUTOEXEC.BAT", "AUTOEXEC.BAT", "AUTOEXEC.KVN", AUTOEXEC, "", autoexec},
        {"AUTOEXEC.BAT with an old backup", "AUTOEXEC.BAT", "AUTOEXEC.KVN", AUTOEXEC,
         "OLD BACKUP\r\n", autoexec},
        {"AUTOEXEC.BAT without a PATH line", "AUTOEXEC.BAT", "AUTOEXEC.KVN", "ECHO ONE\r\nECHO TWO",
         "", autoexec},
        {"CONFIG.SYS", "CONFIG.SYS", "CONFIG.KVN", CONFIG, "", config},
        {"CONFIG.SYS with an old backup", "CONFIG.SYS", "CONFIG.KVN", CONFIG, "OLD BACKUP\r\n",
         config},
    };
    for (const auto& f : fixtures) {
        sweep(f);
    }
    std::printf("[ cfgmod  ] %d injection points tried\n", points);
    EXPECT_GT(points, 0);
}

// The host cannot put anything on its disk: no new text takes a system
// file's name, and each keeps its old text, with no file left beside it.
TEST_F(Faults, EverySyncFailingKeepsTheOldFiles) {
    const Fixture fixtures[] = {
        {"AUTOEXEC.BAT", "AUTOEXEC.BAT", "AUTOEXEC.KVN", AUTOEXEC, "",
         [] { updateAutoexec("C:\\KVNIMBRA", 0, "", 0); }},
        {"CONFIG.SYS", "CONFIG.SYS", "CONFIG.KVN", CONFIG, "", [] { updateConfigSys(); }},
    };
    for (const auto& f : fixtures) {
        Outcome got = runOnce(f, [] { dosFailNth('C', DosOp::Sync, 1, true); });
        EXPECT_TRUE(got.exists) << f.what;
        EXPECT_EQ(got.text, f.text) << f.what;
        EXPECT_TRUE(got.temps.empty()) << f.what;
    }
}

// A new file that cannot be written whole is not left half-written.
TEST_F(Faults, NewFilesAreWholeOrAbsent) {
    struct NewFile {
        const char* name;
        std::function<void()> update;
        std::string text;
    };
    const NewFile cases[] = {
        {"AUTOEXEC.BAT", [] { updateAutoexec("C:\\KVNIMBRA", 0, "", 0); },
         "path C:\\KVNIMBRA\r\nset KVNIMBRA=C:\\KVNIMBRA\r\nset KVT_USER=\r\nset KVT_EMS=500\r\n"},
        {"CONFIG.SYS", [] { updateConfigSys(); }, "buffers=30\r\nfiles=10\r\n"},
    };
    for (const auto& c : cases) {
        for (uint64_t bytes = 0; bytes <= c.text.size(); ++bytes) {
            for (const auto& name : files()) {
                remove(name);
            }
            dosFullAfter('C', bytes);
            c.update();
            dosClearFaults();
            ++points;
            if (exists(c.name)) {
                EXPECT_EQ(get(c.name), c.text) << c.name << " full after " << bytes;
            } else {
                EXPECT_LT(bytes, c.text.size()) << c.name;
            }
            EXPECT_TRUE(tempFiles().empty());
        }
        for (DosOp op : {DosOp::Write, DosOp::Close, DosOp::Create}) {
            for (const auto& name : files()) {
                remove(name);
            }
            dosFailNth('C', op, 1);
            c.update();
            dosClearFaults();
            ++points;
            EXPECT_FALSE(exists(c.name)) << c.name;
        }
    }
    std::printf("[ cfgmod  ] %d injection points tried for new files\n", points);
}

}  // namespace
