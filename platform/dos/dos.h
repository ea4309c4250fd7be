// DOS services of the emulated PC: files and streams on drives mapped onto
// host folders, directories, disk space, the environment, memory, and the
// critical-error hook.  Paths are DOS paths ("A:\KV.001", "C:\KVNIMBRA\..").
// A DOS path can never reach anything outside the folders mapped as drives.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos_errors.h"

// ---- the program's end ---------------------------------------------------
// Ends the running program with an exit code (the errorlevel).
[[noreturn]] void dosExit(int code);
// The runtime's assertion report: message to the error output, exit code 3.
[[noreturn]] void dosAssertFail(const char* condition, const char* module, int line);
// Output to the standard handles of the running program: 1 standard output,
// 2 error output.  Both go to the console, and to the front end.  The bytes
// go as they are: a line feed alone only moves the cursor down.
void dosStdWrite(int handle, const char* text, size_t len);
// The same as a program's text-mode stdout and stderr write it: every line
// feed goes out as carriage return and line feed.
void dosStdWriteText(int handle, const char* text, size_t len);

// ---- handles ---------------------------------------------------------------
// Handles 0-4 are the standard devices (1 standard output, 2 error output,
// which go to the console); files get 5 and up.  -1 means failure.
enum { DOS_READ = 0, DOS_WRITE = 1, DOS_READWRITE = 2 };
enum { DOS_SEEK_SET = 0, DOS_SEEK_CUR = 1, DOS_SEEK_END = 2 };
enum { DOS_ATTR_NORMAL = 0x00, DOS_ATTR_READONLY = 0x01, DOS_ATTR_DIRECTORY = 0x10 };

int dosOpen(const char* path, int access);              // existing file
int dosCreate(const char* path, unsigned attributes);   // create or empty
int dosRead(int handle, void* buffer, unsigned count);  // bytes read, -1
int dosWrite(int handle, const void* buffer,
             unsigned count);                       // bytes written (short when full), -1
int dosClose(int handle);                           // 0, -1
long dosSeek(int handle, long offset, int whence);  // new position, -1
// DOS packed date and time (2-second resolution).
int dosGetFileTime(int handle, unsigned* date, unsigned* time);  // 0, -1
int dosSetFileTime(int handle, unsigned date, unsigned time);    // 0, -1
// The DOS error code of the last failed call (platform/dos/dos_errors.h).
int dosLastError();

// ---- names -----------------------------------------------------------------
struct DosFileStatus {
    bool isDirectory;
    bool readOnly;
    uint32_t size;
};
// A directory search for the exact name: a drive's root has no status.
int dosFileStatus(const char* path, DosFileStatus* status);  // 0, -1
int dosMkdir(const char* path);                              // 0, -1
int dosChdir(const char* path);                              // 0, -1
int dosUnlink(const char* path);                             // 0, -1
int dosRename(const char* oldPath, const char* newPath);     // 0, -1 (new name taken)
// The canonical name of a path (INT 21h function 60h): drive letter, colon
// and the full path from the root, in upper case, with "." and ".." taken
// out.  Two names of one file give the same canonical name: a link inside
// the drive names its target.  0, -1 (a refused name or too small a buffer).
int dosTrueName(const char* path, char* buffer, size_t size);
// Fills the six X's at the end of the template with two letters, a dot and
// three letters (AA.AAA, AA.AAB, ...): the first that names no file.  Returns
// the template, or nullptr when every name is taken.
char* dosMakeTempName(char* templ);

// ---- drives ----------------------------------------------------------------
int dosGetDrive();            // current drive, 0 = A
void dosSetDrive(int drive);  // 0 = A
// Current directory of a drive (0 = default, 1 = A) without drive letter or
// leading backslash ("" at the root).  0, -1 when the drive is not usable.
int dosGetCurDir(int drive, char* buffer, size_t size);

struct DiskFree {
    unsigned availClusters;
    unsigned totalClusters;
    unsigned bytesPerSector;
    unsigned sectorsPerCluster;  // 0xFFFF when the query failed
};
void dosGetDiskFree(int drive, DiskFree* info);  // drive 0 = default, 1 = A

// ---- environment, version ----------------------------------------------------
const char* dosGetEnv(const char* name);              // nullptr when not set
void dosSetEnv(const char* name, const char* value);  // value nullptr removes
void dosGetVersion(int* major, int* minor);

// ---- memory ----------------------------------------------------------------
// The program heap (the runtime's malloc); nullptr when exhausted.
void* dosHeapAlloc(size_t bytes);
void dosHeapFree(void* block);
// DOS memory blocks in 16-byte paragraphs, outside the program's data.
void* dosAllocParagraphs(unsigned paragraphs);
void dosFreeParagraphs(void* block);
size_t dosParagraphBlocksInUse();  // for checks: blocks not yet given back

// ---- critical errors -------------------------------------------------------
// The handler gets the error code and the device word (bit 15 clear for a
// disk error, low byte the drive, 0 = A) and answers with the action.
enum { CRIT_IGNORE = 0, CRIT_RETRY = 1, CRIT_ABORT = 2, CRIT_FAIL = 3 };
enum {
    CRIT_ERR_WRITE_PROTECT = 0,
    CRIT_ERR_NOT_READY = 2,
    CRIT_ERR_WRITE_FAULT = 10,
    CRIT_ERR_READ_FAULT = 11,
    CRIT_ERR_GENERAL = 12
};
// A disk write sets bit 8 (AH bit 0), as DOS does.  Ignore makes a status
// query report "not found", the current-directory query succeed with an empty
// path, a read return 0 bytes and a write report 0 bytes written; opening,
// creating and the other name services fail as on fail, and the disk-free
// query gives 0xFFFF.  Abort ends the program with exit code 0.
typedef int (*CriticalErrorHandler)(int errorCode, int ax);
CriticalErrorHandler dosGetCriticalHandler();
void dosSetCriticalHandler(CriticalErrorHandler handler);
// The system's own handler (the one in force when a program starts).
int dosDefaultCriticalHandler(int errorCode, int ax);

// ---- text and binary streams -----------------------------------------------
// Modes as the C runtime spells them: "r", "w", "a", with "t" (default) or "b".
// Text streams write CR LF for LF, drop CR on reading, and end at Ctrl-Z.
struct DosStream;
DosStream* dosFopen(const char* path, const char* mode);
int dosFclose(DosStream* stream);  // 0, -1 (EOF)
char* dosFgets(char* buffer, int size, DosStream* stream);
int dosFputs(const char* text, DosStream* stream);  // >= 0, -1
int dosFprintf(DosStream* stream, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int dosVfprintf(DosStream* stream, const char* fmt, va_list args);
void dosRewind(DosStream* stream);
int dosFerror(DosStream* stream);
int dosFileno(DosStream* stream);
