// UTF-8 as the host speaks it, read strictly: each code point in its shortest
// form, no surrogate halves, nothing past U+10FFFF.  Everything in kinstall
// that reads UTF-8 (the terminal's keys, key scripts, host names, fonts and
// snapshots) reads it here, so that all of them take and refuse the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class Utf8Status {
    Ok,          // one code point
    Incomplete,  // the bytes end inside a sequence that may yet be whole
    Invalid,     // no code point starts here
};

struct Utf8Char {
    Utf8Status status;
    char32_t codePoint;  // for Ok
    // Ok: the bytes of the sequence.  Incomplete: all the bytes there were.
    // Invalid: the bytes to pass over, at least 1: a lead byte and the
    // continuation bytes that still fitted it, so that a byte which could
    // begin the next character is never swallowed.
    size_t length;
};

// The character at the start of `count` bytes (Incomplete when there are none).
Utf8Char utf8Decode(const uint8_t* bytes, size_t count);
// The character at `at` in `text`.
Utf8Char utf8Decode(const std::string& text, size_t at);

// Appends a code point in UTF-8.  A value that is no character (a surrogate
// half, past U+10FFFF) is written as U+FFFD, so that the text stays UTF-8.
void utf8Append(std::string* out, char32_t codePoint);
