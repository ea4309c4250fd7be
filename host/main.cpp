// kinstall: boots the emulated PC from a machine profile and runs a DOS
// command line on it (the bundled demo's A:\INSTALL.BAT by default).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/demo_drive_c.h"
#include "host/demo_image.h"
#include "host/install_log.h"
#include "host/options.h"
#include "host/run_end.h"
#include "host/system_file_notes.h"
#include "installer/kinstall.h"
#include "platform/dos/control.h"
#include "platform/dos/program.h"
#include "platform/frontends/headless.h"
#include "platform/frontends/picture.h"
#include "platform/frontends/replay.h"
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
    return STATUS_BAD_OPTIONS;
}

bool hasDrive(const MachineProfile& p, char letter) {
    for (const DriveProfile& d : p.drives) {
        if (d.letter == letter) {
            return true;
        }
    }
    return false;
}

std::string hostFolderOf(const MachineProfile& p, char letter) {
    for (const DriveProfile& d : p.drives) {
        if (d.letter == letter && !d.floppy && !d.disks.empty()) {
            return d.disks.front();
        }
    }
    return "";
}

// --render SNAP.txt --output OUT.png: a stored snapshot as a picture.
int renderSnapshot(const RunOptions& options) {
    if (options.renderFile.empty() || options.outputFile.empty()) {
        return fail(
            "--render and --output go together: kinstall --render SNAP.txt --output OUT.png");
    }
    std::ifstream f(options.renderFile, std::ios::binary);
    if (!f) {
        return fail("--render: cannot read " + options.renderFile);
    }
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ScreenState screen;
    std::string error;
    if (!parseSnapshot(text, &screen, &error)) {
        return fail("--render: " + options.renderFile + ": " + error);
    }
    const CellFont* font = packagedCellFont(&error);
    if (!font || !writePng(options.outputFile, renderScreen(screen, *font), &error)) {
        return fail(error);
    }
    return 0;
}

// A recording's key script and the machine its profile line names.
struct Recording {
    std::string script;
    std::string words;
    std::string demoSet;      // empty when the run was not the demo's
    bool demoImages = false;  // the demo ran from its disk images
};

bool readRecording(const std::string& path, Recording* r, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = "--replay: cannot read " + path;
        return false;
    }
    r->script.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    std::vector<ScriptToken> tokens;
    if (!parseKeyScript(r->script, &tokens, error, &r->words)) {
        *error = path + ": " + *error;
        return false;
    }
    size_t at = (" " + r->words).find(" demo-set=");
    if (at != std::string::npos) {
        size_t end = r->words.find(' ', at + 9);
        r->demoSet = r->words.substr(at + 9, end == std::string::npos ? end : end - at - 9);
    }
    r->demoImages = (" " + r->words + " ").find(" demo-images ") != std::string::npos;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    RunOptions options;
    bool demo = false;
    bool demoImages = false;  // the demo from its floppy images, onto a hard-disk image
    std::string demoSet = "large";
    bool demoSetGiven = false;
    std::string replayFile;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            break;
        }
        if (args[i] == "--demo" || args[i] == "--demo-images") {
            demo = true;
            demoImages = demoImages || args[i] == "--demo-images";
        } else if (args[i] == "--demo-set" && i + 1 < args.size()) {
            demoSet = args[i + 1];
            demoSetGiven = true;
        } else if (args[i].rfind("--demo-set=", 0) == 0) {
            demoSet = args[i].substr(11);
            demoSetGiven = true;
        } else if (args[i] == "--replay" && i + 1 < args.size()) {
            replayFile = args[i + 1];
        } else if (args[i].rfind("--replay=", 0) == 0) {
            replayFile = args[i].substr(9);
        }
    }
    std::string error;
    // A replay runs on the machine its recording names: the demo's set first,
    // its settings over it, then the command line over both.
    Recording recording;
    if (!replayFile.empty()) {
        if (!readRecording(replayFile, &recording, &error)) {
            return fail(error);
        }
        demoImages = demoImages || recording.demoImages;
        if (!recording.demoSet.empty()) {
            demo = true;
            if (!demoSetGiven) {
                demoSet = recording.demoSet;
            }
        }
    }
    std::string demoDir = KV_DEMO_DIR;
    if (demo) {
        if (demoSet != "small" && demoSet != "large") {
            return fail("--demo-set: expected small or large (got '" + demoSet + "')");
        }
        std::string profile = demoDir + "/" + demoSet + (demoImages ? "-images" : "") + ".profile";
        if (demoDir.empty() || !fs::exists(profile)) {
            return fail("the demo distribution is missing (" + profile +
                        "); build the project first");
        }
        GivenOptions demoMachine;
        if (!readProfileFile(profile, &demoMachine, &error) ||
            !applyGivenOptions(demoMachine, &options, &error)) {
            return fail(error);
        }
    }
    if (!replayFile.empty() && !applyProfileWords(recording.words, &options, &error)) {
        return fail(replayFile + ": " + error);
    }
    if (!parseOptions(args, &options, &error)) {
        return fail(error);
    }
    if (options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    options.demo = demo;
    options.demoImages = demoImages;
    options.demoSet = demoSet;
    if (!options.renderFile.empty() || !options.outputFile.empty()) {
        return renderSnapshot(options);
    }
    if (!options.replayFile.empty()) {
        if (options.haveKeys) {
            return fail("--replay takes its keys from the recording: no --keys or --keys-file");
        }
        options.headless = true;
        options.keyScript = recording.script;
        options.haveKeys = true;
    } else if (!options.expectDir.empty()) {
        return fail("--expect goes with --replay FILE");
    }
    if (!options.recordFile.empty() && options.headless) {
        return fail("--record is for the terminal; a headless run's keys are a script already");
    }
    if (!options.screenshotDir.empty()) {
        std::error_code ec;
        fs::create_directories(options.screenshotDir, ec);
        if (ec) {
            return fail("cannot create the screenshot folder " + options.screenshotDir);
        }
        std::string why;
        if (!packagedCellFont(&why)) {
            return fail(why);
        }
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
    if (options.demoFresh && !demo) {
        return fail("--demo-fresh goes with --demo");
    }
    DemoDriveCMade driveC;  // a fresh one goes on every way out
    if (demo && !hasDrive(options.profile, 'C')) {
        DemoDriveC how = options.headless             ? DemoDriveC::Fresh
                         : options.recordFile.empty() ? DemoDriveC::Kept
                                                      : DemoDriveC::Recording;
        if (!makeDemoDriveC(demoDir, how, demoImages, options.demoFresh, &driveC, &error)) {
            return fail(error);
        }
        DriveProfile c;
        c.letter = 'C';
        c.disks.push_back(driveC.disk);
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

    InstallLog log;
    if (!options.logFile.empty()) {
        log.start(options.logFile);
    }
    KeyRecorder recorder;
    if (!options.recordFile.empty() &&
        !recorder.start(options.recordFile, profileWords(options), &error)) {
        return fail(error);
    }
    ExpectedSnapshots expected(options.expectDir);
    HeadlessFrontEnd* headless = nullptr;
    Transcript* transcript = nullptr;
    if (options.headless) {
        headless = new HeadlessFrontEnd(tokens, options.snapshotDir, true);
        headless->setScreenshotDir(options.screenshotDir);
        if (!options.expectDir.empty()) {
            headless->setSnapshotSink(&expected);
        }
        machineSetFrontEnd(headless);
    } else {
        log.holdWarnings(true);
        FrontEnd* terminal = terminalStart(&error);
        if (!terminal) {
            log.holdWarnings(false);
            if (!options.recordFile.empty()) {
                recorder.finish();
                std::remove(options.recordFile.c_str());  // nothing was recorded
            }
            return fail(error);
        }
        transcript = new Transcript(terminal);
        machineSetFrontEnd(transcript);
        if (!options.screenshotDir.empty()) {
            terminalSetPictures(
                options.screenshotDir, [](void* r) { static_cast<KeyRecorder*>(r)->shot(); },
                &recorder);
        }
    }

    int status;
    bool keysRanOut = false;
    try {
        status = shellRun(options.profile.commandLine);
    } catch (const MachineHalt& halt) {
        if (!options.headless) {
            terminalStop();
        }
        std::fprintf(stderr, "kinstall: %s\n", halt.why.c_str());
        status = halt.status;
        keysRanOut = halt.status == STATUS_KEYS_RAN_OUT;
    }
    machineFrontEnd()->machineEnds(status);
    if (!options.headless) {
        terminalStop();
    }
    recorder.finish();
    machineSetFrontEnd(nullptr);
    delete headless;
    if (transcript) {
        transcript->replay();
        delete transcript;
    }
    RunEnd end = runEnd(machineEvents(), status, keysRanOut);
    // The log ends with the first of the closing lines.
    log.finish(closingLines(machineEvents(), end, RunPlaces{}).front());
    if (!options.expectDir.empty()) {
        // A replay that shows every screen kept is a test passed, whatever the run's end.
        if (expected.verdict()) {
            std::fprintf(stderr, "kinstall: replay: all %d screens match %s\n", expected.compared(),
                         options.expectDir.c_str());
            end.status = STATUS_COMPLETED;
        } else {
            end.status = STATUS_REPLAY_DIFFERS;
        }
    }
    // Headless output is the DOS programs' own, for the scripts that read it;
    // a person at the terminal is told how the run ended and where things are.
    if (!options.headless) {
        driveC.temporary.keep();  // the closing lines name a recording's own C: for a look
        // A C: that is an image is told by what its volume holds, not by host paths.
        std::string c = hostFolderOf(options.profile, 'C');
        std::error_code ec;
        bool image = !c.empty() && fs::is_regular_file(c, ec);
        RunPlaces places{image ? "" : c, driveC.note};
        std::printf("\n");
        for (const std::string& line : closingLines(machineEvents(), end, places)) {
            std::printf("%s\n", line.c_str());
        }
        if (image) {
            dosProgramEnd();  // every image holds what was written before it is read here
            const char* destination = dosGetEnv("KVNIMBRA");
            for (const std::string& line :
                 demoImageLines(c, destination ? destination : "C:\\KVNIMBRA", driveC.note)) {
                std::printf("%s\n", line.c_str());
            }
        }
    }
    // A system file an update left as it was: the last closing line, or a
    // message of kinstall's own beside the headless run's output.
    for (const std::string& note : systemFileNotes(machineEvents())) {
        std::fprintf(options.headless ? stderr : stdout,
                     options.headless ? "kinstall: %s\n" : "%s\n", note.c_str());
    }
    return end.status;
}
