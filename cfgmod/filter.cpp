// CFGMOD's line-filter engine and keyword matcher, and the stream writes of
// the current update that the engine and the updates' steps share.
#include "cfgmod/filter.h"

#include <cstring>

#include "cfgmod/steps.h"
#include "platform/pc/program_state.h"

uint8_t lineHandled = 0;
char lineParam[LINE_PARAM_SIZE] = "";

namespace cfgmod {

const char* deferredText = nullptr;
bool outputAtLineStart = true;
bool ioFailed = false;
bool autoexecWritten = false;
bool configWritten = false;

DosStream* openStream(const char* path, const char* mode) {
    DosStream* stream = dosFopen(path, mode);
    if (stream == nullptr) {
        ioFailed = true;
    }
    return stream;
}

// A close flushes what the stream still holds, so it can fail like a write.
void closeStream(DosStream* stream) {
    if (stream != nullptr && dosFclose(stream) != 0) {
        ioFailed = true;
    }
}

bool writeText(DosStream* out, const char* text) {
    if (dosFputs(text, out) < 0) {
        ioFailed = true;
        return false;
    }
    if (text[0] != '\0') {
        outputAtLineStart = endsLine(text);
    }
    return true;
}

// Text added after whatever a pass wrote begins on a line of its own.
bool appendLine(DosStream* out, const char* text) {
    if (!outputAtLineStart && !writeText(out, "\n")) {
        return false;
    }
    return writeText(out, text);
}

// Opens a step's source for reading and its target for writing, both as text.
bool openStep(const char* source, const char* target, DosStream** in, DosStream** out) {
    *in = openStream(source, "rt");
    if (*in == nullptr) {
        return false;
    }
    *out = openStream(target, "wt");
    if (*out == nullptr) {
        closeStream(*in);
        return false;
    }
    return true;
}

void closeStep(DosStream* in, DosStream* out) {
    closeStream(in);
    closeStream(out);
}

}  // namespace cfgmod

using namespace cfgmod;

namespace {

// Where the matcher's assertion stands in CFGMOD, as its message gives it.
enum { KEYWORD_ASSERT_LINE = 808 };

// Writes `length` bytes of a line as it was read, NUL bytes included.  A
// string write would stop at the first NUL and lose the rest of the line with
// its line end, so that the line ran into the next one.
bool writeRead(DosStream* out, const char* text, size_t length) {
    size_t at = 0;
    for (;;) {
        if (!writeText(out, text + at)) {
            return false;
        }
        at += std::strlen(text + at);
        if (at >= length) {
            return true;
        }
        if (dosFprintf(out, "%c", 0) < 0) {
            ioFailed = true;
            return false;
        }
        outputAtLineStart = false;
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

int filterFile(DosStream* input, DosStream* output, const char* keyword, LineRoutine routine) {
    dosRewind(input);
    lineHandled = 0;
    deferredText = nullptr;
    outputAtLineStart = true;
    uint16_t index = 0;
    char line[LINE_BUFFER_SIZE];
    std::memset(line, 1, sizeof line);
    while (dosFgets(line, sizeof line, input) != nullptr) {
        size_t length = readLength(line, sizeof line);
        const char* text = line;
        if (routine != nullptr && matchKeyword(keyword, line) == 0) {
            text = routine(line, index);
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
            written = writeRead(output, line, length);
        } else if (text != nullptr) {
            size_t seen = std::strlen(line);
            written = writeText(output, text) && (endsLine(text) || seen == length ||
                                                  writeRead(output, line + seen, length - seen));
        }
        std::memset(line, 1, length + 1);
        if (!written) {
            return 0;
        }
        if (text == nullptr) {
            continue;
        }
        if (deferredText != nullptr && outputAtLineStart) {
            const char* pending = deferredText;
            deferredText = nullptr;
            if (!writeText(output, pending)) {
                return 0;
            }
        }
    }
    // A read error ends the pass like the end of the input, but the text
    // after it is missing from the output, so the update must not use it.
    if (dosFerror(input)) {
        ioFailed = true;
    }
    if (deferredText != nullptr) {
        const char* pending = deferredText;
        deferredText = nullptr;
        if (!appendLine(output, pending)) {
            return 0;
        }
    }
    return 1;
}

void cfgmodResetState() {
    lineHandled = 0;
    lineParam[0] = '\0';
    resetRoutineResults();
    deferredText = nullptr;
    outputAtLineStart = true;
    ioFailed = false;
    autoexecWritten = false;
    configWritten = false;
}
static const ProgramStartHook programStartHook(cfgmodResetState);
