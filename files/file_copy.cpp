// FILE: the plain copy of an uncompressed distribution file.
#include <cstring>

#include "files/error.h"
#include "files/file.h"
#include "platform/dos/dos.h"
#include "screen/hooks.h"
#include "screen/screen.h"

void copyFileTime(int sourceHandle, int destHandle) {
    unsigned date = 0;
    unsigned time = 0;
    if (dosGetFileTime(sourceHandle, &date, &time) == 0) {
        dosSetFileTime(destHandle, date, time);
    }
}

namespace {

// Whether the destination is the source file itself (a destination typed as
// the source root): emptying it for the copy would lose it, and it holds
// what the copy would write already.
bool isItsOwnSource(const char* sourceRoot, const char* sourceName, const char* destDir,
                    const char* destName) {
    char source[JOINED_PATH_SIZE];
    char sourceTrue[128];
    char destTrue[128];
    const char* joined = joinPath(sourceRoot, sourceName);
    if (std::strlen(joined) >= sizeof source) {
        return false;
    }
    // joinPath returns one shared buffer, so the source path is copied out before the
    // destination's join overwrites it.
    std::strcpy(source, joined);
    // Both paths are compared in the form DOS resolves them to, so different spellings of one file
    // still match. If either cannot be resolved, the files count as different and the copy goes
    // ahead.
    return dosTrueName(source, sourceTrue, sizeof sourceTrue) == 0 &&
           dosTrueName(joinPath(destDir, destName), destTrue, sizeof destTrue) == 0 &&
           std::strcmp(sourceTrue, destTrue) == 0;
}

}  // namespace

int copyPlainFile(const char* sourceRoot, const char* sourceName, const char* destDir,
                  const char* destName, ProgressCallback progress) {
    uint32_t total = 0;
    unsigned char* buffer = static_cast<unsigned char*>(dosHeapAlloc(COPY_BUFFER_SIZE));
    if (buffer == nullptr) {
        installerHooks.lowMemoryPage();
        restoreFullScreen();
        dosExit(0);
    }

    int source;
    // Enter in the prompt leads to another try; F3 ends the program there, so the loop is left
    // only with an open source.
    while ((source = dosOpen(joinPath(sourceRoot, sourceName), DOS_READ)) < 0) {
        missingFilePrompt();
    }
    // Must come before dosCreate, which empties an existing file. Progress is not called on this
    // path.
    if (isItsOwnSource(sourceRoot, sourceName, destDir, destName)) {
        dosHeapFree(buffer);
        dosClose(source);
        return COPY_OK;
    }
    int dest = dosCreate(joinPath(destDir, destName), DOS_ATTR_NORMAL);
    if (dest < 0) {
        dosHeapFree(buffer);
        dosClose(source);
        return COPY_WRITE_FAILED;
    }

    int count;
    // A read shorter than the buffer ends the loop: 70,000 bytes arrive as 32,768, 32,768 and
    // 4,464. A source of exactly 32,768 bytes takes a second round with count 0, which reports the
    // same total again.
    do {
        count = dosRead(source, buffer, COPY_BUFFER_SIZE);
        // A full disk shows as fewer bytes written than asked. A failed read returns the same
        // code, and the partial destination stays on the disk.
        if (count < 0 || dosWrite(dest, buffer, static_cast<unsigned>(count)) != count) {
            dosHeapFree(buffer);
            dosClose(source);
            dosClose(dest);
            return COPY_WRITE_FAILED;
        }
        total += static_cast<uint32_t>(count);
        if (progress != nullptr) {
            progress(total);
        }
    } while (count == COPY_BUFFER_SIZE);

    // Stamped after the last write, while both handles are still open.
    copyFileTime(source, dest);

    dosHeapFree(buffer);
    dosClose(source);
    return dosClose(dest) != 0 ? COPY_WRITE_FAILED : COPY_OK;
}
