// The installer's copy of a large distribution on two disks of one set,
// plain and compressed files, run headless through the whole copy page,
// against what the host takes for the same work: `cp` of the source files
// plus the fastest peer decoder (whole processes) expanding the compressed
// ones.  A timing program, not a test:
//   bench_copy KINSTALL [MiB-per-file [PEERS_DIR [ROUNDS]]]
// PEERS_DIR is the build folder of the LZW peer harness
// (default $LZW_PEERS, else ${TMPDIR:-/tmp}/lzw-peers-build).
#include <unistd.h>

#include <algorithm>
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
#include "run_timed.h"
#include "tools/lzw_encoder.h"

namespace fs = std::filesystem;
using bench::runTimed;

namespace {

// Files 0 to 9 go on disk 1 and 10 to 19 on disk 2; the odd ones are compressed, five on each
// disk.
constexpr int FILE_COUNT = 20;

// The stream closes on return, so a program started afterwards finds the complete file.
void writeFile(const fs::path& p, const void* data, size_t n) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// A file that cannot be opened reads as an empty string, so in the comparisons below a missing
// output counts as different.
std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string textLike(size_t n, uint32_t seed) {
    static const char* const words[] = {"backup ",  "restore ", "volume ", "the ", "of ",
                                        "catalog ", "disk ",    "file ",   "and ", "to\r\n"};
    std::string s;
    while (s.size() < n) {
        // A linear congruential step, wrapping at 32 bits. The word is picked from the upper half
        // because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        s += words[(seed >> 16) % 10];
    }
    s.resize(n);
    return s;
}

// Sorts its own copy, so the caller's times keep their round order. An even count gives the upper
// of the two middle values: index 2 of four. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Peer {
    std::string name;
    std::string program;
    bool gif;  // reads the stream wrapped as a GIF image
    // One entry a round: the sum over all compressed files, one process each.
    std::vector<double> times;
    // Cleared in the first round on a bad exit status or wrong output. Such a peer is still timed
    // and printed but cannot become the fastest.
    bool works = true;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_copy KINSTALL [MiB-per-file [PEERS_DIR [ROUNDS]]]\n");
        return 2;
    }
    std::string kinstall = fs::absolute(argv[1]).string();
    size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2;
    // Zero, or text that is no number, becomes 1 MiB; rounds below are raised to 1 in the same
    // way.
    mib = mib ? mib : 1;
    const char* tmp = std::getenv("TMPDIR");
    std::string peersDir = argc > 3 ? argv[3]
                           : std::getenv("LZW_PEERS")
                               ? std::getenv("LZW_PEERS")
                               : std::string(tmp ? tmp : "/tmp") + "/lzw-peers-build";
    int rounds = argc > 4 ? std::atoi(argv[4]) : 7;
    rounds = rounds > 0 ? rounds : 1;

    fs::path root = fs::temp_directory_path() / ("kinstall-copy-bench-" + std::to_string(getpid()));
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(root);
    fs::path disks[2] = {root / "disk1", root / "disk2"};
    fs::path c = root / "c";
    fs::path expanded = root / "expanded";
    fs::path peerOut = root / "peer";
    fs::path gifs = root / "gif";
    for (const fs::path& p : {disks[0], disks[1], c, expanded, peerOut, gifs}) {
        fs::create_directories(p);
    }
    std::string image = programFileImage("KINSTALN");
    // The installer's command line below names A:\KINSTALN.EXE, so the first disk has to hold it.
    writeFile(disks[0] / "KINSTALN.EXE", image.data(), image.size());

    std::vector<FileListEntry> records;
    std::vector<fs::path> sources;  // every source file, KV.001 and the program included
    std::vector<fs::path> streams;
    size_t total = 0;
    for (int i = 0; i < FILE_COUNT; ++i) {
        // Odd numbers are compressed, so stream k belongs to record 2 * k + 1. The check of the
        // peers' output relies on this.
        bool compressed = i % 2 == 1;
        int disk = i < FILE_COUNT / 2 ? 1 : 2;
        // A seed of its own gives each file different text, so files swapped by mistake would not
        // compare equal.
        std::string data = textLike(mib << 20, 77 + i);
        char name[16];
        std::snprintf(name, sizeof name, "FILE%02d.DAT", i);
        char source[16];
        std::snprintf(source, sizeof source, compressed ? "FILE%02d.DA_" : "FILE%02d.DAT", i);
        // The record starts zeroed because the names are copied without their terminator; the
        // zeros behind them end the strings when destName is read back below.
        FileListEntry e{};
        std::memcpy(e.sourceName, source, std::strlen(source));
        std::memcpy(e.destName, name, std::strlen(name));
        fs::path at = disks[disk - 1] / source;
        if (compressed) {
            std::vector<uint8_t> stream =
                kvpack::lzwEncode(reinterpret_cast<const uint8_t*>(data.data()), data.size());
            writeFile(at, stream.data(), stream.size());
            // Size as stored on the disk, here that of the stream; installedSize further down is
            // the expanded size. For a plain file the two are equal.
            e.sourceSize = static_cast<uint32_t>(stream.size());
            streams.push_back(at);
        } else {
            writeFile(at, data.data(), data.size());
            e.sourceSize = static_cast<uint32_t>(data.size());
        }
        sources.push_back(at);
        e.installedSize = static_cast<uint32_t>(data.size());
        e.isCompressed = compressed ? 1 : 0;
        // Both fields get the same number, so the choice of disk set does not change where a file
        // is looked for.
        e.diskSmallSet = e.diskLargeSet = static_cast<uint8_t>(disk);
        records.push_back(e);
        // The reference copy, against which both the peers' output and the installed files are
        // compared.
        writeFile(expanded / name, data.data(), data.size());
        total += data.size();
    }
    // Written as the raw array of structures, so the file has the in-memory layout of
    // FileListEntry, with one entry for each data file.
    writeFile(disks[0] / "KV.001", records.data(), records.size() * sizeof(FileListEntry));

    std::vector<Peer> peers = {{"lzwref", peersDir + "/lzwref", false, {}},
                               {"anchor-weezl", peersDir + "/anchor-weezl", false, {}},
                               {"anchor-giflib", peersDir + "/anchor-giflib", true, {}},
                               {"anchor-stb", peersDir + "/anchor-stb", true, {}}};
    std::string gifwrap = peersDir + "/gifwrap";
    std::vector<Peer> usable;
    for (Peer& p : peers) {
        // A peer that cannot be run is left out, and a GIF reader also when gifwrap is absent, as
        // it would have no input.
        if (access(p.program.c_str(), X_OK) != 0 || (p.gif && access(gifwrap.c_str(), X_OK) != 0)) {
            continue;
        }
        usable.push_back(p);
    }
    // Only a notice: installer and cp are still timed, but no ratio is printed.
    if (usable.empty()) {
        std::fprintf(stderr,
                     "no peer decoders in %s: run the LZW peer harness first (its build folder "
                     "holds lzwref and the anchors)\n",
                     peersDir.c_str());
    }
    // The GIF-reading peers get each stream wrapped first (not timed).
    for (const fs::path& s : streams) {
        int status;
        // The status is not looked at here; a stream that was not wrapped shows up as a failing
        // GIF peer in the first round.
        runTimed({gifwrap, s.string(), std::to_string(mib << 20),
                  (gifs / s.filename()).string() + ".gif"},
                 &status);
    }

    // Welcome, destination, modify No, copy disk 1, disk 2 when asked; the
    // run ends waiting at the test-launch page (status 125, no key left).
    std::vector<std::string> install = {
        kinstall,   "--headless",
        "--keys",   "Enter Enter n Enter disk:A=2 Enter",
        "--floppy", "A=" + disks[0].string() + "," + disks[1].string(),
        "--drive",  "C=" + c.string(),
        "--",       "A:\\KINSTALN.EXE",
        "BATCH",    "file",
        "START"};
    std::vector<double> installTimes, cpTimes;
    bool same = true;
    // Each round runs installer, cp and every peer in turn, so a slow spell of the host falls on
    // all of them and not on one.
    for (int r = 0; r < rounds; ++r) {
        // Drive C is emptied outside the timing, so each installation starts from the same state.
        fs::remove_all(c);
        fs::create_directories(c);
        int status;
        installTimes.push_back(runTimed(install, &status));
        // Any other ending marks the whole result as different, but the rounds go on and the time
        // is kept.
        if (status != 125) {
            std::fprintf(stderr, "the installer ended with status %d\n", status);
            same = false;
        }
        fs::path cpTarget = root / "cp-target";
        fs::remove_all(cpTarget);
        fs::create_directories(cpTarget);
        // The full path is needed because runTimed uses posix_spawn, which does not search PATH.
        // One cp process copies all sources, the compressed ones as they are.
        std::vector<std::string> cp = {"/bin/cp"};
        for (const fs::path& s : sources) {
            cp.push_back(s.string());
        }
        cp.push_back(cpTarget.string());
        cpTimes.push_back(runTimed(cp, &status));
        for (Peer& p : usable) {
            double sum = 0;
            for (size_t k = 0; k < streams.size(); ++k) {
                fs::path out = peerOut / ("out" + std::to_string(k));
                std::string in =
                    p.gif ? (gifs / streams[k].filename()).string() + ".gif" : streams[k].string();
                sum += runTimed({p.program, in, out.string()}, &status);
                // Output is checked in the first round only, and outside runTimed, so reading the
                // files back is not part of the sum.
                if (r == 0 && (status != 0 ||
                               readFile(out) != readFile(expanded / records[2 * k + 1].destName))) {
                    p.works = false;
                }
            }
            p.times.push_back(sum);
        }
    }
    for (const FileListEntry& e : records) {
        // Drive C was emptied before each round, so this compares the files of the last
        // installation.
        same = same && readFile(expanded / e.destName) == readFile(c / "KVNIMBRA" / e.destName);
    }

    double tInstall = median(installTimes);
    double tCp = median(cpTimes);
    const Peer* fastest = nullptr;
    std::printf(
        "distribution: %d files of %zu MiB on two disks (half of them compressed), %zu MiB "
        "installed; median of %d interleaved rounds\n",
        FILE_COUNT, mib, total >> 20, rounds);
    for (const Peer& p : usable) {
        std::printf("  peer %-14s decode of the compressed files: %.3f s%s\n", p.name.c_str(),
                    median(p.times), p.works ? "" : "  (wrong output: not counted)");
        // The pointer goes into usable, which no longer changes, so it stays valid for the lines
        // below.
        if (p.works && (!fastest || median(p.times) < median(fastest->times))) {
            fastest = &p;
        }
    }
    std::printf("installer copy page:             %.3f s (%.1f MiB/s), files %s\n", tInstall,
                (total >> 20) / tInstall, same ? "identical" : "DIFFERENT");
    std::printf("cp of the source files:          %.3f s\n", tCp);
    if (fastest) {
        // Sum of two medians. With cp at 0.10 s and decoding at 0.30 s, an installer time of 0.50
        // s gives a ratio of 1.25.
        double host = tCp + median(fastest->times);
        std::printf("fastest peer decode (%s):  %.3f s\n", fastest->name.c_str(),
                    median(fastest->times));
        std::printf("cp + fastest peer decode:        %.3f s\n", host);
        std::printf("ratio installer / (cp + decode): %.2f (goal: at most 1.25)\n",
                    tInstall / host);
    }
    fs::remove_all(root);
    // Speed does not affect the status: missing the goal still returns 0, while different files or
    // an unexpected installer ending return 1.
    return same ? 0 : 1;
}
