// The ways a headless run of kinstall ends, seen as a script sees them: the
// exit status, the output and the log; and what a disk that fails, a file
// split over disks whose first piece is missing, a machine that cannot be
// and a signal make of each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "tests/e2e/e2e_fixture.h"
#include "tests/terminal/tmux_session.h"

namespace kve2e {
namespace {

const std::string ROAD = "Enter Enter Enter Enter disk:A=2 Enter disk:A=1 Enter Enter Enter";
// Up to the test launch page, past the modifying page, where the script runs out.
const std::string TO_TEST_PAGE = "Enter Enter Enter Enter disk:A=2 Enter disk:A=1 Enter";
const std::string FAILING_IO = std::string(KV_BINARY_DIR) + "/kv_failing_io.so";
// A sanitizer build's kinstall wants its runtime first; the preloads carry none.
const std::string PRELOAD_ANY_ORDER = "ASAN_OPTIONS=verify_asan_link_order=0";
const std::string SLOW_WRITES = std::string(KV_BINARY_DIR) + "/kv_slow_writes.so";

// The demo on a C: of the test's own, with a log.
class DemoEndings : public DemoOnOwnC {
   protected:
    RunResult run(const std::string& keys, const std::vector<std::string>& env = {},
                  std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--demo", "--drive", "C=" + c, "--headless",
                                         "--keys", keys,      "--log",  log};
        args.insert(args.end(), extra.begin(), extra.end());
        return runKinstall(args, tmp.path(), env);
    }
    // The log's lines without their time stamps.
    std::vector<std::string> logLines() {
        std::vector<std::string> out;
        for (const std::string& line : linesOf(readHostFile(log))) {
            out.push_back(line.size() > 24 ? line.substr(24) : line);
        }
        return out;
    }
    bool logHas(const std::string& line) {
        for (const std::string& l : logLines()) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    std::string lastLogLine() {
        std::vector<std::string> lines = logLines();
        return lines.empty() ? "" : lines.back();
    }
};

// A run that never gets to the installer's end still logs how it changed
// the system files, each as it took its new text.
TEST_F(DemoEndings, ARunEndedAtTheTestPageHasLoggedTheDiffs) {
    RunResult r = run(TO_TEST_PAGE);
    EXPECT_EQ(r.status, 125) << r.err;
    std::vector<std::string> lines = logLines();
    std::string all;
    for (const std::string& l : lines) {
        all += l + "\n";
    }
    EXPECT_NE(all.find("system file changed: C:\\AUTOEXEC.BAT (host " + c +
                       "/AUTOEXEC.BAT)\n  --- C:\\AUTOEXEC.BAT (before)\n  +++ C:\\AUTOEXEC.BAT "
                       "(after)\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("  +PATH C:\\KVNIMBRA;C:\\DOS;C:\\WINDOWS\n"), std::string::npos) << all;
    EXPECT_NE(all.find("system file changed: C:\\CONFIG.SYS (host " + c + "/CONFIG.SYS)\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("  +buffers=30\n"), std::string::npos) << all;
    EXPECT_EQ(lastLogLine(),
              "run ended: The key script ran out while the PC waited for a key. Exit status 125.");
}

// A read of the text before that fails is no empty and no missing file.
TEST_F(DemoEndings, ABeforeTextThatCannotBeReadIsSaidSo) {
    RunResult r =
        run(ROAD, {"LD_PRELOAD=" + FAILING_IO, PRELOAD_ANY_ORDER, "KV_TEST_FAIL_NAME=AUTOEXEC.BAT",
                   "KV_TEST_FAIL_OP=read", "KV_TEST_FAIL_COUNT=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = logLines();
    size_t at = 0;
    while (at < lines.size() && lines[at].rfind("system file changed: C:\\AUTOEXEC.BAT", 0) != 0) {
        ++at;
    }
    ASSERT_LT(at + 3, lines.size());
    EXPECT_EQ(lines[at + 1], "  the text before could not be read");
    EXPECT_EQ(lines[at + 2], "  +++ C:\\AUTOEXEC.BAT (after)");
    EXPECT_EQ(lines[at + 3], "  +@ECHO OFF");
    // The update itself read the file whole: the installation is as ever.
    EXPECT_NE(readHostFile(c + "/AUTOEXEC.BAT").find("PATH C:\\KVNIMBRA;C:\\DOS"),
              std::string::npos);
}

// Everything kinstall writes is UTF-8: DOS names and what DOS programs print.
TEST_F(DemoEndings, TheLogAndTheOutputAreUtf8) {
    // A destination with names the code page has beyond ASCII (0x8E 0x99).
    std::string keys = "Enter";
    for (int i = 0; i < 11; ++i) {
        keys += " Backspace";
    }
    keys += " \"C:\\ÄÖ\" Enter Enter Enter";
    RunResult r = run(keys);
    EXPECT_EQ(r.status, 125) << r.err;
    EXPECT_TRUE(fs::is_directory(c + "/ÄÖ"));
    EXPECT_TRUE(logHas("directory made: C:\\ÄÖ (host " + c + "/ÄÖ)")) << readHostFile(log);
    // A DOS program's output, headless: a batch file's echo, in the PC's code page.
    kvtest::writeHostFile(c + "/CAFE.BAT", "@echo caf\x82 \x85 25\xF8 \xAB\r\n");
    RunResult echo = runKinstall(
        {"--headless", "--keys", "", "--drive", "C=" + c, "--current-drive", "C", "--", "CAFE"},
        tmp.path());
    EXPECT_EQ(echo.status, 0) << echo.err;
    EXPECT_EQ(echo.out, "café à 25° ½\n");
}

// An update that stopped is in the log, not only on stderr.
TEST_F(DemoEndings, AStoppedUpdateIsLogged) {
    // A read-only old backup cannot be replaced: AUTOEXEC.BAT stays as it was.
    std::ofstream(c + "/AUTOEXEC.KVN") << "old";
    ASSERT_EQ(chmod((c + "/AUTOEXEC.KVN").c_str(), 0444), 0);
    RunResult r = run(ROAD);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string note =
        "C:\\AUTOEXEC.BAT was left unchanged: renaming C:\\AUTOEXEC.BAT to C:\\AUTOEXEC.KVN "
        "failed (access denied)";
    EXPECT_EQ(r.err, "kinstall: " + note + "\n");
    std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "update stopped: " + note);
    EXPECT_EQ(lines.back(), "run ended: The installation completed. Exit status 0.");
}

// A write fault on the hardware test's batch file is a failure of its own,
// not the 1 a differing replay ends with.
TEST_F(DemoEndings, AWriteFaultOnTheTestBatchFileHasItsOwnStatus) {
    RunResult r =
        run(ROAD, {"LD_PRELOAD=" + FAILING_IO, PRELOAD_ANY_ORDER, "KV_TEST_FAIL_NAME=HWTEST.BAT",
                   "KV_TEST_FAIL_OP=write", "KV_TEST_FAIL_COUNT=0"});
    EXPECT_EQ(r.status, 18) << r.err;
    EXPECT_EQ(lastLogLine(),
              "run ended: The installation ended: the hardware test's batch file "
              "C:\\KVNIMBRA\\HWTEST.BAT could not be written (write fault). Exit status 18.");
}

// A machine that puts the top of memory below the program is no machine:
// refused before anything runs, as --psp and --conventional are.
TEST_F(DemoEndings, AConventionalTokenBelowThePspIsRefused) {
    const struct {
        const char* token;
        const char* says;
    } cases[] = {
        {"conventional:40",
         "kinstall: key script: conventional:40 puts the top of conventional "
         "memory at 0x0A000, not above the program's PSP at 0x0C000\n"},
        {"conventional:48",
         "kinstall: key script: conventional:48 puts the top of conventional "
         "memory at 0x0C000, not above the program's PSP at 0x0C000\n"},
    };
    for (const auto& k : cases) {
        RunResult r = run(std::string("Enter ") + k.token + " Enter");
        EXPECT_EQ(r.status, 2) << k.token;
        EXPECT_EQ(r.err, k.says);
        EXPECT_FALSE(fs::exists(log)) << "nothing ran";
    }
    // Just above it is a machine with too little memory, told as such.
    RunResult r = run("conventional:49 Enter Esc");
    EXPECT_EQ(r.status, 14) << r.err;
}

// The installer that never ran, or a batch file that met a program the PC
// cannot run: a failure, whatever the DOS command line's own exit code.
TEST(NeverRan, EachIsAFailureWithItsReason) {
    kvtest::TempDir tmp;
    std::string empty = tmp.sub("empty");
    std::string onlyBatch = tmp.sub("batch");
    std::string tool = tmp.sub("tool");
    std::string c = tmp.sub("c");
    fs::copy(DEMO + "/dist/INSTALL.BAT", onlyBatch + "/INSTALL.BAT");
    kvtest::writeHostFile(tool + "/TOOL.COM", "\xC3");  // a real DOS program: RET
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"an empty disk in A:",
         {"--floppy", "A=" + empty, "--drive", "C=" + c, "--current-drive", "A"},
         "A program could not be run: A:\\INSTALL.BAT: Bad command or file name. Exit status 15."},
        {"the demo from drive C:",
         {"--demo", "--current-drive", "C"},
         "A program could not be run: KINSTALN.EXE: Bad command or file name. Exit status 15."},
        {"no KINSTALN.EXE beside INSTALL.BAT",
         {"--floppy", "A=" + onlyBatch, "--drive", "C=" + c, "--current-drive", "A"},
         "A program could not be run: KINSTALN.EXE: Bad command or file name. Exit status 15."},
        {"a real DOS program without DOSBox",
         {"--floppy", "A=" + tool, "--drive", "C=" + c, "--no-dosbox", "--", "A:\\TOOL.COM"},
         "A program could not be run: A:\\TOOL.COM is a DOS program: it runs in DOSBox, which "
         "--no-dosbox turned off. Exit status 15."},
    };
    for (const auto& k : cases) {
        std::string log = tmp.path() + "/never.log";
        std::remove(log.c_str());
        std::vector<std::string> args = {"--headless", "--keys", "", "--log", log};
        args.insert(args.end(), k.args.begin(), k.args.end());
        RunResult r = runKinstall(args, tmp.path());
        EXPECT_EQ(r.status, 15) << k.what;
        std::vector<std::string> lines = linesOf(readHostFile(log));
        ASSERT_FALSE(lines.empty()) << k.what;
        EXPECT_EQ(lines.back().substr(24), std::string("run ended: ") + k.says) << k.what;
    }
}

// A file list whose continued file was never begun: the installer ends at
// once, with exit code 0 and no word, and kinstall names the file.
class SplitFile : public Machine {};

TEST_F(SplitFile, AContinuationWithoutItsFirstPieceNamesTheFile) {
    std::string plain = distFile(disk1, "PLAIN.TXT", 3000);
    // The second piece on disk 1, whose first piece no record brings.
    makeHostFile(disk1 + "/BIG2.DA_", std::string(64, 'x'));
    fileList({record("PLAIN.TXT", "PLAIN.TXT", 3000, 3000, 1, 1),
              record("BIG2.DA_", "BIG.DAT", 64, 4000, 1, 1, 1, 1)});
    std::string log = tmp.path() + "/split.log";
    RunResult r = install("Enter Enter Enter Enter", {"--log", log});
    EXPECT_EQ(r.status, 17) << r.err;
    EXPECT_EQ(readHostFile(c + "/KVNIMBRA/PLAIN.TXT"), plain);
    std::vector<std::string> lines = linesOf(readHostFile(log));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(24),
              "run ended: The installation ended: C:\\KVNIMBRA\\BIG.DAT, begun from an earlier "
              "piece, could not be opened to be continued (file not found). Exit status 17.");
}

// ---- a signal ---------------------------------------------------------------

// A headless run on a slow disk, ended by SIGTERM while it copies: the
// closing lines on stderr, the log's last line, its fresh drive C: gone.
TEST(SignalEnding, AHeadlessRunEndedWhileItCopiesTellsItAndLeavesNothing) {
    kvtest::TempDir tmp;
    std::string temp = tmp.sub("temp");
    std::string log = tmp.path() + "/install.log";
    std::vector<std::string> env = {"TMPDIR=" + temp, "LD_PRELOAD=" + SLOW_WRITES,
                                    PRELOAD_ANY_ORDER, "KV_TEST_WRITE_DELAY_MS=100"};
    pid_t pid =
        spawnKinstall({"--demo", "--headless", "--keys", ROAD, "--log", log}, env, tmp.path());
    ASSERT_GT(pid, 0);
    // Once the first file is written, the copy goes on for several seconds.
    bool copying = kvtest::eventually([&] {
        return readHostFile(log).find("file written: C:\\KVNIMBRA\\KVN.EXE") != std::string::npos;
    });
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(copying) << readHostFile(log);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    std::vector<std::string> err = linesOf(readHostFile(tmp.path() + "/.stderr"));
    ASSERT_EQ(err.size(), 2u) << readHostFile(tmp.path() + "/.stderr");
    const std::string head = "kinstall was ended by SIGTERM on the page \"";
    EXPECT_EQ(err[0].substr(0, head.size()), head) << err[0];
    EXPECT_NE(err[0].find("\", after copying had begun ("), std::string::npos) << err[0];
    const std::string tail = " Exit status 143.";
    EXPECT_EQ(err[0].substr(err[0].size() - tail.size()), tail) << err[0];
    EXPECT_EQ(err[1].substr(0, 11 + temp.size()), "The folder " + temp) << err[1];
    EXPECT_NE(err[1].find("made for the demo's C: was removed."), std::string::npos) << err[1];
    EXPECT_TRUE(fs::is_empty(temp));
    std::vector<std::string> lines = linesOf(readHostFile(log));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(24), "run ended: " + err[0]);
}

}  // namespace
}  // namespace kve2e
