// FILE: paths, directories and disk space; the distribution file list; the
// plain and the decompressing file copy.
#pragma once

#include <cstdint>

#include "platform/pc/program_state.h"

struct FileListEntry {
    char sourceName[14];
    char destName[14];
    uint32_t sourceSize;
    uint32_t installedSize;
    uint8_t isContinuation;
    uint8_t isCompressed;
    uint8_t diskSmallSet;
    uint8_t diskLargeSet;
};
static_assert(sizeof(FileListEntry) == 40, "a file-list record is 40 bytes on disk");

// A record's disk in each set: the installer reads the small set's number
// when the source disk holds fewer bytes than SMALL_SET_DISK_BYTES (its total
// capacity), the large set's otherwise.
constexpr uint32_t SMALL_SET_DISK_BYTES = 380000;

enum { FILE_LIST_RECORD_BYTES = 40 };
enum { FILE_LIST_MAX = 25, FILE_LIST_BYTES = FILE_LIST_MAX * FILE_LIST_RECORD_BYTES };
// The distribution's file list as loadFileList read it from KV.001, and the
// number of its records; empty at each load.
struct DistributionList {
    FileListEntry fileList[FILE_LIST_MAX];
    uint16_t fileCount;
};
extern ProgramState<DistributionList> distribution;

// How loadFileList reads a record of KV.001 and judges its two names (the
// packer's tools judge a list by the same two).  A record is taken only when
// neither name has a fault.
void decodeFileListRecord(const unsigned char* raw, FileListEntry* entry);
// Why the name is not a plain file name of one folder, as a phrase ("has a
// second dot"); nullptr when it is one.
const char* fileNameFault(const char* name);

enum { JOINED_PATH_SIZE = 80 };
// The one buffer of joinPath, which the next join overwrites.
struct PathJoin {
    char joinedPath[JOINED_PATH_SIZE];
};
extern ProgramState<PathJoin> pathJoin;

enum { SPACE_EXTRA_BYTES = 9787, SPACE_EXTRA_CLUSTERS = 3 };
enum { COPY_BUFFER_SIZE = 32768 };

typedef void (*ProgressCallback)(uint32_t bytesRead);

char* joinPath(const char* directory, const char* name);
long fileSize(const char* directory, const char* name);
int canCreateDirectory(const char* path);
int makeDirectoryPath(const char* path);
uint16_t ceilDiv(uint32_t dividend, uint32_t divisor);
int hasEnoughSpace(const char* directory);
uint32_t diskTotalBytes(const char* drive);

int loadFileList(const char* sourceRoot);

// Gives the destination the source's date and time of last modification; a
// date that cannot be read is not stamped on the copy as 0.
void copyFileTime(int sourceHandle, int destHandle);

// Results of the two copies (the plain copy gives only the first two).
enum { COPY_OK = 0, COPY_WRITE_FAILED = 1, COPY_DAMAGED_SOURCE = 2 };

int copyPlainFile(const char* sourceRoot, const char* sourceName, const char* destDir,
                  const char* destName, ProgressCallback progress);
// The decompressing copy of one file of the distribution, or of one piece of
// a file split over disks (a continuation appends to the destination).
int copyCompressedFile(const char* sourceRoot, const char* sourceName, const char* destDir,
                       const char* destName, uint8_t isContinuation, ProgressCallback progress);
