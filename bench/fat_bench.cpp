// Copying every file of a full 1.44M disk to drive C through DOS calls with
// the installer's 32,768-byte buffer: the disk as a folder against the disk
// as an image.  A timing program, not a test:  bench_fat [ROUNDS].
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/control.h"
#include "platform/dos/fat/fat_format.h"
#include "platform/dos/fat/fat_volume.h"
#include "platform/pc/machine.h"

namespace fs = std::filesystem;

namespace {

// Repeatable pseudo-random bytes: the same length and seed give the same contents. Each byte is
// taken from bits 16 to 23 of the generator.
std::string bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

// Copies every file named from A: to C:; the bytes copied.
uint64_t copyAll(const std::vector<std::string>& names) {
    static char buffer[32768];
    uint64_t total = 0;
    for (const std::string& name : names) {
        int in = dosOpen(("A:\\" + name).c_str(), DOS_READ);
        int out = dosCreate(("C:\\" + name).c_str(), 0);
        int n;
        // A result of 0 or less ends the file. One of 49152 bytes takes a read of 32768, one of
        // 16384 and a last one that finds nothing.
        while ((n = dosRead(in, buffer, sizeof buffer)) > 0) {
            dosWrite(out, buffer, static_cast<unsigned>(n));
            total += static_cast<uint64_t>(n);
        }
        dosClose(in);
        dosClose(out);
    }
    return total;
}

// The disk number is an index into drive A's list of disks: 0 is the folder, 1 the image. Returns
// the mean seconds of a round, so rounds must be at least 1.
double timeRounds(int disk, int rounds, const std::vector<std::string>& names, uint64_t* copied) {
    dosInsertDisk('A', disk);
    copyAll(names);  // once to warm the host's caches
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        *copied = copyAll(names);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    char templ[] = "/tmp/kvbench-fat-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path root = templ;
    fs::create_directories(root / "folder");
    fs::create_directories(root / "c");
    std::string image = (root / "disk.img").string();
    std::string error;
    const fat::FloppyFormat* format = fat::findFloppyFormat("1.44M");
    if (!fat::createImageFile(image, uint64_t{format->totalSectors} * 512, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    {
        // The volume lives only in this block, so it is gone before the machine below is given the
        // same image file.
        auto storage = fat::openFileStorage(image, &error);
        if (!storage || !fat::formatFloppy(*storage, *format, fat::FormatOptions(), &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        auto v = fat::Volume::mount(std::move(storage), &error);
        // 28 files of 48K, then every other one replaced by one of 40K, so the
        // last files are spread over the holes: the disk is nearly full.
        std::vector<std::string> names;
        for (int i = 0; i < 28; ++i) {
            names.push_back("FILE" + std::to_string(i) + ".DAT");
        }
        // Writes the same bytes to the image and to the folder, so both disks offer identical
        // files and only the way of storing them differs.
        auto put = [&](const std::string& name, const std::string& data) {
            int f = 0;
            uint32_t done = 0;
            v->create({name}, 0, &f);
            v->write(f, 0, data.data(), static_cast<uint32_t>(data.size()), &done);
            v->close(f);
            std::ofstream(root / "folder" / name, std::ios::binary) << data;
        };
        for (int i = 0; i < 28; ++i) {
            put(names[static_cast<size_t>(i)], bytes(49152, static_cast<uint32_t>(i)));
        }
        // All 14 even-numbered files go before any new one is written, which leaves separate holes
        // between the odd-numbered ones.
        for (int i = 0; i < 28; i += 2) {
            v->remove({names[static_cast<size_t>(i)]});
            fs::remove(root / "folder" / names[static_cast<size_t>(i)]);
        }
        // The new sizes vary with i: file 0 gets 40960 bytes, file 2 gets 49152 and file 4 gets
        // 45056. With the 14 files left in place that makes 1,318,912 bytes in all.
        for (int i = 0; i < 28; i += 2) {
            put(names[static_cast<size_t>(i)],
                bytes(40960 + 4096 * (i % 3), static_cast<uint32_t>(i)));
        }
    }
    std::vector<std::string> names;
    // The names come in the folder's directory order, and both timings use this one list, so the
    // files are opened in the same order from either disk.
    for (const auto& e : fs::directory_iterator(root / "folder")) {
        names.push_back(e.path().filename().string());
    }
    MachineProfile p;
    DriveProfile a, c;
    a.letter = 'A';
    a.floppy = true;
    a.format = "1.44M";
    a.disks = {(root / "folder").string(), image};
    c.letter = 'C';
    c.disks = {(root / "c").string()};
    p.drives = {a, c};
    p.currentDrive = 'C';
    if (!machineBoot(p, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    uint64_t copied = 0;
    // Folder first, then image, both writing the same names to C:. The second call overwrites
    // copied, so the byte count printed is that of the image.
    double folder = timeRounds(0, rounds, names, &copied);
    double img = timeRounds(1, rounds, names, &copied);
    std::printf("%zu files, %llu bytes a round, %d rounds\n", names.size(),
                static_cast<unsigned long long>(copied), rounds);
    std::printf("from a folder: %8.3f ms a round\n", folder * 1000);
    // A factor above 1 means that the image is slower than the folder.
    std::printf("from an image: %8.3f ms a round (%.2fx the folder)\n", img * 1000, img / folder);
    fs::remove_all(root);
    return 0;
}
