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

// The whole DOS path a program's name for a file stands for, so that the
// record says where a relative name led; a name DOS cannot make sense of
// stays as it was given.
std::string wholeDosPath(const char* path) {
    DosPath p;
    if (!path || !normalisePath(path, &p)) {
        return path ? path : "";
    }
    std::string whole = std::string(1, static_cast<char>('A' + p.drive)) + ":\\";
    for (size_t i = 0; i < p.parts.size(); ++i) {
        whole += (i ? "\\" : "") + p.parts[i];
    }
    return whole;
}

bool validSlot(int h) {
    return h >= 0 && h < HANDLE_SLOTS;
}

// The system files a program touched: the text each had when it was first
// touched, or when it last took a new text that was recorded.
struct SystemFileBefore {
    std::string host;
    AsideRead state = AsideRead::NoFile;
    std::string text;
    // Written, renamed away, deleted or emptied through DOS since `text`.
    bool changed = false;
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

// A system file's DOS text as it is now, whatever the disk.  A drive with
// no disk in it holds no file.
AsideRead readSystemFile(const std::string& name, std::string* host, std::string* text) {
    *host = dosHostPath(name.c_str());
    Disk* disk = insertedDisk(drives[name[0] - 'A']);
    if (!disk) {
        text->clear();
        return AsideRead::NoFile;
    }
    return disk->readAside({name.substr(3)}, SYSTEM_FILE_LIMIT, text);
}

void watchSystemFile(const char* path) {
    std::string name = systemFileName(path);
    if (name.empty() || systemFilesTouched.count(name)) {
        return;
    }
    SystemFileBefore& b = systemFilesTouched[name];
    b.state = readSystemFile(name, &b.host, &b.text);
}

// The event of a system file from its text before to the text it has now,
// when they differ or either cannot be told.  `taken`: the file has just
// taken a new text through DOS.  What it has now becomes the text before.
void recordSystemFile(const std::string& name, SystemFileBefore& before, bool taken) {
    MachineEvent e;
    e.kind = EventKind::SystemFile;
    e.text = name;
    e.drive = name[0];
    e.image = imageOfDrive(name[0] - 'A');
    e.existedBefore = before.state == AsideRead::Text;
    e.unreadableBefore = before.state == AsideRead::Unreadable;
    e.before = before.text;
    AsideRead now = readSystemFile(name, &e.host, &e.after);
    e.existsAfter = now == AsideRead::Text;
    e.unreadableAfter = now == AsideRead::Unreadable;
    bool unknown = e.unreadableBefore || e.unreadableAfter;
    bool differs = e.existedBefore != e.existsAfter || e.before != e.after;
    before.state = now;
    before.text = e.after;
    bool changed = before.changed || taken;
    before.changed = false;
    if (unknown ? changed : differs) {
        eventRecord(std::move(e));
    }
}

void markSystemFileChanged(const std::string& path) {
    auto watched = systemFilesTouched.find(systemFileName(path.c_str()));
    if (watched != systemFilesTouched.end()) {
        watched->second.changed = true;
    }
}

// After a call that succeeded: a system file that took its new text is
// recorded now, so that a run which never gets to the program's end (a
// signal, a key script used up at the next page) still has it; one renamed
// away, deleted or emptied waits for the text that follows.
void systemFileCallDone(FileOp op, const std::string& path, const std::string& newPath,
                        bool wrote) {
    std::string name = systemFileName(path.c_str());
    auto watched = systemFilesTouched.find(name);
    if (op == FileOp::Rename) {
        if (watched != systemFilesTouched.end()) {
            watched->second.changed = true;
        }
        std::string into = systemFileName(newPath.c_str());
        auto target = systemFilesTouched.find(into);
        if (target != systemFilesTouched.end()) {
            recordSystemFile(into, target->second, true);
        }
        return;
    }
    if (watched == systemFilesTouched.end()) {
        return;
    }
    if (op == FileOp::Close && wrote) {
        recordSystemFile(name, watched->second, true);
    } else if (op == FileOp::Create || op == FileOp::Delete) {
        markSystemFileChanged(path);
    }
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
        e.text = wholeDosPath(path_);
        e.detail = newPath_ ? wholeDosPath(newPath_) : "";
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
    FileOp op = e.op;
    bool wrote = e.answer == 1;
    std::string path = e.text;
    std::string newPath = e.detail;
    eventRecord(std::move(e));
    if (!failed) {
        systemFileCallDone(op, path, newPath, op == FileOp::Close && wrote);
    } else if (op == FileOp::Write || op == FileOp::Close) {
        // What a write that failed left in a system file is told at the program's end.
        markSystemFileChanged(path);
    }
}

void recordSystemFileChanges() {
    std::map<std::string, SystemFileBefore> touched;
    touched.swap(systemFilesTouched);
    for (auto& [name, before] : touched) {
        recordSystemFile(name, before, false);
    }
}

void forgetSystemFiles() {
    systemFilesTouched.clear();
}

}  // namespace dosi
