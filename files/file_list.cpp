// FILE: the distribution file list KV.001, records of 40 bytes read once
// into fileList.
#include <cstring>

#include "files/error.h"
#include "files/file.h"
#include "platform/dos/dos.h"
#include "screen/hooks.h"

ProgramState<DistributionList> distribution;

namespace {

enum { NAME_FIELD = 14 };

uint32_t littleEndian32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool isDeviceName(const char* name, size_t length) {
    static const char* const devices[] = {"CON",  "NUL",  "AUX",  "PRN",  "COM1", "COM2",
                                          "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    for (const char* dev : devices) {
        if (std::strlen(dev) == length) {
            bool same = true;
            for (size_t i = 0; i < length && same; ++i) {
                char c = name[i];
                same = (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c) == dev[i];
            }
            if (same) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// The record as it lies on the disk, little-endian whatever the host is.  A
// name field of 14 bytes without a NUL is cut to 13 characters, so that it
// can never run on into the next field.
void decodeFileListRecord(const unsigned char* raw, FileListEntry* entry) {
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

// A file name of the source root or the destination directory itself is one
// to eight characters, optionally a dot and one to three more, none that DOS
// refuses in a name (so no drive, no backslash, no "..").  A device name would
// reach the device, not a file.
const char* fileNameFault(const char* name) {
    // The characters first: they tell more of what is wrong than the dots do.
    for (const char* p = name; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < ' ') {
            return "holds a control character";
        }
        if (c == ' ') {
            return "holds a blank";
        }
        if (c == '\\' || c == '/') {
            return "holds a folder separator";
        }
        if (c == ':') {
            return "names a drive";
        }
        if (std::strchr("\"*+,;<=>?[]|", c) != nullptr) {
            return "holds a character DOS refuses in a file name";
        }
    }
    size_t base = 0;
    size_t ext = 0;
    bool dot = false;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '.') {
            if (dot) {
                return "has a second dot";
            }
            dot = true;
            continue;
        }
        ++(dot ? ext : base);
    }
    if (base == 0) {
        return dot ? "has nothing before its dot" : "is empty";
    }
    if (base > 8) {
        return "has more than 8 characters before its dot";
    }
    if (ext > 3) {
        return "has more than 3 characters after its dot";
    }
    if (dot && ext == 0) {
        return "ends in a dot";
    }
    if (isDeviceName(name, base)) {
        return "is the name of a device";
    }
    return nullptr;
}

namespace {

bool plainNames(const FileListEntry& entry) {
    return !fileNameFault(entry.sourceName) && !fileNameFault(entry.destName);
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
    FileListEntry entries[FILE_LIST_MAX];
    for (;;) {
        int count = readList(sourceRoot, raw);
        // A record whose names could lead out of the directory it is read
        // from or written to is damaged, as an unreadable list is.
        bool ok = count >= 0 && count % FILE_LIST_RECORD_BYTES == 0;
        for (int i = 0; ok && i < count / FILE_LIST_RECORD_BYTES; ++i) {
            decodeFileListRecord(raw + i * FILE_LIST_RECORD_BYTES, &entries[i]);
            ok = plainNames(entries[i]);
        }
        if (ok) {
            distribution->fileCount = static_cast<uint16_t>(count / FILE_LIST_RECORD_BYTES);
            break;
        }
        missingFilePrompt();
    }
    std::memcpy(distribution->fileList, entries, distribution->fileCount * sizeof(FileListEntry));

    dosSetCriticalHandler(previous);
    return 1;
}
