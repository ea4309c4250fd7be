// What one run of kinstall does, told by its options alone: which machine,
// which front end, where drive C: comes from, what is recorded.  The plan is
// made before anything is touched; preparing it makes the folders the run
// writes to and the demo's drive C:.
#pragma once

#include <string>
#include <vector>

#include "host/demo_drive_c.h"
#include "host/options.h"
#include "platform/frontends/headless.h"

enum class RunKind {
    Machine,  // the PC boots and runs the DOS command line
    Help,     // the usage
    Render,   // a snapshot drawn as a picture, no machine
};

struct RunPlan {
    RunKind kind = RunKind::Machine;
    RunOptions options;             // the machine, the front end, what is recorded
    std::vector<ScriptToken> keys;  // a headless run's keys
    DemoDriveC driveC = DemoDriveC::None;
    std::string demoDir;  // the demo's distribution: its machine profiles and C: seed
};

// Plans a run from the arguments after the program name.  The machine comes
// in layers: the demo set's profile, a recording's profile line over it, the
// command line (with the profile files it names) over both.  False with one
// clear line in *error, a file the run would read or write that is no file
// for it included (checkRunFiles).
bool planRun(const std::vector<std::string>& args, const std::string& demoDir, RunPlan* plan,
             std::string* error);

// Makes what the plan needs before the machine boots: the folders for
// pictures and snapshots, and the demo's drive C:, which joins the plan's
// drives.  A fresh drive C: goes again with `driveC`, on every way out.
bool prepareRun(RunPlan* plan, DemoDriveCMade* driveC, std::string* error);
