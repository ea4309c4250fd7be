// The run's ending: what kinstall tells and keeps once the machine has
// ended.  The log's last line, a replay's verdict, the closing lines at the
// terminal and the notes on system files an update left unchanged, all from
// the machine's event record; and the exit status.
#pragma once

#include "host/install_log.h"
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
