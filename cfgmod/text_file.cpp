// DOS text in blocks for CFGMOD's passes: line ends on reading, CR LF on
// writing.
#include "cfgmod/text_file.h"

#include <cstdint>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"

namespace cfgmod {

namespace {

constexpr char CTRL_Z = 26;

// Bytes that stop the copy of a line: its ends and the end of the text.
constexpr bool stopsLine(unsigned char c) {
    return c == '\n' || c == '\r' || c == CTRL_Z;
}

// The bytes before the first that stops a line, at most `count`.  Text is
// looked at eight bytes at a time while none of them is below 27 (none can
// stop a line then; a tab only sends its eight bytes to the slow way).
size_t untilLineStop(const char* from, size_t count) {
    constexpr uint64_t ONES = 0x0101010101010101ull;
    constexpr uint64_t HIGHS = 0x8080808080808080ull;
    size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        uint64_t word;
        std::memcpy(&word, from + k, 8);
        if (((word - ONES * (CTRL_Z + 1)) & ~word & HIGHS) != 0) {
            break;
        }
    }
    while (k < count && !stopsLine(static_cast<unsigned char>(from[k]))) {
        ++k;
    }
    return k;
}

// The next block of the file; false at its end or when the read failed.
bool fill(TextInput& in) {
    if (in.ended) {
        return false;
    }
    int n = dosRead(in.handle, in.block, sizeof in.block);
    in.at = 0;
    in.filled = n > 0 ? static_cast<size_t>(n) : 0;
    if (n <= 0) {
        in.ended = true;
        in.failed = in.failed || n < 0;
        return false;
    }
    return true;
}

bool flush(TextOutput& out) {
    if (out.filled == 0 || out.failed) {
        return !out.failed;
    }
    int n = dosWrite(out.handle, out.block, static_cast<unsigned>(out.filled));
    out.failed = n != static_cast<int>(out.filled);
    out.filled = 0;
    return !out.failed;
}

bool put(TextOutput& out, const char* bytes, size_t length) {
    while (length > 0) {
        if (out.filled == sizeof out.block && !flush(out)) {
            return false;
        }
        size_t n = sizeof out.block - out.filled;
        n = n < length ? n : length;
        std::memcpy(out.block + out.filled, bytes, n);
        out.filled += n;
        bytes += n;
        length -= n;
    }
    return true;
}

}  // namespace

bool openTextInput(TextInput& in, const char* path) {
    in.handle = dosOpen(path, DOS_READ);
    in.ended = false;
    in.failed = false;
    in.at = 0;
    in.filled = 0;
    return in.handle >= 0;
}

void rewindTextInput(TextInput& in) {
    dosSeek(in.handle, 0, DOS_SEEK_SET);
    in.ended = false;
    in.failed = false;
    in.at = 0;
    in.filled = 0;
}

size_t readTextPiece(TextInput& in, char* line, size_t size) {
    size_t n = 0;
    while (n + 1 < size && !(in.at == in.filled && !fill(in))) {
        const char* from = in.block + in.at;
        size_t room = in.filled - in.at;
        if (room > size - 1 - n) {
            room = size - 1 - n;
        }
        size_t k = untilLineStop(from, room);
        std::memcpy(line + n, from, k);
        n += k;
        in.at += k;
        if (k == room) {
            continue;  // the piece is full, or the block used up
        }
        char c = in.block[in.at++];
        if (c == CTRL_Z) {
            in.ended = true;
            in.at = in.filled;  // what follows it is no part of the text
            break;
        }
        if (c == '\r' && (in.at < in.filled || fill(in)) && in.block[in.at] == '\n') {
            ++in.at;
        }
        line[n++] = '\n';
        break;
    }
    line[n] = '\0';
    return n;
}

bool closeTextInput(TextInput& in) {
    bool ok = dosClose(in.handle) == 0;
    in.handle = -1;
    return ok;
}

bool openTextOutput(TextOutput& out, const char* path, bool append) {
    out.failed = false;
    out.filled = 0;
    out.handle = -1;
    if (append) {
        out.handle = dosOpen(path, DOS_WRITE);
        if (out.handle >= 0 && dosSeek(out.handle, 0, DOS_SEEK_END) < 0) {
            dosClose(out.handle);
            out.handle = -1;
            return false;
        }
        if (out.handle >= 0 || dosLastError() != DOSERR_FILE_NOT_FOUND) {
            return out.handle >= 0;
        }
    }
    out.handle = dosCreate(path, DOS_ATTR_NORMAL);
    return out.handle >= 0;
}

bool writeTextBytes(TextOutput& out, const char* text, size_t length) {
    while (length > 0 && !out.failed) {
        const void* end = std::memchr(text, '\n', length);
        size_t line = end ? static_cast<size_t>(static_cast<const char*>(end) - text) : length;
        if (!put(out, text, line) || (end && !put(out, "\r\n", 2))) {
            return false;
        }
        size_t used = end ? line + 1 : line;
        text += used;
        length -= used;
    }
    return !out.failed;
}

bool closeTextOutput(TextOutput& out) {
    bool ok = flush(out);
    ok = dosClose(out.handle) == 0 && ok;
    out.handle = -1;
    return ok;
}

}  // namespace cfgmod
