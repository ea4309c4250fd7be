// The DOS error codes a failed call leaves for dosLastError, numbered as DOS
// numbers them: programs compare against these values.
#pragma once

enum DosError : int {
    DOSERR_INVALID_FUNCTION = 1,  // an argument no call of that kind takes
    DOSERR_FILE_NOT_FOUND = 2,
    DOSERR_PATH_NOT_FOUND = 3,
    DOSERR_TOO_MANY_OPEN = 4,  // no handle free
    DOSERR_ACCESS_DENIED = 5,
    DOSERR_BAD_HANDLE = 6,
    DOSERR_NO_MEMORY = 8,
    DOSERR_BAD_MEMORY_BLOCK = 9,
    DOSERR_BAD_ACCESS_CODE = 12,
    DOSERR_INVALID_DRIVE = 15,
    DOSERR_NOT_SAME_DEVICE = 17,
    DOSERR_WRITE_PROTECT = 19,  // critical error n, answered with fail, leaves 19 + n
    DOSERR_NOT_READY = 21,
    DOSERR_SEEK = 25,
    DOSERR_WRITE_FAULT = 29,
    DOSERR_READ_FAULT = 30,
    DOSERR_GENERAL_FAILURE = 31,
    // Only in the machine's event record, for a short write: DOS tells the
    // program of a full disk by the count written alone.
    DOSERR_DISK_FULL = 39,
    DOSERR_FILE_EXISTS = 80,
};
