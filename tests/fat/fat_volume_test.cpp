// The FAT volume against mkfs.fat, mtools and fsck.fat: geometry of every
// format, files and directories both ways, full disk and root, damage.
#include "platform/dos/fat/fat_volume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "platform/dos/fat/fat_format.h"
#include "tests/fat/fat_test.h"
#include "tests/support/disk_images.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_machine.h"

namespace {

using fat::Result;
using fat::Volume;
using fattest::mountFile;
using fattest::readFile;
using fattest::Recording;
using fattest::writeFile;
using kvtest::fsckFindings;
using kvtest::joined;
using kvtest::mtoolsImage;
using kvtest::pattern;

// What a blank volume of each format must report. For 1.44M, 2880 sectors less one boot sector, 18
// FAT sectors and 14 root sectors leave 2847 clusters of one sector.
struct FormatCase {
    const char* name;
    uint32_t clusters;
    uint32_t clusterBytes;
};

class FloppyFormats : public ::testing::TestWithParam<FormatCase> {};

// The cluster count of each format, from mkfs.fat's image and from ours,
// and mtools and fsck.fat accept ours with its label.
TEST_P(FloppyFormats, GeometryComesFromTheBootSector) {
    kvtest::TempDir tmp;
    const fat::FloppyFormat* f = fat::findFloppyFormat(GetParam().name);
    ASSERT_TRUE(f);
    // The first half mounts an image that mkfs.fat formatted, so the expected numbers do not rest
    // on our own formatter.
    std::string theirs = tmp.sub("mkfs.img");
    ASSERT_TRUE(kvtest::mkfsFloppy(theirs, *f));
    auto v = mountFile(theirs);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->geometry().clusterCount, GetParam().clusters);
    EXPECT_EQ(v->geometry().sectorsPerCluster * 512, GetParam().clusterBytes);
    // The largest count in the table is 2863, well under the 4085 clusters at which FAT16 begins.
    EXPECT_EQ(v->geometry().fatBits, 12);
    EXPECT_EQ(v->freeClusters(), GetParam().clusters);
    // Both sides are pointers, so this asks for the very table entry that findFloppyFormat
    // returned, not for one with equal fields.
    EXPECT_EQ(fat::floppyFormatOf(v->geometry()), f);

    fat::FormatOptions o;
    o.label = "KVDISK";
    o.serial = 0x1234ABCD;
    std::string ours = kvtest::floppyImage(tmp.path() + "/ours.img", f->name, o);
    // Stops here if a check has failed so far, including one made inside the image helper.
    ASSERT_FALSE(HasFailure());
    auto w = mountFile(ours);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->geometry().clusterCount, GetParam().clusters);
    ASSERT_TRUE(writeFile(*w, {"HELLO.TXT"}, "hello"));
    // Destroys the volume before fsck.fat and mdir open the same host file.
    w.reset();
    EXPECT_EQ(joined(fsckFindings(ours)), "");
    std::string listing = kvtest::mdir(mtoolsImage(ours));
    EXPECT_NE(listing.find("Volume in drive : is KVDISK"), std::string::npos) << listing;
    // mdir pads the name to eight columns and prints no dot, hence the spaces in the expected
    // text.
    EXPECT_NE(listing.find("HELLO    TXT         5"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(
    All, FloppyFormats,
    ::testing::Values(FormatCase{"160K", 313, 512}, FormatCase{"180K", 351, 512},
                      FormatCase{"320K", 315, 1024}, FormatCase{"360K", 354, 1024},
                      FormatCase{"720K", 713, 1024}, FormatCase{"1.2M", 2371, 512},
                      FormatCase{"1.44M", 2847, 512}, FormatCase{"2.88M", 2863, 1024}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in a parameter name, so "1.44M"
        // becomes "F1_44M".
        std::string n = info.param.name;
        for (char& c : n) {
            if (c == '.') {
                c = '_';
            }
        }
        return "F" + n;
    });

// Gives each test its own blank 1.44M image: one sector per cluster, 2847 clusters and 224 root
// entries, which the sizes in the tests below rely on.
class FatTest : public ::testing::Test {
   protected:
    kvtest::TempDir tmp;
    std::string image;
    void SetUp() override {
        image = tmp.path() + "/disk.img";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests need not
        // check that the image exists.
        ASSERT_TRUE(kvtest::mkfsFloppy(image, *fat::findFloppyFormat("1.44M")));
    }
    // The image as mtools wants it after -i; image itself is the plain path for mountFile and
    // fsckFindings.
    std::string img() const { return mtoolsImage(image); }
};

// Files that mtools wrote, one of them spread over clusters that a delete
// left apart, read back byte for byte.
TEST_F(FatTest, ReadsWhatMtoolsWrote) {
    std::string a = pattern(3000, 1), b = pattern(700, 2), c = pattern(5000, 3),
                big = pattern(40000, 4);
    kvtest::writeHostFile(tmp.path() + "/A.BIN", a);
    kvtest::writeHostFile(tmp.path() + "/B.BIN", b);
    kvtest::writeHostFile(tmp.path() + "/C.BIN", c);
    kvtest::writeHostFile(tmp.path() + "/BIG.BIN", big);
    ASSERT_TRUE(kvtest::mcopyIn(img(), tmp.path() + "/A.BIN", "::A.BIN"));
    ASSERT_TRUE(kvtest::mcopyIn(img(), tmp.path() + "/B.BIN", "::B.BIN"));
    ASSERT_TRUE(kvtest::mcopyIn(img(), tmp.path() + "/C.BIN", "::C.BIN"));
    // B.BIN has 700 bytes, so its delete frees two 512-byte clusters while C.BIN, written after
    // it, stays. BIG.BIN needs 79 clusters and is written after that.
    kvtest::shell("mdel -i " + img() + " ::B.BIN");
    kvtest::shell("mmd -i " + img() + " ::SUB");
    ASSERT_TRUE(kvtest::mcopyIn(img(), tmp.path() + "/BIG.BIN", "::SUB/BIG.BIN"));
    auto v = mountFile(image);
    ASSERT_TRUE(v);
    EXPECT_EQ(readFile(*v, {"A.BIN"}), a);
    EXPECT_EQ(readFile(*v, {"C.BIN"}), c);
    EXPECT_EQ(readFile(*v, {"SUB", "BIG.BIN"}), big);
    EXPECT_EQ(readFile(*v, {"B.BIN"}), "<no file>");
    fat::Entry e;
    ASSERT_EQ(v->stat({"SUB", "BIG.BIN"}, &e), Result::Ok);
    EXPECT_EQ(e.size, 40000u);
    ASSERT_EQ(v->stat({"SUB"}, &e), Result::Ok);
    EXPECT_TRUE(e.attributes & fat::ATTR_DIRECTORY);
    std::vector<fat::Entry> root;
    ASSERT_EQ(v->list({}, &root), Result::Ok);
    // A.BIN, C.BIN and SUB: the deleted entry of B.BIN must not be listed.
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root[0].name, "A.BIN");
    // A read from the middle of the fragmented file, across clusters.
    int f = 0;
    ASSERT_EQ(v->open({"SUB", "BIG.BIN"}, false, &f), Result::Ok);
    char buf[1500];
    uint32_t done = 0;
    // The read starts 340 bytes into the file's sixth cluster (5 * 512 = 2560) and ends at byte
    // 4400 in its ninth, so it takes a part of the first and last and the whole of the two
    // between.
    ASSERT_EQ(v->read(f, 2900, buf, sizeof buf, &done), Result::Ok);
    // The string is built from done, so a short read fails the comparison as well.
    EXPECT_EQ(std::string(buf, done), big.substr(2900, 1500));
    v->close(f);
}

// One call on the shared volume and the result it must give; what names the step in a failure
// message.
struct Step {
    const char* what;
    std::function<Result(Volume&)> run;
    Result expected;
};

// Operations in order; after all of them mtools must see the same tree and
// fsck.fat must find nothing.
TEST_F(FatTest, OperationsAsMtoolsSeesThem) {
    // 100000 bytes make a chain of 196 clusters.
    std::string big = pattern(100000, 9);
    const std::vector<Step> steps = {
        {"mkdir", [](Volume& v) { return v.makeDirectory({"KVNIMBRA"}); }, Result::Ok},
        {"mkdir again", [](Volume& v) { return v.makeDirectory({"KVNIMBRA"}); }, Result::Exists},
        {"mkdir nested",
         [](Volume& v) {
             return v.makeDirectory({"KVNIMBRA", "DATA"});
         },
         Result::Ok},
        {"mkdir no parent",
         [](Volume& v) {
             // A missing directory on the way gives PathNotFound, while a missing last name, as in
             // "remove missing" below, gives NotFound.
             return v.makeDirectory({"NONE", "DATA"});
         },
         Result::PathNotFound},
        {"mkdir not 8.3", [](Volume& v) { return v.makeDirectory({"TOOLONGNAME"}); },
         Result::PathNotFound},
        {"create not 8.3",
         [](Volume& v) {
             // A name that does not fit 8.3 is refused with PathNotFound too, the same result as
             // for a missing parent.
             int f = 0;
             return v.create({"A.B.C"}, 0, &f);
         },
         Result::PathNotFound},
        {"write big",
         [&](Volume& v) {
             // writeFile returns a bool, so IoError here just stands for any failure, whatever
             // result the volume gave.
             return writeFile(v, {"KVNIMBRA", "BIG.DAT"}, big) ? Result::Ok : Result::IoError;
         },
         Result::Ok},
        {"write small",
         [](Volume& v) {
             return writeFile(v, {"AUTOEXEC.BAT"}, "@ECHO OFF\r\nPATH C:\\\r\n") ? Result::Ok
                                                                                 : Result::IoError;
         },
         Result::Ok},
        {"write temp",
         [](Volume& v) { return writeFile(v, {"OLD.TXT"}, "old") ? Result::Ok : Result::IoError; },
         Result::Ok},
        {"rename same dir", [](Volume& v) { return v.rename({"OLD.TXT"}, {"NEW.TXT"}); },
         Result::Ok},
        {"rename onto existing", [](Volume& v) { return v.rename({"NEW.TXT"}, {"AUTOEXEC.BAT"}); },
         Result::Exists},
        {"rename into dir",
         [](Volume& v) {
             // Moves the file two levels down. The next step then finds no NEW.TXT in the root,
             // which shows that the old entry is gone.
             return v.rename({"NEW.TXT"}, {"KVNIMBRA", "DATA", "MOVED.TXT"});
         },
         Result::Ok},
        {"remove missing", [](Volume& v) { return v.remove({"NEW.TXT"}); }, Result::NotFound},
        {"remove dir as file", [](Volume& v) { return v.remove({"KVNIMBRA"}); }, Result::Denied},
        {"rmdir not empty", [](Volume& v) { return v.removeDirectory({"KVNIMBRA"}); },
         Result::Denied},
        {"make and remove dir",
         [](Volume& v) {
             // A failed makeDirectory is passed on as it is; otherwise the result is that of the
             // removal, and the root listing below must not show GONE.
             Result r = v.makeDirectory({"GONE"});
             return r == Result::Ok ? v.removeDirectory({"GONE"}) : r;
         },
         Result::Ok},
        {"read-only",
         [](Volume& v) {
             // The attribute does not stop the handle that create returned; it is the later open
             // for writing that must be denied. If that open succeeds, IoError makes the step
             // fail, since Denied is expected. The remove must be denied too, so RO.TXT stays on
             // the image.
             int f = 0;
             Result r = v.create({"RO.TXT"}, fat::ATTR_READONLY, &f);
             if (r != Result::Ok) {
                 return r;
             }
             uint32_t done;
             v.write(f, 0, "ro", 2, &done);
             v.close(f);
             if (v.open({"RO.TXT"}, true, &f) != Result::Denied) {
                 return Result::IoError;
             }
             return v.remove({"RO.TXT"});
         },
         Result::Denied},
        {"dated",
         [](Volume& v) {
             // A FAT date counts years from 1980, so 1994 is 14, shifted above four bits of month
             // and five of day. The time keeps seconds in units of two, so 56 is stored as 28.
             int f = 0;
             Result r = v.create({"DATED.TXT"}, 0, &f);
             uint32_t done;
             v.write(f, 0, "d", 1, &done);
             // 15 July 1994, 12:34:56
             v.setFileTime(f, static_cast<uint16_t>((14 << 9) | (7 << 5) | 15),
                           static_cast<uint16_t>((12 << 11) | (34 << 5) | 28));
             // The close must keep the time set above, as mdir shows below.
             v.close(f);
             return r;
         },
         Result::Ok},
    };
    {
        auto v = mountFile(image);
        ASSERT_TRUE(v);
        // The steps share one volume and build on each other: NEW.TXT exists because of the rename
        // before it. EXPECT lets the later steps run after a mismatch, so one failure can bring on
        // others.
        for (const Step& s : steps) {
            EXPECT_EQ(s.run(*v), s.expected) << s.what;
        }
        // Every step closed its files, so nothing may be waiting to be written even while the
        // volume is still mounted.
        EXPECT_FALSE(v->dirty());
    }
    EXPECT_EQ(joined(fsckFindings(image)), "");
    std::string root = kvtest::mdir(img());
    EXPECT_NE(root.find("KVNIMBRA     <DIR>"), std::string::npos) << root;
    // The 21 bytes are "@ECHO OFF" and "PATH C:\" (9 + 8) with two CR LF pairs.
    EXPECT_NE(root.find("AUTOEXEC BAT        21"), std::string::npos) << root;
    EXPECT_NE(root.find("DATED    TXT         1 1994-07-15  12:34"), std::string::npos) << root;
    EXPECT_EQ(root.find("NEW"), std::string::npos) << root;
    EXPECT_EQ(root.find("GONE"), std::string::npos) << root;
    EXPECT_EQ(kvtest::mtype(img(), "::AUTOEXEC.BAT"), "@ECHO OFF\r\nPATH C:\\\r\n");
    EXPECT_EQ(kvtest::mtype(img(), "::KVNIMBRA/DATA/MOVED.TXT"), "old");
    EXPECT_EQ(kvtest::mtype(img(), "::KVNIMBRA/BIG.DAT"), big);
    EXPECT_NE(kvtest::shell("mattrib -i " + img() + " ::RO.TXT").find("R"), std::string::npos);
}

// A directory grows past its first cluster; the root refuses its 225th entry.
TEST_F(FatTest, DirectoriesGrowAndTheRootFills) {
    auto v = mountFile(image);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->makeDirectory({"MANY"}), Result::Ok);
    // With "." and ".." the directory holds 42 entries. A 512-byte cluster holds 16, so it grows
    // to three clusters.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(writeFile(*v, {"MANY", "F" + std::to_string(i) + ".TXT"}, std::to_string(i)));
    }
    // 223 files and the directory MANY fill the root's 224 entries. The files are empty, so it is
    // the entries that run out and not the clusters.
    for (int i = 1; i < 224; ++i) {
        ASSERT_TRUE(writeFile(*v, {"R" + std::to_string(i)}, "")) << i;
    }
    int f = 0;
    // The root of a FAT12 volume is an area of fixed size and cannot grow like MANY, so files and
    // directories are both refused.
    EXPECT_EQ(v->create({"ONEMORE"}, 0, &f), Result::DirectoryFull);
    EXPECT_EQ(v->makeDirectory({"ONEMORE"}), Result::DirectoryFull);
    // A freed entry can be used again.
    ASSERT_EQ(v->remove({"R7"}), Result::Ok);
    EXPECT_TRUE(writeFile(*v, {"ONEMORE"}, "x"));
    std::vector<fat::Entry> many;
    ASSERT_EQ(v->list({"MANY"}, &many), Result::Ok);
    EXPECT_EQ(many.size(), 40u);
    v.reset();
    EXPECT_EQ(joined(fsckFindings(image)), "");
    std::string listing = kvtest::mdir(img(), "::MANY");
    // mdir counts "." and ".." as files, hence 42 where list gave 40.
    EXPECT_NE(listing.find("42 files"), std::string::npos) << listing;
    EXPECT_EQ(kvtest::mtype(img(), "::MANY/F39.TXT"), "39");
}

// A write larger than the free space stops at the last cluster; the image
// stays sound and the space comes back when the file goes.
TEST_F(FatTest, FullDiskGivesAShortWrite) {
    auto v = mountFile(image);
    ASSERT_TRUE(v);
    uint32_t freeBefore = v->freeClusters();
    ASSERT_TRUE(writeFile(*v, {"KEEP.TXT"}, "keep"));
    // 2 MiB is more than the whole data area, which is 2847 * 512 = 1457664 bytes.
    std::string huge = pattern(2 * 1024 * 1024, 5);
    int f = 0;
    ASSERT_EQ(v->create({"HUGE.BIN"}, 0, &f), Result::Ok);
    uint32_t done = 0;
    // Running out of space is no error: the call returns Ok, and the caller learns of the short
    // write from done alone.
    ASSERT_EQ(v->write(f, 0, huge.data(), static_cast<uint32_t>(huge.size()), &done), Result::Ok);
    // KEEP.TXT took one cluster, so 2846 clusters, or 1457152 bytes, are left for this file.
    EXPECT_EQ(done, (freeBefore - 1) * 512);
    EXPECT_EQ(v->freeClusters(), 0u);
    // With no cluster free the write still returns Ok, now with zero bytes done.
    EXPECT_EQ(v->write(f, done, "x", 1, &done), Result::Ok);
    EXPECT_EQ(done, 0u);
    // A directory needs a cluster for its own entries, so here the full disk is reported as an
    // error.
    EXPECT_EQ(v->makeDirectory({"NOROOM"}), Result::DiskFull);
    ASSERT_EQ(v->close(f), Result::Ok);
    v.reset();
    EXPECT_EQ(joined(fsckFindings(image)), "");
    v = mountFile(image);
    ASSERT_EQ(v->remove({"HUGE.BIN"}), Result::Ok);
    // Every cluster comes back except the one that KEEP.TXT holds.
    EXPECT_EQ(v->freeClusters(), freeBefore - 1);
    v.reset();
    EXPECT_EQ(joined(fsckFindings(image)), "");
}

// Appending to a file written earlier, and cutting one, keep the image sound
// at every write on the way (the recorded chain is switched, not relinked).
TEST_F(FatTest, GrowingAndCuttingARecordedFile) {
    // 1500 bytes fill two clusters and 476 bytes of a third. The append therefore starts inside a
    // cluster and runs to byte 3500, in the seventh.
    std::string first = pattern(1500, 6), more = pattern(2000, 7);
    {
        auto v = mountFile(image);
        ASSERT_TRUE(writeFile(*v, {"LOG.TXT"}, first));
        int f = 0;
        ASSERT_EQ(v->open({"LOG.TXT"}, true, &f), Result::Ok);
        uint32_t done = 0;
        ASSERT_EQ(v->write(f, 1500, more.data(), 2000, &done), Result::Ok);
        ASSERT_EQ(v->close(f), Result::Ok);
        ASSERT_EQ(v->open({"LOG.TXT"}, true, &f), Result::Ok);
        // 600 bytes need two clusters, so the cut has to free five of the seven and end the chain
        // inside a cluster's data.
        ASSERT_EQ(v->truncate(f, 600), Result::Ok);
        ASSERT_EQ(v->close(f), Result::Ok);
    }
    EXPECT_EQ(joined(fsckFindings(image)), "");
    EXPECT_EQ(kvtest::mtype(img(), "::LOG.TXT"), first.substr(0, 600));
}

// Names whose bytes are code page 437 letters, and one starting with 0xE5
// (kept as 0x05 in the entry, since 0xE5 marks a deleted one).
TEST_F(FatTest, CodePageNamesRoundTrip) {
    // 0x82 is e with an acute accent in code page 437. The escape ends at T, which is no
    // hexadecimal digit.
    const std::string accented = "\x82T\x82.TXT";
    // Split into two literals because A, B and C are hexadecimal digits and would be read as part
    // of the escape.
    const std::string e5 =
        "\xE5"
        "ABC.TXT";
    {
        auto v = mountFile(image);
        ASSERT_TRUE(writeFile(*v, {accented}, "1"));
        ASSERT_TRUE(writeFile(*v, {e5}, "2"));
        std::vector<fat::Entry> all;
        ASSERT_EQ(v->list({}, &all), Result::Ok);
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].name, accented);
        EXPECT_EQ(all[1].name, e5);
        EXPECT_EQ(readFile(*v, {e5}), "2");
    }
    std::string raw = kvtest::readHostFile(image);
    // The root follows the boot sector and two FATs of nine sectors each: 1 + 2 * 9 = 19.
    const size_t root = 19 * 512;
    // An entry starts with eight name bytes and three extension bytes, padded with spaces and
    // without the dot.
    EXPECT_EQ(raw.substr(root, 11), "\x82T\x82     TXT");
    // Entries are 32 bytes long, so this is the first byte of the second file's name. The listing
    // above must turn it back into 0xE5.
    EXPECT_EQ(static_cast<uint8_t>(raw[root + 32]), 0x05);
    EXPECT_EQ(joined(fsckFindings(image)), "");
}

// Writes reach the image when the file is closed, not before.
TEST_F(FatTest, AFileAppearsOnTheImageWhenClosed) {
    auto v = mountFile(image);
    int f = 0;
    ASSERT_EQ(v->create({"LATE.TXT"}, 0, &f), Result::Ok);
    uint32_t done = 0;
    ASSERT_EQ(v->write(f, 0, "late", 4, &done), Result::Ok);
    // mdir reads the host file, so it sees just what the volume has written out; the volume itself
    // stays mounted through the whole test.
    EXPECT_EQ(kvtest::mdir(img()).find("LATE"), std::string::npos);
    EXPECT_TRUE(v->dirty());
    ASSERT_EQ(v->close(f), Result::Ok);
    EXPECT_FALSE(v->dirty());
    EXPECT_EQ(kvtest::mtype(img(), "::LATE.TXT"), "late");
}

// A hard-disk image: an MBR and one FAT16 partition that mtools reads at
// its offset; a bare FAT16 volume from mkfs.fat mounts as well.
TEST(FatHardDisk, PartitionedAndBare) {
    kvtest::TempDir tmp;
    fat::FormatOptions o;
    o.label = "HARDDISK";
    std::string disk = kvtest::hardDiskImage(tmp.path() + "/c.img", 20ull * 1024 * 1024, o);
    ASSERT_FALSE(HasFailure());
    auto v = mountFile(disk);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->geometry().fatBits, 16);
    // The volume starts at sector 63, byte 32256, and the same offset has to be given to fsck.fat
    // and mtools below.
    EXPECT_EQ(v->geometry().volumeOffset, 63u * 512);
    EXPECT_EQ(v->geometry().heads, 16u);
    EXPECT_EQ(v->geometry().sectorsPerTrack, 63u);
    ASSERT_EQ(v->makeDirectory({"KVNIMBRA"}), Result::Ok);
    std::string data = pattern(70000, 8);
    ASSERT_TRUE(writeFile(*v, {"KVNIMBRA", "KVN.EXE"}, data));
    v.reset();
    EXPECT_EQ(joined(fsckFindings(disk, 63 * 512)), "");
    EXPECT_EQ(kvtest::mtype(mtoolsImage(disk, 63 * 512), "::KVNIMBRA/KVN.EXE"), data);
    // The first partition entry lies at byte 446 of the MBR, is 16 bytes long and has its type at
    // byte 4. 20 MiB are 40960 sectors, so the type for small FAT16 partitions is the right one.
    std::string mbr = kvtest::readHostFile(disk).substr(446, 16);
    EXPECT_EQ(static_cast<uint8_t>(mbr[4]), 0x04);  // FAT16 below 65536 sectors
}

TEST(FatHardDisk, BareFat16FromMkfs) {
    kvtest::TempDir tmp;
    std::string disk = tmp.path() + "/bare.img";
    int rc = 0;
    // -C creates the file and the size counts blocks of 1024 bytes, so this is 16 MiB. There is no
    // partition table: the volume begins at byte 0, and mtools gets no offset.
    std::string out =
        kvtest::shell("mkfs.fat -C -F 16 -i 1 " + kvtest::shellQuote(disk) + " 16384", &rc);
    ASSERT_EQ(rc, 0) << out;
    std::string data = pattern(9000, 10);
    kvtest::writeHostFile(tmp.path() + "/D.BIN", data);
    ASSERT_TRUE(kvtest::mcopyIn(mtoolsImage(disk), tmp.path() + "/D.BIN", "::D.BIN"));
    auto v = mountFile(disk);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->geometry().fatBits, 16);
    EXPECT_EQ(readFile(*v, {"D.BIN"}), data);
}

// Damage of every kind: the mount or the call fails, nothing crashes or hangs.
struct DamageCase {
    const char* what;
    // Changes bytes of a sound image in place, after the volume that wrote it is gone.
    std::function<void(std::string& bytes)> spoil;
    // False for the damaged boot sectors, which the mount itself must refuse; true for damage in
    // the FAT or an entry, which shows when the path is followed.
    bool mounts;
    // Empty in the cases that do not mount, where it is not used.
    const char* path;  // the file to open when it mounts
};

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, IsReportedNotFollowed) {
    kvtest::TempDir tmp;
    std::string image = tmp.path() + "/d.img";
    ASSERT_TRUE(kvtest::mkfsFloppy(image, *fat::findFloppyFormat("1.44M")));
    {
        // The order matters: SUB is made first and so gets the first entry and cluster 2, and
        // FILE.BIN follows with clusters 3 to 8. The offsets in the table below depend on this.
        auto v = mountFile(image);
        ASSERT_EQ(v->makeDirectory({"SUB"}), Result::Ok);
        ASSERT_TRUE(writeFile(*v, {"FILE.BIN"}, pattern(3000, 11)));
    }
    std::string bytes = kvtest::readHostFile(image);
    GetParam().spoil(bytes);
    std::string why;
    auto v =
        Volume::mount(fat::memoryStorage(std::vector<uint8_t>(bytes.begin(), bytes.end())), &why);
    ASSERT_EQ(v != nullptr, GetParam().mounts) << why;
    if (!v) {
        // A refused mount must also say why.
        EXPECT_FALSE(why.empty());
        return;
    }
    fat::Path p;
    // Splits the path at its slashes, so "SUB/X" becomes {"SUB", "X"}; an empty path gives no
    // parts.
    for (const char* s = GetParam().path; *s;) {
        const char* e = std::strchr(s, '/');
        p.push_back(e ? std::string(s, e) : std::string(s));
        s = e ? e + 1 : s + std::strlen(s);
    }
    int f = 0;
    // The damage may show at the open or at the read, and either may report it. SUB/X was never
    // created: the search for it has to walk SUB's chain and must end in Damaged, not in NotFound
    // or an endless loop.
    Result r = v->open(p, false, &f);
    if (r == Result::Ok) {
        // FILE.BIN's six clusters hold 3072 bytes. The larger buffer lets the case with a size
        // past the chain ask for bytes beyond the last cluster.
        char buf[4096];
        uint32_t done;
        r = v->read(f, 0, buf, sizeof buf, &done);
        v->close(f);
    }
    EXPECT_EQ(r, Result::Damaged);
}

// Offsets in a 1.44M image: the FAT at 512, the root at 19 * 512; the first
// entries are SUB (cluster 2) and FILE.BIN (clusters 3 to 8).
void setFat12(std::string& b, uint32_t c, uint32_t v) {
    // Both FAT copies get the same value, so the damage is there whichever copy the volume reads.
    for (int copy = 0; copy < 2; ++copy) {
        // Two 12-bit entries share three bytes, so entry c starts at byte c * 3 / 2 of its FAT.
        // Entry 5 starts at byte 7, which is 519 in the first copy.
        size_t off = 512 + copy * 9 * 512 + c * 3 / 2;
        // The casts keep a byte of 0x80 or more from spreading its sign into the upper bits.
        uint32_t w = static_cast<uint8_t>(b[off]) | (static_cast<uint8_t>(b[off + 1]) << 8);
        // An odd entry holds the upper 12 bits of the word and an even one the lower 12; the other
        // four bits belong to the neighbour and are kept. For entry 5 and value 4 the low four
        // bits stay with entry 4 and 0x40 goes in above them.
        w = (c & 1) ? (w & 0x000F) | (v << 4) : (w & 0xF000) | v;
        b[off] = static_cast<char>(w);
        b[off + 1] = static_cast<char>(w >> 8);
    }
}
// SUB's entry is at ROOT and FILE.BIN's at ROOT + 32. Within an entry, bytes 26 and 27 hold the
// first cluster and bytes 28 to 31 the size, low byte first.
const size_t ROOT = 19 * 512;

// The first six cases change boot sector fields: byte 20, for example, raises the sector count
// from 2880 to 32576, far past the image. The chain cases change entry 5 in the middle of
// FILE.BIN: the value 4 gives the loop 4, 5, 4, and 0xFF0 is past the last cluster, 2848, yet
// below the end marks from 0xFF8 on.
INSTANTIATE_TEST_SUITE_P(
    All, Damage,
    ::testing::Values(
        DamageCase{"sector size", [](std::string& b) { b[12] = 1; }, false, ""},
        DamageCase{"cluster size", [](std::string& b) { b[13] = 3; }, false, ""},
        DamageCase{"no FAT", [](std::string& b) { b[16] = 0; }, false, ""},
        DamageCase{"no root", [](std::string& b) { b[17] = b[18] = 0; }, false, ""},
        DamageCase{"volume past the image", [](std::string& b) { b[20] = 0x7F; }, false, ""},
        DamageCase{"FAT too small", [](std::string& b) { b[22] = 1; }, false, ""},
        DamageCase{"chain loop", [](std::string& b) { setFat12(b, 5, 4); }, true, "FILE.BIN"},
        DamageCase{"chain to a free cluster", [](std::string& b) { setFat12(b, 5, 0); }, true,
                   "FILE.BIN"},
        DamageCase{"chain past the volume", [](std::string& b) { setFat12(b, 5, 0xFF0); }, true,
                   "FILE.BIN"},
        DamageCase{"size past the chain",
                   [](std::string& b) { b[ROOT + 32 + 30] = 1; },  // 65536 + 3000 bytes
                   true, "FILE.BIN"},
        DamageCase{"entry past the volume",
                   [](std::string& b) {
                       // The first cluster becomes 0x0FF0, or 4080, while the last one on this
                       // volume is 2848.
                       b[ROOT + 32 + 26] = static_cast<char>(0xF0);
                       b[ROOT + 32 + 27] = 0x0F;
                   },
                   true, "FILE.BIN"},
        DamageCase{"directory loop", [](std::string& b) { setFat12(b, 2, 2); }, true, "SUB/X"},
        DamageCase{"directory past the volume",
                   [](std::string& b) {
                       // The first cluster becomes 0x7FFF. The path names a file in SUB, so the
                       // open has to read the directory through it.
                       b[ROOT + 26] = static_cast<char>(0xFF);
                       b[ROOT + 27] = 0x7F;
                   },
                   true, "SUB/X"}),
    [](const auto& info) {
        // The test names may not hold spaces: "chain loop" becomes "chain_loop".
        std::string n = info.param.what;
        for (char& c : n) {
            if (c == ' ') {
                c = '_';
            }
        }
        return n;
    });

}  // namespace

namespace {

// A volume on a recording copy of a blank 360K image from mkfs.fat.
std::unique_ptr<Volume> recordedVolume(const std::string& image, Recording** recording) {
    // EXPECT and not ASSERT, because a fatal assertion can stand only in a function that returns
    // void. The caller checks the returned volume instead.
    EXPECT_TRUE(kvtest::mkfsFloppy(image, *fat::findFloppyFormat("360K")));
    std::string raw = kvtest::readHostFile(image);
    auto rec = std::make_unique<Recording>(std::vector<uint8_t>(raw.begin(), raw.end()));
    *recording = rec.get();
    std::string why;
    // The volume takes over the recording, so the pointer handed to the caller is good just as
    // long as the volume lives.
    auto v = Volume::mount(std::move(rec), &why);
    EXPECT_TRUE(v) << why;
    return v;
}

// Every state the image passes through while files are made, grown, cut,
// replaced, moved and deleted is one that fsck.fat finds sound, apart from
// clusters no entry reaches yet or any more.
TEST(FatFlushOrder, EveryIntermediateImageIsSound) {
    kvtest::TempDir tmp;
    Recording* r = nullptr;
    auto v = recordedVolume(tmp.path() + "/k.img", &r);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->makeDirectory({"DEST"}), Result::Ok);
    // The sizes run from 100 bytes to 13400, which is 1 to 14 clusters of 1024 bytes on this
    // format.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(writeFile(*v, {"DEST", "F" + std::to_string(i)}, pattern(100 + i * 700, i)));
    }
    // F3 had 2200 bytes in three clusters and now needs nine.
    ASSERT_TRUE(writeFile(*v, {"DEST", "F3"}, pattern(9000, 99)));  // replaced, larger
    int f = 0;
    uint32_t done = 0;
    ASSERT_EQ(v->open({"DEST", "F5"}, true, &f), Result::Ok);  // grown across clusters
    // F5 has 3600 bytes in four clusters, so these eight bytes still fit into the last one; the
    // 3000 after them take the file to seven clusters.
    ASSERT_EQ(v->write(f, v->fileSize(f), "appended", 8, &done), Result::Ok);
    ASSERT_EQ(v->write(f, v->fileSize(f), pattern(3000, 1).data(), 3000, &done), Result::Ok);
    ASSERT_EQ(v->close(f), Result::Ok);
    ASSERT_EQ(v->open({"DEST", "F9"}, true, &f), Result::Ok);  // cut across clusters
    // F9 goes from 6400 bytes in seven clusters to a single cluster.
    ASSERT_EQ(v->truncate(f, 1000), Result::Ok);
    ASSERT_EQ(v->close(f), Result::Ok);
    // The move leaves DEST for the root, so two directories change.
    ASSERT_EQ(v->rename({"DEST", "F7"}, {"MOVED"}), Result::Ok);
    ASSERT_EQ(v->remove({"DEST", "F8"}), Result::Ok);
    ASSERT_EQ(v->remove({"DEST", "F3"}), Result::Ok);
    ASSERT_TRUE(writeFile(*v, {"DEST", "AFTER"}, pattern(20000, 5)));  // reuses freed clusters
    // Two files open at once: one's close writes the other's progress too.
    int g = 0;
    ASSERT_EQ(v->create({"DEST", "OPEN1"}, 0, &f), Result::Ok);
    ASSERT_EQ(v->create({"DEST", "OPEN2"}, 0, &g), Result::Ok);
    // The writes take turns, so both files grow while neither has been closed.
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(v->write(f, v->fileSize(f), pattern(1500, k).data(), 1500, &done), Result::Ok);
        ASSERT_EQ(v->write(g, v->fileSize(g), pattern(1500, k).data(), 1500, &done), Result::Ok);
    }
    ASSERT_EQ(v->close(f), Result::Ok);
    // OPEN2 grows again after the close of OPEN1 has written a part of it, so a chain already on
    // the image has to be extended.
    ASSERT_EQ(v->write(g, v->fileSize(g), pattern(1500, 9).data(), 1500, &done), Result::Ok);
    ASSERT_EQ(v->close(g), Result::Ok);
    // Keeps the loop below from passing because there was little or nothing to look at.
    ASSERT_GT(r->snapshots.size(), 60u);
    std::string snap = tmp.path() + "/snap.img";
    for (size_t i = 0; i < r->snapshots.size(); ++i) {
        const auto& s = r->snapshots[i];
        kvtest::writeHostFile(snap, std::string(s.begin(), s.end()));
        // The last argument, false, leaves out lost clusters: a kill may leave some between two
        // writes.
        EXPECT_EQ(joined(fsckFindings(snap, 0, false)), "") << "after write " << i;
    }
    // snap still holds the last snapshot from the loop.
    EXPECT_EQ(joined(fsckFindings(snap)), "");  // the last one has no lost clusters either
}

}  // namespace

namespace {

// On a disk with no room to move a file, growing and cutting it in place may
// leave a kill with a chain longer than the file (fsck.fat cuts it back to
// the size), but never one shorter, a cross-link or an entry on a free cluster.
TEST(FatFlushOrder, AFullDiskNeverLeavesAChainShorterThanItsFile) {
    kvtest::TempDir tmp;
    Recording* r = nullptr;
    auto v = recordedVolume(tmp.path() + "/full.img", &r);
    ASSERT_TRUE(v);
    ASSERT_TRUE(writeFile(*v, {"A.BIN"}, pattern(3000, 1)));
    // A.BIN has three clusters by now, and all but two of the free ones are filled. Growing it to
    // 4500 bytes takes exactly those two, so there is no room for a second copy of its chain.
    ASSERT_TRUE(writeFile(*v, {"FILL.BIN"}, pattern((v->freeClusters() - 2) * 1024, 2)));
    // Snapshots made while the disk was being filled are left out; the looser rule below is for
    // the two changes to A.BIN.
    size_t from = r->snapshots.size();
    int f = 0;
    uint32_t done = 0;
    ASSERT_EQ(v->open({"A.BIN"}, true, &f), Result::Ok);
    ASSERT_EQ(v->write(f, 3000, pattern(1500, 3).data(), 1500, &done), Result::Ok);
    ASSERT_EQ(v->close(f), Result::Ok);
    ASSERT_EQ(v->open({"A.BIN"}, true, &f), Result::Ok);
    // 900 bytes fit into one cluster, so four of the five are cut off.
    ASSERT_EQ(v->truncate(f, 900), Result::Ok);
    ASSERT_EQ(v->close(f), Result::Ok);
    ASSERT_GT(r->snapshots.size(), from + 4);
    std::string snap = tmp.path() + "/snap.img";
    for (size_t i = from; i < r->snapshots.size(); ++i) {
        const auto& s = r->snapshots[i];
        kvtest::writeHostFile(snap, std::string(s.begin(), s.end()));
        // Allowed are the line that names A.BIN, the one that calls its chain too long and the one
        // about cutting it back. Any other finding, such as a cross-link, fails the test.
        for (const std::string& line : fsckFindings(snap, 0, false)) {
            bool tooLong = line == "/A.BIN" ||
                           line.find("cluster chain length is >") != std::string::npos ||
                           line.find("Truncating file to") != std::string::npos;
            EXPECT_TRUE(tooLong) << "after write " << i << ": " << line;
        }
    }
    // With both changes complete the chain must match the size again, and no lost clusters are
    // allowed either.
    EXPECT_EQ(joined(fsckFindings(snap)), "");
    // The recording that r points to belongs to the volume, so this comes after the last use of
    // its snapshots.
    v.reset();
}

}  // namespace

namespace {

// An image the host lets us read but not write: reads work, every change is
// refused as write-protected and the image stays as it was.
class ReadOnly : public fat::Storage {
   public:
    explicit ReadOnly(std::string bytes) : bytes_(std::move(bytes)) {}
    bool read(uint64_t offset, void* buffer, size_t count) override {
        // A read past the end fails as a whole and leaves the buffer untouched.
        if (offset + count > bytes_.size()) {
            return false;
        }
        std::memcpy(buffer, bytes_.data() + offset, count);
        return true;
    }
    bool write(uint64_t, const void*, size_t) override { return false; }
    uint64_t size() const override { return bytes_.size(); }
    // Tells the volume beforehand that writing is not possible, so it can refuse a change before
    // it tries one.
    bool writable() const override { return false; }

   private:
    std::string bytes_;
};

TEST_F(FatTest, AnImageThatCannotBeWrittenIsWriteProtected) {
    {
        // The file is put on the image through a writable mount first; the read-only storage then
        // works on a copy of those bytes.
        auto v = mountFile(image);
        ASSERT_TRUE(writeFile(*v, {"KEEP.TXT"}, "kept"));
    }
    std::string why;
    auto v = Volume::mount(std::make_unique<ReadOnly>(kvtest::readHostFile(image)), &why);
    ASSERT_TRUE(v) << why;
    EXPECT_FALSE(v->writable());
    EXPECT_EQ(readFile(*v, {"KEEP.TXT"}), "kept");
    int f = 0;
    EXPECT_EQ(v->create({"NEW.TXT"}, 0, &f), Result::WriteProtected);
    // Opening for writing is refused although the file exists and no byte has been written yet;
    // the read above shows that opening to read is allowed.
    EXPECT_EQ(v->open({"KEEP.TXT"}, true, &f), Result::WriteProtected);
    EXPECT_EQ(v->makeDirectory({"DIR"}), Result::WriteProtected);
    EXPECT_EQ(v->remove({"KEEP.TXT"}), Result::WriteProtected);
    EXPECT_EQ(v->rename({"KEEP.TXT"}, {"MOVED.TXT"}), Result::WriteProtected);
    EXPECT_EQ(v->setLabel("LABEL"), Result::WriteProtected);
    // The refused calls must leave no change waiting in memory, since it could never be written
    // out.
    EXPECT_FALSE(v->dirty());
}

}  // namespace
