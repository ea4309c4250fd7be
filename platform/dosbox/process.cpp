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

ProcessRun runProcess(const std::string& binary, const std::vector<std::string>& argvIn,
                      const std::vector<std::string>& envpIn, const std::string& workDir,
                      unsigned timeoutSeconds) {
    ProcessRun run;
    std::vector<std::string> argvStrings = argvIn;
    std::vector<std::string> envpStrings = envpIn;
    std::vector<char*> argv = pointers(argvStrings);
    std::vector<char*> envp = pointers(envpStrings);

    int output[2];
    int report[2];  // the child's errno when execve fails; closed by a good execve
    if (pipe2(output, O_CLOEXEC) != 0) {
        run.whyNotStarted = std::strerror(errno);
        return run;
    }
    if (pipe2(report, O_CLOEXEC) != 0) {
        run.whyNotStarted = std::strerror(errno);
        close(output[0]);
        close(output[1]);
        return run;
    }
    pid_t parent = getpid();
    Clock::time_point started = Clock::now();
    pid_t pid = fork();
    if (pid < 0) {
        run.whyNotStarted = std::strerror(errno);
        close(output[0]);
        close(output[1]);
        close(report[0]);
        close(report[1]);
        return run;
    }
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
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
        run.whyNotStarted = std::strerror(childErrno);
        close(output[0]);
        signalEndSetChild(0);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return run;
    }
    run.started = true;
    fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);

    Clock::time_point deadline = started + std::chrono::seconds(timeoutSeconds);
    Clock::time_point killAt{};
    bool terminated = false;
    for (;;) {
        struct pollfd p = {output[0], POLLIN, 0};
        poll(&p, 1, POLL_MS);
        drain(output[0], &run.output);
        // Seen ended but not reaped: while it stays a zombie its group's
        // number cannot go to another process, so the group can be ended below.
        siginfo_t info;
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            break;
        }
        Clock::time_point now = Clock::now();
        if (timeoutSeconds > 0 && !terminated && now >= deadline) {
            run.timedOut = true;
            terminated = true;
            kill(-pid, SIGTERM);
            killAt = now + std::chrono::milliseconds(KILL_GRACE_MS);
        } else if (terminated && now >= killAt) {
            kill(-pid, SIGKILL);
            killAt = now + std::chrono::hours(1);
        }
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Whatever is left in the pipe, and then whatever else of the group lives on.
    drain(output[0], &run.output);
    close(output[0]);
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
