// Recorded runs: a recorder that writes what the machine's event record shows
// of a run as a key script, and the check of a replay's screens against the
// snapshots kept from an earlier run.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/frontends/headless.h"
#include "platform/pc/events.h"

// What was typed, as key-script tokens, each handed on once it is whole: a
// key read or a disk change (disk:A=N, eject:A) is a token, and characters
// typed one after another are one (a single one as itself unless it would
// read as something else, else as one "string").
class TypedTokens {
   public:
    explicit TypedTokens(std::function<void(const std::string&)> put) : put_(std::move(put)) {}
    // A key read or a disk change; any other event is nothing typed.
    void event(const MachineEvent& e);
    // A token of the caller's own (snap, shot), after what was typed before it.
    void token(const std::string& t);
    // The characters gathered so far, handed on as their token.
    void flush();

   private:
    std::function<void(const std::string&)> put_;
    std::string text_;
};

// Writes every key the program read and every disk change, in the key-script
// syntax, with `snap` at each wait for a key whose screen differs from the
// last one snapped (the first wait included), and `shot` for each picture
// taken.  The script replays the same run headless.
class KeyRecorder {
   public:
    KeyRecorder() = default;
    ~KeyRecorder();
    KeyRecorder(const KeyRecorder&) = delete;
    KeyRecorder& operator=(const KeyRecorder&) = delete;

    // Creates the file with a comment and the profile line, and starts
    // listening to the machine.  False with a message.  The same as open,
    // then begin.
    bool start(const std::string& path, const std::string& profileWords, std::string* error);
    // Opens the recording's file, or makes it, and leaves what it holds: a
    // run that goes no further (abandon) keeps an older recording whole.
    bool open(const std::string& path, std::string* error);
    // Empties the file opened, writes the comment and the profile line and
    // starts listening to the machine.  False with a message.
    bool begin(const std::string& profileWords, std::string* error);
    // Lets go of a file opened but not begun; a file open made is removed.
    void abandon();
    // A picture was taken (the terminal's picture key).
    void shot();
    // Ends the script; stops listening.
    void finish();

    // What the listener calls; public for the tests.  `screen` is the
    // snapshot text of the screen at a wait for a key.
    void event(const MachineEvent& e, const std::string& screen);

   private:
    static void listen(const MachineEvent& e, void* self);
    void comment(const std::string& text);  // a line of its own
    void emit(const std::string& t);
    void write(const std::string& text);
    std::FILE* file_ = nullptr;
    std::string path_;
    bool made_ = false;  // open made the file: it was not there before
    bool begun_ = false;
    TypedTokens typed_{[this](const std::string& t) { emit(t); }};
    std::string lastScreen_;
    bool lineStarted_ = false;
    bool failed_ = false;
};

// The first difference between two snapshot texts, as lines for a person:
// each differing line (the cursor line, a row of characters or of
// attributes), expected and got, with a marker under the first differing
// cell.  Empty when they are the same.
std::string snapshotDifference(const std::string& expected, const std::string& got);

// Compares each snapshot of a replay with the one of that name in a folder;
// at the first difference prints it on stderr and stops the run.
class ExpectedSnapshots : public SnapshotSink {
   public:
    explicit ExpectedSnapshots(std::string dir) : dir_(std::move(dir)) {}
    bool snapshot(const std::string& name, const std::string& text) override;
    // After the run: true when every snapshot matched and the folder holds
    // none the run did not make.  Prints what is wrong.
    bool verdict();
    int compared() const { return compared_; }

   private:
    std::string dir_;
    int compared_ = 0;
    bool failed_ = false;
    std::vector<std::string> seen_;
};
