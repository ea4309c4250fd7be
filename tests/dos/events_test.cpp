// The machine's event record: what a DOS program does, as those outside the
// PC see it afterwards.
#include "platform/pc/events.h"

#include <string>
#include <vector>

#include "platform/dos/program.h"
#include "platform/pc/console.h"
#include "tests/dos/dos_fixture.h"

namespace dostest {
namespace {

// Runs DOS calls and small programs on a booted machine and compares the events they leave behind.
// eventsOf copies the events of one kind in their order, so a test can index them without minding
// what lies between; tests that care about the order across kinds read machineEvents directly. The
// programs given to runProgram are plain functions with the arguments of a main. The record is
// emptied by a boot but not by a program start, so what a test does beforehand, such as making a
// folder, is counted too.
std::vector<MachineEvent> eventsOf(EventKind kind) {
    std::vector<MachineEvent> out;
    for (const MachineEvent& e : machineEvents()) {
        if (e.kind == kind) {
            out.push_back(e);
        }
    }
    return out;
}

class Events : public DosTest {};

TEST_F(Events, BootStartsAnEmptyRecord) {
    ASSERT_TRUE(dosWriteFile("C:\\A.TXT", "a"));
    // Without this check a record that never held anything would also pass the test after the
    // boot.
    EXPECT_FALSE(machineEvents().empty());
    boot(profile());
    EXPECT_TRUE(machineEvents().empty());
}

TEST_F(Events, AFileWrittenIsOneCreateAndOneCloseWithItsSize) {
    ASSERT_TRUE(dosWriteFile("C:\\OUT.TXT", "hello, world"));
    std::vector<MachineEvent> ops = eventsOf(EventKind::FileOp);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].op, FileOp::Create);
    EXPECT_EQ(ops[0].text, "C:\\OUT.TXT");
    EXPECT_EQ(ops[0].code, 0);
    EXPECT_EQ(ops[0].drive, 'C');
    EXPECT_EQ(ops[0].host, cDir + "/OUT.TXT");
    EXPECT_EQ(ops[1].op, FileOp::Close);
    // The handle ties the close to its create. The write in between leaves no event of its own;
    // its 12 bytes show up in the close.
    EXPECT_EQ(ops[1].handle, ops[0].handle);
    EXPECT_EQ(ops[1].text, "C:\\OUT.TXT");
    EXPECT_EQ(ops[1].bytes, 12u);
    EXPECT_EQ(ops[1].answer, 1) << "written";
}

TEST_F(Events, ReadsAreQuietAndFailuresCarryTheirError) {
    writeHostFile(cDir + "/IN.TXT", "data");
    EXPECT_EQ(dosReadFile("C:\\IN.TXT"), "data");
    EXPECT_EQ(dosOpen("C:\\NONE.TXT", DOS_READ), -1);
    EXPECT_EQ(dosRename("C:\\IN.TXT", "C:\\NEW.TXT"), 0);
    EXPECT_EQ(dosUnlink("C:\\NEW.TXT"), 0);
    std::vector<MachineEvent> ops = eventsOf(EventKind::FileOp);
    // Four events for the open that worked, the open that failed, the rename and the delete.
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[0].op, FileOp::Open);  // the read and the close of a file only read: nothing
    EXPECT_EQ(ops[0].code, 0);
    EXPECT_EQ(ops[1].op, FileOp::Open);
    EXPECT_EQ(ops[1].text, "C:\\NONE.TXT");
    EXPECT_EQ(ops[1].code, DOSERR_FILE_NOT_FOUND);
    EXPECT_EQ(ops[2].op, FileOp::Rename);
    EXPECT_EQ(ops[2].detail, "C:\\NEW.TXT");
    // For a rename, text has the old name, while detail and host have the new one.
    EXPECT_EQ(ops[2].host, cDir + "/NEW.TXT");
    EXPECT_EQ(ops[3].op, FileOp::Delete);
    EXPECT_EQ(ops[3].code, 0);
}

TEST_F(Events, AFailedWriteIsRecorded) {
    int h = dosCreate("C:\\F.TXT", DOS_ATTR_NORMAL);
    ASSERT_GE(h, 0);
    // Makes the first write on C: fail. A write that succeeds leaves no event, so the one between
    // create and close is there only because of the failure.
    dosFailNth('C', DosOp::Write, 1);
    EXPECT_EQ(dosWrite(h, "x", 1), -1);
    dosClose(h);
    std::vector<MachineEvent> ops = eventsOf(EventKind::FileOp);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[1].op, FileOp::Write);
    EXPECT_NE(ops[1].code, 0);
    EXPECT_EQ(ops[1].text, "C:\\F.TXT");
}

// Answers each critical error with "fail", so the DOS call that met it returns an error to its
// caller.
int answerFail(int, int) {
    return CRIT_FAIL;
}

TEST_F(Events, DiskChangesAndCriticalErrorsWithTheirAnswer) {
    ASSERT_TRUE(dosEjectDisk('A'));
    // Must be set before the open, which meets the empty drive and asks the handler at once.
    dosSetCriticalHandler(answerFail);
    EXPECT_EQ(dosOpen("A:\\KV.001", DOS_READ), -1);
    ASSERT_TRUE(dosInsertDisk('a', 1));
    std::vector<MachineEvent> changes = eventsOf(EventKind::DiskChange);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].drive, 'A');
    // A disk of -1 means that the drive is empty. The insert was asked for with a small 'a' but is
    // recorded under 'A'.
    EXPECT_EQ(changes[0].disk, -1);
    EXPECT_EQ(changes[1].drive, 'A');
    EXPECT_EQ(changes[1].disk, 1);
    std::vector<MachineEvent> crit = eventsOf(EventKind::CriticalError);
    ASSERT_EQ(crit.size(), 1u);
    EXPECT_EQ(crit[0].drive, 'A');
    EXPECT_EQ(crit[0].code, CRIT_ERR_NOT_READY);
    EXPECT_EQ(crit[0].answer, CRIT_FAIL);
}

int waitsTwice(int, char**) {
    // Column 3 of row 2, both counted from 1, so the text appears in rows[1] behind two spaces.
    conGotoXY(3, 2);
    conPuts("Press a key");
    conGetch();
    conGetch();  // the scan code of an extended key: no second wait
    return 7;
}

TEST_F(Events, ProgramsWithTheirExitCodeAndTheScreenAtEachWait) {
    // The key is queued first, because the program runs to its end inside runProgram and nothing
    // could type it later.
    keys.type({kvtest::F3});
    EXPECT_EQ(runProgram(waitsTwice, "c:\\w.exe", {"one", "two"}), 7);
    const std::vector<MachineEvent>& all = machineEvents();
    std::vector<EventKind> kinds;
    for (const MachineEvent& e : all) {
        kinds.push_back(e.kind);
    }
    // Two calls of conGetch give one wait and one key: the second call only fetches the rest of
    // F3.
    EXPECT_EQ(kinds, (std::vector<EventKind>{EventKind::ProgramStart, EventKind::KeyWait,
                                             EventKind::Key, EventKind::ProgramEnd}));
    EXPECT_EQ(all[0].text, "C:\\W.EXE");
    EXPECT_EQ(all[0].detail, "one two");
    // The wait event carries the screen as it stood at that moment. Its rows come without trailing
    // blanks.
    std::vector<std::string> rows = eventScreenRows(all[1]);
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[1], "  Press a key");
    EXPECT_EQ(all[2].code, kvtest::F3);
    EXPECT_EQ(all[3].code, 7);
}

TEST_F(Events, TheDateSetOnAFileComesWithItsEvent) {
    int h = dosCreate("C:\\D.TXT", DOS_ATTR_NORMAL);
    ASSERT_GE(h, 0);
    // 1994-03-07 13:45:58
    unsigned date = ((1994 - 1980) << 9) | (3 << 5) | 7;
    // DOS keeps seconds in units of two, so 58 is stored as 29 and doubled again in the event's
    // text. An odd second could not be kept.
    unsigned time = (13 << 11) | (45 << 5) | (58 / 2);
    // The date is set through the open handle, so this comes before the close and is the second of
    // the three events.
    ASSERT_EQ(dosSetFileTime(h, date, time), 0);
    dosClose(h);
    std::vector<MachineEvent> ops = eventsOf(EventKind::FileOp);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[1].op, FileOp::SetTime);
    EXPECT_EQ(ops[1].detail, "1994-03-07 13:45:58");
    EXPECT_EQ(ops[1].text, "C:\\D.TXT");
    EXPECT_EQ(ops[2].detail, "") << "a close sets no date";
}

// Replaces AUTOEXEC.BAT the careful way (new text aside, old kept as a
// backup), makes a new CONFIG.SYS and touches a file that is no system file.
int changesSystemFiles(int, char**) {
    dosWriteFile("C:\\AUTOEXEC.NEW", "@ECHO OFF\r\nPATH C:\\KV\r\n");
    dosRename("C:\\AUTOEXEC.BAT", "C:\\AUTOEXEC.KVN");
    dosRename("C:\\AUTOEXEC.NEW", "C:\\AUTOEXEC.BAT");
    dosWriteFile("C:\\CONFIG.SYS", "FILES=30\r\n");
    // Only the file in the root counts as a system file, so the same name below SUB must leave no
    // such event.
    dosWriteFile("C:\\SUB\\AUTOEXEC.BAT", "not a system file\r\n");
    dosReadFile("C:\\AUTOEXEC.KVN");
    return 0;
}

// Opens one file for writing as well but writes nothing, to show that opening alone does not count
// as a change.
int readsSystemFiles(int, char**) {
    dosReadFile("C:\\AUTOEXEC.BAT");
    int h = dosOpen("C:\\CONFIG.SYS", DOS_READWRITE);
    dosClose(h);
    return 0;
}

TEST_F(Events, EachSystemFileChangedIsRecordedOnceWithItsTextBeforeAndAfter) {
    writeHostFile(cDir + "/AUTOEXEC.BAT", "@ECHO OFF\r\n");
    // The program writes into SUB without making it, so the folder has to be there first.
    ASSERT_EQ(dosMkdir("C:\\SUB"), 0);
    ASSERT_EQ(runProgram(changesSystemFiles, "C:\\CHANGE.EXE", {}), 0);
    std::vector<MachineEvent> changed = eventsOf(EventKind::SystemFile);
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].text, "C:\\AUTOEXEC.BAT");
    EXPECT_EQ(changed[0].host, cDir + "/AUTOEXEC.BAT");
    EXPECT_TRUE(changed[0].existedBefore);
    // The text from before the program, although the name was free for a moment between the two
    // renames.
    EXPECT_EQ(changed[0].before, "@ECHO OFF\r\n");
    EXPECT_TRUE(changed[0].existsAfter);
    EXPECT_EQ(changed[0].after, "@ECHO OFF\r\nPATH C:\\KV\r\n");
    EXPECT_EQ(changed[1].text, "C:\\CONFIG.SYS");
    EXPECT_FALSE(changed[1].existedBefore);
    EXPECT_EQ(changed[1].after, "FILES=30\r\n");
    // Recorded before the program's end, and only once.
    EXPECT_EQ(machineEvents().back().kind, EventKind::ProgramEnd);
    ASSERT_EQ(runProgram(readsSystemFiles, "C:\\READ.EXE", {}), 0);
    EXPECT_EQ(eventsOf(EventKind::SystemFile).size(), 2u) << "opened, not changed";
}

// Replaces AUTOEXEC.BAT as the installer does, and never gets to its end:
// the machine halts at the next wait for a key.
int replacesThenHalts(int, char**) {
    dosWriteFile("C:\\AUTOEXEC.NEW", "@ECHO OFF\r\nPATH C:\\KV\r\n");
    dosRename("C:\\AUTOEXEC.BAT", "C:\\AUTOEXEC.KVN");
    dosRename("C:\\AUTOEXEC.NEW", "C:\\AUTOEXEC.BAT");
    // Leaves the program by an exception, so anything noted only at its normal end would be
    // missing from the record.
    throw MachineHalt{125, "the key script is used up"};
}

TEST_F(Events, ASystemFileIsRecordedAsItTakesItsNewText) {
    writeHostFile(cDir + "/AUTOEXEC.BAT", "@ECHO OFF\r\n");
    EXPECT_THROW(runProgram(replacesThenHalts, "C:\\KINSTALN.EXE", {}), MachineHalt);
    const std::vector<MachineEvent>& events = machineEvents();
    size_t at = 0;
    // Looks for the rename that gave AUTOEXEC.BAT its new text, known by its destination in
    // detail.
    while (at < events.size() &&
           !(events[at].kind == EventKind::FileOp && events[at].op == FileOp::Rename &&
             events[at].detail == "C:\\AUTOEXEC.BAT")) {
        ++at;
    }
    // Covers both ways to fail: the rename was not found, or nothing was recorded after it.
    ASSERT_LT(at + 1, events.size());
    const MachineEvent& changed = events[at + 1];
    ASSERT_EQ(changed.kind, EventKind::SystemFile);
    EXPECT_EQ(changed.text, "C:\\AUTOEXEC.BAT");
    EXPECT_EQ(changed.before, "@ECHO OFF\r\n");
    EXPECT_EQ(changed.after, "@ECHO OFF\r\nPATH C:\\KV\r\n");
    EXPECT_FALSE(changed.unreadableBefore || changed.unreadableAfter);
    // Renamed away in between, it was not recorded as gone.
    EXPECT_EQ(eventsOf(EventKind::SystemFile).size(), 1u);
}

// A program that names files relative to its current directory: the record
// has their whole DOS paths.
int writesRelative(int, char**) {
    // Changing the directory leaves no file event, so the test finds four in all: its own mkdir,
    // the create, the close and the rename.
    dosChdir("C:\\SUB");
    dosWriteFile("HWTEST.BAT", "@echo off\r\n");
    dosRename("HWTEST.BAT", "..\\TOP.BAT");
    return 0;
}

TEST_F(Events, FilesAreRecordedByTheirWholeDosPath) {
    ASSERT_EQ(dosMkdir("C:\\SUB"), 0);
    ASSERT_EQ(runProgram(writesRelative, "C:\\REL.EXE", {}), 0);
    std::vector<MachineEvent> ops = eventsOf(EventKind::FileOp);
    ASSERT_EQ(ops.size(), 4u);                      // the test's own mkdir first
    EXPECT_EQ(ops[1].text, "C:\\SUB\\HWTEST.BAT");  // create
    EXPECT_EQ(ops[2].text, "C:\\SUB\\HWTEST.BAT");  // close
    EXPECT_EQ(ops[3].text, "C:\\SUB\\HWTEST.BAT");  // rename
    // "..\TOP.BAT" was given from C:\SUB, so the new name is recorded in the root as well as in
    // full.
    EXPECT_EQ(ops[3].detail, "C:\\TOP.BAT");
}

}  // namespace
}  // namespace dostest
