// The plain copy of an uncompressed distribution file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/files/files_fixture.h"

namespace kvtest {
namespace {

// Copies files with copyPlainFile between emulated DOS drives backed by host directories, then
// checks the result code, the progress values, the operation counts and the bytes left behind. A
// test boots the machine, puts a dated source on A:, arms a fault or scripts keys, copies, and
// reads the destination back through the host. The callback has no context argument, so its values
// collect in this shared vector, which must be empty before a copy whose calls are compared. The
// source helper opens and closes A: itself, so tests that count operations call dosClearFaults
// after it, which also restarts the counts.
std::vector<uint32_t> progressCalls;
// Receives the running total, not the size of the last block: a 40000-byte copy reports 32768 and
// then 40000.
void recordProgress(uint32_t bytes) {
    progressCalls.push_back(bytes);
}

// 15 June 1995, 10:30:14, as DOS packs them.
constexpr unsigned SOURCE_DATE = (15u << 9) | (6u << 5) | 15u;
// DOS keeps seconds in units of two, so 7 stands for 14; the packed value is 0x53C7.
constexpr unsigned SOURCE_TIME = (10u << 11) | (30u << 5) | 7u;

class PlainCopy : public FilesMachine {
   protected:
    // The vector outlives a fixture object, so values from an earlier test would otherwise still
    // be in it.
    void SetUp() override {
        FilesMachine::SetUp();
        progressCalls.clear();
    }
    // A source file on disk 1 with a known date and time.
    void source(const std::string& name, const std::string& bytes) {
        writeHostFile(disk1 + "/" + name, bytes);
        std::string path = "A:\\" + name;
        int h = dosOpen(path.c_str(), DOS_READWRITE);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_GE(h, 0);
        ASSERT_EQ(dosSetFileTime(h, SOURCE_DATE, SOURCE_TIME), 0);
        ASSERT_EQ(dosClose(h), 0);
    }
    void expectDestinationDate(const char* path) {
        int h = dosOpen(path, DOS_READ);
        ASSERT_GE(h, 0);
        unsigned date = 0;
        unsigned time = 0;
        EXPECT_EQ(dosGetFileTime(h, &date, &time), 0);
        // EXPECT rather than ASSERT, so that a wrong date still reaches the close below.
        EXPECT_EQ(date, SOURCE_DATE);
        EXPECT_EQ(time, SOURCE_TIME);
        dosClose(h);
    }
    // Creating a file yields a handle just as opening does, so both are weighed against the
    // closes. Only totals since the last restart of the counts are compared, separately for each
    // drive.
    void expectAllClosed() {
        for (char drive : {'A', 'C'}) {
            EXPECT_EQ(dosOpCount(drive, DosOp::Open) + dosOpCount(drive, DosOp::Create),
                      dosOpCount(drive, DosOp::Close))
                << drive;
        }
    }
};

// The copy moves 32768-byte blocks and stops after a read that comes back short, reporting that
// read too. With 40000 bytes the second read gives 7232 and ends it; with 32768 the first read is
// full, so a second, empty one is needed and the total is reported twice. An empty file still
// takes one read and one call with 0.
TEST_F(PlainCopy, BlocksCallbacksContentAndDate) {
    struct Case {
        size_t size;
        std::vector<uint32_t> calls;
    } cases[] = {
        {0, {0}},
        {1, {1}},
        {32768, {32768, 32768}},
        {40000, {32768, 40000}},
        {65536, {32768, 65536, 65536}},
        {100000, {32768, 65536, 98304, 100000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        boot();
        source("KVN.EXE", pattern(c.size));
        // This destination has no trailing backslash, unlike the root used elsewhere, so the copy
        // has to join directory and name itself.
        std::filesystem::create_directory(cDir + "/KVNIMBRA");
        progressCalls.clear();
        dosClearFaults();
        EXPECT_EQ(copyPlainFile("A:\\", "KVN.EXE", "C:\\KVNIMBRA", "KVN.EXE", recordProgress), 0);
        EXPECT_EQ(progressCalls, c.calls);
        // One callback follows each read, so the two counts agree.
        EXPECT_EQ(dosOpCount('A', DosOp::Read), static_cast<int>(c.calls.size()));
        EXPECT_EQ(readHostFile(cDir + "/KVNIMBRA/KVN.EXE"), pattern(c.size));
        expectAllClosed();
        expectDestinationDate("C:\\KVNIMBRA\\KVN.EXE");
        std::filesystem::remove_all(cDir + "/KVNIMBRA");
    }
}

// A null callback is allowed, and the destination name need not match the source name.
TEST_F(PlainCopy, NoCallbackGivenAndANewName) {
    boot();
    source("KVN.OV1", pattern(5000));
    EXPECT_EQ(copyPlainFile("A:\\", "KVN.OV1", "C:\\", "KVN.OVL", nullptr), 0);
    EXPECT_EQ(readHostFile(cDir + "/KVN.OVL"), pattern(5000));
    struct stat st;
    ASSERT_EQ(::stat((cDir + "/KVN.OVL").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);  // the copy is not read-only
}

TEST_F(PlainCopy, ExistingDestinationIsReplaced) {
    boot();
    source("KVN.EXE", "new");
    // The old file is far longer than the three new bytes, so a destination that was not truncated
    // would show its tail.
    writeHostFile(cDir + "/KVN.EXE", std::string(70000, 'o'));
    EXPECT_EQ(copyPlainFile("A:\\", "KVN.EXE", "C:\\", "KVN.EXE", recordProgress), 0);
    EXPECT_EQ(readHostFile(cDir + "/KVN.EXE"), "new");
}

TEST_F(PlainCopy, ReadOnlyDestinationFails) {
    boot();
    source("KVN.EXE", pattern(1000));
    writeHostFile(cDir + "/KVN.EXE", "old");
    ::chmod((cDir + "/KVN.EXE").c_str(), 0444);
    // Leaves out the open and close made by source(), so the counts of 1 below belong to the copy
    // alone.
    dosClearFaults();
    EXPECT_EQ(copyPlainFile("A:\\", "KVN.EXE", "C:\\", "KVN.EXE", recordProgress), 1);
    EXPECT_TRUE(progressCalls.empty());
    EXPECT_EQ(readHostFile(cDir + "/KVN.EXE"), "old");
    // The source was opened before the destination failed, and must be closed on that path as
    // well.
    EXPECT_EQ(dosOpCount('A', DosOp::Open), 1);
    EXPECT_EQ(dosOpCount('A', DosOp::Close), 1);
    ::chmod((cDir + "/KVN.EXE").c_str(), 0644);
}

TEST_F(PlainCopy, DiskFillingDuringTheCopyLeavesThePartialFile) {
    boot();
    source("KVN.EXE", pattern(100000));
    dosClearFaults();
    // The first block fits; of the second, only 7232 bytes do. That short write counts as a
    // failure and is not reported, but its bytes stay in the file.
    dosFullAfter('C', 40000);
    EXPECT_EQ(copyPlainFile("A:\\", "KVN.EXE", "C:\\", "KVN.EXE", recordProgress), 1);
    EXPECT_EQ(progressCalls, std::vector<uint32_t>{32768});
    EXPECT_EQ(readHostFile(cDir + "/KVN.EXE"), pattern(40000));
    expectAllClosed();
}

TEST_F(PlainCopy, FailuresOfTheDiskOperations) {
    struct Case {
        const char* what;
        char drive;
        DosOp op;
        // Which matching operation fails, counted from 1 after dosClearFaults.
        int n;
        std::vector<uint32_t> calls;
        size_t left;  // bytes in the destination afterwards
    } cases[] = {
        {"second read", 'A', DosOp::Read, 2, {32768}, 32768},
        {"first read", 'A', DosOp::Read, 1, {}, 0},
        {"first write", 'C', DosOp::Write, 1, {}, 0},
        {"closing the destination", 'C', DosOp::Close, 1, {32768, 50000}, 50000},
        {"creating the destination", 'C', DosOp::Create, 1, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot();
        source("KVN.EXE", pattern(50000));
        progressCalls.clear();
        dosClearFaults();
        dosFailNth(c.drive, c.op, c.n);
        EXPECT_EQ(copyPlainFile("A:\\", "KVN.EXE", "C:\\", "KVN.EXE", recordProgress), 1);
        EXPECT_EQ(progressCalls, c.calls);
        EXPECT_EQ(dosOpCount('A', DosOp::Open), dosOpCount('A', DosOp::Close));
        // These failures are returned to the caller without a prompt.
        EXPECT_EQ(keys.waits, 0);
        dosClearFaults();
        // When the create fails there is no destination to read.
        if (c.op != DosOp::Create) {
            EXPECT_EQ(readHostFile(cDir + "/KVN.EXE"), pattern(c.left));
        }
        std::filesystem::remove(cDir + "/KVN.EXE");
    }
}

TEST_F(PlainCopy, MissingSourceAsksForTheDiskAndTriesAgain) {
    boot();
    keys.type({ESC, ENTER, ENTER});
    // Wait 1 gets Esc, which is ignored. Enter at wait 2 retries while the file is still missing,
    // so the prompt returns, and the file appears just before the Enter of wait 3.
    keys.onWait = [&](int wait) {
        if (wait == 3) {
            writeHostFile(disk1 + "/KVN.EXE", pattern(300));
        }
    };
    EXPECT_EQ(copyPlainFile("A:\\", "KVN.EXE", "C:\\", "KVN.EXE", recordProgress), 0);
    EXPECT_EQ(keys.waits, 3);
    EXPECT_EQ(progressCalls, std::vector<uint32_t>{300});
    EXPECT_EQ(readHostFile(cDir + "/KVN.EXE"), pattern(300));
}

TEST_F(PlainCopy, F3AtTheMissingFilePromptOnDiskTwoAsksForDiskOne) {
    boot();
    // With disk 2 in the drive, F3 does not end at once: a second prompt asks for disk 1, and the
    // x answers it.
    installation->settings.currentDisk = 2;
    keys.type({F3, key('x')});
    EXPECT_EQ(
        exitCodeOf([] { copyPlainFile("A:\\", "KVN.EXE", "C:\\", "KVN.EXE", recordProgress); }), 0);
    ASSERT_EQ(keys.screens.size(), 2u);
    EXPECT_EQ(trimmed(snapshotRow(keys.screens[1], 14, 18, 63)),
              "     Kestrove Nimbra Installation Disk #1");
    EXPECT_FALSE(hostExists(cDir + "/KVN.EXE"));
}

// A path that kept its buffer would starve the next copy. Success, a failed create and a full disk
// are each followed by another copy, and zero waits show that the low memory page never came up.
TEST_F(PlainCopy, TheBufferIsGivenBackAfterEveryCopy) {
    // The heap holds one transfer buffer and no more.
    boot(0, 0, "1.44M", COPY_BUFFER_SIZE + 1024);
    source("KVN.EXE", pattern(40000));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(copyPlainFile("A:\\", "KVN.EXE", "C:\\", "KVN.EXE", recordProgress), 0);
    }
    dosFailNth('C', DosOp::Create, 1);
    EXPECT_EQ(copyPlainFile("A:\\", "KVN.EXE", "C:\\", "KVN.EXE", recordProgress), 1);
    dosClearFaults();
    dosFullAfter('C', 100);
    EXPECT_EQ(copyPlainFile("A:\\", "KVN.EXE", "C:\\", "KVN.EXE", recordProgress), 1);
    dosClearFaults();
    EXPECT_EQ(copyPlainFile("A:\\", "KVN.EXE", "C:\\", "KVN.EXE", recordProgress), 0);
    EXPECT_EQ(keys.waits, 0);
}

TEST_F(PlainCopy, NoRoomForTheBufferShowsTheLowMemoryPageAndEnds) {
    // One byte less than the buffer needs.
    boot(0, 0, "1.44M", COPY_BUFFER_SIZE - 1);
    source("KVN.EXE", pattern(10));
    keys.type({ENTER});
    EXPECT_EQ(
        exitCodeOf([] { copyPlainFile("A:\\", "KVN.EXE", "C:\\", "KVN.EXE", recordProgress); }), 0);
    EXPECT_EQ(keys.waits, 1);
    EXPECT_EQ(consoleCursorShape(), CURSOR_NORMAL);
    // The program ends before a destination exists.
    EXPECT_FALSE(hostExists(cDir + "/KVN.EXE"));
    EXPECT_TRUE(progressCalls.empty());
}

TEST_F(PlainCopy, WriteProtectedDiskShowsTheFloppyPromptAndF3Ends) {
    aWriteProtected = {true, false};
    writeHostFile(disk1 + "/README.TXT", "readme");
    boot();
    // The prompt comes from this handler, called during the failing DOS operation, not from
    // copyPlainFile.
    dosSetCriticalHandler(floppyErrorHandler);
    installation->settings.currentDisk = 1;
    keys.type({ENTER, F3});
    EXPECT_EQ(exitCodeOf([] { copyPlainFile("A:\\", "README.TXT", "A:\\", "COPY.TXT", nullptr); }),
              0);
    EXPECT_EQ(keys.waits, 2);  // Enter retried: the error came again
    ASSERT_FALSE(keys.screens.empty());
    EXPECT_EQ(trimmed(snapshotRow(keys.screens[0], 12, 10, 71)),
              "An error occurred while the installation program was reading");
    EXPECT_EQ(readHostFile(disk1 + "/README.TXT"), "readme");
    EXPECT_FALSE(hostExists(disk1 + "/COPY.TXT"));
}

// A destination typed as the source root: each plain file would be emptied
// for a copy of itself.
TEST_F(PlainCopy, ADestinationThatIsItsOwnSourceIsLeftUntouched) {
    boot();
    source("README.TXT", pattern(40000));
    // The same directory in three spellings, with the file name in lower case, so comparing the
    // path strings as typed would not reveal the match.
    for (const char* dir : {"A:\\", "a:\\.", "A:\\SUB\\.."}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(copyPlainFile("A:\\", "README.TXT", dir, "readme.txt", recordProgress), 0);
        EXPECT_EQ(readHostFile(disk1 + "/README.TXT"), pattern(40000));
        expectDestinationDate("A:\\README.TXT");
    }
    expectAllClosed();
    // Creating the destination would have truncated the source, so no create may happen, although
    // the copy reports success.
    EXPECT_EQ(dosOpCount('A', DosOp::Create), 0);
}

}  // namespace
}  // namespace kvtest
