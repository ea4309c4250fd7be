// The demo's C: image: formatting, the seed copied in, the installed files listed.
#include "host/demo_image.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "host/run_end.h"
#include "platform/dos/fat/fat_format.h"
#include "platform/dos/fat/fat_volume.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t DEMO_DISK_BYTES = 32ull * 1024 * 1024;

std::string upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// Copies one host file, held whole in memory, into a new file on the volume. The first failure is
// the one returned.
fat::Result copyIn(fat::Volume& v, const fat::Path& dos, const fs::path& host) {
    std::ifstream in(host, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int f = 0;
    uint32_t done = 0;
    fat::Result r = v.create(dos, 0, &f);
    if (r != fat::Result::Ok) {
        return r;
    }
    r = v.write(f, 0, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
    struct stat st;
    // The date is set through the handle, so this must come before the close. When stat fails, the
    // copy goes on without the host's date.
    if (stat(host.c_str(), &st) == 0) {
        uint16_t date, time;
        fat::dosTimeOf(st.st_mtime, &date, &time);
        v.setFileTime(f, date, time);
    }
    // The close runs even after a failed write, so that the handle is not left open; its own
    // result counts only when the write went well.
    fat::Result c = v.close(f);
    // A write that reports Ok but stored fewer bytes, say 300 of 500, is turned into an error
    // here.
    if (r == fat::Result::Ok && done != bytes.size()) {
        r = fat::Result::DiskFull;
    }
    return r == fat::Result::Ok ? c : r;
}

}  // namespace

bool makeDemoImage(const std::string& demoDir, const std::string& path, std::string* error) {
    if (!fat::createImageFile(path, fat::wholeCylinders(DEMO_DISK_BYTES), error)) {
        return false;
    }
    std::unique_ptr<fat::Storage> storage = fat::openFileStorage(path, error);
    fat::FormatOptions format;
    format.label = "DEMO_C";
    fat::dosNow(&format.date, &format.time);
    format.serial = static_cast<uint32_t>(std::time(nullptr));
    std::string why;
    std::unique_ptr<fat::Volume> v;
    // The volume takes over the storage, which must not be used through this pointer after the
    // mount.
    if (storage && fat::formatHardDisk(*storage, format, error)) {
        v = fat::Volume::mount(std::move(storage), &why);
    }
    // One test covers opening, formatting and mounting, as a failure in any of them leaves v null.
    if (!v) {
        *error = "cannot make the demo's C: image " + path + (why.empty() ? "" : ": ") + why;
        return false;
    }
    std::error_code ec;
    fs::path seed = fs::path(demoDir) / "c-seed";
    // The walk reaches a folder before what is in it, so each directory exists on the image by the
    // time its files are copied.
    for (auto it = fs::recursive_directory_iterator(seed, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fat::Path dos;
        // The path below the seed becomes upper-case parts: dos/edit.com gives DOS and EDIT.COM.
        for (const fs::path& part : fs::relative(it->path(), seed)) {
            dos.push_back(upper(part.string()));
        }
        fat::Result r = fat::Result::Ok;
        if (it->is_directory()) {
            r = v->makeDirectory(dos);
        } else if (it->is_regular_file()) {
            r = copyIn(*v, dos, it->path());
        }
        if (r != fat::Result::Ok) {
            *error = "cannot copy " + it->path().string() + " onto " + path;
            return false;
        }
    }
    return true;
}

// Returns as much as it can find out: nothing when the image does not mount, the two lines on its
// place when the destination cannot be listed, and otherwise the files too.
std::vector<std::string> demoImageLines(const std::string& image, const std::string& destination,
                                        const std::string& note) {
    std::vector<std::string> lines;
    std::string why;
    auto v = fat::Volume::mount(fat::openFileStorage(image, &why), &why);
    if (!v) {
        return lines;
    }
    // The fixed words and a number of up to 20 digits fit in this buffer; the image path, of any
    // length, is joined on as a string.
    char offset[96];
    std::snprintf(offset, sizeof offset, "(its FAT partition starts at byte %llu: mdir -i '",
                  static_cast<unsigned long long>(v->geometry().volumeOffset));
    lines.push_back(driveCLine("the hard-disk image " + image, note));
    lines.push_back(std::string("  ") + offset + image + "@@" +
                    std::to_string(v->geometry().volumeOffset) + "' ::)");
    // The destination as DOS names it, below the root of C:.
    if (destination.size() < 3 || std::toupper(static_cast<unsigned char>(destination[0])) != 'C' ||
        destination.compare(1, 2, ":\\") != 0) {
        return lines;
    }
    fat::Path dir;
    std::string rest = destination.substr(3);
    // Splits at backslashes and drops empty parts, so a doubled or trailing one does no harm. With
    // a trailing one, at equals the size, which substr still accepts.
    for (size_t at = 0; at <= rest.size();) {
        size_t slash = rest.find('\\', at);
        std::string part = rest.substr(at, slash == std::string::npos ? slash : slash - at);
        if (!part.empty()) {
            dir.push_back(upper(part));
        }
        if (slash == std::string::npos) {
            break;
        }
        at = slash + 1;
    }
    std::vector<fat::Entry> entries;
    if (dir.empty() || v->list(dir, &entries) != fat::Result::Ok) {
        return lines;
    }
    lines.push_back("Installed files, " + destination + ":");
    for (const fat::Entry& e : entries) {
        char line[96];
        // FAT packs the year since 1980, month and day into 7, 4 and 5 bits, and the hour and
        // minute into the top 5 and next 6 bits of the time: 0x6CA0 is 13:37.
        std::snprintf(line, sizeof line, "  %-12s %10u  %04u-%02u-%02u %02u:%02u", e.name.c_str(),
                      e.size, 1980u + (e.date >> 9), (e.date >> 5) & 15u, e.date & 31u,
                      e.time >> 11u, (e.time >> 5) & 63u);
        lines.push_back(line);
    }
    return lines;
}
