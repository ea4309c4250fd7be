#include "platform/frontends/picture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>

#include "platform/frontends/headless.h"
#include "platform/pc/console.h"
#include "tests/support/test_machine.h"

namespace {

// A font where every pixel of 0xDB and 0xB1 is set and 'A' has one bar.
CellFont solidFont() {
    CellFont f;
    for (int y = 0; y < CELL_HEIGHT; ++y) {
        f.rows[0xDB][y] = 0xFF;
        f.rows[0xB1][y] = 0xFF;
    }
    f.rows['A'][8] = 0xFF;
    return f;
}

void put(ScreenState* s, int col, int row, uint8_t ch, uint8_t attr) {
    s->cells[(row * 80 + col) * 2] = ch;
    s->cells[(row * 80 + col) * 2 + 1] = attr;
}

// The pixel at a position inside a cell (0-based cell coordinates).
uint32_t at(const Picture& p, int col, int row, int x, int y) {
    return p.pixel(col * CELL_WIDTH + x, row * CELL_HEIGHT + y);
}

ScreenState hiddenCursor() {
    ScreenState s;
    s.cursorShape = CURSOR_HIDDEN;
    return s;
}

TEST(Picture, NinthColumnRepeatsTheEighthOnlyForLineDrawing) {
    ScreenState s = hiddenCursor();
    put(&s, 0, 0, 0xDB, 0x1F);  // inside 0xC0-0xDF
    put(&s, 1, 0, 0xB1, 0x1F);  // outside
    Picture p = renderScreen(s, solidFont());
    ASSERT_EQ(p.width, 720);
    ASSERT_EQ(p.height, 400);
    for (int y = 0; y < CELL_HEIGHT; ++y) {
        EXPECT_EQ(at(p, 0, 0, 8, y), 0xFFFFFFu) << y;
        EXPECT_EQ(at(p, 1, 0, 7, y), 0xFFFFFFu) << y;
        EXPECT_EQ(at(p, 1, 0, 8, y), 0x0000AAu) << y;
    }
}

struct ColourCase {
    uint8_t attr;
    bool mono;
    uint32_t fg;  // the bar of 'A'
    uint32_t bg;  // elsewhere in the cell
    uint32_t line15;
};

TEST(Picture, AttributesGiveColoursAndMonochromeLooks) {
    const ColourCase cases[] = {
        {0x1F, false, 0xFFFFFF, 0x0000AA, 0x0000AA},  // white on blue
        {0x4E, false, 0xFFFF55, 0xAA0000, 0xAA0000},  // yellow on red
        {0x06, false, 0xAA5500, 0x000000, 0x000000},  // brown, not dark yellow
        {0xCF, false, 0xFFFFFF, 0xAA0000, 0xAA0000},  // blink: background from bits 4-6
        {0x07, true, 0xAAAAAA, 0x000000, 0x000000},   // normal
        {0x0F, true, 0xFFFFFF, 0x000000, 0x000000},   // bright
        {0x70, true, 0x000000, 0xAAAAAA, 0xAAAAAA},   // reverse
        {0xF0, true, 0x000000, 0xAAAAAA, 0xAAAAAA},   // reverse, blinking
        {0x01, true, 0xAAAAAA, 0x000000, 0xAAAAAA},   // underline
        {0x09, true, 0xFFFFFF, 0x000000, 0xFFFFFF},   // bright underline
        {0x00, true, 0x000000, 0x000000, 0x000000},   // invisible
        {0x1E, true, 0xFFFFFF, 0x000000, 0x000000},   // colours on mono: bright text
    };
    for (const ColourCase& c : cases) {
        ScreenState s = hiddenCursor();
        s.mono = c.mono;
        put(&s, 5, 3, 'A', c.attr);
        Picture p = renderScreen(s, solidFont());
        SCOPED_TRACE(testing::Message()
                     << std::hex << "attr " << int(c.attr) << " mono " << c.mono);
        EXPECT_EQ(at(p, 5, 3, 3, 8), c.fg);
        EXPECT_EQ(at(p, 5, 3, 3, 2), c.bg);
        EXPECT_EQ(at(p, 5, 3, 3, 15), c.line15);
    }
}

TEST(Picture, CursorIsDrawnWhereItIsVisible) {
    ScreenState s;
    put(&s, 9, 4, ' ', 0x1E);
    s.cursorCol = 10;
    s.cursorRow = 5;
    s.cursorShape = CURSOR_NORMAL;
    CellFont f = solidFont();
    Picture normal = renderScreen(s, f);
    EXPECT_EQ(at(normal, 9, 4, 0, 13), 0xFFFF55u);
    EXPECT_EQ(at(normal, 9, 4, 7, 14), 0xFFFF55u);
    EXPECT_EQ(at(normal, 9, 4, 0, 12), 0x0000AAu);
    EXPECT_EQ(at(normal, 9, 4, 8, 13), 0x0000AAu);  // not into the ninth column
    s.cursorShape = CURSOR_SOLID;
    Picture solid = renderScreen(s, f);
    EXPECT_EQ(at(solid, 9, 4, 0, 0), 0xFFFF55u);
    EXPECT_EQ(at(solid, 9, 4, 4, 15), 0xFFFF55u);
    s.cursorShape = CURSOR_HIDDEN;
    Picture hidden = renderScreen(s, f);
    EXPECT_EQ(at(hidden, 9, 4, 0, 13), 0x0000AAu);
    s.cursorShape = CURSOR_NORMAL;
    s.cursorCol = 81;  // off the screen: nothing drawn, nothing written out of bounds
    Picture off = renderScreen(s, f);
    EXPECT_EQ(off.rgb, hidden.rgb);
}

TEST(Picture, PackagedFontDrawsABoxCorner) {
    std::string err;
    const CellFont* font = packagedCellFont(&err);
    ASSERT_NE(font, nullptr) << err;
    EXPECT_EQ(font->missing, 0);
    ScreenState s = hiddenCursor();
    put(&s, 0, 0, 0xDA, 0x1F);  // ┌
    put(&s, 1, 0, 0xC4, 0x1F);  // ─
    Picture p = renderScreen(s, *font);
    // The corner's bar reaches the right edge of its nine columns and meets
    // the next cell's line; the top-left pixel is background.
    int bar = -1;
    for (int y = 0; y < CELL_HEIGHT; ++y) {
        if (at(p, 0, 0, 8, y) == 0xFFFFFF) {
            bar = y;
            break;
        }
    }
    ASSERT_GE(bar, 4);
    EXPECT_EQ(at(p, 1, 0, 0, bar), 0xFFFFFFu);
    EXPECT_EQ(at(p, 1, 0, 8, bar), 0xFFFFFFu);
    EXPECT_EQ(at(p, 0, 0, 0, 0), 0x0000AAu);
    EXPECT_EQ(at(p, 0, 0, 0, bar), 0x0000AAu);  // the corner starts to the right
    // Its stem goes down from the bar to the bottom of the cell.
    int stem = -1;
    for (int x = 0; x < 8; ++x) {
        if (at(p, 0, 0, x, 15) == 0xFFFFFF) {
            stem = x;
            break;
        }
    }
    ASSERT_GE(stem, 1);
    EXPECT_EQ(at(p, 0, 0, stem, bar + 1), 0xFFFFFFu);
}

TEST(Picture, DoubleLinesAreTwoLines) {
    // The pop-ups' frames are double-lined: ║ crosses a row as two strokes
    // with background between them, where │ is one.
    std::string err;
    const CellFont* font = packagedCellFont(&err);
    ASSERT_NE(font, nullptr) << err;
    ScreenState s = hiddenCursor();
    put(&s, 0, 0, 0xBA, 0x1F);  // ║
    put(&s, 1, 0, 0xB3, 0x1F);  // │
    put(&s, 2, 0, 0xCD, 0x1F);  // ═
    Picture p = renderScreen(s, *font);
    auto strokesAcross = [&](int col) {
        int strokes = 0;
        bool inStroke = false;
        for (int x = 0; x < CELL_WIDTH; ++x) {
            bool lit = at(p, col, 0, x, 8) == 0xFFFFFF;
            strokes += lit && !inStroke ? 1 : 0;
            inStroke = lit;
        }
        return strokes;
    };
    EXPECT_EQ(strokesAcross(0), 2);
    EXPECT_EQ(strokesAcross(1), 1);
    int strokesDown = 0;
    bool inStroke = false;
    for (int y = 0; y < CELL_HEIGHT; ++y) {
        bool lit = at(p, 2, 0, 4, y) == 0xFFFFFF;
        strokesDown += lit && !inStroke ? 1 : 0;
        inStroke = lit;
    }
    EXPECT_EQ(strokesDown, 2);  // ═ is two bars
}

// A small PSF file: 2 glyphs of 8x16 (version 1) or 8x16 (version 2).
std::string psf1(bool withTable) {
    std::string d = {0x36, 0x04, static_cast<char>(withTable ? 0x02 : 0x00), 16};
    std::string glyphs(256 * 16, '\0');
    glyphs[1 * 16 + 5] = static_cast<char>(0x81);
    d += glyphs;
    for (int g = 0; g < 256; ++g) {
        if (g == 1) {
            d += "\x3C\x26";  // U+263C ☼ ...
            d += "\xFE\xFF";  // ... then a sequence that must be ignored
            d += std::string("\x41\x00", 2);
        }
        d += "\xFF\xFF";
    }
    return d;
}

std::string psf2() {
    std::string d = "\x72\xB5\x4A\x86";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            d += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    u32(0);
    u32(32);
    u32(1);
    u32(2);
    u32(16);
    u32(16);
    u32(8);
    std::string glyphs(2 * 16, '\0');
    glyphs[16 + 3] = 0x18;
    d += glyphs;
    d += "\xFF";
    d += "\xE2\x94\x8C\xFE"
         "A\xFF";  // ┌, then a sequence
    return d;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Picture, ConsoleFontsAreReadThroughTheirUnicodeTable) {
    kvtest::TempDir dir;
    writeFile(dir.path() + "/one.psf", psf1(true));
    writeFile(dir.path() + "/two.psf", psf2());
    std::vector<PsfFont> fonts(2);
    std::string err;
    ASSERT_TRUE(loadPsfFont(dir.path() + "/one.psf", &fonts[0], &err)) << err;
    ASSERT_TRUE(loadPsfFont(dir.path() + "/two.psf", &fonts[1], &err)) << err;
    EXPECT_EQ(fonts[0].glyphOf.at(U'☼'), 1);
    EXPECT_EQ(fonts[0].glyphOf.count(U'A'), 0u);  // part of a sequence only
    EXPECT_EQ(fonts[1].glyphOf.at(U'┌'), 1);
    CellFont f;
    buildCellFont(fonts, &f);
    EXPECT_EQ(f.rows[0x0F][5], 0x81);  // ☼ from the first font
    EXPECT_EQ(f.rows[0xDA][3], 0x18);  // ┌ from the second
    EXPECT_EQ(f.missing, 252);         // the rest are boxes
    EXPECT_EQ(f.rows['A'][2], 0x7E);
}

TEST(Picture, DamagedFontsAreRefusedWithTheirName) {
    kvtest::TempDir dir;
    std::string full = psf2();
    // ┌ in four bytes, where three are its shortest form.
    std::string overlong = full;
    overlong.replace(overlong.find("\xE2\x94\x8C"), 3, "\xF0\x82\x94\x8C");
    const std::pair<const char*, std::string> cases[] = {
        {"none.psf", std::string()},
        {"cut.psf", full.substr(0, 40)},
        {"table.psf", full.substr(0, full.size() - 2)},
        {"notable.psf", psf1(false)},
        {"text.psf", "hello, world"},
        {"overlong.psf", overlong},
    };
    for (const auto& c : cases) {
        std::string path = dir.path() + "/" + c.first;
        if (!c.second.empty()) {
            writeFile(path, c.second);
        }
        PsfFont f;
        std::string err;
        EXPECT_FALSE(loadPsfFont(path, &f, &err)) << c.first;
        EXPECT_NE(err.find(c.first), std::string::npos) << err;
    }
}

TEST(Picture, SnapshotTextReadsBackToTheSameScreen) {
    consoleBoot(VIDEO_MODE_COLOUR, 0x07);
    uint8_t* v = videoMemoryMutable();
    for (int i = 0; i < 80 * 25; ++i) {
        v[i * 2] = static_cast<uint8_t>(i * 7);
        v[i * 2 + 1] = static_cast<uint8_t>(i * 13);
    }
    conGotoXY(12, 7);
    conSetCursorType(CURSOR_SOLID);
    ScreenState now = currentScreenState();
    ScreenState read;
    std::string err;
    ASSERT_TRUE(parseSnapshot(snapshotText(), &read, &err)) << err;
    for (int i = 0; i < 80 * 25; ++i) {
        // Byte 0 is written as a space.
        uint8_t ch = now.cells[i * 2] == 0 ? ' ' : now.cells[i * 2];
        ASSERT_EQ(read.cells[i * 2], ch) << i;
        ASSERT_EQ(read.cells[i * 2 + 1], now.cells[i * 2 + 1]) << i;
    }
    EXPECT_EQ(read.cursorCol, 12);
    EXPECT_EQ(read.cursorRow, 7);
    EXPECT_EQ(read.cursorShape, CURSOR_SOLID);
    EXPECT_FALSE(read.mono);
    std::string text = snapshotText();
    EXPECT_FALSE(parseSnapshot(text.substr(0, text.size() / 2), &read, &err));
    EXPECT_FALSE(parseSnapshot("cursor x\n", &read, &err));
}

// A snapshot is read as strictly as it was written: a character in a longer
// form than its shortest is no character.
TEST(Picture, SnapshotWithMalformedUtf8IsRefused) {
    consoleBoot(VIDEO_MODE_COLOUR, 0x07);
    std::string text = snapshotText();
    size_t row = text.find('\n') + 1;
    ScreenState read;
    std::string err;
    ASSERT_TRUE(parseSnapshot(text, &read, &err)) << err;
    const char* forms[] = {"\xe0\x83\x87", "\xc1\x81", "\xed\xa0\x80", "\xc3"};
    for (const char* form : forms) {
        std::string bad = text;
        bad.replace(row, 1, form);  // in place of the first blank of row 1
        EXPECT_FALSE(parseSnapshot(bad, &read, &err)) << form;
        EXPECT_EQ(err, "line 2: bad UTF-8") << form;
    }
}

TEST(Picture, WrittenAsPngOfTheScreenSize) {
    kvtest::TempDir dir;
    ScreenState s;
    put(&s, 0, 0, 0xDB, 0x4F);
    Picture p = renderScreen(s, solidFont());
    std::string err;
    std::string path = dir.path() + "/screen.png";
    ASSERT_TRUE(writePng(path, p, &err)) << err;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(image.width, 720u);
    EXPECT_EQ(image.height, 400u);
    EXPECT_EQ(back, p.rgb);
    EXPECT_FALSE(writePng(dir.path() + "/no/such/folder.png", p, &err));
    EXPECT_NE(err.find("folder.png"), std::string::npos);
}

}  // namespace
