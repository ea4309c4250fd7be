// CFGMOD's line-filter engine and keyword matcher, and the stream writes of
// the current update that the engine and the updates' steps share.
#include "cfgmod/filter.h"

#include <cstring>

#include "cfgmod/steps.h"
#include "platform/pc/program_state.h"

namespace cfgmod {

ProgramState<SystemFilesWritten> systemFilesWritten;

DosStream* openStream(const char* path, const char* mode, Update& update) {
    DosStream* stream = dosFopen(path, mode);
    if (stream == nullptr) {
        update.ioFailed = true;
    }
    return stream;
}

// A close flushes what the stream still holds, so it can fail like a write.
void closeStream(DosStream* stream, Update& update) {
    if (stream != nullptr && dosFclose(stream) != 0) {
        update.ioFailed = true;
    }
}

bool writeText(DosStream* out, const char* text, Update& update) {
    if (dosFputs(text, out) < 0) {
        update.ioFailed = true;
        return false;
    }
    if (text[0] != '\0') {
        update.outputAtLineStart = endsLine(text);
    }
    return true;
}

// Text added after whatever a pass wrote begins on a line of its own.
bool appendLine(DosStream* out, const char* text, Update& update) {
    if (!update.outputAtLineStart && !writeText(out, "\n", update)) {
        return false;
    }
    return writeText(out, text, update);
}

// Opens a step's source for reading and its target for writing, both as text.
bool openStep(const char* source, const char* target, DosStream** in, DosStream** out,
              Update& update) {
    *in = openStream(source, "rt", update);
    if (*in == nullptr) {
        return false;
    }
    *out = openStream(target, "wt", update);
    if (*out == nullptr) {
        closeStream(*in, update);
        return false;
    }
    return true;
}

void closeStep(DosStream* in, DosStream* out, Update& update) {
    closeStream(in, update);
    closeStream(out, update);
}

}  // namespace cfgmod

using namespace cfgmod;

namespace {

// Where the matcher's assertion stands in CFGMOD, as its message gives it.
enum { KEYWORD_ASSERT_LINE = 808 };

// Writes `length` bytes of a line as it was read, NUL bytes included.  A
// string write would stop at the first NUL and lose the rest of the line with
// its line end, so that the line ran into the next one.
bool writeRead(DosStream* out, const char* text, size_t length, Update& update) {
    size_t at = 0;
    for (;;) {
        if (!writeText(out, text + at, update)) {
            return false;
        }
        at += std::strlen(text + at);
        if (at >= length) {
            return true;
        }
        if (dosFprintf(out, "%c", 0) < 0) {
            update.ioFailed = true;
            return false;
        }
        update.outputAtLineStart = false;
        ++at;
    }
}

// The number of bytes the last read put into the line, NUL bytes included:
// the buffer was filled with non-zero bytes before it, so the read's own
// terminator is the last zero.
size_t readLength(const char* line, size_t size) {
    size_t n = size - 1;
    while (line[n] != '\0') {
        --n;
    }
    return n;
}

}  // namespace

int keywordWordLength(const char* text) {
    int n = 0;
    while (text[n] != '\0' && text[n] != '=' && !isBlank(static_cast<unsigned char>(text[n]))) {
        ++n;
    }
    return n;
}

int matchKeyword(const char* keyword, const char* line) {
    if (std::strcmp(keyword, "*") == 0) {
        return 0;
    }
    while (isBlank(static_cast<unsigned char>(*line))) {
        ++line;
    }
    for (;;) {
        int n = keywordWordLength(keyword);
        if (n == 0) {
            // The keyword is empty, or ends with (or doubles) a blank.
            dosAssertFail("FALSE", "CFGMOD", KEYWORD_ASSERT_LINE);
        }
        // The line's terminating zero differs from any keyword character, so
        // a line shorter than the word never reads beyond its end.
        for (int i = 0; i < n; ++i) {
            if (line[i] == '\0' || upper(line[i]) != upper(keyword[i])) {
                return 1;
            }
        }
        keyword += n;
        line += n;
        if (*keyword == '\0') {
            return 0;
        }
        if (*keyword == '=') {
            if (*line == '=') {
                return 0;
            }
            if (!isBlank(static_cast<unsigned char>(*line))) {
                return 1;
            }
            while (isBlank(static_cast<unsigned char>(*line))) {
                ++line;
            }
            // A word followed by nothing but blanks (PATH alone) sets nothing
            // and is not taken for a setting.
            return *line != '\0' ? 0 : 1;
        }
        if (!isBlank(static_cast<unsigned char>(*line))) {
            return 1;
        }
        ++keyword;
        while (isBlank(static_cast<unsigned char>(*line))) {
            ++line;
        }
    }
}

int filterFile(DosStream* input, DosStream* output, const char* keyword, LineRoutine routine,
               Update& update) {
    dosRewind(input);
    update.lineHandled = 0;
    update.deferredText = nullptr;
    update.outputAtLineStart = true;
    uint16_t index = 0;
    char line[LINE_BUFFER_SIZE];
    std::memset(line, 1, sizeof line);
    while (dosFgets(line, sizeof line, input) != nullptr) {
        size_t length = readLength(line, sizeof line);
        const char* text = line;
        if (routine != nullptr && matchKeyword(keyword, line) == 0) {
            text = routine(line, index, update);
            // Saturates: a wrapped count would make a later line the "first".
            if (index != UINT16_MAX) {
                ++index;
            }
        }
        // A routine sees a line up to a NUL byte in it.  A text of its own
        // that does not end the line is followed by the line's bytes from
        // that NUL on, so the line keeps its line end.
        bool written = true;
        if (text == line) {
            written = writeRead(output, line, length, update);
        } else if (text != nullptr) {
            size_t seen = std::strlen(line);
            written = writeText(output, text, update) &&
                      (endsLine(text) || seen == length ||
                       writeRead(output, line + seen, length - seen, update));
        }
        std::memset(line, 1, length + 1);
        if (!written) {
            return 0;
        }
        if (text == nullptr) {
            continue;
        }
        if (update.deferredText != nullptr && update.outputAtLineStart) {
            const char* pending = update.deferredText;
            update.deferredText = nullptr;
            if (!writeText(output, pending, update)) {
                return 0;
            }
        }
    }
    // A read error ends the pass like the end of the input, but the text
    // after it is missing from the output, so the update must not use it.
    if (dosFerror(input)) {
        update.ioFailed = true;
    }
    if (update.deferredText != nullptr) {
        const char* pending = update.deferredText;
        update.deferredText = nullptr;
        if (!appendLine(output, pending, update)) {
            return 0;
        }
    }
    return 1;
}
