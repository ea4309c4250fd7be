// kinstall: boots the emulated PC from a machine profile and runs a DOS
// command line on it (the bundled demo's A:\INSTALL.BAT by default).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "host/options.h"
#include "host/system_file_notes.h"
#include "installer/kinstall.h"
#include "platform/dos/control.h"
#include "platform/dos/program.h"
#include "platform/frontends/headless.h"
#include "platform/frontends/terminal.h"
#include "platform/pc/machine.h"
#include "platform/programs/outside_programs.h"

#ifndef KV_DEMO_DIR
#define KV_DEMO_DIR ""
#endif

namespace fs = std::filesystem;

namespace {

// Passes everything to the terminal front end and keeps what DOS programs
// wrote to their standard handles: the terminal's screen is gone when the
// machine ends, so that text is shown again on the normal screen.
class Transcript : public FrontEnd {
   public:
    explicit Transcript(FrontEnd* inner) : inner_(inner) {}
    bool waitKey(uint16_t* biosKey) override { return inner_->waitKey(biosKey); }
    void pollKeys() override { inner_->pollKeys(); }
    void refresh() override { inner_->refresh(); }
    void pause(int milliseconds) override { inner_->pause(milliseconds); }
    void programOutput(int handle, const char* text, size_t len) override {
        inner_->programOutput(handle, text, len);
        std::string& to = handle == 2 ? err_ : out_;
        for (size_t i = 0; i < len && to.size() < LIMIT; ++i) {
            if (text[i] != '\r') {
                to += text[i];
            }
        }
    }
    void machineEnds(int status) override { inner_->machineEnds(status); }
    void replay() const {
        std::fputs(out_.c_str(), stdout);
        std::fputs(err_.c_str(), stderr);
    }

   private:
    static constexpr size_t LIMIT = 64 * 1024;
    FrontEnd* inner_;
    std::string out_;
    std::string err_;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "kinstall: %s\n", message.c_str());
    return 2;
}

// A new, empty C: folder under the working directory for a demo run,
// holding the demo's AUTOEXEC.BAT and CONFIG.SYS.
bool makeDemoDriveC(const std::string& demoDir, std::string* folder, std::string* error) {
    char name[64];
    std::time_t now = std::time(nullptr);
    std::strftime(name, sizeof name, "kinstall-demo-C-%Y%m%d-%H%M%S", std::localtime(&now));
    fs::path base = fs::current_path() / name;
    fs::path path = base;
    for (int i = 2; fs::exists(path); ++i) {
        path = base.string() + "-" + std::to_string(i);
    }
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        *error = "cannot create the demo's C: folder " + path.string() + ": " + ec.message();
        return false;
    }
    fs::path seed = fs::path(demoDir) / "c-seed";
    if (fs::is_directory(seed)) {
        fs::copy(seed, path, fs::copy_options::recursive, ec);
        if (ec) {
            *error = "cannot fill the demo's C: folder: " + ec.message();
            return false;
        }
    }
    *folder = path.string();
    return true;
}

bool hasDrive(const MachineProfile& p, char letter) {
    for (const DriveProfile& d : p.drives) {
        if (d.letter == letter) {
            return true;
        }
    }
    return false;
}

void printDemoSummary(const std::string& cFolder) {
    std::printf("\nThe emulated PC's drive C: is the folder\n  %s\n", cFolder.c_str());
    const char* files[] = {"AUTOEXEC.BAT", "CONFIG.SYS", "AUTOEXEC.KVN", "CONFIG.KVN"};
    for (const char* f : files) {
        fs::path p = fs::path(cFolder) / f;
        if (fs::exists(p)) {
            std::printf("  %-13s %s\n", f, p.c_str());
        }
    }
    // The test batch file leaves the destination in the environment.
    const char* destination = dosGetEnv("KVNIMBRA");
    std::string dest = dosHostPath(destination ? destination : "C:\\KVNIMBRA");
    if (!dest.empty() && fs::is_directory(dest)) {
        std::printf("Installed files (%s): %s\n", destination ? destination : "C:\\KVNIMBRA",
                    dest.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    RunOptions options;
    bool demo = false;
    std::string demoSet = "large";
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            break;
        }
        if (args[i] == "--demo") {
            demo = true;
        } else if (args[i] == "--demo-set" && i + 1 < args.size()) {
            demoSet = args[i + 1];
        } else if (args[i].rfind("--demo-set=", 0) == 0) {
            demoSet = args[i].substr(11);
        }
    }
    std::string error;
    std::string demoDir = KV_DEMO_DIR;
    if (demo) {
        if (demoSet != "small" && demoSet != "large") {
            return fail("--demo-set: expected small or large (got '" + demoSet + "')");
        }
        std::string profile = demoDir + "/" + demoSet + ".profile";
        if (demoDir.empty() || !fs::exists(profile)) {
            return fail("the demo distribution is missing (" + profile +
                        "); build the project first");
        }
        if (!readProfileFile(profile, &options, &error)) {
            return fail(error);
        }
    }
    if (!parseOptions(args, &options, &error)) {
        return fail(error);
    }
    if (options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    if (static_cast<uint32_t>(options.profile.pspSegment) * 16u >=
        options.profile.conventionalKb * 1024u) {
        return fail("--psp: the program cannot be loaded above the top of conventional memory");
    }
    std::vector<ScriptToken> tokens;
    if (options.headless) {
        if (!parseKeyScript(options.keyScript, &tokens, &error)) {
            return fail(error);
        }
        if (!options.snapshotDir.empty()) {
            std::error_code ec;
            fs::create_directories(options.snapshotDir, ec);
            if (ec) {
                return fail("cannot create the snapshot folder " + options.snapshotDir);
            }
        }
    } else if (options.haveKeys) {
        return fail("--keys and --keys-file need --headless");
    }
    std::string cFolder;
    if (demo && !hasDrive(options.profile, 'C')) {
        if (!makeDemoDriveC(demoDir, &cFolder, &error)) {
            return fail(error);
        }
        DriveProfile c;
        c.letter = 'C';
        c.disks.push_back(cFolder);
        options.profile.drives.push_back(c);
    }
    if (options.profile.drives.empty()) {
        return fail("the PC has no drives: give --demo, or --floppy and --drive (see --help)");
    }
    if (!checkRunOptions(options, &error) || !machineBoot(options.profile, &error)) {
        return fail(error);
    }
    registerProgram("KINSTALN", installerMain);
    registerOutsidePrograms();

    HeadlessFrontEnd* headless = nullptr;
    Transcript* transcript = nullptr;
    if (options.headless) {
        headless = new HeadlessFrontEnd(tokens, options.snapshotDir, true);
        machineSetFrontEnd(headless);
    } else {
        FrontEnd* terminal = terminalStart(&error);
        if (!terminal) {
            return fail(error);
        }
        transcript = new Transcript(terminal);
        machineSetFrontEnd(transcript);
    }

    int status;
    try {
        status = shellRun(options.profile.commandLine);
    } catch (const MachineHalt& halt) {
        if (!options.headless) {
            terminalStop();
        }
        std::fprintf(stderr, "kinstall: %s\n", halt.why.c_str());
        status = halt.status;
    }
    machineFrontEnd()->machineEnds(status);
    if (!options.headless) {
        terminalStop();
    }
    machineSetFrontEnd(nullptr);
    delete headless;
    if (transcript) {
        transcript->replay();
        delete transcript;
    }
    for (const std::string& note : systemFileNotes(machineEvents())) {
        std::printf("kinstall: %s\n", note.c_str());
    }
    if (demo && !cFolder.empty()) {
        printDemoSummary(cFolder);
    }
    return status;
}
