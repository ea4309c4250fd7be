// The disk sets as floppy images, and blank hard-disk images.
#include <filesystem>

#include "platform/dos/fat/fat_format.h"
#include "platform/dos/fat/fat_volume.h"
#include "platform/hostfile/host_file.h"
#include "tools/packer.h"

namespace kvpack {

namespace fs = std::filesystem;

namespace {

// A serial number from what the disk is, so that the same build repeats it.
uint32_t serialOf(const std::string& label, int set, int disk) {
    // This is FNV-1a over the bytes of the key. The arithmetic is unsigned, so overflow wraps by
    // definition and the result does not depend on the host.
    uint32_t h = 2166136261u;
    // The slashes keep the numbers apart: set 1, disk 11 gives "X/1/11" and set 11, disk 1 gives
    // "X/11/1", where plain joining would make them equal.
    std::string key = label + "/" + std::to_string(set) + "/" + std::to_string(disk);
    for (unsigned char c : key) {
        h = (h ^ c) * 16777619u;
    }
    return h;
}

// The file is closed even after a failed write, so that its handle is given back before the
// failure is reported.
bool putFile(fat::Volume& v, const std::string& name, const std::vector<uint8_t>& content,
             int64_t mtime, const std::string& image, std::string* error) {
    int f = 0;
    uint32_t done = 0;
    fat::Result r = v.create({name}, 0, &f);
    if (r == fat::Result::Ok) {
        r = v.write(f, 0, content.data(), static_cast<uint32_t>(content.size()), &done);
        uint16_t date, time;
        fat::dosTimeOf(mtime, &date, &time);
        v.setFileTime(f, date, time);
        fat::Result c = v.close(f);
        // The write's failure is kept over the close's, and a close that fails after a good write
        // still counts.
        r = r == fat::Result::Ok ? c : r;
    }
    // Comparing the count catches a write that returned Ok but stored less than was asked; an
    // empty file passes with 0 against 0.
    if (r != fat::Result::Ok || done != content.size()) {
        *error = name + " does not fit on " + image;
        return false;
    }
    return true;
}

std::string imageName(const std::string& outDir, int set, int disk) {
    return (fs::path(outDir) / setName(set) / diskFileName(disk, true)).string();
}

}  // namespace

// A false return leaves the images finished so far in place; nothing is rolled back.
bool writeDistributionImages(const Distribution& d, const std::string& outDir, std::string* error,
                             bool* refused) {
    // Each image is made afresh under the name it is to have, so every name
    // is judged before the first is made.
    std::vector<std::string> images[SET_COUNT];
    for (int set = 0; set < SET_COUNT; ++set) {
        images[set].resize(static_cast<size_t>(d.disks[set]));
        for (int disk = 1; disk <= d.disks[set]; ++disk) {
            std::string name = imageName(outDir, set, disk);
            hostfile::Fault fault;
            // The name found here is kept at disk - 1 and is the one the image is later made
            // under.
            if (!hostfile::finalName(name, &images[set][static_cast<size_t>(disk - 1)], &fault)) {
                *error = "cannot write " + name + ": " + fault.why;
                // Only this failure sets *refused, so the caller must give it a starting value for
                // the others.
                if (refused) {
                    *refused = fault.refused;
                }
                return false;
            }
        }
    }
    std::vector<uint8_t> list = fileListImage(d.records);
    for (int set = 0; set < SET_COUNT; ++set) {
        fs::path setDir = fs::path(outDir) / setName(set);
        std::error_code ec;
        fs::create_directories(setDir, ec);
        // The images are the packer's own output: a new build replaces them,
        // and no disk of a longer set built before stays behind.
        for (int disk = d.disks[set] + 1; disk <= DISK_NUMBER_MAX; ++disk) {
            // A missing image is no error to remove, and ec is not looked at: a set that now has 3
            // disks simply clears 4 and up.
            fs::remove(imageName(outDir, set, disk), ec);
        }
        const fat::FloppyFormat* format = fat::findFloppyFormat(d.formats[set]);
        if (!format || !writeSetFormat(setDir.string(), d.formats[set], error)) {
            if (!format) {
                *error = "no floppy format " + d.formats[set];
            }
            return false;
        }
        for (int disk = 1; disk <= d.disks[set]; ++disk) {
            const std::string& image = images[set][static_cast<size_t>(disk - 1)];
            fs::remove(image, ec);
            // The sector count is widened before multiplying. A 1.44M floppy has 2880 sectors,
            // which gives 1474560 bytes.
            if (!fat::createImageFile(image, uint64_t{format->totalSectors} * 512, error)) {
                return false;
            }
            fat::FormatOptions o;
            o.label = d.labelOf(disk);
            o.serial = serialOf(o.label, set, disk);
            // The stamp comes from listTime and not from the clock, so that building again from
            // the same manifest gives the same one.
            fat::dosTimeOf(d.listTime, &o.date, &o.time);
            // The volume is declared outside the block because it outlives st, whose storage is
            // moved into it by the mount.
            std::unique_ptr<fat::Volume> v;
            {
                std::unique_ptr<fat::Storage> st = fat::openFileStorage(image, error);
                if (!st || !fat::formatFloppy(*st, *format, o, error)) {
                    return false;
                }
                std::string why;
                v = fat::Volume::mount(std::move(st), &why);
                if (!v) {
                    *error = image + ": " + why;
                    return false;
                }
            }
            for (const PlacedFile& file : filesOnDisk(d, list, set, disk)) {
                if (!putFile(*v, file.name, *file.content, file.mtime, image, error)) {
                    return false;
                }
            }
            // Flushing by hand is what lets a late write failure be reported; the volume's
            // destructor has no way to return one.
            if (v->flush() != fat::Result::Ok) {
                *error = "cannot write " + image;
                return false;
            }
        }
    }
    return true;
}

bool makeHardDiskImage(const std::string& path, uint64_t bytes, std::string* error) {
    // Both bounds are allowed sizes. The file made below has the size wholeCylinders gives, not
    // necessarily the one asked for.
    if (bytes < fat::DISK_MIN_BYTES || bytes > fat::DISK_MAX_BYTES) {
        *error = "a hard-disk image is 4M to 2047M";
        return false;
    }
    if (!fat::createImageFile(path, fat::wholeCylinders(bytes), error)) {
        return false;
    }
    std::unique_ptr<fat::Storage> st = fat::openFileStorage(path, error);
    fat::FormatOptions o;
    // The path stands in for a label, with set and disk 0, so the same spelling of a path gives
    // the same serial.
    o.serial = serialOf(path, 0, 0);
    // A file that could not be opened or formatted is removed, so that no half-made image is left
    // under the name.
    if (!st || !fat::formatHardDisk(*st, o, error)) {
        std::error_code ec;
        fs::remove(path, ec);
        return false;
    }
    return true;
}

}  // namespace kvpack
