// One run of an outside binary with no host shell in between: an argument
// vector and an environment of our making, no terminal (standard input from
// /dev/null, its output collected), a process group of its own that a time
// limit ends whole, and an end together with kinstall's.
#pragma once

#include <string>
#include <vector>

namespace dosbox {

// The binary a name stands for: a name with a slash as it stands (when it
// can be executed), else the first executable of that name along PATH; ""
// when there is none.
std::string findExecutable(const std::string& name);

struct ProcessRun {
    bool started = false;
    std::string whyNotStarted;  // the system's words when it could not start
    bool timedOut = false;      // the limit ended it
    bool exited = false;        // it ended by itself, with exitStatus
    int exitStatus = 0;
    int signal = 0;      // the signal that ended it, when it did not exit
    std::string output;  // standard output and error, in order (the last part
                         // when there was more than OUTPUT_KEPT)
    double seconds = 0;  // from the start to its end
};
enum { OUTPUT_KEPT = 64 * 1024 };

// Runs binary with argv (argv[0] included) and envp ("NAME=value") in the
// folder workDir.  timeoutSeconds 0: no limit.  At the limit the process
// group gets SIGTERM, and SIGKILL when it has not gone two seconds later.
ProcessRun runProcess(const std::string& binary, const std::vector<std::string>& argv,
                      const std::vector<std::string>& envp, const std::string& workDir,
                      unsigned timeoutSeconds);

}  // namespace dosbox
