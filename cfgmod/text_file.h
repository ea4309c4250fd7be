// The system files as CFGMOD reads and writes them: DOS text through blocks
// of its own, a DOS read or write per 32 KB, instead of the runtime's text
// streams, which take one per 512 bytes and a call per character.  A file of
// many megabytes is then rewritten at disk speed, pass after pass.
//
// Read, a line ends at a line feed, at a carriage return and the line feed
// after it, and at a carriage return that no line feed follows (a file from
// a system that ends lines with CR alone); the line comes back ending in a
// line feed.  A Ctrl-Z ends the text.  Written, each line feed becomes a
// carriage return and a line feed.
#pragma once

#include <cstddef>

namespace cfgmod {

enum { TEXT_BLOCK_SIZE = 32768 };

struct TextInput {
    int handle = -1;
    bool ended = false;   // the end of the file, or the Ctrl-Z that ends the text
    bool failed = false;  // a read failed: what followed it is missing
    size_t at = 0;        // the next byte of the block
    size_t filled = 0;    // the bytes the block holds
    char block[TEXT_BLOCK_SIZE];
};

struct TextOutput {
    int handle = -1;
    bool failed = false;  // a write failed: what the file lacks is lost
    size_t filled = 0;
    char block[TEXT_BLOCK_SIZE];
};

// Opens a file for reading from its start; false when DOS cannot open it.
bool openTextInput(TextInput& in, const char* path);
// Back to the start of the text, for another pass.
void rewindTextInput(TextInput& in);
// The next piece of a line, into `line` with a terminating zero: the line up
// to its line end and that, at most size - 1 bytes (a longer line comes in
// pieces).  Returns the bytes stored, NUL bytes included; 0 at the end.
size_t readTextPiece(TextInput& in, char* line, size_t size);
// False when the close failed.
bool closeTextInput(TextInput& in);

// Opens a file for writing, emptied, or to append to it; false when DOS
// cannot open or create it.
bool openTextOutput(TextOutput& out, const char* path, bool append);
// False when a write failed, now or before.
bool writeTextBytes(TextOutput& out, const char* text, size_t length);
// Writes what is left and closes; false when anything written was lost.
bool closeTextOutput(TextOutput& out);

}  // namespace cfgmod
