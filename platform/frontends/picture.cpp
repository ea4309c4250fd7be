// Screen pictures: console fonts, the adapter's way of drawing a cell, PNG.
#include "platform/frontends/picture.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "platform/hostfile/host_file.h"
#include "platform/pc/console.h"
#include "platform/pc/cp437.h"
#include "platform/pc/utf8.h"

namespace {

// Where Debian's console fonts lie.  The first has nearly all of the PC's
// characters, the frames' double lines among them; the second the few letters
// it lacks (it draws double lines with the single-line glyphs, so it comes
// second).
constexpr const char* FONT_DIR = "/usr/share/consolefonts/";
constexpr const char* PACKAGED_FONTS[] = {"FullGreek-VGA16.psf.gz", "Uni2-VGA16.psf.gz"};

// Code points the fonts carry under another name.
constexpr char32_t ALTERNATES[][2] = {
    {U'►', U'▶'}, {U'◄', U'◀'}, {U'\u00A0', U' '}, {U'∙', U'·'}, {U'■', U'▪'},
};

// Font files are small; anything larger is not one.
constexpr size_t MAX_FONT_BYTES = 1u << 22;

// Reads the whole file into memory, unpacked. gzread hands a file that is not compressed through
// as it is, so plain font files work too. Every way out after the open closes the file.
bool readCompressed(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot read the console font " + path;
        return false;
    }
    out->clear();
    uint8_t buf[16384];
    for (;;) {
        int n = gzread(f, buf, sizeof buf);
        if (n < 0) {
            gzclose(f);
            *error = "the console font " + path + " is damaged";
            return false;
        }
        if (n == 0) {
            break;
        }
        out->insert(out->end(), buf, buf + n);
        // The limit counts unpacked bytes and is tested after each block, so a small file that
        // unpacks to a huge one is stopped at most one 16384-byte block past 4 MiB.
        if (out->size() > MAX_FONT_BYTES) {
            gzclose(f);
            *error = "the console font " + path + " is too large";
            return false;
        }
    }
    gzclose(f);
    return true;
}

// Puts the value together byte by byte, so the result does not depend on the host's byte order: 20
// 00 00 00 in hexadecimal gives 32. The top byte is cast first because shifting it as a signed int
// could overflow. The caller makes sure four bytes are there.
uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The code point at *at, which moves past it; false where the bytes are not
// UTF-8.
bool nextUtf8(const uint8_t* data, size_t end, size_t* at, char32_t* cp) {
    // A position at or past the end is passed as length 0; the plain subtraction would wrap round
    // to a huge length. On failure *at stays where it was.
    Utf8Char c = utf8Decode(data + *at, *at < end ? end - *at : 0);
    if (c.status != Utf8Status::Ok) {
        return false;
    }
    *at += c.length;
    *cp = c.codePoint;
    return true;
}

// Reads the older format: two magic bytes, the mode, the glyph height, the glyphs, then the
// Unicode table. loadPsfFont has checked that the first four bytes exist. Glyphs are always 8
// pixels wide, one byte to a row.
bool parsePsf1(const std::vector<uint8_t>& d, PsfFont* font, std::string* why) {
    uint8_t mode = d[2];
    int count = (mode & 0x01) ? 512 : 256;
    int height = d[3];
    // 256 glyphs of 16 rows take 4096 bytes, so such a file needs at least 4100 before its table
    // begins.
    size_t glyphBytes = static_cast<size_t>(count) * height;
    if (height == 0 || d.size() < 4 + glyphBytes) {
        *why = "glyphs cut short";
        return false;
    }
    font->width = 8;
    font->height = height;
    font->bytesPerRow = 1;
    font->bitmaps.assign(d.begin() + 4, d.begin() + 4 + glyphBytes);
    // A font without a table is refused, since glyphs are looked up only by code point and none
    // could be found.
    if (!(mode & 0x06)) {
        *why = "no Unicode table";
        return false;
    }
    size_t at = 4 + glyphBytes;
    // The table names no glyph numbers: its entries come in glyph order, each a run of 16-bit code
    // points closed by 0xFFFF. Every entry must therefore be read to its end, even the parts that
    // are not used, or later glyphs would get the wrong characters.
    for (int g = 0; g < count; ++g) {
        bool sequences = false;
        for (;;) {
            if (at + 2 > d.size()) {
                *why = "Unicode table cut short";
                return false;
            }
            uint16_t u = static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
            at += 2;
            if (u == 0xFFFF) {
                break;
            }
            if (u == 0xFFFE) {
                sequences = true;  // combining sequences: not single characters
            } else if (!sequences) {
                font->glyphOf.emplace(u, g);
            }
        }
    }
    return true;
}

// Reads the newer format, whose header gives the sizes as 32-bit numbers and whose Unicode table
// is in UTF-8. The font is filled in before the table is read, so it may be half complete on
// failure; loadPsfFont clears it then.
bool parsePsf2(const std::vector<uint8_t>& d, PsfFont* font, std::string* why) {
    if (d.size() < 32) {
        *why = "header cut short";
        return false;
    }
    uint32_t headerSize = le32(&d[8]);
    uint32_t flags = le32(&d[12]);
    uint32_t count = le32(&d[16]);
    uint32_t charSize = le32(&d[20]);
    uint32_t height = le32(&d[24]);
    uint32_t width = le32(&d[28]);
    // These bounds keep the arithmetic below in range: a glyph has at most 64 rows of 8 bytes, 512
    // in all, and 65536 of them make 32 MiB. Rows are whole bytes, so a glyph 10 wide and 20 high
    // must give charSize 40. The header must also end inside the file, or the subtraction below
    // would wrap.
    if (width == 0 || height == 0 || width > 64 || height > 64 || count == 0 || count > 65536 ||
        charSize != height * ((width + 7) / 8) || headerSize < 32 || headerSize > d.size()) {
        *why = "implausible header";
        return false;
    }
    size_t glyphBytes = static_cast<size_t>(count) * charSize;
    if (d.size() - headerSize < glyphBytes) {
        *why = "glyphs cut short";
        return false;
    }
    font->width = static_cast<int>(width);
    font->height = static_cast<int>(height);
    font->bytesPerRow = static_cast<int>((width + 7) / 8);
    // The glyphs start where the header says it ends, which may be later than the 32 bytes read
    // here.
    font->bitmaps.assign(d.begin() + headerSize, d.begin() + headerSize + glyphBytes);
    if (!(flags & 1)) {
        *why = "no Unicode table";
        return false;
    }
    size_t at = headerSize + glyphBytes;
    for (uint32_t g = 0; g < count; ++g) {
        bool sequences = false;
        for (;;) {
            if (at >= d.size()) {
                *why = "Unicode table cut short";
                return false;
            }
            uint8_t b = d[at];
            // 0xFF closes a glyph's entry and 0xFE starts its sequences. Neither byte can occur in
            // UTF-8, so both are tested before decoding.
            if (b == 0xFF) {
                ++at;
                break;
            }
            if (b == 0xFE) {
                sequences = true;
                ++at;
                continue;
            }
            char32_t cp = 0;
            // Characters inside sequences are decoded too, only to step over them, so bad UTF-8
            // there also rejects the font.
            if (!nextUtf8(d.data(), d.size(), &at, &cp)) {
                *why = "bad UTF-8 in the Unicode table";
                return false;
            }
            if (!sequences) {
                font->glyphOf.emplace(cp, static_cast<int>(g));
            }
        }
    }
    return true;
}

// The glyph of a code point in a font, or -1.
int findGlyph(const PsfFont& font, char32_t cp) {
    // The exact code point goes first and the substitute only after it, so a font that has both
    // draws the right one. Substitutes work one way: a missing ► is looked up as ▶, but not the
    // reverse.
    auto it = font.glyphOf.find(cp);
    if (it != font.glyphOf.end()) {
        return it->second;
    }
    for (const auto& alt : ALTERNATES) {
        if (alt[0] == cp) {
            it = font.glyphOf.find(alt[1]);
            if (it != font.glyphOf.end()) {
                return it->second;
            }
        }
    }
    return -1;
}

// Pixels outside the picture are dropped. The colour is 0xRRGGBB, stored as three bytes in the
// order red, green, blue; with a width of 720, the pixel x = 2, y = 1 starts at byte (720 + 2) * 3
// = 2166.
void putPixel(Picture* p, int x, int y, uint32_t colour) {
    if (x < 0 || y < 0 || x >= p->width || y >= p->height) {
        return;
    }
    uint8_t* px = &p->rgb[(static_cast<size_t>(y) * p->width + x) * 3];
    px[0] = static_cast<uint8_t>(colour >> 16);
    px[1] = static_cast<uint8_t>(colour >> 8);
    px[2] = static_cast<uint8_t>(colour);
}

constexpr uint32_t MONO_NORMAL = 0xAAAAAA;
constexpr uint32_t MONO_BRIGHT = 0xFFFFFF;
constexpr uint32_t BLACK = 0x000000;

// How the adapter shows one attribute: colours and an underline.
struct CellLook {
    // Equal foreground and background mean a cell that shows nothing; renderScreen tests for that
    // when it picks the cursor's colour.
    uint32_t fg;
    uint32_t bg;
    bool underline;
};

// Splits the attribute into foreground (low four bits) and background (the next three). In colour,
// 0x1E gives foreground 14, yellow, on background 1, blue, and there is never an underline.
CellLook lookOf(uint8_t attr, bool mono) {
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;  // bit 7 blinks: the visible phase has this background
    if (!mono) {
        return {cgaColour(fg), cgaColour(bg), false};
    }
    // The monochrome adapter: background 7 with foreground 0 is reverse video,
    // foreground and background 0 show nothing, foreground 1 underlines, bit 3
    // brightens.
    if (bg == 7 && (fg & 7) == 0) {
        // Bit 3 is left out of the test, so 0x78 is drawn in reverse just like 0x70.
        return {BLACK, MONO_NORMAL, false};
    }
    if ((fg & 7) == 0 && bg == 0) {
        return {BLACK, BLACK, false};
    }
    // Any other background is drawn black. 0x01 is underlined at normal brightness, 0x09 is
    // underlined and bright, and 0x17 looks the same as 0x07.
    return {(fg & 8) ? MONO_BRIGHT : MONO_NORMAL, BLACK, (fg & 7) == 1};
}

// The lines of a cell the cursor covers.
constexpr int CURSOR_FIRST_LINE = 13;
// Lines are counted from 0 at the top of the cell, and both ends are included.
constexpr int CURSOR_LAST_LINE = 14;
constexpr int UNDERLINE_LINE = 15;

// libpng calls this many times while it writes one picture, so the data is appended. The pointer
// is the vector that encodePng gave to png_set_write_fn.
void writeToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

// libpng reports a fatal error by a long jump; its message is kept here.
void pngError(png_structp png, png_const_charp message) {
    // The error pointer is encodePng's why string. libpng does not allow an error handler to
    // return, so the jump goes back to the setjmp there.
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}

// Warnings are dropped and do not make the encoding fail.
void pngWarning(png_structp, png_const_charp) {}
}  // namespace

// Counts the glyphs from the bitmap bytes, 4096 / 16 = 256 for a font 16 high and one byte wide.
// The zero test guards the division for a font with no size yet.
int PsfFont::glyphCount() const {
    size_t each = static_cast<size_t>(height) * bytesPerRow;
    return each == 0 ? 0 : static_cast<int>(bitmaps.size() / each);
}

// Tells the two formats apart by their first bytes, not by the file name. A file that matches
// neither keeps the starting value of why as its reason.
bool loadPsfFont(const std::string& path, PsfFont* font, std::string* error) {
    std::vector<uint8_t> d;
    if (!readCompressed(path, &d, error)) {
        return false;
    }
    *font = PsfFont();
    std::string why = "not a console font";
    bool ok = false;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        ok = parsePsf1(d, font, &why);
    } else if (d.size() >= 4 && d[0] == 0x72 && d[1] == 0xB5 && d[2] == 0x4A && d[3] == 0x86) {
        ok = parsePsf2(d, font, &why);
    }
    // The parsers may have stored sizes and glyphs before they failed; an empty font is handed
    // back so that no caller works with half of one.
    if (!ok) {
        *error = "the console font " + path + " cannot be used: " + why;
        *font = PsfFont();
    }
    return ok;
}

// Each character is settled on its own: the first font in the list that has it wins, and later
// fonts only fill gaps. The order of fonts is thus an order of preference.
void buildCellFont(const std::vector<PsfFont>& fonts, CellFont* out) {
    *out = CellFont();
    // Code 0 is passed over: it keeps the rows of a fresh CellFont and is not counted as missing.
    for (int ch = 1; ch < 256; ++ch) {
        char32_t cp = cp437Unicode(static_cast<uint8_t>(ch));
        bool found = cp == U' ';  // a space is the empty glyph in any font
        for (const PsfFont& f : fonts) {
            if (found) {
                break;
            }
            // The copy below takes CELL_HEIGHT bytes at one byte per row, which fits only glyphs
            // of exactly this size; other fonts are skipped.
            if (f.width != 8 || f.height != CELL_HEIGHT) {
                continue;
            }
            int g = findGlyph(f, cp);
            if (g < 0 || g >= f.glyphCount()) {
                continue;
            }
            std::memcpy(out->rows[ch].data(), &f.bitmaps[static_cast<size_t>(g) * CELL_HEIGHT],
                        CELL_HEIGHT);
            found = true;
        }
        if (!found) {
            ++out->missing;
            auto& r = out->rows[ch];
            r[2] = r[13] = 0x7E;
            for (int y = 3; y < 13; ++y) {
                r[y] = 0x42;
            }
        }
    }
}

// The fonts are read on the first call and the outcome is kept for the life of the process. A
// failure is kept as well, so a font installed later is not noticed until the next start. The
// result points to a static object that callers must not free.
const CellFont* packagedCellFont(std::string* error) {
    static CellFont font;
    static int state = 0;  // 0 not tried, 1 read, -1 failed
    static std::string why;
    if (state == 0) {
        std::vector<PsfFont> fonts;
        for (const char* name : PACKAGED_FONTS) {
            PsfFont f;
            std::string e;
            if (loadPsfFont(std::string(FONT_DIR) + name, &f, &e)) {
                // One readable font is enough. Failures count only when no font loads, and then
                // the first message is the one reported.
                fonts.push_back(std::move(f));
            } else if (why.empty()) {
                why = e;
            }
        }
        if (fonts.empty()) {
            state = -1;
            why += " (install the console-setup-linux package: scripts/deps.sh)";
        } else {
            buildCellFont(fonts, &font);
            state = 1;
        }
    }
    if (state < 0) {
        *error = why;
        return nullptr;
    }
    return &font;
}

// Copies the screen out of video memory, so later output of the program does not change the
// result. The cursor position counts from 1, as renderScreen expects.
ScreenState currentScreenState() {
    ScreenState s;
    std::memcpy(s.cells.data(), videoMemory(), s.cells.size());
    s.mono = consoleVideoMode() == VIDEO_MODE_MONO;
    consoleCursorScreenPos(&s.cursorCol, &s.cursorRow);
    s.cursorShape = consoleCursorShape();
    return s;
}

bool parseSnapshot(const std::string& text, ScreenState* out, std::string* error) {
    ScreenState s;
    std::vector<std::string> lines;
    size_t start = 0;
    // Splitting stops at 60 lines, and those past the 52 needed are ignored. A newline at the very
    // end of the text does not start another, empty line.
    while (start <= text.size() && lines.size() < 60) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            if (start < text.size()) {
                lines.push_back(text.substr(start));
            }
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (lines.size() < 52) {
        *error = "a snapshot has a cursor line and 51 more lines; this has " +
                 std::to_string(lines.size());
        return false;
    }
    char shape[16] = {};
    int mode = 0;
    // The width of 15 leaves room for the closing zero in shape. All four values must be read,
    // hence the comparison with 4.
    if (std::sscanf(lines[0].c_str(), "cursor %d %d shape %15s mode %d", &s.cursorCol, &s.cursorRow,
                    shape, &mode) != 4) {
        *error = "line 1: expected 'cursor COL ROW shape SHAPE mode MODE'";
        return false;
    }
    std::string sh = shape;
    // A shape word other than these two counts as the normal cursor; it is not an error.
    s.cursorShape = sh == "hidden" ? CURSOR_HIDDEN : sh == "solid" ? CURSOR_SOLID : CURSOR_NORMAL;
    s.mono = mode == VIDEO_MODE_MONO;
    for (int r = 0; r < 25; ++r) {
        const std::string& row = lines[1 + r];
        size_t at = 0;
        int col = 0;
        // col counts characters while at counts bytes, for a frame character takes several bytes
        // in UTF-8 but fills one cell.
        while (at < row.size() && col < 80) {
            char32_t cp = 0;
            if (!nextUtf8(reinterpret_cast<const uint8_t*>(row.data()), row.size(), &at, &cp)) {
                *error = "line " + std::to_string(2 + r) + ": bad UTF-8";
                return false;
            }
            // A character outside code page 437 becomes a question mark and does not reject the
            // snapshot.
            int b = cp437FromUnicode(cp);
            s.cells[(r * 80 + col) * 2] = static_cast<uint8_t>(b < 0 ? '?' : b);
            ++col;
        }
        // The first test catches a row that is too short, the second one with bytes left over
        // after 80 characters.
        if (col != 80 || at != row.size()) {
            *error = "line " + std::to_string(2 + r) + ": expected 80 characters";
            return false;
        }
    }
    for (int r = 0; r < 25; ++r) {
        const std::string& row = lines[27 + r];
        if (row.size() != 160) {
            *error = "line " + std::to_string(28 + r) + ": expected 80 attributes in hexadecimal";
            return false;
        }
        for (int c = 0; c < 80; ++c) {
            unsigned v = 0;
            if (std::sscanf(row.substr(c * 2, 2).c_str(), "%2x", &v) != 1) {
                *error = "line " + std::to_string(28 + r) + ": bad attribute";
                return false;
            }
            // The attribute goes into the odd byte, beside the character stored by the loop above:
            // digits "1F" at row 0, column 3 put 31 into cells[7].
            s.cells[(r * 80 + c) * 2 + 1] = static_cast<uint8_t>(v);
        }
    }
    *out = s;
    return true;
}

// Outside the picture the answer is 0, which cannot be told from a black pixel.
uint32_t Picture::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return 0;
    }
    const uint8_t* px = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (static_cast<uint32_t>(px[0]) << 16) | (px[1] << 8) | px[2];
}

// Only the low four bits count, so index 17 gives the same colour as 1. Entry 6 breaks the pattern
// of the others: it is brown, with half the green of a dark yellow.
uint32_t cgaColour(int index) {
    static constexpr uint32_t CGA[16] = {
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
    };
    return CGA[index & 15];
}

// Draws all cells first and the cursor over them last; the other way round the cells would wipe it
// out.
Picture renderScreen(const ScreenState& screen, const CellFont& font) {
    Picture p;
    p.rgb.assign(static_cast<size_t>(p.width) * p.height * 3, 0);
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col < 80; ++col) {
            uint8_t ch = screen.cells[(row * 80 + col) * 2];
            uint8_t attr = screen.cells[(row * 80 + col) * 2 + 1];
            CellLook look = lookOf(attr, screen.mono);
            // The line-drawing characters run on into the ninth column.
            bool extend = ch >= 0xC0 && ch <= 0xDF;
            for (int y = 0; y < CELL_HEIGHT; ++y) {
                uint8_t bits = font.rows[ch][y];
                for (int x = 0; x < CELL_WIDTH; ++x) {
                    // Bit 7 is the leftmost pixel. The glyph has no ninth bit, so the ninth column
                    // repeats the eighth for line-drawing characters and shows the background for
                    // all others, which keeps letters apart.
                    bool on = x < 8 ? (bits & (0x80 >> x)) != 0 : extend && (bits & 1);
                    // The underline takes the full width of the cell, ninth column included, so it
                    // runs unbroken under a word.
                    if (look.underline && y == UNDERLINE_LINE) {
                        on = true;
                    }
                    putPixel(&p, col * CELL_WIDTH + x, row * CELL_HEIGHT + y,
                             on ? look.fg : look.bg);
                }
            }
        }
    }
    int col = screen.cursorCol - 1;
    int row = screen.cursorRow - 1;
    // A position off the screen draws no cursor, and the test also keeps the attribute lookup
    // inside the cells.
    if (screen.cursorShape != CURSOR_HIDDEN && col >= 0 && col < 80 && row >= 0 && row < 25) {
        uint8_t attr = screen.cells[(row * 80 + col) * 2 + 1];
        CellLook look = lookOf(attr, screen.mono);
        // The cursor takes the colour of the character under it; on a cell
        // that shows nothing it is still seen.
        uint32_t colour = look.fg == look.bg ? (screen.mono ? MONO_NORMAL : cgaColour(7)) : look.fg;
        int first = screen.cursorShape == CURSOR_SOLID ? 0 : CURSOR_FIRST_LINE;
        int last = screen.cursorShape == CURSOR_SOLID ? CELL_HEIGHT - 1 : CURSOR_LAST_LINE;
        for (int y = first; y <= last; ++y) {
            for (int x = 0; x < 8; ++x) {
                putPixel(&p, col * CELL_WIDTH + x, row * CELL_HEIGHT + y, colour);
            }
        }
    }
    return p;
}

// Encodes into memory as 8-bit RGB. The vector in out is replaced only after the whole picture has
// been written, so a failure leaves it unchanged.
bool encodePng(const Picture& picture, std::vector<uint8_t>* out, std::string* error) {
    // libpng reads each row through a bare pointer and cannot see where the data ends, so the size
    // must match exactly before it starts.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() != static_cast<size_t>(picture.width) * picture.height * 3) {
        *error = "no picture to encode";
        return false;
    }
    std::string why = "cannot make a PNG picture";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &why, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // This covers both failures: no write structure at all, or one without its info structure,
    // which still has to be released.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *error = why;
        return false;
    }
    std::vector<uint8_t> bytes;
    // Nothing that needs a destructor is made between here and the writing's end.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = "cannot make a PNG picture: " + why;
        return false;
    }
    png_set_write_fn(png, &bytes, writeToVector, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // libpng needs this order: output function and header settings, then the info, every row from
    // top to bottom, and the end.
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(picture.width) * 3;
    for (int y = 0; y < picture.height; ++y) {
        png_write_row(png, picture.rgb.data() + y * stride);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    *out = std::move(bytes);
    return true;
}

// The picture is encoded completely before the file is touched, so an encoding failure leaves a
// file already at path as it was.
bool writePng(const std::string& path, const Picture& picture, std::string* error) {
    std::vector<uint8_t> png;
    if (!encodePng(picture, &png, error)) {
        return false;
    }
    hostfile::Fault fault;
    if (!hostfile::writeWhole(path, png.data(), png.size(), &fault)) {
        *error = "cannot write the picture " + path + ": " + fault.why;
        return false;
    }
    return true;
}

// Draws the live screen through the same renderScreen that snapshots use. The font is fetched
// first, so without one nothing is written.
bool writeScreenPicture(const std::string& path, std::string* error) {
    const CellFont* font = packagedCellFont(error);
    if (!font) {
        return false;
    }
    return writePng(path, renderScreen(currentScreenState(), *font), error);
}
