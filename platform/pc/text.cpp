// The shared text routines.
#include "platform/pc/text.h"

#include <algorithm>
#include <cstring>

// Folds ASCII case, trims blanks, fills fixed char buffers and lays out rows of cells, keeping no
// state between calls. The buffer routines build on one another: the join empties its buffer, then
// appends directory, separator and name in turn. Text that is too long is cut by a copy but
// refused whole by an append.
char upperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperAscii(std::string text) {
    for (char& c : text) {
        c = upperAscii(c);
    }
    return text;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string trimLeft(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    return text.substr(i);
}

std::string trimRight(std::string text) {
    while (!text.empty() && isBlank(text.back())) {
        text.pop_back();
    }
    return text;
}

bool copyBounded(char* buffer, size_t size, const char* text, size_t count) {
    if (size == 0) {
        return false;
    }
    size_t length = 0;
    // The count is tested first, so text needs no terminator within its first count bytes.
    while (length < count && text[length] != '\0') {
        ++length;
    }
    // Strictly less, as the terminator takes a byte: size 8 holds 7 characters.
    bool fits = length < size;
    if (!fits) {
        length = size - 1;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return fits;
}

bool copyBounded(char* buffer, size_t size, const char* text) {
    return copyBounded(buffer, size, text, std::strlen(text));
}

bool appendBounded(char* buffer, size_t size, const char* text, size_t count) {
    size_t used = std::strlen(buffer);
    // The buffer must already be terminated within size, or the subtraction wraps. With size 8 and
    // 5 used, 2 more characters fit and 3 are refused.
    if (count >= size - used) {
        return false;
    }
    std::memcpy(buffer + used, text, count);
    buffer[used + count] = '\0';
    return true;
}

bool joinBounded(char* buffer, size_t size, const char* directory, const char* name) {
    if (size == 0) {
        return false;
    }
    buffer[0] = '\0';
    size_t dirLength = std::strlen(directory);
    bool needsSeparator = dirLength > 0 && directory[dirLength - 1] != '\\';
    if (!appendBounded(buffer, size, directory, dirLength) ||
        (needsSeparator && !appendBounded(buffer, size, "\\", 1)) ||
        !appendBounded(buffer, size, name, std::strlen(name))) {
        // An earlier append may have succeeded, so the partial path is wiped.
        buffer[0] = '\0';
        return false;
    }
    return true;
}

std::string alignedColumns(const std::vector<std::vector<std::string>>& rows,
                           const std::string& indent, size_t gap) {
    std::vector<size_t> width;
    for (const auto& row : rows) {
        // Rows may differ in length; the max keeps a shorter row from dropping widths already
        // found.
        width.resize(std::max(width.size(), row.size()), 0);
        for (size_t k = 0; k < row.size(); ++k) {
            width[k] = std::max(width[k], row[k].size());
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line = indent;
        for (size_t k = 0; k < row.size(); ++k) {
            line += row[k];
            if (k + 1 < row.size()) {
                // With width 4 and gap 2, a 3-byte cell gets 3 blanks.
                line += std::string(width[k] - row[k].size() + gap, ' ');
            }
        }
        text += line + "\n";
    }
    return text;
}
