// Which programs the command interpreter hands out of the PC, what it hands
// over, and how it goes on after each outcome; and the run's end when a
// program could not be run.  A runner of the test's own stands in for DOSBox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/run_end.h"
#include "platform/frontends/headless.h"
#include "platform/frontends/replay.h"
#include "platform/pc/events.h"
#include "tests/dosbox/dosbox_support.h"
#include "tests/shell/pc_fixture.h"

namespace {

using dosboxtest::eventsOf;
using pctest::PcFixture;

// The fake runner notes the path and tail it is handed and returns the outcome the test has set in
// answer. Programs the PC runs itself go to markMain, which notes its command line in inProcess,
// so the two lists show which way the shell sent a command and where a batch file went next. The
// later tests need no PC: they build events by hand and check the status and closing lines made
// from them, and the notes a key recording gets and how it parses back.
struct Handed {
    std::string path;
    std::string tail;
};
std::vector<Handed> handed;
std::vector<std::string> inProcess;
ForeignRun answer;

ForeignRun fakeRunner(const std::string& path, const std::string& tail) {
    handed.push_back({path, tail});
    return answer;
}

// The arguments are joined with one blank, so unlike a tail in handed this line doesn't show how
// many blanks the command had.
int markMain(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        line += (i ? " " : "") + std::string(argv[i]);
    }
    inProcess.push_back(line);
    return 0;
}

// A .COM program of two instructions: mov ax,4C03h; int 21h.
const std::string COM_PROGRAM = "\xB8\x03\x4C\xCD\x21";

// A file of little more than a header, with the MZ signature that marks a DOS .EXE. It is never
// executed, as the fake runner only notes its path.
std::string exeProgram() {
    std::string h(512, '\0');
    h[0] = 'M';
    h[1] = 'Z';
    h[4] = 1;      // one page, full
    h[8] = 2;      // two header paragraphs
    h[24] = 0x1C;  // relocation table
    return h;
}

class Dispatch : public PcFixture {
   protected:
    void SetUp() override {
        PcFixture::SetUp();
        handed.clear();
        inProcess.clear();
        // Exit code 0 unless a test changes it; set anew here, since the globals outlive a test.
        answer = ForeignRun{ForeignRun::Outcome::Ended, 0, ""};
        registerProgram("MARK", markMain);
        putProgram("C:\\MARK.EXE", "MARK");
        put("C:\\REAL.COM", COM_PROGRAM);
        put("C:\\KVNIMBRA\\KVN.EXE", exeProgram());
        setForeignProgramRunner(&fakeRunner);
    }
    void TearDown() override {
        // The runner is state outside the fixture, so it is taken out again before another test
        // can meet it.
        setForeignProgramRunner(nullptr);
        PcFixture::TearDown();
    }
};

TEST_F(Dispatch, RealProgramsGoOutWithTheirFullPathAndExactTail) {
    boot();
    answer.code = 3;
    // Typed without path or extension, the name is still handed over in full and in upper case,
    // and the runner's code 3 comes back as the shell's result.
    EXPECT_EQ(shellRun("real"), 3);
    EXPECT_EQ(shellRun("C:\\KVNIMBRA\\kvn.exe  HWTESTN.kv  x"), 3);
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].path, "C:\\REAL.COM");
    EXPECT_EQ(handed[0].tail, "");
    EXPECT_EQ(handed[1].path, "C:\\KVNIMBRA\\KVN.EXE");
    // The tail starts right behind the program's name: both leading blanks, the inner pair and the
    // lower-case letters stay.
    EXPECT_EQ(handed[1].tail, "  HWTESTN.kv  x");
}

TEST_F(Dispatch, TheStandInsStayOnThePc) {
    // The same path as the .EXE from SetUp, now with the image of a registered program: the
    // content, not the name, decides where it runs.
    put("C:\\KVNIMBRA\\KVN.EXE", programFileImage("MARK"));
    boot();
    EXPECT_EQ(shellRun("C:\\KVNIMBRA\\KVN.EXE HWTESTN.kv"), 0);
    EXPECT_EQ(shellRun("mark 1"), 0);
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(inProcess,
              (std::vector<std::string>{"C:\\KVNIMBRA\\KVN.EXE HWTESTN.kv", "C:\\MARK.EXE 1"}));
}

TEST_F(Dispatch, TheErrorlevelIsTheProgramsForTheBatchFile) {
    put("C:\\TEST.BAT",
        "@echo off\r\nreal\r\nif errorlevel 3 goto failed\r\nmark passed\r\ngoto end\r\n"
        ":failed\r\nmark failed\r\n:end\r\n");
    boot();
    answer.code = 3;
    shellRun("C:\\TEST.BAT");
    // IF ERRORLEVEL 3 holds for a code of 3 or more, so 3 goes to failed and 2 falls through to
    // passed.
    answer.code = 2;
    shellRun("C:\\TEST.BAT");
    EXPECT_EQ(inProcess, (std::vector<std::string>{"C:\\MARK.EXE failed", "C:\\MARK.EXE passed"}));
}

TEST_F(Dispatch, AStoppedProgramLeavesTheBatchGoingOnAsAfterAFailure) {
    put("C:\\TEST.BAT",
        "@echo off\r\nreal\r\nif errorlevel 255 goto failed\r\nmark passed\r\n"
        "goto end\r\n:failed\r\nmark failed\r\n:end\r\n");
    boot();
    // Code 255 satisfies IF ERRORLEVEL 255, so the batch file takes its failure branch. A stop
    // leaves no ProgramNotRun event, because the program did run.
    answer = ForeignRun{ForeignRun::Outcome::Stopped, 255, ""};
    shellRun("C:\\TEST.BAT");
    EXPECT_EQ(inProcess, (std::vector<std::string>{"C:\\MARK.EXE failed"}));
    EXPECT_TRUE(eventsOf(EventKind::ProgramNotRun).empty());
}

TEST_F(Dispatch, AProgramThatCannotRunIsSaidRecordedAndStopsTheBatch) {
    put("C:\\TEST.BAT",
        "@echo off\r\nmark before\r\nC:\\KVNIMBRA\\KVN.EXE HWTESTN.kv\r\n"
        "mark after\r\n");
    boot();
    answer =
        ForeignRun{ForeignRun::Outcome::NotRun, 0, "KVN.EXE needs DOSBox (apt-get install dosbox)"};
    EXPECT_EQ(shellRun("C:\\TEST.BAT"), 0);
    // Just the line ahead of the refused program ran: NotRun ends the batch file, where Stopped
    // above let it go on.
    EXPECT_EQ(inProcess, (std::vector<std::string>{"C:\\MARK.EXE before"}));
    EXPECT_EQ(frontEnd.output, "KVN.EXE needs DOSBox (apt-get install dosbox)\r\n");
    std::vector<MachineEvent> notRun = eventsOf(EventKind::ProgramNotRun);
    ASSERT_EQ(notRun.size(), 1u);
    EXPECT_EQ(notRun[0].text, "C:\\KVNIMBRA\\KVN.EXE");
    EXPECT_EQ(notRun[0].detail, "KVN.EXE needs DOSBox (apt-get install dosbox)");
}

TEST_F(Dispatch, WithoutARunnerARealProgramCannotRun) {
    // Null means no runner, so SetUp's fake is gone and the message no longer comes from answer.
    setForeignProgramRunner(nullptr);
    boot();
    shellRun("real");
    EXPECT_EQ(frontEnd.output,
              "C:\\REAL.COM is a DOS program, and this PC has nothing to run it with\r\n");
    EXPECT_EQ(eventsOf(EventKind::ProgramNotRun).size(), 1u);
}

TEST_F(Dispatch, BadCommandOrFileNameIsRecordedAndTheBatchGoesOn) {
    put("C:\\TEST.BAT", "@echo off\r\nnosuch a\r\nmark after\r\n");
    boot();
    shellRun("C:\\TEST.BAT");
    EXPECT_EQ(frontEnd.output, "Bad command or file name\r\n");
    // After a name that is not found the next line runs, unlike after NotRun, though both leave a
    // ProgramNotRun event.
    EXPECT_EQ(inProcess, (std::vector<std::string>{"C:\\MARK.EXE after"}));
    std::vector<MachineEvent> notRun = eventsOf(EventKind::ProgramNotRun);
    ASSERT_EQ(notRun.size(), 1u);
    EXPECT_EQ(notRun[0].detail, "nosuch: Bad command or file name");
}

// ---- the run's end -------------------------------------------------------------

MachineEvent event(EventKind kind, const std::string& text, const std::string& detail = "",
                   int code = 0) {
    MachineEvent e;
    e.kind = kind;
    e.text = text;
    e.detail = detail;
    e.code = code;
    return e;
}

TEST(NotRun, EndsTheRunWithItsOwnStatusWhateverFollowed) {
    // The hardware test could not run, the batch file went on to the
    // installer's second run all the same: that is no completed installation.
    std::vector<MachineEvent> events = {
        event(EventKind::ProgramStart, "A:\\KINSTALN.EXE", "BATCH file START"),
        event(EventKind::ProgramEnd, "A:\\KINSTALN.EXE", "", 1),
        event(EventKind::ProgramNotRun, "KVN.EXE", "KVN.EXE: Bad command or file name"),
        event(EventKind::ProgramStart, "A:\\KINSTALN.EXE", "BATCH file DONE"),
        event(EventKind::ProgramEnd, "A:\\KINSTALN.EXE", "", 0),
    };
    RunEnd end = runEnd(events, 0, false);
    EXPECT_EQ(end.status, STATUS_NOT_RUN);
    EXPECT_EQ(end.how, "A program could not be run: KVN.EXE: Bad command or file name.");
    // With the third event gone the same list is a completed run, so that one event decided the
    // status, although the last program ended with 0.
    events.erase(events.begin() + 2);
    EXPECT_EQ(runEnd(events, 0, false).status, STATUS_COMPLETED);
}

TEST(NotRun, AStoppedProgramIsNamedInTheClosingLines) {
    MachineEvent stopped = event(EventKind::ProgramEnd, "C:\\KVNIMBRA\\KVN.EXE",
                                 "was stopped after 60 s in DOSBox", 255);
    std::vector<MachineEvent> events = {stopped};
    std::vector<std::string> lines = closingLines(events, RunEnd{10, "Failed."}, RunPlaces{});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "C:\\KVNIMBRA\\KVN.EXE was stopped after 60 s in DOSBox; the batch file went on as "
              "after a failure (ERRORLEVEL 255).");
}

// ---- recordings ----------------------------------------------------------------

TEST(Recording, NotesAProgramRunInDosboxAndItsExitCode) {
    kvtest::TempDir dir;
    std::string path = dir.path() + "/run.keys";
    std::string err;
    {
        KeyRecorder r;
        ASSERT_TRUE(r.start(path, "dos=6.22", &err)) << err;
        MachineEvent wait;
        wait.kind = EventKind::KeyWait;
        MachineEvent enter;
        enter.kind = EventKind::Key;
        enter.code = 0x1C0D;
        r.event(wait, "screen A");
        r.event(enter, "");
        // No host is set, so this program did not run in DOSBox and gets no note in the recording
        // expected below.
        MachineEvent standIn = event(EventKind::ProgramEnd, "A:\\KINSTALN.EXE", "", 1);
        r.event(standIn, "");
        MachineEvent ran = event(EventKind::ProgramEnd, "C:\\KVNIMBRA\\KVN.EXE", "", 3);
        ran.host = "DOSBox";
        r.event(ran, "");
        MachineEvent stopped =
            event(EventKind::ProgramEnd, "C:\\WAIT.EXE", "was stopped after 60 s in DOSBox", 255);
        stopped.host = "DOSBox";
        r.event(stopped, "");
        r.event(wait, "screen B");
        r.event(enter, "");
        r.finish();
    }
    std::string text = kvtest::readHostFile(path);
    size_t profile = text.find("profile: ");
    ASSERT_NE(profile, std::string::npos) << text;
    EXPECT_EQ(text.substr(profile),
              "profile: dos=6.22\n"
              "snap Enter\n"
              "# C:\\KVNIMBRA\\KVN.EXE ran in DOSBox: exit code 3\n"
              "# C:\\WAIT.EXE ran in DOSBox: was stopped after 60 s in DOSBox\n"
              "snap Enter\n");
    std::vector<ScriptToken> tokens;
    ASSERT_TRUE(parseKeyScript(text, &tokens, &err)) << err;
    int keys = 0;
    for (const ScriptToken& t : tokens) {
        // Adds 1 for a Key token: two Enters were recorded, and the # lines between them must not
        // play back as keys.
        keys += t.kind == ScriptToken::Key;
    }
    EXPECT_EQ(keys, 2);
}

}  // namespace
