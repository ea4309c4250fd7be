// The shared text routines: DOS upper case, blanks, and bounded copies and
// joins into fixed buffers.
#include "platform/pc/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Text, UpperCaseTouchesOnlyAsciiLetters) {
    EXPECT_EQ(upperAscii(std::string("c:\\kv nimbra.exe")), "C:\\KV NIMBRA.EXE");
    // Code page characters such as the CP437 a-umlaut stay as they are.
    EXPECT_EQ(upperAscii(std::string("\x84z{`")), "\x84Z{`");
    // '@' comes just before 'A', as '`' and '{' above enclose a to z: a range check off by one
    // would change them.
    EXPECT_EQ(upperAscii('@'), '@');
}

TEST(Text, TrimsSpacesAndTabsOnly) {
    EXPECT_EQ(trimLeft(" \t x y \t"), "x y \t");
    EXPECT_EQ(trimRight(" \t x y \t"), " \t x y");
    // Line ends are not blanks here, and they also shield whatever stands behind them.
    EXPECT_EQ(trimLeft("\r\nx"), "\r\nx");
    EXPECT_EQ(trimRight("   "), "");
}

TEST(Text, BoundedCopyCutsAndSays) {
    struct Case {
        const char* text;
        size_t count;
        const char* kept;
        bool fits;
    } cases[] = {
        {"ABC", 10, "ABC", true},   {"ABCD", 10, "ABCD", true}, {"ABCDE", 10, "ABCD", false},
        {"ABCDEF", 3, "ABC", true}, {"", 10, "", true},
    };
    for (const Case& c : cases) {
        char buffer[6];
        std::memset(buffer, '#', sizeof buffer);
        buffer[5] = 'Z';  // beyond the five bytes given: never written
        // The size includes the terminator, so 5 bytes keep 4 characters. The count limits what is
        // asked for: "ABCDEF" with count 3 fits as "ABC", while "ABCDE" with count 10 is cut to
        // "ABCD" and returns false.
        EXPECT_EQ(copyBounded(buffer, 5, c.text, c.count), c.fits) << c.text;
        EXPECT_STREQ(buffer, c.kept) << c.text;
        EXPECT_EQ(buffer[5], 'Z') << c.text;
    }
    char one[1] = {'#'};
    // One byte has room for the terminator only, so the text is cut to nothing but still ended.
    EXPECT_FALSE(copyBounded(one, 1, "A"));
    EXPECT_EQ(one[0], '\0');
}

TEST(Text, AppendLeavesTheBufferWhenItDoesNotFit) {
    char buffer[6] = "AB";
    // Two characters, three more and the terminator fill the 6 bytes exactly. The next append is
    // refused whole, where copyBounded would have kept a part.
    EXPECT_TRUE(appendBounded(buffer, sizeof buffer, "CDEF", 3));
    EXPECT_STREQ(buffer, "ABCDE");
    EXPECT_FALSE(appendBounded(buffer, sizeof buffer, "F", 1));
    EXPECT_STREQ(buffer, "ABCDE");
}

TEST(Text, JoinPutsOneBackslashOrNothing) {
    struct Case {
        const char* directory;
        const char* name;
        const char* joined;
    } cases[] = {
        {"C:\\KV", "A.EXE", "C:\\KV\\A.EXE"},
        {"C:\\", "A.EXE", "C:\\A.EXE"},
        {"", "A.EXE", "A.EXE"},
        {"C:\\LONGERDIR", "A.EXE", ""},                // 18 characters
        {"C:\\KV", "ABCDEFG.H", "C:\\KV\\ABCDEFG.H"},  // 15: just fits
    };
    for (const Case& c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        // Sixteen bytes hold 15 characters. An empty joined text marks the case that must fail,
        // and there the buffer has to come back empty, not still full of '#'.
        EXPECT_EQ(joinBounded(buffer, sizeof buffer, c.directory, c.name), c.joined[0] != '\0')
            << c.directory;
        EXPECT_STREQ(buffer, c.joined) << c.directory;
    }
}

}  // namespace
