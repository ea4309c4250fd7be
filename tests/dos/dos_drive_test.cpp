// Drives: floppy formats and hard-disk geometry, space accounting and short
// writes on a full disk, disk changes.
#include <sys/stat.h>

#include "platform/pc/drive_rules.h"
#include "tests/dos/dos_fixture.h"

namespace dostest {
namespace {

// What DOS should report for an empty floppy of one format. totalBytes is the product of the other
// figures with 512-byte sectors: for 360K, 354 * 2 * 512 = 362,496.
struct FormatCase {
    const char* format;
    unsigned sectorsPerCluster;
    unsigned clusters;
    uint32_t totalBytes;
};

const FormatCase FORMATS[] = {
    {"360K", 2, 354, 362496},
    {"720K", 2, 713, 730112},
    {"1.2M", 1, 2371, 1213952},
    {"1.44M", 1, 2847, 1457664},
};

// Boots afresh for each format, because the format is part of the profile. Free and total clusters
// agree as the disk is empty.
TEST_F(DosTest, FloppyFormatsHaveDosGeometry) {
    for (const FormatCase& c : FORMATS) {
        MachineProfile p = profile();
        p.drives[0].format = c.format;
        boot(p);
        DiskFree f;
        dosGetDiskFree(1, &f);
        EXPECT_EQ(f.bytesPerSector, 512u) << c.format;
        EXPECT_EQ(f.sectorsPerCluster, c.sectorsPerCluster) << c.format;
        EXPECT_EQ(f.totalClusters, c.clusters) << c.format;
        EXPECT_EQ(f.availClusters, c.clusters) << c.format;
        uint32_t total = f.totalClusters * f.bytesPerSector * f.sectorsPerCluster;
        EXPECT_EQ(total, c.totalBytes) << c.format;
        // The copy driver tells the small disk set by this threshold.
        EXPECT_EQ(total < 380000, std::string(c.format) == "360K") << c.format;
    }
}

// On the default disk a cluster is 512 bytes: 1 byte takes one, 513 bytes take two, and 1,024
// bytes take exactly two. The folder SUB itself costs nothing. The files are put in place before
// the first free-space call, which is when the disk is scanned.
TEST_F(DosTest, FilesOccupyWholeClusters) {
    writeHostFile(disk1 + "/ONE.BYT", "x");
    writeHostFile(disk1 + "/TWO.CLU", std::string(513, 'y'));
    std::filesystem::create_directories(disk1 + "/SUB");
    writeHostFile(disk1 + "/SUB/EXACT", std::string(1024, 'z'));
    DiskFree f;
    dosGetDiskFree(1, &f);
    EXPECT_EQ(f.availClusters, 2847u - 1 - 2 - 2);
}

// A capacity and a wanted cluster size, with the geometry they should give.
struct HardCase {
    uint64_t capacity;
    unsigned clusterSize;  // asked for; 0 = by capacity
    unsigned expectCluster;
    unsigned expectClusters;
};

// The count is the capacity divided by the cluster size, held to 65,535: 40 MB at 2,048 gives
// 20,480, but at 512 it would be 81,920 and is cut. The size chosen by capacity does not simply
// grow, since 10 MB gets larger clusters than 40 MB.
TEST_F(DosTest, HardDiskGeometryByCapacity) {
    const uint64_t MB = 1024 * 1024;
    const HardCase cases[] = {
        {10 * MB, 0, 4096, 2560},      {40 * MB, 0, 2048, 20480},    {200 * MB, 0, 4096, 51200},
        {500 * MB, 0, 8192, 64000},    {1000 * MB, 0, 16384, 64000}, {2000 * MB, 0, 32768, 64000},
        {8000 * MB, 0, 32768, 65535},  {40 * MB, 512, 512, 65535},   {64 * 1024, 512, 512, 128},
        {40 * MB, 16384, 16384, 2560},
    };
    for (const HardCase& c : cases) {
        MachineProfile p = profile();
        p.drives[1].capacity = c.capacity;
        p.drives[1].clusterSize = c.clusterSize;
        boot(p);
        DiskFree f;
        dosGetDiskFree(3, &f);
        EXPECT_EQ(f.bytesPerSector * f.sectorsPerCluster, c.expectCluster) << c.capacity;
        EXPECT_EQ(f.totalClusters, c.expectClusters) << c.capacity;
        EXPECT_EQ(f.availClusters, c.expectClusters) << c.capacity;
    }
}

TEST_F(DosTest, HostFreeSpaceFitsSixteenBitCounts) {
    MachineProfile p = profile();
    // With no capacity given, the figures come from the host's disk. They differ from host to
    // host, so the test checks bounds and not values.
    p.drives[1].capacity = 0;
    boot(p);
    DiskFree f;
    dosGetDiskFree(0, &f);  // the current drive, C:
    // 0xFFFF here would mean the call failed, and the checks below would then say nothing.
    ASSERT_NE(f.sectorsPerCluster, 0xFFFFu);
    EXPECT_EQ(f.bytesPerSector, 512u);
    EXPECT_LE(f.totalClusters, 65535u);
    EXPECT_LE(f.availClusters, f.totalClusters);
    EXPECT_GT(f.totalClusters, 0u);
    EXPECT_TRUE(dosWriteFile("C:\\FILE.TXT", "data"));
}

// 17 is a letter with no drive, 27 lies past Z at 26, and -1 lies below the current drive at 0.
TEST_F(DosTest, DiskFreeOfAMissingDriveFails) {
    DiskFree f;
    dosGetDiskFree(17, &f);  // Q:
    EXPECT_EQ(f.sectorsPerCluster, 0xFFFFu);
    dosGetDiskFree(27, &f);
    EXPECT_EQ(f.sectorsPerCluster, 0xFFFFu);
    dosGetDiskFree(-1, &f);
    EXPECT_EQ(f.sectorsPerCluster, 0xFFFFu);
}

// The count of used clusters is kept up to date by DOS's own calls: 5,000 bytes are 3 clusters of
// 2,048, and 4,097 are also 3, one byte over two. The difference from the total therefore goes 3,
// 6, 3, 0.
TEST_F(DosTest, UsageFollowsWritesTruncationAndDeletes) {
    writeHostFile(cDir + "/BEFORE.TXT", std::string(5000, 'b'));  // 3 clusters of 2048
    DiskFree f;
    dosGetDiskFree(3, &f);
    const unsigned total = f.totalClusters;
    EXPECT_EQ(f.availClusters, total - 3);
    ASSERT_TRUE(dosWriteFile("C:\\NEW.TXT", std::string(4097, 'n')));  // 3 clusters
    dosGetDiskFree(3, &f);
    EXPECT_EQ(f.availClusters, total - 6);
    int h = dosCreate("C:\\BEFORE.TXT", 0);  // emptied: its clusters come back
    dosClose(h);
    dosGetDiskFree(3, &f);
    EXPECT_EQ(f.availClusters, total - 3);
    ASSERT_EQ(dosUnlink("C:\\NEW.TXT"), 0);
    dosGetDiskFree(3, &f);
    EXPECT_EQ(f.availClusters, total);
    // Scanned once: a file put on the host behind DOS's back is not seen...
    writeHostFile(cDir + "/SNEAKED.TXT", std::string(4096, 's'));
    dosGetDiskFree(3, &f);
    EXPECT_EQ(f.availClusters, total);
}

// Disk changes, and a disk read afresh when it goes back in, with the disks
// of A: as folders and as images.
using DosDrives = DosOnBothBackends;
INSTANTIATE_TEST_SUITE_P(Backends, DosDrives, ::testing::Values(Backend::Folder, Backend::Image),
                         backendName);

TEST_P(DosDrives, FloppyIsScannedAfreshWhenInserted) {
    DiskFree f;
    dosGetDiskFree(1, &f);
    EXPECT_EQ(f.availClusters, 2847u);
    writeHostFile(disk1 + "/LATE.TXT", std::string(2048, 'l'));
    // The disk is already in the drive; inserting it again is what makes DOS look at it anew. The
    // 2,048 bytes are then seen as 4 clusters of 512.
    ASSERT_TRUE(dosInsertDisk('A', 0));
    dosGetDiskFree(1, &f);
    EXPECT_EQ(f.availClusters, 2847u - 4);
}

// The disk has 354 clusters of 1,024 bytes and HALF.BIN takes 100, which leaves 254. Seven blocks
// of 32 KB make 224 KB, and the eighth is cut to the last 30 KB.
TEST_F(DosTest, WriteThatDoesNotFitIsShort) {
    MachineProfile p = profile();
    p.drives[0].format = "360K";
    boot(p);
    writeHostFile(disk1 + "/HALF.BIN", std::string(100 * 1024, 'h'));  // 100 clusters of 1024
    int h = dosCreate("A:\\BIG.BIN", 0);
    ASSERT_GE(h, 5);
    std::string block(32768, 'x');
    unsigned written = 0;
    int n = 0;
    while ((n = dosWrite(h, block.data(), static_cast<unsigned>(block.size()))) ==
           static_cast<int>(block.size())) {
        written += static_cast<unsigned>(n);
    }
    // The loop also ends on -1, so this tells a short count from an error.
    ASSERT_GE(n, 0);
    written += static_cast<unsigned>(n);
    EXPECT_EQ(written, 254u * 1024);  // every cluster left, no byte more
    EXPECT_EQ(dosWrite(h, "y", 1), 0);
    // Overwriting inside the file's own clusters still works on a full disk.
    EXPECT_EQ(dosSeek(h, 0, DOS_SEEK_SET), 0);
    EXPECT_EQ(dosWrite(h, "head", 4), 4);
    ASSERT_EQ(dosClose(h), 0);
    struct stat st;
    ASSERT_EQ(stat((disk1 + "/BIG.BIN").c_str(), &st), 0);
    EXPECT_EQ(static_cast<unsigned>(st.st_size), 254u * 1024);
    DiskFree f;
    dosGetDiskFree(1, &f);
    EXPECT_EQ(f.availClusters, 0u);
    ASSERT_EQ(dosUnlink("A:\\HALF.BIN"), 0);
    dosGetDiskFree(1, &f);
    // Only the clusters of the deleted file come back; BIG.BIN still holds its 254.
    EXPECT_EQ(f.availClusters, 100u);
}

// Four clusters of 512 make 2,048 bytes. The first 700 bytes use two clusters and leave 324 bytes
// spare in the second, so the next write gets 324 + 1,024 = 1,348 bytes.
TEST_F(DosTest, LastClusterFillsBeforeTheDiskIsFull) {
    MachineProfile p = profile();
    p.drives[1].capacity = 4 * 512;
    p.drives[1].clusterSize = 512;
    boot(p);
    int h = dosCreate("C:\\F.BIN", 0);
    EXPECT_EQ(dosWrite(h, std::string(700, 'a').data(), 700), 700);
    EXPECT_EQ(dosWrite(h, std::string(2000, 'b').data(), 2000), 2048 - 700);
    dosClose(h);
    // A short write through a stream is an error of the stream.
    ASSERT_EQ(dosUnlink("C:\\F.BIN"), 0);
    DosStream* s = dosFopen("C:\\S.TXT", "w");
    // At least 3,300 bytes, more than the disk holds.
    for (int i = 0; i < 300; ++i) {
        dosFputs("0123456789\n", s);
    }
    EXPECT_EQ(dosFerror(s), 1);
    EXPECT_EQ(dosFclose(s), -1);
    EXPECT_EQ(readHostFile(cDir + "/S.TXT").size(), 2048u);
}

// Disks are counted from 0 in the calls and from 1 in the summary text. A hard disk has no disks
// to change: its count is 0, its inserted disk is -1, and inserting or ejecting is refused.
TEST_P(DosDrives, DisksChangeInAFloppyDrive) {
    writeHostFile(disk1 + "/KV.001", "one");
    writeHostFile(disk2 + "/DISK2.DAT", "two");
    EXPECT_EQ(dosDiskCount('A'), 2);
    EXPECT_EQ(dosDiskCount('C'), 0);
    EXPECT_EQ(dosInsertedDisk('A'), 0);
    EXPECT_EQ(dosInsertedDisk('C'), -1);
    EXPECT_EQ(dosDriveSummary(), "A: disk 1 of 2   C: hard disk");
    EXPECT_EQ(dosReadFile("A:\\KV.001"), "one");
    ASSERT_TRUE(dosInsertDisk('a', 1));
    EXPECT_EQ(dosInsertedDisk('A'), 1);
    EXPECT_EQ(dosReadFile("A:\\DISK2.DAT"), "two");
    EXPECT_EQ(dosOpen("A:\\KV.001", DOS_READ), -1);
    EXPECT_EQ(dosDriveSummary(), "A: disk 2 of 2   C: hard disk");
    ASSERT_TRUE(dosEjectDisk('A'));
    EXPECT_EQ(dosInsertedDisk('A'), -1);
    EXPECT_EQ(dosDriveSummary(), "A: no disk   C: hard disk");
    EXPECT_FALSE(dosInsertDisk('A', 2));
    EXPECT_FALSE(dosInsertDisk('A', -1));
    EXPECT_FALSE(dosInsertDisk('C', 0));
    EXPECT_FALSE(dosInsertDisk('Q', 0));
    EXPECT_FALSE(dosEjectDisk('C'));
    // The refused inserts above left the drive empty.
    EXPECT_EQ(dosInsertedDisk('A'), -1);
}

TEST_F(DosTest, ProfileMayStartWithAnEmptyDrive) {
    MachineProfile p = profile();
    p.drives[0].inserted = -1;
    boot(p);
    EXPECT_EQ(dosInsertedDisk('A'), -1);
    EXPECT_EQ(dosHostPath("A:\\KV.001"), "");
    ASSERT_TRUE(dosInsertDisk('A', 0));
    // The path DOS gives has symbolic links resolved, so the expected one is made canonical as
    // well.
    EXPECT_EQ(dosHostPath("A:\\KV.001"), std::filesystem::canonical(disk1).string() + "/KV.001");
}

// The drive rules option parsing and booting share.
TEST(DriveRules, LettersClustersAndDiskCounts) {
    struct LetterCase {
        char given;
        char letter;
    } letters[] = {{'a', 'A'}, {'Z', 'Z'}, {'1', 0}, {'@', 0}, {'[', 0}, {'\xC4', 0}};
    // '@' and '[' are the neighbours of 'A' and 'Z' in ASCII, and '\xC4' is negative where char is
    // signed.
    for (const LetterCase& c : letters) {
        EXPECT_EQ(driveLetterOf(c.given), c.letter) << c.given;
    }
    struct ClusterCase {
        uint64_t bytes;
        bool allowed;
    } clusters[] = {{0, false},   {256, false},  {512, true},    {1000, false},
                    {4096, true}, {32768, true}, {65536, false}, {(1ull << 32) + 512, false}};
    // Powers of two from 512 to 32,768 pass. The last case has 512 in its low 32 bits and would be
    // accepted if the value were narrowed before the check.
    for (const ClusterCase& c : clusters) {
        EXPECT_EQ(clusterSizeAllowed(c.bytes), c.allowed) << c.bytes;
    }
    // With true a drive may have several disks but needs at least one; with false two are refused.
    EXPECT_TRUE(diskCountAllowed(true, 2));
    EXPECT_FALSE(diskCountAllowed(true, 0));
    EXPECT_TRUE(diskCountAllowed(false, 1));
    EXPECT_FALSE(diskCountAllowed(false, 2));
    ASSERT_NE(floppyFormatNamed(DEFAULT_FLOPPY_FORMAT), nullptr);
    EXPECT_EQ(floppyFormatNamed("2.88M"), nullptr);
    // Format names match by exact case.
    EXPECT_EQ(floppyFormatNamed("1.44m"), nullptr);
}

}  // namespace
}  // namespace dostest
