// The AUTOEXEC.BAT update: the search path, the scheduler command and the
// variables, each a step from one file into the next, and the line routines
// those steps hand to the engine.
#include <cstdio>
#include <cstring>

#include "cfgmod/cfgmod.h"
#include "cfgmod/steps.h"
#include "files/file.h"
#include "memory/memory.h"

using namespace cfgmod;

namespace {

// Where the PATH routine's assertion stands in CFGMOD, as its message gives it.
enum { PATH_WORD_ASSERT_LINE = 219 };

// A result holds a whole input piece (255 characters) and the longest text
// lineParam can carry (127), a ";" between them, and the terminating zero.
enum { RESULT_BUFFER_SIZE = (LINE_BUFFER_SIZE - 1) + (LINE_PARAM_SIZE - 1) + 2 };
static_assert(RESULT_BUFFER_SIZE >= 255 + 79 + 1 + 1, "a PATH line, a directory and a \";\"");

char pathResult[RESULT_BUFFER_SIZE];
char insertResult[RESULT_BUFFER_SIZE];
char schedulerResult[RESULT_BUFFER_SIZE];

// DOS's command interpreter reads 127 characters of a batch line and drops
// the rest: a PATH line that the directory would make longer loses the end
// of the user's path at every start.
enum { BATCH_LINE_CHARS = 127 };

// What the PATH pass found: the first PATH line has no room for the
// directory, and whether any PATH line of the pass holds it already.
bool pathLineFull = false;
bool pathHoldsDirectory = false;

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

// The PATH lines of a pass are those the matcher finds, and also a PATH or
// SET PATH command written after "@", which only hides the echo of a batch
// line: such a line sets the path all the same.  The routine of the pass sees
// those lines with a match index of their own.
const char* pathKeyword = nullptr;
LineRoutine pathRoutine = nullptr;
uint16_t pathMatches = 0;

const char* echoHiddenPathRoutine(const char* line, uint16_t) {
    const char* command = line;
    while (isBlank(static_cast<unsigned char>(*command))) {
        ++command;
    }
    if (*command == '@') {
        ++command;
    }
    if (matchKeyword(pathKeyword, command) != 0) {
        return line;
    }
    uint16_t index = pathMatches;
    if (pathMatches != UINT16_MAX) {
        ++pathMatches;
    }
    return pathRoutine(line, index);
}

int pathPass(DosStream* in, DosStream* out, const char* keyword, LineRoutine routine) {
    pathKeyword = keyword;
    pathRoutine = routine;
    pathMatches = 0;
    return filterFile(in, out, "*", echoHiddenPathRoutine);
}

// The pass over PATH lines and, when the file has none, over SET PATH lines.
// Leaves out null when the target could not be opened again.
int pathPasses(DosStream* in, DosStream** out, const char* target, LineRoutine routine) {
    int result = pathPass(in, *out, "PATH=", routine);
    if (!lineHandled) {
        if (!reopenTarget(out, target)) {
            return 0;
        }
        result = pathPass(in, *out, "SET PATH=", routine);
    }
    return result;
}

bool isDefaultUser(const char* name) {
    return std::strlen(name) == 7 && sameLetters(name, "DEFAULT", 7);
}

void putMemoryLine(DosStream* out, bool* ok) {
    MemoryReport m = memoryReport();
    if (m.kind != ReportedMemory::None) {
        const char* name = m.kind == ReportedMemory::Ems ? "KVT_EMS" : "KVT_EXT";
        *ok = dosFprintf(out, "set %s=%d\n", name, int(m.kb)) >= 0 && *ok;
    }
}

}  // namespace

void cfgmod::resetRoutineResults() {
    pathResult[0] = '\0';
    insertResult[0] = '\0';
    schedulerResult[0] = '\0';
    pathLineFull = false;
    pathHoldsDirectory = false;
    pathKeyword = nullptr;
    pathRoutine = nullptr;
    pathMatches = 0;
}

// ---- line routines -------------------------------------------------------------

const char* pathLineRoutine(const char* line, uint16_t index) {
    lineHandled = 1;
    if (lineParam[0] == '\0') {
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
        if (index > 0) {
            return line;
        }
        dosAssertFail("p != NULL", "CFGMOD", PATH_WORD_ASSERT_LINE);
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
            pathHoldsDirectory = true;
            return line;
        }
    }
    // Only the first PATH line is edited; the others are looked at for the
    // line of its own that a full first line had added after it.
    if (index > 0) {
        return line;
    }
    bool emptyValue = line[value] == '\0' || line[value] == '\n';
    // No ";" before an empty value: it would add an empty element.
    int n = std::snprintf(pathResult, sizeof pathResult, emptyValue ? "%*.*s%s%s" : "%*.*s%s;%s",
                          int(value), int(value), line, lineParam, line + value);
    size_t length = n < 0 ? 0 : size_t(n);
    if (length > 0 && pathResult[length - 1] == '\n') {
        --length;
    }
    if (length > BATCH_LINE_CHARS) {
        pathLineFull = true;
        return line;
    }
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
    pathLineFull = false;
    pathHoldsDirectory = false;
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
    if (pathLineFull && !pathHoldsDirectory) {
        // The directory goes in front of the path on a line of its own, right
        // after the full one; a later update finds it there.
        char own[LINE_PARAM_SIZE];
        std::snprintf(own, sizeof own, "PATH %s;%%PATH%%\n", directory);
        return insertAfterPath(source, target, own);
    }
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
    MemoryReport m = memoryReport();
    std::snprintf(value, sizeof value, "%u", m.kb);
    if (m.kind == ReportedMemory::Ems) {
        setVariable(file, scratch, "KVT_EMS", value);
        return removeVariable(scratch, file, "KVT_EXT");
    }
    if (m.kind == ReportedMemory::Extended) {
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
    Presence presence = systemFilePresence(autoexec);
    if (presence == Presence::Absent) {
        autoexecWritten = createAutoexec(destDir, userName, schedulerFlag) == 1 || autoexecWritten;
        return 1;
    }
    if (presence == Presence::Unknown) {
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
    if (autoexecWritten) {
        // A second update in one run (the copy done again) keeps the backup
        // of the text from before the run.
        replaceWithoutBackup(t2, autoexec, "C:\\INSTL2XXXXXX");
        ioFailed = false;
    } else {
        dosUnlink(backup);
        if (dosRename(autoexec, backup) != 0) {
            // With a read-only old backup AUTOEXEC.BAT stays as it was and
            // T2, with the new text, stays beside it.  Any other failed
            // rename leaves nothing behind.
            if (!backupReadOnly(backup)) {
                removeFile(t2);
            }
        } else {
            autoexecWritten = putInPlace(t2, autoexec, backup);
        }
    }
    removeFile(t1);
    return 1;
}
