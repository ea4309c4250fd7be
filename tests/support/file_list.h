// Distribution file lists as the tests write them: one record at a time,
// then the bytes of the list file.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "files/file.h"

namespace kvtest {

// One record: the names, the sizes, the disk in each set, the flags.
inline FileListEntry record(const char* source, const char* dest, uint32_t sourceSize,
                            uint32_t installedSize, uint8_t small, uint8_t large,
                            uint8_t compressed = 0, uint8_t continuation = 0) {
    FileListEntry e;
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.sourceName, source, std::min<size_t>(std::strlen(source), 13));
    std::memcpy(e.destName, dest, std::min<size_t>(std::strlen(dest), 13));
    e.sourceSize = sourceSize;
    e.installedSize = installedSize;
    e.isContinuation = continuation;
    e.isCompressed = compressed;
    e.diskSmallSet = small;
    e.diskLargeSet = large;
    return e;
}

// The list file that holds the records, in order.
inline std::string fileListBytes(const std::vector<FileListEntry>& entries) {
    std::string out;
    for (const FileListEntry& e : entries) {
        out.append(reinterpret_cast<const char*>(&e), sizeof e);
    }
    return out;
}

}  // namespace kvtest
