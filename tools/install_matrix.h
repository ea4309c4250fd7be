// kvpack test: a distribution's installation run headless by kinstall on
// every period PC, from each disk set it has, on each display the PC has
// (monochrome only on the XT), with the hardware test passing and failing,
// each run on a fresh drive C: of its own, in parallel; and what each ended
// with against what it should end with.
#pragma once

#include <string>
#include <vector>

#include "platform/pc/period_pc.h"
#include "tools/packer.h"

namespace kvpack {

// What the hardware test does in a run: what kinstall's stand-in is told to
// find, or, when the distribution's KVN.EXE is a real DOS program, whatever
// that program returns.
enum class HardwareTest { Pass, Fail, Program };

struct MatrixRun {
    const PeriodPc* pc;
    int set;  // SMALL_SET or LARGE_SET
    bool mono;
    HardwareTest test;
    // "xt-small-mono-pass": how the table, --run and --emit-jobs name it.
    std::string name() const;
};

// A distribution as kvpack test finds it: the sets kvpack build wrote, and
// whether its KVN.EXE is a real DOS program (the hardware test then is its).
struct MatrixDistribution {
    std::vector<DiskSet> sets;
    bool realProgram = false;
};
bool readMatrixDistribution(const std::string& dir, MatrixDistribution* distribution,
                            std::string* error);

// Every run of the matrix, in the table's order: PC, set, display, test.
std::vector<MatrixRun> matrixRuns(const MatrixDistribution& distribution);

// The keys of every page's default answer; --auto-disks answers the media prompts.
extern const char* const DEFAULT_ANSWERS;

// kinstall's arguments for a run (without the program's name).  The run's
// folder is kinstall's working folder: its disks are there as disk1, disk2
// ... (links to the set's), drive C: is the folder C, and the log goes to
// `log`, so that no name from the distribution is in an argument.
std::vector<std::string> kinstallArguments(const MatrixRun& run, const DiskSet& set,
                                           const std::string& log);

// The hardware test's outcome a run's log tells of a real DOS program.
struct ProgramOutcome {
    bool ran = false;      // the log has its end
    bool stopped = false;  // it was stopped (a time limit), not ended by itself
    int code = 0;          // what it returned, or the errorlevel it left
};
ProgramOutcome programOutcome(const std::string& log);
// The log's last line, how the run ended, without its time and its word.
std::string logEnding(const std::string& log);

// The status a run should end with, or -1 when none is right (a real
// program that never ended by itself): 14 on a PC whose free conventional
// memory is below the installer's, else 0 when the test passes and 10 when
// it fails (a real program fails it with an exit code of 3 or more).
int expectedStatus(const MatrixRun& run, const ProgramOutcome& program);

// How kinstall's exit status says a run ended, in a few words.
std::string endedWords(int status);

struct MatrixResult {
    MatrixRun run;
    bool started = false;
    int status = -1;  // kinstall's exit status, -1 when it did not exit (a signal)
    int signal = 0;
    int expected = -1;
    ProgramOutcome program;
    double seconds = 0;
    std::string errors;  // the end of what kinstall wrote on stderr
    std::string ending;  // how the run ended in the log's words
    std::string log;     // where the run's log was kept, "" when it was not
    bool asExpected() const { return started && status >= 0 && status == expected; }
};

struct MatrixSettings {
    std::string kinstall;  // the binary
    std::string cSeed;     // what each run's drive C: starts as
    std::string logDir;    // where each run's log is kept, "" for nowhere
    unsigned jobs = 1;     // runs at a time
};

// Runs each in a folder of its own under TMPDIR (its drive C: a copy of the
// seed, its own TMPDIR), at most `jobs` at a time, kinstall started with an
// argument vector and no shell.  False with a message when a run's folder
// cannot be made, or when SIGINT, SIGTERM or SIGHUP came (*stoppedBy): the
// runs under way are then sent SIGTERM, waited for and their folders removed.
bool runMatrix(const std::vector<MatrixRun>& runs, const MatrixDistribution& distribution,
               const MatrixSettings& settings, std::vector<MatrixResult>* results, int* stoppedBy,
               std::string* error);

// One row a run and the summary beneath, with what kinstall said of each run
// that did not end as expected.
std::string matrixReport(const std::vector<MatrixResult>& results, double wallSeconds,
                         unsigned jobs);

// A word the shell reads back as the text itself.
std::string shellWord(const std::string& text);

}  // namespace kvpack
