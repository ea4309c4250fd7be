// Files and directories that mtools wrote with long names, as Linux and
// Windows write mixed-case names: renaming and deleting them through the
// volume takes their long-name slots along, so fsck.fat finds no long name
// that names nothing or the wrong file.
#include <gtest/gtest.h>

#include <functional>

#include "tests/fat/fat_test.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_machine.h"

namespace {

using fat::Result;
using fat::Volume;
using kvtest::fsckFindings;
using kvtest::joined;

// One row of the table: mtools writes the names in before, change runs on the mounted volume and
// has to return Ok, and gone and kept are then checked against what mtools reads from the image.
struct LongNameCase {
    const char* what;
    // Put on the image by mtools in this order, long names as they stand: a
    // directory ends in a slash, a file holds its own name.
    std::vector<std::string> before;
    std::function<Result(Volume&)> change;
    std::vector<std::string> gone;  // long names no listing may show afterwards
    std::vector<std::string> kept;  // short names that hold their file's name afterwards
};

class LongNames : public ::testing::TestWithParam<LongNameCase> {};

TEST_P(LongNames, GoWithTheirEntries) {
    const LongNameCase& c = GetParam();
    kvtest::TempDir tmp;
    std::string image = tmp.path() + "/v.img";
    ASSERT_TRUE(kvtest::mkfsFloppy(image, *fat::findFloppyFormat("1.44M")));
    std::string img = kvtest::mtoolsImage(image);
    for (const std::string& name : c.before) {
        // The order counts: "Sub Dir/" has to exist before "Sub Dir/Read Me.txt" can go into it.
        ASSERT_EQ(kvtest::putWithLongName(img, name, name, tmp.path()), "");
    }
    std::string listing = kvtest::shellWithLongNames("mdir -/ -i " + img + " ::");
    // A long name that mtools never wrote would pass the search after the change, which asks just
    // that the name is absent, so its presence is proved first. The -/ option lists subdirectories
    // too, so names below the root are found.
    for (const std::string& name : c.gone) {
        ASSERT_NE(listing.find(name), std::string::npos) << "mtools wrote no long name\n"
                                                         << listing;
    }
    {
        // The volume lives in this block alone, so it is gone before fsck.fat and mtools read the
        // image again.
        auto v = fattest::mountFile(image);
        ASSERT_TRUE(v);
        ASSERT_EQ(c.change(*v), Result::Ok);
    }
    EXPECT_EQ(joined(fsckFindings(image)), "");
    listing = kvtest::shellWithLongNames("mdir -/ -i " + img + " ::");
    // The search is case-sensitive: an upper-case short name in the listing does not count as the
    // mixed-case long name.
    for (const std::string& name : c.gone) {
        EXPECT_EQ(listing.find(name), std::string::npos) << name << "\n" << listing;
    }
    for (const std::string& path : c.kept) {
        EXPECT_NE(kvtest::mtype(img, "::" + path), "") << path;
    }
}

// Places a long name across a sector boundary. F101.TXT to F114.TXT take 14 of the 16 entries in
// the first root sector. The last name has 40 characters and a slot holds 13, so it needs four
// slots and a short entry: two slots end the first sector, the other two and the short entry begin
// the second.
std::vector<std::string> shortNamesThenALongOne() {
    std::vector<std::string> names;
    for (int i = 1; i <= 14; ++i) {
        names.push_back("F" + std::to_string(100 + i) + ".TXT");
    }
    names.push_back("A long name that spans several slots.txt");
    return names;
}

INSTANTIATE_TEST_SUITE_P(
    All, LongNames,
    ::testing::Values(
        LongNameCase{"renamed_in_its_directory",
                     {"Autoexec.bat"},
                     [](Volume& v) { return v.rename({"AUTOEXEC.BAT"}, {"AUTOEXEC.KVN"}); },
                     {"Autoexec.bat"},
                     {"AUTOEXEC.KVN"}},
        LongNameCase{"deleted",
                     {"Config.sys", "Autoexec.bat"},
                     [](Volume& v) { return v.remove({"CONFIG.SYS"}); },
                     {"Config.sys"},
                     {"AUTOEXEC.BAT"}},
        LongNameCase{"deleted_with_many_slots",
                     {"A long name that spans several slots.txt"},
                     [](Volume& v) { return v.remove({"ALONGN~1.TXT"}); },
                     {"A long name that spans several slots.txt"},
                     {}},
        LongNameCase{"deleted_across_a_sector",
                     shortNamesThenALongOne(),
                     [](Volume& v) { return v.remove({"ALONGN~1.TXT"}); },
                     {"A long name that spans several slots.txt"},
                     {"F114.TXT"}},
        LongNameCase{"renamed_across_a_sector",
                     shortNamesThenALongOne(),
                     [](Volume& v) { return v.rename({"ALONGN~1.TXT"}, {"SHORT.TXT"}); },
                     {"A long name that spans several slots.txt"},
                     {"SHORT.TXT", "F114.TXT"}},
        LongNameCase{"moved_to_another_directory",
                     {"Sub Dir/", "Autoexec.bat"},
                     [](Volume& v) {
                         // The entry lands in another directory, so the slots of "Autoexec.bat"
                         // would stay behind in the root if the rename did not clear them there.
                         return v.rename({"AUTOEXEC.BAT"}, {"SUBDIR~1", "AUTOEXEC.KVN"});
                     },
                     {"Autoexec.bat"},
                     {"SUBDIR~1/AUTOEXEC.KVN"}},
        LongNameCase{"deleted_in_a_subdirectory",
                     {"Sub Dir/", "Sub Dir/Read Me.txt"},
                     [](Volume& v) {
                         return v.remove({"SUBDIR~1", "README~1.TXT"});
                     },
                     {"Read Me.txt"},
                     {}},
        LongNameCase{"directory_removed",
                     {"Empty Dir/", "Sub Dir/"},
                     [](Volume& v) { return v.removeDirectory({"EMPTYD~1"}); },
                     {"Empty Dir"},
                     {}},
        LongNameCase{"backup_replaced",
                     {"Autoexec.kvn", "Autoexec.bat"},
                     [](Volume& v) {
                         // The old file goes first because a rename onto an existing name is
                         // refused. The renamed file ends with the same short name as the removed
                         // one, so a leftover slot of "Autoexec.kvn" would carry a checksum that
                         // fits it.
                         Result r = v.remove({"AUTOEXEC.KVN"});
                         return r == Result::Ok ? v.rename({"AUTOEXEC.BAT"}, {"AUTOEXEC.KVN"}) : r;
                     },
                     {"Autoexec.kvn", "Autoexec.bat"},
                     {"AUTOEXEC.KVN"}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
