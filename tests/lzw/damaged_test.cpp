// Streams outside the format, and round trips of the packer's encoder through
// the decoder over varied data.
#include <algorithm>
#include <cstring>
#include <random>

#include "tests/lzw/lzw_fixture.h"

namespace lzwtest {
namespace {

Bytes encode(const Bytes& data) {
    return kvpack::lzwEncode(data.data(), data.size());
}

TEST_F(LzwTest, StreamsOutsideTheFormatEndAsDamaged) {
    Bytes abc = bytesOf("abcabcabcabc");
    Bytes good = encode(abc);
    BitWriter noClear;  // a literal first: no previous string to build on
    noClear.put('A', 9);
    noClear.put('B', 9);
    noClear.put(END_CODE, 9);
    BitWriter dictionaryFirst;
    dictionaryFirst.put(258, 9);
    dictionaryFirst.put(END_CODE, 9);
    BitWriter clearOnly;  // the literal after the clear is missing
    clearOnly.put(CLEAR_CODE, 9);
    BitWriter noEnd;
    noEnd.put(CLEAR_CODE, 9);
    for (int k = 0; k < 20; ++k) {
        noEnd.put('x', 9);
    }
    struct Case {
        const char* what;
        Bytes stream;
    } cases[] = {
        {"empty file", {}},
        {"one byte", {0x00}},
        {"clear code only", clearOnly.bytes()},
        {"no clear code first", noClear.bytes()},
        {"dictionary code first", dictionaryFirst.bytes()},
        {"no end code", noEnd.bytes()},
        {"cut short", Bytes(good.begin(), good.end() - 2)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(copy(c.stream), COPY_DAMAGED_SOURCE) << c.what;
        EXPECT_EQ(dosParagraphBlocksInUse(), 0u) << c.what;
    }
    // The same drive still decodes a sound stream afterwards.
    EXPECT_EQ(copy(good), COPY_OK);
    EXPECT_EQ(output(), abc);
}

TEST_F(LzwTest, NoEndCodeAcrossRefillsEndsWhenTheInputIsUsedUp) {
    // A long stream without its end code: several refills, then the short
    // last read; the decoder stops there instead of decoding stale bytes.
    std::mt19937 rng(9);
    Bytes data(50000);
    for (uint8_t& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    Bytes stream = encode(data);
    stream.resize(stream.size() - 3);
    EXPECT_EQ(copy(stream), COPY_DAMAGED_SOURCE);
    EXPECT_EQ(progressValues.back(), stream.size());
    EXPECT_EQ(dosParagraphBlocksInUse(), 0u);
}

// The input buffer's stale bytes: the buffer already holds a complete stream
// from before.
TEST_F(LzwTest, StaleBytesInTheInputBufferAreNeverDecoded) {
    Bytes whole = encode(bytesOf("ABABABABABABABABABAB"));
    ASSERT_EQ(decode(whole), LZW_DONE);
    EXPECT_EQ(text(decoded), "ABABABABABABABABABAB");
    // The same stream without its last bytes: the old end code is still in
    // the buffer behind them.
    Bytes cut(whole.begin(), whole.begin() + 4);
    EXPECT_EQ(decode(cut), LZW_DAMAGED);
}

TEST_F(LzwTest, RandomStreamsEndInBoundedTimeWithinTheirBuffers) {
    std::mt19937 rng(1234);
    int done = 0, damaged = 0;
    for (int round = 0; round < 400; ++round) {
        Bytes stream(rng() % 3000);
        for (uint8_t& b : stream) {
            b = static_cast<uint8_t>(rng());
        }
        // Mostly valid starts, so that the decoder gets deep into the data.
        if (stream.size() >= 2 && round % 2 == 0) {
            stream[0] = 0x00;
            stream[1] = static_cast<uint8_t>((stream[1] & 0xFE) | 0x01);
        }
        int r = decode(stream);
        ASSERT_TRUE(r == LZW_DONE || r == LZW_DAMAGED) << round;
        (r == LZW_DONE ? done : damaged)++;
        // Never more bytes than the codes read can describe.
        EXPECT_LE(decoded.size(), stream.size() * 8 / 9 * 3839 + 1);
    }
    EXPECT_GT(damaged, 0);
}

Bytes textLike(size_t size, unsigned seed) {
    static const char* const words[] = {"the ", "copy ",  "disk ",    "install ", "file ",
                                        "of ",  "and ",   "KVN.EXE ", "drive ",   "memory ",
                                        "\r\n", "press ", "Enter ",   "to ",      "continue. "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < size) {
        const char* w = words[rng() % 15];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(size);
    return b;
}

TEST_F(LzwTest, RoundTripsOfTheEncoderThroughTheDecoder) {
    std::mt19937 rng(42);
    Bytes random(300000);
    for (uint8_t& b : random) {
        b = static_cast<uint8_t>(rng());
    }
    Bytes runs;
    for (int k = 0; k < 200; ++k) {
        runs.insert(runs.end(), 1 + rng() % 5000, static_cast<uint8_t>(rng() % 3));
    }
    Bytes mixed = textLike(2000000, 1);
    mixed.insert(mixed.end(), random.begin(), random.end());
    mixed.insert(mixed.end(), 1500000, 0);
    mixed.insert(mixed.end(), runs.begin(), runs.end());
    Bytes sawtooth(70000);
    for (size_t k = 0; k < sawtooth.size(); ++k) {
        sawtooth[k] = static_cast<uint8_t>(k % 251);
    }
    struct Case {
        const char* what;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0x7F}},
        {"two bytes", {0x00, 0xFF}},
        {"one long run", Bytes(1000000, 'a')},
        {"runs", runs},
        {"random", random},
        {"text", textLike(400000, 2)},
        {"sawtooth", sawtooth},
        {"several MB mixed", mixed},
    };
    for (const Case& c : cases) {
        Bytes stream = encode(c.data);
        EXPECT_EQ(copy(stream), COPY_OK) << c.what;
        EXPECT_TRUE(output() == c.data) << c.what;
        EXPECT_EQ(progressValues.back(), stream.size()) << c.what;
        EXPECT_EQ(dosParagraphBlocksInUse(), 0u) << c.what;
    }
}

// One dictionary's life over megabytes of output: the strings of a text are
// made, a run of a few megabytes follows in a few thousand codes, and the
// same text again uses strings whose copies lie far behind.
TEST_F(LzwTest, StringsFromMegabytesBackDecodeAfterTheLongRun) {
    Bytes text = textLike(3000, 3);
    Bytes data = text;
    data.insert(data.end(), 2500000, 'a');
    data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), 3000000, 'b');
    data.insert(data.end(), text.begin(), text.end());
    Bytes stream = encode(data);
    EXPECT_EQ(copy(stream), COPY_OK);
    EXPECT_TRUE(output() == data);
    EXPECT_EQ(dosParagraphBlocksInUse(), 0u);
}

TEST_F(LzwTest, EncoderClearsWhenTheDictionaryIsFull) {
    // Random bytes fill the dictionary every 3,839 codes, so the stream
    // holds clear codes well inside it.
    std::mt19937 rng(8);
    Bytes data(20000);
    for (uint8_t& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    Bytes stream = encode(data);
    // 3,839 codes after the first clear: 255 of 9 bits, 512 of 10, 1,024 of
    // 11 and 2,048 of 12; then the second clear, in 12 bits.
    unsigned bit = 9 + 255 * 9 + 512 * 10 + 1024 * 11 + 2048 * 12;
    unsigned code = 0;
    for (unsigned k = 0; k < 12; ++k) {
        unsigned p = bit + k;
        code |= ((stream[p / 8] >> (p % 8)) & 1u) << k;
    }
    EXPECT_EQ(code, static_cast<unsigned>(CLEAR_CODE));
    EXPECT_EQ(copy(stream), COPY_OK);
    EXPECT_EQ(output(), data);
}

TEST_F(LzwTest, LongestPrefixFittingIsTheLongestThatFits) {
    Bytes data = textLike(100000, 3);
    for (size_t limit : {2u, 3u, 100u, 5000u, 30000u}) {
        size_t cut = kvpack::lzwLongestPrefixFitting(data.data(), data.size(), limit);
        EXPECT_LE(kvpack::lzwEncode(data.data(), cut).size(), limit);
        if (cut < data.size()) {
            EXPECT_GT(kvpack::lzwEncode(data.data(), cut + 1).size(), limit);
        }
    }
    EXPECT_EQ(kvpack::lzwLongestPrefixFitting(data.data(), data.size(), 1), 0u);
}

}  // namespace
}  // namespace lzwtest
