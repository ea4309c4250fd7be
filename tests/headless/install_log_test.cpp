// The installation log's lines, made from events of the machine's record.
#include "host/install_log.h"

#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"

namespace {

// Sets only the kind; the other fields keep MachineEvent's defaults, so a test has to fill in
// whatever the line for that kind shows.
MachineEvent event(EventKind kind) {
    MachineEvent e;
    e.kind = kind;
    return e;
}

// A code of 0 means the DOS call succeeded. A nonzero code turns the event into an error line:
// Open with code 2 gives "file not found (2)", while the same Open with 0 gives no line at all.
MachineEvent fileOp(FileOp op, const std::string& path, int code = 0) {
    MachineEvent e = event(EventKind::FileOp);
    e.op = op;
    e.text = path;
    e.code = code;
    return e;
}

// Builds the text of a full 25 by 80 screen, a newline after each row, as KeyWait events carry it.
// Missing rows become blank ones, and rows past the 25th would be dropped.
std::string screen(const std::vector<std::string>& rows) {
    std::string s;
    for (int r = 0; r < 25; ++r) {
        std::string row = r < static_cast<int>(rows.size()) ? rows[r] : "";
        // Pads a short row with blanks and cuts a long one, so the functions under test have to
        // trim what they return.
        row.resize(80, ' ');
        s += row + "\n";
    }
    return s;
}

TEST(InstallLog, EachEventKindHasItsLine) {
    MachineEvent start = event(EventKind::ProgramStart);
    start.text = "A:\\KINSTALN.EXE";
    start.detail = "/A";
    MachineEvent end = event(EventKind::ProgramEnd);
    end.text = "A:\\HWTESTN.EXE";
    end.code = 3;
    MachineEvent key = event(EventKind::Key);
    // The high byte is the scan code and the low byte the character. Enter has a name in key
    // scripts; 0x3F00 below has none, so its line shows the key:0x form and then the same number
    // in brackets.
    key.code = 0x1C0D;
    MachineEvent f5 = event(EventKind::Key);
    f5.code = 0x3F00;
    MachineEvent disk = event(EventKind::DiskChange);
    disk.drive = 'A';
    // Disks are counted from 0 in the event and from 1 in the log, so 1 is written as "disk 2".
    // The -1 of the eject event stands for an empty drive.
    disk.disk = 1;
    MachineEvent eject = disk;
    eject.disk = -1;
    MachineEvent crit = event(EventKind::CriticalError);
    crit.drive = 'A';
    crit.code = CRIT_ERR_NOT_READY;
    crit.answer = CRIT_RETRY;
    // Copied from the event above so that only the drive, code, answer and detail differ; the
    // detail is added after the answer, behind a colon.
    MachineEvent unusable = crit;
    unusable.drive = 'C';
    unusable.code = CRIT_ERR_GENERAL;
    unusable.answer = CRIT_IGNORE;
    unusable.detail = "the image /c.img is no disk the PC can read: its sectors are 1024 bytes";
    MachineEvent written = fileOp(FileOp::Close, "C:\\KVNIMBRA\\KVN.EXE");
    written.host = "/c/KVNIMBRA/KVN.EXE";
    written.bytes = 1234;
    // A written file's Close carries answer 1 and its byte count. The Close after it has neither
    // and must leave no line.
    written.answer = 1;
    MachineEvent onlyRead = fileOp(FileOp::Close, "A:\\KV.001");
    MachineEvent failed = fileOp(FileOp::Open, "A:\\KV.009", 2);
    MachineEvent renamed = fileOp(FileOp::Rename, "C:\\CONFIG.SYS");
    // For a rename, text holds the old name and detail the new one.
    renamed.detail = "C:\\CONFIG.KVN";
    const std::pair<MachineEvent, std::string> cases[] = {
        {start, "program started: A:\\KINSTALN.EXE /A"},
        {end, "program ended: A:\\HWTESTN.EXE with exit code 3"},
        {key, "key: Enter (0x1C0D)"},
        {f5, "key: key:0x3F00 (0x3F00)"},
        {disk, "disk: disk 2 in drive A:"},
        {eject, "disk: drive A: emptied"},
        {crit, "critical error: drive A: not ready (code 2), answered Retry"},
        {unusable,
         "critical error: drive C: general failure (code 12), answered Ignore: the image /c.img is "
         "no disk the PC can read: its sectors are 1024 bytes"},
        {written,
         "file written: C:\\KVNIMBRA\\KVN.EXE (host /c/KVNIMBRA/KVN.EXE), 1234 bytes, date set "
         "1994-03-07 13:45:58"},
        {failed, "DOS error: open A:\\KV.009: file not found (2)"},
        {renamed, "file renamed: C:\\CONFIG.SYS to C:\\CONFIG.KVN"},
    };
    for (const auto& [e, line] : cases) {
        // The date is passed with every event, but of these lines only the one for the written
        // file shows it.
        std::vector<std::string> lines = installLogLines(e, "1994-03-07 13:45:58");
        // Has to be an ASSERT: with no line returned, reading lines[0] below would be out of
        // bounds.
        ASSERT_EQ(lines.size(), 1u) << line;
        EXPECT_EQ(lines[0], line);
    }
    // Reading leaves no trace in the log: neither closing a file that was only read nor opening
    // one successfully gives a line.
    EXPECT_TRUE(installLogLines(onlyRead, "").empty());
    EXPECT_TRUE(installLogLines(fileOp(FileOp::Open, "A:\\KV.001"), "").empty());
    EXPECT_NE(installLogLines(written, "")[0].find("1234 bytes, date not set"), std::string::npos);
}

TEST(InstallLog, APageIsNamedByItsFirstLineUnderTheTitle) {
    // The title in the first row and the blank rows under it are skipped, and the blanks around
    // the line found are trimmed.
    MachineEvent wait = event(EventKind::KeyWait);
    wait.text = screen({"        Kestrove Nimbra Installation", "", "",
                        "    Please enter the drive and directory", "    more text"});
    EXPECT_EQ(pageLine(wait), "Please enter the drive and directory");
    wait.text = screen({"C:\\>INSTALL", "Press any key \x10"});
    EXPECT_EQ(pageLine(wait), "C:\\>INSTALL") << "no title bar";
    wait.text = screen({"        Title only"});
    EXPECT_EQ(pageLine(wait), "Title only");
    // These bytes are box-drawing characters of code page 437. A row made only of them is passed
    // over, and the bars on both sides of WARNING are stripped with the blanks.
    wait.text = screen({"", "", "   \xDA\xC4\xC4\xBF", "   \xB3 WARNING \xB3"});
    EXPECT_EQ(pageLine(wait), "WARNING") << "frames are no text";
    // A screen without text still gets a name in brackets; workingPageLine returns an empty string
    // for it instead.
    wait.text = screen({});
    EXPECT_EQ(pageLine(wait), "(a blank screen)");
}

TEST(InstallLog, SystemFileChangesAreUnifiedDiffs) {
    // Both texts have 13 lines and differ in the 3rd and the 13th, far enough apart that the diff
    // must split into two hunks.
    std::string before =
        "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS\r\nSET TEMP=C:\\TEMP\r\n"
        "REM 1\r\nREM 2\r\nREM 3\r\nREM 4\r\nREM 5\r\nREM 6\r\nREM 7\r\nREM 8\r\nLH MOUSE\r\n";
    std::string after =
        "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\KVNIMBRA;C:\\DOS\r\nSET TEMP=C:\\TEMP\r\n"
        "REM 1\r\nREM 2\r\nREM 3\r\nREM 4\r\nREM 5\r\nREM 6\r\nREM 7\r\nREM 8\r\n"
        "SET KVNIMBRA=C:\\KVNIMBRA\r\n";
    // The flag before each text says whether the file existed on that side.
    std::vector<std::string> diff = unifiedDiff("C:\\AUTOEXEC.BAT", true, before, true, after);
    const std::vector<std::string> expected = {
        "--- C:\\AUTOEXEC.BAT (before)",
        "+++ C:\\AUTOEXEC.BAT (after)",
        "@@ -1,6 +1,6 @@",
        " @ECHO OFF",
        " PROMPT $P$G",
        "-PATH C:\\DOS",
        "+PATH C:\\KVNIMBRA;C:\\DOS",
        " SET TEMP=C:\\TEMP",
        " REM 1",
        " REM 2",
        "@@ -10,4 +10,4 @@",
        " REM 6",
        " REM 7",
        " REM 8",
        "-LH MOUSE",
        "+SET KVNIMBRA=C:\\KVNIMBRA",
    };
    EXPECT_EQ(diff, expected);
    // A side that did not exist is headed "(none)" and has the range 0,0. The count is written out
    // even when it is 1.
    std::vector<std::string> made = unifiedDiff("C:\\CONFIG.SYS", false, "", true, "FILES=30\r\n");
    EXPECT_EQ(made, (std::vector<std::string>{"--- (none)", "+++ C:\\CONFIG.SYS (after)",
                                              "@@ -0,0 +1,1 @@", "+FILES=30"}));
    // Bare newlines split lines as CR LF does, and the last line counts although no newline ends
    // it; no marker is added for that.
    std::vector<std::string> gone =
        unifiedDiff("C:\\CONFIG.SYS", true, "FILES=30\nBUFFERS=20", false, "");
    EXPECT_EQ(gone, (std::vector<std::string>{"--- C:\\CONFIG.SYS (before)", "+++ (none)",
                                              "@@ -1,2 +0,0 @@", "-FILES=30", "-BUFFERS=20"}));
}

TEST(InstallLog, APageWorkedUnderIsNamedOnlyUnderATitleBar) {
    MachineEvent screenNow = event(EventKind::KeyWait);
    screenNow.text = screen({"        Kestrove Nimbra Installation", "", "",
                             "                 Now modifying: AUTOEXEC.BAT"});
    EXPECT_EQ(workingPageLine(screenNow), "Now modifying: AUTOEXEC.BAT");
    // A title with nothing under it, a screen without a title and a blank screen all give an empty
    // string, where pageLine would still find something to return.
    for (const auto& rows : std::vector<std::vector<std::string>>{
             {"        Kestrove Nimbra Installation"}, {"C:\\>INSTALL", "text"}, {}}) {
        screenNow.text = screen(rows);
        EXPECT_EQ(workingPageLine(screenNow), "") << pageLine(screenNow);
    }
}

// A side of a system file the host could not give is said so, the other
// side shown whole: no diff against a text that was never read.
TEST(InstallLog, ASystemFileTextThatCouldNotBeReadIsSaidSo) {
    MachineEvent changed = event(EventKind::SystemFile);
    changed.text = "C:\\AUTOEXEC.BAT";
    changed.host = "/c/AUTOEXEC.BAT";
    // With the old text unreadable, the new one is listed whole with plus signs and without an @@
    // range, since there is nothing to count against.
    changed.unreadableBefore = true;
    changed.existsAfter = true;
    changed.after = "@ECHO OFF\r\nPATH C:\\KVNIMBRA\r\n";
    EXPECT_EQ(installLogLines(changed, ""),
              (std::vector<std::string>{
                  "system file changed: C:\\AUTOEXEC.BAT (host /c/AUTOEXEC.BAT)",
                  "  the text before could not be read", "  +++ C:\\AUTOEXEC.BAT (after)",
                  "  +@ECHO OFF", "  +PATH C:\\KVNIMBRA"}));
    // Turns the same event round: now the old text is known and the new one is not, so the old
    // lines are listed with minus signs.
    changed.unreadableBefore = false;
    changed.existedBefore = true;
    changed.before = "FILES=20\r\n";
    changed.unreadableAfter = true;
    changed.existsAfter = false;
    changed.after.clear();
    EXPECT_EQ(
        installLogLines(changed, ""),
        (std::vector<std::string>{"system file changed: C:\\AUTOEXEC.BAT (host /c/AUTOEXEC.BAT)",
                                  "  --- C:\\AUTOEXEC.BAT (before)", "  -FILES=20",
                                  "  the text after could not be read"}));
}

// DOS names are code page 437 on the PC; in the log they are UTF-8, as the
// host paths beside them are.
TEST(InstallLog, DosNamesAreWrittenInUtf8) {
    // 0x8E and 0x99 are Ä and Ö in code page 437. The host path is UTF-8 already and must come
    // through unchanged; converting it again would garble it.
    MachineEvent made = fileOp(FileOp::Mkdir, "C:\\\x8E\x99");
    made.host = "/c/ÄÖ";
    MachineEvent renamed = fileOp(FileOp::Rename, "C:\\CAF\x90.TXT");
    renamed.detail = "C:\\CAF\x82.TXT";
    MachineEvent failed = fileOp(FileOp::Open, "A:\\\x9A.EXE", 2);
    MachineEvent started = event(EventKind::ProgramStart);
    started.text = "A:\\KINSTALN.EXE";
    // The arguments of a program are converted as well, not just file names.
    started.detail = "BATCH file \x84";
    const std::pair<MachineEvent, std::string> cases[] = {
        {made, "directory made: C:\\ÄÖ (host /c/ÄÖ)"},
        {renamed, "file renamed: C:\\CAFÉ.TXT to C:\\CAFé.TXT"},
        {failed, "DOS error: open A:\\Ü.EXE: file not found (2)"},
        {started, "program started: A:\\KINSTALN.EXE BATCH file ä"},
    };
    for (const auto& [e, line] : cases) {
        EXPECT_EQ(installLogLines(e, ""), std::vector<std::string>{line});
    }
}

TEST(InstallLog, LinesAreAppendedWithATimeStampAndAnEnd) {
    kvtest::TempDir dir;
    std::string path = dir.path() + "/install.log";
    // The file has content before the log starts, so a log that truncated it would lose the first
    // line checked below.
    kvtest::writeHostFile(path, "an earlier run\n");
    {
        InstallLog log;
        log.start(path);
        // SetTime writes no line of its own. Its date is kept until the Close of the same file,
        // handle 5, and shown there.
        MachineEvent setTime = fileOp(FileOp::SetTime, "C:\\A.TXT");
        setTime.handle = 5;
        setTime.detail = "1994-03-07 13:45:58";
        // The event is not handed to the log object: start makes the log receive recorded events,
        // and finish ends that.
        eventRecord(setTime);
        MachineEvent close = fileOp(FileOp::Close, "C:\\A.TXT");
        close.handle = 5;
        close.answer = 1;
        close.bytes = 7;
        eventRecord(close);
        log.finish("the installation was completed (exit status 0)");
        eventRecord(close);  // after the end: not logged
    }
    std::string text = kvtest::readHostFile(path);
    std::vector<std::string> lines;
    size_t start = 0;
    // Collects only text that a newline ends, so the count of three also shows that the last line
    // is complete.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0], "an earlier run");
    // "2026-12-22 09:01:02.345 "
    ASSERT_GT(lines[1].size(), 24u);
    EXPECT_EQ(lines[1][4], '-');
    EXPECT_EQ(lines[1][19], '.');
    EXPECT_EQ(lines[1].substr(24),
              "file written: C:\\A.TXT, 7 bytes, date set 1994-03-07 13:45:58");
    EXPECT_EQ(lines[2].substr(24), "run ended: the installation was completed (exit status 0)");
}

TEST(InstallLog, ALogThatCannotBeWrittenIsAWarningOnly) {
    // /dev/full can be opened but fails when written to; the other path cannot be opened, as its
    // folder does not exist. Both ways of failing must end in the same warning.
    for (const char* path : {"/dev/full", "/nonexistent-folder/install.log"}) {
        // Capturing starts before the log does, because the warning may come as early as start.
        testing::internal::CaptureStderr();
        InstallLog log;
        log.start(path);
        MachineEvent key = event(EventKind::Key);
        key.code = 0x1C0D;
        eventRecord(key);
        eventRecord(key);
        log.finish("ended");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("warning: the log " + std::string(path)), std::string::npos) << err;
        // Said once, not at every line.
        EXPECT_EQ(err.find("warning", err.find("warning") + 1), std::string::npos) << err;
    }
}

TEST(InstallLog, AWarningHeldWhileTheTerminalShowsThePcIsSaidAtTheEnd) {
    testing::internal::CaptureStderr();
    InstallLog log;
    log.start("/dev/full");
    // Set after start but before the first event. The check below covers start too, so opening
    // /dev/full must not have warned by itself.
    log.holdWarnings(true);
    MachineEvent key = event(EventKind::Key);
    key.code = 0x1C0D;
    eventRecord(key);
    std::string during = testing::internal::GetCapturedStderr();
    EXPECT_EQ(during, "");
    // Fetching the captured text ended the first capture, so a second one is needed to see what
    // finish says.
    testing::internal::CaptureStderr();
    // finish gives out the held warning without holdWarnings(false) being called first.
    log.finish("ended");
    std::string after = testing::internal::GetCapturedStderr();
    EXPECT_NE(after.find("warning: the log /dev/full could not be written"), std::string::npos)
        << after;
}

}  // namespace
