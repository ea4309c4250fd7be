// kinstall's command line: the machine profile (a profile file and
// overrides), the front end, and the DOS command line to run.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/pc/machine.h"

struct RunOptions {
    MachineProfile profile;
    bool headless = false;
    bool haveKeys = false;
    std::string keyScript;
    std::string snapshotDir;
    bool demo = false;
    std::string demoSet = "large";  // which disk set of the demo: small or large
    bool demoFresh = false;         // the demo's kept drive C: made afresh from its seed
    bool help = false;
    bool commandGiven = false;
    bool currentDriveGiven = false;
    // Which source (the command line, a profile's path) gave each drive
    // letter its folders: one source may give a drive once.
    std::map<char, std::string> driveSource;
    std::string recordFile;       // the terminal's keys and disk changes, as a key script
    std::string replayFile;       // a recording to replay headless
    std::string expectDir;        // the snapshots a replay must show
    std::string htmlFile;         // a headless run's screens as one page
    std::string logFile;          // the installation log
    std::string screenshotDir;    // pictures of the screen
    std::string renderFile;       // a text snapshot to draw ...
    std::string outputFile;       // ... into this picture
    bool noDosbox = false;        // real DOS programs are not run
    std::string dosboxBinary;     // the DOSBox that runs them ("": dosbox on PATH)
    unsigned dosboxTimeout = 60;  // seconds one may run in DOSBox, 0: no limit
};

// Parses the arguments after the program name.  False with one clear line in
// *error.  A profile file given with --profile is read where it stands, so
// later options override it.
bool parseOptions(const std::vector<std::string>& args, RunOptions* options, std::string* error);

// Applies one option (name without the leading dashes) with its value, given
// by source (the command line, or a profile's path).
bool applyOption(const std::string& name, const std::string& value, const std::string& baseDir,
                 const std::string& source, RunOptions* options, std::string* error);

// What only the options as a whole can tell: false with a message naming the
// option when the current drive given is none of the PC's drives.
bool checkRunOptions(const RunOptions& options, std::string* error);

// Reads a profile file: one option a line, "name value" (or "name" for a flag),
// '#' starts a comment; relative folders are taken from the file's folder.
bool readProfileFile(const std::string& path, RunOptions* options, std::string* error);

const char* usageText();

// The machine of a run as the words of a key script's profile line: the demo
// set, memory, DOS version, display and the other settings of the PC, never a
// host folder.  Each word is an option without its dashes, "name=value" or a
// flag's name.
std::string profileWords(const RunOptions& options);
// Applies such words.  Only the options that describe the machine are taken;
// the demo set is for the caller, which loads the demo's profile first.
bool applyProfileWords(const std::string& words, RunOptions* options, std::string* error);
