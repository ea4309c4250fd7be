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
    std::string r(40, '\0');
    r.replace(0, std::min<size_t>(source.size(), 14), source.substr(0, 14));
    r.replace(14, std::min<size_t>(dest.size(), 14), dest.substr(0, 14));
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

TEST_F(FileList, RecordsAreDecodedInOrder) {
    boot();
    writeHostFile(kv(), record("KVN.EXE", "KVN.EXE", 0x01020304, 0xA0B0C0D0, 0, 1, 1, 2) +
                            record("KVN.OV2", "KVN.OVL", 70000, 140000, 1, 1, 2, 1));
    EXPECT_EQ(loadFileList("A:\\"), 1);
    ASSERT_EQ(fileCount, 2);
    EXPECT_EQ(settings.currentDisk, 1);
    EXPECT_STREQ(fileList[0].sourceName, "KVN.EXE");
    EXPECT_STREQ(fileList[0].destName, "KVN.EXE");
    EXPECT_EQ(fileList[0].sourceSize, 0x01020304u);
    EXPECT_EQ(fileList[0].installedSize, 0xA0B0C0D0u);
    EXPECT_EQ(fileList[0].isContinuation, 0);
    EXPECT_EQ(fileList[0].isCompressed, 1);
    EXPECT_EQ(fileList[0].diskSmallSet, 1);
    EXPECT_EQ(fileList[0].diskLargeSet, 2);
    EXPECT_STREQ(fileList[1].sourceName, "KVN.OV2");
    EXPECT_STREQ(fileList[1].destName, "KVN.OVL");
    EXPECT_EQ(fileList[1].sourceSize, 70000u);
    EXPECT_EQ(fileList[1].installedSize, 140000u);
    EXPECT_EQ(fileList[1].isContinuation, 1);
    EXPECT_EQ(fileList[1].diskSmallSet, 2);
    EXPECT_EQ(fileList[1].diskLargeSet, 1);
    EXPECT_EQ(keys.waits, 0);
}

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
        EXPECT_EQ(fileCount, c.records);
        if (c.records > 0) {
            int last = c.records - 1;
            std::string name = "FILE" + std::to_string(last) + ".DAT";
            EXPECT_STREQ(fileList[last].destName, name.c_str());
            EXPECT_EQ(fileList[last].installedSize, 2000u + last);
        }
        EXPECT_EQ(keys.waits, 0);
    }
}

TEST_F(FileList, ThirteenCharacterNamesFillTheField) {
    boot();
    writeHostFile(kv(), record("ABCDEFGH.IJKL", "MNOPQRST.UVWX", 1, 1, 0, 0, 1, 1));
    loadFileList("A:\\");
    EXPECT_STREQ(fileList[0].sourceName, "ABCDEFGH.IJKL");
    EXPECT_STREQ(fileList[0].destName, "MNOPQRST.UVWX");
}

TEST_F(FileList, NameFieldWithoutNulStaysInsideItsField) {
    boot();
    // Fourteen name bytes and no NUL in either field.
    writeHostFile(kv(), record("ABCDEFGHIJKLMN", "OPQRSTUVWXYZ01", 5, 6, 0, 0, 1, 1));
    loadFileList("A:\\");
    EXPECT_EQ(std::strlen(fileList[0].sourceName), 13u);
    EXPECT_STREQ(fileList[0].sourceName, "ABCDEFGHIJKLM");
    EXPECT_STREQ(fileList[0].destName, "OPQRSTUVWXYZ0");
    EXPECT_EQ(fileList[0].sourceSize, 5u);
}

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
        keys.type({key('x'), ESC, ENTER, ENTER});
        keys.onWait = [&](int wait) {
            // Second attempt still wrong, third right.
            if (wait == 4) {
                writeHostFile(kv(), list.substr(0, 80));
            }
        };
        EXPECT_EQ(loadFileList("A:\\"), 1);
        EXPECT_EQ(fileCount, 2);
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
    EXPECT_EQ(fileCount, 3);
    EXPECT_EQ(keys.waits, 1);
}

TEST_F(FileList, F3AtTheMissingFilePromptEnds) {
    boot();
    keys.type({F3});
    EXPECT_EQ(exitCodeOf([] { loadFileList("A:\\"); }), 0);
    EXPECT_EQ(keys.waits, 1);  // the list names disk 1: no insert-disk prompt
    EXPECT_EQ(fileCount, 0);
}

TEST_F(FileList, DriveWithoutDiskGivesTheFloppyPromptThenReads) {
    boot();
    writeHostFile(kv(), numberedList(4));
    ASSERT_TRUE(dosEjectDisk('A'));
    keys.type({ENTER});
    keys.onWait = [&](int) { dosInsertDisk('A', 0); };
    EXPECT_EQ(loadFileList("A:\\"), 1);
    EXPECT_EQ(fileCount, 4);
    ASSERT_EQ(keys.screens.size(), 1u);
    EXPECT_EQ(trimmed(snapshotRow(keys.screens[0], 17, 10, 71)), "is inserted in drive A:");
}

TEST_F(FileList, FifoAsTheListIsAMissingList) {
    boot();
    alarm(60);  // a hang would otherwise last until the test runner gives up
    ASSERT_EQ(mkfifo(kv().c_str(), 0644), 0);
    keys.type({ENTER});
    keys.onWait = [&](int) {
        ::unlink(kv().c_str());
        writeHostFile(kv(), numberedList(2));
    };
    EXPECT_EQ(loadFileList("A:\\"), 1);
    alarm(0);
    EXPECT_EQ(fileCount, 2);
    ASSERT_EQ(keys.screens.size(), 1u);
    EXPECT_EQ(trimmed(snapshotRow(keys.screens[0], 12, 10, 71)),
              "A file that is needed to complete the installation is missing");
}

}  // namespace
}  // namespace kvtest
