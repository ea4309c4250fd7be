// Inside CFGMOD: the steps the two updates are made of and their line
// routines (each step rewrites one file into another), and what the module's
// files share: the state of the current update, the stream writes that keep
// it, and the safe replacement of a system file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cfgmod/filter.h"
#include "platform/dos/dos.h"

// AUTOEXEC.BAT
int createAutoexec(const char* destDir, const char* userName, int schedulerFlag);
int addToPath(const char* source, const char* target, const char* directory);
int updateScheduler(const char* source, const char* target, int schedulerFlag, const char* destDir);
int setVariable(const char* source, const char* target, const char* name, const char* value);
int removeVariable(const char* source, const char* target, const char* name);
int insertAfterPath(const char* source, const char* target, const char* text);
int setMemoryVariables(const char* file, const char* scratch);

const char* pathLineRoutine(const char* line, uint16_t index);
const char* setLineRoutine(const char* line, uint16_t index);
const char* dropLineRoutine(const char* line, uint16_t index);
const char* insertLineRoutine(const char* line, uint16_t index);
const char* schedulerLineRoutine(const char* line, uint16_t index);

// CONFIG.SYS
int createConfigSys();
int ensureLine(const char* source, const char* target, const char* keyword, const char* line);
const char* keepLineRoutine(const char* line, uint16_t index);

namespace cfgmod {

inline constexpr char ROOT_DIR[] = "C:\\";

// Text that insertLineRoutine could not put right after its line, because the
// line had no line end yet (the file's last line, or a piece of a line longer
// than a buffer); the engine writes it once the line has ended.
extern const char* deferredText;

// Whether the last text a pass wrote ended a line (or nothing was written),
// so text appended afterwards knows whether it needs a line end first.
extern bool outputAtLineStart;

// Set by any open, read, write or close of the current update that failed;
// the step results alone do not tell (the scheduler step reports 0 on success).
extern bool ioFailed;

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

// Streams of the current update: a failure of any of them sets ioFailed.
DosStream* openStream(const char* path, const char* mode);
void closeStream(DosStream* stream);
bool writeText(DosStream* out, const char* text);
bool appendLine(DosStream* out, const char* text);
bool openStep(const char* source, const char* target, DosStream** in, DosStream** out);
void closeStep(DosStream* in, DosStream* out);

// Whether this run of the installer has written AUTOEXEC.BAT (CONFIG.SYS)
// already.  Its backup then holds the text from before the run, or there was
// no file to back up; a later update in the same run leaves the backup alone.
extern bool autoexecWritten;
extern bool configWritten;

// The texts the AUTOEXEC.BAT line routines hand back, emptied.
void resetRoutineResults();

// A system file and its replacement.
bool copyText(char* dest, size_t size, const char* text);
void copyJoined(char* dest, size_t size, const char* directory, const char* name);
void removeFile(const char* path);
bool backupReadOnly(const char* path);
void chooseTempName(char* name, size_t size, const char* templ);
bool finishNewFile(DosStream* out, const char* path, bool ok);
// Whether the system file is there: Absent only when DOS says the file is not
// found.  Any other failure of the query is Unknown, and the update leaves
// the file alone: taking it for absent would write a new one over it.
enum class Presence { Present, Absent, Unknown };
Presence systemFilePresence(const char* path);
bool putInPlace(const char* newText, const char* file, const char* backup);
bool replaceWithoutBackup(const char* newText, const char* file, const char* templ);

}  // namespace cfgmod
