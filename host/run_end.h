// How a run of kinstall ended, told from the machine's event record: the
// installer ends with exit code 0 for most of its ways out, so the programs
// run, their exit codes, the files written, the DOS errors and the screen at
// the last key wait say what happened.  kinstall's exit status and the closing
// lines printed after the terminal is given back both come from here.
#pragma once

#include <string>
#include <vector>

#include "platform/pc/events.h"

// kinstall's exit statuses.  The table in --help and the README lists them.
enum RunStatus {
    STATUS_COMPLETED = 0,         // the completion page was shown
    STATUS_REPLAY_DIFFERS = 1,    // --replay --expect: a screen differs from the one kept
    STATUS_BAD_OPTIONS = 2,       // bad options, machine or terminal
    STATUS_ASSERTION = 3,         // an assertion in the installer
    STATUS_TEST_FAILED = 10,      // the failure page was shown
    STATUS_STOPPED_EARLY = 11,    // stopped before anything was copied
    STATUS_STOPPED_COPYING = 12,  // stopped, or at a media or space prompt, after copying began
    STATUS_DOS_ERROR = 13,        // a DOS error answered with Abort, or no destination
    STATUS_LOW_MEMORY = 14,       // too little memory for the installation or for the test
    STATUS_NOT_RUN = 15,          // a program could not be run (no DOSBox, Bad command)
    STATUS_REFUSED = 16,          // the installer refused its command line
    STATUS_PIECE_MISSING = 17,    // a split file's first piece was not in the destination
    STATUS_HANDOFF_FAILED = 18,   // HWTEST.BAT not written, or it did not start the installer
    STATUS_KEYS_RAN_OUT = 125,    // headless: the key script ran out
};

struct RunEnd {
    int status = 0;
    std::string how;  // one sentence for the user
};

// `commandStatus`: what the DOS command line ended with (the status of a run
// that never started the installer).  `keysRanOut`: a headless run whose key
// script was used up while a program waited for a key.
RunEnd runEnd(const std::vector<MachineEvent>& events, int commandStatus, bool keysRanOut);

// A run ended by a signal (`signal`: its name, such as "SIGTERM") as the
// record stands: where the installation had got to.  `status` is 128 + its
// number, as the shell sees it.  `page`: the page on the screen now, when
// the program works under one (else the page of the last key wait).
RunEnd signalEnd(const std::vector<MachineEvent>& events, const std::string& signal, int status,
                 const std::string& page = "");

// Where things are on the host, for the closing lines.
struct RunPlaces {
    RunPlaces(std::string folder = "", std::string note = "")
        : driveC(std::move(folder)), driveCNote(std::move(note)) {}
    std::string driveC;       // the host folder of drive C: ("" when the PC has none)
    std::string driveCNote;   // said after it (the demo's kept drive C:)
    std::string driveCImage;  // the image drive C: is, for imageDriveLines
    // The run was cut off (a signal): a file still open for writing holds
    // only part of what it was to hold, and is named so.
    bool cutShort = false;
};

// The first of the closing lines, which the log ends with too: how the run
// ended and its exit status, written as `status` gives it (a signal's ending
// gives the mark its handler fills in).
std::string endLine(const std::string& how, const std::string& status);
inline std::string endLine(const RunEnd& end) {
    return endLine(end.how, std::to_string(end.status));
}

// The closing lines: how the run ended (endLine), then drive C:, the installed
// files and the changed system files, each only when this run wrote there.
std::vector<std::string> closingLines(const std::vector<MachineEvent>& events, const RunEnd& end,
                                      const RunPlaces& places);

// What drive C: is ("the folder /c", "the hard-disk image c.img") as the
// closing lines say it, with the note after it when there is one.
std::string driveCLine(const std::string& what, const std::string& note);

// For a C: that is a disk image, by the DOS paths of the record: the files in
// C:\ this run wrote that are still there ("System files written in C:\ on
// the image IMAGE:", a line for each), nothing when it wrote none.
std::vector<std::string> imageSystemFileLines(const std::vector<MachineEvent>& events,
                                              const std::string& image);
// The image, the installed files by folder and the system files, from the
// record alone: what a run cut off says of a C: image it cannot read now.
std::vector<std::string> imageDriveLines(const std::vector<MachineEvent>& events,
                                         const RunPlaces& places);

// A disk critical error's name in words: "not ready", "write-protected"...
const char* criticalErrorName(int code);
// A DOS error code's name in words: "file not found", "write fault"...
const char* dosErrorName(int code);

// The exit-status table, one line a row, for --help and the README.
const char* exitStatusTable();
