// The ways a headless run of kinstall ends, seen as a script sees them: the
// exit status, the output and the log, in UTF-8; and what a disk that
// fails makes of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/e2e/e2e_fixture.h"

namespace kve2e {
namespace {

const std::string DEMO = std::string(KV_BINARY_DIR) + "/demo";
const std::string ROAD = "Enter Enter Enter Enter disk:A=2 Enter disk:A=1 Enter Enter Enter";
// Up to the test launch page, past the modifying page, where the script runs out.
const std::string TO_TEST_PAGE = "Enter Enter Enter Enter disk:A=2 Enter disk:A=1 Enter";
const std::string FAILING_IO = std::string(KV_BINARY_DIR) + "/kv_failing_io.so";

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
    RunResult r = run(ROAD, {"LD_PRELOAD=" + FAILING_IO, "KV_TEST_FAIL_NAME=AUTOEXEC.BAT",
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

}  // namespace
}  // namespace kve2e
