// How text attributes and characters are shown on a terminal.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/frontends/terminal.h"
#include "platform/pc/cp437.h"

namespace {

using kvterm::CellStyle;

CellStyle colour(int fg, int bg, bool bold = false) {
    CellStyle s;
    s.fg = fg;
    s.bg = bg;
    s.bold = bold;
    return s;
}
CellStyle mono(bool bold, bool underline, bool reverse, bool invisible) {
    CellStyle s;
    s.bold = bold;
    s.underline = underline;
    s.reverse = reverse;
    s.invisible = invisible;
    return s;
}

TEST(TerminalStyle, PcColoursSwapRedAndBlue) {
    // PC: 0 black 1 blue 2 green 3 cyan 4 red 5 magenta 6 brown 7 grey, +8 bright.
    // curses: 0 black 1 red 2 green 3 yellow 4 blue 5 magenta 6 cyan 7 white.
    const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int pc = 0; pc < 16; ++pc) {
        EXPECT_EQ(kvterm::pcColourToCurses(pc), expected[pc]) << pc;
    }
}

TEST(TerminalStyle, ColourAttributesOnTerminalsOfEachKind) {
    struct Case {
        uint8_t attr;
        int colours;
        CellStyle style;
    };
    const Case cases[] = {
        {0x17, 256, colour(7, 4)},      // light grey on blue
        {0x3F, 256, colour(15, 6)},     // white on cyan: bright white
        {0x1E, 16, colour(11, 4)},      // yellow on blue: bright yellow
        {0x4F, 16, colour(15, 1)},      // white on red
        {0x74, 16, colour(1, 7)},       // red on light grey
        {0x9F, 16, colour(15, 4)},      // the blink bit is not shown
        {0x3F, 8, colour(7, 6, true)},  // 8 colours: bright becomes bold
        {0x1E, 8, colour(3, 4, true)},
        {0x71, 8, colour(4, 7)},
        {0x17, 0, mono(false, false, false, false)},  // no colours: light text on dark
        {0x71, 0, mono(false, false, true, false)},   // dark on light: reverse
        {0x4F, 0, mono(true, false, false, false)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kvterm::cellStyle(c.attr, false, c.colours), c.style)
            << std::hex << int(c.attr) << " with " << std::dec << c.colours << " colours";
    }
}

TEST(TerminalStyle, MonochromeScreenAttributes) {
    struct Case {
        uint8_t attr;
        CellStyle style;
    };
    const Case cases[] = {
        {0x02, mono(false, false, false, false)},  // normal
        {0x07, mono(false, false, false, false)},
        {0x0A, mono(true, false, false, false)},  // bright
        {0x0F, mono(true, false, false, false)},
        {0x70, mono(false, false, true, false)},  // reverse
        {0x78, mono(false, false, true, false)},
        {0x01, mono(false, true, false, false)},  // underline
        {0x09, mono(true, true, false, false)},   // bright underline
        {0x00, mono(false, false, false, true)},  // nothing shown
        {0x08, mono(false, false, false, true)},
    };
    for (const auto& c : cases) {
        // The colour count does not matter on a monochrome screen.
        for (int colours : {0, 8, 256}) {
            EXPECT_EQ(kvterm::cellStyle(c.attr, true, colours), c.style)
                << std::hex << int(c.attr) << std::dec << " colours " << colours;
        }
    }
}

TEST(Cp437, GlyphsOfTheCharacterSet) {
    struct Case {
        uint8_t ch;
        const char* utf8;
    };
    const Case cases[] = {
        {0x00, " "}, {0x01, "☺"}, {0x41, "A"},      {0x7F, "⌂"}, {0x80, "Ç"}, {0xB0, "░"},
        {0xB1, "▒"}, {0xB2, "▓"}, {0xB3, "│"},      {0xC4, "─"}, {0xC9, "╔"}, {0xCD, "═"},
        {0xBB, "╗"}, {0xBA, "║"}, {0xC8, "╚"},      {0xBC, "╝"}, {0xDA, "┌"}, {0xBF, "┐"},
        {0xC0, "└"}, {0xD9, "┘"}, {0xDB, "█"},      {0xDC, "▄"}, {0xDF, "▀"}, {0xE1, "ß"},
        {0xE6, "µ"}, {0xFE, "■"}, {0xFF, "\u00a0"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(cp437Utf8(c.ch), c.utf8) << std::hex << int(c.ch);
    }
}

TEST(Cp437, EveryByteHasItsOwnGlyphAndMapsBack) {
    std::set<char32_t> seen;
    for (int ch = 1; ch < 256; ++ch) {
        char32_t cp = cp437Unicode(static_cast<uint8_t>(ch));
        EXPECT_TRUE(seen.insert(cp).second) << "glyph of " << ch << " repeats";
        EXPECT_NE(cp, 0u) << ch;
        if (ch >= 0x20) {
            EXPECT_EQ(cp437FromUnicode(cp), ch);
        }
    }
    EXPECT_EQ(cp437FromUnicode(U'€'), -1);
}

TEST(Cp437, TextRoundTripsThroughUtf8AndMalformedUtf8IsRefused) {
    std::string all;
    for (int ch = 0x20; ch < 256; ++ch) {
        all += static_cast<char>(ch);
    }
    std::string back;
    ASSERT_TRUE(utf8ToCp437(cp437ToUtf8(all), &back));
    EXPECT_EQ(back, all);
    EXPECT_EQ(cp437ToUtf8("CAF\x82"), "CAFé");
    ASSERT_TRUE(utf8ToCp437("K\xc3\xa4SE", &back));
    EXPECT_EQ(back, "K\x84SE");
    const char* refused[] = {
        "CAF\x82",           // a code page byte, not UTF-8
        "\xc3",              // cut short
        "\x80",              // a continuation with no lead
        "\xc0\xaf",          // an overlong "/"
        "\xe0\x80\xaf",      // another
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // beyond Unicode
        "\xe2\x82\xac",      // the euro sign: not in the code page
        "\xc3\x28",          // a lead byte without its continuation
    };
    for (const char* text : refused) {
        EXPECT_FALSE(utf8ToCp437(text, &back)) << text;
    }
}

}  // namespace
