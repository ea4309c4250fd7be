// The installer's copy of a large distribution, plain and compressed files,
// run headless through the whole copy page, against `cp` of the expanded
// files.  A timing program, not a test:  bench_copy KINSTALL [MiB-per-file].
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/file.h"
#include "platform/dos/program.h"
#include "tools/lzw_encoder.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& p, const void* data, size_t n) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

std::string textLike(size_t n, uint32_t seed) {
    static const char* const words[] = {"backup ",  "restore ", "volume ", "the ", "of ",
                                        "catalog ", "disk ",    "file ",   "and ", "to\r\n"};
    std::string s;
    while (s.size() < n) {
        seed = seed * 1103515245u + 12345u;
        s += words[(seed >> 16) % 10];
    }
    s.resize(n);
    return s;
}

double seconds(const std::string& cmd) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    auto t1 = std::chrono::steady_clock::now();
    if (rc != 0 && !(WIFEXITED(rc) && WEXITSTATUS(rc) == 125)) {
        std::fprintf(stderr, "command failed (%d): %s\n", rc, cmd.c_str());
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_copy KINSTALL [MiB-per-file]\n");
        return 2;
    }
    std::string kinstall = argv[1];
    size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4;
    fs::path root = fs::temp_directory_path() / "kinstall-copy-bench";
    fs::remove_all(root);
    fs::path a = root / "a";
    fs::path c = root / "c";
    fs::path expanded = root / "expanded";
    fs::create_directories(a);
    fs::create_directories(c);
    fs::create_directories(expanded);
    std::string image = programFileImage("KINSTALN");
    writeFile(a / "KINSTALN.EXE", image.data(), image.size());

    std::vector<FileListEntry> records;
    size_t total = 0;
    for (int i = 0; i < 20; ++i) {
        bool compressed = i % 2 == 1;
        std::string data = textLike(mib << 20, 77 + i);
        char name[16];
        std::snprintf(name, sizeof name, "FILE%02d.DAT", i);
        char source[16];
        std::snprintf(source, sizeof source, compressed ? "FILE%02d.DA_" : "FILE%02d.DAT", i);
        FileListEntry e{};
        std::memcpy(e.sourceName, source, std::strlen(source));
        std::memcpy(e.destName, name, std::strlen(name));
        if (compressed) {
            std::vector<uint8_t> stream =
                kvpack::lzwEncode(reinterpret_cast<const uint8_t*>(data.data()), data.size());
            writeFile(a / source, stream.data(), stream.size());
            e.sourceSize = static_cast<uint32_t>(stream.size());
        } else {
            writeFile(a / source, data.data(), data.size());
            e.sourceSize = static_cast<uint32_t>(data.size());
        }
        e.installedSize = static_cast<uint32_t>(data.size());
        e.isCompressed = compressed ? 1 : 0;
        e.diskSmallSet = e.diskLargeSet = 1;
        records.push_back(e);
        writeFile(expanded / name, data.data(), data.size());
        total += data.size();
    }
    writeFile(a / "KV.001", records.data(), records.size() * sizeof(FileListEntry));

    // Welcome, destination, modify No, copy; the run ends waiting at the
    // test-launch page (status 125, no key left).
    std::string run =
        "'" + kinstall + "' --headless --keys 'Enter Enter n Enter' --floppy A=" + a.string() +
        " --drive C=" + c.string() + " -- 'A:\\KINSTALN.EXE' BATCH file START >/dev/null 2>&1";
    double install = seconds(run);
    fs::path cpTarget = root / "cp-target";
    double cp = seconds("cp -r '" + expanded.string() + "' '" + cpTarget.string() + "'");
    bool same = true;
    for (const FileListEntry& e : records) {
        std::ifstream x(expanded / e.destName, std::ios::binary);
        std::ifstream y(c / "KVNIMBRA" / e.destName, std::ios::binary);
        std::string sx((std::istreambuf_iterator<char>(x)), std::istreambuf_iterator<char>());
        std::string sy((std::istreambuf_iterator<char>(y)), std::istreambuf_iterator<char>());
        same = same && sx == sy;
    }
    std::printf("distribution: 20 files of %zu MiB (10 plain, 10 compressed), %zu MiB installed\n",
                mib, total >> 20);
    std::printf("installer copy page: %.3f s (%.1f MiB/s), files %s\n", install,
                (total >> 20) / install, same ? "identical" : "DIFFERENT");
    std::printf("cp -r of the expanded files: %.3f s\n", cp);
    std::printf("ratio installer / cp: %.1f\n", install / cp);
    fs::remove_all(root);
    return same ? 0 : 1;
}
