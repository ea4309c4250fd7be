// The PC's text screen as a picture: 720x400 pixels, 9x16 cells, the glyphs
// of a code page 437 console font, the CGA colours or the monochrome looks,
// written as PNG.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum { CELL_WIDTH = 9, CELL_HEIGHT = 16 };
enum { PICTURE_WIDTH = 80 * CELL_WIDTH, PICTURE_HEIGHT = 25 * CELL_HEIGHT };

// A console font file as read: glyph bitmaps and the Unicode table.
struct PsfFont {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    std::vector<uint8_t> bitmaps;     // glyphs one after another, rows top down
    std::map<char32_t, int> glyphOf;  // first glyph given for each code point
    int glyphCount() const;
};

// Reads a console font (PSF version 1 or 2, gzip-compressed or not) with a
// Unicode table.  False with a message naming the file.
bool loadPsfFont(const std::string& path, PsfFont* font, std::string* error);

// 8x16 glyphs for the 256 characters of the PC: row r of character c is
// rows[c][r], bit 7 the leftmost pixel.
struct CellFont {
    std::array<std::array<uint8_t, CELL_HEIGHT>, 256> rows{};
    int missing = 0;  // characters no font had a glyph for (drawn as a hollow box)
};

// Each character is looked up through its Unicode code point in each font in
// turn; fonts whose glyphs are not 8x16 are passed over.
void buildCellFont(const std::vector<PsfFont>& fonts, CellFont* out);

// The packaged console fonts the pictures use, read once.  nullptr with a
// message when none can be read.
const CellFont* packagedCellFont(std::string* error);

// What a picture is made of: video memory, the video mode and the cursor.
struct ScreenState {
    std::array<uint8_t, 80 * 25 * 2> cells{};  // character, attribute per cell
    bool mono = false;
    int cursorCol = 1;  // 1-based screen coordinates
    int cursorRow = 1;
    int cursorShape = 2;  // CursorShape of console.h: hidden 0, solid 1, normal 2
};

// The machine's screen as it is now.
ScreenState currentScreenState();

// Reads a text snapshot (the cursor line, 25 rows of characters, a blank
// line, 25 rows of attributes in hexadecimal).  False with a message.
bool parseSnapshot(const std::string& text, ScreenState* out, std::string* error);

struct Picture {
    int width = PICTURE_WIDTH;
    int height = PICTURE_HEIGHT;
    std::vector<uint8_t> rgb;            // 3 bytes a pixel, rows top down
    uint32_t pixel(int x, int y) const;  // 0xRRGGBB
};

// The 16 colours of a CGA attribute nibble as 0xRRGGBB.
uint32_t cgaColour(int index);

Picture renderScreen(const ScreenState& screen, const CellFont& font);

// The picture as the bytes of a PNG file.  False with a message.
bool encodePng(const Picture& picture, std::vector<uint8_t>* png, std::string* error);
// Written whole under its name (a regular file or a new one) once encoded.
bool writePng(const std::string& path, const Picture& picture, std::string* error);

// The screen now, as a PNG file with the packaged fonts.
bool writeScreenPicture(const std::string& path, std::string* error);
