// The machine's event record: what happened on the PC, in order, for those
// outside it (the host's closing lines, the installation log, a recorder).
// The machine writes it; a program running on the PC never sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class EventKind {
    ProgramStart,   // text: the program's path, detail: its arguments, host: the
                    // engine outside the PC that runs it ("DOSBox"), "" for the PC's own
    ProgramEnd,     // text: the program's path, code: its exit code (or the errorlevel
                    // the shell goes on with), host: as at its start, detail: how it
                    // was stopped when it did not end by itself
    ProgramNotRun,  // text: the program or the command, detail: why, in one line as
                    // the screen said it ("KVN: Bad command or file name")
    ProgramNote,    // text: the program's path, detail: what its run outside the PC
                    // brought to light (the engine's own output, its cost, a name
                    // it shows otherwise than the PC)
    FileOp,         // op, drive, text: the whole DOS path ("C:\KVNIMBRA\HWTEST.BAT"
                    // for a program that named it "HWTEST.BAT"), detail: the whole
                    // new path of a rename or the date and time set
                    // ("YYYY-MM-DD HH:MM:SS"),
                    // host: where it lies on the host (image: the image file
                    // of its disk, when it lies in one), code: 0 or the DOS error
                    // (39 for a write cut short by a full disk),
                    // handle; a close also gives bytes (written through the handle)
    CriticalError,  // drive, code: the error code, answer: the handler's answer,
                    // detail: the cause, when the machine knows more than the code
                    // says ("the image c.img is no disk the PC can read: ..."),
                    // image: the image file of the disk
    KeyWait,        // text: the screen (25 rows of 80 code-page bytes, '\n' after each)
    Key,            // code: the BIOS key word the program read
    DiskChange,     // drive, disk: the disk now in it (0-based), -1 when emptied
    SystemFile,     // a drive's AUTOEXEC.BAT or CONFIG.SYS changed while a program
                    // ran, recorded as the file takes its new text (a file renamed
                    // into its name, or the file written and closed) and, for what
                    // else changed it, as the program ends: drive, text: DOS path,
                    // host or image, before and after: its DOS text (with
                    // existedBefore, existsAfter; unreadableBefore or unreadableAfter
                    // when the host could not give that text, which is then empty)
};

// Status: a status query, recorded only when it fails for another reason than
// the name not being there.
enum class FileOp { Open, Create, Close, Read, Write, Delete, Rename, Mkdir, SetTime, Status };

struct MachineEvent {
    EventKind kind = EventKind::ProgramStart;
    int64_t timeUs = 0;  // wall clock, microseconds since 1970 (stamped on recording)
    FileOp op = FileOp::Open;
    int code = 0;
    int answer = 0;
    int handle = -1;
    char drive = 0;
    int disk = -1;
    uint64_t bytes = 0;
    std::string text;
    std::string detail;
    std::string host;
    std::string image;
    std::string before;
    std::string after;
    bool existedBefore = false;
    bool existsAfter = false;
    bool unreadableBefore = false;
    bool unreadableAfter = false;
};

// Appends an event (its time stamped now) and hands it to the listener.
void eventRecord(MachineEvent event);
const std::vector<MachineEvent>& machineEvents();
// Forgets what was recorded (a new machine, a new test).
void machineEventsClear();

// Sees every event as it is recorded (the log writes as the run goes).
typedef void (*EventListener)(const MachineEvent& event, void* context);
void machineSetEventListener(EventListener listener, void* context);
// More listeners beside that one (a log and a recorder at once), called in
// the order added; a few at most.  False when there is no room.
bool machineAddEventListener(EventListener listener, void* context);
void machineRemoveEventListener(EventListener listener, void* context);

// The screen of an event as lines of text, each without its trailing blanks.
std::vector<std::string> eventScreenRows(const MachineEvent& keyWait);
