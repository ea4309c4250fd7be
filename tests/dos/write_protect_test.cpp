// A write-protected floppy disk: reading works; every operation that would
// change the disk raises the write-protect critical error inside the call,
// and the disk is left as it was whatever the handler answers.
#include <set>

#include "tests/dos/dos_fixture.h"

namespace dostest {
namespace {

namespace fs = std::filesystem;

// Disk 1 in drive A is marked write-protected and disk 2 is not, and the tests try DOS calls on
// both to see when the critical-error handler runs. The handler records its arguments in
// protectCalls and returns protectAnswer, so a test picks the answer first and clears the record
// before the calls it counts. Harm to the disk shows as a difference between two tree() snapshots
// of its host folder, the first of them taken in SetUp.
struct ProtectCall {
    int code;
    int ax;
};
std::vector<ProtectCall> protectCalls;
int protectAnswer = CRIT_FAIL;

int protectHandler(int code, int ax) {
    protectCalls.push_back({code, ax});
    // Retry once with the writable second disk in the drive.
    if (protectAnswer == CRIT_RETRY) {
        // Index 1 is the second disk, whose flag is false, so the repeated call succeeds and the
        // handler is not entered again.
        dosInsertDisk('A', 1);
    }
    return protectAnswer;
}

std::set<std::string> tree(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // Name and content go into one string, so an entry added, removed, renamed or rewritten
        // changes the set.
        out.insert(e.path().string() + ":" +
                   (e.is_regular_file() ? readHostFile(e.path().string()) : std::string("dir")));
    }
    return out;
}

class WriteProtect : public DosTest {
   protected:
    void SetUp() override {
        DosTest::SetUp();
        writeHostFile(disk1 + "/README.TXT", "readme");
        fs::create_directories(disk1 + "/SUB");
        MachineProfile p = profile();
        // One flag for each disk of the drive, in disk order; the profile takes effect at the boot
        // that follows.
        p.drives[0].writeProtected = {true, false};
        boot(p);
        protectCalls.clear();
        protectAnswer = CRIT_FAIL;
        dosSetCriticalHandler(protectHandler);
        before = tree(disk1);
    }
    std::set<std::string> before;
};

struct Change {
    const char* what;
    std::function<bool()> run;  // true when the call failed, as it must
};

TEST_F(WriteProtect, EveryChangeRaisesTheErrorAndChangesNothing) {
    int reading = -1;
    const Change changes[] = {
        {"create", [] { return dosCreate("A:\\NEW.TXT", DOS_ATTR_NORMAL) == -1; }},
        {"create over a file", [] { return dosCreate("A:\\README.TXT", DOS_ATTR_NORMAL) == -1; }},
        {"text stream", [] { return dosFopen("A:\\README.TXT", "wt") == nullptr; }},
        {"delete", [] { return dosUnlink("A:\\README.TXT") == -1; }},
        {"rename", [] { return dosRename("A:\\README.TXT", "A:\\OTHER.TXT") == -1; }},
        {"mkdir", [] { return dosMkdir("A:\\NEWDIR") == -1; }},
        {"write",
         [&] {
             // The open succeeds, as it changes nothing by itself. The handle stays open for the
             // set-time case, which must therefore come after this one.
             reading = dosOpen("A:\\README.TXT", DOS_READWRITE);
             return reading >= 0 && dosWrite(reading, "x", 1) == -1;
         }},
        {"set time", [&] { return dosSetFileTime(reading, 0x2821, 0) == -1; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        protectCalls.clear();
        EXPECT_TRUE(c.run());
        EXPECT_EQ(dosLastError(), 19);
        ASSERT_EQ(protectCalls.size(), 1u);
        EXPECT_EQ(protectCalls[0].code, CRIT_ERR_WRITE_PROTECT);
        EXPECT_EQ(protectCalls[0].ax, 0x100);  // drive A, a write
    }
    dosClose(reading);
    EXPECT_EQ(dosReadFile("A:\\README.TXT"), "readme");
    EXPECT_EQ(tree(disk1), before);
}

TEST_F(WriteProtect, ReadingAndQueriesRaiseNothing) {
    EXPECT_EQ(dosReadFile("A:\\README.TXT"), "readme");
    DosFileStatus st;
    EXPECT_EQ(dosFileStatus("A:\\README.TXT", &st), 0);
    EXPECT_TRUE(protectCalls.empty());
}

TEST_F(WriteProtect, IgnoreWritesNothingAndRetrySeesAnotherDisk) {
    protectAnswer = CRIT_IGNORE;
    int h = dosOpen("A:\\README.TXT", DOS_READWRITE);
    ASSERT_GE(h, 0);
    // Ignore makes the write report 0 bytes, not -1, while a create has no handle to give and
    // still fails.
    EXPECT_EQ(dosWrite(h, "x", 1), 0);
    dosClose(h);
    EXPECT_EQ(dosCreate("A:\\NEW.TXT", DOS_ATTR_NORMAL), -1);
    EXPECT_EQ(tree(disk1), before);
    protectAnswer = CRIT_RETRY;
    protectCalls.clear();
    ASSERT_TRUE(dosWriteFile("A:\\NEW.TXT", "on disk 2"));
    // One call: the error on disk 1, after which the retry on disk 2 goes through.
    EXPECT_EQ(protectCalls.size(), 1u);
    EXPECT_EQ(readHostFile(disk2 + "/NEW.TXT"), "on disk 2");
    EXPECT_EQ(tree(disk1), before);
}

TEST_F(WriteProtect, HardDisksAndUnmarkedDisksAreWritable) {
    ASSERT_TRUE(dosWriteFile("C:\\NEW.TXT", "c"));
    ASSERT_TRUE(dosInsertDisk('A', 1));
    ASSERT_TRUE(dosWriteFile("A:\\NEW.TXT", "a"));
    EXPECT_TRUE(protectCalls.empty());
}

}  // namespace
}  // namespace dostest
