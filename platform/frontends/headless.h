// The headless front end: keys come from a script, screens go to snapshot files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/machine.h"

// One element of a key script.
struct ScriptToken {
    enum Kind { Key, Snap, InsertDisk, EjectDisk, Conventional, Shot } kind = Key;
    uint16_t biosKey = 0;  // Key
    char drive = 0;        // InsertDisk, EjectDisk
    int number = 0;        // InsertDisk: 1-based disk; Conventional: KB
};

// Parses a key script: tokens separated by blanks, '#' to the end of the line
// a comment, a line starting with "profile:" the machine it was recorded on
// (its words go to *profile when asked for).  False with a message that names
// the bad token.
bool parseKeyScript(const std::string& script, std::vector<ScriptToken>* tokens, std::string* error,
                    std::string* profile = nullptr);

// The BIOS key word of a named key (Enter, F3, ...), of key:0xHHHH, or of one
// character (UTF-8, typed as its code page 437 byte); 0 when the name means
// nothing.
uint16_t namedKey(const std::string& name);

// How a key script names a BIOS key word: its name, the character itself,
// or key:0xHHHH.  Characters are those the terminal types (any scan code).
std::string keyScriptToken(uint16_t biosKey);
// True when keyScriptToken gives the key as a character that can stand in a
// "string" of the script.
bool keyIsTextCharacter(uint16_t biosKey);

// The text of a snapshot: the cursor line, 25 rows of characters, a blank
// line and 25 rows of attributes in hexadecimal.
std::string snapshotText();

// What becomes of each snapshot: written to a folder, compared with one
// kept, or both.  Returns false to stop the run.
class SnapshotSink {
   public:
    virtual ~SnapshotSink() = default;
    virtual bool snapshot(const std::string& name, const std::string& text) = 0;
};

class HeadlessFrontEnd : public FrontEnd {
   public:
    HeadlessFrontEnd(std::vector<ScriptToken> tokens, std::string snapshotDir, bool echoOutput);
    // Each snapshot also goes to the sink; a `shot` token writes a picture
    // into the folder, when one is given.
    void setSnapshotSink(SnapshotSink* sink) { sink_ = sink; }
    void setScreenshotDir(std::string dir) { screenshotDir_ = std::move(dir); }
    bool waitKey(uint16_t* biosKey) override;
    void programOutput(int handle, const char* text, size_t len) override;
    void machineEnds(int status) override;
    // Snapshots written so far.
    int snapshots() const { return snapshotCount_; }

   private:
    void saveSnapshot(const std::string& name);
    void saveScreenshot();
    SnapshotSink* sink_ = nullptr;
    std::string screenshotDir_;
    int screenshotCount_ = 0;
    std::vector<ScriptToken> tokens_;
    size_t next_ = 0;
    std::string snapshotDir_;
    bool echoOutput_;
    int snapshotCount_ = 0;
};
