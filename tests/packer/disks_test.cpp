// Disk sets of more than two disks: files split over as many disks as they
// need, the manifest's lines that begin a disk, the names of the pieces, the
// sets' floppy formats, and the file list's limit of 25 records.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/packer/packer_fixture.h"
#include "tests/support/image_tools.h"

namespace {

namespace fs = std::filesystem;

// Fixture for plans made from manifests written inside the tests. A test puts host files under the
// base fixture's root, has plan() turn manifest text into a Distribution, and compares the
// records' names and disks with whole expected vectors. Both static helpers keep the list's order,
// so a record in the wrong place fails as surely as a missing one.
class PackerDisks : public kvpacktest::PackerFixture {
   protected:
    void put(const std::string& name, const std::string& bytes) {
        kvtest::writeHostFile((root / name).string(), bytes);
    }
    // The disk of each record in one set, in the list's order.
    static std::vector<int> disksOf(const kvpack::Distribution& d, int set) {
        std::vector<int> disks;
        for (const FileListEntry& r : d.records) {
            // A record carries one disk number for each set, so the same list can give 1, 2, 3 for
            // the small set and 1, 1, 2 for the large one; the set argument picks which is read.
            disks.push_back(kvpack::Distribution::diskOf(r, set));
        }
        return disks;
    }
    static std::vector<std::string> sourceNames(const kvpack::Distribution& d) {
        std::vector<std::string> names;
        for (const FileListEntry& r : d.records) {
            names.push_back(r.sourceName);
        }
        return names;
    }
};

TEST_F(PackerDisks, AFileTakesAsManyDisksAsItNeedsAndVerifies) {
    // 800 KB that do not compress: four pieces on the 360 KB disks, two
    // disks of the 720 KB set.
    std::string program = kvtest::pattern(800000, 3);
    put("kvn.exe", program);
    put("after.txt", "the file after it");
    put("install.bat", "@echo off\r\n");
    kvpack::Distribution d;
    std::string error;
    // A plan that fails must end the test here, since the checks below index d.records. The
    // manifest names just the second piece, KVN2.EX_; the third and fourth names have to be worked
    // out from KVN.EX_.
    ASSERT_TRUE(
        plan("format large 720K\n"
             "extra INSTALL.BAT install.bat\n"
             "compressed KVN.EX_ KVN.EXE kvn.exe KVN2.EX_\n"
             "plain AFTER.TXT AFTER.TXT after.txt\n",
             &d, &error))
        << error;
    // INSTALL.BAT was given as an extra, so it has no record, though it precedes the others in the
    // manifest. The four pieces stay together ahead of AFTER.TXT.
    EXPECT_EQ(sourceNames(d),
              (std::vector<std::string>{"KVN.EX_", "KVN2.EX_", "KVN.EX3", "KVN.EX4", "AFTER.TXT"}));
    // The last two records share disk 4: the file after a split file goes on in the room its last
    // piece leaves, rather than beginning a disk of its own.
    EXPECT_EQ(disksOf(d, kvpack::SMALL_SET), (std::vector<int>{1, 2, 3, 4, 4}));
    EXPECT_EQ(d.disks[kvpack::SMALL_SET], 4);
    uint64_t installed = 0;
    // Pieces of one file all carry the same installed name, and those after the first are marked
    // as continuations. Their installed sizes are shares of the expanded file, so the sum must be
    // 800,000, with no byte lost or counted twice at a cut.
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(d.records[k].isContinuation, k > 0) << k;
        EXPECT_STREQ(d.records[k].destName, "KVN.EXE");
        installed += d.records[k].installedSize;
    }
    EXPECT_EQ(installed, program.size());
    // The same pieces, whole, on the larger disks: disk 2 only when disk 1 is full.
    std::vector<int> large = disksOf(d, kvpack::LARGE_SET);
    // First 1, last 2 and sorted together mean that the records run through disk 1 and then disk 2
    // without going back. Which piece is the first on disk 2 is left open.
    EXPECT_EQ(large.front(), 1);
    EXPECT_EQ(large.back(), 2);
    EXPECT_TRUE(std::is_sorted(large.begin(), large.end()));
    EXPECT_EQ(d.disks[kvpack::LARGE_SET], 2);

    ASSERT_TRUE(kvpack::writeDistribution(d, (root / "out").string(), &error)) << error;
    for (int disk = 1; disk <= 4; ++disk) {
        EXPECT_TRUE(fs::is_directory(root / "out/small" / ("disk" + std::to_string(disk))));
    }
    // The folders must stop at the planned counts, four and two; one more would be a disk that no
    // record asks for.
    EXPECT_FALSE(fs::exists(root / "out/small/disk5"));
    EXPECT_FALSE(fs::exists(root / "out/large/disk3"));
    // The two files on disk 4 are KVN.EX4 and AFTER.TXT, as in the disk numbers checked above.
    EXPECT_NE(kvpack::describeDistribution(d).find("small/disk4 (360K): 2 files"),
              std::string::npos)
        << kvpack::describeDistribution(d);
    std::string difference;
    // This check compares the folder with the plan in d. The verification below is given the
    // folder alone, so it has to find the disks and their records from what was written.
    EXPECT_TRUE(kvpack::distributionWritten(d, (root / "out").string(), &difference)) << difference;
    std::string report;
    ASSERT_TRUE(kvpack::verifyDistribution((root / "out").string(), &report, &error)) << error;
    EXPECT_NE(report.find("360K disk 4: KVN.EX4 -> KVN.EXE"), std::string::npos) << report;

    // The pieces expanded in turn are the program again.
    std::string joined;
    // A piece is a complete stream that expands without the others, so the pieces can be expanded
    // one at a time and joined in disk order. The same output file serves for all four, and is
    // read before the next pass replaces it.
    const char* pieces[] = {"disk1/KVN.EX_", "disk2/KVN2.EX_", "disk3/KVN.EX3", "disk4/KVN.EX4"};
    for (const char* piece : pieces) {
        std::string out = (root / "piece").string();
        ASSERT_TRUE(kvpack::expandStream((root / "out/small" / piece).string(), out, &error))
            << error;
        joined += kvtest::readHostFile(out);
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 800,000 bytes.
    EXPECT_TRUE(joined == program);
}

// Every file here holds a few bytes, so all three fit on disk 1 and a higher number can come from
// a disk line alone. A disk line acts on the next file and on the set it names: "disk small 2"
// before B leaves B on the large set's disk 1. With no such line a set still counts two disks,
// though its records are all on the first.
TEST_F(PackerDisks, DiskLinesBeginTheDiskTheySay) {
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) {
        put(f, f);
    }
    const std::string a = "plain A.TXT A.TXT a.txt\n";
    const std::string b = "plain B.TXT B.TXT b.txt\n";
    const std::string c = "compressed C.TX_ C.TXT c.txt\n";
    struct Case {
        const char* what;
        std::string manifest;
        std::vector<int> small, large;
        int smallDisks, largeDisks;
    } cases[] = {
        {"none", a + b + c, {1, 1, 1}, {1, 1, 1}, 2, 2},
        {"large-disk-2", a + "large-disk-2\n" + b + c, {1, 1, 1}, {1, 2, 2}, 2, 2},
        {"its general form", a + "disk large 2\n" + b + c, {1, 1, 1}, {1, 2, 2}, 2, 2},
        {"the disk files are on", "disk large 1\n" + a + b + c, {1, 1, 1}, {1, 1, 1}, 2, 2},
        {"both sets, three disks",
         a + "disk small 2\n" + b + "disk small 3\ndisk large 2\n" + c,
         {1, 2, 3},
         {1, 1, 2},
         3,
         2},
        {"the large set's third",
         a + "large-disk-2\n" + b + "disk large 3\n" + c,
         {1, 1, 1},
         {1, 2, 3},
         2,
         3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        kvpack::Distribution d;
        std::string error;
        ASSERT_TRUE(plan(k.manifest, &d, &error)) << error;
        EXPECT_EQ(disksOf(d, kvpack::SMALL_SET), k.small);
        EXPECT_EQ(disksOf(d, kvpack::LARGE_SET), k.large);
        EXPECT_EQ(d.disks[kvpack::SMALL_SET], k.smallDisks);
        EXPECT_EQ(d.disks[kvpack::LARGE_SET], k.largeDisks);
    }
}

TEST_F(PackerDisks, ADiskLineThatCannotBeKeptIsRefusedWithItsLine) {
    put("a.txt", "a");
    // 500,000 bytes of this pattern are more than one 360K disk takes, so asking for disk 1
    // afterwards comes too late.
    put("big.bin", kvtest::pattern(500000, 4));  // reaches the small set's disk 2
    struct Case {
        const char* what;
        std::string manifest;
        const char* message;
    } cases[] = {
        {"a disk between left empty", "plain A.TXT A.TXT a.txt\ndisk large 3\nplain B B a.txt\n",
         "line 2: disk 3 of the large set (1.44M) cannot begin with B: disk 2 would hold no file"},
        {"a disk passed already",
         "compressed BIG.BI_ BIG.BIN big.bin\n# a comment\ndisk small 1\nplain B B a.txt\n",
         "line 3: disk 1 of the small set (360K) cannot begin with B: the files before it reach "
         "disk 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvpack::Distribution d;
        std::string error;
        EXPECT_FALSE(plan(c.manifest, &d, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Names given in the manifest are used first, in order, and the remaining pieces take the first
// name with a number. The number replaces the last character of an extension or of a full
// eight-letter name, and is added to a shorter name without a dot: DATA becomes DATA2, ABCDEFGH
// becomes ABCDEFG2. A.B2 goes on with A.B3, so no piece repeats the first name. Names given beyond
// the number of pieces, such as T.DA_, go unused.
TEST_F(PackerDisks, PiecesAreNamedByTheManifestOrAfterTheFirst) {
    // 160K disks hold about 155 KB each: 400 KB that do not compress take four.
    put("data", kvtest::pattern(400000, 5));
    struct Case {
        const char* words;  // name on the disk and the pieces' names given
        std::vector<std::string> names;
    } cases[] = {
        {"KVN.EX_", {"KVN.EX_", "KVN.EX2", "KVN.EX3", "KVN.EX4"}},
        {"A.B2", {"A.B2", "A.B3", "A.B4", "A.B5"}},
        {"DATA", {"DATA", "DATA2", "DATA3", "DATA4"}},
        {"ABCDEFGH", {"ABCDEFGH", "ABCDEFG2", "ABCDEFG3", "ABCDEFG4"}},
        {"P.DA_ Q.DA_", {"P.DA_", "Q.DA_", "P.DA3", "P.DA4"}},
        {"P.DA_ Q.DA_ R.DA_ S.DA_ T.DA_", {"P.DA_", "Q.DA_", "R.DA_", "S.DA_"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        std::string words = c.words;
        std::string name = words.substr(0, words.find(' '));
        // The rest keeps its leading space, so it can be appended straight after the host file's
        // name: "P.DA_ Q.DA_" gives the name P.DA_ and the rest " Q.DA_". With no space in the
        // words the whole text is the name and nothing is appended.
        std::string given = words.find(' ') == std::string::npos ? "" : words.substr(name.size());
        kvpack::Distribution d;
        std::string error;
        ASSERT_TRUE(plan("format small 160K\ncompressed " + name + " DATA.BIN data" + given + "\n",
                         &d, &error))
            << error;
        EXPECT_EQ(sourceNames(d), c.names);
        EXPECT_EQ(disksOf(d, kvpack::SMALL_SET), (std::vector<int>{1, 2, 3, 4}));
    }
}

// Pieces count as records: the list's limit is met by the disks a file takes.
TEST_F(PackerDisks, MoreRecordsThanTheListHoldsNameTheSplitFiles) {
    put("x.txt", "x");
    put("big.bin", kvtest::pattern(300000, 6));
    std::string manifest = "format small 160K\ncompressed BIG.BI_ BIG.BIN big.bin\n";
    // Three pieces of BIG.BIN and 23 plain files make 26 records, one more than the list holds.
    for (int k = 0; k < 23; ++k) {
        manifest += "plain F" + std::to_string(k) + " F" + std::to_string(k) + " x.txt\n";
    }
    kvpack::Distribution d;
    std::string error;
    EXPECT_FALSE(plan(manifest, &d, &error));
    EXPECT_NE(error.find("the distribution needs 26 file-list records (BIG.BIN in 3 pieces); "
                         "KV.001 holds at most 25"),
              std::string::npos)
        << error;
    // Cutting the text at its last line, the one for F22, leaves 3 + 22 = 25 records. The limit
    // itself is therefore accepted, and one more is refused.
    EXPECT_TRUE(plan(manifest.substr(0, manifest.rfind("plain F22")), &d, &error)) << error;
    EXPECT_EQ(d.records.size(), 25u);
    // A file too large for the list alone is refused once it passes it, not cut up whole.
    put("huge.bin", kvtest::pattern(3500000, 8));
    // Here one file passes the limit by itself. The message says "more than 26" because planning
    // stops at that point and the full number of pieces is never known.
    EXPECT_FALSE(plan("format small 160K\ncompressed HUGE.BI_ HUGE.BIN huge.bin\n", &d, &error));
    EXPECT_NE(error.find("the distribution needs more than 26 file-list records (HUGE.BIN in more "
                         "than 26 pieces); KV.001 holds at most 25"),
              std::string::npos)
        << error;
}

TEST_F(PackerDisks, TheSetsFormatsComeFromTheManifest) {
    put("a.txt", kvtest::pattern(300000, 7));
    put("b.txt", "b");
    const std::string files =
        "label 3 THIRD\ncompressed A.TX_ A.TXT a.txt\nplain B.TXT B.TXT b.txt\n";
    kvpack::Distribution d;
    std::string error;
    ASSERT_TRUE(plan("format small 180K\nformat large 720K\n" + files, &d, &error)) << error;
    EXPECT_EQ(d.formats[kvpack::SMALL_SET], "180K");
    EXPECT_EQ(d.formats[kvpack::LARGE_SET], "720K");
    EXPECT_EQ(d.disks[kvpack::SMALL_SET], 3);
    // The table's headings for the disk columns come from the two format names passed in, so they
    // follow the manifest instead of being fixed at the default sizes.
    EXPECT_NE(
        kvpack::fileListTable(d.records, d.formats[0], d.formats[1]).find("comp   180K  720K\n"),
        std::string::npos)
        << kvpack::fileListTable(d.records, d.formats[0], d.formats[1]);
    // A floppy drive of folders takes no 180K disks: only images are made.
    EXPECT_FALSE(kvpack::writeDistribution(d, (root / "folders").string(), &error));
    EXPECT_NE(error.find("only as images (--images)"), std::string::npos) << error;
    ASSERT_TRUE(kvpack::writeDistributionImages(d, (root / "images").string(), &error)) << error;
    // Image sizes are the formats' full capacities: 180 * 1024 = 184,320 bytes and 720 * 1024 =
    // 737,280 bytes, however little the disk holds.
    EXPECT_EQ(fs::file_size(root / "images/small/disk3.img"), 184320u);
    EXPECT_EQ(fs::file_size(root / "images/large/disk1.img"), 737280u);
    EXPECT_EQ(kvtest::readHostFile((root / "images/small/format").string()), "180K\n");
    std::string listing =
        kvtest::mdir(kvtest::mtoolsImage((root / "images/small/disk3.img").string()));
    // The manifest's "label 3 THIRD" reaches the volume label of the third disk, which exists in
    // the small set because A.TXT is split.
    EXPECT_NE(listing.find("Volume in drive : is THIRD"), std::string::npos) << listing;
    std::string report;
    EXPECT_TRUE(kvpack::verifyDistribution((root / "images").string(), &report, &error)) << error;
    EXPECT_NE(report.find("180K disk 3: B.TXT -> B.TXT"), std::string::npos) << report;

    // 720K disks go in a floppy drive of folders; the set's folder names its format.
    ASSERT_TRUE(plan("format large 720K\n" + files, &d, &error)) << error;
    ASSERT_TRUE(kvpack::writeDistribution(d, (root / "out").string(), &error)) << error;
    EXPECT_EQ(kvtest::readHostFile((root / "out/large/format").string()), "720K\n");
    EXPECT_EQ(kvtest::readHostFile((root / "out/small/format").string()), "360K\n");
    EXPECT_TRUE(kvpack::verifyDistribution((root / "out").string(), &report, &error)) << error;
    EXPECT_NE(report.find("720K disk 1: A.TX_ -> A.TXT"), std::string::npos) << report;
    std::string difference;
    EXPECT_TRUE(kvpack::distributionWritten(d, (root / "out").string(), &difference)) << difference;
    // Changing just the format file, with the disks' files untouched, must already count as a
    // difference from the plan.
    put("out/large/format", "1.44M\n");
    EXPECT_FALSE(kvpack::distributionWritten(d, (root / "out").string(), &difference));
    EXPECT_NE(difference.find("large/format does not name the set's format 720K"),
              std::string::npos)
        << difference;
    // A format the wrong side of the installer's line is read from the format file too.
    put("out/large/format", "360K\n");
    // A 360K disk has 360 * 1024 = 368,640 bytes, below the 380,000 that the large set needs, so
    // verification fails on the format named in the file before it could pass on the files'
    // contents.
    EXPECT_FALSE(kvpack::verifyDistribution((root / "out").string(), &report, &error));
    EXPECT_NE(error.find("large/format: the large set's disks must hold at least 380,000 bytes"),
              std::string::npos)
        << error;
}

}  // namespace
