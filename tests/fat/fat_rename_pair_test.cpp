// A file put in place by two renames in one directory, the old one to a
// backup name and the new one to the name that freed: whatever write of the
// image a kill stops at, the name holds the old file or the new one, the old
// text is under the name or the backup name, and fsck.fat finds at worst
// clusters that no entry reaches.  Only on a disk with no room to copy the
// old file, its entry's sector full, can a kill find the name missing.
#include <gtest/gtest.h>

#include <functional>

#include "tests/fat/fat_test.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_machine.h"

namespace {

using fat::Result;
using fat::Volume;
using fattest::readFile;
using fattest::Recording;
using fattest::writeFile;
using kvtest::pattern;

const std::string OLD_TEXT = pattern(1300, 1);  // three clusters
const std::string NEW_TEXT = pattern(1700, 2);  // four

struct PairCase {
    const char* what;
    fat::Path dir;  // where the three names lie
    // Puts the old file (named OLD.BAT) and the new one (NEW.TMP) in dir,
    // and whatever else the case needs.
    std::function<void(Volume&, const fat::Path& dir)> arrange;
    bool nameAlwaysThere;
};

fat::Path in(const fat::Path& dir, const std::string& name) {
    fat::Path p = dir;
    p.push_back(name);
    return p;
}

// OLD.BAT, files after it to the end of its sector (entriesBefore already
// there with it), and NEW.TMP in the next sector.
void apart(Volume& v, const fat::Path& dir, int entriesBefore) {
    ASSERT_TRUE(writeFile(v, in(dir, "OLD.BAT"), OLD_TEXT));
    for (int i = entriesBefore + 1; i < 16; ++i) {
        ASSERT_TRUE(writeFile(v, in(dir, "FILL" + std::to_string(i)), "f"));
    }
    ASSERT_TRUE(writeFile(v, in(dir, "NEW.TMP"), NEW_TEXT));
}

class RenamePair : public ::testing::TestWithParam<PairCase> {};

TEST_P(RenamePair, NeverLosesTheName) {
    const PairCase& c = GetParam();
    kvtest::TempDir tmp;
    std::string image = tmp.path() + "/v.img";
    ASSERT_TRUE(kvtest::mkfsFloppy(image, *fat::findFloppyFormat("1.44M")));
    std::string raw = kvtest::readHostFile(image);
    auto storage = std::make_unique<Recording>(std::vector<uint8_t>(raw.begin(), raw.end()));
    Recording* rec = storage.get();
    std::string why;
    auto v = Volume::mount(std::move(storage), &why);
    ASSERT_TRUE(v) << why;
    if (!c.dir.empty()) {
        ASSERT_EQ(v->makeDirectory(c.dir), Result::Ok);
    }
    c.arrange(*v, c.dir);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(readFile(*v, in(c.dir, "OLD.BAT")), OLD_TEXT);
    ASSERT_EQ(readFile(*v, in(c.dir, "NEW.TMP")), NEW_TEXT);
    size_t from = rec->snapshots.size();
    ASSERT_EQ(v->rename(in(c.dir, "OLD.BAT"), in(c.dir, "OLD.KVN")), Result::Ok);
    ASSERT_EQ(v->rename(in(c.dir, "NEW.TMP"), in(c.dir, "OLD.BAT")), Result::Ok);
    ASSERT_EQ(v->flush(), Result::Ok);  // the volume keeps the recording alive
    ASSERT_GT(rec->snapshots.size(), from);

    std::string snap = tmp.path() + "/snap.img";
    for (size_t i = from; i < rec->snapshots.size(); ++i) {
        const std::vector<uint8_t>& s = rec->snapshots[i];
        kvtest::writeHostFile(snap, std::string(s.begin(), s.end()));
        EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(snap, 0, false)), "") << "write " << i;
        auto after = Volume::mount(fat::memoryStorage(s), &why);
        ASSERT_TRUE(after) << why;
        std::string name = readFile(*after, in(c.dir, "OLD.BAT"));
        std::string backup = readFile(*after, in(c.dir, "OLD.KVN"));
        if (c.nameAlwaysThere) {
            EXPECT_TRUE(name == OLD_TEXT || name == NEW_TEXT) << "write " << i;
            EXPECT_TRUE(name == OLD_TEXT || backup == OLD_TEXT) << "write " << i;
        }
    }
    auto last = Volume::mount(fat::memoryStorage(rec->snapshots.back()), &why);
    ASSERT_TRUE(last) << why;
    EXPECT_EQ(readFile(*last, in(c.dir, "OLD.BAT")), NEW_TEXT);
    EXPECT_EQ(readFile(*last, in(c.dir, "OLD.KVN")), OLD_TEXT);
    EXPECT_EQ(readFile(*last, in(c.dir, "NEW.TMP")), "<no file>");
    EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(snap)), "");
}

void oldThenNew(Volume& v, const fat::Path& dir) {
    ASSERT_TRUE(writeFile(v, in(dir, "OLD.BAT"), OLD_TEXT));
    ASSERT_TRUE(writeFile(v, in(dir, "NEW.TMP"), NEW_TEXT));
}

INSTANTIATE_TEST_SUITE_P(
    All, RenamePair,
    ::testing::Values(
        PairCase{"one_sector", {}, oldThenNew, true},
        PairCase{"sectors_apart_with_a_spare_slot",
                 {},
                 [](Volume& v, const fat::Path& dir) {
                     apart(v, dir, 0);
                     ASSERT_EQ(v.remove(in(dir, "FILL7")), Result::Ok);
                 },
                 true},
        PairCase{"sectors_apart_and_full",
                 {},
                 [](Volume& v, const fat::Path& dir) { apart(v, dir, 0); },
                 true},
        PairCase{"clusters_apart_in_a_subdirectory",
                 {"SUB"},
                 [](Volume& v, const fat::Path& dir) { apart(v, dir, 2); },  // "." and ".."
                 true},
        PairCase{"sectors_apart_on_a_full_disk",
                 {},
                 [](Volume& v, const fat::Path& dir) {
                     apart(v, dir, 0);
                     ASSERT_TRUE(writeFile(v, in(dir, "DISK.FUL"),
                                           pattern(uint64_t{v.freeClusters()} * 512, 3)));
                 },
                 false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
