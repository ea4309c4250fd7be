// The distribution file list KV.001.
#include <unistd.h>

#include <string>

#include "tests/files/files_fixture.h"

namespace kvtest {
namespace {

// One 40-byte record as it lies on the disk.
std::string record(const std::string& source, const std::string& dest, uint32_t sourceSize,
                   uint32_t installedSize, uint8_t continuation, uint8_t compressed, uint8_t small,
                   uint8_t large) {
    // Names take bytes 0-13 and 14-27, the two sizes 28-31 and 32-35, and the four single-byte
    // values 36-39. The zero fill ends a name under 14 characters with a NUL; one of 14 fills its
    // field and has none.
    std::string r(40, '\0');
    r.replace(0, std::min<size_t>(source.size(), 14), source.substr(0, 14));
    r.replace(14, std::min<size_t>(dest.size(), 14), dest.substr(0, 14));
    // Low byte first, as an x86 program stores a 32-bit number: 0x01020304 lands in bytes 28 to 31
    // as 04 03 02 01.
    for (int i = 0; i < 4; ++i) {
        r[28 + i] = static_cast<char>(sourceSize >> (8 * i));
        r[32 + i] = static_cast<char>(installedSize >> (8 * i));
    }
    r[36] = static_cast<char>(continuation);
    r[37] = static_cast<char>(compressed);
    r[38] = static_cast<char>(small);
    r[39] = static_cast<char>(large);
    return r;
}

// Record i carries its index in its name and sizes, so one decoded into the wrong slot shows up:
// record 3 is FILE3.DAT with sizes 1003 and 2003, compressed 1 and small set 2.
std::string numberedList(int records) {
    std::string list;
    for (int i = 0; i < records; ++i) {
        std::string name = "FILE" + std::to_string(i) + ".DAT";
        list += record(name, name, 1000u + i, 2000u + i, 0, i % 2, 1 + i % 2, 1);
    }
    return list;
}

int otherHandler(int, int) {
    return CRIT_FAIL;
}

class FileList : public FilesMachine {
   protected:
    std::string kv() const { return disk1 + "/KV.001"; }
};

// The first record's sizes have four different bytes each, and one has its top bit set, so swapped
// bytes or a signed reading would fail. The second's sizes need more than 16 bits.
TEST_F(FileList, RecordsAreDecodedInOrder) {
    boot();
    writeHostFile(kv(), record("KVN.EXE", "KVN.EXE", 0x01020304, 0xA0B0C0D0, 0, 1, 1, 2) +
                            record("KVN.OV2", "KVN.OVL", 70000, 140000, 1, 1, 2, 1));
    EXPECT_EQ(loadFileList("A:\\"), 1);
    ASSERT_EQ(distribution->fileCount, 2);
    EXPECT_EQ(installation->settings.currentDisk, 1);
    const FileListEntry* list = distribution->fileList;
    EXPECT_STREQ(list[0].sourceName, "KVN.EXE");
    EXPECT_STREQ(list[0].destName, "KVN.EXE");
    EXPECT_EQ(list[0].sourceSize, 0x01020304u);
    EXPECT_EQ(list[0].installedSize, 0xA0B0C0D0u);
    EXPECT_EQ(list[0].isContinuation, 0);
    EXPECT_EQ(list[0].isCompressed, 1);
    EXPECT_EQ(list[0].diskSmallSet, 1);
    EXPECT_EQ(list[0].diskLargeSet, 2);
    EXPECT_STREQ(list[1].sourceName, "KVN.OV2");
    EXPECT_STREQ(list[1].destName, "KVN.OVL");
    EXPECT_EQ(list[1].sourceSize, 70000u);
    EXPECT_EQ(list[1].installedSize, 140000u);
    EXPECT_EQ(list[1].isContinuation, 1);
    EXPECT_EQ(list[1].diskSmallSet, 2);
    EXPECT_EQ(list[1].diskLargeSet, 1);
    EXPECT_EQ(keys.waits, 0);
}

// A list holds at most 25 records, which is 1000 bytes. What follows is left out without
// complaint: 1010 bytes have a ragged tail and 1040 a whole 26th record, yet both load 25. An
// empty file is a valid list of none.
TEST_F(FileList, AcceptedSizes) {
    struct Case {
        size_t bytes;
        int records;
    } cases[] = {{0, 0}, {40, 1}, {1000, 25}, {1010, 25}, {1040, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        boot();
        std::string list = numberedList(26) + std::string(40, 'Z');
        writeHostFile(kv(), list.substr(0, c.bytes));
        EXPECT_EQ(loadFileList("A:\\"), 1);
        EXPECT_EQ(distribution->fileCount, c.records);
        if (c.records > 0) {
            int last = c.records - 1;
            std::string name = "FILE" + std::to_string(last) + ".DAT";
            EXPECT_STREQ(distribution->fileList[last].destName, name.c_str());
            EXPECT_EQ(distribution->fileList[last].installedSize, 2000u + last);
        }
        EXPECT_EQ(keys.waits, 0);
    }
}

TEST_F(FileList, TwelveCharacterNamesFillTheFieldUpToItsNul) {
    boot();
    std::string r = record("ABCDEFGH.IJK", "MNOPQRST.UVW", 1, 1, 0, 0, 1, 1);
    r[13] = 'X';  // the byte after the NUL is ignored
    writeHostFile(kv(), r);
    loadFileList("A:\\");
    EXPECT_STREQ(distribution->fileList[0].sourceName, "ABCDEFGH.IJK");
    EXPECT_STREQ(distribution->fileList[0].destName, "MNOPQRST.UVW");
    EXPECT_EQ(keys.waits, 0);
}

// KV.001 comes from a disk: a name that is not a plain DOS file name (one that
// could lead out of the source root or the destination, or that DOS would cut
// or refuse) makes its record damaged, and the list is refused as an
// unreadable one is, until a good one is there.
TEST_F(FileList, RecordWithANameThatIsNotAPlainFileNameIsRefused) {
    // None is longer than 14 characters, so record() stores each one whole. ABCDEFGHIJKLMN and
    // SUB\README.TXT fill the field and leave no NUL. Device names are refused in lower case and
    // with an extension too.
    const char* const bad[] = {"..\\CONFIG.SYS",
                               "",
                               "C:README.TXT",
                               "SUB\\README.TXT",
                               "..",
                               "README.TXTX",
                               "ABCDEFGHI.TXT",
                               "ABCDEFGH.IJKL",
                               "ABCDEFGHIJKLMN",
                               "READ ME.TXT",
                               "A.B.C",
                               "README.",
                               ".TXT",
                               "CON",
                               "nul.txt",
                               "COM1.DAT",
                               "A*.TXT",
                               "A?",
                               "A/B"};
    for (const char* name : bad) {
        // The bad name goes into one field at a time, so the check of one field cannot cover for
        // the other.
        for (int field = 0; field < 2; ++field) {
            SCOPED_TRACE(std::string(field ? "installed " : "source ") + name);
            boot();
            std::string good = record("README.TXT", "README.TXT", 5, 5, 0, 0, 1, 1);
            std::string damaged = field ? record("README.TXT", name, 5, 5, 0, 0, 1, 1)
                                        : record(name, "README.TXT", 5, 5, 0, 0, 1, 1);
            writeHostFile(kv(), good + damaged);
            keys.type({ENTER});
            // The prompt waits inside the load, so the repair has to happen in the key-wait hook.
            // Three records, where the refused list had two, prove that the count comes from the
            // second reading alone.
            keys.onWait = [&](int) { writeHostFile(kv(), good + good + good); };
            EXPECT_EQ(loadFileList("A:\\"), 1);
            EXPECT_EQ(distribution->fileCount, 3);
            ASSERT_EQ(keys.waits, 1);
            EXPECT_EQ(trimmed(snapshotRow(keys.screens[0], 12, 10, 71)),
                      "A file that is needed to complete the installation is missing");
        }
    }
}

TEST_F(FileList, PlainFileNamesAreAccepted) {
    const char* const good[] = {"A",   "readme.txt",   "KVN.EX_", "ABCDEFGH.IJK",
                                "A.B", "$#&'()-@.^_~", "CONFIG",  "LPT4.TXT"};
    for (const char* name : good) {
        SCOPED_TRACE(name);
        boot();
        writeHostFile(kv(), record(name, name, 5, 5, 0, 0, 1, 1));
        EXPECT_EQ(loadFileList("A:\\"), 1);
        EXPECT_EQ(distribution->fileCount, 1);
        EXPECT_STREQ(distribution->fileList[0].destName, name);
        EXPECT_EQ(keys.waits, 0);
    }
}

// With the default handler in force beforehand, a loader that simply set the default would pass
// too. A handler of the test's own tells restoring from resetting.
TEST_F(FileList, PutsBackThePreviousHandler) {
    boot();
    writeHostFile(kv(), numberedList(1));
    dosSetCriticalHandler(otherHandler);
    loadFileList("A:\\");
    EXPECT_EQ(dosGetCriticalHandler(), otherHandler);
}

TEST_F(FileList, BadLengthAsksForTheDiskUntilTheFileIsRight) {
    for (size_t bad : {size_t{39}, size_t{41}}) {
        SCOPED_TRACE(bad);
        boot();
        std::string list = numberedList(2);
        writeHostFile(kv(), list.substr(0, bad));
        // Four keys for four waits. The hook runs before the key of its wait is handed over, so at
        // wait 4 the list becomes 80 bytes, two whole records, just in time for the attempt that
        // the last ENTER starts.
        keys.type({key('x'), ESC, ENTER, ENTER});
        keys.onWait = [&](int wait) {
            // Second attempt still wrong, third right.
            if (wait == 4) {
                writeHostFile(kv(), list.substr(0, 80));
            }
        };
        EXPECT_EQ(loadFileList("A:\\"), 1);
        EXPECT_EQ(distribution->fileCount, 2);
        EXPECT_EQ(keys.waits, 4);
        ASSERT_FALSE(keys.screens.empty());
        EXPECT_EQ(trimmed(snapshotRow(keys.screens[0], 12, 10, 71)),
                  "A file that is needed to complete the installation is missing");
        EXPECT_EQ(trimmed(snapshotRow(keys.screens[0], 16, 10, 71)),
                  "             Kestrove Nimbra Installation Disk #1");
        EXPECT_EQ(dosGetCriticalHandler(), dosDefaultCriticalHandler);
    }
}

TEST_F(FileList, MissingListThenPresent) {
    boot();
    keys.type({ENTER});
    keys.onWait = [&](int) { writeHostFile(kv(), numberedList(3)); };
    EXPECT_EQ(loadFileList("A:\\"), 1);
    EXPECT_EQ(distribution->fileCount, 3);
    EXPECT_EQ(keys.waits, 1);
}

TEST_F(FileList, F3AtTheMissingFilePromptEnds) {
    boot();
    keys.type({F3});
    // F3 ends the program inside the load, which then does not return; exitCodeOf hands back the
    // exit code.
    EXPECT_EQ(exitCodeOf([] { loadFileList("A:\\"); }), 0);
    EXPECT_EQ(keys.waits, 1);  // the list names disk 1: no insert-disk prompt
    EXPECT_EQ(distribution->fileCount, 0);
}

TEST_F(FileList, DriveWithoutDiskGivesTheFloppyPromptThenReads) {
    boot();
    writeHostFile(kv(), numberedList(4));
    // The list stays in disk 1's folder while the drive is empty; index 0 in the hook is that same
    // disk.
    ASSERT_TRUE(dosEjectDisk('A'));
    keys.type({ENTER});
    keys.onWait = [&](int) { dosInsertDisk('A', 0); };
    EXPECT_EQ(loadFileList("A:\\"), 1);
    EXPECT_EQ(distribution->fileCount, 4);
    ASSERT_EQ(keys.screens.size(), 1u);
    EXPECT_EQ(trimmed(snapshotRow(keys.screens[0], 17, 10, 71)), "is inserted in drive A:");
}

TEST_F(FileList, FifoAsTheListIsAMissingList) {
    boot();
    alarm(60);  // a hang would otherwise last until the test runner gives up
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
    // loader has to treat it as no regular file and prompt as for a missing one.
    ASSERT_EQ(mkfifo(kv().c_str(), 0644), 0);
    keys.type({ENTER});
    keys.onWait = [&](int) {
        ::unlink(kv().c_str());
        writeHostFile(kv(), numberedList(2));
    };
    EXPECT_EQ(loadFileList("A:\\"), 1);
    // A pending alarm outlives the test and would kill the whole process during a later one.
    alarm(0);
    EXPECT_EQ(distribution->fileCount, 2);
    ASSERT_EQ(keys.screens.size(), 1u);
    EXPECT_EQ(trimmed(snapshotRow(keys.screens[0], 12, 10, 71)),
              "A file that is needed to complete the installation is missing");
}

}  // namespace
}  // namespace kvtest
