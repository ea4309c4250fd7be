// Files on the host side of the emulated drives, as the tests put them there
// and read them back: whole files as bytes.
#pragma once

#include <string>

namespace kvtest {

// The whole file; "" when it cannot be read.
std::string readHostFile(const std::string& path);
// Replaces the file with the bytes; the folder must exist.
void writeHostFile(const std::string& path, const std::string& bytes);
// The same, making the folders on the way first.
void makeHostFile(const std::string& path, const std::string& bytes);
// Whether anything has the name, a dangling link included.
bool hostExists(const std::string& path);
bool hostIsDir(const std::string& path);

// What the name itself is, links not followed: "file", "folder", "FIFO",
// "device", "link", "other", or "none".
std::string hostKind(const std::string& path);
// Makes a character device node with the numbers of /dev/null, so that a
// program that wrongly writes into it writes nowhere.  False with why when
// the test may not make one (not root, or a file system without devices).
bool makeDeviceNode(const std::string& path, std::string* why);

// The text as one word for /bin/sh.
std::string shellQuote(const std::string& text);
// Runs a command through /bin/sh: what it wrote to its standard output, and
// its exit status (-1 when it could not run or did not exit).
std::string runCommand(const std::string& command, int* status = nullptr);

}  // namespace kvtest
