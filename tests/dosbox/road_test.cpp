// The whole hardware-test road of a distribution packed with kvpack whose
// KVN.EXE is a real DOS program of our own: kinstall headless, as a user runs
// it, with DOSBox running the hardware test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/dosbox/dosbox_support.h"
#include "tests/e2e/run_kinstall.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_machine.h"
#include "tests/terminal/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using kve2e::readSnapshotNumber;
using kve2e::runKinstall;
using kve2e::RunResult;

const std::string DEMO = std::string(KV_BINARY_DIR) + "/demo";
const std::string DOSPROG = std::string(KV_BINARY_DIR) + "/dosprog/";

// Welcome, destination, modify Yes, copy, begin the test, the closing page.
const std::string ROAD = "Enter Enter Enter Enter snap Enter snap Enter";

// Both pages are looked for in snapshot 2, because the second snap in ROAD is taken on the closing
// page, before the last Enter leaves it.
const char COMPLETED[] = "The installation has been successfully completed.";
const char FAILED[] = "Kestrove could not carry out the hardware test";

class Road : public ::testing::Test {
   protected:
    // tmp has to stay the first member: the paths below are built from it, and members are
    // initialized in the order of their declaration.
    kvtest::TempDir tmp;
    std::string c = tmp.sub("c");
    std::string snaps = tmp.path() + "/snaps";
    std::string log = tmp.path() + "/run.log";

    // Packs the demo's distribution with this program as its KVN.EXE.
    void pack(const std::string& program) {
        ASSERT_TRUE(fs::exists(DEMO + "/gen/KINSTALN.EXE")) << "the demo is built with the project";
        // The manifest calls this copy plain kvn.exe, while the demo's files have full paths, so
        // it is put beside the manifest. Whatever the program's own name, the distribution carries
        // it as KVN.EXE.
        fs::copy_file(DOSPROG + program, tmp.path() + "/kvn.exe");
        kvtest::writeHostFile(tmp.path() + "/manifest.txt",
                              "extra INSTALL.BAT " + DEMO +
                                  "/dist/INSTALL.BAT\n"
                                  "extra KINSTALN.EXE " +
                                  DEMO +
                                  "/gen/KINSTALN.EXE\n"
                                  "extra INSTDONN.EXE " +
                                  DEMO +
                                  "/gen/INSTDONN.EXE\n"
                                  "compressed KVN.EX_ KVN.EXE kvn.exe\n"
                                  "plain README.TXT README.TXT " +
                                  DEMO +
                                  "/dist/README.TXT\n"
                                  "plain HWTESTN.KV HWTESTN.KV " +
                                  DEMO + "/dist/HWTESTN.KV\n");
        RunResult built = kve2e::kvpackBuild(tmp.path() + "/manifest.txt", tmp.path() + "/dist");
        ASSERT_EQ(built.status, 0) << built.out;
        fs::copy(DEMO + "/c-seed", c, fs::copy_options::recursive);
    }
    // driveC is a host folder or a disk image; the same --drive option takes both. The floppy
    // paths are relative to tmp.path(), where pack has built the distribution, so pack has to come
    // first. extra goes behind the fixed arguments.
    RunResult run(const std::string& driveC, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--floppy",
                                         "A=ro:dist/large/disk1,ro:dist/large/disk2",
                                         "--drive",
                                         "C=" + driveC,
                                         "--current-drive",
                                         "A",
                                         "--env",
                                         "PATH=C:\\DOS",
                                         "--xms",
                                         "3072/2048",
                                         "--headless",
                                         "--keys",
                                         ROAD,
                                         "--snapshots",
                                         snaps,
                                         "--log",
                                         log};
        args.insert(args.end(), extra.begin(), extra.end());
        return runKinstall(args, tmp.path());
    }
    // What the logging program saw, as HWTEST.BAT started it.
    void expectStartedAsTheBatchFileSays(const std::string& logged) {
        // The first three lines have fixed places: path, tail and directory. The environment
        // follows, and its order is left open, so its variables are searched for. The brackets
        // around the tail make its leading blank visible.
        std::vector<std::string> lines = dosboxtest::crlfLines(logged);
        ASSERT_GE(lines.size(), 4u) << logged;
        EXPECT_EQ(lines[0], "PATH:C:\\KVNIMBRA\\KVN.EXE");
        EXPECT_EQ(lines[1], "TAIL:[ HWTESTN.kv]");
        EXPECT_EQ(lines[2], "DIR:C:\\KVNIMBRA");
        std::vector<std::string> env(lines.begin() + 3, lines.end());
        EXPECT_NE(std::find(env.begin(), env.end(), "ENV:KVNIMBRA=C:\\KVNIMBRA"), env.end())
            << logged;
        auto path = std::find_if(env.begin(), env.end(),
                                 [](const std::string& l) { return l.rfind("ENV:PATH=", 0) == 0; });
        ASSERT_NE(path, env.end()) << logged;
        EXPECT_EQ(path->rfind("ENV:PATH=C:\\KVNIMBRA;", 0), 0u) << *path;
    }
};

// status is what kinstall exits with, not the program: LOG3.EXE returns 3, and kinstall turns that
// into 10 and the page that reports the failure.
struct Verdict {
    const char* name;
    const char* program;
    int status;
    const char* page;
};

const Verdict VERDICTS[] = {
    {"Passed", "LOG0.EXE", 0, COMPLETED},
    {"Failed", "LOG3.EXE", 10, FAILED},
};

// Road is already a ::testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base with it.
class RoadVerdicts : public Road, public ::testing::WithParamInterface<Verdict> {};

TEST_P(RoadVerdicts, OnAFolderTheTestsExitCodeChoosesTheClosingPage) {
    NEED_DOSBOX_AND(GetParam().program);
    pack(GetParam().program);
    RunResult r = run(c);
    EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
    EXPECT_TRUE(readSnapshotNumber(snaps, 2).contains(GetParam().page));
    expectStartedAsTheBatchFileSays(kvtest::readHostFile(c + "/DOSPROG.LOG"));
    std::string logged = kvtest::readHostFile(log);
    EXPECT_NE(logged.find("program started: C:\\KVNIMBRA\\KVN.EXE HWTESTN.kv (in DOSBox)"),
              std::string::npos);
    EXPECT_NE(logged.find("file written: C:\\DOSPROG.LOG"), std::string::npos);
    EXPECT_NE(logged.find("DOSBox ran "), std::string::npos);
    EXPECT_NE(logged.find("program note: C:\\KVNIMBRA\\KVN.EXE: DOSBox: "), std::string::npos);
    EXPECT_EQ(r.out.find("DOSBox"), std::string::npos) << "DOSBox's output is the log's";
}

TEST_P(RoadVerdicts, OnAHardDiskImageTheLogIsOnTheImage) {
    NEED_DOSBOX_AND(GetParam().program);
    pack(GetParam().program);
    std::string image = tmp.path() + "/C.img";
    int rc = 0;
    std::string out =
        kvtest::runCommand(kvtest::shellQuote(std::string(KV_BINARY_DIR) + "/kvpack") + " disk " +
                               kvtest::shellQuote(image) + " 32M 2>&1",
                           &rc);
    ASSERT_EQ(rc, 0) << out;
    // The volume begins after a first track of 63 sectors of 512 bytes, so mtools is given the
    // offset 32256; at offset 0 it would meet the partition table instead of the file system.
    std::string volume = kvtest::mtoolsImage(image, 63 * 512);
    for (const char* seed : {"AUTOEXEC.BAT", "CONFIG.SYS"}) {
        ASSERT_TRUE(kvtest::mcopyIn(volume, DEMO + "/c-seed/" + seed, std::string("::") + seed));
    }
    RunResult r = run(image);
    EXPECT_EQ(r.status, GetParam().status) << r.out << r.err;
    EXPECT_TRUE(readSnapshotNumber(snaps, 2).contains(GetParam().page));
    expectStartedAsTheBatchFileSays(kvtest::mtype(volume, "::DOSPROG.LOG"));
    // pack has filled the folder c as well, but drive C is the image in this run. A log in the
    // folder would mean that the program had written to the wrong place.
    EXPECT_FALSE(fs::exists(c + "/DOSPROG.LOG"));
}

// This also covers the RoadVerdicts test further down: gtest joins tests and values when it
// starts, so their order in the source does not matter.
INSTANTIATE_TEST_SUITE_P(Cases, RoadVerdicts, ::testing::ValuesIn(VERDICTS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Road, ATestThatWaitsForKeysIsStoppedAndCountsAsFailed) {
    NEED_DOSBOX_AND("WAIT.EXE");
    pack("WAIT.EXE");
    RunResult r = run(c, {"--dosbox-timeout", "2"});
    // A stopped program has returned no code of its own; the run ends as it does for LOG3.EXE,
    // with status 10 and the same closing page.
    EXPECT_EQ(r.status, 10) << r.out << r.err;
    EXPECT_TRUE(readSnapshotNumber(snaps, 2).contains(FAILED));
    EXPECT_NE(r.out.find("C:\\KVNIMBRA\\KVN.EXE was stopped after 2 s in DOSBox, the time limit "
                         "of --dosbox-timeout"),
              std::string::npos)
        << r.out;
    EXPECT_NE(kvtest::readHostFile(log).find("program ended: C:\\KVNIMBRA\\KVN.EXE was stopped "
                                             "after 2 s"),
              std::string::npos);
}

// The processes whose command line names a path: DOSBox, started on its
// private folder.
std::vector<std::string> processesNaming(const std::string& path) {
    // The path must not be empty, since find would then report every entry. Arguments in a cmdline
    // file are parted by zero bytes, but a path lies within one argument and is found whole. The
    // result holds the process numbers as text.
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string cmdline = kvtest::readHostFile(entry.path().string() + "/cmdline");
        if (cmdline.find(path) != std::string::npos) {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

// A signal while DOSBox runs the test: DOSBox goes with kinstall, and so
// does its private folder; the log's last line says where the run was.
TEST_F(Road, ASignalDuringTheHandOffEndsDosboxAndRemovesItsFolder) {
    NEED_DOSBOX_AND("WAIT.EXE");
    pack("WAIT.EXE");
    // Only this kinstall gets temp as its TMPDIR, so whatever appears there is its own, and the
    // folder can be expected to be empty at the end.
    std::string temp = tmp.sub("temp");
    pid_t pid = kve2e::spawnKinstall({"--floppy", "A=ro:dist/large/disk1,ro:dist/large/disk2",
                                      "--drive", "C=" + c, "--current-drive", "A", "--headless",
                                      "--keys", ROAD, "--log", log, "--dosbox-timeout", "0"},
                                     {"TMPDIR=" + temp}, tmp.path());
    // A pid of -1 or 0 must not reach kill below: it would signal every process the user may
    // signal, or the test's own process group.
    ASSERT_GT(pid, 0);
    std::string workspace;
    bool running = kvtest::eventually([&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(temp, ec)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("kinstall-dosbox-", 0) == 0) {
                workspace = entry.path().string();
            }
        }
        // A folder alone is not enough, as it exists before DOSBox does. kinstall itself cannot be
        // taken for DOSBox here: temp reaches it through the environment and not on its command
        // line.
        return !workspace.empty() && !processesNaming(workspace).empty();
    });
    // The signal and waitpid come before running is asserted, so that a hand-off which never got
    // under way still leaves no kinstall behind.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(running) << kvtest::readHostFile(log);
    // kinstall has to die of the signal and not merely exit with 143, so that its parent can tell
    // the two apart. The 143 in the log is the number a shell gives such an end, 128 + 15.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(fs::is_empty(temp)) << workspace;
    // Nothing is polled here: once kinstall has been waited for, DOSBox must already be gone.
    EXPECT_EQ(processesNaming(workspace), std::vector<std::string>{});
    std::string logged = kvtest::readHostFile(log);
    EXPECT_NE(logged.find("run ended: kinstall was ended by SIGTERM while the hardware test ran. "
                          "Exit status 143.\n"),
              std::string::npos)
        << logged;
}

TEST_F(Road, WithoutDosboxTheRunSaysWhatItNeedsAndDoesNotPass) {
    // --dosbox will name a file that does not exist, so this test needs no DOSBox on the machine,
    // only the assembled program. Status 15 keeps a program that could not be run apart from one
    // that ran and failed, which gives 10.
    if (dosboxtest::dosprog("LOG0.EXE").empty()) {
        GTEST_SKIP() << "nasm is not installed (scripts/deps.sh test installs it)";
    }
    pack("LOG0.EXE");
    RunResult r = run(c, {"--dosbox", tmp.path() + "/no-dosbox-here"});
    EXPECT_EQ(r.status, 15) << r.out << r.err;
    EXPECT_NE(r.out.find("C:\\KVNIMBRA\\KVN.EXE is a DOS program, and running it needs DOSBox "
                         "(apt-get install dosbox"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(c + "/DOSPROG.LOG"));
    EXPECT_NE(kvtest::readHostFile(log).find("run ended: A program could not be run: "
                                             "C:\\KVNIMBRA\\KVN.EXE is a DOS program"),
              std::string::npos);
}

// kvpack test on a distribution whose hardware test is a real DOS program:
// the test column is what the program returned, and the row expects the
// closing page that follows from it.
TEST_P(RoadVerdicts, KvpackTestTellsWhatTheRealTestReturned) {
    NEED_DOSBOX_AND(GetParam().program);
    pack(GetParam().program);
    int rc = 0;
    std::string out =
        kvtest::runCommand(kvtest::shellQuote(std::string(KV_BINARY_DIR) + "/kvpack") + " test " +
                               kvtest::shellQuote(tmp.path() + "/dist") +
                               " --run xt-large-mono-program --run 486-small-colour-program 2>&1",
                           &rc);
    // kvpack test ends with 0 for LOG3.EXE too, because it judges whether the right page followed:
    // a returned 3 with the failure page and status 10 is as expected.
    EXPECT_EQ(rc, 0) << out;
    // The table's columns with one blank between them.
    std::string rows;
    // A blank is dropped when the last character kept is a blank as well, so three blanks of
    // padding between two columns shrink to one.
    for (char ch : out) {
        if (ch != ' ' || rows.empty() || rows.back() != ' ') {
            rows += ch;
        }
    }
    // The blank at the end closes the last column, so that 10 cannot match the start of a longer
    // number.
    std::string returned =
        GetParam().status == 0 ? "returned 0 completed 0 " : "returned 3 the test failed 10 ";
    EXPECT_NE(rows.find("xt large mono " + returned), std::string::npos) << out;
    EXPECT_NE(rows.find("486 small colour " + returned), std::string::npos) << out;
    EXPECT_NE(out.find("2 runs, 2 as expected, 0 not"), std::string::npos) << out;
}

}  // namespace
