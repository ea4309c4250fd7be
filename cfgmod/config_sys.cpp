// The CONFIG.SYS update: each setting the installed program needs is kept
// when the file has it and added when it does not.
#include "cfgmod/cfgmod.h"
#include "cfgmod/steps.h"
#include "files/file.h"

using namespace cfgmod;

const char* keepLineRoutine(const char* line, uint16_t) {
    lineHandled = 1;
    return line;
}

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
    Presence presence = systemFilePresence(config);
    if (presence == Presence::Absent) {
        createConfigSys();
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
