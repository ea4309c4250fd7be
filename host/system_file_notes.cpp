// The closing note on the system files, read from the machine's event record.
//
// An update is known by the names it works on: the system file and its
// temporary files (INSTL1 and INSTL2 for AUTOEXEC.BAT, INSTL3 for CONFIG.SYS).
// It went through when a temporary file was renamed to the system file's name,
// or the file was written anew and kept; it began when any of those names was
// used.  The last program that used them gives the account.
#include "host/system_file_notes.h"

#include "platform/dos/dos_errors.h"
#include "platform/pc/cp437.h"
#include "platform/pc/text.h"

namespace {

struct SystemFile {
    const char* path;
    const char* temps[2];
};

const SystemFile SYSTEM_FILES[] = {
    {"C:\\AUTOEXEC.BAT", {"C:\\INSTL1", "C:\\INSTL2"}},
    {"C:\\CONFIG.SYS", {"C:\\INSTL3", nullptr}},
};

bool isTemp(const SystemFile& f, const std::string& path) {
    for (const char* t : f.temps) {
        if (t && path.rfind(t, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::string errorText(int code) {
    switch (code) {
        case DOSERR_FILE_NOT_FOUND:
            return "the file is not there";
        case DOSERR_PATH_NOT_FOUND:
            return "the folder is not there";
        case DOSERR_TOO_MANY_OPEN:
            return "no file handle was free";
        case DOSERR_ACCESS_DENIED:
            return "access denied";
        case DOSERR_WRITE_PROTECT:
            return "the disk is write-protected";
        case DOSERR_NOT_READY:
            return "the drive is not ready";
        case DOSERR_WRITE_FAULT:
            return "write fault";
        case DOSERR_READ_FAULT:
            return "read fault";
        case DOSERR_DISK_FULL:
            return "the disk is full";
        default:
            return "DOS error " + std::to_string(code);
    }
}

std::string failureText(const MachineEvent& e) {
    std::string what;
    switch (e.op) {
        case FileOp::Open:
            what = "opening " + e.text;
            break;
        case FileOp::Create:
            what = "creating " + e.text;
            break;
        case FileOp::Close:
            what = "closing " + e.text;
            break;
        case FileOp::Read:
            what = "reading " + e.text;
            break;
        case FileOp::Write:
            what = "writing " + e.text;
            break;
        case FileOp::Delete:
            what = "deleting " + e.text;
            break;
        case FileOp::Rename:
            what = "renaming " + e.text + " to " + e.detail;
            break;
        case FileOp::Status:
            what = "reading the status of " + e.text;
            break;
        default:
            what = "a change to " + e.text;
            break;
    }
    return cp437ToUtf8(what) + " failed (" + errorText(e.code) + ")";
}

}  // namespace

std::vector<std::string> systemFileNotes(const std::vector<MachineEvent>& events) {
    std::vector<std::string> notes;
    for (const SystemFile& f : SYSTEM_FILES) {
        bool began = false;
        bool replaced = false;
        bool newProgram = false;
        const MachineEvent* failure = nullptr;
        for (const MachineEvent& e : events) {
            if (e.kind == EventKind::ProgramStart) {
                newProgram = true;
                continue;
            }
            if (e.kind != EventKind::FileOp) {
                continue;
            }
            std::string path = upperAscii(e.text);
            std::string renamedTo = upperAscii(e.detail);
            bool onFile = path == f.path;
            bool intoFile = e.op == FileOp::Rename && renamedTo == f.path;
            if (!onFile && !intoFile && !isTemp(f, path)) {
                continue;
            }
            if (newProgram) {
                // A program that works on the file again begins a new account.
                replaced = false;
                failure = nullptr;
                newProgram = false;
            }
            began = true;
            if (e.code != 0) {
                if (!failure) {
                    failure = &e;
                }
                continue;
            }
            if (intoFile && isTemp(f, path)) {
                replaced = true;  // the new text took the name
            } else if (onFile && e.op == FileOp::Close && e.answer == 1) {
                replaced = true;  // written anew
            } else if (onFile && e.op == FileOp::Delete) {
                replaced = false;  // a new file that failed went again
            }
        }
        if (began && !replaced) {
            notes.push_back(std::string(f.path) + " was left unchanged: " +
                            (failure ? failureText(*failure) : "a step of its update failed"));
        }
    }
    return notes;
}
