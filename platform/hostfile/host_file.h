// The one rule for the files kinstall and kvpack are given by name on the
// host.  What they read is a regular file (links followed) of a bounded
// size; what they write is a regular file or a new name.  A folder, a FIFO,
// a device or a socket is refused with the reason before anything opens it
// for good: a FIFO would wait for a partner for ever, a device such as
// /dev/zero never ends, and a rename over a device node would replace it
// for every program on the machine.
//
// Nothing here is the PC's: no emulated program reaches the host this way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hostfile {

// The bound of the small text files the programs read: key scripts,
// recordings, profiles, snapshots, manifests.  The largest of them, a
// recording of a long run, holds some tens of kilobytes.
constexpr uint64_t SMALL_FILE_LIMIT = 1024 * 1024;

// Why a file could not be read or written.  `refused`: the name is no file
// of the kind allowed (a folder, a FIFO, a device, a socket, a link that
// leads nowhere, a file larger than the bound), a mistake in what was given.
// Otherwise the host failed: no such file, no permission, a read error.
struct Fault {
    bool refused = false;
    int error = 0;    // the host's errno, when it failed
    std::string why;  // a few words: "it is a FIFO, not a regular file"
};

// "1 MiB", "64 KiB", "1000 bytes": a bound in the words of a message.
std::string sizeWords(uint64_t bytes);

// Whether the name is a regular file of at most `limit` bytes, without
// opening it.
bool checkReadable(const std::string& path, uint64_t limit, Fault* fault);
// Reads a whole regular file of at most `limit` bytes.  A file that grows
// past the bound while it is read is refused too.
bool readFile(const std::string& path, uint64_t limit, std::string* content, Fault* fault);
bool readFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* content, Fault* fault);
// Opens a regular file to read, for a reader that takes only part of it:
// the descriptor (close-on-exec, blocking) and the file's size, or -1.
int openToRead(const std::string& path, uint64_t* size, Fault* fault);

// Whether a character device may stand for the file, written in place:
// only where a stream of lines is written as the run goes (a log to
// /dev/stderr or /dev/null).  A FIFO is refused all the same, as nothing may
// be reading it, and a block device, a disk, is never written.
enum class Devices { Refused, WrittenInPlace };

// Whether the name may be written: nothing has it yet, or it is a regular
// file, reached through any links.  A link that leads nowhere is refused, as
// cp refuses to write through one: the file would appear somewhere the user
// did not name.
bool checkWritable(const std::string& path, Fault* fault, Devices devices = Devices::Refused);

// Whether a folder the program makes or fills may have the name: nothing has
// it yet, or it is a folder, reached through any links.
bool checkFolder(const std::string& path, Fault* fault);

enum class WriteMode {
    Replace,  // the file is emptied first
    Append,
};
// Opens the name to write under the rule (made when new, mode 0666 less the
// umask): the descriptor (close-on-exec, blocking), or -1.  Nothing waits for
// a FIFO that appears between the check and the open.
int openToWrite(const std::string& path, WriteMode mode, Fault* fault,
                Devices devices = Devices::Refused);
// The same as a stream; nullptr with the fault.
std::FILE* openStreamToWrite(const std::string& path, WriteMode mode, Fault* fault,
                             Devices devices = Devices::Refused);

// The name a file written aside takes once it is whole: the name itself when
// it is new or a regular file, the regular file at the end of a link when it
// is one (the link stays).  So a rename only ever replaces a regular file.
bool finalName(const std::string& path, std::string* target, Fault* fault);
// Writes the bytes beside the final name, under a hidden name of its own,
// and renames them over it once they are all written: a file half written
// never has the name, and one that is replaced keeps its permissions.
bool writeWhole(const std::string& path, const void* bytes, size_t size, Fault* fault);
inline bool writeWhole(const std::string& path, const std::string& bytes, Fault* fault) {
    return writeWhole(path, bytes.data(), bytes.size(), fault);
}

}  // namespace hostfile
