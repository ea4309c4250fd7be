// The whole demo installation from the floppy images the build makes onto a
// hard-disk image, against the same installation from folders: mtools sees
// the same files and the same rewritten system files, fsck.fat finds nothing.
#include <gtest/gtest.h>

#include <cctype>

#include "host/demo_image.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/disk_images.h"
#include "tests/support/image_tools.h"

namespace kve2e {
namespace {

const std::string ROAD = "Enter Enter Enter Enter disk:A=2 Enter disk:A=1 Enter Enter Enter";
constexpr uint64_t PARTITION = 63 * 512;

TEST(DemoImages, InstallsFromFloppyImagesOntoAHardDiskImage) {
    ASSERT_TRUE(fs::exists(DEMO + "/large-images.profile")) << "the demo is built with the project";
    kvtest::TempDir tmp;
    std::string folderRun = tmp.sub("folder"), imageRun = tmp.sub("image");
    std::string c = tmp.sub("c");
    fs::copy(DEMO + "/c-seed", c, fs::copy_options::recursive);
    RunResult f = runKinstall(
        {"--profile", DEMO + "/large.profile", "--drive", "C=" + c, "--headless", "--keys", ROAD},
        folderRun);
    ASSERT_EQ(f.status, 0) << f.err;
    // The image kinstall makes for the demo's C:, kept here to be looked at.
    std::string image = imageRun + "/C.img", error;
    ASSERT_TRUE(makeDemoImage(DEMO, image, &error)) << error;
    std::string img = kvtest::mtoolsImage(image, PARTITION);
    EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(image, PARTITION)), "");
    EXPECT_EQ(kvtest::mtype(img, "::AUTOEXEC.BAT"), readHostFile(DEMO + "/c-seed/AUTOEXEC.BAT"));
    EXPECT_EQ(kvtest::mtype(img, "::CONFIG.SYS"), readHostFile(DEMO + "/c-seed/CONFIG.SYS"));
    RunResult r = runKinstall(
        {"--demo-images", "--drive", "C=" + image, "--headless", "--keys", ROAD}, imageRun);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(image, PARTITION)), "");
    for (const char* file : {"AUTOEXEC.BAT", "CONFIG.SYS", "AUTOEXEC.KVN", "CONFIG.KVN"}) {
        EXPECT_EQ(kvtest::mtype(img, std::string("::") + file), readHostFile(c + "/" + file))
            << file;
    }
    std::string listing = kvtest::mdir(img, "::KVNIMBRA");
    for (const char* file : {"KVN.EXE", "KVN.HLP", "KVNOVL.OVL", "README.TXT"}) {
        EXPECT_EQ(kvtest::mtype(img, std::string("::KVNIMBRA/") + file),
                  readHostFile(c + "/KVNIMBRA/" + file))
            << file;
        std::string name = file;
        std::string base = name.substr(0, name.find('.'));
        std::string size = std::to_string(fs::file_size(c + "/KVNIMBRA/" + file));
        base.resize(9, ' ');
        EXPECT_NE(listing.find(base + name.substr(name.find('.') + 1)), std::string::npos)
            << listing;
        EXPECT_NE(listing.find(" " + size + " "), std::string::npos) << file << "\n" << listing;
    }
    // Each installed file carries the date and time of its file on the floppy image.
    std::string disk1 = kvtest::mdir(kvtest::mtoolsImage(DEMO + "/images/large/disk1.img"));
    size_t source = disk1.find("KVN      EX_");
    size_t installed = listing.find("KVN      EXE");
    ASSERT_NE(source, std::string::npos) << disk1;
    ASSERT_NE(installed, std::string::npos) << listing;
    EXPECT_EQ(listing.substr(installed + 23, 17), disk1.substr(source + 23, 17))
        << listing << disk1;
    // The hand-off cleaned up on the image as in the folder.
    EXPECT_EQ(listing.find("HWTEST"), std::string::npos) << listing;
    EXPECT_NE(listing.find("6 files"), std::string::npos) << listing;  // with . and ..
    // What the closing lines say of it.
    std::vector<std::string> lines = demoImageLines(image, "C:\\KVNIMBRA", "");
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Drive C: is the hard-disk image " + image);
    EXPECT_EQ(lines[2], "Installed files, C:\\KVNIMBRA:");
    EXPECT_EQ(lines[3].substr(0, 25),
              "  KVN.EXE             " + std::to_string(fs::file_size(c + "/KVNIMBRA/KVN.EXE")));
}

struct LongNamedFile {
    std::string name;  // the long name; a directory ends in a slash
    std::string text;  // "" for the seed's file of the name
};

struct LongNamedDisk {
    const char* what;
    std::vector<LongNamedFile> files;
};

class LongNamedFiles : public ::testing::TestWithParam<LongNamedDisk> {};

// C: holds files that mtools wrote with long names, as Linux or Windows
// writes mixed-case names.  The installation renames, replaces and deletes
// some of them: fsck.fat then finds nothing, and no long name is left on a
// file it no longer names.
TEST_P(LongNamedFiles, AnInstallationLeavesTheImageSound) {
    kvtest::TempDir tmp;
    std::string image = kvtest::hardDiskImage(tmp.path() + "/C.img", 32ull * 1024 * 1024);
    ASSERT_FALSE(HasFailure());
    std::string img = kvtest::mtoolsImage(image, PARTITION);
    for (const LongNamedFile& f : GetParam().files) {
        std::string seedName = f.name;
        for (char& ch : seedName) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        std::string text = f.text.empty() ? readHostFile(DEMO + "/c-seed/" + seedName) : f.text;
        ASSERT_EQ(kvtest::putWithLongName(img, f.name, text, tmp.path()), "");
    }
    RunResult r = runKinstall(
        {"--demo-images", "--drive", "C=" + image, "--headless", "--keys", ROAD}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(image, PARTITION)), "");
    EXPECT_EQ(kvtest::mtype(img, "::AUTOEXEC.KVN"), readHostFile(DEMO + "/c-seed/AUTOEXEC.BAT"));
    EXPECT_EQ(kvtest::mtype(img, "::CONFIG.KVN"), readHostFile(DEMO + "/c-seed/CONFIG.SYS"));
    std::string listing = kvtest::shellWithLongNames("mdir -/ -i " + img + " ::");
    for (const char* stale : {"Autoexec", "Config"}) {
        EXPECT_EQ(listing.find(stale), std::string::npos) << listing;
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, LongNamedFiles,
    ::testing::Values(LongNamedDisk{"system_files", {{"Autoexec.bat", ""}, {"Config.sys", ""}}},
                      LongNamedDisk{"old_backups",
                                    {{"Autoexec.kvn", "rem an older backup\r\n"},
                                     {"Config.kvn", "files=5\r\n"},
                                     {"Autoexec.bat", ""},
                                     {"Config.sys", ""}}},
                      LongNamedDisk{"destination_there",
                                    {{"KvNimbra/", ""},
                                     {"KvNimbra/ReadMe.txt", "an older read-me\r\n"},
                                     {"KvNimbra/Notes of mine.txt", "kept\r\n"},
                                     {"Autoexec.bat", ""},
                                     {"Config.sys", ""}}}),
    [](const auto& info) { return std::string(info.param.what); });

// A headless run from the images without a C: given makes one of its own and
// removes it at the end, as the folder run does.
TEST(DemoImages, AHeadlessRunLeavesNothingBehind) {
    kvtest::TempDir tmp;
    std::string temp = tmp.sub("temp");
    RunResult r = runKinstall({"--demo-images", "--headless", "--keys", ROAD}, tmp.path(),
                              {"TMPDIR=" + temp});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_empty(temp));
}

// A hard-disk image of 1024-byte sectors is no disk the PC can read: the
// installer meets "general failure" and then finds no free space, and the log
// says why the disk failed.
TEST(DemoImages, AnImageOfOtherSectorsIsNamedWithItsCause) {
    kvtest::TempDir tmp;
    std::string image = tmp.path() + "/C.img", error;
    ASSERT_TRUE(makeDemoImage(DEMO, image, &error)) << error;
    std::string bytes = readHostFile(image);
    ASSERT_GT(bytes.size(), PARTITION + 13);
    bytes[PARTITION + 11] = 0;  // bytes per sector: 1024
    bytes[PARTITION + 12] = 4;
    kvtest::writeHostFile(image, bytes);
    std::string log = tmp.path() + "/run.log";
    RunResult r = runKinstall({"--demo", "--drive", "C=" + image, "--log", log, "--headless",
                               "--keys", "snap Enter Enter snap Esc Esc Enter F3 Enter y"},
                              tmp.path());
    EXPECT_EQ(r.status, 11) << r.err;
    std::string text = readHostFile(log);
    EXPECT_NE(text.find("critical error: drive C: general failure (code 12), answered Ignore: "
                        "the image " +
                        fs::canonical(image).string() +
                        " is no disk the PC can read: its sectors are 1024 bytes, not 512\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace kve2e
