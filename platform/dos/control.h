// The machine's control of its DOS: booting, changing disks, fault
// injection, and where a DOS path lies on the host.  For the host program,
// the front ends, tools and tests; a DOS program sees only dos.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

// Boots the machine from a profile: console, keyboard, drives, memory answers.
// Returns false with a message when the profile cannot be set up.
bool machineBoot(const MachineProfile& profile, std::string* error);

// Called when a program has ended: every byte it wrote is on the host.
void dosProgramEnd();

// ---- drives, disks and faults ----------------------------------------------
// Sets up the drives of a profile.  False with a message when one cannot be used.
bool dosBootDrives(const std::vector<DriveProfile>& drives, std::string* error);
// Called when a program has ended: every byte it wrote is on the host.
void dosProgramEnd();
// Floppy disks: insert disk N (0-based) or eject.  False for a bad drive/disk.
bool dosInsertDisk(char letter, int disk);
bool dosEjectDisk(char letter);
int dosInsertedDisk(char letter);  // -1 when empty or not a floppy
int dosDiskCount(char letter);     // 0 when not a floppy
std::string dosDriveSummary();     // "A: disk 1 of 2   C: ..." for a status line
// Writes what every disk holds back to its host files and has each read
// afresh what a test or a tool changed from outside: an image's mount is let
// go unless a file on it is open or it could not write what it holds.
void dosReleaseImages();
// Another machine (DOSBox) has had the disks: what images hold is written
// back and every mount without an open file let go, as dosReleaseImages does,
// and the space each folder's files take is counted again.
void dosDisksChangedOutside();
// The environment as the running program's block holds it, in its order:
// "NAME=value" strings.
std::vector<std::string> dosEnvironmentStrings();
// What DOS does when a program ends, for a test that stands in for one: the
// host names its renames took away go too (the program loader does it).
void dosEndOfProgram();
// The host path a DOS path resolves to, or "" when it cannot (for tools and tests).
std::string dosHostPath(const char* dosPath);

// Sync: each time DOS has the host put a file, a folder or a disk image on
// its disk (a file's data before it takes a name, the folder after a rename,
// an image after its flush); failing, it is the write fault the host's EIO is.
enum class DosOp { Open, Read, Write, Close, Rename, Delete, Create, Status, Sync };
// Fault injection, per drive: the Nth operation of that kind fails (counting
// from 1 after the call; persistent: it and every later one fails).
void dosFailNth(char letter, DosOp op, int n, bool persistent = false);
// The drive reports full after this many more bytes written.
void dosFullAfter(char letter, uint64_t bytes);
// The drive is not ready (a critical error) until a disk is inserted.
void dosNotReady(char letter);
void dosClearFaults();
// The machine dies (SIGKILL, as a power cut or kill -9) at the Nth file
// operation from now on any drive, before it reaches the host: for kill
// sweeps, run in a child process.  0 disarms.
void dosKillAtOperation(int n);
// How many operations of a kind have been done on a drive since the last clear.
int dosOpCount(char letter, DosOp op);
