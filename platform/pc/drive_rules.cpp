// The drive rules of the machine's profile.
#include "platform/pc/drive_rules.h"

#include "platform/pc/text.h"

namespace {
// The data area of each format as DOS formats it (boot sector, FATs and root
// directory already taken off).
const FloppyFormat FLOPPY_FORMATS[] = {
    {"360K", 2, 354}, {"720K", 2, 713}, {"1.2M", 1, 2371}, {"1.44M", 1, 2847}};
}  // namespace

const FloppyFormat* floppyFormatNamed(const std::string& name) {
    for (const FloppyFormat& f : FLOPPY_FORMATS) {
        if (name == f.name) {
            return &f;
        }
    }
    return nullptr;
}

char driveLetterOf(char c) {
    char letter = upperAscii(c);
    return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

bool clusterSizeAllowed(uint64_t bytes) {
    return bytes >= 512 && bytes <= 32768 && (bytes & (bytes - 1)) == 0;
}

bool diskCountAllowed(bool floppy, size_t disks) {
    return floppy ? disks >= 1 : disks == 1;
}
