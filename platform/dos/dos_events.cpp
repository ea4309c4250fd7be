// What the DOS services tell the machine's event record: each call that
// names a file, each failed read or write, and each file written, at its
// close.
#include <map>
#include <string>

#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_internal.h"
#include "platform/pc/machine.h"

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

// The system files a program touched, as they were before it did.
struct SystemFileBefore {
    std::string host;
    bool existed = false;
    std::string text;
};
std::map<std::string, SystemFileBefore> systemFilesTouched;

// Larger than any system file; what lies beyond is not compared.
constexpr size_t SYSTEM_FILE_LIMIT = 256 * 1024;

// The image file of the disk in a drive, or "" when it is a folder.
std::string imageOfDrive(int drive) {
    Disk* disk = drive >= 0 && drive < DRIVE_COUNT ? insertedDisk(drives[drive]) : nullptr;
    return disk ? disk->imagePath() : "";
}

// "C:\AUTOEXEC.BAT" for a path naming a drive's AUTOEXEC.BAT or CONFIG.SYS.
std::string systemFileName(const char* path) {
    DosPath p;
    if (!path || !normalisePath(path, &p) || p.parts.size() != 1 ||
        (p.parts[0] != "AUTOEXEC.BAT" && p.parts[0] != "CONFIG.SYS")) {
        return "";
    }
    return std::string(1, static_cast<char>('A' + p.drive)) + ":\\" + p.parts[0];
}

// A system file's DOS text as it is now, whatever the disk.
bool readSystemFile(const std::string& name, std::string* host, std::string* text) {
    *host = dosHostPath(name.c_str());
    Disk* disk = insertedDisk(drives[name[0] - 'A']);
    if (!disk) {
        text->clear();
        return false;
    }
    return disk->readAside({name.substr(3)}, SYSTEM_FILE_LIMIT, text);
}

void watchSystemFile(const char* path) {
    std::string name = systemFileName(path);
    if (name.empty() || systemFilesTouched.count(name)) {
        return;
    }
    SystemFileBefore& b = systemFilesTouched[name];
    b.existed = readSystemFile(name, &b.host, &b.text);
}

}  // namespace

RecordedCall::RecordedCall(FileOp op, const char* path, const char* newPath)
    : op_(op), path_(path), newPath_(newPath), handle_(-1), serial_(errorSerial) {
    // A moment at which the front end may show what the program has drawn:
    // a long copy or rewrite is seen as it goes, between its calls.
    machineRefresh();
    if (op == FileOp::Open || op == FileOp::Create) {
        handlesBefore_ = handlesInUse();
    }
    if (op == FileOp::Open || op == FileOp::Create || op == FileOp::Delete ||
        op == FileOp::Rename) {
        watchSystemFile(path);
        watchSystemFile(newPath);
    }
}

RecordedCall::RecordedCall(FileOp op, int handle)
    : op_(op), path_(nullptr), newPath_(nullptr), handle_(handle), serial_(errorSerial) {
    machineRefresh();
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
        e.image = imageOfDrive(f.drive - 'A');
        e.detail = detail_;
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
        e.image = imageOfDrive(e.drive - 'A');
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

void recordSystemFileChanges() {
    std::map<std::string, SystemFileBefore> touched;
    touched.swap(systemFilesTouched);
    for (const auto& [name, before] : touched) {
        MachineEvent e;
        e.kind = EventKind::SystemFile;
        e.text = name;
        e.drive = name[0];
        e.image = imageOfDrive(name[0] - 'A');
        e.existedBefore = before.existed;
        e.before = before.text;
        e.existsAfter = readSystemFile(name, &e.host, &e.after);
        if (e.existedBefore != e.existsAfter || e.before != e.after) {
            eventRecord(std::move(e));
        }
    }
}

void forgetSystemFiles() {
    systemFilesTouched.clear();
}

}  // namespace dosi
