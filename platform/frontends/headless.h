// The headless front end: keys come from a script, screens go to snapshot files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/machine.h"

// One element of a key script.
struct ScriptToken {
    enum Kind { Key, Snap, InsertDisk, EjectDisk, Conventional } kind = Key;
    uint16_t biosKey = 0;  // Key
    char drive = 0;        // InsertDisk, EjectDisk
    int number = 0;        // InsertDisk: 1-based disk; Conventional: KB
};

// Parses a key script: tokens separated by blanks.  False with a message that
// names the bad token.
bool parseKeyScript(const std::string& script, std::vector<ScriptToken>* tokens,
                    std::string* error);

// The BIOS key word of a named key (Enter, F3, ...) or of one printable
// character (UTF-8, typed as its code page 437 byte); 0 when the name means
// nothing.
uint16_t namedKey(const std::string& name);

// The text of a snapshot: the cursor line, 25 rows of characters, a blank
// line and 25 rows of attributes in hexadecimal.
std::string snapshotText();

class HeadlessFrontEnd : public FrontEnd {
   public:
    HeadlessFrontEnd(std::vector<ScriptToken> tokens, std::string snapshotDir, bool echoOutput);
    bool waitKey(uint16_t* biosKey) override;
    void programOutput(int handle, const char* text, size_t len) override;
    void machineEnds(int status) override;
    // Snapshots written so far.
    int snapshots() const { return snapshotCount_; }

   private:
    void saveSnapshot(const std::string& name);
    std::vector<ScriptToken> tokens_;
    size_t next_ = 0;
    std::string snapshotDir_;
    bool echoOutput_;
    int snapshotCount_ = 0;
};
