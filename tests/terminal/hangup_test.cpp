// kinstall on a terminal that goes away: with SIGHUP ignored (nohup, a shell
// that does not pass it on) the end of the terminal still ends the program,
// by SIGHUP, instead of leaving it reading nothing for ever.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/dos/program.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"

namespace {

const std::string KINSTALL = std::string(KV_BINARY_DIR) + "/kinstall";

// Reads what the program draws until `text` has been seen; false when the
// pane closes first or nothing comes for a long while.
bool waitForText(int master, const std::string& text) {
    std::string seen;
    for (int rounds = 0; rounds < 600; ++rounds) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) {
                return false;
            }
            seen.append(buf, static_cast<size_t>(n));
            if (seen.find(text) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// The child's wait status once it has ended; -1 when it is still running
// after a long while (it is then killed).
int waitForEnd(pid_t pid) {
    for (int rounds = 0; rounds < 600; ++rounds) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        usleep(50 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST(TerminalHangUp, ClosedTerminalEndsTheProgramEvenWithSighupIgnored) {
    kvtest::TempDir dir;
    std::string disk = dir.sub("a1");
    std::ofstream(disk + "/KINSTALN.EXE", std::ios::binary) << programFileImage("KINSTALN");
    std::string c = dir.sub("c");
    struct winsize size = {30, 100, 0, 0};
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGHUP, SIG_IGN);
        setenv("TERM", "xterm-256color", 1);
        execl(KINSTALL.c_str(), "kinstall", "--floppy", ("A=" + disk).c_str(), "--drive",
              ("C=" + c).c_str(), "--log", (dir.path() + "/run.log").c_str(), "--",
              "A:\\KINSTALN.EXE", "BATCH", "file", "START", static_cast<char*>(nullptr));
        _exit(127);
    }
    bool drawn = waitForText(master, "Welcome");
    close(master);
    int status = waitForEnd(pid);
    ASSERT_TRUE(drawn);
    ASSERT_NE(status, -1) << "still running after its terminal closed";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
    // No terminal to tell it on, but the log has its last line.
    std::string log = kvtest::readHostFile(dir.path() + "/run.log");
    ASSERT_GT(log.size(), 2u);
    std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_EQ(
        last.substr(24),
        "run ended: kinstall was ended by SIGHUP on the page \"Welcome to Kestrove Nimbra!\", "
        "before anything was copied. Exit status 129.\n");
}

}  // namespace
