// The command interpreter: batch files and their effects, the program search,
// and the program loader.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/programs/outside_programs.h"
#include "tests/shell/pc_fixture.h"

namespace {

using pctest::PcFixture;

// Every test program writes its argv here, one line a run.
std::vector<std::string> runs;

// Arguments are joined by single blanks, so the line does not show where one ends: "two words"
// passed as one argument looks like two.
std::string joined(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        line += (i ? " " : "") + std::string(argv[i]);
    }
    return line;
}

// RET n: ends with exit code n (returning from main).
int retMain(int argc, char** argv) {
    runs.push_back(joined(argc, argv));
    // atoi gives 0 for text that is no number. Batch cases that pass words, such as RET xx,
    // therefore expect errorlevel 0.
    return argc > 1 ? std::atoi(argv[1]) : 0;
}
// QUIT n: ends with exit code n through dosExit, as the installer does.
int quitMain(int argc, char** argv) {
    // The run is noted first because dosExit does not come back here.
    runs.push_back(joined(argc, argv));
    dosExit(argc > 1 ? std::atoi(argv[1]) : 0);
}
// The prefix tells which of two programs with the same base name was started, whatever path stands
// in argv[0].
int comMain(int argc, char** argv) {
    runs.push_back("COM:" + joined(argc, argv));
    return 0;
}
int exeMain(int argc, char** argv) {
    runs.push_back("EXE:" + joined(argc, argv));
    return 0;
}

class Shell : public PcFixture {
   protected:
    void SetUp() override {
        PcFixture::SetUp();
        // The list is global and outlives a test, so it is emptied before each one.
        runs.clear();
        // A program needs both halves: a file whose image carries the marker, and a function
        // registered under that marker. The tests call boot themselves, so they can still add
        // files or change the profile first.
        registerProgram("RET", retMain);
        registerProgram("QUIT", quitMain);
        registerProgram("PCOM", comMain);
        registerProgram("PEXE", exeMain);
        putProgram("C:\\RET.EXE", "RET");
        putProgram("C:\\QUIT.EXE", "QUIT");
        putProgram("A:\\INSTDONN.EXE", "INSTDONN");
    }
};

// ---- batch files and their effects -------------------------------------------

struct BatchCase {
    // This also becomes the GoogleTest parameter name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    const char* batch;  // C:\TEST.BAT
    std::vector<std::string> expectRuns;
    int errorlevel;
};

// "if errorlevel n" holds for n and above: with n = 3, the levels 3 and 7 jump to testfail and 2
// does not. In IfNotErrorlevel, RET 0 leaves 0, so RET 5 runs; then 5 is not below 5, so RET 6 is
// skipped.
const BatchCase BATCH_CASES[] = {
    {"ErrorlevelAtThreshold",
     "@echo off\r\nRET 3\r\nif ERRORLEVEL 3 goto testfail\r\nRET 10\r\ngoto end\r\n"
     ":testfail\r\nRET 20\r\n:end\r\n",
     {"C:\\RET.EXE 3", "C:\\RET.EXE 20"},
     20},
    {"ErrorlevelAboveThreshold",
     "@echo off\r\nQUIT 7\r\nif ERRORLEVEL 3 goto testfail\r\nRET 10\r\ngoto end\r\n"
     ":testfail\r\nRET 20\r\n:end\r\n",
     {"C:\\QUIT.EXE 7", "C:\\RET.EXE 20"},
     20},
    {"ErrorlevelBelowThreshold",
     "@echo off\r\nQUIT 2\r\nif ERRORLEVEL 3 goto testfail\r\nRET 10\r\ngoto end\r\n"
     ":testfail\r\nRET 20\r\n:end\r\n",
     {"C:\\QUIT.EXE 2", "C:\\RET.EXE 10"},
     10},
    {"IfNotErrorlevel",
     "@echo off\r\nRET 0\r\nif not errorlevel 1 RET 5\r\nif NOT ERRORLEVEL 5 RET 6\r\n",
     {"C:\\RET.EXE 0", "C:\\RET.EXE 5"},
     5},
    {"GotoIgnoresCaseAndSkipsLines",
     "@echo off\r\ngoto LATER\r\nRET 1\r\n:later\r\nRET 2\r\n",
     {"C:\\RET.EXE 2"},
     2},
    {"GotoBackwards",
     "@echo off\r\n:again\r\nset N=%N%x\r\nRET %N%\r\nif \"%N%\"==\"xx\" goto done\r\n"
     "goto again\r\n:done\r\n",
     {"C:\\RET.EXE x", "C:\\RET.EXE xx"},
     0},
    {"RemAndLabelsAreNotRun",
     "@echo off\r\nrem RET 1\r\n:RET 2\r\n   :label\r\nRET 3\r\n",
     {"C:\\RET.EXE 3"},
     3},
    {"ChainDoesNotReturn",
     "@echo off\r\nRET 1\r\nSECOND\r\nRET 99\r\n",
     {"C:\\RET.EXE 1", "C:\\RET.EXE 2"},
     2},
    {"CallReturns",
     "@echo off\r\ncall SECOND.BAT\r\nRET 3\r\n",
     {"C:\\RET.EXE 2", "C:\\RET.EXE 3"},
     3},
    {"ParametersAndVariables",
     "@echo off\r\nset WHO=jo\r\nRET %1 %2 %WHO% %who%x 100%%\r\nRET %0 %9.\r\n",
     {"C:\\RET.EXE 7 8 jo jox 100%", "C:\\RET.EXE C:\\TEST.BAT ."},
     0},
    {"LastLineWithoutLineEnd",
     "@echo off\r\nRET 1\r\nRET 2",
     {"C:\\RET.EXE 1", "C:\\RET.EXE 2"},
     2},
    {"CtrlZEndsTheFile", "@echo off\r\nRET 1\r\n\x1aRET 2\r\n", {"C:\\RET.EXE 1"}, 1},
    {"UnixLineEnds", "@echo off\nRET 1\nRET 2\n", {"C:\\RET.EXE 1", "C:\\RET.EXE 2"}, 2},
    {"CarriageReturnsAloneEndLines",
     "@echo off\rRET 1\rRET 2\r\r\nRET 3",
     {"C:\\RET.EXE 1", "C:\\RET.EXE 2", "C:\\RET.EXE 3"},
     3},
    {"QuotedArgument", "@echo off\r\nRET 1 \"two words\"\r\n", {"C:\\RET.EXE 1 two words"}, 1},
};

class ShellBatch : public Shell, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(ShellBatch, RunsAsCommandComDoes) {
    const BatchCase& c = GetParam();
    put("C:\\TEST.BAT", c.batch);
    // SECOND.BAT is there for the cases that chain to it or call it. Chaining gives up the first
    // batch file, so its RET 99 is not reached, while CALL comes back to RET 3.
    put("C:\\SECOND.BAT", "RET 2\r\n");
    boot();
    // The words after the file name become %1 and %2, here 7 and 8, while %0 is the name as it was
    // typed.
    int level = shellRun("C:\\TEST.BAT 7 8");
    EXPECT_EQ(runs, c.expectRuns);
    EXPECT_EQ(level, c.errorlevel);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellBatch, ::testing::ValuesIn(BATCH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Shell, SetAndPathChangeTheEnvironment) {
    // Gone is set in one case and emptied in another, so the variable goes away just if both
    // spellings mean the same name. An empty value removes a variable.
    put("C:\\TEST.BAT",
        "@echo off\r\nset kvt_user=Jo Smith\r\nset Gone=x\r\nset GONE=\r\nset KVT_EMS=\r\n"
        "path=c:\\kvnimbra;C:\\DOS\r\n");
    boot();
    // This variable exists before the batch file starts, so its removal shows that SET works on
    // the machine's own environment.
    dosSetEnv("KVT_EMS", "500");
    shellRun("C:\\TEST.BAT");
    EXPECT_EQ(env("KVT_USER"), "Jo Smith");
    EXPECT_EQ(env("kvt_user"), "<unset>") << "names are upper-cased";
    EXPECT_EQ(env("GONE"), "<unset>");
    EXPECT_EQ(env("KVT_EMS"), "<unset>");
    EXPECT_EQ(env("PATH"), "C:\\KVNIMBRA;C:\\DOS") << "DOS's path command upper-cases";
}

TEST_F(Shell, PathForms) {
    boot();
    shellRun("path C:\\BIN");
    EXPECT_EQ(env("PATH"), "C:\\BIN");
    // The recorded output grows from one command to the next, so it is emptied to leave just what
    // PATH prints.
    frontEnd.output.clear();
    shellRun("path");
    EXPECT_EQ(frontEnd.output, "PATH=C:\\BIN\r\n");
    // A lone semicolon removes the variable altogether, which is why the next PATH reports that
    // there is none.
    shellRun("path ;");
    EXPECT_EQ(env("PATH"), "<unset>");
    frontEnd.output.clear();
    shellRun("path");
    EXPECT_EQ(frontEnd.output, "No Path\r\n");
}

TEST_F(Shell, EchoShowsPromptAndCommandUntilEchoOff) {
    put("C:\\KVNIMBRA\\TEST.BAT", "echo one\r\necho off\r\necho two\r\necho\r\n");
    boot();
    // The prompt shows the current directory, and TEST without a path is found there.
    ASSERT_EQ(dosChdir("C:\\KVNIMBRA"), 0);
    shellRun("TEST");
    // Lines are shown as long as echo is on, so "echo off" still appears with its prompt while
    // "echo two" does not. ECHO without a text reports the state.
    EXPECT_EQ(frontEnd.output,
              "\r\nC:\\KVNIMBRA>echo one\r\none\r\n"
              "\r\nC:\\KVNIMBRA>echo off\r\n"
              "two\r\nECHO is off\r\n");
}

TEST_F(Shell, AtSignHidesOneLine) {
    // Echo is on throughout, yet the first two lines stay hidden because of their own @ signs. The
    // sign covers one line, so RET 2 is shown.
    put("C:\\TEST.BAT", "@echo on\r\n@RET 1\r\nRET 2\r\n");
    boot();
    shellRun("C:\\TEST.BAT");
    EXPECT_EQ(frontEnd.output, "\r\nC:\\>RET 2\r\n");
}

TEST_F(Shell, ProgramsFoundBySearchOrder) {
    putProgram("C:\\BIN\\TOOL.COM", "PCOM");
    putProgram("C:\\BIN\\TOOL.EXE", "PEXE");
    putProgram("C:\\KV\\TOOL.EXE", "PEXE");
    // The full path is needed because neither the current directory used below nor PATH leads to
    // the root, where RET.EXE is.
    put("C:\\BIN\\ONLYBAT.BAT", "C:\\RET 9\r\n");
    // PATH holds a folder that was not created and one that ends in a backslash. The search must
    // pass the first and must not double the backslash of the second, as the expected
    // C:\BIN\TOOL.COM shows.
    put("C:\\TEST.BAT", "@echo off\r\npath=C:\\NOWHERE;C:\\BIN\\\r\ntool 1\r\nTOOL.EXE 2\r\n");
    boot();
    shellRun("C:\\TEST.BAT");
    // .COM before .EXE; an extension given is the only one tried.
    EXPECT_EQ(runs,
              (std::vector<std::string>{"COM:C:\\BIN\\TOOL.COM 1", "EXE:C:\\BIN\\TOOL.EXE 2"}));

    runs.clear();
    ASSERT_EQ(dosChdir("C:\\KV"), 0);
    // C:\KV has just TOOL.EXE, yet it wins over TOOL.COM in C:\BIN. The directories are taken in
    // turn and the extensions are tried within each, not the other way round.
    shellRun("tool 3");           // the current directory before PATH
    shellRun("C:\\BIN\\TOOL 4");  // a path given is the only place looked at
    shellRun("onlybat");          // a batch file is found last, and along PATH too
    EXPECT_EQ(runs, (std::vector<std::string>{"EXE:C:\\KV\\TOOL.EXE 3", "COM:C:\\BIN\\TOOL.COM 4",
                                              "C:\\RET.EXE 9"}));
}

TEST_F(Shell, BadCommandOrFileNameAndTheBatchGoesOn) {
    // The four failures differ: nosuch has no file, JUNK.EXE starts with MZ but carries no marker,
    // UNKNOWN.EXE has a marker nobody registered, and a .TXT file cannot be run.
    put("C:\\JUNK.EXE", "MZ this is no program of this machine");
    put("C:\\UNKNOWN.EXE", programFileImage("NOSUCH"));
    put("C:\\NOTES.TXT", "text");
    put("C:\\TEST.BAT",
        "@echo off\r\nRET 4\r\nnosuch\r\njunk\r\nunknown\r\nnotes.txt\r\nRET 5\r\n");
    boot();
    int level = shellRun("C:\\TEST.BAT");
    EXPECT_EQ(frontEnd.output,
              "Bad command or file name\r\nBad command or file name\r\n"
              "Bad command or file name\r\nBad command or file name\r\n");
    EXPECT_EQ(runs, (std::vector<std::string>{"C:\\RET.EXE 4", "C:\\RET.EXE 5"}));
    // The level comes from the last RET, which shows again that the batch file went on after the
    // failed commands.
    EXPECT_EQ(level, 5);
}

struct StopCase {
    const char* name;
    const char* line2;
    const char* why;
};

const StopCase STOP_CASES[] = {
    {"For", "for %%f in (*.kv) do RET 2", "not understood by this command interpreter"},
    {"Shift", "shift", "not understood by this command interpreter"},
    {"Pipe", "RET 2 | more", "not understood by this command interpreter"},
    {"Redirection", "echo hello > C:\\OUT.TXT", "not understood by this command interpreter"},
    {"Input", "RET 2 < C:\\IN.TXT", "not understood by this command interpreter"},
    {"SetWithoutValue", "set NOVALUE", "not understood by this command interpreter"},
    {"IfWithoutCommand", "if errorlevel 1", "not understood by this command interpreter"},
    {"IfBadNumber", "if errorlevel x RET 2", "not understood by this command interpreter"},
    {"MissingLabel", "goto nowhere", "Label not found"},
};

class ShellStop : public Shell, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ShellStop, StopsTheBatchNamingFileAndLine) {
    const StopCase& c = GetParam();
    put("C:\\KV\\TEST.BAT", std::string("@echo off\r\nRET 1\r\n") + c.line2 + "\r\nRET 3\r\n");
    // The outer batch file would go on with RET 4 if the stop ended just the file it occurred in.
    put("C:\\OUTER.BAT", "@echo off\r\ncall C:\\KV\\TEST\r\nRET 4\r\n");
    boot();
    int level = shellRun("C:\\OUTER.BAT");
    EXPECT_EQ(runs, std::vector<std::string>{"C:\\RET.EXE 1"}) << "the calling batch stops too";
    // The message quotes the line as it stands in the file, before percent signs are replaced: the
    // FOR case still shows %%f.
    EXPECT_EQ(frontEnd.output,
              std::string("C:\\KV\\TEST.BAT, line 3: ") + c.why + ": " + c.line2 + "\r\n");
    EXPECT_EQ(level, 1);
    // The redirected ECHO must be refused before it has any effect, so no output file may appear.
    EXPECT_FALSE(exists("C:\\OUT.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellStop, ::testing::ValuesIn(STOP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Shell, BatchLinesAreCutAt127CharactersAsDosReadsThem) {
    // "set V=" and a value: the line is 6 characters more than the value.
    struct Case {
        size_t valueLength;
        const char* lineEnd;
        // The limit of 127 less the 6 characters of "set V=" leaves 121. A value of 121 is kept
        // whole, and one of 122 loses its last character.
        size_t kept;
    } cases[] = {
        {120, "\r\n", 120}, {121, "\r\n", 121}, {122, "\r\n", 121}, {2000, "\r\n", 121},
        {121, "\n", 121},   {122, "\n", 121},   {300, "\x1a", 121}, {121, "\r", 121},
        {122, "\r", 121},   {2000, "\r", 121},
    };
    for (const Case& k : cases) {
        std::string value;
        for (size_t i = 0; i < k.valueLength; ++i) {
            // The letters run through the alphabet, so a value cut at the wrong end or joined from
            // two pieces would differ even at the right length.
            value += static_cast<char>('a' + i % 26);
        }
        // Ctrl-Z (0x1A) ends the file, so nothing behind it would be read and no following command
        // is expected.
        std::string next = std::string(k.lineEnd) == "\x1a" ? "" : "C:\\RET 3\r\n";
        put("C:\\TEST.BAT", "@echo off\r\nset V=" + value + k.lineEnd + next);
        boot();
        runs.clear();
        frontEnd.output.clear();
        shellRun("C:\\TEST.BAT");
        EXPECT_EQ(env("V"), value.substr(0, k.kept)) << k.valueLength << " " << k.lineEnd;
        // The line after a cut one is read from its own start.
        EXPECT_EQ(runs, next.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{"C:\\RET.EXE 3"})
            << k.valueLength;
        // If the rest of a cut line were taken as a line of its own, it would be run as a command
        // and leave an error message here.
        EXPECT_EQ(frontEnd.output, "") << k.valueLength;
    }
}

TEST_F(Shell, BatchThatCallsItselfWithoutEndStops) {
    // Without a limit every CALL keeps a batch file open for good: memory
    // grows until the machine gives out.
    put("C:\\SELF.BAT", "@echo off\r\nset N=%N%x\r\ncall C:\\SELF\r\nRET 9\r\n");
    boot();
    // No program ran to set an exit code, and the stop reports none of its own here, so the level
    // is 0.
    EXPECT_EQ(shellRun("C:\\SELF.BAT"), 0);
    EXPECT_EQ(runs, std::vector<std::string>{}) << "the stop ends every batch file";
    // Each level adds one x before it calls the next, so 32 levels ran and the call that would
    // have opened the 33rd was refused.
    EXPECT_EQ(env("N"), std::string(32, 'x'));
    EXPECT_EQ(frontEnd.output,
              "C:\\SELF.BAT, line 3: batch files nested too deeply: call C:\\SELF\r\n");
}

TEST_F(Shell, CallsNestedAFewDeepAllReturn) {
    // The tenth level finds ten x and jumps to the label; the nine above it reach the label when
    // their CALL returns. The environment is shared, so each of the ten RET lines sees the full
    // ten x. As that is no number, the level is 0.
    put("C:\\DEEP.BAT",
        "@echo off\r\nset N=%N%x\r\nif \"%N%\"==\"xxxxxxxxxx\" goto out\r\ncall C:\\DEEP\r\n"
        ":out\r\nRET %N%\r\n");
    boot();
    EXPECT_EQ(shellRun("C:\\DEEP.BAT"), 0);
    EXPECT_EQ(runs, std::vector<std::string>(10, "C:\\RET.EXE xxxxxxxxxx"));
    EXPECT_EQ(frontEnd.output, "");
}

TEST_F(Shell, BatchDeletedByItsOwnLineEndsQuietly) {
    // The second command deletes the very file being read. The interpreter then finds no next
    // line, so RET 2 does not run and no error is printed. The programs are given with their paths
    // because the current directory is C:\KV.
    put("C:\\KV\\HWTEST.BAT",
        "@echo off\r\nC:\\RET 1\r\nA:\\instdonn _Please_ _delete_ C:\\KV\\HWTEST.BAT _repeat_ "
        "C:\\KV\\HWTEST.BAT\r\nC:\\RET 2\r\n");
    boot();
    ASSERT_EQ(dosChdir("C:\\KV"), 0);
    int level = shellRun("HWTEST");
    EXPECT_FALSE(exists("C:\\KV\\HWTEST.BAT"));
    EXPECT_EQ(runs, std::vector<std::string>{"C:\\RET.EXE 1"});
    EXPECT_EQ(frontEnd.output, "");
    // The level is the success code of instdonn, which ran after RET 1.
    EXPECT_EQ(level, 0);
}

// Index 1 is the second disk in the list of drive A, so the disk with the batch file is no longer
// in the drive when this program ends.
int swapMain(int, char**) {
    dosInsertDisk('A', 1);
    return 0;
}

// The user puts the first disk back before pressing a key.
class DiskSwapper : public pctest::RecordingFrontEnd {
   public:
    // The swap comes before the key is handed over, so the interpreter finds the right disk as
    // soon as its wait ends.
    bool waitKey(uint16_t* k) override {
        dosInsertDisk('A', 0);
        return RecordingFrontEnd::waitKey(k);
    }
};

TEST_F(Shell, BatchFileOnAnotherDiskIsAskedFor) {
    registerProgram("SWAP", swapMain);
    // The second disk has to be in the profile before boot, because the machine is set up from it.
    profile.drives[0].disks.push_back(tmp.sub("a2"));
    putProgram("C:\\SWAP.EXE", "SWAP");
    put("A:\\TEST.BAT", "@echo off\r\nC:\\SWAP\r\nC:\\RET 5\r\n");
    boot();
    DiskSwapper swapper;
    swapper.type({kvtest::SPACE});
    // boot installs the fixture's own front end, so the replacement has to come after it.
    machineSetFrontEnd(&swapper);
    EXPECT_EQ(shellRun("A:\\TEST.BAT"), 5);
    EXPECT_EQ(swapper.output, "Insert disk with batch file\r\nand press any key when ready\r\n");
    EXPECT_EQ(runs, std::vector<std::string>{"C:\\RET.EXE 5"});
    EXPECT_EQ(dosInsertedDisk('A'), 0);
}

TEST_F(Shell, DriveChangeLine) {
    put("C:\\TEST.BAT", "@echo off\r\nA:\r\nQ:\r\n");
    boot();
    shellRun("C:\\TEST.BAT");
    // Drives count from 0 for A. The unknown drive Q gives a message and leaves the change to A in
    // force.
    EXPECT_EQ(dosGetDrive(), 0);
    EXPECT_EQ(frontEnd.output, "Invalid drive\r\n");
}

TEST_F(Shell, IfExistAndStringCompare) {
    // With x as the argument, the comparison with "x" holds and the one with an empty text does
    // not. The quotes keep a word there even if the parameter is missing.
    put("C:\\TEST.BAT",
        "@echo off\r\nif exist C:\\RET.EXE RET 1\r\nif exist C:\\NONE.EXE RET 2\r\n"
        "if not exist C:\\NONE.EXE RET 3\r\nif \"%1\"==\"x\" RET 4\r\nif \"%1\"==\"\" RET 5\r\n");
    boot();
    shellRun("C:\\TEST.BAT x");
    EXPECT_EQ(runs, (std::vector<std::string>{"C:\\RET.EXE 1", "C:\\RET.EXE 3", "C:\\RET.EXE 4"}));
}

// ---- the program loader ------------------------------------------------------

int haltMain(int, char**) {
    throw MachineHalt{2, "no more keys"};
}
int failHandler(int, int) {
    return CRIT_FAIL;
}
int handlerMain(int, char**) {
    // The handler is left installed on purpose when the program exits, so that runProgram has
    // something to put back.
    dosSetCriticalHandler(failHandler);
    dosExit(1);
}

TEST_F(Shell, RunProgramGivesUpperCasePathExitCodesAndThePARENTSHandler) {
    boot();
    std::vector<std::string> args{"BATCH", "file", "done"};
    // An exit code is one byte, so 300 comes back as 300 - 256 = 44. The function is passed in
    // directly, and the path just serves as argv[0], in upper case.
    EXPECT_EQ(runProgram(retMain, "a:\\kinstaln.exe", {"300"}), 300 & 0xFF);
    EXPECT_EQ(runProgram(quitMain, "c:\\quit.exe", {"3"}), 3);
    EXPECT_EQ(runProgram(retMain, "a:\\kinstaln.exe", args), 0);
    EXPECT_EQ(runs.back(), "A:\\KINSTALN.EXE BATCH file done") << "arguments keep their case";

    CriticalErrorHandler before = dosGetCriticalHandler();
    EXPECT_EQ(runProgram(handlerMain, "C:\\H.EXE", {}), 1);
    EXPECT_EQ(dosGetCriticalHandler(), before);
    // The halt must pass through runProgram to its caller and not be turned into an exit code,
    // with the parent's handler still in force afterwards.
    EXPECT_THROW(runProgram(haltMain, "C:\\H.EXE", {}), MachineHalt);
    EXPECT_EQ(dosGetCriticalHandler(), before);
}

TEST(ProgramFiles, ImageLooksLikeDosExecutableAndNamesItsProgram) {
    // This test uses no fixture, so it registers the marker itself; programMarkerOf gives an empty
    // string for a name that is not registered.
    registerProgram("RET", retMain);
    std::string image = programFileImage("RET");
    ASSERT_EQ(image.size(), 512u);
    EXPECT_EQ(image.substr(0, 2), "MZ");
    // The word at offset 8 of an MZ header gives the header's size in paragraphs of 16 bytes, so
    // the header takes 32 bytes.
    EXPECT_EQ(image[8], 2) << "two header paragraphs";
    EXPECT_NE(image.find("KV-PROGRAM RET\r\n"), std::string::npos);
    EXPECT_EQ(programMarkerOf(image), "RET");
    EXPECT_EQ(registeredProgram(programMarkerOf(image)), &retMain);

    EXPECT_EQ(programMarkerOf(programFileImage("UNHEARD")), "") << "not registered";
    EXPECT_EQ(programMarkerOf("ZM" + image.substr(2)), "") << "not an executable";
    // Just the first 132 of the 512 bytes are kept, and the marker is no longer accepted.
    EXPECT_EQ(programMarkerOf(image.substr(0, 0x84)), "") << "cut short";
    EXPECT_EQ(programMarkerOf(""), "");
}

// ---- the outside programs ----------------------------------------------------

class Outside : public Shell {
   protected:
    void SetUp() override {
        Shell::SetUp();
        // boot registers these programs again. That does no harm, because a name that is already
        // registered keeps its function.
        registerOutsidePrograms();
        putProgram("C:\\KV\\KVN.EXE", "KVN");
        put("C:\\KV\\HWTEST.BAT", "x");
        put("C:\\KV\\OTHER.BAT", "y");
    }
};

struct InstdonnCase {
    const char* name;
    const char* args;
    // This refers to C:\KV\HWTEST.BAT, so it is false as well when another file was named or could
    // not be deleted.
    bool deleted;
    const char* says;
};

// The two paths are compared without regard to case, while the marked words must match exactly. A
// missing word, a wrong one or one argument too many gives the usage line.
const InstdonnCase INSTDONN_CASES[] = {
    {"AsHwtestWritesIt", "_Please_ _delete_ C:\\KV\\HWTEST.BAT _repeat_ C:\\KV\\HWTEST.BAT", true,
     ""},
    {"PathsInOtherCase", "_Please_ _delete_ C:\\KV\\HWTEST.BAT _repeat_ c:\\kv\\hwtest.bat", true,
     ""},
    {"PathsDiffer", "_Please_ _delete_ C:\\KV\\HWTEST.BAT _repeat_ C:\\KV\\OTHER.BAT", false,
     "instdonn: nothing deleted; C:\\KV\\HWTEST.BAT and C:\\KV\\OTHER.BAT are not the same "
     "file\r\n"},
    {"WordMissing", "_Please_ C:\\KV\\HWTEST.BAT _repeat_ C:\\KV\\HWTEST.BAT", false,
     "instdonn: nothing deleted; use: instdonn _Please_ _delete_ FILE _repeat_ FILE\r\n"},
    {"WordsInOtherCase", "_please_ _delete_ C:\\KV\\HWTEST.BAT _repeat_ C:\\KV\\HWTEST.BAT", false,
     "instdonn: nothing deleted; use: instdonn _Please_ _delete_ FILE _repeat_ FILE\r\n"},
    {"ExtraArgument",
     "_Please_ _delete_ C:\\KV\\HWTEST.BAT _repeat_ C:\\KV\\HWTEST.BAT C:\\KV\\OTHER.BAT", false,
     "instdonn: nothing deleted; use: instdonn _Please_ _delete_ FILE _repeat_ FILE\r\n"},
    {"NoSuchFile", "_Please_ _delete_ C:\\KV\\NONE.BAT _repeat_ C:\\KV\\NONE.BAT", false,
     "instdonn: cannot delete C:\\KV\\NONE.BAT\r\n"},
};

class Instdonn : public Outside, public ::testing::WithParamInterface<InstdonnCase> {};

TEST_P(Instdonn, DeletesOnlyTheFileNamedTwice) {
    const InstdonnCase& c = GetParam();
    boot();
    int level = shellRun(std::string("A:\\instdonn ") + c.args);
    EXPECT_EQ(!exists("C:\\KV\\HWTEST.BAT"), c.deleted);
    EXPECT_TRUE(exists("C:\\KV\\OTHER.BAT"));
    // The program must leave itself and the neighbouring file alone, whichever arguments it gets.
    EXPECT_TRUE(exists("A:\\INSTDONN.EXE"));
    EXPECT_EQ(frontEnd.output, c.says);
    EXPECT_EQ(level, c.deleted ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Instdonn, ::testing::ValuesIn(INSTDONN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Outside, KvnShowsItsTestAndEndsWithTheProfilesCode) {
    for (int code : {0, 3}) {
        // The exit code is part of the profile, so it is set before boot; the machine is booted
        // once for each code.
        profile.hardwareTestExit = code;
        boot();
        frontEnd.pauseScreens.clear();
        ASSERT_EQ(dosChdir("C:\\KV"), 0);
        EXPECT_EQ(shellRun("KVN.EXE HWTESTN.kv"), code);
        ASSERT_FALSE(frontEnd.pauseScreens.empty());
        // The test's screens are gone once KVN ends, so they are read from the copies taken at
        // each pause: the first shows the test running, the last its result.
        const std::string& first = frontEnd.pauseScreens.front();
        EXPECT_NE(first.find("Hardware test in progress"), std::string::npos) << first;
        EXPECT_NE(first.find("Macro: HWTESTN.kv"), std::string::npos) << first;
        const std::string& last = frontEnd.pauseScreens.back();
        EXPECT_NE(last.find(code == 0 ? "All tests passed." : "One of the tests failed."),
                  std::string::npos)
            << last;
        EXPECT_EQ(frontEnd.pauseBodyAttrs.front(), 0x17) << "colours of a DOS program";
        EXPECT_EQ(kvtest::attrAt(1, 1), 0x07) << "the screen is left plain";
        EXPECT_EQ(consoleCursorShape(), CURSOR_NORMAL);
    }
}

TEST_F(Outside, KvnWithMonoMacroUsesTheSecondaryColours) {
    // This macro chooses the secondary colours and hands over to HWTESTN.KV, so the screen names
    // the second macro and not the one on the command line.
    put("C:\\KV\\MONOTST.KV", "ColorMap(\"Secondary\")\r\nExecMacro(\"HWTESTN.KV\")\r\n");
    boot();
    ASSERT_EQ(dosChdir("C:\\KV"), 0);
    EXPECT_EQ(shellRun("KVN.EXE monotst.kv"), 0);
    ASSERT_FALSE(frontEnd.pauseScreens.empty());
    EXPECT_NE(frontEnd.pauseScreens.front().find("Macro: HWTESTN.KV"), std::string::npos)
        << "the macro MONOTST.KV runs";
    EXPECT_EQ(frontEnd.pauseBodyAttrs.front(), 0x07) << "the secondary colour map";
}

TEST_F(Outside, KvnWithoutMonoMacroFails) {
    boot();
    ASSERT_EQ(dosChdir("C:\\KV"), 0);
    // No MONOTST.KV was written here, so KVN fails before it shows anything. HWTESTN.KV has no
    // file in these tests either, yet its test runs.
    EXPECT_EQ(shellRun("KVN.EXE monotst.kv"), 3);
    EXPECT_EQ(frontEnd.output, "KVN: macro file monotst.kv not found\r\n");
    EXPECT_TRUE(frontEnd.pauses.empty()) << "no test was shown";
}

TEST_F(Outside, KvnWithoutArgumentsGivesUsage) {
    boot();
    EXPECT_EQ(shellRun("C:\\KV\\KVN"), 0);
    EXPECT_EQ(frontEnd.output,
              "KVN: hardware test only; name its macro, as in KVN.EXE HWTESTN.KV\r\n");
}

TEST_F(Outside, RegisteringAgainKeepsAProgramAlreadyThere) {
    registerProgram("KVN", retMain);
    registerOutsidePrograms();
    EXPECT_EQ(registeredProgram("KVN"), &retMain);
    // The registry outlasts the test, so the real function is put back for the tests that run
    // after this one.
    registerProgram("KVN", kvnMain);
}

}  // namespace
