// Blank disk images from the project's own formatter, for the tests that put
// a drive on one: a floppy of a format from the table, a hard-disk image of a
// size.  Each returns the path; what goes wrong is a failure of the calling
// test, with the reason.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/fat/fat_format.h"

namespace kvtest {

std::string floppyImage(const std::string& path, const std::string& format = "1.44M",
                        const fat::FormatOptions& options = fat::FormatOptions());
std::string hardDiskImage(const std::string& path, uint64_t bytes,
                          const fat::FormatOptions& options = fat::FormatOptions());

}  // namespace kvtest
