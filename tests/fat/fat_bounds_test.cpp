// The values at the edges of the table: each table entry that ends a chain
// or marks a bad cluster in 12 and 16 bits, and volumes of exactly 4084,
// 4085 and 4086 clusters on either side of the FAT12/FAT16 line, read and
// written and judged by mtools and fsck.fat.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/fat/fat_test.h"
#include "tests/support/image_tools.h"
#include "tests/support/test_machine.h"

namespace {

using fat::Result;
using fattest::mountFile;
using fattest::readFile;
using fattest::writeFile;
using kvtest::fsckFindings;
using kvtest::joined;
using kvtest::mtoolsImage;
using kvtest::pattern;

// The table as the bytes of the image hold it, read and written here
// without the volume's code: the first copy at reserved sectors, the second
// right after it.
struct RawTable {
    std::string& bytes;
    size_t start;
    size_t sectors;
    int bits;

    static RawTable of(std::string& b, int bits) {
        auto le16 = [&](size_t at) {
            return static_cast<size_t>(static_cast<uint8_t>(b[at]) |
                                       (static_cast<uint8_t>(b[at + 1]) << 8));
        };
        return RawTable{b, le16(14) * 512, le16(22), bits};
    }
    uint32_t get(uint32_t c) const {
        if (bits == 16) {
            return byte(start + c * 2) | (byte(start + c * 2 + 1) << 8);
        }
        size_t at = start + c * 3 / 2;
        uint32_t w = byte(at) | (byte(at + 1) << 8);
        return (c & 1) ? w >> 4 : w & 0xFFF;
    }
    void set(uint32_t c, uint32_t v) {
        for (size_t copy = 0; copy < 2; ++copy) {
            size_t base = start + copy * sectors * 512;
            if (bits == 16) {
                bytes[base + c * 2] = static_cast<char>(v);
                bytes[base + c * 2 + 1] = static_cast<char>(v >> 8);
                continue;
            }
            size_t at = base + c * 3 / 2;
            uint32_t w = byte(at) | (byte(at + 1) << 8);
            w = (c & 1) ? (w & 0x000F) | (v << 4) : (w & 0xF000) | v;
            bytes[at] = static_cast<char>(w);
            bytes[at + 1] = static_cast<char>(w >> 8);
        }
    }
    uint32_t byte(size_t at) const { return static_cast<uint8_t>(bytes[at]); }
};

// A blank image from mkfs.fat: a 1.44M floppy (FAT12, 512-byte clusters)
// or a 16M bare FAT16 volume (2K clusters).
std::string blankImage(const std::string& path, int bits) {
    if (bits == 12) {
        EXPECT_TRUE(kvtest::mkfsFloppy(path, *fat::findFloppyFormat("1.44M")));
    } else {
        int rc = 0;
        std::string out =
            kvtest::shell("mkfs.fat -C -F 16 -i 1 " + kvtest::shellQuote(path) + " 16384", &rc);
        EXPECT_EQ(rc, 0) << out;
    }
    return path;
}

struct EntryCase {
    const char* what;
    int bits;
    uint32_t value;  // put in the entry of a file's last cluster
    bool endsTheChain;
};

class TableEntries : public ::testing::TestWithParam<EntryCase> {};

// A file of three clusters that mtools wrote gets the value in its last
// cluster's entry.  An end of chain reads the whole file, and the file then
// grows through the volume; a bad cluster or a link to a free one is damage.
TEST_P(TableEntries, EndTheChainOrAreDamage) {
    const EntryCase& c = GetParam();
    kvtest::TempDir tmp;
    std::string image = blankImage(tmp.path() + "/v.img", c.bits);
    auto v = mountFile(image);
    ASSERT_TRUE(v);
    const uint32_t clusterBytes = v->geometry().sectorsPerCluster * 512;
    v.reset();
    std::string data = pattern(3 * clusterBytes - 100, 1);
    kvtest::writeHostFile(tmp.path() + "/F.BIN", data);
    ASSERT_TRUE(kvtest::mcopyIn(mtoolsImage(image), tmp.path() + "/F.BIN", "::F.BIN"));
    v = mountFile(image);
    fat::Entry e;
    ASSERT_EQ(v->stat({"F.BIN"}, &e), Result::Ok);
    v.reset();

    std::string bytes = kvtest::readHostFile(image);
    RawTable table = RawTable::of(bytes, c.bits);
    uint32_t first = e.startCluster;
    ASSERT_EQ(table.get(first), first + 1);
    ASSERT_EQ(table.get(first + 1), first + 2);
    table.set(first + 2, c.value);
    kvtest::writeHostFile(image, bytes);

    v = mountFile(image);
    ASSERT_TRUE(v);
    int f = 0;
    Result r = v->open({"F.BIN"}, true, &f);
    if (!c.endsTheChain) {
        EXPECT_EQ(r, Result::Damaged);
        return;
    }
    ASSERT_EQ(r, Result::Ok);
    v->close(f);
    EXPECT_EQ(readFile(*v, {"F.BIN"}), data);
    std::string more = pattern(2 * clusterBytes, 2);
    ASSERT_EQ(v->open({"F.BIN"}, true, &f), Result::Ok);
    uint32_t done = 0;
    ASSERT_EQ(v->write(f, v->fileSize(f), more.data(), static_cast<uint32_t>(more.size()), &done),
              Result::Ok);
    ASSERT_EQ(v->close(f), Result::Ok);
    v.reset();
    EXPECT_EQ(joined(fsckFindings(image)), "");
    EXPECT_EQ(kvtest::mtype(mtoolsImage(image), "::F.BIN"), data + more);
}

INSTANTIATE_TEST_SUITE_P(
    All, TableEntries,
    ::testing::Values(EntryCase{"fat12_ff8_ends", 12, 0xFF8, true},
                      EntryCase{"fat12_ffe_ends", 12, 0xFFE, true},
                      EntryCase{"fat12_fff_ends", 12, 0xFFF, true},
                      EntryCase{"fat12_ff7_is_bad", 12, 0xFF7, false},
                      EntryCase{"fat12_ff6_is_past_the_volume", 12, 0xFF6, false},
                      EntryCase{"fat16_fff8_ends", 16, 0xFFF8, true},
                      EntryCase{"fat16_fffe_ends", 16, 0xFFFE, true},
                      EntryCase{"fat16_ffff_ends", 16, 0xFFFF, true},
                      EntryCase{"fat16_fff7_is_bad", 16, 0xFFF7, false},
                      EntryCase{"fat16_ff8_links_a_free_cluster", 16, 0x0FF8, false}),
    [](const auto& info) { return std::string(info.param.what); });

class BadClusters : public ::testing::TestWithParam<EntryCase> {};

// A free cluster marked bad is not free, is never given to a file, and
// keeps its mark when the table around it is written.
TEST_P(BadClusters, AreNeverHandedOut) {
    const EntryCase& c = GetParam();
    kvtest::TempDir tmp;
    std::string image = blankImage(tmp.path() + "/v.img", c.bits);
    std::string bytes = kvtest::readHostFile(image);
    RawTable table = RawTable::of(bytes, c.bits);
    const uint32_t bad = 5;
    ASSERT_EQ(table.get(bad), 0u);
    table.set(bad, c.value);
    kvtest::writeHostFile(image, bytes);
    auto v = mountFile(image);
    ASSERT_TRUE(v);
    const uint32_t clusters = v->geometry().clusterCount;
    EXPECT_EQ(v->freeClusters(), clusters - 1);
    std::string data = pattern(uint64_t{20} * v->geometry().sectorsPerCluster * 512, 3);
    ASSERT_TRUE(writeFile(*v, {"AROUND.BIN"}, data));
    v.reset();
    bytes = kvtest::readHostFile(image);
    EXPECT_EQ(RawTable::of(bytes, c.bits).get(bad), c.value);
    EXPECT_EQ(joined(fsckFindings(image)), "");
    EXPECT_EQ(kvtest::mtype(mtoolsImage(image), "::AROUND.BIN"), data);
}

INSTANTIATE_TEST_SUITE_P(All, BadClusters,
                         ::testing::Values(EntryCase{"fat12", 12, 0xFF7, false},
                                           EntryCase{"fat16", 16, 0xFFF7, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// A bare volume of exactly that many one-sector clusters, its table as wide
// as the count makes it, written byte by byte here.
std::string exactVolume(const std::string& path, uint32_t clusters, int bits) {
    uint32_t tableBytes = bits == 12 ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * 2;
    uint32_t perTable = (tableBytes + 511) / 512;
    const uint32_t rootEntries = 512, rootSectors = 32;
    uint32_t total = 1 + 2 * perTable + rootSectors + clusters;
    std::string b(size_t{total} * 512, '\0');
    auto put16 = [&](size_t at, uint32_t v) {
        b[at] = static_cast<char>(v);
        b[at + 1] = static_cast<char>(v >> 8);
    };
    b[0] = '\xEB';
    b[1] = 0x3C;
    b[2] = '\x90';
    std::memcpy(&b[3], "EXACTVOL", 8);
    put16(11, 512);
    b[13] = 1;  // sectors a cluster
    put16(14, 1);
    b[16] = 2;
    put16(17, rootEntries);
    put16(19, total);
    b[21] = '\xF8';
    put16(22, perTable);
    put16(24, 63);
    put16(26, 16);
    b[38] = 0x29;
    std::memcpy(&b[43], "NO NAME    ", 11);
    std::memcpy(&b[54], bits == 12 ? "FAT12   " : "FAT16   ", 8);
    b[510] = 0x55;
    b[511] = '\xAA';
    for (uint32_t copy = 0; copy < 2; ++copy) {
        size_t t = (1 + copy * perTable) * 512;
        b[t] = '\xF8';
        b[t + 1] = b[t + 2] = '\xFF';
        if (bits == 16) {
            b[t + 3] = '\xFF';
        }
    }
    kvtest::writeHostFile(path, b);
    return path;
}

struct SizeCase {
    uint32_t clusters;
    int bits;
};

class ClusterCounts : public ::testing::TestWithParam<SizeCase> {};

// The width follows the count.  A file mtools wrote reads back, and a file
// written here that fills every cluster to the last reads back in mtools
// with fsck.fat finding nothing.
TEST_P(ClusterCounts, DecideTheTableWidth) {
    const SizeCase& c = GetParam();
    kvtest::TempDir tmp;
    std::string image = exactVolume(tmp.path() + "/v.img", c.clusters, c.bits);
    ASSERT_EQ(joined(fsckFindings(image)), "");
    std::string theirs = pattern(5000, 4);
    kvtest::writeHostFile(tmp.path() + "/T.BIN", theirs);
    ASSERT_TRUE(kvtest::mcopyIn(mtoolsImage(image), tmp.path() + "/T.BIN", "::THEIRS.BIN"));
    auto v = mountFile(image);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->geometry().clusterCount, c.clusters);
    EXPECT_EQ(v->geometry().fatBits, c.bits);
    EXPECT_EQ(readFile(*v, {"THEIRS.BIN"}), theirs);
    std::string ours = pattern(uint64_t{v->freeClusters()} * 512, 5);
    ASSERT_TRUE(writeFile(*v, {"OURS.BIN"}, ours));
    EXPECT_EQ(v->freeClusters(), 0u);
    v.reset();
    EXPECT_EQ(joined(fsckFindings(image)), "");
    EXPECT_EQ(kvtest::mtype(mtoolsImage(image), "::OURS.BIN"), ours);
    EXPECT_EQ(kvtest::mtype(mtoolsImage(image), "::THEIRS.BIN"), theirs);
}

INSTANTIATE_TEST_SUITE_P(All, ClusterCounts,
                         ::testing::Values(SizeCase{4084, 12}, SizeCase{4085, 16},
                                           SizeCase{4086, 16}),
                         [](const auto& info) {
                             return "C" + std::to_string(info.param.clusters) + "_FAT" +
                                    std::to_string(info.param.bits);
                         });

}  // namespace
