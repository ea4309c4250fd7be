// kinstall: boots the emulated PC from a machine profile and runs a DOS
// command line on it (the bundled demo's A:\INSTALL.BAT by default).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/auto_disks.h"
#include "host/host_files.h"
#include "host/install_log.h"
#include "host/options.h"
#include "host/relay_front_end.h"
#include "host/run_end.h"
#include "host/run_ending.h"
#include "host/run_plan.h"
#include "installer/kinstall.h"
#include "platform/dos/control.h"
#include "platform/dos/program.h"
#include "platform/dosbox/dosbox.h"
#include "platform/frontends/headless.h"
#include "platform/frontends/html_page.h"
#include "platform/frontends/picture.h"
#include "platform/frontends/replay.h"
#include "platform/frontends/terminal.h"
#include "platform/pc/cp437.h"
#include "platform/pc/machine.h"
#include "platform/programs/outside_programs.h"

#ifndef KV_DEMO_DIR
#define KV_DEMO_DIR ""
#endif

namespace {

// Passes everything to the terminal front end and keeps what DOS programs
// wrote to their standard handles: the terminal's screen is gone when the
// machine ends, so that text is shown again on the normal screen.
class Transcript : public RelayFrontEnd {
   public:
    using RelayFrontEnd::RelayFrontEnd;
    void programOutput(int handle, const char* text, size_t len) override {
        RelayFrontEnd::programOutput(handle, text, len);
        std::string& to = handle == 2 ? err_ : out_;
        for (size_t i = 0; i < len && to.size() < LIMIT; ++i) {
            if (text[i] != '\r') {
                to += text[i];
            }
        }
    }
    // In UTF-8, as the terminal shows the PC's characters.
    void replay() const {
        for (auto [text, stream] : {std::pair{&out_, stdout}, std::pair{&err_, stderr}}) {
            std::string utf8 = cp437TextToUtf8(text->data(), text->size());
            std::fwrite(utf8.data(), 1, utf8.size(), stream);
        }
    }

   private:
    static constexpr size_t LIMIT = 64 * 1024;
    std::string out_;
    std::string err_;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "kinstall: %s\n", message.c_str());
    return STATUS_BAD_OPTIONS;
}

// --render SNAP.txt --output OUT.png: a stored snapshot as a picture.
int renderSnapshot(const RunOptions& options) {
    if (options.renderFile.empty() || options.outputFile.empty()) {
        return fail(
            "--render and --output go together: kinstall --render SNAP.txt --output OUT.png");
    }
    std::string text;
    std::string error;
    if (!readSmallHostFile(options.renderFile, &text, &error)) {
        return fail("--render: cannot read " + options.renderFile + ": " + error);
    }
    ScreenState screen;
    if (!parseSnapshot(text, &screen, &error)) {
        return fail("--render: " + options.renderFile + ": " + error);
    }
    const CellFont* font = packagedCellFont(&error);
    if (!font || !writePng(options.outputFile, renderScreen(screen, *font), &error)) {
        return fail(error);
    }
    return 0;
}

// What a run holds while the machine runs: the log, the recorder and the
// front end.  The machine lets go of the front end on every way out.
class RunSession {
   public:
    RunSession(const RunPlan& plan, const std::string& driveCNote)
        : plan_(plan),
          driveCNote_(driveCNote),
          expected_(plan.options.expectDir),
          page_(plan.options.expectDir.empty() ? nullptr : &expected_) {}
    ~RunSession() { machineSetFrontEnd(nullptr); }
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // Starts the log, the page, the front end (and the recorder on the
    // terminal), then what a signal would say.
    bool start(std::string* error);
    // Runs the DOS command line to the machine's end.
    RunOutcome run();
    // --html: the page of the screens shown; false with a message.
    bool writePage(std::string* error);
    InstallLog& log() { return log_; }
    ExpectedSnapshots& expected() { return expected_; }

   private:
    void startHeadless();
    bool startTerminal(std::string* error);
    const RunOptions& options() const { return plan_.options; }

    const RunPlan& plan_;
    std::string driveCNote_;
    InstallLog log_;
    PreparedEnding prepared_;  // what a signal would say
    KeyRecorder recorder_;
    ExpectedSnapshots expected_;
    PageCollector page_;  // passes each screen on to expected_
    std::unique_ptr<HeadlessFrontEnd> headless_;
    std::unique_ptr<AutoDisks> autoDisks_;  // answers media prompts before headless_
    std::unique_ptr<Transcript> transcript_;
};

bool RunSession::start(std::string* error) {
    if (!options().logFile.empty()) {
        log_.start(options().logFile);
    }
    if (!options().htmlFile.empty() && !page_.start(options().htmlFile, error)) {
        return false;
    }
    if (options().headless) {
        startHeadless();
    } else if (!startTerminal(error)) {
        return false;
    }
    prepared_.start(plan_, driveCNote_);
    return true;
}

void RunSession::startHeadless() {
    headless_ = std::make_unique<HeadlessFrontEnd>(plan_.keys, options().snapshotDir, true);
    headless_->setScreenshotDir(options().screenshotDir);
    if (!options().htmlFile.empty()) {
        headless_->setSnapshotSink(&page_);
    } else if (!options().expectDir.empty()) {
        headless_->setSnapshotSink(&expected_);
    }
    if (options().autoDisks) {
        autoDisks_ = std::make_unique<AutoDisks>(headless_.get());
        machineSetFrontEnd(autoDisks_.get());
    } else {
        machineSetFrontEnd(headless_.get());
    }
}

bool RunSession::startTerminal(std::string* error) {
    // Opened before the terminal is taken: a refusal is said on the plain screen.
    if (!options().recordFile.empty() && !recorder_.open(options().recordFile, error)) {
        return false;
    }
    log_.holdWarnings(true);
    FrontEnd* terminal = terminalStart(error);
    if (!terminal) {
        log_.holdWarnings(false);
        recorder_.abandon();  // nothing was recorded; an older recording stays whole
        return false;
    }
    if (!options().recordFile.empty() && !recorder_.begin(profileWords(options()), error)) {
        terminalStop();
        log_.holdWarnings(false);
        return false;
    }
    transcript_ = std::make_unique<Transcript>(terminal);
    machineSetFrontEnd(transcript_.get());
    if (!options().screenshotDir.empty()) {
        terminalSetPictures(
            options().screenshotDir, [](void* r) { static_cast<KeyRecorder*>(r)->shot(); },
            &recorder_);
    }
    return true;
}

RunOutcome RunSession::run() {
    RunOutcome outcome;
    try {
        outcome.status = shellRun(options().profile.commandLine);
    } catch (const MachineHalt& halt) {
        if (!options().headless) {
            terminalStop();
        }
        std::fprintf(stderr, "kinstall: %s\n", halt.why.c_str());
        outcome.status = halt.status;
        outcome.keysRanOut = halt.status == STATUS_KEYS_RAN_OUT;
    }
    machineFrontEnd()->machineEnds(outcome.status);
    prepared_.stop();
    if (!options().headless) {
        terminalStop();
    }
    recorder_.finish();
    machineSetFrontEnd(nullptr);
    autoDisks_.reset();
    headless_.reset();
    if (transcript_) {
        transcript_->replay();  // the DOS programs' output, on the normal screen
        transcript_.reset();
    }
    return outcome;
}

bool RunSession::writePage(std::string* error) {
    if (options().htmlFile.empty()) {
        return true;
    }
    const std::string& replay = options().replayFile;
    std::string title = replay.empty()
                            ? "a headless run"
                            : "the replay of " + std::filesystem::path(replay).filename().string();
    return page_.write("kinstall: " + title, error);
}

}  // namespace

// The steps of a run: plan, prepare the drives, boot, run, tell the ending.
// What a step made is undone on every way out.
int main(int argc, char** argv) {
    RunPlan plan;
    std::string error;
    if (!planRun(std::vector<std::string>(argv + 1, argv + argc), KV_DEMO_DIR, &plan, &error)) {
        return fail(error);
    }
    if (plan.kind == RunKind::Help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    if (plan.kind == RunKind::Render) {
        return renderSnapshot(plan.options);
    }
    DemoDriveCMade driveC;
    if (!prepareRun(&plan, &driveC, &error) || !machineBoot(plan.options.profile, &error)) {
        return fail(error);
    }
    registerProgram("KINSTALN", installerMain);
    registerOutsidePrograms();
    const RunOptions& o = plan.options;
    registerDosbox(dosboxSettingsFor(!o.noDosbox, o.dosboxBinary, o.dosboxTimeout, o.headless));
    RunSession session(plan, driveC.note);
    if (!session.start(&error)) {
        return fail(error);
    }
    RunOutcome outcome = session.run();
    int status = endRun(plan, driveC, outcome, session.log(), session.expected());
    if (!session.writePage(&error)) {
        std::fprintf(stderr, "kinstall: %s\n", error.c_str());
        status = STATUS_BAD_OPTIONS;
    }
    return status;
}
