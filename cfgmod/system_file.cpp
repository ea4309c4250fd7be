// CFGMOD's safe replacement of a system file: temporary names, the backup,
// and putting the new text in place.
//
// Every update writes its complete new text into temporary files in C:\ and
// only then swaps it in by renames, so that a failure at any point leaves the
// system file holding either its old text or the complete new one.
#include <cstring>

#include "cfgmod/steps.h"
#include "files/file.h"
#include "platform/dos/dos_errors.h"

namespace cfgmod {

ProgramState<SystemFilesWritten> systemFilesWritten;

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
void chooseTempName(char* name, size_t size, const char* templ, Update& update) {
    if (!copyText(name, size, templ) || dosMakeTempName(name) == nullptr) {
        name[0] = '\0';
        update.ioFailed = true;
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

Presence systemFilePresence(const char* path) {
    DosFileStatus status;
    if (dosFileStatus(path, &status) == 0) {
        return status.isDirectory ? Presence::Unknown : Presence::Present;
    }
    return dosLastError() == DOSERR_FILE_NOT_FOUND ? Presence::Absent : Presence::Unknown;
}

namespace {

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

}  // namespace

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

// The new text takes the file's name and no backup is made: the old file
// steps aside under a free name from the template until the new one has its
// name, and is removed then.  True when the file holds the new text.
bool replaceWithoutBackup(const char* newText, const char* file, const char* templ,
                          Update& update) {
    char aside[16];
    chooseTempName(aside, sizeof aside, templ, update);
    if (aside[0] == '\0' || dosRename(file, aside) != 0) {
        removeFile(newText);
        return false;
    }
    if (putInPlace(newText, file, aside)) {
        removeFile(aside);
        return true;
    }
    return false;
}

}  // namespace cfgmod
