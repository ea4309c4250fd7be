// The cost of handing one real DOS program to DOSBox: a .COM program that
// only ends (exit code 0) run from the PC's command interpreter on a drive C:
// folder, from the shell's call to the exit code back, against DOSBox alone
// started on a configuration that does nothing but exit.  A timing program,
// not a test:  bench_dosbox [ROUNDS]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/control.h"
#include "platform/dos/program.h"
#include "platform/dosbox/dosbox.h"
#include "platform/dosbox/process.h"
#include "platform/pc/machine.h"
#include "run_timed.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string dosboxBinary = dosbox::findExecutable("dosbox");
    if (dosboxBinary.empty() || rounds < 1) {
        std::fprintf(stderr, "usage: bench_dosbox [ROUNDS]  (needs dosbox on PATH)\n");
        return 2;
    }
    char templ[] = "/tmp/bench-dosbox-XXXXXX";
    if (!mkdtemp(templ)) {
        return 1;
    }
    fs::path root = templ;
    fs::create_directories(root / "c");
    fs::create_directories(root / "home");
    {
        // mov ax,4C00h; int 21h
        std::ofstream f(root / "c" / "END.COM", std::ios::binary);
        f.write("\xB8\x00\x4C\xCD\x21", 5);
        std::ofstream conf(root / "exit.conf");
        conf << "[mixer]\nnosound=true\n[autoexec]\nexit\n";
    }
    MachineProfile profile;
    DriveProfile c;
    c.letter = 'C';
    c.disks = {(root / "c").string()};
    profile.drives = {c};
    profile.currentDrive = 'C';
    profile.env["PATH"] = "C:\\DOS";
    std::string error;
    if (!machineBoot(profile, &error)) {
        std::fprintf(stderr, "bench_dosbox: %s\n", error.c_str());
        return 1;
    }
    registerDosbox(DosboxSettings{});

    double handOff = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        int code = shellRun("C:\\END.COM");
        handOff += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (code != 0) {
            std::fprintf(stderr, "bench_dosbox: the program ended with %d\n", code);
            return 1;
        }
    }
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    double alone = 0;
    for (int r = 0; r < rounds; ++r) {
        int status = 0;
        alone += bench::runTimed({dosboxBinary, "-conf", (root / "exit.conf").string()}, &status);
    }
    std::printf("one hand-off to DOSBox, call to exit code: %.3f s (mean of %d)\n",
                handOff / rounds, rounds);
    std::printf("DOSBox alone, start to exit:               %.3f s\n", alone / rounds);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
