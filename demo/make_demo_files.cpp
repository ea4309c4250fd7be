// Writes the files of the demo distribution that are not kept as sources:
// the program files the emulated PC recognises, and the backup program's
// generated data files.  Deterministic, so every build packs the same disks.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/dos/program.h"

namespace {

bool writeFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) {
        std::fprintf(stderr, "kv_demo_files: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The help file: DOS text of numbered topics.
std::string helpText() {
    static const char* const words[] = {"backup", "restore", "volume",  "catalog",  "compare",
                                        "floppy", "tape",    "archive", "schedule", "directory",
                                        "file",   "select",  "option",  "verify",   "macro"};
    std::string t;
    uint32_t seed = 12345;
    for (int topic = 1; topic <= 600; ++topic) {
        t += "TOPIC " + std::to_string(topic) + "\r\n";
        for (int line = 0; line < 4; ++line) {
            for (int w = 0; w < 10; ++w) {
                seed = seed * 1103515245u + 12345u;
                t += words[(seed >> 16) % 15];
                t += w == 9 ? ".\r\n" : " ";
            }
        }
        t += "\r\n";
    }
    return t;
}

// The overlay: machine-code-like bytes, partly repetitive, partly noise.
std::string overlayData(size_t size) {
    std::string d;
    d.reserve(size);
    uint32_t seed = 987654321;
    while (d.size() < size) {
        seed = seed * 1664525u + 1013904223u;
        if ((seed >> 28) < 14) {
            d += static_cast<char>(seed >> 8);
            d += static_cast<char>(seed >> 16);
        } else {
            static const char op[] = "\x55\x8B\xEC\x83\xEC\x08\x56\x57\x8B\x76\x04\x5F\x5E\xC9\xC3";
            d.append(op, sizeof op - 1);
        }
    }
    d.resize(size);
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv_demo_files OUTDIR\n");
        return 2;
    }
    std::string out = argv[1];
    bool ok = writeFile(out + "/KINSTALN.EXE", programFileImage("KINSTALN")) &&
              writeFile(out + "/INSTDONN.EXE", programFileImage("INSTDONN")) &&
              writeFile(out + "/KVN.EXE", programFileImage("KVN")) &&
              writeFile(out + "/KVN.HLP", helpText()) &&
              writeFile(out + "/KVNOVL.OVL", overlayData(480 * 1024));
    return ok ? 0 : 1;
}
