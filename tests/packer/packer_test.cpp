// The distribution packer: names, manifests, the layout of both disk sets
// with a split file, KV.001, and the checks on the emulated PC.
#include "tools/packer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "platform/pc/machine.h"
#include "tests/packer/packer_fixture.h"
#include "tests/support/test_machine.h"
#include "tools/lzw_encoder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Builds small distributions from manifests made up on the spot and checks what the packer makes
// of them, from DOS names and the layout on disks to the written files, their verification and the
// expanding of single streams. Most tests write host files into the fixture's root and call build,
// which lays the manifest out and writes both sets to root/out; then they look at the records in
// memory, at the files, or at both. Where something must fail, the test looks for a telling part
// of the error text, so rewording a message can break it. The host files, MANIFEST and out share
// one root, which matters to a test that counts what lies there.
void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
void writeText(const fs::path& p, const std::string& s) {
    // Goes through the binary writer, so that "\r\n" and zero bytes reach the file unchanged and
    // its size is the length of the string.
    writeFile(p, Bytes(s.begin(), s.end()));
}

Bytes randomBytes(size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on each run, so sizes, splits and cluster counts do not
    // change from one run to the next.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b) {
        x = static_cast<uint8_t>(rng());
    }
    return b;
}

class PackerTest : public kvpacktest::PackerFixture {
   protected:
    // Stops at the first step that fails, with its reason in error; a manifest that cannot be read
    // or laid out writes nothing to out. After a success d still holds the records, for comparing
    // with the files.
    bool build(const std::string& manifest, kvpack::Distribution* d, std::string* error) {
        return plan(manifest, d, error) &&
               kvpack::writeDistribution(*d, (root / "out").string(), error);
    }
};

TEST_F(PackerTest, DosNames) {
    // canonical is looked at for accepted names only and shows that lower case is raised; a
    // refused name must come with a reason instead.
    struct Case {
        const char* name;
        bool ok;
        const char* canonical;
    } cases[] = {
        {"kvn.exe", true, "KVN.EXE"},
        {"INSTALL.BAT", true, "INSTALL.BAT"},
        {"README", true, "README"},
        {"KV.001", true, "KV.001"},
        {"ABCDEFGH.IJK", true, "ABCDEFGH.IJK"},
        {"ABCDEFGHI.TXT", false, ""},   // 13 characters, stem of 9
        {"ABCDEFGHIJ.TXT", false, ""},  // 14 characters
        {"A.TEXT", false, ""},
        {".EXE", false, ""},
        {"A.B.C", false, ""},
        {"A B.TXT", false, ""},
        {"A*.TXT", false, ""},
        {"NAME.", false, ""},
    };
    for (const Case& c : cases) {
        std::string canonical, why;
        EXPECT_EQ(kvpack::checkDosName(c.name, &canonical, &why), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(canonical, c.canonical);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
    // Two different rules refuse the two long names. ABCDEFGHI.TXT has 13 characters and passes
    // the limit on length, failing by its stem of 9; with 14 characters the length itself is named
    // as the reason.
    std::string canonical, why;
    kvpack::checkDosName("ABCDEFGHIJ.TXT", &canonical, &why);
    EXPECT_NE(why.find("longer than 13"), std::string::npos) << why;
}

TEST_F(PackerTest, BuildSplitsAFileOverTheSmallDisksAndVerifies) {
    // 300 KB of random bytes compress to more than they were: with 250 KB of
    // text first, the program file cannot stay whole on the first 360 KB disk.
    Bytes program = randomBytes(300000, 1);
    std::string text;
    // Stops at the first whole sentence past 250,000 bytes. Text that repeats like this packs far
    // better than the random program, so it takes up part of the first disk and leaves the program
    // to be split.
    while (text.size() < 250000) {
        text += "Kestrove Nimbra backs up your disks. Press Enter to continue.\r\n";
    }
    writeText(root / "readme.txt", text);
    writeFile(root / "kvn.exe", program);
    writeText(root / "install.bat", "@echo off\r\nINSTALL BATCH file %1\r\n");
    writeText(root / "small.dat", "small plain file");
    kvpack::Distribution d;
    std::string error;
    // The fourth name on the KVN.EX_ line is what the second piece is called if the file has to be
    // split. INSTALL.BAT is an extra: it goes onto the disk but gets no record.
    ASSERT_TRUE(
        build("# a small distribution\n"
              "extra      INSTALL.BAT  install.bat\n"
              "compressed README.TX_   README.TXT  readme.txt\n"
              "compressed KVN.EX_      KVN.EXE     kvn.exe  KVN2.EX_\n"
              "plain      SMALL.DAT    SMALL.DAT   small.dat\n",
              &d, &error))
        << error;
    // README, two pieces of KVN.EXE and SMALL.DAT make four records from four manifest lines,
    // since the extra adds none and the split adds one.
    ASSERT_EQ(d.records.size(), 4u);
    const FileListEntry& first = d.records[1];
    const FileListEntry& second = d.records[2];
    EXPECT_STREQ(first.sourceName, "KVN.EX_");
    EXPECT_STREQ(second.sourceName, "KVN2.EX_");
    // Both pieces carry the same installed name, and isContinuation marks the one that is to be
    // added to the first.
    EXPECT_STREQ(second.destName, "KVN.EXE");
    EXPECT_EQ(first.isContinuation, 0);
    EXPECT_EQ(second.isContinuation, 1);
    // The installed sizes count unpacked bytes, so the two pieces must add up to the program's
    // 300,000, with no byte missing or held twice.
    EXPECT_EQ(first.installedSize + second.installedSize, program.size());
    EXPECT_EQ(first.diskSmallSet, 1);
    EXPECT_EQ(second.diskSmallSet, 2);
    EXPECT_EQ(d.records[3].diskSmallSet, 2);  // after disk 2, never back to disk 1
    for (const FileListEntry& r : d.records) {
        EXPECT_EQ(r.diskLargeSet, 1);  // everything fits the first 1.44 MB disk
    }
    EXPECT_EQ(d.records[0].isCompressed, 1);
    EXPECT_EQ(d.records[3].isCompressed, 0);
    // A plain file is stored as it is, so its size on the disk is the 16 characters of its text.
    EXPECT_EQ(d.records[3].sourceSize, 16u);

    // The small set's first disk is full to within a cluster or two.
    uint64_t clusters = 0;
    // Files take whole clusters of 1024 bytes, so each size is rounded up: 1 to 1024 bytes take
    // one cluster and 1025 take two.
    for (const auto& f : fs::directory_iterator(root / "out/small/disk1")) {
        clusters += (f.file_size() + 1023) / 1024;
    }
    // A 360 KB disk has 354 clusters for files. The lower bound below shows that the split uses
    // the room that is left instead of cutting the program early.
    EXPECT_LE(clusters, 354u);
    EXPECT_GE(clusters, 352u);

    // KV.001 on disk 1 of both sets, the same bytes, read back whole.
    Bytes image = kvpack::fileListImage(d.records);
    EXPECT_EQ(image.size(), 160u);
    for (const char* set : {"small", "large"}) {
        std::ifstream in(root / "out" / set / "disk1/KV.001", std::ios::binary);
        // The extra parentheses around the first iterator are needed; without them the line would
        // declare a function.
        Bytes onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(onDisk, image) << set;
        EXPECT_TRUE(fs::exists(root / "out" / set / "disk1/INSTALL.BAT"));
    }
    std::vector<FileListEntry> back;
    ASSERT_TRUE(kvpack::parseFileList(image, &back, &error));
    // The records are compared through their printed table, which also tests that the table comes
    // out the same for records read back from the file.
    EXPECT_EQ(kvpack::fileListTable(back), kvpack::fileListTable(d.records));
    EXPECT_NE(kvpack::fileListTable(back).find("KVN2.EX_      KVN.EXE"), std::string::npos);

    std::string report;
    // Given the folder above both sets, so the two are verified in one call.
    EXPECT_TRUE(kvpack::verifyDistribution((root / "out").string(), &report, &error)) << error;
    EXPECT_NE(report.find("KVN2.EX_ -> KVN.EXE"), std::string::npos) << report;

    // The pieces put together are the program again.
    std::string expanded = (root / "joined").string();
    Bytes joined;
    // Each piece is a full stream that expands without the other. The same output file is used
    // twice, so it must be read before the next round replaces it, and the pieces must come in the
    // order of the disks for the bytes to join up.
    for (const char* piece : {"out/small/disk1/KVN.EX_", "out/small/disk2/KVN2.EX_"}) {
        ASSERT_TRUE(kvpack::expandStream((root / piece).string(), expanded, &error)) << error;
        std::ifstream in(expanded, std::ios::binary);
        joined.insert(joined.end(), std::istreambuf_iterator<char>(in),
                      std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(joined, program);
}

TEST_F(PackerTest, VerifyFindsADamagedOrResizedFile) {
    writeText(root / "a.txt", std::string(20000, 'a') + "end");
    kvpack::Distribution d;
    std::string error, report;
    ASSERT_TRUE(build("compressed A.TX_ A.TXT a.txt\n", &d, &error)) << error;
    // A single set's folder is accepted as well as the folder above both. This first pass shows
    // that the files are in order before one is spoilt.
    ASSERT_TRUE(kvpack::verifyDistribution((root / "out/large").string(), &report, &error));

    fs::path file = root / "out/small/disk1/A.TX_";
    // The undamaged bytes are kept, so that the second fault below starts from a good file and not
    // from the first fault.
    std::string content;
    {
        std::ifstream in(file, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string damaged = content;
    // Two bytes are overwritten and none removed: the size still agrees with KV.001, so it must be
    // the expanding that finds the fault.
    damaged[damaged.size() - 1] = '\x00';  // the end code gone
    damaged[damaged.size() - 2] = '\x00';
    writeText(file, damaged);
    EXPECT_FALSE(kvpack::verifyDistribution((root / "out/small").string(), &report, &error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;

    // The reverse case: the stream is whole again but one byte longer than the list states, and
    // this time the size gives it away.
    writeText(file, content + "x");
    EXPECT_FALSE(kvpack::verifyDistribution((root / "out/small").string(), &report, &error));
    EXPECT_NE(error.find("KV.001 says"), std::string::npos) << error;
}

// The build makes the demo's disks again when they differ from what the
// packer makes: an installation onto them, a file emptied or deleted.
TEST_F(PackerTest, WrittenDistributionIsRecognisedAndEveryChangeIsSeen) {
    writeText(root / "a.txt", std::string(3000, 'a'));
    writeText(root / "b.txt", "b");
    kvpack::Distribution d;
    std::string error, difference;
    ASSERT_TRUE(build("compressed A.TX_ A.TXT a.txt\nplain B.TXT B.TXT b.txt\n", &d, &error))
        << error;
    fs::path out = root / "out";
    ASSERT_TRUE(kvpack::distributionWritten(d, out.string(), &difference)) << difference;
    // named is the part of the path the report must contain. For a deleted file that is the disk's
    // folder; a missing disk folder and one too many are reported as well. The changes refer to
    // out and are not run until the loop calls them.
    const struct {
        const char* what;
        std::function<void()> change;
        const char* named;
    } changes[] = {
        {"a file emptied", [&] { writeText(out / "large/disk1/B.TXT", ""); }, "B.TXT"},
        {"a file deleted", [&] { fs::remove(out / "small/disk1/KV.001"); }, "small/disk1"},
        {"a file added", [&] { writeText(out / "large/disk2/A.TXT", "x"); }, "A.TXT"},
        {"a folder added", [&] { fs::create_directories(out / "small/disk1/KVN"); }, "KVN"},
        {"a disk gone", [&] { fs::remove_all(out / "large/disk2"); }, "large/disk2"},
        {"a stray folder", [&] { fs::create_directories(out / "small/disk3"); }, "disk3"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        // Written over what the previous case left behind. This has to bring back missing files
        // and also clear away added files and folders, or the check on the next line would fail.
        ASSERT_TRUE(kvpack::writeDistribution(d, out.string(), &error)) << error;
        ASSERT_TRUE(kvpack::distributionWritten(d, out.string(), &difference)) << difference;
        c.change();
        EXPECT_FALSE(kvpack::distributionWritten(d, out.string(), &difference));
        EXPECT_NE(difference.find(c.named), std::string::npos) << difference;
    }
}

TEST_F(PackerTest, ManifestErrors) {
    // Given as plain, and so not split: 800,000 bytes fill 781.25 clusters, hence the 782 in the
    // expected message.
    writeFile(root / "big.bin", randomBytes(800000, 2));
    writeText(root / "x.txt", "x");
    std::string many;
    // F0 to F25 are 26 files with different names from one host file, so the number of records is
    // the one thing wrong with them.
    for (int k = 0; k < 26; ++k) {
        many += "plain F" + std::to_string(k) + ".TXT F" + std::to_string(k) + ".TXT x.txt\n";
    }
    struct Case {
        const char* what;
        std::string manifest;
        const char* message;
    } cases[] = {
        {"plain too big for one disk", "plain BIG.BIN BIG.BIN big.bin\n",
         "BIG.BIN (800000 bytes, 782 clusters of 1024) does not fit on an empty 360K disk"},
        {"long name", "plain X.TXT ABCDEFGHIJKLMN x.txt\n", "longer than 13 characters"},
        {"not 8.3", "plain TOOLONGNAME X.TXT x.txt\n", "not a valid 8.3 name"},
        {"26 records", many, "at most 25"},
        {"unknown kind", "packed X.TXT X.TXT x.txt\n", "unknown word packed"},
        {"missing file", "plain X.TXT X.TXT nothere.txt\n", "cannot read"},
        {"same name twice", "plain X.TXT X.TXT x.txt\nplain X.TXT Y.TXT x.txt\n",
         "two files named X.TXT"},
        {"name of the list", "extra KV.001 x.txt\n", "two files named KV.001"},
    };
    for (const Case& c : cases) {
        kvpack::Distribution d;
        std::string error;
        // build covers reading, layout and writing, so these cases do not say which step refused.
        // The next test calls readManifest alone.
        EXPECT_FALSE(build(c.manifest, &d, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
    // 25 records are allowed.
    std::string twentyFive = many.substr(0, many.rfind("plain F25"));
    kvpack::Distribution d;
    std::string error;
    // Cut before the line of F25, the manifest keeps F0 to F24.
    EXPECT_TRUE(build(twentyFive, &d, &error)) << error;
    EXPECT_EQ(d.records.size(), 25u);
}

// A mistake in a manifest is refused before anything is read or laid out,
// with the line it stands on.
TEST_F(PackerTest, ManifestMistakesNameTheirLine) {
    writeText(root / "x.txt", "x");
    fs::create_directories(root / "folder");
    // Nothing ever writes to it, so a reader that opened it without looking at its kind first
    // would wait for good.
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0644), 0);
    const std::string head = "# a comment\nplain X.TXT X.TXT x.txt\n\n";  // lines 1 to 3
    struct Case {
        const char* what;
        std::string line4;
        const char* message;
    } cases[] = {
        {"unknown word", "copy Y.TXT Y.TXT x.txt", "MANIFEST:4: unknown word copy"},
        {"too few words", "plain Y.TXT x.txt", "MANIFEST:4: expected plain NAME INSTALLED FILE"},
        {"label of disk 0", "label 0 KV", "MANIFEST:4: expected label DISK LABEL"},
        {"label of no disk", "label x KV", "MANIFEST:4: expected label DISK LABEL"},
        {"a set's format unknown", "format small 400K",
         "MANIFEST:4: no floppy format 400K (one of"},
        {"no such set", "format middle 360K", "MANIFEST:4: expected format small|large FORMAT"},
        {"a small set of large disks", "format small 720K",
         "MANIFEST:4: the small set's disks must hold less than 380,000 bytes"},
        {"a large set of small disks", "format large 320K",
         "MANIFEST:4: the large set's disks must hold at least 380,000 bytes"},
        {"a set's format twice", "format small 360K\nformat small 180K",
         "MANIFEST:5: the small set's format is given on line 4 already"},
        {"a disk of no number", "disk large two", "MANIFEST:4: expected disk small|large N"},
        {"a disk past the list's byte", "disk small 256",
         "MANIFEST:4: expected disk small|large N"},
        {"missing host file", "plain Y.TXT Y.TXT nothere.txt",
         "MANIFEST:4: cannot read the host file nothere.txt: No such file"},
        {"a folder", "extra Y.TXT folder",
         "MANIFEST:4: cannot read the host file folder: it is a folder"},
        {"a FIFO", "compressed Y.TX_ Y.TXT fifo",
         "MANIFEST:4: cannot read the host file fifo: it is a FIFO, not a regular file"},
        {"stem of 9", "plain ABCDEFGHI.TXT Y.TXT x.txt", "MANIFEST:4: not a valid 8.3 name"},
        {"installed not 8.3", "plain Y.TXT Y.TEXT x.txt", "MANIFEST:4: not a valid 8.3 name"},
        {"split name not 8.3", "compressed Y.TX_ Y.TXT x.txt Y..2",
         "MANIFEST:4: not a valid 8.3 name"},
        {"a device", "plain NUL.TXT Y.TXT x.txt", "MANIFEST:4: not a name the installer takes"},
        {"installed as a device", "plain Y.TXT com1 x.txt",
         "MANIFEST:4: not a name the installer takes for a file: com1 is the name of a device"},
        {"installed name twice", "compressed Y.TX_ x.txt x.txt",
         "MANIFEST:4: the installed name X.TXT is given on line 2 already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A correct line follows the faulty one, so the number reported cannot simply be that of
        // the last line read.
        writeText(root / "MANIFEST", head + c.line4 + "\nplain Z.TXT Z.TXT x.txt\n");
        std::vector<kvpack::ManifestEntry> entries;
        std::string error;
        // Called without planDistribution, which shows that these mistakes are found by reading
        // alone.
        EXPECT_FALSE(kvpack::readManifest((root / "MANIFEST").string(), &entries, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // One host file may give several files.
    writeText(root / "MANIFEST", head + "plain Y.TXT Y.TXT x.txt\nextra X2.TXT x.txt\n");
    std::vector<kvpack::ManifestEntry> entries;
    std::string error;
    EXPECT_TRUE(kvpack::readManifest((root / "MANIFEST").string(), &entries, &error)) << error;
    // X.TXT from the head, Y.TXT and X2.TXT, all three from x.txt.
    EXPECT_EQ(entries.size(), 3u);
}

TEST_F(PackerTest, RootDirectoryLimitCounts) {
    // 112 entries fit a 360 KB root directory: KV.001 and 111 files.
    writeText(root / "x.txt", "x");
    std::string manifest;
    // Extras get no record, so the limit of 25 records does not come into it and the root
    // directory is what runs out: 112 files and KV.001 need 113 entries.
    for (int k = 0; k < 112; ++k) {
        manifest += "extra E" + std::to_string(k) + ".TXT x.txt\n";
    }
    kvpack::Distribution d;
    std::string error;
    EXPECT_FALSE(build(manifest, &d, &error));
    EXPECT_NE(error.find("root entries"), std::string::npos) << error;
    // Without the line of E111, E0 to E110 remain: 111 files and KV.001, exactly the 112 entries
    // there are.
    manifest = manifest.substr(0, manifest.rfind("extra E111"));
    EXPECT_TRUE(build(manifest, &d, &error)) << error;
}

TEST_F(PackerTest, LargeSetDiskTwoBeginsWhereTheManifestSays) {
    writeText(root / "a.txt", "first");
    writeText(root / "b.txt", "second");
    writeText(root / "c.txt", "third");
    kvpack::Distribution d;
    std::string error;
    ASSERT_TRUE(
        build("plain A.TXT A.TXT a.txt\nlarge-disk-2\nplain B.TXT B.TXT b.txt\n"
              "compressed C.TX_ C.TXT c.txt\n",
              &d, &error))
        << error;
    ASSERT_EQ(d.records.size(), 3u);
    int large[3] = {d.records[0].diskLargeSet, d.records[1].diskLargeSet,
                    d.records[2].diskLargeSet};
    // The word binds what stands after it. A.TXT comes before it and stays on disk 1, while B.TXT
    // and also C.TXT, two lines further on, go to disk 2, although everything would fit on the
    // first.
    EXPECT_EQ(large[0], 1);
    EXPECT_EQ(large[1], 2);
    EXPECT_EQ(large[2], 2);
    for (const auto& r : d.records) {
        EXPECT_EQ(r.diskSmallSet, 1);  // the small set is not bound by it
    }
    EXPECT_TRUE(fs::exists(root / "out/large/disk2/B.TXT"));
    EXPECT_TRUE(fs::exists(root / "out/small/disk1/B.TXT"));
    // The word stands alone on its line; anything after it is refused.
    EXPECT_FALSE(build("large-disk-2 now\n", &d, &error));
}

// kvpack expand works on the host files where they are, whatever their names.
TEST_F(PackerTest, ExpandReadsAndWritesHostFilesOfAnyName) {
    Bytes data = randomBytes(300000, 7);
    // Sets 100,000 of the 300,000 bytes to the same letter and leaves random ones between them.
    for (size_t i = 0; i < data.size(); i += 3) {
        data[i] = 'r';  // something to compress
    }
    // Folders with a space and long file names, none of which DOS would take, show that the names
    // on the host are not held to 8.3.
    fs::create_directories(root / "in folder");
    fs::create_directories(root / "elsewhere");
    fs::path stream = root / "in folder" / "a long stream name.lzw";
    writeFile(stream, kvpack::lzwEncode(data.data(), data.size()));
    fs::path out = root / "elsewhere" / "the expanded file.bin";
    std::string error;
    ASSERT_TRUE(kvpack::expandStream(stream.string(), out.string(), &error)) << error;
    std::ifstream in(out, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), data);
    // Nothing else is left in either folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "elsewhere"), fs::directory_iterator()),
              1);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "in folder"), fs::directory_iterator()),
              1);
    // The same folder for both, the output replaced.
    fs::path beside = root / "in folder" / "beside.bin";
    // Old content that is shorter than the new, so the size checked below shows that the file was
    // replaced.
    writeText(beside, "old");
    ASSERT_TRUE(kvpack::expandStream(stream.string(), beside.string(), &error)) << error;
    EXPECT_EQ(fs::file_size(beside), data.size());
}

TEST_F(PackerTest, ExpandThatFailsLeavesTheOutputAsItWas) {
    Bytes data(50000, 'x');
    Bytes packed = kvpack::lzwEncode(data.data(), data.size());
    // Guards the next line, which steps back two bytes from the end.
    ASSERT_GT(packed.size(), 2u);
    // What is left is a good stream that just stops, so the fault cannot show before the end, when
    // most of the data has already been expanded.
    packed.erase(packed.end() - 2, packed.end());  // no end code
    fs::path stream = root / "cut.lzw";
    writeFile(stream, packed);
    fs::path out = root / "out.bin";
    writeText(out, "keep me");
    std::string error;
    EXPECT_FALSE(kvpack::expandStream(stream.string(), out.string(), &error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    std::ifstream in(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "keep me");
    // Just the stream and the old output: no half-written file stays behind. This test does not
    // call build, so there is no MANIFEST to count.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);

    // The stream as its own output would be emptied before it is read.
    writeFile(stream, kvpack::lzwEncode(data.data(), data.size()));
    EXPECT_FALSE(kvpack::expandStream(stream.string(), stream.string(), &error));
    EXPECT_NE(error.find("itself"), std::string::npos) << error;
    EXPECT_FALSE(kvpack::expandStream((root / "missing.lzw").string(), out.string(), &error));
    // The refusal must come before the output is opened for writing; the stream still having its
    // full size shows that it did.
    EXPECT_EQ(fs::file_size(stream), kvpack::lzwEncode(data.data(), data.size()).size());
}

}  // namespace
