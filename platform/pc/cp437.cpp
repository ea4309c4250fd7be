// Code page 437 glyphs.
#include "platform/pc/cp437.h"

#include <array>

#include "platform/pc/utf8.h"

namespace {

// Bytes 0x00-0x1F and 0x7F-0xFF; 0x20-0x7E are ASCII.
constexpr char32_t LOW[32] = {
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
};
// Indexed by the byte less 0x7F, so the entries must stay in byte order: 0x80 reads HIGH[1], 'Ç',
// and 0xFF reads HIGH[128], the no-break space.
constexpr char32_t HIGH[129] = {
    U'⌂',  // 0x7F
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç',      U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä',
    U'Å', U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û',      U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥',
    U'₧', U'ƒ', U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ',      U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼',
    U'¡', U'«', U'»', U'░', U'▒', U'▓', U'│', U'┤',      U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗',
    U'╝', U'╜', U'╛', U'┐', U'└', U'┴', U'┬', U'├',      U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩',
    U'╦', U'╠', U'═', U'╬', U'╧', U'╨', U'╤', U'╥',      U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘',
    U'┌', U'█', U'▄', U'▌', U'▐', U'▀', U'α', U'ß',      U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ',
    U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩', U'≡',      U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈',
    U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',
};

// All 256 glyphs encoded once, so that cp437Utf8 can hand out plain pointers without allocating.
struct Utf8Table {
    std::array<std::array<char, 5>, 256> text{};
    Utf8Table() {
        for (int ch = 0; ch < 256; ++ch) {
            std::string glyph;
            utf8Append(&glyph, cp437Unicode(static_cast<uint8_t>(ch)));
            // std::string::copy writes no terminator. The array starts zeroed and at most four of
            // its five bytes are filled, so the last one stays NUL.
            glyph.copy(text[ch].data(), text[ch].size() - 1);
        }
    }
};

// Built on the first call and kept until the program ends, so the pointers cp437Utf8 returns into
// it stay good.
const Utf8Table& utf8Table() {
    static const Utf8Table table;
    return table;
}

}  // namespace

char32_t cp437Unicode(uint8_t ch) {
    if (ch < 0x20) {
        return LOW[ch];
    }
    if (ch < 0x7F) {
        return ch;
    }
    return HIGH[ch - 0x7F];
}

const char* cp437Utf8(uint8_t ch) {
    return utf8Table().text[ch].data();
}

// The order of the searches settles which byte wins. ASCII goes first, so U+0020 gives 0x20 and
// not byte 0, which is also drawn as a space. Both U+0001 and the smiley U+263A give 1.
int cp437FromUnicode(char32_t codePoint) {
    if (codePoint < 0x80) {
        return static_cast<int>(codePoint);
    }
    for (int ch = 0x7F; ch < 256; ++ch) {
        if (HIGH[ch - 0x7F] == codePoint) {
            return ch;
        }
    }
    for (int ch = 1; ch < 0x20; ++ch) {
        if (LOW[ch] == codePoint) {
            return ch;
        }
    }
    return -1;
}

// Byte 0 does not survive a round trip: it becomes a space here, and utf8ToCp437 turns that into
// 0x20.
std::string cp437ToUtf8(const std::string& text) {
    std::string out;
    for (char ch : text) {
        out += cp437Utf8(static_cast<uint8_t>(ch));
    }
    return out;
}

std::string cp437TextToUtf8(const char* text, size_t len) {
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; ++i) {
        // Plain char may be signed; without the cast a byte such as 0x80 could be negative and
        // pass the ASCII test below.
        uint8_t ch = static_cast<uint8_t>(text[i]);
        if (ch < 0x80) {
            out += static_cast<char>(ch);
        } else {
            out += cp437Utf8(ch);
        }
    }
    return out;
}

bool utf8ToCp437(const std::string& text, std::string* out) {
    out->clear();
    size_t i = 0;
    while (i < text.size()) {
        Utf8Char c = utf8Decode(text, i);
        if (c.status != Utf8Status::Ok) {
            return false;
        }
        int byte = cp437FromUnicode(c.codePoint);
        if (byte < 0) {
            return false;
        }
        *out += static_cast<char>(byte);
        // Steps over the whole encoded character, which may take several bytes for the one byte
        // appended.
        i += c.length;
    }
    return true;
}
