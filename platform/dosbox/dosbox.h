// Real DOS programs of the PC (a .COM file, or an .EXE with an MZ header,
// that is not one of the PC's own stand-ins) run in DOSBox, on the PC's own
// drives: each mounted as what it is once everything pending is on it, the
// PC's environment, current drive and directories and the command tail given
// exactly, the PC's text screen shown at the start and taken back at the end,
// and the exit code taken back as the errorlevel.  After DOSBox ends the PC
// reads its disks afresh, and the event record names the files the program
// made, wrote and deleted.
#pragma once

#include <string>

#include "platform/dos/program.h"

struct DosboxSettings {
    bool enabled = true;            // --no-dosbox turns it off
    std::string binary = "dosbox";  // --dosbox PATH; a name without a slash is looked up on PATH
    unsigned timeoutSeconds = 60;   // --dosbox-timeout; 0: none
    // DOSBox shows its window and takes the keys typed there; otherwise it runs
    // without one (SDL's dummy video), and a program that waits for a key
    // waits until the time limit.
    bool window = false;
};

// The settings a run of kinstall gives: a window only with an X display
// (SDL 1.2 has no Wayland back end) and never in a headless run.
DosboxSettings dosboxSettingsFor(bool enabled, const std::string& binary, unsigned timeoutSeconds,
                                 bool headless);

// From now on the command interpreter hands real DOS programs to DOSBox.
void registerDosbox(const DosboxSettings& settings);

// The hand-off itself, as the command interpreter calls it.
ForeignRun runInDosbox(const std::string& path, const std::string& tail);
