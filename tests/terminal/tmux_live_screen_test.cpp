// kinstall on a terminal while it works.  With every write to the host's
// disk slowed down, the copy page's file names and bar, and the modifying
// page, are seen as the program draws them, not only when it next waits for
// a key.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/program.h"
#include "tests/support/file_list.h"
#include "tests/terminal/tmux_session.h"

namespace {

using kvtest::fileListBytes;
using kvtest::makeHostFile;
using kvtest::record;
using kvtest::shellQuote;
using kvtest::TmuxSession;

const std::string KINSTALL = std::string(KV_BINARY_DIR) + "/kinstall";
const std::string SLOW_WRITES = std::string(KV_BINARY_DIR) + "/kv_slow_writes.so";

// What the looks at the pane have found.
struct Seen {
    std::set<std::string> names;  // in the "Now copying:" field
    std::set<int> fills;          // cells of the bar
    bool modifying = false;       // the modifying page, on AUTOEXEC.BAT
};

int countOf(const std::string& row, const std::string& glyph) {
    int n = 0;
    for (size_t at = row.find(glyph); at != std::string::npos; at = row.find(glyph, at + 1)) {
        ++n;
    }
    return n;
}

void look(const std::vector<std::string>& rows, Seen* seen) {
    const std::string copying = "Now copying: ";
    for (const std::string& row : rows) {
        size_t at = row.find(copying);
        if (at != std::string::npos) {
            std::string name = row.substr(at + copying.size());
            name = name.substr(0, name.find(' '));
            if (!name.empty()) {
                seen->names.insert(name);
            }
        }
        // The bar lies inside the percentage ruler.
        if (row.find("0%") != std::string::npos && row.find("100%") != std::string::npos) {
            seen->fills.insert(countOf(row, "█"));
        }
        if (row.find("Now modifying: AUTOEXEC.BAT") != std::string::npos) {
            seen->modifying = true;
        }
    }
}

class LiveScreen : public kvtest::PaneProgramTest {
   protected:
    void SetUp() override {
        PaneProgramTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        disk_ = dir_.sub("a1");
        c_ = dir_.sub("c");
        makeHostFile(disk_ + "/KINSTALN.EXE", programFileImage("KINSTALN"));
        // Three files of 2 MB: each is written in a few dozen slowed writes.
        std::vector<FileListEntry> list;
        for (const char* name : {"FIRST.DAT", "SECOND.DAT", "THIRD.DAT"}) {
            makeHostFile(disk_ + "/" + name, std::string(FILE_BYTES, name[0]));
            list.push_back(record(name, name, FILE_BYTES, FILE_BYTES, 1, 1));
        }
        makeHostFile(disk_ + "/KV.001", fileListBytes(list));
        // An AUTOEXEC.BAT of half a megabyte, rewritten by several passes.
        std::string autoexec = "@ECHO OFF\r\nPATH C:\\DOS\r\n";
        for (int i = 0; autoexec.size() < 512 * 1024; ++i) {
            autoexec += "REM line " + std::to_string(i) + " of a long AUTOEXEC.BAT\r\n";
        }
        makeHostFile(c_ + "/AUTOEXEC.BAT", autoexec);
    }

    static constexpr uint32_t FILE_BYTES = 2 * 1024 * 1024;
    std::string disk_, c_;
};

TEST_F(LiveScreen, CopyAndModifyingPageAreSeenWhileTheyRun) {
    TmuxSession tmux(100, 30);
    // An ASan build would refuse a library loaded ahead of its runtime.
    launch(tmux, "env LD_PRELOAD=" + shellQuote(SLOW_WRITES) +
                     " KV_TEST_WRITE_DELAY_MS=40 ASAN_OPTIONS=verify_asan_link_order=0 " +
                     KINSTALL + " --floppy A=" + disk_ + " --drive C=" + c_ + " -- " +
                     shellQuote("A:\\KINSTALN.EXE") + " BATCH file START");
    at(tmux, "Press Enter to begin the installation", "Enter");
    at(tmux, "C:\\KVNIMBRA", "Enter");
    at(tmux, "Modify files?", "Enter");
    at(tmux, "Press Enter to copy files", "Enter");
    // Looked at as often as tmux answers, until the page after the
    // modifying page; how many looks that takes does not matter.
    Seen seen;
    bool ended = false;
    for (int i = 0; i < 6000 && !ended; ++i) {
        std::vector<std::string> rows = tmux.rows();
        look(rows, &seen);
        for (const std::string& row : rows) {
            ended = ended || row.find("Press Enter to begin test") != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(ended) << tmux.text();
    EXPECT_GE(seen.names.size(), 2u);
    std::string fills;
    for (int f : seen.fills) {
        fills += std::to_string(f) + " ";
    }
    EXPECT_GE(seen.fills.size(), 3u) << "bar fills seen: " << fills;
    EXPECT_TRUE(seen.modifying);
    ASSERT_EQ(std::system(("kill -TERM " + programPid()).c_str()), 0);
    EXPECT_EQ(exitStatus(tmux), "rc=143") << tmux.text();
}

}  // namespace
