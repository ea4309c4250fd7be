// The CONFIG.SYS update: each setting the installed program needs is kept
// when the file has it and added when it does not.
#include <cstdio>
#include <cstring>

#include "cfgmod/cfgmod.h"
#include "cfgmod/steps.h"
#include "files/file.h"

using namespace cfgmod;

const char* keepLineRoutine(const char* line, uint16_t) {
    lineHandled = 1;
    return line;
}

namespace {

// DOS takes the last setting it reads, so a line appended after a setting
// lowers any higher value before it.  A setting counts in the forms the
// matcher knows and in DOS's further ones: the command with HIGH (into upper
// memory: FILESHIGH=40), and after "!" (carried out without asking), "?" or
// a menu number and "?" (asked for first).
const char* settingKeyword = nullptr;
char settingHighKeyword[LINE_PARAM_SIZE];

const char* settingLineRoutine(const char* line, uint16_t index) {
    const char* command = line;
    while (isBlank(static_cast<unsigned char>(*command))) {
        ++command;
    }
    if (*command == '!') {
        ++command;
    } else {
        const char* digits = command;
        while (*digits >= '0' && *digits <= '9') {
            ++digits;
        }
        if (*digits == '?') {
            command = digits + 1;
        }
    }
    if (matchKeyword(settingKeyword, command) == 0 ||
        (settingHighKeyword[0] != '\0' && matchKeyword(settingHighKeyword, command) == 0)) {
        return keepLineRoutine(line, index);
    }
    return line;
}

// "FILES=" gives "FILESHIGH="; a keyword without "=" has no such form.
void setSettingKeywords(const char* keyword) {
    settingKeyword = keyword;
    settingHighKeyword[0] = '\0';
    size_t n = std::strlen(keyword);
    if (n > 1 && keyword[n - 1] == '=' && n + 4 < sizeof settingHighKeyword) {
        std::snprintf(settingHighKeyword, sizeof settingHighKeyword, "%.*sHIGH=", int(n - 1),
                      keyword);
    }
}

}  // namespace

int ensureLine(const char* source, const char* target, const char* keyword, const char* line) {
    DosStream* in;
    DosStream* out;
    if (!openStep(source, target, &in, &out)) {
        return 0;
    }
    setSettingKeywords(keyword);
    int result = filterFile(in, out, "*", settingLineRoutine);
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
    Presence presence = systemFilePresence(config);
    if (presence == Presence::Absent) {
        configWritten = createConfigSys() == 1 || configWritten;
        return 1;
    }
    if (presence == Presence::Unknown) {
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
    // A second update in one run (the copy done again) keeps the backup of
    // the text from before the run.
    if (configWritten) {
        replaceWithoutBackup(next, config, "C:\\INSTL3XXXXXX");
        ioFailed = false;
        return 1;
    }
    dosUnlink(backup);
    if (dosRename(config, backup) == 0) {
        configWritten = putInPlace(next, config, backup);
        return 1;
    }
    if (!backupReadOnly(backup)) {
        removeFile(next);
        return 1;
    }
    // The old backup is read-only: the new text replaces CONFIG.SYS without
    // a new backup.
    configWritten = replaceWithoutBackup(next, config, "C:\\INSTL3XXXXXX");
    ioFailed = false;
    return 1;
}
