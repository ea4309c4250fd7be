// The copy page run headless: disk changes, the disk sets, the name field,
// the progress bar, a full destination drive.
#include <gtest/gtest.h>

#include <map>

#include "tests/e2e/e2e_fixture.h"
#include "tools/lzw_encoder.h"

namespace kve2e {
namespace {

// Welcome, destination (default C:\KVNIMBRA), modify files: No, copy.
const std::string TO_COPY = "Enter Enter n Enter ";

class CopyPage : public Machine {
   protected:
    int bar(const Snapshot& s, int row) {
        int filled = 0;
        std::string r = s.rows.at(row - 1);
        for (size_t at = r.find("█"); at != std::string::npos; at = r.find("█", at + 1)) {
            ++filled;
        }
        return filled;
    }
    // The row that holds the percentage ruler.
    int rulerRow(const Snapshot& s) {
        for (int row = 1; row <= 25; ++row) {
            if (s.rows[row - 1].find("0%") != std::string::npos &&
                s.rows[row - 1].find("100%") != std::string::npos) {
                return row;
            }
        }
        return 0;
    }
};

TEST_F(CopyPage, AllOnDiskOneNeverAsksForADisk) {
    std::string a = distFile(disk1, "ONE.TXT", 1000);
    std::string b = distFile(disk1, "TWO.TXT", 40000);
    fileList({record("ONE.TXT", "ONE.TXT", 1000, 1000, 1, 1),
              record("TWO.TXT", "TWO.TXT", 40000, 40000, 1, 1)});
    RunResult r = install(TO_COPY + "snap");
    Snapshot s = snap(1);
    EXPECT_TRUE(s.contains("Press Enter to begin test")) << s.text();
    EXPECT_FALSE(fs::exists(snaps + "/02.txt"));
    EXPECT_EQ(readHostFile(c + "/KVNIMBRA/ONE.TXT"), a);
    EXPECT_EQ(readHostFile(c + "/KVNIMBRA/TWO.TXT"), b);
    EXPECT_EQ(r.status, 125);
}

TEST_F(CopyPage, DiskTwoThenDiskOneAsksTwiceAndTheBarFollows) {
    distFile(disk2, "TWO.TXT", 400);
    distFile(disk1, "ONE.TXT", 200);
    fileList({record("TWO.TXT", "TWO.TXT", 400, 400, 2, 2),
              record("ONE.TXT", "ONE.TXT", 200, 200, 1, 1)});
    install(TO_COPY + "snap disk:A=2 Enter snap disk:A=1 Enter snap");
    Snapshot first = snap(1);
    EXPECT_TRUE(first.contains("Please insert the disk marked"));
    EXPECT_TRUE(first.contains("Kestrove Nimbra Installation Disk #2"));
    EXPECT_TRUE(first.contains("Now copying: TWO.TXT      "));
    int ruler = rulerRow(first);
    ASSERT_GT(ruler, 0);
    EXPECT_EQ(bar(first, ruler), 0);
    EXPECT_EQ(first.attr(16, 11), 0x17);  // the insert-disk frame, body colours
    Snapshot second = snap(2);
    EXPECT_TRUE(second.contains("Kestrove Nimbra Installation Disk #1"));
    EXPECT_TRUE(second.contains("Now copying: ONE.TXT      "));
    EXPECT_EQ(bar(second, ruler), 40);  // 400 of 600 bytes
    EXPECT_TRUE(snap(3).contains("Press Enter to begin test"));
    EXPECT_TRUE(cHas("KVNIMBRA/ONE.TXT"));
    EXPECT_TRUE(cHas("KVNIMBRA/TWO.TXT"));
}

TEST_F(CopyPage, AListEndingOnDiskTwoAsksForDiskOneAtTheEnd) {
    distFile(disk1, "ONE.TXT", 150);
    // Listed as 450 bytes but holding 95: the bar stands at
    // (150 + 95) * 60 / 600 = 24.5 cells, shown as 24.
    distFile(disk2, "TWELVECH.ARS", 95);
    fileList({record("ONE.TXT", "TWELVECH.ARS", 150, 150, 1, 1),
              record("TWELVECH.ARS", "NINECH.AR", 450, 95, 2, 2)});
    install(TO_COPY + "disk:A=2 Enter snap disk:A=1 Enter snap");
    Snapshot s = snap(1);
    EXPECT_TRUE(s.contains("Kestrove Nimbra Installation Disk #1")) << s.text();
    // A 9-character name is followed by four blanks: nothing of the longer
    // name before it is left.
    std::string field;
    for (const std::string& row : s.rows) {
        size_t at = row.find("Now copying: ");
        if (at != std::string::npos) {
            field = row.substr(at + 13, 13);
        }
    }
    EXPECT_EQ(field, "NINECH.AR    ");
    int ruler = rulerRow(s);
    ASSERT_GT(ruler, 0);
    EXPECT_EQ(bar(s, ruler), 24);
    // The bar lies inside the ruler: window columns 7 to 66, screen 11 to 70.
    EXPECT_EQ(s.attr(11, ruler), 0x1E);
    EXPECT_EQ(s.attr(70, ruler), 0x1E);
    EXPECT_TRUE(snap(2).contains("Press Enter to begin test"));
}

// The bar of a list whose sizes run into the gigabytes.  The files are
// listed far larger than they are; after the last one (on disk 2) the prompt
// for disk 1 shows the bar at the first file's listed size and 100 bytes.
TEST_F(CopyPage, BarOfALargeTotalStandsWhereTheBytesDoneAre) {
    struct Case {
        uint32_t first, second;
        int cells;  // (first + 100) * 60 / (first + second)
    } cases[] = {
        {1000, 1000, 33},
        {80000000, 80000000, 30},
        {1000000000, 3000000000u, 15},
        {4000000000u, 290000000, 55},
    };
    distFile(disk1, "ONE.DAT", 100);
    distFile(disk2, "TWO.DAT", 100);
    for (const Case& t : cases) {
        fileList({record("ONE.DAT", "ONE.DAT", t.first, 100, 1, 1),
                  record("TWO.DAT", "TWO.DAT", t.second, 100, 2, 2)});
        fs::remove_all(c + "/KVNIMBRA");
        install(TO_COPY + "disk:A=2 Enter snap");
        Snapshot s = snap(1);
        ASSERT_TRUE(s.contains("Kestrove Nimbra Installation Disk #1")) << s.text();
        int ruler = rulerRow(s);
        ASSERT_GT(ruler, 0);
        EXPECT_EQ(bar(s, ruler), t.cells) << t.first << " + " << t.second;
    }
}

TEST_F(CopyPage, DiskSetFollowsTheSourceDiskCapacity) {
    distFile(disk1, "A.TXT", 100);
    distFile(disk2, "B.TXT", 100);
    // Small set: B on disk 2.  Large set: everything on disk 1.
    fileList({record("A.TXT", "A.TXT", 100, 100, 1, 1), record("B.TXT", "B.TXT", 100, 100, 2, 1)});
    // 1.44M: no prompt, but B.TXT is not on disk 1: the missing-file prompt.
    distFile(disk1, "B.TXT", 100);
    install(TO_COPY + "snap");
    EXPECT_TRUE(snap(1).contains("Press Enter to begin test"));
    // 360K: disk 2 is asked for.
    install(TO_COPY + "snap", {"--floppy-format", "A=360K"});
    EXPECT_TRUE(snap(1).contains("Kestrove Nimbra Installation Disk #2"));
}

TEST_F(CopyPage, FullDriveGoesBackToTheDestinationPage) {
    distFile(disk1, "BIG.DAT", 60000);
    fileList({record("BIG.DAT", "BIG.DAT", 60000, 100, 1, 1)});
    // The listed installed size fits, the real file does not: the list is
    // not exact, so its sizes are not checked.
    fs::create_directories(tmp.path() + "/d");
    RunResult r = install(
        TO_COPY + "snap Enter snap " + retype("D:\\KV") + " Enter Enter Enter snap",
        {"--drive-size", "C=32K", "--drive", "D=" + tmp.path() + "/d", "--size-check", "off"});
    Snapshot full = snap(1);
    EXPECT_TRUE(full.contains("The drive you have selected for Kestrove is full."));
    EXPECT_EQ(full.attr(8, 11), 0x4F);
    EXPECT_TRUE(snap(2).contains("Please enter the drive and directory"));
    EXPECT_TRUE(snap(3).contains("Press Enter to begin test"));
    EXPECT_EQ(fs::file_size(tmp.path() + "/d/KV/BIG.DAT"), 60000u);
    EXPECT_TRUE(cHas("KVNIMBRA/BIG.DAT"));  // the partial file stays
    EXPECT_EQ(r.status, 125);
}

TEST_F(CopyPage, MissingFileOnDiskTwoAskedForDiskOneBeforeF3Ends) {
    distFile(disk1, "A.TXT", 100);
    fileList({record("A.TXT", "A.TXT", 100, 100, 1, 1), record("B.TXT", "B.TXT", 100, 100, 2, 2)});
    RunResult r = install(TO_COPY + "disk:A=2 Enter snap F3 snap Enter");
    EXPECT_TRUE(snap(1).contains("A file that is needed to complete the installation"));
    Snapshot ask = snap(2);
    EXPECT_TRUE(ask.contains("Kestrove Nimbra Installation Disk #1"));
    EXPECT_TRUE(ask.contains("and press any key to continue."));
    EXPECT_EQ(r.status, 12);  // stopped after copying began
    EXPECT_EQ(exitSnap().text().find_first_not_of(" \n"), std::string::npos);
}

}  // namespace
}  // namespace kve2e

namespace kve2e {
namespace {

class DamagedSource : public Machine {};

TEST_F(DamagedSource, IsAskedForAgainNotTakenForAFullDrive) {
    std::string text(5000, 'k');
    std::vector<uint8_t> good =
        kvpack::lzwEncode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Disk 1 holds a stream that breaks off; the same name on disk 2 is whole.
    std::string broken(reinterpret_cast<const char*>(good.data()), good.size() / 2);
    makeHostFile(disk1 + "/DATA.DA_", broken);
    makeHostFile(disk2 + "/DATA.DA_", std::string(good.begin(), good.end()));
    fileList({record("DATA.DA_", "DATA.DAT", static_cast<uint32_t>(good.size()), 5000, 1, 1, 1)});
    RunResult r = install("Enter Enter n Enter snap disk:A=2 Enter snap");
    Snapshot ask = snap(1);
    EXPECT_TRUE(ask.contains("A file that is needed to complete the installation")) << ask.text();
    EXPECT_FALSE(ask.contains("is full"));
    EXPECT_TRUE(snap(2).contains("Press Enter to begin test"));
    EXPECT_EQ(readHostFile(c + "/KVNIMBRA/DATA.DAT"), text);
    EXPECT_EQ(r.status, 125);
}

// A stream damaged in a way that still decodes gives its file another size
// than the list's: that too is a damaged source, asked for again.
struct WrongSize {
    const char* what;
    bool compressed;
    bool split;  // the damaged piece continues a file begun on disk 1
};

class DecodesToTheWrongSize : public Machine, public ::testing::WithParamInterface<WrongSize> {
   protected:
    // A valid stream (or plain file) whose content is shorter than listed.
    void put(const std::string& name, const std::string& text, bool damaged, int disk) {
        std::string content = damaged ? text.substr(0, text.size() - 1000) : text;
        if (GetParam().compressed) {
            std::vector<uint8_t> s =
                kvpack::lzwEncode(reinterpret_cast<const uint8_t*>(content.data()), content.size());
            content.assign(s.begin(), s.end());
        }
        makeHostFile((disk == 1 ? disk1 : disk2) + "/" + name, content);
    }
};

TEST_P(DecodesToTheWrongSize, IsAskedForAgainAndInstalledExactly) {
    const WrongSize& w = GetParam();
    std::string first(3000, 'f');
    std::string text(5000, 'k');
    std::vector<FileListEntry> list;
    if (w.split) {
        put("DATA1.DA_", first, false, 1);
        makeHostFile(disk2 + "/DATA1.DA_", readHostFile(disk1 + "/DATA1.DA_"));
        list.push_back(record("DATA1.DA_", "DATA.DAT", 100, 3000, 1, 1, 1));
    }
    // Disk 1 holds the piece that decodes short; the same name on disk 2 is whole.
    put("DATA.DA_", text, true, 1);
    put("DATA.DA_", text, false, 2);
    list.push_back(record("DATA.DA_", "DATA.DAT", 100, 5000, 1, 1, w.compressed, w.split));
    fileList(list);
    RunResult r = install(TO_COPY + "snap disk:A=2 Enter snap");
    Snapshot ask = snap(1);
    EXPECT_TRUE(ask.contains("A file that is needed to complete the installation")) << ask.text();
    EXPECT_TRUE(snap(2).contains("Press Enter to begin test")) << snap(2).text();
    EXPECT_TRUE(readHostFile(c + "/KVNIMBRA/DATA.DAT") == (w.split ? first : "") + text);
    EXPECT_EQ(r.status, 125);
}

void PrintTo(const WrongSize& w, std::ostream* os) {
    *os << w.what;
}

const WrongSize WRONG_SIZES[] = {
    {"CompressedFile", true, false},
    {"PlainFile", false, false},
    {"SecondPieceOfASplitFile", true, true},
};

INSTANTIATE_TEST_SUITE_P(Sources, DecodesToTheWrongSize, ::testing::ValuesIn(WRONG_SIZES),
                         [](const ::testing::TestParamInfo<WrongSize>& info) {
                             return std::string(info.param.what);
                         });

// A distribution whose listed sizes are not exact turns the check off.
class SizeCheck : public Machine {};

TEST_F(SizeCheck, OffInstallsWhatTheSourceHolds) {
    std::string text(4000, 'k');
    makeHostFile(disk1 + "/DATA.DAT", text);
    fileList({record("DATA.DAT", "DATA.DAT", 4000, 5000, 1, 1)});
    RunResult r = install(TO_COPY + "snap", {"--size-check", "off"});
    EXPECT_TRUE(snap(1).contains("Press Enter to begin test")) << snap(1).text();
    EXPECT_EQ(readHostFile(c + "/KVNIMBRA/DATA.DAT"), text);
    EXPECT_EQ(r.status, 125);
}

}  // namespace
}  // namespace kve2e

namespace kve2e {
namespace {

// A damaged piece of a split file is copied again, and every installed file
// still gets exactly its own pieces in list order, however the pieces of the
// files lie in the list.  The disks are A=1, 2, then whole copies of 1 and 2
// offered after the missing-file prompt.
struct Piece {
    const char* source;
    const char* dest;
    int disk;
    bool continuation;
    bool compressed;
    bool damaged;
};

struct DamageLayout {
    const char* name;
    std::vector<Piece> pieces;
    std::string keys;  // after the copy starts
};

// The content of a piece: bytes that hardly compress, so that the damaged
// stream has written some of its output before it breaks off.
std::string pieceBytes(const Piece& p) {
    std::string data(p.compressed ? 30000 : 10000, '\0');
    uint32_t x = 0;
    for (const char* s = p.source; *s; ++s) {
        x = x * 31 + static_cast<uint8_t>(*s);
    }
    for (char& ch : data) {
        x = x * 1103515245u + 12345u;
        ch = static_cast<char>(x >> 16);
    }
    return data;
}

const std::string GOOD_DISK_TWO_THEN_ONE = "disk:A=2 Enter snap disk:A=4 Enter disk:A=1 Enter snap";
const std::string GOOD_DISK_ONE_THEN_TWO = "snap disk:A=3 Enter disk:A=2 Enter disk:A=3 Enter snap";

const DamageLayout DAMAGE_LAYOUTS[] = {
    {"AdjacentLastPieceDamaged",
     {{"X1.Z", "X", 1, false, true, false}, {"X2.Z", "X", 2, true, true, true}},
     GOOD_DISK_TWO_THEN_ONE},
    {"OtherFileBetweenLastPieceDamaged",
     {{"X1.Z", "X", 1, false, true, false},
      {"Y", "Y", 1, false, false, false},
      {"X2.Z", "X", 2, true, true, true}},
     GOOD_DISK_TWO_THEN_ONE},
    {"TwoFilesInterleavedSecondFileDamaged",
     {{"X1.Z", "X", 1, false, true, false},
      {"Y1.Z", "Y", 1, false, true, false},
      {"X2.Z", "X", 2, true, true, false},
      {"Y2.Z", "Y", 2, true, true, true}},
     GOOD_DISK_TWO_THEN_ONE},
    {"TwoFilesInterleavedFirstPieceDamaged",
     {{"X1.Z", "X", 1, false, true, true},
      {"Y1.Z", "Y", 1, false, true, false},
      {"X2.Z", "X", 2, true, true, false},
      {"Y2.Z", "Y", 2, true, true, false}},
     GOOD_DISK_ONE_THEN_TWO},
    {"MiddlePieceDamagedAfterAnotherFile",
     {{"X1.Z", "X", 1, false, true, false},
      {"Y", "Y", 1, false, false, false},
      {"X2.Z", "X", 1, true, true, true},
      {"X3.Z", "X", 2, true, true, false}},
     "snap disk:A=3 Enter disk:A=2 Enter disk:A=1 Enter snap"},
};

void PrintTo(const DamageLayout& layout, std::ostream* os) {
    *os << layout.name;
}

class DamagedPiece : public Machine, public ::testing::WithParamInterface<DamageLayout> {};

TEST_P(DamagedPiece, EveryFileGetsExactlyItsPiecesInOrder) {
    const DamageLayout& layout = GetParam();
    std::string disks[4] = {disk1, disk2, tmp.sub("a3"), tmp.sub("a4")};
    makeHostFile(disks[2] + "/KINSTALN.EXE", programFileImage("KINSTALN"));
    std::vector<FileListEntry> list;
    std::map<std::string, std::string> expected;
    for (const Piece& p : layout.pieces) {
        std::string plain = pieceBytes(p);
        std::string stored = plain;
        if (p.compressed) {
            std::vector<uint8_t> s =
                kvpack::lzwEncode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
            stored.assign(s.begin(), s.end());
        }
        // The bad disk holds the first 90% of a damaged stream; the good copy
        // of that disk holds it whole.
        std::string bad = p.damaged ? stored.substr(0, stored.size() * 9 / 10) : stored;
        makeHostFile(disks[p.disk - 1] + "/" + p.source, bad);
        makeHostFile(disks[p.disk + 1] + "/" + p.source, stored);
        list.push_back(record(p.source, p.dest, static_cast<uint32_t>(stored.size()),
                              static_cast<uint32_t>(plain.size()), static_cast<uint8_t>(p.disk),
                              static_cast<uint8_t>(p.disk), p.compressed, p.continuation));
        expected[p.dest] += plain;
    }
    fileList(list);
    floppyA = disk1 + "," + disk2 + "," + disks[2] + "," + disks[3];
    RunResult r = install(TO_COPY + layout.keys);
    Snapshot ask = snap(1);
    EXPECT_TRUE(ask.contains("A file that is needed to complete the installation")) << ask.text();
    Snapshot end = snap(2);
    EXPECT_TRUE(end.contains("Press Enter to begin test")) << end.text();
    for (const auto& [name, bytes] : expected) {
        std::string got = readHostFile(c + "/KVNIMBRA/" + name);
        EXPECT_EQ(got.size(), bytes.size()) << name;
        EXPECT_TRUE(got == bytes) << name << " differs from its pieces";
    }
    EXPECT_EQ(r.status, 125);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DamagedPiece, ::testing::ValuesIn(DAMAGE_LAYOUTS),
                         [](const ::testing::TestParamInfo<DamageLayout>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kve2e
