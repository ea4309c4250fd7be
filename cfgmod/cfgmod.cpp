// CFGMOD: the line-filter engine and keyword matcher, and the updates of
// C:\AUTOEXEC.BAT and C:\CONFIG.SYS built on it.
//
// Every update writes its complete new text into temporary files in C:\ and
// only then swaps it in by renames, so that a failure at any point leaves the
// system file holding either its old text or the complete new one.
#include "cfgmod/cfgmod.h"

#include <cstdio>
#include <cstring>

#include "files/file.h"
#include "memory/memory.h"
#include "platform/pc/program_state.h"

uint8_t lineHandled = 0;
char lineParam[LINE_PARAM_SIZE] = "";

namespace {

// A result holds a whole input piece (255 characters) and the longest text
// lineParam can carry (127), a ";" between them, and the terminating zero.
enum { RESULT_BUFFER_SIZE = (LINE_BUFFER_SIZE - 1) + (LINE_PARAM_SIZE - 1) + 2 };
static_assert(RESULT_BUFFER_SIZE >= 255 + 79 + 1 + 1, "a PATH line, a directory and a \";\"");

char pathResult[RESULT_BUFFER_SIZE];
char insertResult[RESULT_BUFFER_SIZE];
char schedulerResult[RESULT_BUFFER_SIZE];

// Text that insertLineRoutine could not put right after its line, because the
// line had no line end yet (the file's last line, or a piece of a line longer
// than a buffer); the engine writes it once the line has ended.
const char* deferredText = nullptr;

// Whether the last text a pass wrote ended a line (or nothing was written),
// so text appended afterwards knows whether it needs a line end first.
bool outputAtLineStart = true;

// Set by any open, read, write or close of the current update that failed;
// the step results alone do not tell (the scheduler step reports 0 on success).
bool ioFailed = false;

const char ROOT_DIR[] = "C:\\";

bool isBlank(unsigned char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameLetters(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

bool endsLine(const char* text) {
    size_t n = std::strlen(text);
    return n > 0 && text[n - 1] == '\n';
}

// Bounded copy; false when the text does not fit (nothing is then copied).
bool copyText(char* dest, size_t size, const char* text) {
    size_t n = std::strlen(text);
    if (n >= size) {
        return false;
    }
    std::memmove(dest, text, n + 1);
    return true;
}

void copyJoined(char* dest, size_t size, const char* directory, const char* name) {
    if (!copyText(dest, size, joinPath(directory, name))) {
        dest[0] = '\0';
    }
}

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

// Empties the target for another pass: closed and opened for writing again.
bool reopenTarget(DosStream** out, const char* target) {
    closeStream(*out);
    *out = openStream(target, "wt");
    return *out != nullptr;
}

bool setParam(const char* text) {
    return copyText(lineParam, sizeof lineParam, text);
}

// Opens a step and hands its text to the line routine; a text too long for
// lineParam fails the step rather than being cut.
bool openStepWithParam(const char* source, const char* target, const char* param, DosStream** in,
                       DosStream** out) {
    if (!openStep(source, target, in, out)) {
        return false;
    }
    if (!setParam(param)) {
        ioFailed = true;
        closeStep(*in, *out);
        return false;
    }
    return true;
}

// The pass over PATH lines and, when the file has none, over SET PATH lines.
// Leaves out null when the target could not be opened again.
int pathPasses(DosStream* in, DosStream** out, const char* target, LineRoutine routine) {
    int result = filterFile(in, *out, "PATH=", routine);
    if (!lineHandled) {
        if (!reopenTarget(out, target)) {
            return 0;
        }
        result = filterFile(in, *out, "SET PATH=", routine);
    }
    return result;
}

bool isDefaultUser(const char* name) {
    return std::strlen(name) == 7 && sameLetters(name, "DEFAULT", 7);
}

void removeFile(const char* path) {
    if (path[0] != '\0') {
        dosUnlink(path);
    }
}

// An old backup that a delete leaves in place because it is read-only; the
// renames that follow cannot replace it.
bool backupReadOnly(const char* path) {
    DosFileStatus status;
    return dosFileStatus(path, &status) == 0 && status.readOnly;
}

// A free name from the template, or "" when none is left.
void chooseTempName(char* name, size_t size, const char* templ) {
    if (!copyText(name, size, templ) || dosMakeTempName(name) == nullptr) {
        name[0] = '\0';
        ioFailed = true;
    }
}

unsigned memoryValue(uint32_t kb) {
    return kb < MAX_MEMORY_KB ? unsigned(kb) : unsigned(MAX_MEMORY_KB);
}

void putMemoryLine(DosStream* out, bool* ok) {
    uint32_t ems = emsFreeKb();
    uint32_t ext = ems > 0 ? 0 : extendedFreeKb();
    if (ems > 0 || ext > 0) {
        int kb = int(memoryValue(ems > 0 ? ems : ext));
        *ok = dosFprintf(out, "set %s=%d\n", ems > 0 ? "KVT_EMS" : "KVT_EXT", kb) >= 0 && *ok;
    }
}

// A new system file is written in one go.  A write that fails leaves a part
// of it, which would run at the next boot half-written; it is removed, so
// the machine starts as it did before.
bool finishNewFile(DosStream* out, const char* path, bool ok) {
    if (dosFclose(out) != 0) {
        ok = false;
    }
    if (!ok) {
        dosUnlink(path);
    }
    return ok;
}

// The last resort when renames fail after the old file has taken the backup
// name: the new text is copied byte for byte under the system file's name.
// A copy that fails is removed again.
bool copyBytes(const char* source, const char* target) {
    int in = dosOpen(source, DOS_READ);
    if (in < 0) {
        return false;
    }
    int out = dosCreate(target, DOS_ATTR_NORMAL);
    bool ok = out >= 0;
    char buffer[512];
    while (ok) {
        int n = dosRead(in, buffer, sizeof buffer);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = dosWrite(out, buffer, unsigned(n)) == n;
    }
    dosClose(in);
    if (out >= 0) {
        ok = dosClose(out) == 0 && ok;
        if (!ok) {
            dosUnlink(target);
        }
    }
    return ok;
}

// After the old file has become the backup: the new text takes its name.  If
// it cannot, the old file gets its name back, or else the new text is copied
// there.  A temporary file stays only when neither worked; the old text is
// then the backup and the new one the temporary file.  True when the file
// holds the new text.
bool putInPlace(const char* newText, const char* file, const char* backup) {
    if (dosRename(newText, file) == 0) {
        return true;
    }
    if (dosRename(backup, file) == 0) {
        removeFile(newText);
        return false;
    }
    if (copyBytes(newText, file)) {
        removeFile(newText);
        return true;
    }
    return false;
}

}  // namespace

// ---- the engine and the matcher ----------------------------------------------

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
            dosAssertFail("FALSE", "CFGMOD", 808);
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

// ---- line routines -------------------------------------------------------------

const char* pathLineRoutine(const char* line, uint16_t index) {
    lineHandled = 1;
    if (index > 0 || lineParam[0] == '\0') {
        return line;
    }
    char upperLine[LINE_BUFFER_SIZE];
    char upperDir[LINE_PARAM_SIZE];
    size_t lineLen = std::strlen(line);
    size_t dirLen = std::strlen(lineParam);
    if (lineLen >= sizeof upperLine) {
        return line;
    }
    for (size_t i = 0; i <= lineLen; ++i) {
        upperLine[i] = upper(line[i]);
    }
    for (size_t i = 0; i <= dirLen; ++i) {
        upperDir[i] = upper(lineParam[i]);
    }
    const char* p = std::strstr(upperLine, "PATH");
    if (p == nullptr) {
        dosAssertFail("p != NULL", "CFGMOD", 219);
    }
    // The blanks skipped stop at the line end: with an empty value the
    // directory goes in front of it, not after it.
    auto skipBlanks = [](const char* s) {
        while (*s != '\n' && isBlank(static_cast<unsigned char>(*s))) {
            ++s;
        }
        return s;
    };
    p = skipBlanks(p + 4);
    if (*p == '=') {
        p = skipBlanks(p + 1);
    }
    size_t value = static_cast<size_t>(p - upperLine);
    for (const char* q = std::strstr(p, upperDir); q != nullptr; q = std::strstr(q + 1, upperDir)) {
        unsigned char after = static_cast<unsigned char>(q[dirLen]);
        if (after == '\0' || after == ';' || isBlank(after)) {
            return line;
        }
    }
    bool emptyValue = line[value] == '\0' || line[value] == '\n';
    // No ";" before an empty value: it would add an empty element.
    std::snprintf(pathResult, sizeof pathResult, emptyValue ? "%*.*s%s%s" : "%*.*s%s;%s",
                  int(value), int(value), line, lineParam, line + value);
    return pathResult;
}

const char* setLineRoutine(const char*, uint16_t index) {
    lineHandled = 1;
    return index == 0 ? lineParam : nullptr;
}

const char* dropLineRoutine(const char*, uint16_t) {
    lineHandled = 1;
    return nullptr;
}

const char* insertLineRoutine(const char* line, uint16_t index) {
    lineHandled = 1;
    if (index > 0) {
        return line;
    }
    if (!endsLine(line)) {
        deferredText = lineParam;
        return line;
    }
    std::snprintf(insertResult, sizeof insertResult, "%s%s", line, lineParam);
    return insertResult;
}

const char* schedulerLineRoutine(const char* line, uint16_t) {
    const char* word = line;
    while (isBlank(static_cast<unsigned char>(*word))) {
        ++word;
    }
    if (*word == '\0') {
        return line;
    }
    const char* end = word;
    while (*end != '\0' && !isBlank(static_cast<unsigned char>(*end))) {
        ++end;
    }
    if (end - word < 8 || !sameLetters(end - 8, "KVTSCHED", 8)) {
        return line;
    }
    if (lineParam[0] == '\0' || lineHandled) {
        return nullptr;
    }
    std::snprintf(schedulerResult, sizeof schedulerResult, "%s%s", lineParam, end);
    lineHandled = 1;
    return schedulerResult;
}

const char* keepLineRoutine(const char* line, uint16_t) {
    lineHandled = 1;
    return line;
}

// ---- AUTOEXEC.BAT steps ----------------------------------------------------------

int insertAfterPath(const char* source, const char* target, const char* text) {
    DosStream* in;
    DosStream* out;
    if (!openStepWithParam(source, target, text, &in, &out)) {
        return 0;
    }
    int result = pathPasses(in, &out, target, insertLineRoutine);
    if (out == nullptr) {
        closeStream(in);
        return 0;
    }
    if (!lineHandled && !appendLine(out, lineParam)) {
        result = 0;
    }
    closeStep(in, out);
    return result;
}

int addToPath(const char* source, const char* target, const char* directory) {
    DosStream* in;
    DosStream* out;
    if (!openStepWithParam(source, target, directory, &in, &out)) {
        return 0;
    }
    int result = pathPasses(in, &out, target, pathLineRoutine);
    if (out != nullptr && !lineHandled) {
        if (reopenTarget(&out, target)) {
            if (dosFprintf(out, "PATH %s\n", directory) < 0) {
                ioFailed = true;
            }
            result = filterFile(in, out, nullptr, nullptr);
        }
    }
    if (out == nullptr) {
        closeStream(in);
        return 0;
    }
    closeStep(in, out);
    return result;
}

int setVariable(const char* source, const char* target, const char* name, const char* value) {
    DosStream* in;
    DosStream* out;
    if (!openStep(source, target, &in, &out)) {
        return 0;
    }
    char keyword[LINE_PARAM_SIZE];
    int k = std::snprintf(keyword, sizeof keyword, "SET %s=", name);
    int n = std::snprintf(lineParam, sizeof lineParam, "set %s=%s\n", name, value);
    if (k < 0 || k >= int(sizeof keyword) || n < 0 || n >= int(sizeof lineParam)) {
        lineParam[0] = '\0';
        ioFailed = true;
        closeStep(in, out);
        return 0;
    }
    int result = filterFile(in, out, keyword, setLineRoutine);
    closeStep(in, out);
    if (lineHandled) {
        return result;
    }
    return insertAfterPath(source, target, lineParam);
}

int removeVariable(const char* source, const char* target, const char* name) {
    DosStream* in;
    DosStream* out;
    if (!openStep(source, target, &in, &out)) {
        return 0;
    }
    char keyword[LINE_PARAM_SIZE];
    int k = std::snprintf(keyword, sizeof keyword, "SET %s=", name);
    if (k < 0 || k >= int(sizeof keyword)) {
        ioFailed = true;
        closeStep(in, out);
        return 0;
    }
    int result = filterFile(in, out, keyword, dropLineRoutine);
    closeStep(in, out);
    return result;
}

int updateScheduler(const char* source, const char* target, int schedulerFlag,
                    const char* destDir) {
    // One more for the line end added when the command is inserted.
    char command[JOINED_PATH_SIZE + 1];
    copyJoined(command, JOINED_PATH_SIZE, destDir, "KVTSCHED");
    DosStream* in;
    DosStream* out;
    if (!openStep(source, target, &in, &out)) {
        return 0;
    }
    if (schedulerFlag && command[0] == '\0') {
        ioFailed = true;
        closeStep(in, out);
        return 0;
    }
    setParam(schedulerFlag ? command : "");
    filterFile(in, out, "*", schedulerLineRoutine);
    closeStep(in, out);
    if (lineHandled) {
        return 1;
    }
    if (!schedulerFlag) {
        return 0;
    }
    std::strcat(command, "\n");
    return insertAfterPath(source, target, command);
}

int setMemoryVariables(const char* file, const char* scratch) {
    char value[16];
    uint32_t ems = emsFreeKb();
    if (ems > 0) {
        std::snprintf(value, sizeof value, "%u", memoryValue(ems));
        setVariable(file, scratch, "KVT_EMS", value);
        return removeVariable(scratch, file, "KVT_EXT");
    }
    uint32_t ext = extendedFreeKb();
    if (ext > 0) {
        std::snprintf(value, sizeof value, "%u", memoryValue(ext));
        setVariable(file, scratch, "KVT_EXT", value);
        return removeVariable(scratch, file, "KVT_EMS");
    }
    removeVariable(file, scratch, "KVT_EMS");
    return removeVariable(scratch, file, "KVT_EXT");
}

int createAutoexec(const char* destDir, const char* userName, int schedulerFlag) {
    char path[JOINED_PATH_SIZE];
    copyJoined(path, sizeof path, ROOT_DIR, "AUTOEXEC.BAT");
    DosStream* out = dosFopen(path, "wt");
    if (out == nullptr) {
        return 0;
    }
    bool ok = dosFprintf(out, "path %s\nset %s=%s\nset KVT_USER=%s\n", destDir, "KVNIMBRA", destDir,
                         userName) >= 0;
    putMemoryLine(out, &ok);
    if (schedulerFlag) {
        // A command too long to join cannot be written (the join is empty).
        const char* command = joinPath(destDir, "KVTSCHED");
        ok = command[0] != '\0' && dosFprintf(out, "%s\n", command) >= 0 && ok;
    }
    return finishNewFile(out, path, ok) ? 1 : 0;
}

int updateAutoexec(const char* destDir, int userNameFlag, const char* userName, int schedulerFlag) {
    char autoexec[JOINED_PATH_SIZE];
    char backup[JOINED_PATH_SIZE];
    copyJoined(autoexec, sizeof autoexec, ROOT_DIR, "AUTOEXEC.BAT");
    if (fileSize(ROOT_DIR, "AUTOEXEC.BAT") == -1) {
        createAutoexec(destDir, userName, schedulerFlag);
        return 1;
    }
    copyJoined(backup, sizeof backup, ROOT_DIR, "AUTOEXEC.KVN");
    ioFailed = false;
    char t1[16];
    char t2[16];
    chooseTempName(t1, sizeof t1, "C:\\INSTL1XXXXXX");
    chooseTempName(t2, sizeof t2, "C:\\INSTL2XXXXXX");
    if (!ioFailed) {
        addToPath(autoexec, t1, destDir);
    }
    if (!ioFailed) {
        updateScheduler(t1, t2, schedulerFlag, destDir);
    }
    if (!ioFailed) {
        setMemoryVariables(t2, t1);
    }
    if (!ioFailed) {
        if (userNameFlag && !isDefaultUser(userName)) {
            setVariable(t2, t1, "KVT_USER", userName);
        } else {
            removeVariable(t2, t1, "KVT_USER");
        }
    }
    if (!ioFailed) {
        setVariable(t1, t2, "KVNIMBRA", destDir);
    }
    if (ioFailed) {
        // A step could not finish: T2 is missing or incomplete.
        removeFile(t1);
        removeFile(t2);
        ioFailed = false;
        return 1;
    }
    dosUnlink(backup);
    if (dosRename(autoexec, backup) != 0) {
        // With a read-only old backup AUTOEXEC.BAT stays as it was and T2,
        // with the new text, stays beside it.  Any other failed rename
        // leaves nothing behind.
        if (!backupReadOnly(backup)) {
            removeFile(t2);
        }
    } else {
        putInPlace(t2, autoexec, backup);
    }
    removeFile(t1);
    return 1;
}

// ---- CONFIG.SYS --------------------------------------------------------------------

int ensureLine(const char* source, const char* target, const char* keyword, const char* line) {
    DosStream* in;
    DosStream* out;
    if (!openStep(source, target, &in, &out)) {
        return 0;
    }
    int result = filterFile(in, out, keyword, keepLineRoutine);
    if (!lineHandled) {
        bool atLineStart = outputAtLineStart;
        closeStream(out);
        out = openStream(target, "at");
        if (out != nullptr) {
            outputAtLineStart = atLineStart;
            if (!appendLine(out, line) || !writeText(out, "\n")) {
                ioFailed = true;
            }
        }
    }
    closeStep(in, out);
    return result;
}

int createConfigSys() {
    char path[JOINED_PATH_SIZE];
    copyJoined(path, sizeof path, ROOT_DIR, "CONFIG.SYS");
    DosStream* out = dosFopen(path, "wt");
    if (out == nullptr) {
        return 0;
    }
    bool ok = dosFputs("buffers=30\nfiles=10\n", out) >= 0;
    return finishNewFile(out, path, ok) ? 1 : 0;
}

// Both settings are ensured into temporary files (T3, then the next free name
// from the same template), so CONFIG.SYS is never written in place: the new
// text takes its name by a rename once it is complete.
int updateConfigSys() {
    char config[JOINED_PATH_SIZE];
    char backup[JOINED_PATH_SIZE];
    copyJoined(config, sizeof config, ROOT_DIR, "CONFIG.SYS");
    if (fileSize(ROOT_DIR, "CONFIG.SYS") == -1) {
        createConfigSys();
        return 1;
    }
    copyJoined(backup, sizeof backup, ROOT_DIR, "CONFIG.KVN");
    ioFailed = false;
    char t3[16];
    char next[16] = "";
    chooseTempName(t3, sizeof t3, "C:\\INSTL3XXXXXX");
    if (!ioFailed) {
        ensureLine(config, t3, "BUFFERS=", "buffers=30");
    }
    if (!ioFailed) {
        chooseTempName(next, sizeof next, "C:\\INSTL3XXXXXX");
    }
    if (!ioFailed) {
        ensureLine(t3, next, "FILES=", "files=10");
    }
    removeFile(t3);
    if (ioFailed) {
        removeFile(next);
        ioFailed = false;
        return 1;
    }
    dosUnlink(backup);
    if (dosRename(config, backup) == 0) {
        putInPlace(next, config, backup);
        return 1;
    }
    if (!backupReadOnly(backup)) {
        removeFile(next);
        return 1;
    }
    // The old backup is read-only: the new text replaces
    // CONFIG.SYS without a new backup.  The old file steps aside under a
    // temporary name until the new one has its name.
    char aside[16];
    chooseTempName(aside, sizeof aside, "C:\\INSTL3XXXXXX");
    if (ioFailed || dosRename(config, aside) != 0) {
        removeFile(next);
    } else if (putInPlace(next, config, aside)) {
        removeFile(aside);
    }
    ioFailed = false;
    return 1;
}

void cfgmodResetState() {
    lineHandled = 0;
    lineParam[0] = '\0';
    pathResult[0] = '\0';
    insertResult[0] = '\0';
    schedulerResult[0] = '\0';
    deferredText = nullptr;
    outputAtLineStart = true;
    ioFailed = false;
}
static const ProgramStartHook programStartHook(cfgmodResetState);
