// kvpack: builds and checks Kestrove Nimbra distributions.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/dos/fat/fat_format.h"
#include "tools/lzw_encoder.h"
#include "tools/packer.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: kvpack build MANIFEST OUTDIR [--images]\n"
                 "                                      two disk sets (small: 360 KB, large: "
                 "1.44 MB),\n"
                 "                                      as folders or as floppy images\n"
                 "       kvpack disk IMAGE SIZE         a blank hard-disk image (MBR, one FAT16 "
                 "partition)\n"
                 "       kvpack check MANIFEST OUTDIR   whether OUTDIR holds what build makes\n"
                 "       kvpack list KV.001             the records of a file list\n"
                 "       kvpack compress IN OUT         one file to one stream\n"
                 "       kvpack expand STREAM OUT       one stream to one file\n"
                 "       kvpack verify DIR              decode every record of OUTDIR or of "
                 "OUTDIR/small or OUTDIR/large\n"
                 "                                      (folders or images)\n");
    return 2;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "kvpack: %s\n", message.c_str());
    return 1;
}

// The distribution a manifest lays out; its files are named relative to it.
bool planManifest(const char* manifest, kvpack::Distribution* d, std::string* error) {
    std::vector<kvpack::ManifestEntry> entries;
    std::string base = std::filesystem::path(manifest).parent_path().string();
    return kvpack::readManifest(manifest, &entries, error) &&
           kvpack::planDistribution(entries, base.empty() ? "." : base, d, error);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        return usage();
    }
    std::string command = argv[1];
    std::string error;
    bool images = argc == 5 && std::strcmp(argv[4], "--images") == 0;
    if (command == "build" && (argc == 4 || images)) {
        kvpack::Distribution d;
        if (!planManifest(argv[2], &d, &error) ||
            !(images ? (d.listTime = kvpack::hostFileTime(argv[2]),
                        kvpack::writeDistributionImages(d, argv[3], &error))
                     : kvpack::writeDistribution(d, argv[3], &error))) {
            return fail(error);
        }
        std::fputs(kvpack::fileListTable(d.records).c_str(), stdout);
        std::fputs(kvpack::describeDistribution(d).c_str(), stdout);
        return 0;
    }
    if (command == "disk" && argc == 4) {
        uint64_t bytes = fat::parseSize(argv[3]);
        if (bytes == 0) {
            return fail(std::string("not a size: ") + argv[3] + " (such as 32M)");
        }
        if (!kvpack::makeHardDiskImage(argv[2], bytes, &error)) {
            return fail(error);
        }
        return 0;
    }
    if (command == "check" && argc == 4) {
        kvpack::Distribution d;
        if (!planManifest(argv[2], &d, &error)) {
            return fail(error);
        }
        std::string difference;
        if (!kvpack::distributionWritten(d, argv[3], &difference)) {
            std::printf("%s\n", difference.c_str());
            return 1;
        }
        return 0;
    }
    if (command == "list" && argc == 3) {
        std::vector<uint8_t> image;
        std::vector<FileListEntry> records;
        if (!kvpack::readHostFile(argv[2], &image, &error) ||
            !kvpack::parseFileList(image, &records, &error)) {
            return fail(error);
        }
        std::fputs(kvpack::fileListTable(records).c_str(), stdout);
        return 0;
    }
    if (command == "compress" && argc == 4) {
        std::vector<uint8_t> data;
        if (!kvpack::readHostFile(argv[2], &data, &error) ||
            !kvpack::writeHostFile(argv[3], kvpack::lzwEncode(data.data(), data.size()), &error)) {
            return fail(error);
        }
        return 0;
    }
    if (command == "expand" && argc == 4) {
        if (!kvpack::expandStream(argv[2], argv[3], &error)) {
            return fail(error);
        }
        return 0;
    }
    if (command == "verify" && argc == 3) {
        std::string report;
        bool ok = kvpack::verifyDistribution(argv[2], &report, &error);
        std::fputs(report.c_str(), stdout);
        if (!ok) {
            return fail(error);
        }
        std::puts("every record decodes to its installed size");
        return 0;
    }
    return usage();
}
