// Running DOSBox: fork and execve, the child's output through a pipe, and a
// wait that keeps to the time limit.
#include "platform/dosbox/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/pc/signal_end.h"

namespace dosbox {

namespace {

using Clock = std::chrono::steady_clock;

enum { POLL_MS = 50, KILL_GRACE_MS = 2000 };

bool executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Everything the child can read now, without waiting.
void drain(int fd, std::string* output) {
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        output->append(buffer, static_cast<size_t>(n));
        if (output->size() > 2 * OUTPUT_KEPT) {
            output->erase(0, output->size() - OUTPUT_KEPT);
        }
    }
}

}  // namespace

std::string findExecutable(const std::string& name) {
    if (name.empty()) {
        return "";
    }
    if (name.find('/') != std::string::npos) {
        return executable(name) ? name : "";
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (executable(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

namespace {

// The child's side of the fork: only calls that are safe between fork and exec.
[[noreturn]] void becomeChild(pid_t parent, const int output[2], const int report[2],
                              const std::string& workDir, const std::string& binary,
                              std::vector<char*>& argv, std::vector<char*>& envp) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(127);
    }
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(output[1], 1) < 0 || dup2(output[1], 2) < 0 ||
        chdir(workDir.c_str()) != 0) {
        int e = errno;
        ssize_t ignored = write(report[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    execve(binary.c_str(), argv.data(), envp.data());
    int e = errno;
    ssize_t ignored = write(report[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
}

void closeBoth(const int fds[2]) {
    close(fds[0]);
    close(fds[1]);
}

// Starts the binary in a process group of its own, its output into a pipe.
// The pid, or -1 with run->whyNotStarted; *outputFd is the pipe's reading end.
pid_t startChild(const std::string& binary, std::vector<char*>& argv, std::vector<char*>& envp,
                 const std::string& workDir, int* outputFd, ProcessRun* run) {
    int output[2];
    int report[2];  // the child's errno when execve fails; closed by a good execve
    if (pipe2(output, O_CLOEXEC) != 0) {
        run->whyNotStarted = std::strerror(errno);
        return -1;
    }
    if (pipe2(report, O_CLOEXEC) != 0) {
        run->whyNotStarted = std::strerror(errno);
        closeBoth(output);
        return -1;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        run->whyNotStarted = std::strerror(errno);
        closeBoth(output);
        closeBoth(report);
        return -1;
    }
    if (pid == 0) {
        becomeChild(parent, output, report, workDir, binary, argv, envp);
    }
    // Both sides set the group, so that it stands before either goes on.
    setpgid(pid, pid);
    // A signal that ends kinstall ends the group first, before its folder goes.
    signalEndSetChild(pid);
    close(output[1]);
    close(report[1]);
    int childErrno = 0;
    ssize_t got;
    do {
        got = read(report[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childErrno)) {
        run->whyNotStarted = std::strerror(childErrno);
        close(output[0]);
        signalEndSetChild(0);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    *outputFd = output[0];
    return pid;
}

// Reads the child's output until it ends, ending its group at the time
// limit: SIGTERM, then SIGKILL after a grace.
void waitWithLimit(pid_t pid, int outputFd, unsigned timeoutSeconds, Clock::time_point started,
                   ProcessRun* run) {
    fcntl(outputFd, F_SETFL, fcntl(outputFd, F_GETFL) | O_NONBLOCK);
    Clock::time_point deadline = started + std::chrono::seconds(timeoutSeconds);
    Clock::time_point killAt{};
    bool terminated = false;
    for (;;) {
        struct pollfd p = {outputFd, POLLIN, 0};
        poll(&p, 1, POLL_MS);
        drain(outputFd, &run->output);
        // Seen ended but not reaped: while it stays a zombie its group's
        // number cannot go to another process, so the group can be ended below.
        siginfo_t info;
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return;
        }
        Clock::time_point now = Clock::now();
        if (timeoutSeconds > 0 && !terminated && now >= deadline) {
            run->timedOut = true;
            terminated = true;
            kill(-pid, SIGTERM);
            killAt = now + std::chrono::milliseconds(KILL_GRACE_MS);
        } else if (terminated && now >= killAt) {
            kill(-pid, SIGKILL);
            killAt = now + std::chrono::hours(1);
        }
    }
}

}  // namespace

ProcessRun runProcess(const std::string& binary, const std::vector<std::string>& argvIn,
                      const std::vector<std::string>& envpIn, const std::string& workDir,
                      unsigned timeoutSeconds) {
    ProcessRun run;
    std::vector<std::string> argvStrings = argvIn;
    std::vector<std::string> envpStrings = envpIn;
    std::vector<char*> argv = pointers(argvStrings);
    std::vector<char*> envp = pointers(envpStrings);
    Clock::time_point started = Clock::now();
    int outputFd = -1;
    pid_t pid = startChild(binary, argv, envp, workDir, &outputFd, &run);
    if (pid < 0) {
        return run;
    }
    run.started = true;
    waitWithLimit(pid, outputFd, timeoutSeconds, started, &run);
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Whatever is left in the pipe, and then whatever else of the group lives on.
    drain(outputFd, &run.output);
    close(outputFd);
    kill(-pid, SIGKILL);
    // Unreaped, the process keeps its number: no other group can have it yet.
    signalEndSetChild(0);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (run.output.size() > OUTPUT_KEPT) {
        run.output.erase(0, run.output.size() - OUTPUT_KEPT);
    }
    if (WIFEXITED(status)) {
        run.exited = true;
        run.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

}  // namespace dosbox
