// kvpack test: the runs of the matrix and kinstall's arguments for each, the
// status each should end with, what a distribution's KVN.EXE is, and the verb
// as its users run it: on the demo, with a kinstall that misbehaves, with its
// logs kept, and as shell commands for other machines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "tests/packer/packer_fixture.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"
#include "tools/install_matrix.h"

namespace {

namespace fs = std::filesystem;

// Checks kvpack's run matrix on two levels. The first tests call the library directly: they list
// the runs, build kinstall's words, work out the status to expect, quote shell words and read back
// a distribution written a moment before. The MatrixRuns tests start the built kvpack as a process
// of its own and judge it by its status, its printed rows and the files it leaves behind. They
// need the demo from the build folder, and most use kvpackTest and lines to run the verb and cut
// up its output. Where a test must see what happens inside a run, a shell script takes kinstall's
// place and leaves a note in a folder the test then reads.
const std::string DEMO = std::string(KV_BINARY_DIR) + "/demo";
const std::string KVPACK = std::string(KV_BINARY_DIR) + "/kvpack";

struct ToolRun {
    // Stays -1 until the command's status is filled in, which matches none of the statuses 0, 1
    // and 2 that the tests expect.
    int status = -1;
    std::string out;
};

// kvpack with the words given (each quoted for the shell), its output and
// errors together.
ToolRun kvpackTest(const std::vector<std::string>& words, const std::string& env = "") {
    // env goes in front of the command as shell assignments, so it holds for this one command. It
    // is not quoted here: a caller whose value may hold spaces quotes that value first.
    std::string command = env + (env.empty() ? "" : " ") + kvtest::shellQuote(KVPACK) + " test";
    for (const std::string& w : words) {
        command += " " + kvtest::shellQuote(w);
    }
    ToolRun r;
    // Input comes from /dev/null so that nothing can wait at a terminal, and errors join the
    // output so that a refusal's words are found in out.
    r.out = kvtest::runCommand(command + " </dev/null 2>&1", &r.status);
    return r;
}

// Cuts text at its newlines. Blank lines are kept as empty strings, but a last piece without a
// newline is dropped: "a\nb" gives just "a". The size of the result is therefore the number of
// newlines, which the row counts below rely on.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    return out;
}

// A set of folders as kvpack writes it, of that many disks.
kvpack::DiskSet folderSet(int set, const std::string& format, int disks) {
    // Nothing is made on the host. The paths are mere names under /dist, numbered from 1, and that
    // prefix is what the arguments test looks for to see whether a distribution's path leaks into
    // kinstall's words.
    kvpack::DiskSet s;
    s.set = set;
    s.format = format;
    for (int k = 1; k <= disks; ++k) {
        s.disks.push_back("/dist/" + std::string(kvpack::setName(set)) + "/disk" +
                          std::to_string(k));
    }
    return s;
}

TEST(Matrix, EveryPcEverySetEachDisplayBothOutcomes) {
    kvpack::MatrixDistribution d;
    d.sets = {folderSet(kvpack::SMALL_SET, "360K", 2), folderSet(kvpack::LARGE_SET, "1.44M", 2)};
    std::vector<kvpack::MatrixRun> runs = kvpack::matrixRuns(d);
    // The XT has a monochrome display only: 1 + 2 + 2 + 2 displays, two sets, two outcomes.
    EXPECT_EQ(runs.size(), 28u);
    // The names must differ because they also serve as the value of --run and as the names of the
    // log files; two equal ones would share a log.
    std::set<std::string> names;
    for (const kvpack::MatrixRun& r : runs) {
        names.insert(r.name());
        EXPECT_TRUE(r.mono || std::string(r.pc->name) != "xt") << r.name();
    }
    EXPECT_EQ(names.size(), runs.size());
    // The fixed positions pin the order. The outcome changes fastest, with pass before fail; the
    // XT has one display, two sets and two outcomes and so fills places 0 to 3, and the AT starts
    // at 4 with its colour display.
    EXPECT_EQ(runs.front().name(), "xt-small-mono-pass");
    EXPECT_EQ(runs[1].name(), "xt-small-mono-fail");
    EXPECT_EQ(runs[4].name(), "at-small-colour-pass");
    EXPECT_EQ(runs.back().name(), "486-large-mono-fail");

    // A real hardware test decides for itself; a set the distribution lacks is not run.
    d.realProgram = true;
    // The small set stands first and goes, which leaves 7 displays, one set and one outcome: 7
    // runs.
    d.sets.erase(d.sets.begin());
    runs = kvpack::matrixRuns(d);
    EXPECT_EQ(runs.size(), 7u);
    for (const kvpack::MatrixRun& r : runs) {
        EXPECT_EQ(r.test, kvpack::HardwareTest::Program) << r.name();
        EXPECT_EQ(r.set, kvpack::LARGE_SET) << r.name();
    }
    EXPECT_EQ(runs.front().name(), "xt-large-mono-program");
}

TEST(Matrix, KinstallIsToldTheRunAndNoNameOfTheDistribution) {
    const PeriodPc* at = periodPcNamed("at");
    ASSERT_NE(at, nullptr);
    kvpack::DiskSet folders = folderSet(kvpack::LARGE_SET, "720K", 3);
    // The whole list is compared, so the order of the words counts too. The disks are given as
    // disk1 to disk3, relative to the folder the run starts in, where kvpack puts links to the
    // real ones; the fake kinstall further down reads such a link.
    std::vector<std::string> a = kvpack::kinstallArguments(
        {at, kvpack::LARGE_SET, true, kvpack::HardwareTest::Fail}, folders, "/logs/at.log");
    EXPECT_EQ(a, (std::vector<std::string>{
                     "--pc", "at", "--mono", "--floppy", "A=ro:disk1,ro:disk2,ro:disk3",
                     "--floppy-format", "A=720K", "--drive", "C=C", "--current-drive", "A",
                     "--hardware-test", "fail", "--headless", "--auto-disks", "--keys",
                     kvpack::DEFAULT_ANSWERS, "--log", "/logs/at.log"}));
    // Images give their own geometry; a real program its own outcome.
    kvpack::DiskSet images = folderSet(kvpack::SMALL_SET, "360K", 2);
    // With images set, the format must not be passed although folderSet filled it in, and with the
    // Program test no outcome may be forced on kinstall.
    images.images = true;
    a = kvpack::kinstallArguments({at, kvpack::SMALL_SET, false, kvpack::HardwareTest::Program},
                                  images, "l");
    EXPECT_EQ(std::count(a.begin(), a.end(), "--floppy-format"), 0);
    EXPECT_EQ(std::count(a.begin(), a.end(), "--hardware-test"), 0);
    EXPECT_EQ(std::count(a.begin(), a.end(), "--mono"), 0);
    // Checked over the whole list, because a path of the distribution could turn up in any word
    // and not just in the one for the floppy drive.
    for (const std::string& word : a) {
        EXPECT_EQ(word.find("/dist"), std::string::npos) << word;
    }
}

TEST(Matrix, EachRunShouldEndAsItsPcAndItsTestSay) {
    const PeriodPc* xt = periodPcNamed("xt");
    ASSERT_NE(xt, nullptr);
    // A PC of too little memory for the installer, as none of the table is.
    PeriodPc small = *xt;
    // Changed in a copy, since periodPcNamed hands out a pointer to const and the XT itself is
    // still needed for the other cases.
    small.conventionalKb = 512;
    // For the Program test the outcome's code decides: 0 and 2 give 0, while 3 and 200 give 10, so
    // the border lies between 2 and 3. Where the first flag is false or the second is true, the
    // code is not used and -1 is expected. Too little memory comes before all of this: the small
    // PC gives 14 for each kind of test, even for Fail, which would otherwise give 10.
    struct Case {
        const PeriodPc* pc;
        kvpack::HardwareTest test;
        kvpack::ProgramOutcome program;
        int expected;
    } cases[] = {
        {xt, kvpack::HardwareTest::Pass, {}, 0},
        {xt, kvpack::HardwareTest::Fail, {}, 10},
        {xt, kvpack::HardwareTest::Program, {true, false, 0}, 0},
        {xt, kvpack::HardwareTest::Program, {true, false, 2}, 0},
        {xt, kvpack::HardwareTest::Program, {true, false, 3}, 10},
        {xt, kvpack::HardwareTest::Program, {true, false, 200}, 10},
        {xt, kvpack::HardwareTest::Program, {true, true, 255}, -1},
        {xt, kvpack::HardwareTest::Program, {false, false, 0}, -1},
        {&small, kvpack::HardwareTest::Pass, {}, 14},
        {&small, kvpack::HardwareTest::Fail, {}, 14},
        {&small, kvpack::HardwareTest::Program, {}, 14},
    };
    for (const Case& c : cases) {
        kvpack::MatrixRun run{c.pc, kvpack::SMALL_SET, true, c.test};
        // The name alone does not tell the Program cases apart, so the code is added to the trace.
        SCOPED_TRACE(run.name() + " " + std::to_string(c.program.code));
        EXPECT_EQ(kvpack::expectedStatus(run, c.program), c.expected);
    }
    // The program loads 64 KB up: 533 KB leave it the installer's 479,408 bytes.
    small.conventionalKb = 533;
    // 533 KB are 545,792 bytes; less 65,536 that leaves 480,256, which is 848 more than needed.
    EXPECT_EQ(kvpack::expectedStatus({&small, 0, true, kvpack::HardwareTest::Pass}, {}), 0);
    // One KB less leaves 479,232 bytes, 176 too few, so the limit is tested from both sides.
    small.conventionalKb = 532;
    EXPECT_EQ(kvpack::expectedStatus({&small, 0, true, kvpack::HardwareTest::Pass}, {}), 14);
}

// What the shell makes of a word is the text again, whatever it holds.
TEST(Matrix, ShellWordsReadBackAsTheirText) {
    for (const char* text : {"plain/path-1.0", "a b", "it's", "$HOME", "`x`", "a\"b", "semi;colon",
                             "*", "", "new\nline", "back\\slash"}) {
        SCOPED_TRACE(text);
        std::string word = kvpack::shellWord(text);
        int status = 0;
        // printf gets the text as an argument and not as its format, so backslashes stay as they
        // are, and %s adds no newline. What comes back can be compared byte for byte, the newline
        // inside a text included.
        EXPECT_EQ(kvtest::runCommand("printf %s " + word, &status), text);
        EXPECT_EQ(status, 0);
    }
    // A word without special characters must come back bare, not merely in a form that reads the
    // same to the shell.
    EXPECT_EQ(kvpack::shellWord("/build/kvpack"), "/build/kvpack");
}

// A header DOS would load an EXE by: 64 bytes in all, 32 of them header.
std::string smallExe() {
    // The header's fields are 16-bit words with the low byte first, so on a string of zeros one
    // byte sets each of them. One page with 64 bytes in its last page makes a file of 64 bytes; 2
    // paragraphs of 16 make the 32 header bytes. The zeros left over mean no relocations.
    std::string exe(64, '\0');
    exe[0] = 'M';
    exe[1] = 'Z';
    exe[2] = 64;  // bytes in the last page
    exe[4] = 1;   // pages
    exe[8] = 2;   // header paragraphs
    return exe;
}

// Has the same name as the library's type, which is why that type is written with its namespace
// throughout the class and its tests.
class MatrixDistribution : public kvpacktest::PackerFixture {
   protected:
    // Builds a distribution whose KVN.EXE holds `program`.
    bool distribution(const std::string& program, const std::string& kind, bool images,
                      kvpack::MatrixDistribution* d, std::string* error) {
        // Writes the host files, lays out a manifest of two files and writes it as folders or
        // images, then reads the result back into d. The steps are joined with &&, so the first
        // that fails ends the work and error holds its reason. KVN.EXE comes second in the
        // manifest, so a reader that looked at just the first file would miss it.
        kvtest::writeHostFile((root / "kvn.exe").string(), program);
        kvtest::writeHostFile((root / "other.txt").string(), "other");
        kvpack::Distribution planned;
        std::string out = (root / "dist").string();
        std::error_code ec;
        // The test calls this once for each case, and what an earlier case wrote as folders must
        // not lie beside the images of a later one.
        fs::remove_all(out, ec);
        bool written =
            plan("plain OTHER.TXT OTHER.TXT other.txt\n" + kind + " KVN.EX_ KVN.EXE kvn.exe\n",
                 &planned, error) &&
            (images ? kvpack::writeDistributionImages(planned, out, error)
                    : kvpack::writeDistribution(planned, out, error));
        return written && kvpack::readMatrixDistribution(out, d, error);
    }
};

TEST_F(MatrixDistribution, ARealDosProgramAsKvnExeIsTold) {
    // The first three cases hold the same program compressed, plain and on images, so the answer
    // must not depend on how the file is stored. The last two show that neither the name KVN.EXE
    // nor being readable is enough to count as a real program.
    struct Case {
        const char* what;
        std::string program;
        const char* kind;
        bool images;
        bool real;
    } cases[] = {
        {"a DOS program, compressed", smallExe(), "compressed", false, true},
        {"a DOS program, plain", smallExe(), "plain", false, true},
        {"a DOS program on images", smallExe(), "compressed", true, true},
        {"the PC's stand-in", kvtest::readHostFile(DEMO + "/gen/KVN.EXE"), "compressed", false,
         false},
        {"text", "not a program", "plain", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.program.empty()) << "the demo is built with the project";
        // Made anew for each case, so that a realProgram of true cannot carry over from the case
        // before.
        kvpack::MatrixDistribution d;
        std::string error;
        ASSERT_TRUE(distribution(c.program, c.kind, c.images, &d, &error)) << error;
        EXPECT_EQ(d.realProgram, c.real);
        // The manifest names no format, yet both sets are there, the large one second and as
        // 1.44M.
        ASSERT_EQ(d.sets.size(), 2u);
        EXPECT_EQ(d.sets[1].images, c.images);
        EXPECT_EQ(d.sets[1].format, "1.44M");
    }
    kvpack::MatrixDistribution d;
    std::string error;
    // The distribution lies one level down in root/dist, so root itself has neither of the two set
    // folders.
    EXPECT_FALSE(kvpack::readMatrixDistribution(root.string(), &d, &error));
    EXPECT_NE(error.find("holds neither small/ nor large/"), std::string::npos) << error;
    // A file list that is a FIFO is refused, not waited on.
    fs::create_directories(root / "fifo/small/disk1");
    // Opening a FIFO to read waits until something opens it to write. Nothing does so here, so a
    // reader that just opened the file would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((root / "fifo/small/disk1/KV.001").c_str(), 0644), 0);
    EXPECT_FALSE(kvpack::readMatrixDistribution((root / "fifo").string(), &d, &error));
    EXPECT_NE(error.find("KV.001 is no file a floppy disk holds"), std::string::npos) << error;
}

class MatrixRuns : public ::testing::Test {
   protected:
    kvtest::TempDir tmp;
    // Must stay below tmp: members are initialised in the order they are declared, and this one
    // asks tmp for its path.
    std::string dir = tmp.path();
    void SetUp() override {
        // A fatal failure in SetUp keeps the test's body from running, so a missing demo is
        // reported once and not as a string of odd differences.
        ASSERT_TRUE(fs::exists(DEMO + "/large/disk1/KV.001"))
            << "the demo is built with the project";
    }
    // A kinstall that notes where and how it ran and ends with $FAKE_STATUS.
    std::string fakeKinstall() {
        std::string path = dir + "/fake-kinstall";
        // The note's file is named by the script's process id, so runs going on side by side do
        // not write over each other. Its lines have a fixed order that the reader counts on: the
        // folder, TMPDIR, the names on drive C:, the target of the disk1 link, then the arguments.
        kvtest::writeHostFile(path,
                              "#!/bin/sh\n"
                              "out=\"$FAKE_OUT/$$\"\n"
                              "{ echo \"cwd=$PWD\"; echo \"tmp=$TMPDIR\"; ls C; readlink disk1;\n"
                              "  for a in \"$@\"; do echo \"arg=$a\"; done; } > \"$out\"\n"
                              "echo 'the fake says why' >&2\n"
                              "exit \"$FAKE_STATUS\"\n");
        // kvpack starts the script as a program, so it needs the right to be executed.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
};

TEST_F(MatrixRuns, TheDemoEndsAsItShouldOnEveryPc) {
    std::string logs = dir + "/logs";
    ToolRun r = kvpackTest({DEMO, "--log-dir", logs});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> out = lines(r.out);
    // One heading, 28 rows and the summary make 30 lines.
    ASSERT_EQ(out.size(), 30u) << r.out;
    EXPECT_EQ(out.front().substr(0, 34), "PC   set    display  test  ended  ");
    // Just the front of the row is compared, up to the status; what follows it is left open.
    EXPECT_EQ(out[1].substr(0, 46), "xt   small  mono     pass  completed        0 ");
    EXPECT_EQ(out[2].substr(0, 46), "xt   small  mono     fail  the test failed  10");
    EXPECT_EQ(out.back().rfind("28 runs, 28 as expected, 0 not; ", 0), 0u) << out.back();
    // Each run's log, kept under the run's name, ends as the run did.
    size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(logs)) {
        std::string log = kvtest::readHostFile(entry.path().string());
        // The expected ending is taken from the file's name, so a log stored under another run's
        // name would show here.
        bool failed = entry.path().filename().string().find("-fail.log") != std::string::npos;
        EXPECT_NE(log.find(failed ? "Exit status 10." : "Exit status 0."), std::string::npos)
            << entry.path();
        ++kept;
    }
    EXPECT_EQ(kept, 28u);
    // One at a time, the same rows.
    ToolRun one = kvpackTest(
        {DEMO, "--jobs", "1", "--run", "486-large-mono-fail", "--run", "xt-small-mono-pass"});
    // The two runs were asked for against the matrix's order, and the 486 still comes first: the
    // rows follow the --run options.
    EXPECT_EQ(one.status, 0) << one.out;
    std::vector<std::string> rows = lines(one.out);
    ASSERT_EQ(rows.size(), 4u) << one.out;
    EXPECT_EQ(rows[1].rfind("486  large  mono     fail  the test failed  10", 0), 0u) << rows[1];
    EXPECT_EQ(rows[3].rfind("2 runs, 2 as expected, 0 not; ", 0), 0u) << rows[3];
    EXPECT_NE(rows[3].find(", 1 at a time"), std::string::npos) << rows[3];
    // The same from the sets' images, which give the drive their own geometry.
    ToolRun images = kvpackTest(
        {DEMO + "/images", "--run", "xt-large-mono-pass", "--run", "at-small-colour-fail"});
    EXPECT_EQ(images.status, 0) << images.out;
    EXPECT_NE(images.out.find("2 runs, 2 as expected, 0 not; "), std::string::npos) << images.out;
}

TEST_F(MatrixRuns, EachRunHasItsOwnFolderDriveCAndTmpdir) {
    std::string notes = tmp.sub("notes");
    ToolRun r = kvpackTest({DEMO, "--kinstall", fakeKinstall()},
                           "FAKE_OUT=" + kvtest::shellQuote(notes) + " FAKE_STATUS=0");
    // Every run with the test failing should have ended with 10.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("28 runs, 14 as expected, 14 not; "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("xt   small  mono     fail  completed  0, not 10"), std::string::npos)
        << r.out;
    // What a run wrote to its error output is shown under its name, indented by two spaces.
    EXPECT_NE(r.out.find("xt-small-mono-fail:\n  the fake says why\n"), std::string::npos) << r.out;
    std::set<std::string> folders, tmps;
    size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(notes)) {
        std::vector<std::string> note = lines(kvtest::readHostFile(entry.path().string()));
        ASSERT_GE(note.size(), 5u);
        // Both "cwd=" and "tmp=" are four characters long, so substr(4) leaves the bare path.
        std::string cwd = note[0].substr(4);
        folders.insert(cwd);
        tmps.insert(note[1].substr(4));
        EXPECT_EQ(note[1], "tmp=" + cwd + "/tmp");
        // ls sorts its names, which puts AUTOEXEC.BAT before CONFIG.SYS.
        EXPECT_EQ(note[2], "AUTOEXEC.BAT");  // drive C:, the demo's seed
        EXPECT_EQ(note[3], "CONFIG.SYS");
        // The link leads to the distribution's own folder, of whichever set the run belongs to.
        EXPECT_TRUE(note[4] == DEMO + "/small/disk1" || note[4] == DEMO + "/large/disk1")
            << note[4];
        EXPECT_FALSE(fs::exists(cwd)) << "the run's folder goes with it";
        ++seen;
    }
    EXPECT_EQ(seen, 28u);
    // As many different folders as runs: no two runs shared one, not even one after the other.
    EXPECT_EQ(folders.size(), 28u);
    EXPECT_EQ(tmps.size(), 28u);
}

TEST_F(MatrixRuns, RefusedWithStatusTwo) {
    // Mistakes in the words given to the verb. The case of --jobs alone has the option as the last
    // word with no value after it, and the last case gives no words at all.
    struct Case {
        std::vector<std::string> words;
        const char* says;
    } cases[] = {
        {{DEMO, "--kinstall", dir + "/none"}, "no kinstall to run at"},
        {{DEMO, "--c-seed", dir + "/none"}, "for drive C: to start as"},
        {{DEMO, "--jobs", "0"}, "--jobs takes a number"},
        {{DEMO, "--jobs", "many"}, "--jobs takes a number"},
        {{DEMO, "--run", "pdp11-small-mono-pass"}, "no run pdp11-small-mono-pass"},
        {{DEMO, "--frobnicate"}, "test takes no option --frobnicate"},
        {{DEMO, "--jobs"}, "--jobs needs a value"},
        {{}, "test takes DIST [OPTIONS]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ToolRun r = kvpackTest(c.words);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    // The words are right here but the folder holds no distribution, and that ends with 1 instead
    // of 2.
    ToolRun r = kvpackTest({dir});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("holds neither small/ nor large/"), std::string::npos) << r.out;
}

// Ctrl-C (or SIGTERM, SIGHUP) during the runs ends those under way and takes
// their folders away before kvpack ends by the signal.
TEST_F(MatrixRuns, ASignalEndsTheRunsUnderWayAndTakesTheirFoldersAway) {
    std::string notes = tmp.sub("notes");
    std::string fake = dir + "/waiting-kinstall";
    // The note is written under another name and then renamed, so a file under its final name
    // holds its whole line. exec lets sleep take over the script's process id, which makes the
    // note's name the id of the process still running. 600 seconds is far longer than the test
    // waits, so no run ends by itself.
    kvtest::writeHostFile(fake,
                          "#!/bin/sh\n"
                          "echo \"$PWD\" > \"$FAKE_OUT/$$.new\"\n"
                          "mv \"$FAKE_OUT/$$.new\" \"$FAKE_OUT/$$\"\n"
                          "exec sleep 600\n");
    fs::permissions(fake, fs::perms::owner_all);
    // posix_spawn wants pointers to writable characters, so the words are kept in strings that
    // live until the call is done.
    std::string kvpack = KVPACK, test = "test", demo = DEMO, option = "--kinstall", jobs = "--jobs",
                three = "3";
    char* argv[] = {kvpack.data(), test.data(), demo.data(),  option.data(),
                    fake.data(),   jobs.data(), three.data(), nullptr};
    std::string out = "FAKE_OUT=" + notes;
    std::string path = std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    // kvpack gets these two variables and no others; PATH is there for the script to find mv and
    // sleep.
    char* envp[] = {out.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Started directly and not through a shell, so that pid is kvpack's own and the signal reaches
    // it and not a shell in between.
    ASSERT_EQ(posix_spawn(&pid, kvpack.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    auto started = [&] {
        return static_cast<size_t>(
            std::distance(fs::directory_iterator(notes), fs::directory_iterator()));
    };
    // Until three runs are under way; the bound only keeps a broken kvpack from hanging here.
    for (int k = 0; k < 6000 && started() < 3; ++k) {
        usleep(10000);
    }
    ASSERT_EQ(started(), 3u);
    // Goes to the one process and not to a group as Ctrl-C at a terminal would, so the runs end
    // only if kvpack ends them.
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // kvpack has to die of the signal itself; an ordinary exit, whatever its status, would not do.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(started(), 3u) << "no run starts after the signal";
    for (const auto& entry : fs::directory_iterator(notes)) {
        std::string folder = lines(kvtest::readHostFile(entry.path().string())).at(0);
        EXPECT_FALSE(fs::exists(folder)) << folder;
        pid_t run = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        // Signal 0 sends nothing and just asks whether the process exists.
        EXPECT_NE(kill(run, 0), 0) << "run " << run << " is still there";
    }
}

// Each line stands alone: a shell runs one run of the test with it, whatever
// the distribution's folder is called.
TEST_F(MatrixRuns, EmittedJobsAreShellCommandsOfOneRunEach) {
    // A quote, double quotes, a dollar sign and spaces: put into the command as they are, the
    // shell would split or change them.
    std::string dist = dir + "/it's a \"dist\" $HOME";
    fs::create_directories(dist);
    fs::copy(DEMO + "/small", dist + "/small", fs::copy_options::recursive);
    std::string logs = dir + "/the logs";
    ToolRun r = kvpackTest({dist, "--emit-jobs", "--log-dir", logs});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> jobs = lines(r.out);
    // Only the small set was copied, so there are 7 displays with two outcomes each: 14 lines.
    ASSERT_EQ(jobs.size(), 14u) << r.out;
    EXPECT_FALSE(fs::exists(logs)) << "emitting runs nothing";
    // The first and the last line stand for the rest. Each is run as it was printed, with just the
    // redirection of errors added.
    for (size_t k : {size_t{0}, size_t{13}}) {
        int status = 0;
        std::string out = kvtest::runCommand(jobs[k] + " 2>&1", &status);
        EXPECT_EQ(status, 0) << jobs[k] << "\n" << out;
        EXPECT_NE(out.find("1 run, 1 as expected, 0 not"), std::string::npos) << out;
    }
    // The folder for logs must have gone into the printed commands, its space included, and it
    // comes into being when they run.
    EXPECT_TRUE(fs::exists(logs + "/xt-small-mono-pass.log"));
    EXPECT_TRUE(fs::exists(logs + "/486-small-mono-fail.log"));
}

// The matrix over a distribution of three disks: every disk put in as asked.
TEST_F(MatrixRuns, ADistributionOfThreeDisksPassesOnEveryPc) {
    // The demo's manifest, its host files named from where it lies, and a
    // third disk in each set.
    std::string manifest = kvtest::readHostFile(DEMO + "/manifest.txt");
    for (const std::string folder : {" dist/", " gen/"}) {
        // Puts the demo's path in front of each host file, so that " gen/x" becomes a full path
        // ending in "/gen/x"; the + 1 keeps the space that parts the words. The step then lands on
        // the slash after the folder just handled, so the search goes on behind the inserted path
        // and cannot match inside it.
        for (size_t at = 0; (at = manifest.find(folder, at)) != std::string::npos;
             at += DEMO.size() + folder.size()) {
            manifest.insert(at + 1, DEMO + "/");
        }
    }
    kvtest::writeHostFile(dir + "/data.bin", "on the third disk");
    // Added at the end, so that just DATA.BIN falls under the two disk lines and the demo's own
    // files stay where they were.
    kvtest::writeHostFile(dir + "/manifest.txt", manifest +
                                                     "disk small 3\ndisk large 3\n"
                                                     "plain DATA.BIN DATA.BIN data.bin\n");
    int status = 0;
    std::string built = kvtest::runCommand(kvtest::shellQuote(KVPACK) + " build " +
                                               kvtest::shellQuote(dir + "/manifest.txt") + " " +
                                               kvtest::shellQuote(dir + "/dist") + " 2>&1",
                                           &status);
    ASSERT_EQ(status, 0) << built;
    // Without the file on the third disk, the runs below could pass and never ask for that disk.
    ASSERT_TRUE(fs::exists(dir + "/dist/small/disk3/DATA.BIN")) << built;
    ASSERT_TRUE(fs::exists(dir + "/dist/large/disk3/DATA.BIN")) << built;
    ToolRun r = kvpackTest({dir + "/dist"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("28 runs, 28 as expected, 0 not"), std::string::npos) << r.out;
}

}  // namespace
