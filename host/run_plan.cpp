#include "host/run_plan.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "host/host_files.h"
#include "platform/frontends/picture.h"

namespace fs = std::filesystem;

namespace {

// A recording's key script, read once for its keys and its profile line.
struct Recording {
    std::string script;
    std::vector<ScriptToken> keys;
};

// A recording, and the options its profile line gives.
bool readRecording(const std::string& path, Recording* recording, GivenOptions* given,
                   std::string* error) {
    std::string why;
    if (!readSmallHostFile(path, &recording->script, &why)) {
        *error = "--replay: cannot read " + path + ": " + why;
        return false;
    }
    std::string words;
    if (!parseKeyScript(recording->script, &recording->keys, error, &words) ||
        !readProfileWords(words, given, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

// The demo set's machine, the first layer.
bool loadDemoMachine(const std::string& demoDir, RunOptions* o, std::string* error) {
    std::string profile =
        demoDir + "/" + o->demoSet + (o->demoImages ? "-images" : "") + ".profile";
    std::error_code ec;
    if (demoDir.empty() || !fs::exists(profile, ec)) {
        *error = "the demo distribution is missing (" + profile + "); build the project first";
        return false;
    }
    GivenOptions demo;
    return readProfileFile(profile, &demo, error) && applyGivenOptions(demo, o, error);
}

// The options in their layers.  The command line's choices are applied once
// alone, to find the recording, and again over the recording's own.
bool layOptions(const GivenOptions& given, Recording* recording, const std::string& demoDir,
                RunOptions* o, std::string* error) {
    RunOptions chosen;
    if (!applyOptions(given.choices, &chosen, error)) {
        return false;
    }
    std::string replay = chosen.replayFile;
    GivenOptions recorded;
    if (!replay.empty() && !readRecording(replay, recording, &recorded, error)) {
        return false;
    }
    auto fromRecording = [&](const std::vector<GivenOption>& options) {
        if (applyOptions(options, o, error)) {
            return true;
        }
        *error = replay + ": " + *error;
        return false;
    };
    if (!fromRecording(recorded.choices)) {
        return false;
    }
    // A recording that names a demo set was the demo's.
    o->demo = o->demo || !o->demoSet.empty();
    if (!applyOptions(given.choices, o, error)) {
        return false;
    }
    if (o->demo && o->demoSet.empty()) {
        o->demoSet = "large";
    }
    if (o->demo && !loadDemoMachine(demoDir, o, error)) {
        return false;
    }
    if (!fromRecording(recorded.settings) || !applyOptions(given.settings, o, error)) {
        return false;
    }
    completeOptions(given, o);
    return true;
}

bool refuse(const char* message, std::string* error) {
    *error = message;
    return false;
}

// The program is loaded at its PSP, which must lie below the top of
// conventional memory; otherwise the memory it would have is a negative amount.
bool loadsBelowTop(unsigned pspSegment, unsigned conventionalKb) {
    return static_cast<uint32_t>(pspSegment) * 16u < conventionalKb * 1024u;
}

// A key script's conventional:KB may take the top of memory down later in the
// run: it is refused as the option is, before anything starts.
bool checkMemoryTokens(const std::vector<ScriptToken>& keys, unsigned pspSegment,
                       std::string* error) {
    for (const ScriptToken& t : keys) {
        if (t.kind != ScriptToken::Conventional ||
            loadsBelowTop(pspSegment, static_cast<unsigned>(t.number))) {
            continue;
        }
        char text[160];
        std::snprintf(text, sizeof text,
                      "key script: conventional:%d puts the top of conventional memory at 0x%05X, "
                      "not above the program's PSP at 0x%05X",
                      t.number, static_cast<unsigned>(t.number) * 1024u, pspSegment * 16u);
        *error = text;
        return false;
    }
    return true;
}

// A drive the options gave its disks; --drive-size C=... alone gives drive
// C: its size and leaves the disk to the demo.
bool hasDrive(const MachineProfile& p, char letter) {
    for (const DriveProfile& d : p.drives) {
        if (d.letter == letter && !d.disks.empty()) {
            return true;
        }
    }
    return false;
}

// The front end and its keys, and drive C:, from options that go together.
bool planMachine(Recording& recording, RunPlan* plan, std::string* error) {
    RunOptions& o = plan->options;
    if (!o.replayFile.empty()) {
        if (o.haveKeys) {
            return refuse("--replay takes its keys from the recording: no --keys or --keys-file",
                          error);
        }
        o.headless = true;
        o.keyScript = std::move(recording.script);
        o.haveKeys = true;
        plan->keys = std::move(recording.keys);
    } else if (!o.expectDir.empty()) {
        return refuse("--expect goes with --replay FILE", error);
    }
    if (o.autoDisks && (!o.headless || !o.replayFile.empty())) {
        return refuse(o.headless ? "--auto-disks: a recording answers its media prompts itself"
                                 : "--auto-disks goes with --headless",
                      error);
    }
    if (!o.htmlFile.empty() && !o.headless) {
        return refuse("--html goes with --replay FILE or --headless", error);
    }
    if (!o.recordFile.empty() && o.headless) {
        return refuse("--record is for the terminal; a headless run's keys are a script already",
                      error);
    }
    if (!loadsBelowTop(o.profile.pspSegment, o.profile.conventionalKb)) {
        return refuse("--psp: the program cannot be loaded above the top of conventional memory",
                      error);
    }
    if (o.headless) {
        // A recording's keys were read with it.
        bool parsed = !o.replayFile.empty() || parseKeyScript(o.keyScript, &plan->keys, error);
        if (!parsed || !checkMemoryTokens(plan->keys, o.profile.pspSegment, error)) {
            return false;
        }
    } else if (o.haveKeys) {
        return refuse("--keys and --keys-file need --headless", error);
    }
    if (o.demoFresh && !o.demo) {
        return refuse("--demo-fresh goes with --demo", error);
    }
    if (o.demo && !hasDrive(o.profile, 'C')) {
        plan->driveC = o.headless             ? DemoDriveC::Fresh
                       : o.recordFile.empty() ? DemoDriveC::Kept
                                              : DemoDriveC::Recording;
    }
    if (o.profile.drives.empty() && plan->driveC == DemoDriveC::None) {
        return refuse("the PC has no drives: give --demo, or --floppy and --drive (see --help)",
                      error);
    }
    return true;
}

bool makeFolder(const std::string& folder, const char* what, std::string* error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        *error = std::string("cannot create the ") + what + " folder " + folder;
        return false;
    }
    return true;
}

}  // namespace

bool planRun(const std::vector<std::string>& args, const std::string& demoDir, RunPlan* plan,
             std::string* error) {
    plan->demoDir = demoDir;
    GivenOptions given;
    Recording recording;
    if (!readOptions(args, &given, error) ||
        !layOptions(given, &recording, demoDir, &plan->options, error)) {
        return false;
    }
    const RunOptions& o = plan->options;
    if (o.help) {
        plan->kind = RunKind::Help;
        return true;
    }
    if (!o.renderFile.empty() || !o.outputFile.empty()) {
        plan->kind = RunKind::Render;
        return checkRunFiles(o, error);
    }
    return planMachine(recording, plan, error) && checkRunFiles(o, error);
}

bool prepareRun(RunPlan* plan, DemoDriveCMade* driveC, std::string* error) {
    RunOptions& o = plan->options;
    if (!o.screenshotDir.empty()) {
        if (!makeFolder(o.screenshotDir, "screenshot", error) || !packagedCellFont(error)) {
            return false;
        }
    }
    if (o.headless && !o.snapshotDir.empty() && !makeFolder(o.snapshotDir, "snapshot", error)) {
        return false;
    }
    if (plan->driveC != DemoDriveC::None) {
        if (!makeDemoDriveC(plan->demoDir, plan->driveC, o.demoImages, o.demoFresh, driveC,
                            error)) {
            return false;
        }
        driveFor(o.profile, 'C').disks = {driveC->disk};
        settleDrives(&o);
    }
    return checkRunOptions(o, error);
}
