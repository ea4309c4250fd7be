// The stream format and the decompressing copy: codes and widths, the
// dictionary's edge cases, buffers, writes, progress, continuation records,
// a full drive and the failures around the copy.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "tests/lzw/lzw_fixture.h"

namespace lzwtest {
namespace {

// Width of the n-th code after a clear code (counted from 1), as the format
// gives it for streams whose every code makes an entry.
unsigned widthOf(unsigned n) {
    return n <= 255 ? 9 : n <= 767 ? 10 : n <= 1791 ? 11 : 12;
}

// A clear code, then the codes given, each in the width of its place, then
// the end code.
Bytes streamOf(const std::vector<unsigned>& codes) {
    BitWriter w;
    w.put(CLEAR_CODE, 9);
    unsigned n = 0;
    for (unsigned c : codes) {
        w.put(c, widthOf(++n));
    }
    w.put(END_CODE, widthOf(n + 1));
    return w.bytes();
}

TEST_F(LzwTest, WorkedExampleExpandsToAbababa) {
    Bytes stream = {0x00, 0x83, 0x08, 0x11, 0x48, 0x30, 0x20};
    EXPECT_EQ(decode(stream), LZW_DONE);
    EXPECT_EQ(text(decoded), "ABABABA");
    EXPECT_EQ(progressValues, std::vector<uint32_t>{7});
    EXPECT_EQ(writeSizes, std::vector<unsigned>{7});
    // The copy's destination gets that one write.
    EXPECT_EQ(copy(stream), COPY_OK);
    EXPECT_EQ(text(output()), "ABABABA");
    EXPECT_EQ(progressValues, std::vector<uint32_t>{7});
    EXPECT_EQ(dosOpCount('C', DosOp::Write), 1);
    EXPECT_EQ(dosParagraphBlocksInUse(), 0u);
    // The same codes as the builder writes them.
    EXPECT_EQ(streamOf({65, 66, 258, 260}), stream);
}

TEST_F(LzwTest, EndCodeAloneGivesAnEmptyFile) {
    dostest::writeHostFile(cDir + "/OUT/DATA.BIN", "old contents");
    EXPECT_EQ(copy({0x01, 0x01}), COPY_OK);
    EXPECT_TRUE(output().empty());
    EXPECT_EQ(dosOpCount('C', DosOp::Write), 0);
    EXPECT_EQ(progressValues, std::vector<uint32_t>{2});
    EXPECT_EQ(decode({0x01, 0x01}), LZW_DONE);
    EXPECT_TRUE(writeSizes.empty());
    EXPECT_EQ(kvpack::lzwEncode(nullptr, 0), (Bytes{0x01, 0x01}));
}

TEST_F(LzwTest, TenBitCodesFromThe256thCodeAfterAClear) {
    std::vector<unsigned> codes;
    Bytes expected;
    for (unsigned k = 0; k < 300; ++k) {
        codes.push_back(k % 200 + 32);
        expected.push_back(static_cast<uint8_t>(k % 200 + 32));
    }
    BitWriter w;
    w.put(CLEAR_CODE, 9);
    for (unsigned k = 0; k < 300; ++k) {
        w.put(codes[k], k + 1 <= 255 ? 9 : 10);
    }
    w.put(END_CODE, 10);
    EXPECT_EQ(copy(w.bytes()), COPY_OK);
    EXPECT_EQ(output(), expected);
}

TEST_F(LzwTest, CodeEqualToTheNextFreeCode) {
    // AB, then 259 while it is the next free code: B + B's first byte.
    EXPECT_EQ(copy(streamOf({65, 66, 259})), COPY_OK);
    EXPECT_EQ(text(output()), "ABBB");
    // A single literal, then 258 at once: A + A.
    EXPECT_EQ(copy(streamOf({65, 258, 258})), COPY_OK);
    EXPECT_EQ(text(output()), "AAAAA");
}

TEST_F(LzwTest, CodeAboveTheNextFreeCodeDecodesLikeTheNextFreeCode) {
    // The next free code is 259 when 262 arrives: the previous string (B)
    // and its first byte, as 259 would give; later codes build on that entry.
    for (unsigned above : {259u, 262u, 511u}) {
        EXPECT_EQ(copy(streamOf({65, 66, above, 65, 259, 260})), COPY_OK) << above;
        EXPECT_EQ(text(output()), "ABBBABBBBA") << above;
        EXPECT_EQ(dosParagraphBlocksInUse(), 0u);
    }
}

TEST_F(LzwTest, CodeAfterAClearIsALiteralWhateverItsValue) {
    struct Case {
        std::vector<unsigned> codes;
        std::string expected;
    } cases[] = {
        {{256 + 65}, "A"},
        {{257}, std::string(1, '\x01')},
        {{256}, std::string(1, '\0')},
        {{0xFF}, "\xFF"},
        // The entry built on that literal is its low byte followed by B.
        {{256 + 65, 66, 258}, "ABAB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(copy(streamOf(c.codes)), COPY_OK);
        EXPECT_EQ(text(output()), c.expected);
    }
}

TEST_F(LzwTest, ClearInTheMiddleStartsAgainAtNineBits) {
    BitWriter w;
    w.put(CLEAR_CODE, 9);
    w.put('X', 9);
    w.put('Y', 9);
    w.put(258, 9);  // XY
    w.put(CLEAR_CODE, 9);
    w.put('Z', 9);
    w.put(258, 9);  // ZZ: 258 is the next free code again
    w.put(END_CODE, 9);
    EXPECT_EQ(copy(w.bytes()), COPY_OK);
    EXPECT_EQ(text(output()), "XYXYZZZ");
}

TEST_F(LzwTest, ThreeThousandEightHundredThirtyNineCodesFillTheDictionaryExactly) {
    std::vector<unsigned> codes;
    Bytes expected;
    std::mt19937 rng(7);
    for (unsigned n = 1; n <= 3839; ++n) {
        unsigned c = rng() % 256;
        codes.push_back(c);
        expected.push_back(static_cast<uint8_t>(c));
    }
    // Entry 4,095, the last, was made by the 3,839th code: codes 3,838 and 3,839.
    codes.push_back(4095);
    expected.push_back(static_cast<uint8_t>(codes[3837]));
    expected.push_back(static_cast<uint8_t>(codes[3838]));
    // All 4,096 entries in use: ordinary codes still decode, nothing is stored.
    codes.push_back(4095);
    expected.push_back(static_cast<uint8_t>(codes[3837]));
    expected.push_back(static_cast<uint8_t>(codes[3838]));
    codes.push_back('Q');
    expected.push_back('Q');
    EXPECT_EQ(copy(streamOf(codes)), COPY_OK);
    EXPECT_EQ(output(), expected);
    EXPECT_EQ(dosParagraphBlocksInUse(), 0u);
}

TEST_F(LzwTest, WritesAreFullBuffersAndOneLastWrite) {
    struct Case {
        size_t size;
        std::vector<unsigned> writes;
    } cases[] = {
        {1, {1}},          {4095, {4095}},       {4096, {4096}},
        {4097, {4096, 1}}, {8192, {4096, 4096}}, {3 * 4096 + 100, {4096, 4096, 4096, 100}},
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        Bytes data(c.size);
        for (uint8_t& b : data) {
            b = static_cast<uint8_t>(rng() % 8);
        }
        EXPECT_EQ(decode(kvpack::lzwEncode(data.data(), data.size())), LZW_DONE);
        EXPECT_EQ(decoded, data);
        EXPECT_EQ(writeSizes, c.writes) << c.size;
    }
}

TEST_F(LzwTest, ProgressAfterTheFirstReadAndEachRefill) {
    std::mt19937 rng(3);
    Bytes data(60000);
    for (uint8_t& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    Bytes stream = kvpack::lzwEncode(data.data(), data.size());
    ASSERT_GT(stream.size(), 3u * LZW_INPUT_SIZE);
    EXPECT_EQ(copy(stream), COPY_OK);
    EXPECT_EQ(output(), data);
    ASSERT_GE(progressValues.size(), 4u);
    EXPECT_EQ(progressValues.front(), static_cast<uint32_t>(LZW_INPUT_SIZE));
    EXPECT_EQ(progressValues.back(), stream.size());
    for (size_t k = 1; k < progressValues.size(); ++k) {
        uint32_t step = progressValues[k] - progressValues[k - 1];
        if (progressValues[k] != stream.size()) {
            // A refill asks for the byte index it happens at: 8,189 or 8,190.
            EXPECT_TRUE(step == 8189 || step == 8190) << k << ": " << step;
        }
    }
    EXPECT_EQ(dosOpCount('A', DosOp::Read), static_cast<int>(progressValues.size()));
}

TEST_F(LzwTest, ShortFileEndingInTheRefillZoneReportsItsSizeTwice) {
    // The end code lies at byte 8,189 or later of a file no longer than the
    // buffer: the refill reads nothing more and reports the same count.
    BitWriter w;
    w.put(CLEAR_CODE, 9);
    unsigned n = 0;
    while (w.bits() < 8189 * 8) {
        ++n;
        w.put('a' + n % 3, widthOf(n));
        if (n == 3000) {
            w.put(CLEAR_CODE, widthOf(n + 1));
            n = 0;
        }
    }
    w.put(END_CODE, widthOf(n + 1));
    ASSERT_LE(w.bytes().size(), static_cast<size_t>(LZW_INPUT_SIZE));
    EXPECT_EQ(copy(w.bytes()), COPY_OK);
    uint32_t size = static_cast<uint32_t>(w.bytes().size());
    EXPECT_EQ(progressValues, (std::vector<uint32_t>{size, size}));
}

TEST_F(LzwTest, ContinuationAppendsToTheExistingFile) {
    dostest::writeHostFile(cDir + "/OUT/DATA.BIN", "first piece|");
    Bytes tail = bytesOf("second piece");
    EXPECT_EQ(copy(kvpack::lzwEncode(tail.data(), tail.size()), 1), COPY_OK);
    EXPECT_EQ(text(output()), "first piece|second piece");
}

TEST_F(LzwTest, ContinuationWithoutItsFileEndsTheProgram) {
    Bytes tail = bytesOf("tail");
    try {
        copy(kvpack::lzwEncode(tail.data(), tail.size()), 1, "NOFILE.BIN");
        FAIL() << "no exit";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_FALSE(dostest::hostExists(cDir + "/OUT/NOFILE.BIN"));
    EXPECT_EQ(dosParagraphBlocksInUse(), 0u);
}

TEST_F(LzwTest, DestinationThatCannotBeCreatedGivesOne) {
    Bytes data = bytesOf("data");
    putSource("DATA.Z", kvpack::lzwEncode(data.data(), data.size()));
    EXPECT_EQ(copyCompressedFile("A:\\", "DATA.Z", "C:\\NODIR", "DATA.BIN", 0, recordProgress),
              COPY_WRITE_FAILED);
    EXPECT_TRUE(progressValues.empty());
}

TEST_F(LzwTest, FullDriveMidDecodeThenTheNextFileDecodes) {
    std::mt19937 rng(5);
    Bytes data(100000);
    for (uint8_t& b : data) {
        b = static_cast<uint8_t>(rng() % 16);
    }
    Bytes stream = kvpack::lzwEncode(data.data(), data.size());
    dosFullAfter('C', 3 * 4096 + 10);
    EXPECT_EQ(copy(stream), COPY_WRITE_FAILED);
    EXPECT_EQ(dosParagraphBlocksInUse(), 0u);
    Bytes partial = output();
    ASSERT_LT(partial.size(), data.size());
    ASSERT_GT(partial.size(), 0u);
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), data.begin()));
    // The writes stopped at the first short one, the fourth.
    EXPECT_EQ(dosOpCount('C', DosOp::Write), 4);

    dosClearFaults();
    EXPECT_EQ(copy(stream, 0, "NEXT.BIN"), COPY_OK);
    EXPECT_EQ(output("NEXT.BIN"), data);
    EXPECT_EQ(dosParagraphBlocksInUse(), 0u);
}

TEST_F(LzwTest, DateAndTimeOfTheSourceOnlyAfterASuccessfulDecode) {
    Bytes data = bytesOf("dated");
    putSource("DATA.Z", kvpack::lzwEncode(data.data(), data.size()));
    struct timespec times[2] = {{315532800 + 86400 * 400, 0}, {315532800 + 86400 * 400, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (disk1 + "/DATA.Z").c_str(), times, 0), 0);
    ASSERT_EQ(copyCompressedFile("A:\\", "DATA.Z", "C:\\OUT", "DATA.BIN", 0, recordProgress),
              COPY_OK);
    unsigned sd, st, dd, dt;
    int hs = dosOpen("A:\\DATA.Z", DOS_READ);
    int hd = dosOpen("C:\\OUT\\DATA.BIN", DOS_READ);
    ASSERT_EQ(dosGetFileTime(hs, &sd, &st), 0);
    ASSERT_EQ(dosGetFileTime(hd, &dd, &dt), 0);
    dosClose(hs);
    dosClose(hd);
    EXPECT_EQ(dd, sd);
    EXPECT_EQ(dt, st);
}

TEST_F(LzwTest, NoDictionaryShowsTheLowMemoryPageAndEndsWithZero) {
    machineProfileMutable().dosMemoryLimit = LZW_DICTIONARY_PARAGRAPHS - 1;
    keys.type({kvtest::ENTER});
    Bytes data = bytesOf("data");
    try {
        copy(kvpack::lzwEncode(data.data(), data.size()));
        FAIL() << "no exit";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(keys.waits, 1);  // the page waited for its key
    // The destination stays as the create left it.
    EXPECT_TRUE(output().empty());
    machineProfileMutable().dosMemoryLimit = LZW_DICTIONARY_PARAGRAPHS;
    EXPECT_EQ(copy(kvpack::lzwEncode(data.data(), data.size())), COPY_OK);
}

// Puts the missing source in place while the prompt waits for Enter.
class SourceAppearsOnEnter : public kvtest::ScriptedKeys {
   public:
    std::string path;
    Bytes content;
    bool waitKey(uint16_t* k) override {
        dostest::writeHostFile(path, text(content));
        return ScriptedKeys::waitKey(k);
    }
};

TEST_F(LzwTest, MissingSourcePromptsUntilItIsThere) {
    SourceAppearsOnEnter fe;
    Bytes data = bytesOf("found at last");
    fe.path = disk1 + "/LATE.Z";
    fe.content = kvpack::lzwEncode(data.data(), data.size());
    fe.type({kvtest::ENTER});
    machineSetFrontEnd(&fe);
    EXPECT_EQ(copyCompressedFile("A:\\", "LATE.Z", "C:\\OUT", "LATE.BIN", 0, recordProgress),
              COPY_OK);
    machineSetFrontEnd(&keys);
    EXPECT_EQ(fe.waits, 1);
    EXPECT_EQ(text(output("LATE.BIN")), "found at last");
}

}  // namespace
}  // namespace lzwtest
