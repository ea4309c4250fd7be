// The run's ending: what kinstall tells and keeps once the machine has
// ended.  The log's last line, a replay's verdict, the closing lines at the
// terminal and the notes on system files an update left unchanged, all from
// the machine's event record; and the exit status.  And, kept ready while
// the machine runs, what a signal that ends the run says instead.
#pragma once

#include <cstddef>
#include <string>

#include "host/install_log.h"
#include "host/run_end.h"
#include "host/run_plan.h"
#include "platform/frontends/replay.h"

// How the DOS command line came back.
struct RunOutcome {
    int status = 0;           // what it ended with
    bool keysRanOut = false;  // headless: a program waited when the key script was used up
};

// Tells the ending and gives kinstall's exit status.  A recording's fresh
// drive C:, named in the closing lines, is kept for a look.
int endRun(const RunPlan& plan, DemoDriveCMade& driveC, const RunOutcome& outcome, InstallLog& log,
           ExpectedSnapshots& expected);

// The ending a signal would have now, updated at each event of the record
// that changes what it would say: the closing lines (on the terminal once it
// is given back, on stderr for a headless run) and the log's last line, as
// signal_end.h writes them.
class PreparedEnding {
   public:
    PreparedEnding() = default;
    ~PreparedEnding() { stop(); }
    PreparedEnding(const PreparedEnding&) = delete;
    PreparedEnding& operator=(const PreparedEnding&) = delete;

    // From the machine's boot on; the front end is started, so that its
    // lead for the terminal is known.  `driveCNote`: what the closing lines
    // say after drive C:'s folder.
    void start(const RunPlan& plan, const std::string& driveCNote);
    // The machine has ended: nothing more is prepared.  What is ready stays
    // ready until endRun tells the ending the ordinary way.
    void stop();

    // What a signal would write now, its marks still in (for the tests).
    const std::string& closingText() const { return text_; }

   private:
    static void listen(const MachineEvent& event, void* self);
    void update();
    bool listening_ = false;
    RunPlaces places_;
    size_t preparedAt_ = 0;  // the record's size at the last update
    std::string text_;
};

// The places the closing lines name for a run of this plan: drive C:'s
// folder, or its image (driveCImage: the lines tell it by what its volume
// holds).
RunPlaces runPlaces(const RunPlan& plan, const std::string& driveCNote);
