/*
 * Builds blank FAT images in two steps: a host file of the full size is made, then formatted
 * through storage opened on it. Failures are recorded with ADD_FAILURE, which does not stop the
 * test, so the path comes back either way.
 */
#include "tests/support/disk_images.h"

#include <gtest/gtest.h>

namespace kvtest {

std::string floppyImage(const std::string& path, const std::string& format,
                        const fat::FormatOptions& options) {
    const fat::FloppyFormat* f = fat::findFloppyFormat(format);
    if (!f) {
        ADD_FAILURE() << "no floppy format " << format;
        return path;
    }
    std::string err;
    // When the create fails, the open is skipped and err stays as createImageFile left it.
    auto storage = fat::createImageFile(path, uint64_t{f->totalSectors} * 512, &err)
                       ? fat::openFileStorage(path, &err)
                       : nullptr;
    if (!storage || !fat::formatFloppy(*storage, *f, options, &err)) {
        ADD_FAILURE() << "floppy image " << path << ": " << err;
    }
    return path;
}

std::string hardDiskImage(const std::string& path, uint64_t bytes,
                          const fat::FormatOptions& options) {
    std::string err;
    auto storage =
        fat::createImageFile(path, bytes, &err) ? fat::openFileStorage(path, &err) : nullptr;
    if (!storage || !fat::formatHardDisk(*storage, options, &err)) {
        ADD_FAILURE() << "hard-disk image " << path << ": " << err;
    }
    return path;
}

}  // namespace kvtest
