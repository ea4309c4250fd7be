// The CONFIG.SYS update: each setting the installed program needs is kept
// when the file has it and added when it does not.
#include <cstdio>
#include <cstring>

#include "cfgmod/cfgmod.h"
#include "cfgmod/steps.h"
#include "files/file.h"

using namespace cfgmod;

const char* keepLineRoutine(const char* line, uint16_t, Update& update) {
    update.lineHandled = 1;
    return line;
}

namespace {

// DOS takes the last setting it reads, so a line appended after a setting
// lowers any higher value before it.  A setting counts in the forms the
// matcher knows and in DOS's further ones: the command with HIGH (into upper
// memory: FILESHIGH=40), and after "!" (carried out without asking), "?" or
// a menu number and "?" (asked for first).
const char* settingLineRoutine(const char* line, uint16_t index, Update& update) {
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
    const Update::SettingPass& setting = update.setting;
    if (matchKeyword(setting.keyword, command) == 0 ||
        (setting.highKeyword[0] != '\0' && matchKeyword(setting.highKeyword, command) == 0)) {
        return keepLineRoutine(line, index, update);
    }
    return line;
}

// "FILES=" gives "FILESHIGH="; a keyword without "=" has no such form.
void setSettingKeywords(const char* keyword, Update::SettingPass& setting) {
    setting.keyword = keyword;
    setting.highKeyword[0] = '\0';
    size_t n = std::strlen(keyword);
    if (n > 1 && keyword[n - 1] == '=' && n + 4 < sizeof setting.highKeyword) {
        std::snprintf(setting.highKeyword, sizeof setting.highKeyword, "%.*sHIGH=", int(n - 1),
                      keyword);
    }
}

}  // namespace

int ensureLine(const char* source, const char* target, const char* keyword, const char* line,
               Update& update) {
    TextInput* in;
    TextOutput* out;
    if (!openStep(source, target, &in, &out, update)) {
        return 0;
    }
    setSettingKeywords(keyword, update.setting);
    int result = filterFile(in, out, "*", settingLineRoutine, update);
    if (!update.lineHandled) {
        bool atLineStart = update.outputAtLineStart;
        closeOutput(out, update);
        out = openOutput(target, true, update);
        if (out != nullptr) {
            update.outputAtLineStart = atLineStart;
            if (!appendLine(out, line, update) || !writeText(out, "\n", update)) {
                update.ioFailed = true;
            }
        }
    }
    closeStep(in, out, update);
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
        systemFilesWritten->config = createConfigSys() == 1 || systemFilesWritten->config;
        return 1;
    }
    if (presence == Presence::Unknown) {
        return 1;
    }
    copyJoined(backup, sizeof backup, ROOT_DIR, "CONFIG.KVN");
    Update update;
    char t3[16];
    char next[16] = "";
    chooseTempName(t3, sizeof t3, "C:\\INSTL3XXXXXX", update);
    if (!update.ioFailed) {
        ensureLine(config, t3, "BUFFERS=", "buffers=30", update);
    }
    if (!update.ioFailed) {
        chooseTempName(next, sizeof next, "C:\\INSTL3XXXXXX", update);
    }
    if (!update.ioFailed) {
        ensureLine(t3, next, "FILES=", "files=10", update);
    }
    removeFile(t3);
    if (update.ioFailed) {
        removeFile(next);
        return 1;
    }
    // A second update in one run (the copy done again) keeps the backup of
    // the text from before the run.
    if (systemFilesWritten->config) {
        replaceWithoutBackup(next, config, "C:\\INSTL3XXXXXX", update);
        return 1;
    }
    dosUnlink(backup);
    if (dosRename(config, backup) == 0) {
        systemFilesWritten->config = putInPlace(next, config, backup);
        return 1;
    }
    if (!backupReadOnly(backup)) {
        removeFile(next);
        return 1;
    }
    // The old backup is read-only: the new text replaces CONFIG.SYS without
    // a new backup.
    systemFilesWritten->config = replaceWithoutBackup(next, config, "C:\\INSTL3XXXXXX", update);
    return 1;
}
