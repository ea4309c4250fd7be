// A tmux server of its own for a terminal test: a detached session whose pane
// runs a plain shell, keys sent to it, and its screen read back with colours.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"

namespace kvtest {

inline bool haveTmux() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

// Polls until the condition holds; false if it never does within a generous
// bound (the test then fails on what it expected, not on how long it took).
inline bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// One cell of a captured pane: its character (UTF-8) and how tmux shows it.
// Colours are 0-15 (8-15 the bright ones, from SGR 90-97), -1 the default.
struct PaneCell {
    std::string ch = " ";
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool reverse = false;
};

class TmuxSession {
   public:
    // `term` is the terminal type tmux gives the pane (tmux-256color, screen).
    TmuxSession(int width, int height, const std::string& term = "tmux-256color") {
        static std::atomic<int> counter{0};
        socket_ = "kvterm-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        tmux("-f /dev/null new-session -d -s kv -x " + std::to_string(width) + " -y " +
             std::to_string(height) + " " +
             shellQuote("env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=" + term + " PS1='$ ' sh"));
        tmux("set-option -t kv status off");
    }
    ~TmuxSession() { tmux("kill-server"); }
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    std::string tmux(const std::string& args) {
        return runCommand("tmux -L " + socket_ + " " + args + " 2>&1");
    }
    // Keys by tmux's names (F3, Escape, C-F4) or literal text with `literal`.
    void keys(const std::string& names) { tmux("send-keys -t kv " + names); }
    void type(const std::string& text) { tmux("send-keys -t kv -l " + shellQuote(text)); }
    // A shell command line typed into the pane and entered.
    void shell(const std::string& line) {
        type(line);
        keys("Enter");
    }
    std::string text() { return tmux("capture-pane -p -t kv"); }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        std::stringstream s(text());
        for (std::string line; std::getline(s, line);) {
            out.push_back(line);
        }
        return out;
    }
    std::string row(size_t index) {
        auto r = rows();
        return index < r.size() ? r[index] : std::string();
    }
    std::string display(const std::string& format) {
        std::string s = tmux("display-message -p -t kv " + shellQuote(format));
        while (!s.empty() && s.back() == '\n') {
            s.pop_back();
        }
        return s;
    }
    void resize(int width, int height) {
        tmux("resize-window -t kv -x " + std::to_string(width) + " -y " + std::to_string(height));
    }
    // The pane's cells with colours, from capture-pane -e.
    std::vector<std::vector<PaneCell>> cells();

   private:
    std::string socket_;
};

inline std::vector<std::vector<PaneCell>> TmuxSession::cells() {
    std::string raw = tmux("capture-pane -e -p -t kv");
    std::vector<std::vector<PaneCell>> grid(1);
    PaneCell pen;
    for (size_t i = 0; i < raw.size();) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == '\n') {
            grid.emplace_back();
            ++i;
            continue;
        }
        if (c == 0x1B && i + 1 < raw.size() && raw[i + 1] == '[') {
            size_t end = raw.find_first_of("ABCDEFGHJKSTfmhl", i + 2);
            if (end == std::string::npos) {
                break;
            }
            if (raw[end] == 'm') {
                std::vector<int> params;
                std::stringstream s(raw.substr(i + 2, end - i - 2));
                for (std::string p; std::getline(s, p, ';');) {
                    params.push_back(p.empty() ? 0 : std::atoi(p.c_str()));
                }
                if (params.empty()) {
                    params.push_back(0);
                }
                for (size_t k = 0; k < params.size(); ++k) {
                    int p = params[k];
                    if (p == 0) {
                        pen = PaneCell{};
                    } else if (p == 1) {
                        pen.bold = true;
                    } else if (p == 22) {
                        pen.bold = false;
                    } else if (p == 7) {
                        pen.reverse = true;
                    } else if (p == 27) {
                        pen.reverse = false;
                    } else if (p >= 30 && p <= 37) {
                        pen.fg = p - 30;
                    } else if (p >= 90 && p <= 97) {
                        pen.fg = p - 90 + 8;
                    } else if (p == 39) {
                        pen.fg = -1;
                    } else if (p >= 40 && p <= 47) {
                        pen.bg = p - 40;
                    } else if (p >= 100 && p <= 107) {
                        pen.bg = p - 100 + 8;
                    } else if (p == 49) {
                        pen.bg = -1;
                    } else if ((p == 38 || p == 48) && k + 2 < params.size() &&
                               params[k + 1] == 5) {
                        (p == 38 ? pen.fg : pen.bg) = params[k + 2];
                        k += 2;
                    }
                }
            }
            i = end + 1;
            continue;
        }
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        PaneCell cell = pen;
        cell.ch = raw.substr(i, len);
        grid.back().push_back(cell);
        i += len;
    }
    return grid;
}

// A program run from the pane's shell as a person would run it, with the
// shell's terminal modes saved before, so that they can be compared after.
class PaneProgramTest : public ::testing::Test {
   protected:
    void SetUp() override {
        if (!haveTmux()) {
            GTEST_SKIP() << "tmux is not installed";
        }
    }
    // Types the command line into the shell; its process id goes to pidFile().
    // A sanitizer build would report a crash itself instead of letting the
    // program's own handler see it, so those reports are turned off.
    void launch(TmuxSession& tmux, const std::string& commandLine) {
        std::remove(pidFile().c_str());
        tmux.shell("clear; stty -a > " + dir_.path() + "/before.txt; " +
                   "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0 sh -c " +
                   shellQuote("echo $$ > " + pidFile() + "; exec " + commandLine));
    }
    std::string pidFile() const { return dir_.path() + "/pid.txt"; }
    std::string programPid() {
        eventually([&] { return !readHostFile(pidFile()).empty(); });
        std::string pid = readHostFile(pidFile());
        return pid.substr(0, pid.find('\n'));
    }
    // Waits for the program to end, then asks the shell for its exit status
    // (a command list after a program killed by SIGINT is not run, as shells
    // do for Ctrl-C, so the status is asked for apart).
    std::string exitStatus(TmuxSession& tmux) {
        if (!eventually([&] { return tmux.display("#{pane_current_command}") == "sh"; })) {
            return "still running";
        }
        std::string status = dir_.path() + "/status.txt";
        std::remove(status.c_str());
        tmux.shell("echo rc=$? > " + status + ".tmp && mv " + status + ".tmp " + status);
        eventually([&] { return !readHostFile(status).empty(); });
        std::string rc = readHostFile(status);
        if (!rc.empty() && rc.back() == '\n') {
            rc.pop_back();
        }
        return rc;
    }
    // After the program has ended: the shell's terminal modes are the ones it
    // had before, and the program's screen has gone with the alternate screen.
    void expectTerminalSane(TmuxSession& tmux, const std::string& programText) {
        std::string after = dir_.path() + "/after.txt";
        tmux.shell("stty -a > " + after + ".tmp && mv " + after + ".tmp " + after);
        ASSERT_TRUE(eventually([&] { return !readHostFile(after).empty(); })) << tmux.text();
        EXPECT_EQ(readHostFile(after), readHostFile(dir_.path() + "/before.txt"));
        std::remove(after.c_str());
        EXPECT_EQ(tmux.text().find(programText), std::string::npos) << tmux.text();
        EXPECT_EQ(tmux.display("#{alternate_on}"), "0");
    }
    // The pane's text with wrapped lines joined: the terminal's own wraps,
    // and kinstall's, whose lines go on four blanks in.
    std::string joined(TmuxSession& tmux) {
        std::string text = tmux.tmux("capture-pane -p -J -t kv");
        for (size_t at; (at = text.find("\n    ")) != std::string::npos;) {
            text.erase(at, 5);
        }
        return text;
    }
    bool paneShows(TmuxSession& tmux, const std::string& text) {
        return eventually([&] { return tmux.text().find(text) != std::string::npos; });
    }
    // Waits for a text on the PC's screen, then presses a key.
    void at(TmuxSession& tmux, const std::string& text, const std::string& key) {
        ASSERT_TRUE(paneShows(tmux, text)) << tmux.text();
        tmux.keys(key);
    }

    TempDir dir_;
};

}  // namespace kvtest
