// kinstall's command line: the machine profile (a profile file and
// overrides), the front end, and the DOS command line to run.
#pragma once

#include <string>
#include <vector>

#include "platform/pc/machine.h"

struct RunOptions {
    MachineProfile profile;
    std::string pc;  // the period PC (--pc) the profile began as, "" for none
    bool headless = false;
    bool haveKeys = false;
    std::string keyScript;
    bool autoDisks = false;  // headless: each disk a media prompt names is put in
    std::string snapshotDir;
    bool demo = false;
    bool demoImages = false;  // the demo from its floppy images, onto a hard-disk image
    std::string demoSet;      // which disk set of the demo: small, large; empty: not given
    bool demoFresh = false;   // the demo's kept drive C: made afresh from its seed
    bool help = false;
    bool commandGiven = false;
    bool currentDriveGiven = false;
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

// One option as read from the command line, a profile's line or a
// recording's profile line, not yet applied.
struct GivenOption {
    std::string name;  // without the leading dashes
    std::string value;
    std::string baseDir;  // relative folders are taken from here
    std::string where;    // what its refusal starts with: "PATH:LINE: ", "profile: " or ""
};

// Options as read.  The choices (--demo, --demo-images, --demo-set,
// --replay) say which machine and which keys the settings go over, so they
// are applied before every setting, wherever they stand.  A profile file
// given with --profile is read where it stands: its lines join the groups
// there, and later options override them.
struct GivenOptions {
    std::vector<GivenOption> choices;
    std::vector<GivenOption> settings;  // in the order given
    bool commandGiven = false;
    std::string commandLine;  // what follows --
};

// Reads the arguments after the program name.  False with one clear line in
// *error for what can be told without applying a value: an unknown option,
// a missing value, a drive given twice by one source, a profile that cannot
// be read.
bool readOptions(const std::vector<std::string>& args, GivenOptions* given, std::string* error);

// Reads a profile file: one option a line, "name value" (or "name" for a flag),
// '#' starts a comment; relative folders are taken from the file's folder.
bool readProfileFile(const std::string& path, GivenOptions* given, std::string* error);

// Reads the words of a recording's profile line.  Only the options that
// describe the machine are taken.
bool readProfileWords(const std::string& words, GivenOptions* given, std::string* error);

// Applies options in their order, each through its row of the option table.
bool applyOptions(const std::vector<GivenOption>& given, RunOptions* options, std::string* error);

// What follows the options once all are applied: the DOS command line read
// after --, and the drives settled (settleDrives).
void completeOptions(const GivenOptions& given, RunOptions* options);

// Applies everything read: the choices, the settings, then completeOptions.
bool applyGivenOptions(const GivenOptions& given, RunOptions* options, std::string* error);

// Reads and applies the arguments in one go.
bool parseOptions(const std::vector<std::string>& args, RunOptions* options, std::string* error);

// The profile's drive of that letter, added when it has none.
DriveProfile& driveFor(MachineProfile& profile, char letter);

// What the options left open of the drives, once all are applied: a floppy
// drive's format and drive C:'s size are the period PC's (--pc), else a
// floppy drive is a 1.44M one.
void settleDrives(RunOptions* options);

// What only the options as a whole can tell: false with a message naming the
// option when the current drive given is none of the PC's drives.
bool checkRunOptions(const RunOptions& options, std::string* error);

const char* usageText();

// The machine of a run as the words of a key script's profile line: the demo
// set, memory, DOS version, display and the other settings of the PC, never a
// host folder.  Each word is an option without its dashes, "name=value" or a
// flag's name.
std::string profileWords(const RunOptions& options);
// Reads and applies such words.
bool applyProfileWords(const std::string& words, RunOptions* options, std::string* error);
