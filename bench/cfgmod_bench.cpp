// One update of a large AUTOEXEC.BAT on the emulated drive C (100 MiB of
// 50-character lines unless MIB says otherwise), timed against copying the
// same file with cp, in the same run: the update makes about eight passes
// over the file, each reading and writing it whole.
// Usage: bench_cfgmod [MIB]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "cfgmod/cfgmod.h"
#include "platform/dos/control.h"
#include "platform/pc/machine.h"
#include "platform/pc/program_state.h"

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    long mib = argc > 1 ? std::atol(argv[1]) : 100;
    if (mib <= 0) {
        std::fprintf(stderr, "usage: bench_cfgmod [MIB]\n");
        return 2;
    }
    char templ[] = "/tmp/kvbench-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string dir = templ;

    MachineProfile profile;
    profile.ems = EmsKind::Manager;
    profile.emsFreeKb = 1024;
    DriveProfile drive;
    drive.letter = 'C';
    drive.disks = {dir};
    profile.drives = {drive};
    profile.currentDrive = 'C';
    std::string error;
    if (!machineBoot(profile, &error)) {
        std::fprintf(stderr, "boot: %s\n", error.c_str());
        return 1;
    }
    programStateResetAll();

    // A realistic mix: a PATH line near the top, our variables and a
    // scheduler line to replace and remove, and many ordinary lines.
    std::string text =
        "@ECHO OFF\r\nPATH C:\\DOS;C:\\WINDOWS\r\nSET KVT_EXT=200\r\n"
        "C:\\OLD\\KVTSCHED /Q\r\nSET KVT_USER=OPERATOR\r\n";
    long lineCount = 5;
    for (; text.size() < static_cast<size_t>(mib) << 20; ++lineCount) {
        text += "ECHO line " + std::to_string(lineCount) + " of an unusually long AUTOEXEC.BAT\r\n";
    }
    std::string autoexec = dir + "/AUTOEXEC.BAT";
    std::ofstream(autoexec, std::ios::binary) << text;

    std::string copyCommand = "cp '" + autoexec + "' '" + dir + "/COPY.BAT'";
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(copyCommand.c_str());
    double copyTime = seconds(start);
    if (rc != 0) {
        std::fprintf(stderr, "cp failed\n");
        return 1;
    }

    start = std::chrono::steady_clock::now();
    updateAutoexec("C:\\KVNIMBRA", 0, "", 0);
    double updateTime = seconds(start);

    auto updated = std::filesystem::file_size(autoexec);
    std::printf("AUTOEXEC.BAT: %ld lines, %zu bytes before, %ju after\n", lineCount, text.size(),
                static_cast<uintmax_t>(updated));
    double mb = static_cast<double>(text.size()) / 1e6;
    std::printf("update: %.3f s (%.0f MB/s)   cp: %.3f s (%.0f MB/s)   update/cp: %.1f\n",
                updateTime, mb / updateTime, copyTime, mb / copyTime, updateTime / copyTime);
    std::filesystem::remove_all(dir);
    return 0;
}
