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

static_assert(RESULT_BUFFER_SIZE >= 255 + 79 + 1 + 1, "a PATH line, a directory and a \";\"");

// DOS's command interpreter reads 127 characters of a batch line and drops
// the rest: a PATH line that the directory would make longer loses the end
// of the user's path at every start.
enum { BATCH_LINE_CHARS = 127 };

// Empties the target for another pass: closed and opened for writing again.
bool reopenTarget(TextOutput** out, const char* target, Update& update) {
    closeOutput(*out, update);
    *out = openOutput(target, false, update);
    return *out != nullptr;
}

bool setParam(const char* text, Update& update) {
    return copyText(update.lineParam, sizeof update.lineParam, text);
}

// Opens a step and hands its text to the line routine; a text too long for
// lineParam fails the step rather than being cut.
bool openStepWithParam(const char* source, const char* target, const char* param, TextInput** in,
                       TextOutput** out, Update& update) {
    if (!openStep(source, target, in, out, update)) {
        return false;
    }
    if (!setParam(param, update)) {
        update.ioFailed = true;
        closeStep(*in, *out, update);
        return false;
    }
    return true;
}

// The PATH lines of a pass are those the matcher finds, and also a PATH or
// SET PATH command written after "@", which only hides the echo of a batch
// line: such a line sets the path all the same.  The routine of the pass sees
// those lines with a match index of their own.
const char* echoHiddenPathRoutine(const char* line, uint16_t, Update& update) {
    const char* command = line;
    while (isBlank(static_cast<unsigned char>(*command))) {
        ++command;
    }
    if (*command == '@') {
        ++command;
    }
    if (matchKeyword(update.path.keyword, command) != 0) {
        return line;
    }
    uint16_t index = update.path.matches;
    if (update.path.matches != UINT16_MAX) {
        ++update.path.matches;
    }
    return update.path.routine(line, index, update);
}

int pathPass(TextInput* in, TextOutput* out, const char* keyword, LineRoutine routine,
             Update& update) {
    update.path.keyword = keyword;
    update.path.routine = routine;
    update.path.matches = 0;
    return filterFile(in, out, "*", echoHiddenPathRoutine, update);
}

// The pass over PATH lines and, when the file has none, over SET PATH lines.
// Leaves out null when the target could not be opened again.
int pathPasses(TextInput* in, TextOutput** out, const char* target, LineRoutine routine,
               Update& update) {
    int result = pathPass(in, *out, "PATH=", routine, update);
    if (!update.lineHandled) {
        if (!reopenTarget(out, target, update)) {
            return 0;
        }
        result = pathPass(in, *out, "SET PATH=", routine, update);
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

// ---- line routines -------------------------------------------------------------

const char* pathLineRoutine(const char* line, uint16_t index, Update& update) {
    update.lineHandled = 1;
    if (update.lineParam[0] == '\0') {
        return line;
    }
    char upperLine[LINE_BUFFER_SIZE];
    char upperDir[LINE_PARAM_SIZE];
    size_t lineLen = std::strlen(line);
    size_t dirLen = std::strlen(update.lineParam);
    if (lineLen >= sizeof upperLine) {
        return line;
    }
    for (size_t i = 0; i <= lineLen; ++i) {
        upperLine[i] = upper(line[i]);
    }
    for (size_t i = 0; i <= dirLen; ++i) {
        upperDir[i] = upper(update.lineParam[i]);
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
            update.path.holdsDirectory = true;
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
    int n = std::snprintf(update.pathResult, sizeof update.pathResult,
                          emptyValue ? "%*.*s%s%s" : "%*.*s%s;%s", int(value), int(value), line,
                          update.lineParam, line + value);
    size_t length = n < 0 ? 0 : size_t(n);
    if (length > 0 && update.pathResult[length - 1] == '\n') {
        --length;
    }
    if (length > BATCH_LINE_CHARS) {
        update.path.lineFull = true;
        return line;
    }
    return update.pathResult;
}

const char* setLineRoutine(const char*, uint16_t index, Update& update) {
    update.lineHandled = 1;
    return index == 0 ? update.lineParam : nullptr;
}

const char* dropLineRoutine(const char*, uint16_t, Update& update) {
    update.lineHandled = 1;
    return nullptr;
}

const char* insertLineRoutine(const char* line, uint16_t index, Update& update) {
    update.lineHandled = 1;
    if (index > 0) {
        return line;
    }
    if (!endsLine(line)) {
        update.deferredText = update.lineParam;
        return line;
    }
    std::snprintf(update.insertResult, sizeof update.insertResult, "%s%s", line, update.lineParam);
    return update.insertResult;
}

const char* schedulerLineRoutine(const char* line, uint16_t, Update& update) {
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
    if (update.lineParam[0] == '\0' || update.lineHandled) {
        return nullptr;
    }
    std::snprintf(update.schedulerResult, sizeof update.schedulerResult, "%s%s", update.lineParam,
                  end);
    update.lineHandled = 1;
    return update.schedulerResult;
}

// ---- AUTOEXEC.BAT steps ----------------------------------------------------------

int insertAfterPath(const char* source, const char* target, const char* text, Update& update) {
    TextInput* in;
    TextOutput* out;
    if (!openStepWithParam(source, target, text, &in, &out, update)) {
        return 0;
    }
    int result = pathPasses(in, &out, target, insertLineRoutine, update);
    if (out == nullptr) {
        closeInput(in, update);
        return 0;
    }
    if (!update.lineHandled && !appendLine(out, update.lineParam, update)) {
        result = 0;
    }
    closeStep(in, out, update);
    return result;
}

int addToPath(const char* source, const char* target, const char* directory, Update& update) {
    TextInput* in;
    TextOutput* out;
    if (!openStepWithParam(source, target, directory, &in, &out, update)) {
        return 0;
    }
    update.path.lineFull = false;
    update.path.holdsDirectory = false;
    int result = pathPasses(in, &out, target, pathLineRoutine, update);
    if (out != nullptr && !update.lineHandled) {
        if (reopenTarget(&out, target, update)) {
            char pathLine[LINE_PARAM_SIZE + 8];
            std::snprintf(pathLine, sizeof pathLine, "PATH %s\n", directory);
            writeText(out, pathLine, update);
            result = filterFile(in, out, nullptr, nullptr, update);
        }
    }
    if (out == nullptr) {
        closeInput(in, update);
        return 0;
    }
    closeStep(in, out, update);
    if (update.path.lineFull && !update.path.holdsDirectory) {
        // The directory goes in front of the path on a line of its own, right
        // after the full one; a later update finds it there.
        char own[LINE_PARAM_SIZE];
        std::snprintf(own, sizeof own, "PATH %s;%%PATH%%\n", directory);
        return insertAfterPath(source, target, own, update);
    }
    return result;
}

int setVariable(const char* source, const char* target, const char* name, const char* value,
                Update& update) {
    TextInput* in;
    TextOutput* out;
    if (!openStep(source, target, &in, &out, update)) {
        return 0;
    }
    char keyword[LINE_PARAM_SIZE];
    int k = std::snprintf(keyword, sizeof keyword, "SET %s=", name);
    int n = std::snprintf(update.lineParam, sizeof update.lineParam, "set %s=%s\n", name, value);
    if (k < 0 || k >= int(sizeof keyword) || n < 0 || n >= int(sizeof update.lineParam)) {
        update.lineParam[0] = '\0';
        update.ioFailed = true;
        closeStep(in, out, update);
        return 0;
    }
    int result = filterFile(in, out, keyword, setLineRoutine, update);
    closeStep(in, out, update);
    if (update.lineHandled) {
        return result;
    }
    return insertAfterPath(source, target, update.lineParam, update);
}

int removeVariable(const char* source, const char* target, const char* name, Update& update) {
    TextInput* in;
    TextOutput* out;
    if (!openStep(source, target, &in, &out, update)) {
        return 0;
    }
    char keyword[LINE_PARAM_SIZE];
    int k = std::snprintf(keyword, sizeof keyword, "SET %s=", name);
    if (k < 0 || k >= int(sizeof keyword)) {
        update.ioFailed = true;
        closeStep(in, out, update);
        return 0;
    }
    int result = filterFile(in, out, keyword, dropLineRoutine, update);
    closeStep(in, out, update);
    return result;
}

int updateScheduler(const char* source, const char* target, int schedulerFlag, const char* destDir,
                    Update& update) {
    // One more for the line end added when the command is inserted.
    char command[JOINED_PATH_SIZE + 1];
    copyJoined(command, JOINED_PATH_SIZE, destDir, "KVTSCHED");
    TextInput* in;
    TextOutput* out;
    if (!openStep(source, target, &in, &out, update)) {
        return 0;
    }
    if (schedulerFlag && command[0] == '\0') {
        update.ioFailed = true;
        closeStep(in, out, update);
        return 0;
    }
    setParam(schedulerFlag ? command : "", update);
    filterFile(in, out, "*", schedulerLineRoutine, update);
    closeStep(in, out, update);
    if (update.lineHandled) {
        return 1;
    }
    if (!schedulerFlag) {
        return 0;
    }
    std::strcat(command, "\n");
    return insertAfterPath(source, target, command, update);
}

int setMemoryVariables(const char* file, const char* scratch, Update& update) {
    char value[16];
    MemoryReport m = memoryReport();
    std::snprintf(value, sizeof value, "%u", m.kb);
    if (m.kind == ReportedMemory::Ems) {
        setVariable(file, scratch, "KVT_EMS", value, update);
        return removeVariable(scratch, file, "KVT_EXT", update);
    }
    if (m.kind == ReportedMemory::Extended) {
        setVariable(file, scratch, "KVT_EXT", value, update);
        return removeVariable(scratch, file, "KVT_EMS", update);
    }
    removeVariable(file, scratch, "KVT_EMS", update);
    return removeVariable(scratch, file, "KVT_EXT", update);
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

namespace {

// The steps of an update of an existing AUTOEXEC.BAT, from the file into T1,
// T2 and back, each a pass or two; the last leaves the new text in T2.
void runSteps(const char* autoexec, const char* t1, const char* t2, const char* destDir,
              int userNameFlag, const char* userName, int schedulerFlag, Update& update) {
    if (!update.ioFailed) {
        addToPath(autoexec, t1, destDir, update);
    }
    if (!update.ioFailed) {
        updateScheduler(t1, t2, schedulerFlag, destDir, update);
    }
    if (!update.ioFailed) {
        setMemoryVariables(t2, t1, update);
    }
    if (!update.ioFailed) {
        if (userNameFlag && !isDefaultUser(userName)) {
            setVariable(t2, t1, "KVT_USER", userName, update);
        } else {
            removeVariable(t2, t1, "KVT_USER", update);
        }
    }
    if (!update.ioFailed) {
        setVariable(t1, t2, "KVNIMBRA", destDir, update);
    }
}

}  // namespace

int updateAutoexec(const char* destDir, int userNameFlag, const char* userName, int schedulerFlag) {
    char autoexec[JOINED_PATH_SIZE];
    char backup[JOINED_PATH_SIZE];
    copyJoined(autoexec, sizeof autoexec, ROOT_DIR, "AUTOEXEC.BAT");
    Presence presence = systemFilePresence(autoexec);
    if (presence == Presence::Absent) {
        systemFilesWritten->autoexec =
            createAutoexec(destDir, userName, schedulerFlag) == 1 || systemFilesWritten->autoexec;
        return 1;
    }
    if (presence == Presence::Unknown) {
        return 1;
    }
    copyJoined(backup, sizeof backup, ROOT_DIR, "AUTOEXEC.KVN");
    Update update;
    char t1[16];
    char t2[16];
    chooseTempName(t1, sizeof t1, "C:\\INSTL1XXXXXX", update);
    chooseTempName(t2, sizeof t2, "C:\\INSTL2XXXXXX", update);
    runSteps(autoexec, t1, t2, destDir, userNameFlag, userName, schedulerFlag, update);
    if (update.ioFailed) {
        // A step could not finish: T2 is missing or incomplete.
        removeFile(t1);
        removeFile(t2);
        return 1;
    }
    if (systemFilesWritten->autoexec) {
        // A second update in one run (the copy done again) keeps the backup
        // of the text from before the run.
        replaceWithoutBackup(t2, autoexec, "C:\\INSTL2XXXXXX", update);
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
            systemFilesWritten->autoexec = putInPlace(t2, autoexec, backup);
        }
    }
    removeFile(t1);
    return 1;
}
