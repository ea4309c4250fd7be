// How a run ended, read from event records made up for each way out, and the
// closing lines that name only what the run wrote.
#include "host/run_end.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/options.h"
#include "platform/dos/dos.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;

// A record written the way the machine writes it, one call a step.
class Record {
   public:
    // Appends one event and returns the record, so that a run reads as a single chain. The word
    // after "BATCH file" in args is the state the installer was started in: START, DONE or
    // FAILURE.
    Record& start(const std::string& args, const std::string& path = "A:\\KINSTALN.EXE") {
        MachineEvent e;
        e.kind = EventKind::ProgramStart;
        e.text = path;
        e.detail = args;
        events_.push_back(e);
        return *this;
    }
    // The exit code belongs to the program alone. It is often 0 where the run's own status is not,
    // as when the user leaves with Esc.
    Record& end(int code, const std::string& path = "A:\\KINSTALN.EXE") {
        MachineEvent e;
        e.kind = EventKind::ProgramEnd;
        e.text = path;
        e.code = code;
        events_.push_back(e);
        return *this;
    }
    // The screen's text is what tells one page from another, so a case needs only the words that
    // mark its page.
    Record& wait(const std::string& screenText) {
        MachineEvent e;
        e.kind = EventKind::KeyWait;
        e.text = screenText;
        events_.push_back(e);
        return *this;
    }
    Record& key(int word) {
        MachineEvent e;
        e.kind = EventKind::Key;
        e.code = word;
        events_.push_back(e);
        return *this;
    }
    // A code of 0 is a call that worked; otherwise it is the DOS error, such as 2 for file not
    // found. The host path stays empty where a test asks only for the status.
    Record& file(FileOp op, const std::string& dosPath, const std::string& host = "",
                 int code = 0) {
        MachineEvent e;
        e.kind = EventKind::FileOp;
        e.op = op;
        e.text = dosPath;
        // A path without a drive letter, such as "HWTEST.BAT", is taken to be on C:.
        e.drive = dosPath.size() > 1 && dosPath[1] == ':' ? dosPath[0] : 'C';
        e.host = host;
        e.code = code;
        if (op == FileOp::Close) {
            e.answer = 1;
        }
        events_.push_back(e);
        return *this;
    }
    // A file call on a handle (create, close), on a disk image.
    Record& onHandle(FileOp op, const std::string& dosPath, int handle,
                     const std::string& image = "", const std::string& host = "") {
        // file() has to come first: it appends the event whose handle and image are then filled in
        // through back().
        file(op, dosPath, host);
        events_.back().handle = handle;
        events_.back().image = image;
        return *this;
    }
    Record& renamed(const std::string& from, const std::string& to, const std::string& image = "") {
        // The old DOS path is the event's text and the new one its detail, which is how a file on
        // an image is followed without a host path.
        file(FileOp::Rename, from);
        events_.back().detail = to;
        events_.back().image = image;
        return *this;
    }
    // The numbers are those of DOS's critical error handler: code 2 is a drive that is not ready,
    // answer 0 is ignore, 1 retry and 2 abort.
    Record& criticalError(char drive, int code, int answer, const std::string& cause = "") {
        MachineEvent e;
        e.kind = EventKind::CriticalError;
        e.drive = drive;
        e.code = code;
        e.answer = answer;
        e.detail = cause;
        events_.push_back(e);
        return *this;
    }
    const std::vector<MachineEvent>& events() const { return events_; }

   private:
    std::vector<MachineEvent> events_;
};

// Scan code in the high byte, character in the low one; F3 has no character, so its low byte is 0.
constexpr int ENTER = 0x1C0D, ESC = 0x011B, F3 = 0x3D00;

// The first run up to the copy page's prompt, nothing written yet.
Record toCopyPage() {
    // The last Enter answers the copy prompt, so steps added by a case happen while copying. With
    // no file created yet, leaving here still counts as before anything was copied.
    Record r;
    r.start("BATCH file START")
        .wait("Press Enter to begin the installation")
        .key(ENTER)
        .wait("C:\\KVNIMBRA")
        .key(ENTER)
        .wait("Modify files?")
        .key(ENTER)
        .wait("Press Enter to copy files")
        .key(ENTER);
    return r;
}

// The same run past the copy of one file, at the hardware test's launch page.
Record toTestLaunch() {
    // One file is created, so a stop from here is a stop after copying had begun. The key pressed
    // next decides which ending it is.
    Record r = toCopyPage();
    r.file(FileOp::Create, "C:\\KVNIMBRA\\KVN.EXE").wait("Press Enter to begin test");
    return r;
}

// One way out: the record, the command's exit status and whether the keys ran out go into runEnd;
// status and a piece of the sentence, says, are what must come back.
struct EndCase {
    const char* what;
    Record record;
    int commandStatus;
    bool keysRanOut;
    int status;
    const char* says;
};

// Many cases differ from a neighbour by a single step, and that step is what decides the status.
// Each case extends its own copy of the shared beginnings, so none sees another's steps.
std::vector<EndCase> endCases() {
    std::vector<EndCase> cases;
    // The first run's exit code 1 is the hand-off to the hardware test, not a failure. The
    // installer starts again with DONE, and the completion page it then shows gives status 0.
    cases.push_back({"completion page of the second run",
                     Record(toCopyPage())
                         .file(FileOp::Create, "C:\\KVNIMBRA\\KVN.EXE")
                         .file(FileOp::Create, "HWTEST.BAT")
                         .end(1)
                         .start("BATCH file DONE")
                         .wait("The installation has been successfully completed.")
                         .key(ENTER)
                         .end(0),
                     0, false, 0, "The installation completed."});
    // The state word has to be found although a switch follows it. The program ends with 0, yet
    // the run's status is 10.
    cases.push_back({"failure page, the monochrome switch after the state word",
                     Record().start("BATCH file FAILURE -m").wait("WARNING").key(ESC).end(0), 0,
                     false, 10, "the hardware test failed"});
    cases.push_back({"Esc on the welcome page",
                     Record()
                         .start("BATCH file START")
                         .wait("Press Enter to begin the installation")
                         .key(ESC)
                         .end(0),
                     0, false, 11, "stopped before anything was copied"});
    // The earlier attempt wrote files, but a new START begins the account again: status 11, not
    // 12.
    cases.push_back({"Esc on the welcome page of a second attempt",
                     Record(toCopyPage())
                         .file(FileOp::Create, "C:\\KVNIMBRA\\KVN.EXE")
                         .file(FileOp::Create, "HWTEST.BAT")
                         .end(1)
                         .start("BATCH file DONE")
                         .wait("done")
                         .key(ENTER)
                         .end(0)
                         .start("BATCH file START")
                         .wait("Press Enter to begin the installation")
                         .key(ESC)
                         .end(0),
                     0, false, 11, "stopped before anything was copied"});
    // The copy prompt was answered, but no file was created, so F3 gives 11 here and 12 in the
    // next case.
    cases.push_back({"F3 at the missing-file prompt before a file was copied",
                     Record(toCopyPage()).wait("A file that is needed").key(F3).end(0), 0, false,
                     11, "before anything was copied"});
    cases.push_back({"F3 at the disk prompt after two files",
                     Record(toCopyPage())
                         .file(FileOp::Create, "C:\\KVNIMBRA\\A.TXT")
                         .file(FileOp::Create, "C:\\KVNIMBRA\\B.TXT")
                         .wait("Disk #2")
                         .key(F3)
                         .end(0),
                     0, false, 12, "after copying had begun (2 files written)"});
    // The first error is answered with Retry and the second with Abort. The abort decides: the
    // program's own exit code is 0, the run's status 13.
    cases.push_back({"a read of the disk aborted",
                     Record(toCopyPage())
                         .file(FileOp::Create, "C:\\KVNIMBRA\\A.TXT")
                         .criticalError('A', 2, 1)
                         .criticalError('A', 2, 2)
                         .end(0),
                     0, false, 13,
                     "DOS error on drive A: (not ready) that was answered with Abort"});
    // The error comes after the installer has ended with its hand-off. It must win over status 18,
    // which the same steps would give if the installer simply never started again.
    cases.push_back({"the batch file read from an empty drive after the hand-off, aborted",
                     Record(toCopyPage())
                         .file(FileOp::Create, "C:\\KVNIMBRA\\KVN.EXE")
                         .file(FileOp::Create, "HWTEST.BAT")
                         .end(1)
                         .criticalError('A', 2, 2),
                     0, false, 13, "DOS error on drive A: (not ready)"});
    // Exit code 1 is also that of a hand-off; the failed Mkdir, with DOS error 3, is what tells
    // the two apart.
    cases.push_back({"the destination could not be made",
                     Record(toCopyPage()).file(FileOp::Mkdir, "C:\\A..B", "", 3).end(1), 1, false,
                     13, "the destination directory could not be made"});
    // Esc would elsewhere mean that the user stopped the run; the text of this page makes it 14.
    cases.push_back({"the low-memory page",
                     Record()
                         .start("BATCH file START")
                         .wait("x")
                         .key(ENTER)
                         .wait("There is not enough DOS memory available in this system")
                         .key(ESC)
                         .end(0),
                     0, false, 14, "too little DOS memory"});
    // Enter was pressed to begin the test, but the program ended with 0 and wrote no batch file,
    // which reads as too little memory.
    cases.push_back({"too little memory for the test", Record(toTestLaunch()).key(ENTER).end(0), 0,
                     false, 14, "to start the hardware test"});
    // The same page as above left with F3: the user's own stop, so 12 in place of 14.
    cases.push_back({"F3 at the test launch", Record(toTestLaunch()).key(F3).end(0), 0, false, 12,
                     "after copying had begun (1 file written)"});
    // The exit code 3 is passed on as the run's status.
    cases.push_back({"an assertion", Record().start("BATCH file START").end(3), 3, false, 3,
                     "failed internal check"});
    // The record stops at a wait with no program end, so it is the flag beside it that tells why.
    cases.push_back({"the key script ran out", Record(toCopyPage()).wait("Disk #2"), 125, true, 125,
                     "key script ran out"});
    // No state word follows "BATCH file", and the program ends without ever waiting for a key.
    cases.push_back({"a refused command line", Record().start("BATCH file").end(0), 0, false, 16,
                     "refused its command line"});
    // The batch file can be created, but the write to it fails with DOS error 29. The exit code 1
    // is therefore no hand-off, and the sentence names the file and the error.
    cases.push_back({"a write fault on the hardware test's batch file",
                     Record(toTestLaunch())
                         .key(ENTER)
                         .file(FileOp::Create, "C:\\KVNIMBRA\\HWTEST.BAT")
                         .file(FileOp::Write, "C:\\KVNIMBRA\\HWTEST.BAT", "", 29)
                         .end(1),
                     1, false, 18,
                     "the hardware test's batch file C:\\KVNIMBRA\\HWTEST.BAT could not be written "
                     "(write fault)"});
    // The steps are those of a good hand-off, as in the first case; what is missing is a second
    // start of the installer.
    cases.push_back({"the hand-off whose batch file never started the installer again",
                     Record(toCopyPage())
                         .file(FileOp::Create, "C:\\KVNIMBRA\\KVN.EXE")
                         .file(FileOp::Create, "C:\\KVNIMBRA\\HWTEST.BAT")
                         .end(1),
                     1, false, 18, "handed over to the hardware test, which did not start it"});
    // The piece on A: opens, but the file on C: that it should be added to does not (error 2). It
    // is the failed open on the destination that makes this 17.
    cases.push_back({"a continued file whose first piece is not in the destination",
                     Record(toCopyPage())
                         .file(FileOp::Create, "C:\\KVNIMBRA\\KVN.EXE")
                         .file(FileOp::Open, "A:\\KVNOVL2.OV_")
                         .file(FileOp::Open, "C:\\KVNIMBRA\\KVNOVL.OVL", "", 2)
                         .end(0),
                     0, false, 17,
                     "C:\\KVNIMBRA\\KVNOVL.OVL, begun from an earlier piece, could not be opened "
                     "to be continued (file not found)"});
    // The failed open is on the source disk this time, and the user was asked about it. The
    // answer, F3, decides: 11, not 17.
    cases.push_back({"a file missing on the disk, answered with F3",
                     Record(toCopyPage())
                         .file(FileOp::Open, "A:\\KVN.EX_", "", 2)
                         .wait("A file that is needed")
                         .key(F3)
                         .end(0),
                     0, false, 11, "before anything was copied"});
    // A program other than the installer has its exit code passed on and named, whatever the table
    // says about that number.
    cases.push_back({"another DOS program", Record().start("", "C:\\TOOL.EXE").end(4), 4, false, 4,
                     "The DOS command line ended with exit code 4."});
    return cases;
}

TEST(RunEnd, EveryWayOutHasItsStatusAndSentence) {
    std::string table = exitStatusTable();
    for (const EndCase& c : endCases()) {
        RunEnd end = runEnd(c.record.events(), c.commandStatus, c.keysRanOut);
        EXPECT_EQ(end.status, c.status) << c.what;
        EXPECT_NE(end.how.find(c.says), std::string::npos) << c.what << ": " << end.how;
        // What the program gives is a row of the table, unless it is the
        // exit code of a DOS command line other than the installer's.
        if (c.record.events().front().text == "A:\\KINSTALN.EXE") {
            // The blanks around the number keep 1 from being found in 10 or 11.
            EXPECT_NE(table.find("  " + std::to_string(end.status) + " "), std::string::npos)
                << c.what;
        }
    }
}

TEST(RunEnd, StatusTableNamesEveryStatus) {
    std::string table = exitStatusTable();
    // 1, 2 and 15 are looked for here alone, since no case above ends with them.
    for (int status : {0, 1, 2, 3, 10, 11, 12, 13, 14, 15, 16, 17, 18, 125}) {
        EXPECT_NE(table.find("  " + std::to_string(status) + " "), std::string::npos) << status;
    }
}

// Drive C: as a real folder that already holds files. Their being there must not get them named;
// only the record of the run can do that.
class ClosingLines : public ::testing::Test {
   protected:
    void SetUp() override {
        c_ = dir_.sub("c");
        fs::create_directories(c_ + "/KVNIMBRA");
        for (const char* f : {"AUTOEXEC.BAT", "AUTOEXEC.KVN", "CONFIG.SYS", "KVNIMBRA/KVN.EXE",
                              "KVNIMBRA/README.TXT", "KVNIMBRA/OLD.TXT"}) {
            std::ofstream(c_ + "/" + f) << "x";
        }
    }
    std::string host(const std::string& relative) const { return c_ + "/" + relative; }
    kvtest::TempDir dir_;
    std::string c_;
};

TEST_F(ClosingLines, NameOnlyWhatThisRunWrote) {
    Record r(toCopyPage());
    // The two files in KVNIMBRA make the count of 2. OLD.TXT and AUTOEXEC.KVN have no event at
    // all, and CONFIG.SYS is only opened, so none of the three may appear.
    r.file(FileOp::Create, "C:\\KVNIMBRA\\KVN.EXE", host("KVNIMBRA/KVN.EXE"))
        .file(FileOp::Close, "C:\\KVNIMBRA\\KVN.EXE", host("KVNIMBRA/KVN.EXE"))
        .file(FileOp::Create, "C:\\KVNIMBRA\\README.TXT", host("KVNIMBRA/README.TXT"))
        // A temporary file renamed into place: the name it has at the end counts.
        .file(FileOp::Create, "C:\\INSTL1.TMP", host("INSTL1.TMP"))
        .file(FileOp::Rename, "C:\\INSTL1.TMP", host("AUTOEXEC.BAT"))
        .file(FileOp::Open, "C:\\CONFIG.SYS", host("CONFIG.SYS"))
        .end(0);
    // Made by hand, so that the test depends on the closing lines alone and not on how runEnd
    // reads the record.
    RunEnd end{12, "The installation was stopped."};
    auto lines = closingLines(r.events(), end, {c_, ""});
    // The lines give the resolved path, which can differ from c_ where the temporary folder is
    // reached through a symbolic link.
    std::string root = fs::weakly_canonical(c_).string();
    std::vector<std::string> expected = {
        "The installation was stopped. Exit status 12.",
        "Drive C: is the folder " + root,
        "Installed files, C:\\KVNIMBRA (2 written): " + root + "/KVNIMBRA",
        "System files written in C:\\:",
        "  AUTOEXEC.BAT  " + root + "/AUTOEXEC.BAT",
    };
    EXPECT_EQ(lines, expected);
}

// A disk error whose cause the machine knows, such as an image that is no
// disk, names it once however often it was raised; one it knows nothing more
// of adds no line.
TEST_F(ClosingLines, NameTheCauseOfADiskErrorOnce) {
    const std::string cause =
        "the image /c.img is no disk the PC can read: its sectors are 1024 "
        "bytes, not 512";
    Record r;
    // The errors are ignored or retried, not aborted, and the page is about disk space, not DOS
    // memory. The ending is therefore the plain stop with status 11, not 13 or 14.
    r.start("BATCH file START")
        .wait("Welcome")
        .key(ENTER)
        .criticalError('C', CRIT_ERR_GENERAL, CRIT_IGNORE, cause)
        .criticalError('C', CRIT_ERR_GENERAL, CRIT_IGNORE, cause)
        .criticalError('A', CRIT_ERR_NOT_READY, CRIT_RETRY)
        .wait("There is not enough free space")
        .key(ESC)
        .end(0);
    RunEnd end = runEnd(r.events(), 0, false);
    // With no folder given for C:, there is no line that says where the drive is, and the cause
    // can be compared by itself.
    EXPECT_EQ(closingLines(r.events(), end, {"", ""}),
              (std::vector<std::string>{
                  "The installation was stopped before anything was copied. Exit status 11.",
                  "Drive C: raised \"general failure\": " + cause + "."}));
}

TEST_F(ClosingLines, ARunThatWroteNothingNamesNoFiles) {
    Record r;
    r.start("BATCH file START").wait("Welcome").key(ESC).end(0);
    RunEnd end = runEnd(r.events(), 0, false);
    // The folder is passed in, but without a file written and without a note it gets no line.
    EXPECT_EQ(closingLines(r.events(), end, {c_, ""}),
              std::vector<std::string>{
                  "The installation was stopped before anything was copied. Exit status 11."});
    // The demo's kept drive is named all the same, with its note.
    auto lines = closingLines(r.events(), end, {c_, "kept"});
    // Checked before the second line is read, which would otherwise be past the end.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Drive C: is the folder " + fs::weakly_canonical(c_).string() + " (kept)");
}

}  // namespace

namespace {

TEST(HelpAndReadme, HelpGivesTheDefaultsTheTerminalKeysAndTheExitStatuses) {
    std::string help = usageText();
    // Pieces of the help in its exact spacing: a change in the layout of these rows fails the test
    // as much as a change of words.
    for (const char* says : {"--demo-set small|large    which disk set of the demo (default large)",
                             "DOS 6.22", "640K conventional", "--demo-fresh", "kinstall/demo/C",
                             "Ctrl-F4   the next disk", "Ctrl-F5   drive A: emptied",
                             "Alt-1..9  that disk", "Ctrl-C    ends kinstall", "Exit status:"}) {
        EXPECT_NE(help.find(says), std::string::npos) << says;
    }
    EXPECT_NE(help.find(exitStatusTable()), std::string::npos);
    // No line may be wider than an 80-column screen, where it would wrap.
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
    }
}

TEST(HelpAndReadme, ReadmeKeepsTwoCommandsAndTellsTheKeysAndStatuses) {
    std::string readme = kvtest::readHostFile(std::string(KV_SOURCE_DIR) + "/README.md");
    std::istringstream lines(readme);
    std::vector<std::string> commands;
    for (std::string line; std::getline(lines, line);) {
        // Four leading blanks mark a code block in Markdown. Any indented line with text on it
        // counts as a command, so indenting something else in the README breaks this test.
        if (line.rfind("    ", 0) == 0 && line.find_first_not_of(' ') != std::string::npos) {
            commands.push_back(line.substr(line.find_first_not_of(' ')));
        }
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"./run", "./test"}));
    for (const char* says : {"Ctrl-F4 puts the next disk in drive A:", "Ctrl-F5 empties the drive",
                             "Alt-1 or Alt-2", "--demo-fresh"}) {
        EXPECT_NE(readme.find(says), std::string::npos) << says;
    }
    // Every row of --help's table, in the README's.
    std::istringstream table(exitStatusTable());
    for (std::string row; std::getline(table, row);) {
        size_t code = row.find_first_not_of(' ');
        size_t gap = row.find("  ", code);
        // A blank row has no gap and is skipped before row[code] is looked at. Headings and
        // continued lines do not begin with a digit and are skipped too.
        if (gap == std::string::npos || !std::isdigit(static_cast<unsigned char>(row[code]))) {
            continue;
        }
        // For a row such as "  11  text", code is 2 and gap is 4, which gives the status "11"; the
        // words start at the next character that is no blank.
        std::string status = row.substr(code, gap - code);
        std::string what = row.substr(row.find_first_not_of(' ', gap));
        // The README has the meaning first and the status second, the other way round from the
        // help.
        EXPECT_NE(readme.find("| " + what + " | " + status + " |"), std::string::npos) << row;
    }
}

}  // namespace

namespace {

// Where a run was when a signal ended it, in the words of its first line.
TEST(SignalEnd, SaysWhereTheRunWas) {
    // page is what the screen shows when the signal comes. Where it is empty, the text of the last
    // wait names the page, without its leading blanks; where it is given it goes first, as "Now
    // modifying" does over the copy prompt.
    const struct {
        const char* what;
        Record record;
        std::string page;
        const char* says;
    } cases[] = {
        {"the batch file before the installer", Record().start("", "A:\\INSTALL.BAT"), "",
         "kinstall was ended by SIGTERM before the installer started."},
        {"as the installer starts", Record().start("BATCH file START"), "",
         "kinstall was ended by SIGTERM as the installer started, before anything was copied."},
        {"at the welcome page",
         Record().start("BATCH file START").wait("  Welcome to Kestrove Nimbra!"), "",
         "kinstall was ended by SIGTERM on the page \"Welcome to Kestrove Nimbra!\", before "
         "anything was copied."},
        {"under the modifying page, the page on the screen now",
         Record(toCopyPage())
             .file(FileOp::Create, "C:\\KVNIMBRA\\KVN.EXE")
             .file(FileOp::Create, "C:\\INSTL1AA.AAA"),
         "Now modifying: AUTOEXEC.BAT",
         "kinstall was ended by SIGTERM on the page \"Now modifying: AUTOEXEC.BAT\", after "
         "copying had begun (2 files written)."},
        {"while the hardware test ran",
         Record(toCopyPage())
             .file(FileOp::Create, "C:\\KVNIMBRA\\KVN.EXE")
             .file(FileOp::Create, "C:\\KVNIMBRA\\HWTEST.BAT")
             .end(1)
             .start("HWTESTN.kv", "C:\\KVNIMBRA\\KVN.EXE"),
         "", "kinstall was ended by SIGTERM while the hardware test ran."},
        {"on the completion page",
         Record().start("BATCH file DONE").wait("The installation has been successfully"), "",
         "kinstall was ended by SIGTERM on the completion page: the installation had completed."},
        {"on the failure page", Record().start("BATCH file FAILURE").wait("WARNING"), "",
         "kinstall was ended by SIGTERM on the failure page: the hardware test had failed."},
    };
    for (const auto& c : cases) {
        // 143 is the shell's way of giving a signal, 128 + 15 for SIGTERM. It must come back
        // unchanged wherever the run was.
        RunEnd end = signalEnd(c.record.events(), "SIGTERM", 143, c.page);
        EXPECT_EQ(end.status, 143) << c.what;
        EXPECT_EQ(end.how, c.says) << c.what;
    }
}

TEST_F(ClosingLines, ARunCutOffNamesTheFileItWasWriting) {
    Record r(toCopyPage());
    // Both files use handle 5, as DOS gives a closed handle out again. The close must therefore
    // settle KVN.EXE only, and README.TXT is the one still open.
    r.onHandle(FileOp::Create, "C:\\KVNIMBRA\\KVN.EXE", 5, "", host("KVNIMBRA/KVN.EXE"))
        .onHandle(FileOp::Close, "C:\\KVNIMBRA\\KVN.EXE", 5, "", host("KVNIMBRA/KVN.EXE"))
        .onHandle(FileOp::Create, "C:\\KVNIMBRA\\README.TXT", 5, "", host("KVNIMBRA/README.TXT"));
    RunEnd end{143, "Ended."};
    RunPlaces places(c_, "");
    std::string root = fs::weakly_canonical(c_).string();
    std::string folder = "Installed files, C:\\KVNIMBRA (2 written";
    // A file left open is mentioned only when the run was cut short, so the same record gives a
    // plain count first. The line is the last one because no system file was written.
    EXPECT_EQ(closingLines(r.events(), end, places).back(), folder + "): " + root + "/KVNIMBRA");
    places.cutShort = true;
    EXPECT_EQ(closingLines(r.events(), end, places).back(),
              folder + ", README.TXT only in part): " + root + "/KVNIMBRA");
}

// A C: that is an image has no host paths: its files are told by the DOS
// paths of the record, as a later rename or delete left them.
TEST(ImageClosingLines, NameTheSystemFilesOnTheImageByTheirDosPaths) {
    const std::string image = "/data/C.img";
    Record r(toCopyPage());
    // AUTOEXEC.BAT is first moved aside to AUTOEXEC.KVN, then INSTL2AA.AAA takes its name; the
    // order matters, as the second rename needs the name free. INSTL1AA.AAA is deleted and must
    // not be listed, and KVN.HLP is never closed.
    r.onHandle(FileOp::Create, "C:\\KVNIMBRA\\KVN.EXE", 5, image)
        .onHandle(FileOp::Close, "C:\\KVNIMBRA\\KVN.EXE", 5, image)
        .onHandle(FileOp::Create, "C:\\INSTL2AA.AAA", 6, image)
        .onHandle(FileOp::Close, "C:\\INSTL2AA.AAA", 6, image)
        .onHandle(FileOp::Create, "C:\\INSTL1AA.AAA", 7, image)
        .onHandle(FileOp::Close, "C:\\INSTL1AA.AAA", 7, image)
        .renamed("C:\\AUTOEXEC.BAT", "C:\\AUTOEXEC.KVN", image)
        .renamed("C:\\INSTL2AA.AAA", "C:\\AUTOEXEC.BAT", image)
        .file(FileOp::Delete, "C:\\INSTL1AA.AAA")
        .onHandle(FileOp::Create, "C:\\KVNIMBRA\\KVN.HLP", 8, image);
    std::vector<std::string> system = {
        "System files written in C:\\ on the image /data/C.img:",
        "  C:\\AUTOEXEC.BAT",
        "  C:\\AUTOEXEC.KVN",
    };
    // What lies in KVNIMBRA is left out here, as it belongs to the installed files and not to the
    // system files.
    EXPECT_EQ(imageSystemFileLines(r.events(), image), system);
    // The folder is empty and the image is set, so the drive is described by its image, with the
    // note in brackets.
    RunPlaces places("", "kept");
    places.driveCImage = image;
    places.cutShort = true;
    std::vector<std::string> drive = {
        "Drive C: is the hard-disk image /data/C.img (kept)",
        "Installed files on the image, C:\\KVNIMBRA (2 written, KVN.HLP only in part)",
    };
    // The lines for the drive end with the same system file lines that were checked above.
    drive.insert(drive.end(), system.begin(), system.end());
    EXPECT_EQ(imageDriveLines(r.events(), places), drive);
    // Nothing was written to the image, so the heading must not appear either.
    EXPECT_EQ(imageSystemFileLines(Record(toCopyPage()).events(), image),
              std::vector<std::string>{});
}

}  // namespace
