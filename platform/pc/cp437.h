// The PC's character set (code page 437) as Unicode, for everything that
// crosses from the emulated PC to the host: video memory on the terminal and
// in snapshots, DOS names as host file names, typed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The glyph of a character byte as a NUL-terminated UTF-8 string.  Byte 0 is
// shown as a space, as the PC's screen shows it; the control range 0x01-0x1F
// and 0x7F are the glyphs the PC draws for them (smileys, arrows, a house).
const char* cp437Utf8(uint8_t ch);
// The glyph as one Unicode code point.
char32_t cp437Unicode(uint8_t ch);
// The byte whose glyph is this code point, or -1 when the set has none.
// Control characters and ASCII map onto themselves.
int cp437FromUnicode(char32_t codePoint);

// Text of code page 437 bytes as UTF-8, each byte as its glyph.
std::string cp437ToUtf8(const std::string& text);
// What a DOS program writes, as UTF-8 for the host's streams: the bytes
// above ASCII as their glyphs, ASCII and the control characters as they are,
// so that a line end or a tab stays one.
std::string cp437TextToUtf8(const char* text, size_t len);
// UTF-8 text as code page 437 bytes.  False (and *out unspecified) when the
// text is not well-formed UTF-8 or holds a character the code page lacks.
bool utf8ToCp437(const std::string& text, std::string* out);
