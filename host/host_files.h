// Small files kinstall reads from the host itself (key scripts, machine
// profiles): read whole, or refused with the reason.
#pragma once

#include <cstddef>
#include <string>

// Key scripts and profiles are short; anything larger is not one.
constexpr size_t SMALL_FILE_LIMIT = 1024 * 1024;

// Reads a regular file of at most SMALL_FILE_LIMIT bytes.  A folder, a FIFO,
// a device (which could block or never end), a larger file or a failed read
// gives false and why, in a few words.
bool readSmallHostFile(const std::string& path, std::string* content, std::string* why);
