// Joining paths, checking and making the destination directory, disk space.
#include <string>

#include "tests/files/files_fixture.h"

namespace kvtest {
namespace {

using Paths = FilesMachine;

TEST_F(Paths, JoinAddsOneBackslashAndOverwritesTheLastResult) {
    boot();
    char* first = joinPath("A:\\", "KV.001");
    EXPECT_STREQ(first, "A:\\KV.001");
    EXPECT_EQ(first, pathJoin->joinedPath);
    char* second = joinPath("C:\\KVNIMBRA", "KVN.EXE");
    EXPECT_EQ(second, first);
    EXPECT_STREQ(first, "C:\\KVNIMBRA\\KVN.EXE");
}

TEST_F(Paths, JoinOfSeventyNineCharactersFitsAndALongerOneNamesNoFile) {
    boot();
    // 71 characters, a backslash and the 7 of KVN.EXE make 79, the longest join that fits.
    std::string dir = "C:\\" + std::string(68, 'D');  // 71 characters
    EXPECT_STREQ(joinPath(dir.c_str(), "KVN.EXE"), (dir + "\\KVN.EXE").c_str());
    EXPECT_EQ(std::strlen(pathJoin->joinedPath), 79u);

    // A destination of the editor's full 79 characters and a file name.
    std::string full = "C:\\" + std::string(76, 'D');
    // 79 + 1 + 7 would be 87 characters. The result is empty and not cut short, since a cut path
    // could name some other file; fileSize then gives -1 and dosOpen a negative number.
    EXPECT_STREQ(joinPath(full.c_str(), "KVN.EXE"), "");
    EXPECT_STREQ(joinPath(dir.c_str(), "KVN.EXEX"), "");
    EXPECT_EQ(fileSize(full.c_str(), "KVN.EXE"), -1);
    EXPECT_LT(dosOpen(joinPath(full.c_str(), "KVN.EXE"), DOS_READ), 0);
}

TEST_F(Paths, FileSizeOfPresentEmptyAndMissingFiles) {
    boot();
    writeHostFile(cDir + "/AUTOEXEC.BAT", std::string(1234, 'x'));
    writeHostFile(cDir + "/EMPTY.TXT", "");
    // An empty file gives 0 and a missing one -1, so a caller has to test for a negative size, not
    // for zero. A missing drive gives the same -1.
    EXPECT_EQ(fileSize("C:\\", "AUTOEXEC.BAT"), 1234);
    EXPECT_EQ(fileSize("C:\\", "autoexec.bat"), 1234);
    EXPECT_EQ(fileSize("C:\\", "EMPTY.TXT"), 0);
    EXPECT_EQ(fileSize("C:\\", "CONFIG.SYS"), -1);
    EXPECT_EQ(fileSize("Q:\\", "CONFIG.SYS"), -1);
}

// The answer is 1 when the drive exists and no level already there is a file; levels still missing
// do not matter. So C:\NEW\DEEPER passes with neither level made, while AUTOEXEC.BAT fails as the
// last level, with a backslash after it, and as a parent. A path without a drive letter is
// refused.
TEST_F(Paths, CanCreateDirectoryTable) {
    boot();
    writeHostFile(cDir + "/AUTOEXEC.BAT", "rem\r\n");
    std::filesystem::create_directories(cDir + "/OLD/SUB");
    struct Case {
        const char* path;
        int expected;
    } cases[] = {
        {"C:\\", 1},
        {"C:", 1},
        {"c:\\", 1},
        {"Q:\\X", 0},
        {"Q:\\", 0},
        {"C:\\AUTOEXEC.BAT\\X", 0},
        {"C:\\AUTOEXEC.BAT", 0},
        {"C:\\AUTOEXEC.BAT\\", 0},
        {"C:\\NEW\\DEEPER", 1},
        {"C:\\NEW\\DEEPER\\", 1},
        {"C:\\KVNIMBRA\\", 1},
        {"C:\\OLD\\SUB", 1},
        {"C:\\OLD\\SUB\\NEW", 1},
        {"\\", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        errorPrompts->criticalErrorSeen = 1;  // a flag left over from an earlier check is cleared
        EXPECT_EQ(canCreateDirectory(c.path), c.expected) << c.path;
        // Unlike loadFileList, the check leaves its own handler in force on return, after a
        // refusal too. Code that needs prompts for disk errors afterwards has to set another
        // handler first.
        EXPECT_EQ(dosGetCriticalHandler(), silentErrorHandler) << c.path;
    }
    // The check only looks: nothing was made.
    EXPECT_FALSE(hostExists(cDir + "/NEW"));
    EXPECT_FALSE(hostExists(cDir + "/KVNIMBRA"));
    EXPECT_FALSE(hostExists(cDir + "/OLD/SUB/NEW"));
}

TEST_F(Paths, TrailingBackslashIsJudgedOnTheDirectoryAlone) {
    boot();
    writeHostFile(cDir + "/KVNIMBRA", "a file, not a directory");
    EXPECT_EQ(canCreateDirectory("C:\\KVNIMBRA\\"), 0);
    EXPECT_EQ(canCreateDirectory("C:\\KVNIMBRA"), 0);
    std::filesystem::remove(cDir + "/KVNIMBRA");
    std::filesystem::create_directory(cDir + "/KVNIMBRA");
    EXPECT_EQ(canCreateDirectory("C:\\KVNIMBRA\\"), 1);
}

TEST_F(Paths, FloppyWithoutDiskIsRefusedSilently) {
    boot();
    ASSERT_TRUE(dosEjectDisk('A'));
    // 4000 bytes are a whole text screen, 80 by 25 cells of a character and an attribute. An
    // unchanged copy, with no key wait counted, shows that the refusal left no prompt behind.
    std::vector<uint8_t> before(videoMemory(), videoMemory() + 4000);
    EXPECT_EQ(canCreateDirectory("A:\\KVNIMBRA"), 0);
    EXPECT_EQ(errorPrompts->criticalErrorSeen, 1);
    EXPECT_EQ(keys.waits, 0);
    EXPECT_EQ(std::vector<uint8_t>(videoMemory(), videoMemory() + 4000), before);
    ASSERT_TRUE(dosInsertDisk('A', 0));
    // The flag describes only the latest check: it was 1 for the empty drive, and this call has to
    // clear it.
    EXPECT_EQ(canCreateDirectory("A:\\KVNIMBRA"), 1);
    EXPECT_EQ(errorPrompts->criticalErrorSeen, 0);
}

TEST_F(Paths, MakeDirectoryPathCreatesEveryLevel) {
    boot();
    EXPECT_EQ(makeDirectoryPath("C:\\A\\B\\C"), 1);
    EXPECT_TRUE(hostIsDir(cDir + "/A"));
    EXPECT_TRUE(hostIsDir(cDir + "/A/B"));
    EXPECT_TRUE(hostIsDir(cDir + "/A/B/C"));
    // Levels already there are kept; only the missing one is made.
    writeHostFile(cDir + "/A/B/KEEP.TXT", "keep");
    EXPECT_EQ(makeDirectoryPath("C:\\A\\B\\D\\"), 1);
    EXPECT_TRUE(hostIsDir(cDir + "/A/B/D"));
    EXPECT_EQ(readHostFile(cDir + "/A/B/KEEP.TXT"), "keep");
    EXPECT_EQ(makeDirectoryPath("C:\\A"), 1);
    EXPECT_EQ(makeDirectoryPath("C:\\"), 1);
}

TEST_F(Paths, MakeDirectoryPathStopsAtAFileInTheWay) {
    boot();
    writeHostFile(cDir + "/A", "file");
    EXPECT_EQ(makeDirectoryPath("C:\\A\\B\\C"), 0);
    EXPECT_EQ(readHostFile(cDir + "/A"), "file");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cDir),
                            std::filesystem::directory_iterator{}),
              1);

    // A file further down: the levels above it were made, nothing below it.
    std::filesystem::create_directory(cDir + "/X");
    writeHostFile(cDir + "/X/Y", "file");
    EXPECT_EQ(makeDirectoryPath("C:\\X\\Y\\Z"), 0);
    EXPECT_FALSE(hostIsDir(cDir + "/X/Y"));
    EXPECT_EQ(makeDirectoryPath("C:\\X\\Y"), 0);
}

TEST_F(Paths, MakeDirectoryPathFailsOnAMissingDrive) {
    boot();
    EXPECT_EQ(makeDirectoryPath("Q:\\A"), 0);
}

// Any remainder adds one: 9787 / 1024 is 9 with 571 left over, so 10. An exact multiple adds
// nothing, and 0 bytes need 0 units.
TEST_F(Paths, CeilDivRoundsUpInSixteenBits) {
    EXPECT_EQ(ceilDiv(0, 512), 0);
    EXPECT_EQ(ceilDiv(512, 512), 1);
    EXPECT_EQ(ceilDiv(513, 512), 2);
    EXPECT_EQ(ceilDiv(1, 16384), 1);
    EXPECT_EQ(ceilDiv(9787, 1024), 10);
    EXPECT_EQ(ceilDiv(0xFFFFFFFFu, 1), 0xFFFF);
    EXPECT_EQ(ceilDiv(65536u * 512u, 512), 0);  // only the low 16 bits are the result
}

// --- free space ---------------------------------------------------------------

class Space : public FilesMachine {
   protected:
    // The tests of this class keep an order: bootWithCluster(), then the test's files on C:, then
    // queryFree(), then the records. Files written after avail is read would use up clusters it
    // still counts as free.
    unsigned cluster = 512;
    unsigned avail = 0;

    void bootWithCluster(unsigned size) {
        cluster = size;
        // The capacity is 200 clusters whatever their size, so the same reckoning in clusters
        // serves every case.
        boot(uint64_t{200} * size, size);
    }
    // Free clusters of C: now (after the test has put its files there).
    void queryFree() {
        DiskFree info;
        dosGetDiskFree(3, &info);
        ASSERT_NE(info.sectorsPerCluster, 0xFFFFu);
        ASSERT_EQ(info.bytesPerSector * info.sectorsPerCluster, cluster);
        avail = info.availClusters;
        // The tests subtract their reserves from avail in unsigned arithmetic, which would wrap
        // round below zero.
        ASSERT_GT(avail, 60u);
    }
    void setRecord(int i, const char* dest, uint32_t installed, uint8_t continuation = 0) {
        std::memset(&distribution->fileList[i], 0, sizeof distribution->fileList[i]);
        std::strcpy(distribution->fileList[i].sourceName, dest);
        std::strcpy(distribution->fileList[i].destName, dest);
        distribution->fileList[i].installedSize = installed;
        distribution->fileList[i].isContinuation = continuation;
        // The count only grows here, so writing record 0 again leaves the records after it in the
        // list.
        if (distribution->fileCount < i + 1) {
            distribution->fileCount = static_cast<uint16_t>(i + 1);
        }
    }
};

TEST_F(Space, ReserveForEachClusterSize) {
    struct Case {
        unsigned cluster;
        unsigned reserve;  // clusters for the 9,787 extra bytes
    } cases[] = {{512, 20}, {1024, 10}, {2048, 5}, {4096, 3}, {8192, 2}, {16384, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cluster);
        bootWithCluster(c.cluster);
        queryFree();
        // The largest file that still fits. At 512 bytes a cluster the 9,787 extra bytes take 20
        // clusters (19 hold only 9,728); with 190 clusters free and 3 for SPACE_EXTRA_CLUSTERS,
        // the list may use 167. One byte more takes another cluster and turns the answer to 0.
        unsigned listed = avail - c.reserve - SPACE_EXTRA_CLUSTERS;
        setRecord(0, "KVN.EXE", listed * c.cluster);
        EXPECT_EQ(hasEnoughSpace("C:\\KVNIMBRA"), 1);
        setRecord(0, "KVN.EXE", listed * c.cluster + 1);
        EXPECT_EQ(hasEnoughSpace("C:\\KVNIMBRA"), 0);
    }
}

TEST_F(Space, EveryRecordTakesWholeClustersOfItsOwn) {
    bootWithCluster(512);
    queryFree();
    // 20 clusters for the extra bytes, 3 spare ones, and 2 for the two one-byte records. Those
    // name the same file, yet each is rounded up by itself: added together first, their 2 bytes
    // would take a single cluster.
    unsigned filler = avail - 20 - 3 - 2;
    setRecord(0, "KVN.EXE", filler * 512);
    setRecord(1, "ONE.DAT", 1);
    setRecord(2, "ONE.DAT", 1, 1);  // the second piece of a split file
    EXPECT_EQ(hasEnoughSpace("C:\\KVNIMBRA"), 1);
    setRecord(0, "KVN.EXE", filler * 512 + 1);
    EXPECT_EQ(hasEnoughSpace("C:\\KVNIMBRA"), 0);
}

TEST_F(Space, ExistingFilesInTheDestinationCountAsFree) {
    bootWithCluster(512);
    std::filesystem::create_directory(cDir + "/KVNIMBRA");
    writeHostFile(cDir + "/KVNIMBRA/KVN.EXE", std::string(5000, 'k'));  // 10 clusters
    queryFree();
    // The 5000 bytes already there take 10 clusters (9 hold only 4,608). avail was read after they
    // were written, so it lacks them, and the space check has to add them back for a file the list
    // names.
    unsigned listed = avail + 10 - 20 - 3;
    setRecord(0, "KVN.EXE", listed * 512);
    EXPECT_EQ(hasEnoughSpace("C:\\KVNIMBRA"), 1);
    EXPECT_EQ(hasEnoughSpace("c:\\kvnimbra"), 1);
    setRecord(0, "KVN.EXE", listed * 512 + 1);
    EXPECT_EQ(hasEnoughSpace("C:\\KVNIMBRA"), 0);

    // A continuation record is never credited, even for a file that is there.
    setRecord(0, "KVN.EXE", listed * 512, 1);
    EXPECT_EQ(hasEnoughSpace("C:\\KVNIMBRA"), 0);
    // A file the list does not name is no credit either.
    setRecord(0, "OTHER.EXE", listed * 512);
    EXPECT_EQ(hasEnoughSpace("C:\\KVNIMBRA"), 0);
}

TEST_F(Space, NoCreditAtADriveRootOrInADirectoryNotYetMade) {
    bootWithCluster(512);
    writeHostFile(cDir + "/KVN.EXE", std::string(5000, 'k'));
    queryFree();
    // This figure counts on a credit of 10 clusters. At the root it must fail, though KVN.EXE is
    // there; the later figure, without the 10, is the most that passes.
    unsigned listed = avail + 10 - 20 - 3;
    setRecord(0, "KVN.EXE", listed * 512);
    EXPECT_EQ(hasEnoughSpace("C:\\"), 0);
    setRecord(0, "KVN.EXE", (avail - 20 - 3) * 512);
    EXPECT_EQ(hasEnoughSpace("C:\\"), 1);
    EXPECT_EQ(hasEnoughSpace("C:\\NOTYET"), 1);
    setRecord(0, "KVN.EXE", (avail - 20 - 3) * 512 + 1);
    EXPECT_EQ(hasEnoughSpace("C:\\NOTYET"), 0);
}

TEST_F(Space, AFailedDiskFreeQueryIsRefused) {
    bootWithCluster(512);
    distribution->fileCount = 0;  // even an empty list does not pass on a drive that cannot answer
    canCreateDirectory("C:\\");   // the destination page's order: silent handler in force
    EXPECT_EQ(hasEnoughSpace("C:\\KVNIMBRA"), 1);
    EXPECT_EQ(hasEnoughSpace("Q:\\KVNIMBRA"), 0);
    ASSERT_TRUE(dosEjectDisk('A'));
    EXPECT_EQ(hasEnoughSpace("A:\\KVNIMBRA"), 0);
    EXPECT_EQ(keys.waits, 0);
    // The editor lets characters other than letters through; none names a drive,
    // not even "@", which would otherwise ask for the default drive C:.
    EXPECT_EQ(hasEnoughSpace("@:\\KVNIMBRA"), 0);
    EXPECT_EQ(hasEnoughSpace("1:\\KVNIMBRA"), 0);
}

TEST_F(Paths, DiskTotalBytesTellsTheDiskSets) {
    struct Case {
        const char* format;
        // True for a disk below 380000 bytes. A 360K disk has at most 368,640; the next format up,
        // 720K, is far above.
        bool small;
    } cases[] = {{"360K", true}, {"720K", false}, {"1.2M", false}, {"1.44M", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        boot(0, 0, c.format);
        uint32_t total = diskTotalBytes("A:\\");
        EXPECT_EQ(total < 380000u, c.small) << total;
        DiskFree info;
        dosGetDiskFree(1, &info);
        EXPECT_EQ(total, info.totalClusters * info.bytesPerSector * info.sectorsPerCluster);
    }
}

TEST_F(Paths, DiskTotalBytesAssertions) {
    boot();
    // Each string stops at a different assertion: the first has no colon, the second has one but
    // names a drive whose query fails. Both end the program with exit code 3.
    EXPECT_EQ(exitCodeOf([] { diskTotalBytes("AB"); }), 3);
    EXPECT_EQ(keys.errorOutput,
              "Assertion failed: drive[1] == ':', file FILE, line 495\r\n"
              "Abnormal program termination\r\n");
    keys.errorOutput.clear();
    EXPECT_EQ(exitCodeOf([] { diskTotalBytes("Q:\\"); }), 3);
    EXPECT_EQ(keys.errorOutput,
              "Assertion failed: free.df_sclus != 0xFFFF, file FILE, line 497\r\n"
              "Abnormal program termination\r\n");
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

// Everything under the temporary folder that is not inside the C: folder.
std::vector<std::string> outsideC(const std::string& root, const std::string& cDir) {
    std::vector<std::string> found;
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator{}; ++it) {
        std::string p = it->path().string();
        if (p.rfind(cDir, 0) != 0) {
            found.push_back(p);
        }
        if (it->is_symlink()) {
            it.disable_recursion_pending();
        }
    }
    return found;
}

TEST_F(Paths, ResetEmptiesTheListAndTheJoinBuffer) {
    boot();
    joinPath("C:\\KVNIMBRA", "KVN.EXE");
    distribution->fileCount = 3;
    // The third record is filled as well, because a reset that only set the count to 0 would leave
    // its name and size behind.
    std::strcpy(distribution->fileList[2].destName, "KVN.EXE");
    distribution->fileList[2].installedSize = 7;
    programStateResetAll();  // a new load
    EXPECT_EQ(distribution->fileCount, 0);
    EXPECT_STREQ(pathJoin->joinedPath, "");
    EXPECT_STREQ(distribution->fileList[2].destName, "");
    EXPECT_EQ(distribution->fileList[2].installedSize, 0u);
}

TEST_F(Paths, NoTypedPathReachesOutsideTheDrives) {
    boot();
    std::string outside = tmp.sub("outside");
    // This gives C: itself a way out: a directory made through C:\LINK would land in the outside
    // folder.
    std::filesystem::create_directory_symlink(outside, cDir + "/LINK");
    auto before = outsideC(tmp.path(), cDir);
    // Climbs above the root, ways through the link, device names, an empty level, and A..B, which
    // has two dots but is no parent directory.
    const char* paths[] = {
        "C:\\..\\..\\X",        "C:\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\TMP\\X",
        "C:\\A\\..\\..\\..\\Y", "C:\\LINK\\NEW",
        "C:\\LINK\\NEW\\DEEP",  "C:\\A..B\\X",
        "C:\\CON\\X",           "C:\\NUL",
        "C:\\A\\\\B",
    };
    for (const char* p : paths) {
        // The results are not looked at: a path may be accepted or refused, as long as nothing
        // appears outside the C: folder.
        canCreateDirectory(p);
        makeDirectoryPath(p);
        hasEnoughSpace(p);
        fileSize(p, "KVN.EXE");
    }
    EXPECT_EQ(outsideC(tmp.path(), cDir), before);
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

}  // namespace
}  // namespace kvtest
