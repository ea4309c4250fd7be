#include "host/run_ending.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/demo_image.h"
#include "host/run_end.h"
#include "host/system_file_notes.h"
#include "platform/dos/control.h"
#include "platform/dos/dos.h"
#include "platform/pc/machine.h"

namespace {

// The log ends with the updates that stopped and the first of the closing lines.
void endLog(InstallLog& log, const RunEnd& end) {
    log.finish(closingLines(machineEvents(), end, RunPlaces{}).front(),
               systemFileNotes(machineEvents()));
}

// A replay that shows every screen kept is a test passed, whatever the run's end.
int replayVerdict(ExpectedSnapshots& expected, const std::string& dir) {
    if (!expected.verdict()) {
        return STATUS_REPLAY_DIFFERS;
    }
    std::fprintf(stderr, "kinstall: replay: all %d screens match %s\n", expected.compared(),
                 dir.c_str());
    return STATUS_COMPLETED;
}

std::string hostFolderOf(const MachineProfile& p, char letter) {
    for (const DriveProfile& d : p.drives) {
        if (d.letter == letter && !d.floppy && !d.disks.empty()) {
            return d.disks.front();
        }
    }
    return "";
}

// For a person at the terminal: how the run ended and where things are.
void tellClosingLines(const MachineProfile& profile, const std::string& note, const RunEnd& end) {
    // A C: that is an image is told by what its volume holds, not by host paths.
    std::string c = hostFolderOf(profile, 'C');
    std::error_code ec;
    bool image = !c.empty() && std::filesystem::is_regular_file(c, ec);
    RunPlaces places{image ? "" : c, note};
    std::printf("\n");
    for (const std::string& line : closingLines(machineEvents(), end, places)) {
        std::printf("%s\n", line.c_str());
    }
    if (image) {
        dosProgramEnd();  // every image holds what was written before it is read here
        const char* destination = dosGetEnv("KVNIMBRA");
        for (const std::string& line :
             demoImageLines(c, destination ? destination : "C:\\KVNIMBRA", note)) {
            std::printf("%s\n", line.c_str());
        }
    }
}

// A system file an update left as it was: the last closing line, or a
// message of kinstall's own beside the headless run's output.
void tellSystemFileNotes(bool headless) {
    for (const std::string& note : systemFileNotes(machineEvents())) {
        std::fprintf(headless ? stderr : stdout, headless ? "kinstall: %s\n" : "%s\n",
                     note.c_str());
    }
}

}  // namespace

int endRun(const RunPlan& plan, DemoDriveCMade& driveC, const RunOutcome& outcome, InstallLog& log,
           ExpectedSnapshots& expected) {
    const RunOptions& o = plan.options;
    RunEnd end = runEnd(machineEvents(), outcome.status, outcome.keysRanOut);
    endLog(log, end);
    if (!o.expectDir.empty()) {
        end.status = replayVerdict(expected, o.expectDir);
    }
    // Headless output is the DOS programs' own, for the scripts that read it.
    if (!o.headless) {
        if (plan.driveC == DemoDriveC::Recording) {
            driveC.temporary.keep();
        }
        tellClosingLines(o.profile, driveC.note, end);
    }
    tellSystemFileNotes(o.headless);
    return end.status;
}
