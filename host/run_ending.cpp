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
#include "platform/frontends/terminal.h"
#include "platform/pc/machine.h"
#include "platform/pc/signal_end.h"

namespace {

// The log ends with the updates that stopped and the first of the closing lines.
void endLog(InstallLog& log, const RunEnd& end) {
    log.finish(endLine(end), systemFileNotes(machineEvents()));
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

// Where lines for the person at the terminal go, or, headless, to stderr,
// and what goes before them: on the terminal they start on a clean line, the
// rest of the screen cleared.  The ordinary ending and a signal's use both.
struct ClosingPlace {
    std::FILE* stream;
    std::string lead;
};
ClosingPlace closingPlace(bool headless) {
    if (headless) {
        return {stderr, ""};
    }
    return {stdout, terminalClosingLead() + "\n"};
}

// The lines at their place; a line too long for the terminal is broken at a
// separator.
void tell(bool headless, const std::vector<std::string>& lines) {
    ClosingPlace place = closingPlace(headless);
    std::string text = place.lead;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    std::fflush(place.stream);
    writeWrappedText(fileno(place.stream), text.data(), text.size());
}

// For a person at the terminal: how the run ended and where things are.
void tellClosingLines(const RunPlan& plan, const std::string& note, const RunEnd& end,
                      const std::vector<std::string>& notes) {
    RunPlaces places = runPlaces(plan, note);
    std::vector<std::string> lines = closingLines(machineEvents(), end, places);
    if (!places.driveCImage.empty()) {
        // A C: that is an image is told by what its volume holds, not by host paths.
        dosProgramEnd();  // every image holds what was written before it is read here
        const char* destination = dosGetEnv("KVNIMBRA");
        for (std::string& line :
             demoImageLines(places.driveCImage, destination ? destination : "C:\\KVNIMBRA", note)) {
            lines.push_back(std::move(line));
        }
        for (std::string& line : imageSystemFileLines(machineEvents(), places.driveCImage)) {
            lines.push_back(std::move(line));
        }
    }
    lines.insert(lines.end(), notes.begin(), notes.end());
    tell(false, lines);
}

// Whether an event changes what a signal would say: the programs, the
// pages, the files written on C:.
bool changesWhatIsSaid(const MachineEvent& e) {
    switch (e.kind) {
        case EventKind::ProgramStart:
        case EventKind::ProgramEnd:
        case EventKind::ProgramNotRun:
        case EventKind::KeyWait:
            return true;
        case EventKind::FileOp:
            return e.code == 0 && e.op != FileOp::Open && e.op != FileOp::Read &&
                   e.op != FileOp::Status;
        default:
            return false;
    }
}

// Past this many events a record is a run gone round in a loop for hours:
// what a signal would say is then made again only each time the record has
// grown by a sixteenth, so that the work stays in proportion to the run.
constexpr size_t SMALL_RECORD = 20000;

}  // namespace

RunPlaces runPlaces(const RunPlan& plan, const std::string& driveCNote) {
    std::string c = hostFolderOf(plan.options.profile, 'C');
    std::error_code ec;
    bool image = !c.empty() && std::filesystem::is_regular_file(c, ec);
    RunPlaces places(image ? "" : c, driveCNote);
    places.driveCImage = image ? c : "";
    return places;
}

void PreparedEnding::start(const RunPlan& plan, const std::string& driveCNote) {
    // A fresh drive C: goes with the run, and its folder says so itself.
    if (plan.driveC != DemoDriveC::Fresh) {
        places_ = runPlaces(plan, driveCNote);
    }
    places_.cutShort = true;
    ClosingPlace place = closingPlace(plan.options.headless);
    signalEndInstall();
    signalEndSetClosingPlace(fileno(place.stream), place.lead);
    listening_ = machineAddEventListener(&PreparedEnding::listen, this);
    update();
}

void PreparedEnding::stop() {
    if (listening_) {
        machineRemoveEventListener(&PreparedEnding::listen, this);
        listening_ = false;
    }
}

void PreparedEnding::listen(const MachineEvent& event, void* self) {
    auto* p = static_cast<PreparedEnding*>(self);
    size_t size = machineEvents().size();
    if (changesWhatIsSaid(event) &&
        (size < SMALL_RECORD || size - p->preparedAt_ >= p->preparedAt_ / 16)) {
        p->update();
    }
}

void PreparedEnding::update() {
    const std::vector<MachineEvent>& events = machineEvents();
    preparedAt_ = events.size();
    RunEnd end = signalEnd(events, std::string(1, SIGNAL_NAME_MARK), 0, pageNow());
    std::string first = endLine(end.how, std::string(1, SIGNAL_STATUS_MARK));
    std::vector<std::string> lines = closingLines(events, end, places_);
    lines.front() = first;
    if (!places_.driveCImage.empty()) {
        for (std::string& line : imageDriveLines(events, places_)) {
            lines.push_back(std::move(line));
        }
    }
    text_.clear();
    for (const std::string& line : lines) {
        text_ += line + "\n";
    }
    signalEndSetClosingText(text_);
    signalEndSetLogLine(logEndLine(first));
}

int endRun(const RunPlan& plan, DemoDriveCMade& driveC, const RunOutcome& outcome, InstallLog& log,
           ExpectedSnapshots& expected) {
    const RunOptions& o = plan.options;
    // What a signal would say is now said the ordinary way; the log's own
    // last line goes with the log's end.
    signalEndSetClosingPlace(-1, "");
    RunEnd end = runEnd(machineEvents(), outcome.status, outcome.keysRanOut);
    endLog(log, end);
    if (!o.expectDir.empty()) {
        end.status = replayVerdict(expected, o.expectDir);
    }
    std::vector<std::string> notes = systemFileNotes(machineEvents());
    // Headless output is the DOS programs' own, for the scripts that read it:
    // kinstall's own words there are messages on stderr.
    if (o.headless) {
        for (std::string& note : notes) {
            note = "kinstall: " + note;
        }
        tell(true, notes);
        return end.status;
    }
    if (plan.driveC == DemoDriveC::Recording) {
        driveC.temporary.keep();
    }
    tellClosingLines(plan, driveC.note, end, notes);
    return end.status;
}
