// What the DOS services tell the machine's event record: each call that
// names a file, each failed read or write, and each file written, at its
// close.
#include <string>

#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_internal.h"

namespace dosi {

unsigned errorSerial = 0;

namespace {

constexpr int HANDLE_SLOTS = 32;

// What the record needs to say of an open file when it is closed.
struct OpenFile {
    std::string dosPath;
    std::string host;
    char drive = 0;
    bool written = false;
};
OpenFile openFiles[HANDLE_SLOTS];

uint32_t handlesInUse() {
    uint32_t mask = 0;
    for (int h = 0; h < HANDLE_SLOTS; ++h) {
        if (handleInUse(h)) {
            mask |= 1u << h;
        }
    }
    return mask;
}

char driveOf(const char* path) {
    DosPath p;
    return path && normalisePath(path, &p) ? static_cast<char>('A' + p.drive) : 0;
}

bool validSlot(int h) {
    return h >= 0 && h < HANDLE_SLOTS;
}

}  // namespace

RecordedCall::RecordedCall(FileOp op, const char* path, const char* newPath)
    : op_(op), path_(path), newPath_(newPath), handle_(-1), serial_(errorSerial) {
    if (op == FileOp::Open || op == FileOp::Create) {
        handlesBefore_ = handlesInUse();
    }
}

RecordedCall::RecordedCall(FileOp op, int handle)
    : op_(op), path_(nullptr), newPath_(nullptr), handle_(handle), serial_(errorSerial) {
    if (op == FileOp::Close && validSlot(handle) && openFiles[handle].written) {
        sizeAtClose_ = handleFileSize(handle);
    }
}

RecordedCall::~RecordedCall() {
    bool failed = errorSerial != serial_ || short_;
    bool onFile = handle_ < 0 || (validSlot(handle_) && !openFiles[handle_].dosPath.empty());
    if (op_ == FileOp::Write && (!failed || short_) && onFile && handle_ >= 0) {
        openFiles[handle_].written = true;
        if (!failed) {
            return;
        }
    }
    if ((op_ == FileOp::Read || op_ == FileOp::Write) && (!failed || !onFile)) {
        return;
    }
    if (op_ == FileOp::Status && (!failed || dosLastError() == DOSERR_FILE_NOT_FOUND ||
                                  dosLastError() == DOSERR_PATH_NOT_FOUND)) {
        return;  // a name looked for and not there is no event
    }
    MachineEvent e;
    e.kind = EventKind::FileOp;
    e.op = op_;
    e.code = short_ ? DOSERR_DISK_FULL : failed ? dosLastError() : 0;
    e.handle = handle_;
    if (handle_ >= 0) {
        if (!validSlot(handle_) || openFiles[handle_].dosPath.empty()) {
            return;  // the standard devices and handles never opened
        }
        OpenFile f = openFiles[handle_];
        e.text = f.dosPath;
        e.host = f.host;
        e.drive = f.drive;
        if (op_ == FileOp::Close) {
            e.bytes = sizeAtClose_ >= 0 ? static_cast<uint64_t>(sizeAtClose_) : 0;
            e.answer = f.written ? 1 : 0;
            openFiles[handle_] = OpenFile();
            if (!f.written && !failed) {
                return;  // a file only read: its open said enough
            }
        }
    } else {
        e.text = path_ ? path_ : "";
        e.detail = newPath_ ? newPath_ : "";
        e.drive = driveOf(path_);
        e.host = failed ? "" : dosHostPath(op_ == FileOp::Rename ? newPath_ : path_);
        if ((op_ == FileOp::Open || op_ == FileOp::Create) && !failed) {
            uint32_t added = handlesInUse() & ~handlesBefore_;
            for (int h = 0; h < HANDLE_SLOTS; ++h) {
                if (added & (1u << h)) {
                    openFiles[h] = {e.text, e.host, e.drive, op_ == FileOp::Create};
                    e.handle = h;
                }
            }
        }
    }
    eventRecord(std::move(e));
}

}  // namespace dosi
