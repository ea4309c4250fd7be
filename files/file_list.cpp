// FILE: the distribution file list KV.001, records of 40 bytes read once
// into fileList.
#include <cstring>

#include "files/error.h"
#include "files/file.h"
#include "platform/dos/dos.h"
#include "screen/hooks.h"

namespace {

enum { RECORD_BYTES = 40, NAME_FIELD = 14 };

uint32_t littleEndian32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The record as it lies on the disk, little-endian whatever the host is.  A
// name field of 14 bytes without a NUL is cut to 13 characters, so that it
// can never run on into the next field.
void decodeRecord(const unsigned char* raw, FileListEntry* entry) {
    std::memcpy(entry->sourceName, raw, NAME_FIELD);
    entry->sourceName[NAME_FIELD - 1] = '\0';
    std::memcpy(entry->destName, raw + 14, NAME_FIELD);
    entry->destName[NAME_FIELD - 1] = '\0';
    entry->sourceSize = littleEndian32(raw + 28);
    entry->installedSize = littleEndian32(raw + 32);
    entry->isContinuation = raw[36];
    entry->isCompressed = raw[37];
    entry->diskSmallSet = raw[38];
    entry->diskLargeSet = raw[39];
}

// Bytes read from KV.001, or -1 when it cannot be opened or read.
int readList(const char* sourceRoot, unsigned char* raw) {
    int handle = dosOpen(joinPath(sourceRoot, "KV.001"), DOS_READ);
    if (handle < 0) {
        return -1;
    }
    int count = dosRead(handle, raw, FILE_LIST_BYTES);
    dosClose(handle);
    return count;
}

}  // namespace

int loadFileList(const char* sourceRoot) {
    CriticalErrorHandler previous = dosGetCriticalHandler();
    dosSetCriticalHandler(floppyErrorHandler);
    *installerHooks.currentDisk = 1;

    unsigned char raw[FILE_LIST_BYTES];
    int count;
    while ((count = readList(sourceRoot, raw)) < 0 || count % RECORD_BYTES != 0) {
        missingFilePrompt();
    }
    fileCount = static_cast<uint16_t>(count / RECORD_BYTES);
    for (unsigned i = 0; i < fileCount; ++i) {
        decodeRecord(raw + i * RECORD_BYTES, &fileList[i]);
    }

    dosSetCriticalHandler(previous);
    return 1;
}
