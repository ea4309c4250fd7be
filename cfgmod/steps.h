// Inside CFGMOD: the state of one update, the steps the two updates are made
// of and their line routines (each step rewrites one file into another), and
// what the module's files share: the stream writes that keep the update's
// state, and the safe replacement of a system file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cfgmod/filter.h"
#include "platform/dos/dos.h"
#include "platform/pc/program_state.h"

// A result holds a whole input piece (255 characters) and the longest text
// lineParam can carry (127), a ";" between them, and the terminating zero.
enum { RESULT_BUFFER_SIZE = (LINE_BUFFER_SIZE - 1) + (LINE_PARAM_SIZE - 1) + 2 };

// One update of AUTOEXEC.BAT or CONFIG.SYS, from its first step to its last:
// the text a step hands its line routine, what the routine and the engine
// report back, and the routines' own buffers.  Nothing in it outlives the
// update.
struct Update {
    // Set by a routine that found a line to act on; each pass clears it.
    uint8_t lineHandled = 0;
    // Filled by a step before its passes, read by its routine: a directory,
    // a whole line, or the scheduler command.
    char lineParam[LINE_PARAM_SIZE] = "";
    // Text that insertLineRoutine could not put right after its line, because
    // the line had no line end yet (the file's last line, or a piece of a
    // line longer than a buffer); the engine writes it once the line has
    // ended.
    const char* deferredText = nullptr;
    // Whether the last text a pass wrote ended a line (or nothing was
    // written), so text appended afterwards knows whether it needs a line
    // end first.
    bool outputAtLineStart = true;
    // Set by any open, read, write or close of the update that failed; the
    // step results alone do not tell (the scheduler step reports 0 on
    // success).
    bool ioFailed = false;

    // The texts the AUTOEXEC.BAT routines hand back in a line's place, each
    // routine's own.
    char pathResult[RESULT_BUFFER_SIZE] = "";
    char insertResult[RESULT_BUFFER_SIZE] = "";
    char schedulerResult[RESULT_BUFFER_SIZE] = "";

    // A pass over the PATH lines: the keyword and routine it stands for, and
    // the matches it has counted (a PATH after "@" included).  What it found:
    // the first PATH line has no room for the directory, and whether any
    // PATH line holds it already.
    struct PathPass {
        const char* keyword = nullptr;
        LineRoutine routine = nullptr;
        uint16_t matches = 0;
        bool lineFull = false;
        bool holdsDirectory = false;
    } path;

    // A CONFIG.SYS pass over one setting: its keyword and the form with HIGH
    // ("FILESHIGH="), or "" when it has none.
    struct SettingPass {
        const char* keyword = nullptr;
        char highKeyword[LINE_PARAM_SIZE] = "";
    } setting;

    // The file a step reads and the one it writes: one of each is open at a
    // time, as the steps run one after another.
    cfgmod::TextInput input;
    cfgmod::TextOutput output;
};

// AUTOEXEC.BAT
int createAutoexec(const char* destDir, const char* userName, int schedulerFlag);
int addToPath(const char* source, const char* target, const char* directory, Update& update);
int updateScheduler(const char* source, const char* target, int schedulerFlag, const char* destDir,
                    Update& update);
int setVariable(const char* source, const char* target, const char* name, const char* value,
                Update& update);
int removeVariable(const char* source, const char* target, const char* name, Update& update);
int insertAfterPath(const char* source, const char* target, const char* text, Update& update);
int setMemoryVariables(const char* file, const char* scratch, Update& update);

const char* pathLineRoutine(const char* line, uint16_t index, Update& update);
const char* setLineRoutine(const char* line, uint16_t index, Update& update);
const char* dropLineRoutine(const char* line, uint16_t index, Update& update);
const char* insertLineRoutine(const char* line, uint16_t index, Update& update);
const char* schedulerLineRoutine(const char* line, uint16_t index, Update& update);

// CONFIG.SYS
int createConfigSys();
int ensureLine(const char* source, const char* target, const char* keyword, const char* line,
               Update& update);
const char* keepLineRoutine(const char* line, uint16_t index, Update& update);

namespace cfgmod {

inline constexpr char ROOT_DIR[] = "C:\\";

// Whether this run of the installer has written AUTOEXEC.BAT (CONFIG.SYS)
// already.  Its backup then holds the text from before the run, or there was
// no file to back up; a later update in the same run leaves the backup alone.
struct SystemFilesWritten {
    bool autoexec = false;
    bool config = false;
};
extern ProgramState<SystemFilesWritten> systemFilesWritten;

inline bool isBlank(unsigned char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

inline char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool sameLetters(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

inline bool endsLine(const char* text) {
    size_t n = std::strlen(text);
    return n > 0 && text[n - 1] == '\n';
}

// The update's files: a failure of any open, read, write or close sets its
// ioFailed.  An open gives the update's input or output, or nullptr.
TextInput* openInput(const char* path, Update& update);
TextOutput* openOutput(const char* path, bool append, Update& update);
void closeInput(TextInput* in, Update& update);
void closeOutput(TextOutput* out, Update& update);
// `length` bytes as they stand, NUL bytes included.
bool writeBytes(TextOutput* out, const char* text, size_t length, Update& update);
bool writeText(TextOutput* out, const char* text, Update& update);
bool appendLine(TextOutput* out, const char* text, Update& update);
bool openStep(const char* source, const char* target, TextInput** in, TextOutput** out,
              Update& update);
void closeStep(TextInput* in, TextOutput* out, Update& update);

// A system file and its replacement.
bool copyText(char* dest, size_t size, const char* text);
void copyJoined(char* dest, size_t size, const char* directory, const char* name);
void removeFile(const char* path);
bool backupReadOnly(const char* path);
void chooseTempName(char* name, size_t size, const char* templ, Update& update);
bool finishNewFile(DosStream* out, const char* path, bool ok);
// Whether the system file is there: Absent only when DOS says the file is not
// found.  Any other failure of the query is Unknown, and the update leaves
// the file alone: taking it for absent would write a new one over it.
enum class Presence { Present, Absent, Unknown };
Presence systemFilePresence(const char* path);
bool putInPlace(const char* newText, const char* file, const char* backup);
bool replaceWithoutBackup(const char* newText, const char* file, const char* templ, Update& update);

}  // namespace cfgmod
