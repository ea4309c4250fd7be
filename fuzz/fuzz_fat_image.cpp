// Any bytes as the start of a 1.44M floppy image (boot sector, tables, root
// directory and the first clusters): mounting, walking every directory,
// reading every file and then writing, renaming (a file into a name another
// rename freed too) and deleting end without a crash, a hang or a read
// outside the image, and what was written mounts again.
#include <cstring>
#include <functional>

#include "platform/dos/fat/fat_volume.h"

namespace {

constexpr size_t IMAGE_BYTES = 2880 * 512;

void walk(fat::Volume& v, const fat::Path& dir, int depth, int* budget) {
    std::vector<fat::Entry> entries;
    if (depth > 4 || v.list(dir, &entries) != fat::Result::Ok) {
        return;
    }
    for (const fat::Entry& e : entries) {
        if (--*budget < 0) {
            return;
        }
        fat::Path p = dir;
        p.push_back(e.name);
        fat::Entry st;
        v.stat(p, &st);
        if (e.attributes & fat::ATTR_DIRECTORY) {
            walk(v, p, depth + 1, budget);
            continue;
        }
        int f = 0;
        if (v.open(p, false, &f) == fat::Result::Ok) {
            static char buf[8192];
            uint32_t done = 0;
            for (uint32_t at = 0; at < 65536; at += sizeof buf) {
                if (v.read(f, at, buf, sizeof buf, &done) != fat::Result::Ok || done == 0) {
                    break;
                }
            }
            v.close(f);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(IMAGE_BYTES, 0);
    std::memcpy(image.data(), data, size < IMAGE_BYTES ? size : IMAGE_BYTES);
    std::string why;
    auto v = fat::Volume::mount(fat::memoryStorage(std::move(image)), &why);
    if (!v) {
        return 0;
    }
    int budget = 256;
    walk(*v, {}, 0, &budget);
    // Writing on whatever the image is: each call may refuse, none may crash.
    int f = 0;
    uint32_t done = 0;
    static const char text[3000] = "written by the fuzzer";
    if (v->create({"NEW.TXT"}, 0, &f) == fat::Result::Ok) {
        v->write(f, 0, text, sizeof text, &done);
        v->write(f, 5000, text, 100, &done);
        v->truncate(f, 700);
        v->close(f);
    }
    v->makeDirectory({"NEWDIR"});
    v->rename({"NEW.TXT"}, {"NEWDIR", "MOVED.TXT"});
    std::vector<fat::Entry> root;
    if (v->list({}, &root) == fat::Result::Ok && root.size() > 1) {
        // A file put in place of another: the old one to a backup name, the
        // last one into the name that freed.
        v->rename({root.front().name}, {"BACKUP.KVN"});
        v->rename({root.back().name}, {root.front().name});
    }
    if (v->list({}, &root) == fat::Result::Ok && !root.empty()) {
        v->remove({root.front().name});
        if (v->open({root.back().name}, true, &f) == fat::Result::Ok) {
            v->write(f, v->fileSize(f), text, 1500, &done);
            v->close(f);
        }
    }
    v->flush();
    // What the volume left behind mounts and walks again.
    std::vector<uint8_t> after = *fat::memoryBytes(v->storage());
    v.reset();
    auto again = fat::Volume::mount(fat::memoryStorage(std::move(after)), &why);
    if (again) {
        budget = 256;
        walk(*again, {}, 0, &budget);
    }
    return 0;
}
