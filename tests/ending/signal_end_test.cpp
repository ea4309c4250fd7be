// The ending by a signal on its own: a child process prepares what it would
// say and a folder of its own, is sent the signal, and is seen from outside
// to say it, to remove the folder and to end by that signal.  And the lines
// broken for the terminal's width.
#include "platform/pc/signal_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using kvtest::readHostFile;

// What the child did and how it ended.
struct Ending {
    int waitStatus = 0;
    std::string out;  // what it wrote to its closing output
};

// Runs `prepare` in a child whose closing output and log are files in dir,
// then sends it `sig` once it is ready.
Ending endChild(const kvtest::TempDir& dir, int sig, void (*prepare)(const std::string& dir)) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        prepare(dir.path());
        char go = 1;
        ssize_t ignored = write(ready[1], &go, 1);
        (void)ignored;
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    char go = 0;
    EXPECT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    kill(pid, sig);
    Ending e;
    waitpid(pid, &e.waitStatus, 0);
    e.out = readHostFile(dir.path() + "/closing.txt");
    return e;
}

void prepareRun(const std::string& dir) {
    signalEndInstall();
    int out = ::open((dir + "/closing.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int log = ::open((dir + "/log.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    signalEndSetClosingPlace(out, "");
    signalEndSetClosingText(std::string("Ended by ") + SIGNAL_NAME_MARK + ". Exit status " +
                            SIGNAL_STATUS_MARK + ".\nDrive C: is the folder /c\n");
    signalEndSetLogFile(log);
    signalEndSetLogLine(std::string("run ended: Ended by ") + SIGNAL_NAME_MARK + ".");
    fs::create_directories(dir + "/fresh/KVNIMBRA/DEEP");
    std::ofstream(dir + "/fresh/AUTOEXEC.BAT") << "@ECHO OFF\r\n";
    std::ofstream(dir + "/fresh/KVNIMBRA/DEEP/KVN.EXE") << "MZ";
    symlink("/", (dir + "/fresh/KVNIMBRA/ROOT").c_str());
    signalEndAddFolder(dir + "/fresh", "The fresh C: " + dir + "/fresh was removed.",
                       "The fresh C: was left.");
    // Taken back: neither removed nor told.
    fs::create_directories(dir + "/kept");
    signalEndDropFolder(signalEndAddFolder(dir + "/kept", "kept: removed", "kept: left"));
}

TEST(SignalEnd, EachSignalIsToldLoggedAndEndsTheProcessByItself) {
    const struct {
        int sig;
        const char* name;
        const char* status;
    } cases[] = {
        {SIGINT, "Ctrl-C (SIGINT)", "130"},
        {SIGTERM, "SIGTERM", "143"},
        {SIGHUP, "SIGHUP", "129"},
        {SIGQUIT, "SIGQUIT", "131"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::TempDir dir;
        Ending e = endChild(dir, c.sig, prepareRun);
        ASSERT_TRUE(WIFSIGNALED(e.waitStatus)) << e.waitStatus;
        EXPECT_EQ(WTERMSIG(e.waitStatus), c.sig);
        EXPECT_EQ(e.out, std::string("Ended by ") + c.name + ". Exit status " + c.status +
                             ".\nDrive C: is the folder /c\nThe fresh C: " + dir.path() +
                             "/fresh was removed.\n");
        EXPECT_FALSE(fs::exists(dir.path() + "/fresh"));
        EXPECT_TRUE(fs::exists(dir.path() + "/kept"));
        std::string log = readHostFile(dir.path() + "/log.txt");
        // "2026-12-26 14:41:35.314 run ended: ..."
        ASSERT_EQ(log.size(),
                  24u + std::string("run ended: Ended by . ").size() + std::strlen(c.name))
            << log;
        EXPECT_TRUE(log[4] == '-' && log[7] == '-' && log[10] == ' ' && log[13] == ':' &&
                    log[16] == ':' && log[19] == '.' && log[23] == ' ')
            << log;
        EXPECT_EQ(log.substr(24), std::string("run ended: Ended by ") + c.name + ".\n");
    }
}

// The time stamp is the local time the log's other lines have.
void prepareStamp(const std::string& dir) {
    setenv("TZ", "UTC-5:30", 1);
    tzset();
    signalEndInstall();
    signalEndSetLogFile(::open((dir + "/log.txt").c_str(), O_WRONLY | O_CREAT, 0644));
    signalEndSetLogLine("run ended");
}

// The seconds of the clock the stamp is read from; time() may lag behind it
// by a tick, and so end a second early.
time_t realtimeSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

TEST(SignalEnd, TheLogLineHasTheLocalDateAndTime) {
    kvtest::TempDir dir;
    time_t before = realtimeSeconds();
    endChild(dir, SIGTERM, prepareStamp);
    time_t after = realtimeSeconds();
    std::string log = readHostFile(dir.path() + "/log.txt");
    bool matched = false;
    for (time_t t = before; t <= after; ++t) {
        time_t local = t + 5 * 3600 + 30 * 60;
        struct tm tm;
        gmtime_r(&local, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        matched = matched || log.rfind(stamp, 0) == 0;
    }
    EXPECT_TRUE(matched) << log;
}

// A folder that cannot go whole is told as left.
void prepareUnremovable(const std::string& dir) {
    signalEndInstall();
    signalEndSetClosingPlace(::open((dir + "/closing.txt").c_str(), O_WRONLY | O_CREAT, 0644), "");
    signalEndAddFolder("/proc/self", "gone", "/proc/self was left.");
}

TEST(SignalEnd, AFolderThatCannotBeRemovedIsToldAsLeft) {
    kvtest::TempDir dir;
    Ending e = endChild(dir, SIGTERM, prepareUnremovable);
    EXPECT_EQ(e.out, "kinstall: ended by SIGTERM\n/proc/self was left.\n");
}

// What writeWrappedText makes of a line on a terminal of a width.
std::string wrapped(const std::string& text, int width) {
    int master = -1;
    int slave = -1;
    struct winsize size = {24, static_cast<unsigned short>(width), 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        return "no pty";
    }
    // Raw: a line end reaches the other side as it was written.
    struct termios modes;
    tcgetattr(slave, &modes);
    cfmakeraw(&modes);
    tcsetattr(slave, TCSANOW, &modes);
    writeWrappedText(slave, text.data(), text.size());
    close(slave);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(master);
    return out;
}

TEST(WrappedText, LongLinesBreakAtASeparatorAndGoOnFourIn) {
    const struct {
        const char* what;
        const char* text;
        int width;
        const char* out;
    } cases[] = {
        {"short enough", "Drive C: is the folder /c\n", 40, "Drive C: is the folder /c\n"},
        {"after a slash", "Installed files: /home/user/kinstall/demo/KVNIMBRA\n", 30,
         "Installed files: /home/user/\n    kinstall/demo/KVNIMBRA\n"},
        {"before a blank, which opens the next piece", "one two three four five six\n", 16,
         "one two three\n     four five\n     six\n"},
        {"a backslash", "C:\\KVNIMBRA\\VERYLONGNAME\\X.TXT\n", 20,
         "C:\\KVNIMBRA\\\n    VERYLONGNAME\\\n    X.TXT\n"},
        {"no separator: mid-word", "abcdefghijklmnopqrstuvwxyz\n", 12,
         "abcdefghijkl\n    mnopqrst\n    uvwxyz\n"},
        {"characters, not bytes", "Installé dans: /café/déjà/vu\n", 20,
         "Installé dans: /\n    café/déjà/vu\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrapped(c.text, c.width), c.out) << c.what;
    }
    // Not a terminal: as it is.
    kvtest::TempDir dir;
    std::string path = dir.path() + "/out.txt";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    std::string line(300, 'x');
    line = "/" + line + " /y\n";
    writeWrappedText(fd, line.data(), line.size());
    close(fd);
    EXPECT_EQ(readHostFile(path), line);
}

}  // namespace
