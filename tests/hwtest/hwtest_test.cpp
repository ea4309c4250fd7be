// The hand-off to the hardware test: HWTEST.BAT and MONOTST.KV as written,
// the macro files kept and removed, and the batch file run on the PC.
#include "hwtest/hwtest.h"

#include <map>
#include <string>
#include <vector>

#include "installer/kinstall.h"
#include "platform/programs/outside_programs.h"
#include "tests/shell/pc_fixture.h"

namespace {

using pctest::PcFixture;

// HWTEST.BAT for source A:\, destination C:\KVNIMBRA, DOS 3.30, PATH=C:\DOS,
// colour, no expanded or extended memory, no user name.
const std::vector<std::string> REFERENCE_BATCH = {
    "@echo off",
    "path=C:\\KVNIMBRA;C:\\DOS",
    "set KVNIMBRA=C:\\KVNIMBRA",
    "set kvt_user=",
    "set KVT_EMS=",
    "set KVT_EXT=",
    "KVN.EXE HWTESTN.kv",
    "if ERRORLEVEL 3 goto testfail",
    "A:\\KINSTALN.EXE BATCH file DONE",
    "goto end",
    ":testfail",
    "A:\\KINSTALN.EXE BATCH file FAILURE",
    ":end",
    "A:\\instdonn _Please_ _delete_ C:\\KVNIMBRA\\HWTEST.BAT _repeat_ C:\\KVNIMBRA\\HWTEST.BAT",
};

// The reference with some lines (numbered from 1) replaced, as DOS text.
std::string batchText(const std::map<int, std::string>& changed) {
    std::string text;
    for (size_t i = 0; i < REFERENCE_BATCH.size(); ++i) {
        // The map counts lines from 1 and the vector from 0: an entry under 4 replaces
        // REFERENCE_BATCH[3], the kvt_user line.
        auto it = changed.find(static_cast<int>(i + 1));
        text += (it == changed.end() ? REFERENCE_BATCH[i] : it->second) + "\r\n";
    }
    return text;
}

// Fixture for writing the test batch. A test puts its files in place, adjusts the profile, calls
// boot() and then writeBatch(), and compares what is left on the drives. The installation record
// is shared by the whole process, so SetUp resets it for each test.
class Hwtest : public PcFixture {
   protected:
    void SetUp() override {
        PcFixture::SetUp();
        installerSetHooks();
        mkdir("C:\\KVNIMBRA");
        *installation = Installation{};
    }
    // writeTestBatch as the test-launch page calls it; its exit code.
    int writeBatch(const char* dest = "C:\\KVNIMBRA", int userNameFlag = 0,
                   const char* userName = "") {
        // A successful hand-off also ends the program, so the exit arrives as an exception on
        // success and failure alike, and the code tells them apart: 1 when the batch is written, 3
        // when an assertion fails.
        try {
            writeTestBatch("A:\\", dest, userNameFlag, userName);
        } catch (const ProgramExit& exit) {
            return exit.code;
        }
        ADD_FAILURE() << "writeTestBatch returned";
        // Matches no exit code the tests expect.
        return -1;
    }
};

// One machine and the lines in which its batch differs from REFERENCE_BATCH. A memory size of 0
// means that kind of memory is not set up at all.
struct BatchCase {
    const char* name;
    int dosMajor, dosMinor;
    unsigned emsKb, xmsKb, biosExtendedKb;
    bool mono;
    const char* pathEnv;  // nullptr: PATH not set
    const char* dest;
    std::map<int, std::string> changedLines;
};

// The rows show the rules: "@" before echo from DOS 3.30 on, 256 KB of expanded memory written as
// it is but 1024 as 500, and KVT_EXT left empty when expanded memory is there, even with 2048 KB
// of XMS. The destination is copied as typed, but a trailing backslash is not doubled in the last
// line, which therefore equals the reference.
const BatchCase BATCH_CASES[] = {
    {"Dos320NoAtSign", 3, 20, 0, 0, 0, false, "C:\\DOS", "C:\\KVNIMBRA", {{1, "echo off"}}},
    {"Dos330", 3, 30, 0, 0, 0, false, "C:\\DOS", "C:\\KVNIMBRA", {}},
    {"Dos400", 4, 0, 0, 0, 0, false, "C:\\DOS", "C:\\KVNIMBRA", {}},
    {"Dos310", 3, 10, 0, 0, 0, false, "C:\\DOS", "C:\\KVNIMBRA", {{1, "echo off"}}},
    {"EmsOnly", 3, 30, 256, 0, 0, false, "C:\\DOS", "C:\\KVNIMBRA", {{5, "set KVT_EMS=256"}}},
    {"EmsAboveLimitAndXms",
     3,
     30,
     1024,
     2048,
     0,
     false,
     "C:\\DOS",
     "C:\\KVNIMBRA",
     {{5, "set KVT_EMS=500"}}},
    {"ExtendedOnlyFromBios",
     3,
     30,
     0,
     0,
     384,
     false,
     "C:\\DOS",
     "C:\\KVNIMBRA",
     {{6, "set KVT_EXT=384"}}},
    {"XmsAboveLimit",
     3,
     30,
     0,
     3072,
     0,
     false,
     "C:\\DOS",
     "C:\\KVNIMBRA",
     {{6, "set KVT_EXT=500"}}},
    {"Neither", 3, 30, 0, 0, 0, false, "C:\\DOS", "C:\\KVNIMBRA", {}},
    {"Monochrome",
     3,
     30,
     0,
     0,
     0,
     true,
     "C:\\DOS",
     "C:\\KVNIMBRA",
     {{7, "KVN.EXE monotst.kv"},
      {9, "A:\\KINSTALN.EXE BATCH file DONE -m"},
      {12, "A:\\KINSTALN.EXE BATCH file FAILURE -m"}}},
    {"PathNotSet", 3, 30, 0, 0, 0, false, nullptr, "C:\\KVNIMBRA", {{2, "path=C:\\KVNIMBRA;"}}},
    {"DestinationAsTyped",
     3,
     30,
     0,
     0,
     0,
     false,
     "C:\\DOS",
     "c:\\kvnimbra",
     {{2, "path=c:\\kvnimbra;C:\\DOS"},
      {3, "set KVNIMBRA=c:\\kvnimbra"},
      {14,
       "A:\\instdonn _Please_ _delete_ c:\\kvnimbra\\HWTEST.BAT _repeat_ "
       "c:\\kvnimbra\\HWTEST.BAT"}}},
    {"DestinationWithTrailingBackslash",
     3,
     30,
     0,
     0,
     0,
     false,
     "C:\\DOS",
     "C:\\KVNIMBRA\\",
     {{2, "path=C:\\KVNIMBRA\\;C:\\DOS"}, {3, "set KVNIMBRA=C:\\KVNIMBRA\\"}}},
};

// Joins the fixture to the table, so each row runs on a machine of its own.
class HwtestBatch : public Hwtest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(HwtestBatch, WritesTheFourteenLines) {
    const BatchCase& c = GetParam();
    profile.dosMajor = c.dosMajor;
    profile.dosMinor = c.dosMinor;
    if (c.emsKb) {
        profile.ems = EmsKind::Manager;
        profile.emsFreeKb = c.emsKb;
    }
    if (c.xmsKb) {
        profile.xms = true;
        profile.xmsTotalKb = c.xmsKb;
        // Largest block and total are set alike, so the rows do not tell which of the two the
        // batch is written from.
        profile.xmsLargestKb = c.xmsKb;
    }
    if (c.biosExtendedKb) {
        profile.extended = true;
        profile.extendedKb = c.biosExtendedKb;
    }
    if (c.pathEnv) {
        profile.env["PATH"] = c.pathEnv;
    } else {
        // Unset, not empty: the path line then ends in the semicolon after the destination.
        profile.env.erase("PATH");
    }
    // Starts on A: so that finding C: current afterwards shows that writing the batch changed the
    // drive.
    profile.currentDrive = 'A';
    boot();
    installation->settings.monochrome = c.mono ? 1 : 0;
    // Hidden beforehand, so the normal shape checked at the end must come from the hand-off.
    conSetCursorType(CURSOR_HIDDEN);

    // Exit code 1 is what INSTALL.BAT takes as the sign to run HWTEST.
    EXPECT_EQ(writeBatch(c.dest), 1);
    // Read under the plain upper-case path, also for the destinations typed in lower case or with
    // a trailing backslash, as they name the same directory.
    EXPECT_EQ(get("C:\\KVNIMBRA\\HWTEST.BAT"), batchText(c.changedLines));
    EXPECT_EQ(get("C:\\KVNIMBRA\\MONOTST.KV"),
              c.mono ? "ColorMap(\"Secondary\")\r\nExecMacro(\"HWTESTN.KV\")\r\n" : "");
    // The comparison above expects empty text in colour; this tells a missing file from an empty
    // one.
    EXPECT_EQ(exists("C:\\KVNIMBRA\\MONOTST.KV"), c.mono);
    // The destination stays the current drive and directory.
    char dir[80] = "";
    // DOS counts drives from 0 here, so 2 is C:. In the next call, 0 stands for the current drive,
    // and the directory comes back without drive letter or leading backslash.
    EXPECT_EQ(dosGetDrive(), 2);
    dosGetCurDir(0, dir, sizeof dir);
    EXPECT_STREQ(dir, "KVNIMBRA");
    EXPECT_EQ(consoleCursorShape(), CURSOR_NORMAL) << "the full screen is restored";
}

INSTANTIATE_TEST_SUITE_P(Cases, HwtestBatch, ::testing::ValuesIn(BATCH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The drive letter is taken from the destination, typed here in lower case: D: is drive 3. The
// directory is two levels deep, and nothing is written to the usual one on C:.
TEST_F(Hwtest, OtherDriveBecomesCurrent) {
    profile.drives.push_back(kvtest::hardDisk(tmp.sub("d"), 'D'));
    mkdir("D:\\KV\\TEST");
    boot();
    EXPECT_EQ(writeBatch("d:\\kv\\test"), 1);
    EXPECT_EQ(dosGetDrive(), 3);
    EXPECT_TRUE(exists("D:\\KV\\TEST\\HWTEST.BAT"));
    EXPECT_FALSE(exists("C:\\KVNIMBRA\\HWTEST.BAT"));
}

// The previous DEFAULT.OLD has to make way, since a DOS rename does not replace an existing file.
// One generation is kept: "older" is lost and "newer" takes its name.
TEST_F(Hwtest, DefaultMacroBecomesOldReplacingAnOlderOne) {
    put("C:\\KVNIMBRA\\DEFAULT.KV", "newer");
    put("C:\\KVNIMBRA\\DEFAULT.OLD", "older");
    boot();
    EXPECT_EQ(writeBatch(), 1);
    EXPECT_FALSE(exists("C:\\KVNIMBRA\\DEFAULT.KV"));
    EXPECT_EQ(get("C:\\KVNIMBRA\\DEFAULT.OLD"), "newer");
}

// DEFAULT.OLD may give way only when there is a DEFAULT.KV to take its place; otherwise the last
// saved copy would be lost.
TEST_F(Hwtest, WithoutDefaultMacroTheOldOneStays) {
    put("C:\\KVNIMBRA\\DEFAULT.OLD", "older");
    boot();
    EXPECT_EQ(writeBatch(), 1);
    EXPECT_EQ(get("C:\\KVNIMBRA\\DEFAULT.OLD"), "older");
}

// The stem names the user's own macro file, which is set aside in place of DEFAULT.KV, while the
// kvt_user line carries the name in full, blank included.
TEST_F(Hwtest, UserNameGivesTheStemAndTheUserLine) {
    put("C:\\KVNIMBRA\\DEFAULT.KV", "default");
    put("C:\\KVNIMBRA\\JOSMITHJ.KV", "mine");
    boot();
    // "Jo Smith-Jones": blanks refused, the first eight accepted characters kept.
    EXPECT_EQ(writeBatch("C:\\KVNIMBRA", 1, "Jo SmithJones"), 1);
    EXPECT_EQ(get("C:\\KVNIMBRA\\JOSMITHJ.OLD"), "mine");
    EXPECT_FALSE(exists("C:\\KVNIMBRA\\JOSMITHJ.KV"));
    EXPECT_EQ(get("C:\\KVNIMBRA\\DEFAULT.KV"), "default");
    EXPECT_EQ(get("C:\\KVNIMBRA\\HWTEST.BAT"), batchText({{4, "set kvt_user=Jo SmithJones"}}));
}

TEST_F(Hwtest, UserNameIgnoredWhileTheFlagIsOff) {
    put("C:\\KVNIMBRA\\DEFAULT.KV", "default");
    boot();
    EXPECT_EQ(writeBatch("C:\\KVNIMBRA", 0, "Jo Smith"), 1);
    EXPECT_EQ(get("C:\\KVNIMBRA\\DEFAULT.OLD"), "default");
    EXPECT_EQ(get("C:\\KVNIMBRA\\HWTEST.BAT"), batchText({}));
}

TEST_F(Hwtest, StemThatIsNoPlainNameTouchesNoFile) {
    // "C:\X" passes the name filter but would reach C:\X.KV outside the directory.
    put("C:\\X.KV", "elsewhere");
    put("C:\\KVNIMBRA\\DEFAULT.KV", "default");
    boot();
    // Still exit code 1: a stem that cannot be used skips the renaming, not the hand-off.
    EXPECT_EQ(writeBatch("C:\\KVNIMBRA", 1, "C:\\X"), 1);
    EXPECT_EQ(get("C:\\X.KV"), "elsewhere");
    EXPECT_FALSE(exists("C:\\X.OLD"));
    EXPECT_EQ(get("C:\\KVNIMBRA\\DEFAULT.KV"), "default");
    EXPECT_TRUE(exists("C:\\KVNIMBRA\\HWTEST.BAT"));
}

// One file that cannot be created, and the line number the assertion message must then show.
struct AssertCase {
    const char* name;
    const char* blocked;  // made a directory, so the file cannot be created
    bool mono;
    int line;
};

const AssertCase ASSERT_CASES[] = {
    {"MonoMacro", "C:\\KVNIMBRA\\MONOTST.KV", true, 92},
    {"TestBatch", "C:\\KVNIMBRA\\HWTEST.BAT", false, 104},
    {"TestBatchInMonochrome", "C:\\KVNIMBRA\\HWTEST.BAT", true, 104},
};

class HwtestAssert : public Hwtest, public ::testing::WithParamInterface<AssertCase> {};

// The message is compared whole, line number included, so the expected numbers are fixed text and
// do not follow the source. Exit code 3 makes the errorlevel 2 test in INSTALL.BAT jump past
// HWTEST, so a half-written hand-off is not run.
TEST_P(HwtestAssert, FileThatCannotBeCreatedFailsTheAssertion) {
    const AssertCase& c = GetParam();
    mkdir(c.blocked);
    boot();
    installation->settings.monochrome = c.mono ? 1 : 0;
    EXPECT_EQ(writeBatch(), 3);
    EXPECT_EQ(frontEnd.output, "Assertion failed: hwBatFile != NULL, file HWTEST, line " +
                                   std::to_string(c.line) + "\r\nAbnormal program termination\r\n");
    // The mono macro is written before the batch. If the macro fails there is no batch yet; if the
    // batch fails in monochrome, the macro is already on the disk.
    if (c.line == 92) {
        EXPECT_FALSE(exists("C:\\KVNIMBRA\\HWTEST.BAT")) << "nothing more is written";
    } else if (c.mono) {
        EXPECT_TRUE(exists("C:\\KVNIMBRA\\MONOTST.KV"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HwtestAssert, ::testing::ValuesIn(ASSERT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- removeMacroFiles ----------------------------------------------------------

class RemoveMacros : public Hwtest {
   protected:
    // Three files that must go and two that must stay, each holding its own name as text.
    void putAll() {
        for (const char* f :
             {"HWTEST.KV", "HWTESTN.KV", "MONOTST.KV", "HWTEST.BAT", "DEFAULT.OLD"}) {
            put(std::string("C:\\KVNIMBRA\\") + f, f);
        }
    }
};

TEST_F(RemoveMacros, DeletesTheThreeMacroFilesOfTheDirectoryNamed) {
    putAll();
    // A file of the same name in the root, which would go if the directory were left out of the
    // path.
    put("C:\\HWTEST.KV", "not in the directory");
    profile.env["KVNIMBRA"] = "C:\\KVNIMBRA";
    boot();
    removeMacroFiles();
    EXPECT_FALSE(exists("C:\\KVNIMBRA\\HWTEST.KV"));
    EXPECT_FALSE(exists("C:\\KVNIMBRA\\HWTESTN.KV"));
    EXPECT_FALSE(exists("C:\\KVNIMBRA\\MONOTST.KV"));
    EXPECT_TRUE(exists("C:\\KVNIMBRA\\HWTEST.BAT"));
    EXPECT_TRUE(exists("C:\\KVNIMBRA\\DEFAULT.OLD"));
    EXPECT_TRUE(exists("C:\\HWTEST.KV"));
}

// One file present out of three: the missing ones must not stop the removal before the last. The
// variable ends in a backslash here, as a destination typed that way would leave it.
TEST_F(RemoveMacros, OnlyMonoMacroPresent) {
    put("C:\\KVNIMBRA\\MONOTST.KV", "x");
    put("C:\\KVNIMBRA\\OTHER.KV", "x");
    profile.env["KVNIMBRA"] = "C:\\KVNIMBRA\\";
    boot();
    removeMacroFiles();
    EXPECT_FALSE(exists("C:\\KVNIMBRA\\MONOTST.KV"));
    EXPECT_TRUE(exists("C:\\KVNIMBRA\\OTHER.KV"));
}

TEST_F(RemoveMacros, WithoutKvnimbraNothingIsDeleted) {
    putAll();
    put("C:\\HWTEST.KV", "x");
    profile.env.erase("KVNIMBRA");
    boot();
    // Makes the directory with the macros current, so bare file names would find them; the copy in
    // the root would be hit by a path joined to an empty directory.
    ASSERT_EQ(dosChdir("C:\\KVNIMBRA"), 0);
    removeMacroFiles();
    for (const char* f : {"HWTEST.KV", "HWTESTN.KV", "MONOTST.KV"}) {
        EXPECT_TRUE(exists(std::string("C:\\KVNIMBRA\\") + f)) << f;
    }
    EXPECT_TRUE(exists("C:\\HWTEST.KV"));
}

TEST_F(RemoveMacros, DirectoryTooLongForTheJoinBufferIsStillTheOneUsed) {
    // 69 characters: joined with "\HWTESTN.KV" the path needs 80, one more than
    // the join buffer holds; cut short it would name HWTESTN.K instead.
    std::string dir = "C:\\";
    // Three characters for the drive and root, seven times nine, and three more make 69.
    for (int i = 0; i < 7; ++i) {
        dir += "DDDDDDDD\\";
    }
    dir += "DDD";
    ASSERT_EQ(dir.size(), 69u);
    std::string full = dir + "\\HWTESTN.KV";
    // The first 79 characters, which drop the final V. A file by that name is put there to show
    // whether a shortened path is ever used.
    std::string cut = full.substr(0, 79);
    put(full, "macro");
    put(cut, "some other file");
    profile.env["KVNIMBRA"] = dir;
    boot();
    ASSERT_TRUE(exists(full));
    removeMacroFiles();
    EXPECT_FALSE(exists(full));
    EXPECT_TRUE(std::filesystem::exists(hostOf(cut)));
}

// ---- HWTEST.BAT run on the PC ----------------------------------------------------

std::vector<std::string> installerRuns;

// The installer's two ends of the hand-off: the first run writes the batch
// file, the second removes the macro files.
int installerStandIn(int argc, char** argv) {
    std::string line;
    // Joins the arguments with blanks, program name included, to give the command line as the
    // batch files wrote it.
    for (int i = 0; i < argc; ++i) {
        line += (i ? " " : "") + std::string(argv[i]);
    }
    installerRuns.push_back(line);
    installerSetHooks();
    InstallSettings& settings = installation->settings;
    // The program name counts as the first of the five, so "-m" after BATCH, file and START or
    // DONE is argv[4].
    settings.monochrome = argc == 5 && std::string(argv[4]) == "-m";
    if (argc >= 4 && std::string(argv[3]) == "START") {
        std::snprintf(settings.sourceRoot, sizeof settings.sourceRoot, "A:\\");
        std::snprintf(settings.destination, sizeof settings.destination, "C:\\KVNIMBRA");
        // Ends the program through ProgramExit, so the START run never gets to the removal below
        // and the macros are still there for the test.
        writeTestBatch(settings.sourceRoot, settings.destination, settings.userNameFlag,
                       settings.userName);
    }
    removeMacroFiles();
    return 0;
}

// Sets up both drives for the full chain: INSTALL.BAT starts KINSTALN, HWTEST.BAT runs KVN, then
// KINSTALN again, then INSTDONN. The parameters are monochrome or not, and the exit code of the
// hardware test.
class HandOff : public Hwtest, public ::testing::WithParamInterface<std::tuple<bool, int>> {
   protected:
    void SetUp() override {
        Hwtest::SetUp();
        // The list outlives a test, so runs recorded by an earlier one must be dropped.
        installerRuns.clear();
        registerProgram("KINSTALN", installerStandIn);
        registerOutsidePrograms();
        putProgram("A:\\KINSTALN.EXE", "KINSTALN");
        putProgram("A:\\INSTDONN.EXE", "INSTDONN");
        putProgram("C:\\KVNIMBRA\\KVN.EXE", "KVN");
        put("C:\\KVNIMBRA\\HWTESTN.KV", "the test macro");
        // "if errorlevel" is true for the number given and above, so 2 has to be asked before 1.
        // HWTEST is started without CALL, so control does not come back to INSTALL.BAT.
        put("A:\\INSTALL.BAT",
            "@echo off\r\nA:\\KINSTALN.EXE BATCH file START %1\r\nif errorlevel 2 goto end\r\n"
            "if errorlevel 1 HWTEST\r\n:end\r\n");
        profile.currentDrive = 'A';
    }
};

TEST_P(HandOff, InstallBatRunsTheTestAndTheSecondRun) {
    auto [mono, testExit] = GetParam();
    profile.hardwareTestExit = testExit;
    boot();
    // "-m" travels as %1 to the first run, and from there through the monochrome setting into the
    // lines of HWTEST.BAT for the second.
    int level = shellRun(mono ? "A:\\INSTALL.BAT -m" : "A:\\INSTALL.BAT");
    std::string m = mono ? " -m" : "";
    // The batch asks for ERRORLEVEL 3, which 4 satisfies as well; 0 falls through to DONE.
    std::string state = testExit >= 3 ? "FAILURE" : "DONE";
    EXPECT_EQ(installerRuns,
              (std::vector<std::string>{"A:\\KINSTALN.EXE BATCH file START" + m,
                                        "A:\\KINSTALN.EXE BATCH file " + state + m}));
    EXPECT_FALSE(exists("C:\\KVNIMBRA\\HWTEST.BAT")) << "instdonn removed it";
    EXPECT_FALSE(exists("C:\\KVNIMBRA\\MONOTST.KV")) << "the second run removed it";
    EXPECT_FALSE(exists("C:\\KVNIMBRA\\HWTESTN.KV"));
    EXPECT_TRUE(exists("A:\\INSTDONN.EXE"));
    // Set by HWTEST.BAT and still in force afterwards; the second run needed KVNIMBRA to find the
    // macros it removed.
    EXPECT_EQ(env("KVNIMBRA"), "C:\\KVNIMBRA");
    EXPECT_EQ(env("PATH"), "C:\\KVNIMBRA;C:\\DOS");
    EXPECT_EQ(level, 0);
    EXPECT_EQ(frontEnd.output, "") << "echo is off throughout";
    ASSERT_FALSE(frontEnd.pauseScreens.empty()) << "the hardware test was shown";
}

INSTANTIATE_TEST_SUITE_P(Cases, HandOff,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(0, 3, 4)),
                         [](const auto& info) {
                             // Gives names such as MonoExit3, one for each of the six
                             // combinations.
                             return std::string(std::get<0>(info.param) ? "Mono" : "Colour") +
                                    "Exit" + std::to_string(std::get<1>(info.param));
                         });

// Uses the parameterised fixture as a plain one, which works as long as GetParam() is not called.
// DOS 3.20 is below the version that gets "@echo off".
TEST_F(HandOff, OnDos320TheBatchShowsItsEchoOff) {
    profile.dosMajor = 3;
    profile.dosMinor = 20;
    // Leaves echo on and does not test the exit code, so the commands show on the screen and
    // HWTEST runs whatever the first run returned.
    put("A:\\INSTALL.BAT", "A:\\KINSTALN.EXE BATCH file START\r\nHWTEST\r\n");
    boot();
    shellRun("A:\\INSTALL.BAT");
    // Without "@" the first line is shown before it turns echo off.
    EXPECT_EQ(frontEnd.output,
              "\r\nA:\\>A:\\KINSTALN.EXE BATCH file START\r\n"
              "\r\nC:\\KVNIMBRA>HWTEST\r\n"
              "\r\nC:\\KVNIMBRA>echo off\r\n");
    // The START run and the one from the batch, which shows that HWTEST.BAT went on to its end.
    EXPECT_EQ(installerRuns.size(), 2u);
    EXPECT_FALSE(exists("C:\\KVNIMBRA\\HWTEST.BAT"));
}

}  // namespace
