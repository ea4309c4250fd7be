// The packer's images: each disk of both sets as a floppy image that mtools
// reads and fsck.fat accepts, labelled and dated from the manifest's files,
// the same bytes from the same inputs; verify on images; a blank hard disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "platform/pc/machine.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_machine.h"
#include "tools/packer.h"

namespace {

namespace fs = std::filesystem;

// Fixture that builds sets of images from four host files with fixed contents and fixed times, so
// that listings can be compared to the minute and two builds byte for byte. The machine's front
// end points at the keys member while a test runs; TearDown clears it before that member is
// destroyed.
class PackerImages : public ::testing::Test {
   protected:
    kvtest::TempDir tmp;
    kvtest::ScriptedKeys keys;
    fs::path root{tmp.path()};
    void SetUp() override {
        machineSetFrontEnd(&keys);
        std::string text;
        // The repeated sentence compresses well, in contrast to the pattern written to kvn.exe,
        // which has to be split over the small set's two disks.
        while (text.size() < 200000) {
            text += "Kestrove Nimbra backs up your disks. Press Enter to continue.\r\n";
        }
        kvtest::writeHostFile((root / "readme.txt").string(), text);
        kvtest::writeHostFile((root / "kvn.exe").string(), kvtest::pattern(300000, 1));
        kvtest::writeHostFile((root / "install.bat").string(), "@echo off\r\n");
        kvtest::writeHostFile((root / "small.dat").string(), "small plain file");
        // 15 July 1994 12:34:56 local time, and a day later for the others.
        struct tm tm = {};
        // Years count from 1900 and months from 0, so 94 and 6 are July 1994. With tm_isdst at -1,
        // mktime works out itself whether summer time applied, which keeps 12:34 local time in any
        // time zone.
        tm.tm_year = 94;
        tm.tm_mon = 6;
        tm.tm_mday = 15;
        tm.tm_hour = 12;
        tm.tm_min = 34;
        tm.tm_sec = 56;
        tm.tm_isdst = -1;
        time_t t = mktime(&tm);
        for (const char* f : {"readme.txt", "kvn.exe", "install.bat", "small.dat"}) {
            // One day is 86,400 seconds, so small.dat is dated 15 July and the other three files
            // 16 July. Different dates show that an image takes the time from the file itself.
            struct utimbuf times = {t, std::string(f) == "small.dat" ? t : t + 86400};
            utime((root / f).c_str(), &times);
        }
    }
    void TearDown() override { machineSetFrontEnd(nullptr); }

    // Runs the packer's steps in order: write the manifest, read it, plan, then write the images
    // to a folder under root. The first step to fail ends the build with its message in error.
    bool build(const std::string& manifest, const std::string& out, std::string* error) {
        kvtest::writeHostFile((root / "MANIFEST").string(), manifest);
        std::vector<kvpack::ManifestEntry> entries;
        kvpack::Distribution d;
        if (!kvpack::readManifest((root / "MANIFEST").string(), &entries, error) ||
            !kvpack::planDistribution(entries, root.string(), &d, error)) {
            return false;
        }
        // The file list has no host file to take a time from. It gets small.dat's fixed time
        // before the images are written; a time from the clock could make two builds differ.
        d.listTime = kvpack::hostFileTime((root / "small.dat").string());
        return kvpack::writeDistributionImages(d, (root / out).string(), error);
    }
    const std::string manifest =
        "extra      INSTALL.BAT  install.bat\n"
        "label      2            SECOND\n"
        "compressed README.TX_   README.TXT  readme.txt\n"
        "compressed KVN.EX_      KVN.EXE     kvn.exe  KVN2.EX_\n"
        "plain      SMALL.DAT    SMALL.DAT   small.dat\n";
};

TEST_F(PackerImages, EveryDiskIsAnImageOfItsFormat) {
    std::string error;
    ASSERT_TRUE(build(manifest, "out", &error)) << error;
    struct Disk {
        const char* image;
        uint64_t bytes;
        const char* label;
        std::vector<const char*> files;
    };
    // Sizes are 360 * 1024 = 368,640 and 1,440 * 1024 = 1,474,560 bytes. File names are spelled as
    // mdir prints them, padded to eight characters with the extension apart. The large set's
    // second disk needs no files, yet it is still made and labelled. "label 2" applies to both
    // sets, and a disk without a label line is KVNIMBRA_1.
    const Disk disks[] = {
        {"small/disk1.img", 368640, "KVNIMBRA_1", {"KV       001", "INSTALL  BAT", "KVN      EX_"}},
        {"small/disk2.img", 368640, "SECOND", {"KVN2     EX_", "SMALL    DAT"}},
        {"large/disk1.img",
         1474560,
         "KVNIMBRA_1",
         {"KVN2     EX_", "SMALL    DAT", "README   TX_"}},
        {"large/disk2.img", 1474560, "SECOND", {}},
    };
    for (const Disk& d : disks) {
        std::string path = (root / "out" / d.image).string();
        EXPECT_EQ(fs::file_size(path), d.bytes) << d.image;
        // An empty string means that fsck.fat reported nothing about the image.
        EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(path)), "") << d.image;
        std::string listing = kvtest::mdir(kvtest::mtoolsImage(path));
        EXPECT_NE(listing.find(std::string("Volume in drive : is ") + d.label), std::string::npos)
            << listing;
        for (const char* f : d.files) {
            EXPECT_NE(listing.find(f), std::string::npos) << d.image << ": " << f << "\n"
                                                          << listing;
        }
    }
    // Dated with the host files' times; the plain file's bytes as they were.
    std::string small = kvtest::mdir(kvtest::mtoolsImage((root / "out/small/disk2.img").string()));
    // The size is part of the match: "small plain file" is 16 bytes, and install.bat's "@echo off"
    // with its line end is 11.
    EXPECT_NE(small.find("SMALL    DAT        16 1994-07-15  12:34"), std::string::npos) << small;
    std::string large = kvtest::mdir(kvtest::mtoolsImage((root / "out/large/disk1.img").string()));
    EXPECT_NE(large.find("INSTALL  BAT        11 1994-07-16  12:34"), std::string::npos) << large;
    EXPECT_EQ(
        kvtest::mtype(kvtest::mtoolsImage((root / "out/large/disk1.img").string()), "::SMALL.DAT"),
        "small plain file");
    // The same inputs give the same bytes.
    ASSERT_TRUE(build(manifest, "again", &error)) << error;
    for (const Disk& d : disks) {
        EXPECT_EQ(kvtest::readHostFile((root / "out" / d.image).string()),
                  kvtest::readHostFile((root / "again" / d.image).string()))
            << d.image;
    }
}

TEST_F(PackerImages, VerifyDecodesTheImagesAndFindsADamagedOne) {
    std::string error, report;
    ASSERT_TRUE(build(manifest, "out", &error)) << error;
    EXPECT_TRUE(kvpack::verifyDistribution((root / "out").string(), &report, &error)) << error;
    EXPECT_NE(report.find("360K disk 2: KVN2.EX_ -> KVN.EXE"), std::string::npos) << report;
    // One set's folder can be verified by itself, without the other set beside it.
    EXPECT_TRUE(kvpack::verifyDistribution((root / "out/large").string(), &report, &error))
        << error;
    // A 1.44M image where the 360K set's disk belongs is refused.
    fs::copy_file(root / "out/large/disk2.img", root / "out/small/disk2.img",
                  fs::copy_options::overwrite_existing);
    // The copy is a sound image in itself; its 1,474,560 bytes are wrong for its place, so the set
    // it stands in decides which format is accepted.
    EXPECT_FALSE(kvpack::verifyDistribution((root / "out").string(), &report, &error));
    EXPECT_NE(error.find("is not a 360K disk"), std::string::npos) << error;
}

// Each size is cut to whole cylinders, the smallest to fewer bytes than it.
TEST_F(PackerImages, ABlankHardDiskImage) {
    const uint64_t MIB = 1024 * 1024;
    std::string error;
    for (uint64_t mib : {4, 32}) {
        SCOPED_TRACE(mib);
        std::string path = (root / ("C" + std::to_string(mib) + ".IMG")).string();
        ASSERT_TRUE(kvpack::makeHardDiskImage(path, mib * MIB, &error)) << error;
        // A cylinder is 16 heads of 63 sectors of 512 bytes, 516,096 bytes. Integer division drops
        // the remainder: 4 MiB gives 8 cylinders, 4,128,768 bytes, and 32 MiB gives 65, 33,546,240
        // bytes.
        const uint64_t cylinder = 16 * 63 * 512;
        EXPECT_EQ(fs::file_size(path), mib * MIB / cylinder * cylinder);
        // The file system begins after the first track, 63 * 512 = 32,256 bytes into the image, so
        // fsck.fat and mtools both need that offset.
        EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(path, 63 * 512)), "");
        int rc = 0;
        std::string listing =
            kvtest::shell("mdir -i " + kvtest::mtoolsImage(path, 63 * 512) + " ::", &rc);
        EXPECT_EQ(rc, 0) << listing;
        EXPECT_NE(listing.find("No files"), std::string::npos) << listing;
        // An existing image is never overwritten, even by a request for the same size.
        EXPECT_FALSE(kvpack::makeHardDiskImage(path, mib * MIB, &error));  // exists
    }
    // 1 MiB is refused as too small, while the 4 MiB above is accepted.
    EXPECT_FALSE(kvpack::makeHardDiskImage((root / "tiny.img").string(), 1024 * 1024, &error));
}

}  // namespace
