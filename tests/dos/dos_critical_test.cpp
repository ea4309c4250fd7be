// The critical-error hook: called inside the failing operation with the
// error code and device word; retry, ignore, fail and abort; the system's
// own handler; injected faults on the drives.
#include <functional>

#include "platform/pc/program_state.h"
#include "tests/dos/dos_fixture.h"

namespace dostest {
namespace {

// One run of the hook as the handler saw it. The tests read ax as the device word: the low byte is
// the drive counted from 0 (A is 0, B is 1, C is 2), 0x100 marks a write, and 0x8000 is clear for
// a disk drive.
struct Call {
    int code;
    int ax;
};
// The hook is a plain function with no context argument, so what it records has to live at file
// scope. SetUp empties it, which keeps one test's calls out of the next.
std::vector<Call> calls;
// The number of recorded calls picks the answer, so clearing calls also starts this list again
// from its first entry.
std::vector<int> answers;  // given in turn; the last one repeats
// Runs inside the failing operation, after the call is recorded and before the answer is given.
// Tests use it to change a disk at the moment a user would.
std::function<void()> onCall;

// The call is recorded first, so the index of this call is size minus one. With RETRY, RETRY,
// RETRY, FAIL the fourth call has index 3 and gets FAIL, and a fifth would get FAIL too. With no
// answers set the handler says FAIL, so an unexpected critical error ends the operation instead of
// looping.
int recordingHandler(int code, int ax) {
    calls.push_back({code, ax});
    if (onCall) {
        onCall();
    }
    size_t i = calls.size() - 1;
    return answers.empty() ? CRIT_FAIL : answers[i < answers.size() ? i : answers.size() - 1];
}

// Boots a machine with a second floppy drive and puts the recording handler in place. Faults
// builds on this set-up.
class Critical : public DosOnBothBackends {
   protected:
    void SetUp() override {
        DosOnBothBackends::SetUp();
        MachineProfile p = profile();
        // B: is a copy of A: with a letter and a disk folder of its own, which lets a test tell
        // the drive number in ax from a constant 0.
        DriveProfile b = p.drives[0];
        b.letter = 'B';
        b.disks = {tmp.sub("bdisk")};
        p.drives.push_back(b);
        boot(p);
        writeHostFile(disk1 + "/KV.001", "file list");
        calls.clear();
        answers.clear();
        onCall = nullptr;
        // Installed last, after the boot and after the record is emptied, so a test begins with no
        // calls counted.
        dosSetCriticalHandler(recordingHandler);
    }
    void TearDown() override {
        // Dropped before the base class tears down, so a critical error raised there can no longer
        // run a test's disk change.
        onCall = nullptr;
        DosOnBothBackends::TearDown();
    }
};

TEST_P(Critical, MissingDiskCallsTheHandlerWithTheDrive) {
    ASSERT_TRUE(dosEjectDisk('A'));
    ASSERT_TRUE(dosEjectDisk('B'));
    answers = {CRIT_FAIL};
    EXPECT_EQ(dosOpen("A:\\KV.001", DOS_READ), -1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, CRIT_ERR_NOT_READY);
    EXPECT_EQ(calls[0].ax, 0);
    EXPECT_EQ(dosOpen("B:\\KV.001", DOS_READ), -1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].ax & 0xFF, 1);
    EXPECT_EQ(calls[1].ax & 0x8000, 0);
    // A write sets AH bit 0, as DOS does; the low byte stays the drive.
    EXPECT_EQ(dosCreate("A:\\NEW.TXT", 0), -1);
    ASSERT_EQ(calls.size(), 3u);
    // 0x100 is the write bit with drive 0 in the low byte; the open of the same drive above gave
    // plain 0.
    EXPECT_EQ(calls[2].ax, 0x100);
    EXPECT_EQ(dosLastError(), DOSERR_NOT_READY);
}

// Each operation must report failure after one handler call. A rename names two paths and a temp
// name could try many letters, yet each asks once, so the eleven operations make eleven calls.
TEST_P(Critical, FailReturnsTheErrorFromEveryOperation) {
    ASSERT_TRUE(dosEjectDisk('A'));
    answers = {CRIT_FAIL};
    DosFileStatus st;
    char dir[80];
    DiskFree f;
    char templ[] = "A:\\TMXXXXXX";
    EXPECT_EQ(dosOpen("A:\\KV.001", DOS_READ), -1);
    EXPECT_EQ(dosCreate("A:\\X", 0), -1);
    EXPECT_EQ(dosFileStatus("A:\\KV.001", &st), -1);
    EXPECT_EQ(dosMkdir("A:\\D"), -1);
    EXPECT_EQ(dosChdir("A:\\"), -1);
    EXPECT_EQ(dosUnlink("A:\\KV.001"), -1);
    EXPECT_EQ(dosRename("A:\\KV.001", "A:\\KV.002"), -1);
    // Here and in dosGetDiskFree drives count from 1 with A: as 1, while the handler's ax counts
    // from 0.
    EXPECT_EQ(dosGetCurDir(1, dir, sizeof dir), -1);
    dosGetDiskFree(1, &f);
    // dosGetDiskFree returns nothing, so failure shows as 0xFFFF in this field.
    EXPECT_EQ(f.sectorsPerCluster, 0xFFFFu);
    EXPECT_EQ(dosMakeTempName(templ), nullptr);
    EXPECT_EQ(dosFopen("A:\\KV.001", "r"), nullptr);
    EXPECT_EQ(calls.size(), 11u);
    // The failed delete and rename left the file on the host as it was.
    EXPECT_TRUE(hostExists(disk1 + "/KV.001"));
}

TEST_P(Critical, RetryRepeatsTheOperation) {
    ASSERT_TRUE(dosEjectDisk('A'));
    // The user puts the disk in while the handler runs, then answers retry.
    onCall = [] { dosInsertDisk('A', 0); };
    answers = {CRIT_RETRY};
    int h = dosOpen("A:\\KV.001", DOS_READ);
    // Handles below 5 are the standard ones, so a file opened by the program gets 5 or more.
    EXPECT_GE(h, 5);
    EXPECT_EQ(calls.size(), 1u);
    dosClose(h);

    // Retry while the disk stays out calls the handler again each time.
    onCall = nullptr;
    calls.clear();
    ASSERT_TRUE(dosEjectDisk('A'));
    answers = {CRIT_RETRY, CRIT_RETRY, CRIT_RETRY, CRIT_FAIL};
    EXPECT_EQ(dosOpen("A:\\KV.001", DOS_READ), -1);
    // Three retries each run into the empty drive again, and the fourth call gets FAIL: four calls
    // for one open.
    EXPECT_EQ(calls.size(), 4u);
}

TEST_P(Critical, IgnoreGivesTheDocumentedResults) {
    // Opened while the disk is still in, so that the read below has a good handle and meets
    // nothing but the missing disk.
    int h = dosOpen("A:\\KV.001", DOS_READ);
    ASSERT_GE(h, 5);
    ASSERT_TRUE(dosEjectDisk('A'));
    answers = {CRIT_IGNORE};
    // Filled beforehand so that the empty string below proves the call wrote to the buffer.
    char dir[80] = "junk";
    EXPECT_EQ(dosGetCurDir(1, dir, sizeof dir), 0);  // success, empty path
    EXPECT_STREQ(dir, "");
    DosFileStatus st;
    EXPECT_EQ(dosFileStatus("A:\\KV.001", &st), -1);  // not found
    char buf[16];
    EXPECT_EQ(dosRead(h, buf, sizeof buf), 0);  // nothing read
    EXPECT_EQ(dosOpen("A:\\KV.001", DOS_READ), -1);
    DiskFree f;
    dosGetDiskFree(1, &f);
    EXPECT_EQ(f.sectorsPerCluster, 0xFFFFu);
    // The directory, status, read, open and free-space calls made one call each.
    EXPECT_EQ(calls.size(), 5u);
    EXPECT_EQ(dosClose(h), 0);  // closing needs no disk
    EXPECT_EQ(calls.size(), 5u);

    int w = dosCreate("C:\\W.TXT", 0);
    ASSERT_GE(w, 5);
    // A hard disk cannot be ejected, so the not-ready state is set on the drive directly.
    dosNotReady('C');
    EXPECT_EQ(dosWrite(w, "data", 4), 0);  // nothing claimed as written
    // 0x102 is the write bit, 0x100, plus drive 2 for C:.
    EXPECT_EQ(calls.back().ax, 0x102);
    dosClearFaults();
    dosClose(w);
}

// Abort does not come back as an error value: ProgramExit is thrown out of dosOpen itself.
// Reaching the line after the open is therefore a failure.
TEST_P(Critical, AbortEndsTheProgram) {
    ASSERT_TRUE(dosEjectDisk('A'));
    answers = {CRIT_ABORT};
    try {
        dosOpen("A:\\KV.001", DOS_READ);
        ADD_FAILURE() << "the open returned";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(calls.size(), 1u);
}

TEST_P(Critical, ReadingAFileWhoseDiskWasChanged) {
    writeHostFile(disk1 + "/DATA.BIN", "abcdef");
    int h = dosOpen("A:\\DATA.BIN", DOS_READ);
    ASSERT_GE(h, 5);
    char buf[3];
    EXPECT_EQ(dosRead(h, buf, 3), 3);
    // The handle belongs to disk 0, so with disk 1 in the drive the next read cannot go on. The
    // handler puts disk 0 back and the retry continues at offset 3, giving "def" and neither "abc"
    // nor bytes of the other disk.
    ASSERT_TRUE(dosInsertDisk('A', 1));
    onCall = [] { dosInsertDisk('A', 0); };
    answers = {CRIT_RETRY};
    EXPECT_EQ(dosRead(h, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "def");
    EXPECT_EQ(calls.size(), 1u);
    dosClose(h);
}

// The state is not used up by the call that reports it: two opens give two handler calls. Putting
// in the disk that was already there ends it, and the count staying at 2 shows the later open
// asked nothing.
TEST_P(Critical, NotReadyLastsUntilADiskIsInserted) {
    dosNotReady('A');
    answers = {CRIT_FAIL};
    EXPECT_EQ(dosOpen("A:\\KV.001", DOS_READ), -1);
    EXPECT_EQ(dosOpen("A:\\KV.001", DOS_READ), -1);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].ax, 0);
    ASSERT_TRUE(dosInsertDisk('A', 0));
    int h = dosOpen("A:\\KV.001", DOS_READ);
    EXPECT_GE(h, 5);
    dosClose(h);
    EXPECT_EQ(calls.size(), 2u);

    dosNotReady('C');  // a hard disk stays not ready until the faults are cleared
    EXPECT_EQ(dosOpen("C:\\X", DOS_READ), -1);
    EXPECT_EQ(calls.back().ax, 2);
    dosClearFaults();
    ASSERT_TRUE(dosWriteFile("C:\\X", "x"));
}

TEST_P(Critical, SystemHandlerAsksAbortRetryFail) {
    // Feeds scripted keys to the prompt and collects what the handler prints.
    struct Capture : kvtest::ScriptedKeys {
        std::string out;
        void programOutput(int, const char* text, size_t len) override { out.append(text, len); }
    } capture;
    machineSetFrontEnd(&capture);
    dosSetCriticalHandler(dosDefaultCriticalHandler);
    ASSERT_TRUE(dosEjectDisk('A'));
    // x and F3 are no answers and are passed over without an echo. r retries, the disk is still
    // out and the prompt comes again, and F then fails the open. Small and capital letters both
    // count.
    capture.type({kvtest::key('x'), kvtest::F3, kvtest::key('r'), kvtest::key('F')});
    EXPECT_EQ(dosOpen("A:\\KV.001", DOS_READ), -1);
    const std::string prompt = "\r\nNot ready reading drive A\r\nAbort, Retry, Fail?";
    EXPECT_EQ(capture.out, prompt + "r\r\n" + prompt + "F\r\n");
    // Nothing left over means the handler read each of the four keys.
    EXPECT_TRUE(capture.keys.empty());

    capture.out.clear();
    capture.type({kvtest::key('A')});
    EXPECT_THROW(dosOpen("A:\\KV.001", DOS_READ), ProgramExit);
    EXPECT_EQ(capture.out, prompt + "A\r\n");
    // The fixture's own keys go back in before capture goes out of scope.
    machineSetFrontEnd(&keys);
}

TEST_P(Critical, ProgramStartPutsTheSystemHandlerBack) {
    EXPECT_EQ(dosGetCriticalHandler(), &recordingHandler);
    programStateResetAll();
    EXPECT_EQ(dosGetCriticalHandler(), &dosDefaultCriticalHandler);
    // Setting null selects the system's handler, so the getter still returns a function that can
    // be called.
    dosSetCriticalHandler(nullptr);
    EXPECT_EQ(dosGetCriticalHandler(), &dosDefaultCriticalHandler);
}

// ---- injected faults ----

struct FaultCase {
    const char* name;
    // The kind the fault is aimed at. A run may do other kinds as well, but it must do this one
    // exactly once, because the test takes runs and counted operations as equal.
    DosOp op;
    std::function<bool()> run;  // one operation of the kind; true when it succeeded
};

// Opened by Faults::SetUp. They sit at file scope because the operations in the table are lambdas
// without captures.
int readHandle = -1;
int writeHandle = -1;
// The number in the file's present name, C:\R0 at first.
int renameCounter = 0;

// Runs the tests of Critical twice, with disks kept as folders and as images.
INSTANTIATE_TEST_SUITE_P(Backends, Critical, ::testing::Values(Backend::Folder, Backend::Image),
                         backendName);

std::vector<FaultCase> faultCases() {
    return {
        {"open", DosOp::Open,
         [] {
             int h = dosOpen("C:\\SRC.TXT", DOS_READ);
             return h >= 0 && dosClose(h) == 0;
         }},
        {"create", DosOp::Create,
         [] {
             int h = dosCreate("C:\\NEW.TXT", 0);
             return h >= 0 && dosClose(h) == 0;
         }},
        {"read", DosOp::Read,
         [] {
             char c;
             // Back to the start, so that a run has a byte to read however many went before it.
             dosSeek(readHandle, 0, DOS_SEEK_SET);
             return dosRead(readHandle, &c, 1) == 1;
         }},
        {"write", DosOp::Write, [] { return dosWrite(writeHandle, "w", 1) == 1; }},
        {"close", DosOp::Close,
         [] {
             int h = dosOpen("C:\\SRC.TXT", DOS_READ);
             return h >= 0 && dosClose(h) == 0;
         }},
        {"rename", DosOp::Rename,
         [] {
             std::string from = "C:\\R" + std::to_string(renameCounter);
             std::string to = "C:\\R" + std::to_string(renameCounter + 1);
             bool ok = dosRename(from.c_str(), to.c_str()) == 0;
             // Moves on only after a success. A failed rename leaves the file under its old name,
             // and the next run must start from that name.
             renameCounter += ok ? 1 : 0;
             return ok;
         }},
        {"delete", DosOp::Delete,
         [] {
             // Made anew for each run, since a successful delete took the last one away. The
             // create and write this needs are other kinds and do not disturb the delete count.
             dosWriteFile("C:\\DEL.TXT", "d");
             return dosUnlink("C:\\DEL.TXT") == 0;
         }},
    };
}

// Adds the files and open handles that the fault table works on.
class Faults : public Critical {
   protected:
    void SetUp() override {
        Critical::SetUp();
        writeHostFile(cDir + "/SRC.TXT", "source");
        writeHostFile(cDir + "/R0", "r");
        renameCounter = 0;
        readHandle = dosOpen("C:\\SRC.TXT", DOS_READ);
        writeHandle = dosCreate("C:\\OUT.TXT", 0);
        ASSERT_GE(readHandle, 5);
        ASSERT_GE(writeHandle, 5);
        // Opening the two handles was itself counted on C:, so the counts are set back to 0 before
        // the test begins.
        dosClearFaults();
    }
};

INSTANTIATE_TEST_SUITE_P(Backends, Faults, ::testing::Values(Backend::Folder, Backend::Image),
                         backendName);

TEST_P(Faults, AnInjectedFaultGivesTheErrorDosGivesForIt) {
    char c;
    dosFailNth('C', DosOp::Read, 1);
    EXPECT_EQ(dosRead(readHandle, &c, 1), -1);
    EXPECT_EQ(dosLastError(), DOSERR_READ_FAULT);
    dosFailNth('C', DosOp::Write, 1);
    EXPECT_EQ(dosWrite(writeHandle, "w", 1), -1);
    EXPECT_EQ(dosLastError(), DOSERR_WRITE_FAULT);
    dosFailNth('C', DosOp::Open, 1);
    EXPECT_EQ(dosOpen("C:\\SRC.TXT", DOS_READ), -1);
    EXPECT_EQ(dosLastError(), DOSERR_ACCESS_DENIED);
}

// A fault for operation 2 lets one run pass, fails the next and lets the third pass. The count is
// then 3, so the failed operation counts too. With the last argument true it fails from operation
// 1 onwards until the faults are cleared.
TEST_P(Faults, NthOperationFailsOnceOrPersistently) {
    for (FaultCase& c : faultCases()) {
        ASSERT_TRUE(c.run()) << c.name;
        dosClearFaults();
        dosFailNth('C', c.op, 2);
        EXPECT_TRUE(c.run()) << c.name;
        EXPECT_FALSE(c.run()) << c.name;  // the second from now
        EXPECT_TRUE(c.run()) << c.name;   // once only
        EXPECT_EQ(dosOpCount('C', c.op), 3) << c.name;

        dosFailNth('C', c.op, 1, true);
        EXPECT_FALSE(c.run()) << c.name;
        EXPECT_FALSE(c.run()) << c.name;
        EXPECT_FALSE(c.run()) << c.name;
        dosClearFaults();
        EXPECT_EQ(dosOpCount('C', c.op), 0) << c.name;
        EXPECT_TRUE(c.run()) << c.name;
    }
    EXPECT_TRUE(calls.empty());  // an injected fault is no critical error
}

// The lasting fault on opens of C: must touch neither a create there nor an open on A:. The
// refused open still counts as 1, and a drive that does not exist has a count of 0.
TEST_P(Faults, KindsAndDrivesAreCountedApart) {
    dosClearFaults();
    dosFailNth('C', DosOp::Open, 1, true);
    int h = dosCreate("C:\\MADE.TXT", 0);  // a create is no open
    ASSERT_GE(h, 5);
    EXPECT_EQ(dosWrite(h, "abc", 3), 3);
    EXPECT_EQ(dosClose(h), 0);
    EXPECT_EQ(dosOpen("C:\\MADE.TXT", DOS_READ), -1);
    int a = dosOpen("A:\\KV.001", DOS_READ);  // another drive
    EXPECT_GE(a, 5);
    dosClose(a);
    EXPECT_EQ(dosOpCount('C', DosOp::Create), 1);
    EXPECT_EQ(dosOpCount('C', DosOp::Open), 1);
    EXPECT_EQ(dosOpCount('C', DosOp::Write), 1);
    EXPECT_EQ(dosOpCount('C', DosOp::Close), 1);
    EXPECT_EQ(dosOpCount('A', DosOp::Open), 1);
    EXPECT_EQ(dosOpCount('Q', DosOp::Open), 0);
}

TEST_P(Faults, FailedCloseStillGivesTheHandleBack) {
    dosFailNth('C', DosOp::Close, 1);
    int h = dosOpen("C:\\SRC.TXT", DOS_READ);
    EXPECT_EQ(dosClose(h), -1);
    // The first close failed by the fault, which is spent; this one fails because the handle is
    // already free. The next open getting the same number confirms it.
    EXPECT_EQ(dosClose(h), -1);
    EXPECT_EQ(dosOpen("C:\\SRC.TXT", DOS_READ), h);
}

TEST_P(Faults, StreamFaultsCountPerUnderlyingOperation) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += "a line of text\r\n";  // 3,200 bytes: seven buffers of 512
    }
    // An image that DOS holds files open on is not written from outside.
    if (onImages()) {
        ASSERT_TRUE(dosWriteFile("C:\\LINES.TXT", text));
    } else {
        writeHostFile(cDir + "/LINES.TXT", text);
    }
    dosClearFaults();
    // Counting is by buffer and not by line. Each line is 16 bytes, so 32 fill a buffer of 512 and
    // two good reads give 64 whole lines before the third fails.
    dosFailNth('C', DosOp::Read, 3);
    DosStream* s = dosFopen("C:\\LINES.TXT", "r");
    char line[64];
    int lines = 0;
    while (dosFgets(line, sizeof line, s)) {
        ++lines;
    }
    EXPECT_EQ(dosFerror(s), 1);
    EXPECT_EQ(lines, 1024 / 16);  // the two buffers read before the failure
    dosFclose(s);

    dosFailNth('C', DosOp::Write, 2);
    s = dosFopen("C:\\OUT.TXT", "w");
    // A hundred lines are at least 1,500 bytes, so the second buffer of 512 is written inside this
    // loop and the error shows before the close.
    for (int i = 0; i < 100; ++i) {
        dosFputs("a line of text\n", s);
    }
    EXPECT_EQ(dosFerror(s), 1);
    // The close itself was given no fault: it reports the write that failed earlier.
    EXPECT_EQ(dosFclose(s), -1);
}

// Ten bytes of room: 6 fit, then 4 of the next 6, then none. A full disk shows as a short count,
// not as -1, and the handler is not called.
TEST_P(Faults, FullAfterSoManyBytes) {
    dosFullAfter('C', 10);
    int h = dosCreate("C:\\F.BIN", 0);
    EXPECT_EQ(dosWrite(h, "123456", 6), 6);
    EXPECT_EQ(dosWrite(h, "789abc", 6), 4);
    EXPECT_EQ(dosWrite(h, "x", 1), 0);
    dosClose(h);
    EXPECT_EQ(readHostFile(cDir + "/F.BIN"), "123456789a");
    EXPECT_TRUE(dosWriteFile("A:\\OTHER.BIN", "fine"));  // only drive C is full
    dosClearFaults();
    EXPECT_TRUE(dosWriteFile("C:\\G.BIN", "again"));
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace dostest
