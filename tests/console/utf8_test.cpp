// The one UTF-8 reader: what it takes, what it refuses, and how far it goes
// past bytes that are not UTF-8.
#include "platform/pc/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DecodeCase {
    const char* what;
    std::string bytes;
    Utf8Status status;
    char32_t codePoint;  // for Ok
    // How far a reader may move on: the whole character for Ok, the bytes to pass over for
    // Invalid, and for Incomplete the bytes present that could still begin a character.
    size_t length;
};

// Turns the status into text, so that a failed comparison prints a name.
const char* statusName(Utf8Status s) {
    return s == Utf8Status::Ok ? "Ok" : s == Utf8Status::Incomplete ? "Incomplete" : "Invalid";
}

// An Invalid length covers the lead byte and the continuation bytes that fit it, and stops before
// the first that does not. After E0 the second byte must be A0 to BF, so E0 83 87 gives 1. In E2
// 95 41 the 95 fits and the 41 does not, so the length is 2 and the "A" is left to be read next.
TEST(Utf8, DecodesTheShortestFormsAndRefusesTheRest) {
    const DecodeCase cases[] = {
        {"ASCII", "A", Utf8Status::Ok, U'A', 1},
        {"NUL", std::string(1, '\0'), Utf8Status::Ok, 0, 1},
        {"two bytes, the first", "\xc2\x80", Utf8Status::Ok, 0x80, 2},
        {"two bytes", "\xc3\xa9", Utf8Status::Ok, U'é', 2},
        {"three bytes, the first", "\xe0\xa0\x80", Utf8Status::Ok, 0x800, 3},
        {"three bytes", "\xe2\x95\x94", Utf8Status::Ok, U'╔', 3},
        {"just below the surrogates", "\xed\x9f\xbf", Utf8Status::Ok, 0xD7FF, 3},
        {"just above the surrogates", "\xee\x80\x80", Utf8Status::Ok, 0xE000, 3},
        {"four bytes, the first", "\xf0\x90\x80\x80", Utf8Status::Ok, 0x10000, 4},
        {"the last code point", "\xf4\x8f\xbf\xbf", Utf8Status::Ok, 0x10FFFF, 4},
        {"only the first character", "ab", Utf8Status::Ok, U'a', 1},
        {"overlong NUL", "\xc0\x80", Utf8Status::Invalid, 0, 1},
        {"overlong two bytes", "\xc1\xbf", Utf8Status::Invalid, 0, 1},
        {"overlong three bytes", "\xe0\x83\x87", Utf8Status::Invalid, 0, 1},
        {"overlong three bytes, the last", "\xe0\x9f\xbf", Utf8Status::Invalid, 0, 1},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", Utf8Status::Invalid, 0, 1},
        {"a surrogate half", "\xed\xa0\x80", Utf8Status::Invalid, 0, 1},
        {"past U+10FFFF", "\xf4\x90\x80\x80", Utf8Status::Invalid, 0, 1},
        {"a lead byte beyond F4", "\xf5\x80\x80\x80", Utf8Status::Invalid, 0, 1},
        {"FF", "\xff", Utf8Status::Invalid, 0, 1},
        {"a continuation byte alone", "\x80", Utf8Status::Invalid, 0, 1},
        {"a lead byte and ASCII", "\xc3(", Utf8Status::Invalid, 0, 1},
        {"cut short before ASCII",
         "\xe2\x95"
         "A",
         Utf8Status::Invalid, 0, 2},
        {"cut short in four",
         "\xf0\x9f\x98"
         "A",
         Utf8Status::Invalid, 0, 3},
        {"nothing", "", Utf8Status::Incomplete, 0, 0},
        {"a lead byte at the end", "\xc3", Utf8Status::Incomplete, 0, 1},
        {"two of three at the end", "\xe2\x95", Utf8Status::Incomplete, 0, 2},
        {"E0 and a fitting byte at the end", "\xe0\xa0", Utf8Status::Incomplete, 0, 2},
        {"three of four at the end", "\xf0\x9f\x98", Utf8Status::Incomplete, 0, 3},
    };
    for (const DecodeCase& c : cases) {
        // The size is passed along because a zero byte is a character here; taken as a C string,
        // the NUL case would look like empty input.
        Utf8Char got = utf8Decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_STREQ(statusName(got.status), statusName(c.status)) << c.what;
        EXPECT_EQ(got.length, c.length) << c.what;
        // The other rows carry 0 only to fill the field, so their code point is not compared.
        if (c.status == Utf8Status::Ok) {
            EXPECT_EQ(static_cast<uint32_t>(got.codePoint), static_cast<uint32_t>(c.codePoint))
                << c.what;
        }
    }
}

TEST(Utf8, DecodesAtAPlaceInAText) {
    // The "a" is at 0, the two-byte character at 1 and 2, and an overlong form at 3 to 5, which
    // makes 6 bytes.
    const std::string text = "a\xc3\xa9\xe0\x83\x87";
    EXPECT_EQ(utf8Decode(text, 1).codePoint, U'é');
    EXPECT_EQ(utf8Decode(text, 1).length, 2u);
    EXPECT_EQ(utf8Decode(text, 3).status, Utf8Status::Invalid);
    EXPECT_EQ(utf8Decode(text, text.size()).status, Utf8Status::Incomplete);
    // A place beyond the end must count as nothing left: 6 - 11 in an unsigned size would wrap to
    // a huge length.
    EXPECT_EQ(utf8Decode(text, text.size() + 5).length, 0u);
}

// Every character written reads back as itself from its shortest form; a
// value that is no character is written as U+FFFD.
TEST(Utf8, EveryCodePointRoundTrips) {
    // Goes one past the last code point, so that 0x110000 stands for the values too large to be
    // characters.
    for (char32_t cp = 0; cp <= 0x10FFFF + 1; ++cp) {
        std::string text;
        utf8Append(&text, cp);
        bool character = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        // One to four bytes carry 7, 11, 16 and 21 bits, hence the limits: 0x7FF still takes two
        // bytes, 0x800 takes three.
        size_t shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        Utf8Char back = utf8Decode(text, 0);
        // Holds for the replaced values too, since U+FFFD is itself a character. ASSERT ends the
        // test at the first bad value, where EXPECT could report over a million.
        ASSERT_EQ(back.status, Utf8Status::Ok) << std::hex << static_cast<uint32_t>(cp);
        // The decoder must use up all that was written, so no stray byte follows the character.
        ASSERT_EQ(back.length, text.size()) << std::hex << static_cast<uint32_t>(cp);
        if (character) {
            ASSERT_EQ(text.size(), shortest) << std::hex << static_cast<uint32_t>(cp);
            ASSERT_EQ(back.codePoint, cp) << std::hex << static_cast<uint32_t>(cp);
        } else {
            // These three bytes are U+FFFD. The surrogates D800 to DFFF take this branch as well
            // as the value past the end.
            ASSERT_EQ(text, "\xef\xbf\xbd") << std::hex << static_cast<uint32_t>(cp);
        }
    }
}

}  // namespace
