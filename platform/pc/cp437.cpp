// Code page 437 glyphs.
#include "platform/pc/cp437.h"

#include <array>

namespace {

// Bytes 0x00-0x1F and 0x7F-0xFF; 0x20-0x7E are ASCII.
constexpr char32_t LOW[32] = {
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',
};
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

struct Utf8Table {
    std::array<std::array<char, 5>, 256> text{};
    Utf8Table() {
        for (int ch = 0; ch < 256; ++ch) {
            char32_t cp = cp437Unicode(static_cast<uint8_t>(ch));
            char* out = text[ch].data();
            if (cp < 0x80) {
                out[0] = static_cast<char>(cp);
            } else if (cp < 0x800) {
                out[0] = static_cast<char>(0xC0 | (cp >> 6));
                out[1] = static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                out[0] = static_cast<char>(0xE0 | (cp >> 12));
                out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out[2] = static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
    }
};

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

std::string cp437ToUtf8(const std::string& text) {
    std::string out;
    for (char ch : text) {
        out += cp437Utf8(static_cast<uint8_t>(ch));
    }
    return out;
}

bool utf8ToCp437(const std::string& text, std::string* out) {
    out->clear();
    size_t i = 0;
    while (i < text.size()) {
        uint8_t lead = static_cast<uint8_t>(text[i]);
        int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
        if (length == 0 || i + static_cast<size_t>(length) > text.size()) {
            return false;
        }
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            uint8_t next = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            cp = cp << 6 | (next & 0x3F);
        }
        // The shortest form only, and no surrogates: anything else is not
        // UTF-8, whatever it would decode to.
        static constexpr char32_t SMALLEST[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < SMALLEST[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        int byte = cp437FromUnicode(cp);
        if (byte < 0) {
            return false;
        }
        *out += static_cast<char>(byte);
        i += static_cast<size_t>(length);
    }
    return true;
}
