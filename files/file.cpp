// FILE: joining paths, checking and creating the destination directory, and
// the disk-space arithmetic of the destination page and the copy driver.
#include "files/file.h"

#include <cctype>
#include <cstring>

#include "files/error.h"
#include "platform/dos/dos.h"
#include "platform/pc/program_state.h"
#include "platform/pc/text.h"

ProgramState<PathJoin> pathJoin;

char* joinPath(const char* directory, const char* name) {
    // A join that does not fit leaves the empty string: every open or status
    // query on it fails instead of reaching some other file.
    joinBounded(pathJoin->joinedPath, sizeof pathJoin->joinedPath, directory, name);
    return pathJoin->joinedPath;
}

long fileSize(const char* directory, const char* name) {
    DosFileStatus status;
    if (dosFileStatus(joinPath(directory, name), &status) != 0) {
        return -1;
    }
    return static_cast<long>(status.size);
}

namespace {

enum { WORK_PATH_SIZE = 80 };
// Where FILE's assertions stand in the module, as their messages give it.
enum { DRIVE_NAME_ASSERT_LINE = 495, DISK_FREE_ASSERT_LINE = 497 };

int driveNumber(char letter) {
    return upperAscii(letter) - 64;
}

bool isDriveLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// The drive is usable when its current directory can be read without a
// critical error on the way (the silent handler only records one).
bool driveReadable(int drive) {
    char current[WORK_PATH_SIZE];
    return dosGetCurDir(drive, current, sizeof current) == 0 &&
           errorPrompts->criticalErrorSeen == 0;
}

// 0 when the path names something that is not a directory, 1 when it is a
// directory or does not exist (a missing level can still be made).
int notInTheWay(const char* workPath) {
    DosFileStatus status;
    if (dosFileStatus(workPath, &status) == 0 && !status.isDirectory) {
        return 0;
    }
    return 1;
}

// Copies an optional drive prefix and root backslash of the path into the
// work path; returns the rest of the path.
const char* takeRoot(const char* path, char* workPath) {
    workPath[0] = '\0';
    if (isDriveLetter(path[0]) && path[1] == ':') {
        appendBounded(workPath, WORK_PATH_SIZE, path, 2);
        path += 2;
    }
    return path;
}

}  // namespace

int canCreateDirectory(const char* path) {
    dosSetCriticalHandler(silentErrorHandler);
    errorPrompts->criticalErrorSeen = 0;

    char workPath[WORK_PATH_SIZE];
    const char* rest = takeRoot(path, workPath);
    if (workPath[0] != '\0' && !driveReadable(driveNumber(workPath[0]))) {
        return 0;
    }
    if (*rest == '\\') {
        appendBounded(workPath, sizeof workPath, "\\", 1);
        ++rest;
    }
    if (*rest == '\0') {
        // A lone backslash or an empty path names no drive at all.
        if (!(isDriveLetter(workPath[0]) && workPath[1] == ':')) {
            return 0;
        }
        return driveReadable(driveNumber(workPath[0])) ? 1 : 0;
    }
    for (const char* separator; (separator = std::strchr(rest, '\\')) != nullptr;
         rest = separator + 1) {
        if (!appendBounded(workPath, sizeof workPath, rest, separator - rest)) {
            return 0;
        }
        if (!notInTheWay(workPath)) {
            return 0;
        }
        if (!appendBounded(workPath, sizeof workPath, "\\", 1)) {
            return 0;
        }
    }
    if (*rest == '\0') {
        return 1;
    }
    if (!appendBounded(workPath, sizeof workPath, rest, std::strlen(rest))) {
        return 0;
    }
    return notInTheWay(workPath);
}

namespace {

int makeLevel(const char* workPath) {
    DosFileStatus status;
    if (dosFileStatus(workPath, &status) == 0) {
        return status.isDirectory ? 1 : 0;
    }
    return dosMkdir(workPath) == 0 ? 1 : 0;
}

}  // namespace

int makeDirectoryPath(const char* path) {
    char workPath[WORK_PATH_SIZE];
    const char* rest = takeRoot(path, workPath);
    if (*rest == '\\') {
        appendBounded(workPath, sizeof workPath, "\\", 1);
        ++rest;
    }
    for (const char* separator; (separator = std::strchr(rest, '\\')) != nullptr;
         rest = separator + 1) {
        if (!appendBounded(workPath, sizeof workPath, rest, separator - rest) ||
            !makeLevel(workPath) || !appendBounded(workPath, sizeof workPath, "\\", 1)) {
            return 0;
        }
    }
    if (*rest != '\0') {
        if (!appendBounded(workPath, sizeof workPath, rest, std::strlen(rest)) ||
            !makeLevel(workPath)) {
            return 0;
        }
    }
    return 1;
}

namespace {

uint32_t clustersFor(uint32_t bytes, uint32_t cluster) {
    return bytes / cluster + (bytes % cluster != 0 ? 1 : 0);
}

}  // namespace

uint16_t ceilDiv(uint32_t dividend, uint32_t divisor) {
    return static_cast<uint16_t>(clustersFor(dividend, divisor));
}

int hasEnoughSpace(const char* directory) {
    // Only a letter names a drive: "@" would otherwise become drive 0, the
    // default drive, and pass a check meant for another one.
    if (!isDriveLetter(directory[0])) {
        return 0;
    }
    DiskFree spaceInfo;
    dosGetDiskFree(driveNumber(directory[0]), &spaceInfo);
    if (spaceInfo.sectorsPerCluster == 0xFFFF) {
        return 0;
    }
    // Counted in 32 bits, so that a cluster of 64 KB or a list of more than
    // 65,535 clusters cannot wrap round to a small number.
    uint32_t cluster = spaceInfo.bytesPerSector * spaceInfo.sectorsPerCluster;
    if (cluster == 0) {
        return 0;
    }
    uint32_t need = 0;
    for (unsigned i = 0; i < distribution->fileCount; ++i) {
        need += clustersFor(distribution->fileList[i].installedSize, cluster);
    }
    need += clustersFor(SPACE_EXTRA_BYTES, cluster) + SPACE_EXTRA_CLUSTERS;

    uint32_t have = spaceInfo.availClusters;
    DosFileStatus status;
    if (dosFileStatus(directory, &status) == 0) {
        for (unsigned i = 0; i < distribution->fileCount; ++i) {
            if (distribution->fileList[i].isContinuation != 0) {
                continue;
            }
            long size = fileSize(directory, distribution->fileList[i].destName);
            if (size != -1) {
                have += clustersFor(static_cast<uint32_t>(size), cluster);
            }
        }
    }
    return have >= need ? 1 : 0;
}

uint32_t diskTotalBytes(const char* drive) {
    if (drive[0] == '\0' || !(drive[1] == ':')) {
        dosAssertFail("drive[1] == ':'", "FILE", DRIVE_NAME_ASSERT_LINE);
    }
    DiskFree free;
    dosGetDiskFree(drive[0] - 64, &free);
    if (!(free.sectorsPerCluster != 0xFFFF)) {
        dosAssertFail("free.df_sclus != 0xFFFF", "FILE", DISK_FREE_ASSERT_LINE);
    }
    return static_cast<uint32_t>(free.totalClusters * free.bytesPerSector * free.sectorsPerCluster);
}
