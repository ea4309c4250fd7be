// The terminal front end: shows the emulated PC's 80x25 screen on a real
// terminal through ncursesw and types the keys pressed there.
//
// Use from main:
//     std::string error;
//     FrontEnd* fe = terminalStart(&error);   // nullptr + message when stdin or
//     if (!fe) { ...print error, exit... }    // stdout is not a terminal
//     machineSetFrontEnd(fe);
//     ... run the machine ...
//     terminalStop();                          // terminal as it was before
//
// From terminalStart on, the terminal is given back as it was on every way
// out: terminalStop, exit (atexit), SIGINT, SIGTERM, SIGHUP and SIGQUIT
// (signal_end.h's ending, which restores it first and then tells how the run
// ended before the signal is raised again with its default action, so the
// exit status tells of the signal), and a crash (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT: restored, then raised again), and the terminal hanging up
// or ending its input, which ends the program by SIGHUP even when SIGHUP is
// ignored (no key can come any more).  terminalRestore is the one
// routine all of them reach; it is async-signal-safe and does its work once.
//
// What it shows: the screen at the terminal's top-left corner, as video
// memory stands: while the program works, the cells that changed, at most
// every 40 ms (at its console and DOS calls), and at once when it waits; the
// cursor only when the program shows it.  The drive line (the disks in the
// drives and the keys that change them) goes where it covers nothing of the
// PC's screen: the terminal's title, and the line below the screen when there
// is room.  An 80x24 terminal shows rows 2-25 while row 1 is a title bar (an
// installer page), with that row's text in the terminal's title; otherwise
// the 24 rows that hold the cursor.  A smaller terminal gets a message saying
// what it needs; keys typed meanwhile are kept until the screen shows again.
//
// Disk keys: Ctrl-F4 puts the next disk of the set in drive A: (after the
// last, the first); Ctrl-F5 empties the drive; Alt-1 ... Alt-9 put that disk
// of the set in.  With pictures asked for (terminalSetPictures), Ctrl-F6
// saves a picture of the PC's screen, and the drive line names that key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/machine.h"

// Takes over the terminal (alternate screen, keys without echo).  Fails with
// a message when stdin or stdout is not a terminal or curses cannot start.
// The front end lives until terminalStop; a second start while one is running
// gives the same front end.
FrontEnd* terminalStart(std::string* error);
// Gives the terminal back and ends the front end.  Safe to call more than once.
// The front end object stays valid, inert: it draws nothing more and its
// waitKey answers that no key will come.
void terminalStop();
// Puts the terminal's modes and screen back; what every way out calls.  For a
// normal end call terminalStop, which also ends curses.
void terminalRestore();
// What goes before text written on the terminal once it is given back: a
// carriage return and the terminal's clear to the end of the screen, so
// that the text starts on a clean line however the terminal was resized.
// Ready from terminalStart on, and after terminalStop.
const std::string& terminalClosingLead();
// Ctrl-F6 saves the screen as DIR/shot-NN.png (NN from 01) and then calls
// `taken` (a recorder notes it).  The drive line says what became of it.
void terminalSetPictures(const std::string& dir, void (*taken)(void* context), void* context);
// The next refresh repaints every cell, for when something other than this
// front end (another process, a shell command) has drawn on the terminal.
void terminalInvalidate();

// ---- the pure pieces, tested on their own ------------------------------------

namespace kvterm {

// What a key press on the terminal means to the machine.
enum class InputKind {
    Key,         // a BIOS key word for the keyboard buffer
    CycleDisk,   // Ctrl-F4: the next disk of the set in drive A
    EjectDisk,   // Ctrl-F5: drive A emptied
    InsertDisk,  // Alt-1 ... Alt-9: that disk of the set in drive A
    Picture,     // Ctrl-F6: a picture of the screen
    Resize,      // the terminal changed size
};
struct InputEvent {
    InputKind kind;
    uint16_t bios;  // scan code << 8 | ASCII, for Key
    int disk = 0;   // 1-based, for InsertDisk
    bool operator==(const InputEvent& o) const {
        return kind == o.kind && bios == o.bios && disk == o.disk;
    }
};

// Decodes raw terminal bytes from the start of `bytes`: control characters,
// printable ASCII, UTF-8 for the PC's other characters, and the escape
// sequences of xterm, tmux, rxvt and the Linux console (CSI, SS3).  Appends
// the events and returns how many bytes it used.  With `final` false an
// incomplete sequence at the end is left unused for the next call; with
// `final` true (no more bytes came within the escape delay) a lone ESC is the
// Esc key.  Sequences the machine has no key for are dropped whole.
size_t decodeBytes(const uint8_t* bytes, size_t count, bool final, std::vector<InputEvent>* out);
std::vector<InputEvent> decodeBytes(const std::string& bytes);

// A curses key code (KEY_F(3), KEY_LEFT, KEY_RESIZE, an extended key), with
// the name curses gives it (keyname(): "KEY_F(28)", "kf28", "kLFT5"), which is
// all there is to go by for extended keys.  False when the machine has no key
// for it.
bool decodeCursesKey(int code, const char* name, InputEvent* out);

// The BIOS key word of a byte typed on the terminal (ASCII, control
// character, or a CP437 character other than ASCII); 0 when there is none.
uint16_t biosKeyForByte(uint8_t ch);

// How a cell attribute is shown.  Colours are curses colour numbers (the ANSI
// order: red 1, blue 4), -1 where the terminal's own colours are used.
struct CellStyle {
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool underline = false;
    bool reverse = false;
    bool invisible = false;  // the character is not shown (attribute 0x00 on a mono screen)
    bool operator==(const CellStyle& o) const {
        return fg == o.fg && bg == o.bg && bold == o.bold && underline == o.underline &&
               reverse == o.reverse && invisible == o.invisible;
    }
};
// PC colour (blue 1, green 2, red 4, bright 8) to the curses colour number.
int pcColourToCurses(int pcColour);
// `monoScreen`: video mode 7.  `colours`: the terminal's COLORS, 0 when it has
// none (then brightness becomes bold and a light background reverse video).
// The blink bit is not shown.
CellStyle cellStyle(uint8_t attribute, bool monoScreen, int colours);

// Ctrl-F4 on a drive with `diskCount` disks of which `inserted` is in (-1 for
// none): the disk to insert next; -1 only when there are no disks.
int nextDiskForCycle(int diskCount, int inserted);

// The drive line for drive A: with `diskCount` disks of which `inserted` is in
// (-1 for none): which disk is in, then the keys that change it.  Empty when
// the drive has no disks.  With `pictureKey` it also names Ctrl-F6, in
// shorter words to stay within 80 columns.
std::string driveLine(int diskCount, int inserted, bool pictureKey = false);

// The first PC row (0-based) that a terminal `lines` high shows: 0 when all 25
// fit; at 24 lines, 1 while row 1 is a title bar, else the 24 rows holding the
// cursor (`cursorRow` 1-based).
int firstRowShown(int lines, bool titleBar, int cursorRow);

// Whether the first row of an 80x25 video memory (character, attribute pairs)
// is a title bar: one attribute with a background colour across the whole
// row, and some text on it.
bool isTitleBar(const uint8_t* video);

// Text for the terminal's title: the parts that are not empty, joined.
std::string titleText(const std::vector<std::string>& parts);

}  // namespace kvterm
