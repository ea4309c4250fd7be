// CFGMOD's line-filter engine and keyword matcher, and the reads and writes
// of an update that the engine and the updates' steps share.
#include "cfgmod/filter.h"

#include <cstring>

#include "cfgmod/steps.h"

namespace cfgmod {

TextInput* openInput(const char* path, Update& update) {
    if (!openTextInput(update.input, path)) {
        update.ioFailed = true;
        return nullptr;
    }
    return &update.input;
}

TextOutput* openOutput(const char* path, bool append, Update& update) {
    if (!openTextOutput(update.output, path, append)) {
        update.ioFailed = true;
        return nullptr;
    }
    return &update.output;
}

void closeInput(TextInput* in, Update& update) {
    if (in != nullptr && !closeTextInput(*in)) {
        update.ioFailed = true;
    }
}

// A close writes what the output still holds, so it can fail like a write.
void closeOutput(TextOutput* out, Update& update) {
    if (out != nullptr && !closeTextOutput(*out)) {
        update.ioFailed = true;
    }
}

bool writeBytes(TextOutput* out, const char* text, size_t length, Update& update) {
    if (!writeTextBytes(*out, text, length)) {
        update.ioFailed = true;
        return false;
    }
    if (length > 0) {
        update.outputAtLineStart = text[length - 1] == '\n';
    }
    return true;
}

bool writeText(TextOutput* out, const char* text, Update& update) {
    return writeBytes(out, text, std::strlen(text), update);
}

// Text added after whatever a pass wrote begins on a line of its own.
bool appendLine(TextOutput* out, const char* text, Update& update) {
    if (!update.outputAtLineStart && !writeText(out, "\n", update)) {
        return false;
    }
    return writeText(out, text, update);
}

// Opens a step's source for reading and its target for writing.
bool openStep(const char* source, const char* target, TextInput** in, TextOutput** out,
              Update& update) {
    *in = openInput(source, update);
    if (*in == nullptr) {
        return false;
    }
    *out = openOutput(target, false, update);
    if (*out == nullptr) {
        closeInput(*in, update);
        return false;
    }
    return true;
}

void closeStep(TextInput* in, TextOutput* out, Update& update) {
    closeInput(in, update);
    closeOutput(out, update);
}

}  // namespace cfgmod

using namespace cfgmod;

namespace {

// Where the matcher's assertion stands in CFGMOD, as its message gives it.
enum { KEYWORD_ASSERT_LINE = 808 };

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

int filterFile(TextInput* input, TextOutput* output, const char* keyword, LineRoutine routine,
               Update& update) {
    rewindTextInput(*input);
    update.lineHandled = 0;
    update.deferredText = nullptr;
    update.outputAtLineStart = true;
    uint16_t index = 0;
    char line[LINE_BUFFER_SIZE];
    // Only a line's first piece is matched: the later pieces of a line too
    // long for the buffer are the middle or the end of it, and a keyword
    // there is no command.
    bool lineStart = true;
    size_t length;
    while ((length = readTextPiece(*input, line, sizeof line)) > 0) {
        const char* text = line;
        if (routine != nullptr && lineStart && matchKeyword(keyword, line) == 0) {
            text = routine(line, index, update);
            // Saturates: a wrapped count would make a later line the "first".
            if (index != UINT16_MAX) {
                ++index;
            }
        }
        lineStart = line[length - 1] == '\n';
        // A routine sees a line up to a NUL byte in it.  A text of its own
        // that does not end the line is followed by the line's bytes from
        // that NUL on, so the line keeps its line end.
        bool written = true;
        if (text == line) {
            written = writeBytes(output, line, length, update);
        } else if (text != nullptr) {
            size_t seen = std::strlen(line);
            written = writeText(output, text, update) &&
                      (endsLine(text) || seen == length ||
                       writeBytes(output, line + seen, length - seen, update));
        }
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
    if (input->failed) {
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
