// kinstall itself on a real terminal: the installer's welcome page in a tmux
// pane, its keys, and the terminal given back however the run ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/program.h"
#include "tests/terminal/tmux_session.h"

namespace {

using kvtest::eventually;
using kvtest::shellQuote;
using kvtest::TmuxSession;

const std::string KINSTALL = std::string(KV_BINARY_DIR) + "/kinstall";

class KinstallInTerminal : public kvtest::PaneProgramTest {
   protected:
    void SetUp() override {
        PaneProgramTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        disk_ = dir_.sub("a1");
        std::ofstream(disk_ + "/KINSTALN.EXE", std::ios::binary) << programFileImage("KINSTALN");
        dir_.sub("c");
    }
    // The installer's first run, as the distribution's batch file starts it.
    void startInstaller(TmuxSession& tmux, const std::string& options = "") {
        launch(tmux, KINSTALL + " --floppy A=" + disk_ + " --drive C=" + dir_.path() + "/c " +
                         options + " -- " + shellQuote("A:\\KINSTALN.EXE") + " BATCH file START");
        ASSERT_TRUE(paneShows(tmux, "Press Enter to begin the installation")) << tmux.text();
    }

    std::string disk_;
};

TEST_F(KinstallInTerminal, WelcomePageIsDrawnWithBoxCharactersAndColours) {
    TmuxSession tmux(100, 30);
    startInstaller(tmux);
    auto rows = tmux.rows();
    ASSERT_GE(rows.size(), 26u);
    EXPECT_NE(rows[0].find("Kestrove Nimbra Installation"), std::string::npos) << rows[0];
    EXPECT_NE(tmux.text().find("Welcome to Kestrove Nimbra!"), std::string::npos);
    // promptKey's single frame around its text.
    int prompt = -1;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].find("│ Press Enter to begin the installation │") != std::string::npos) {
            prompt = static_cast<int>(r);
        }
    }
    ASSERT_GT(prompt, 0) << tmux.text();
    std::string bar;
    for (int i = 0; i < 39; ++i) {
        bar += "─";
    }
    EXPECT_NE(rows[prompt - 1].find("┌" + bar + "┐"), std::string::npos) << rows[prompt - 1];
    EXPECT_NE(rows[prompt + 1].find("└" + bar + "┘"), std::string::npos) << rows[prompt + 1];
    EXPECT_EQ(rows[24].substr(0, 33), " Esc = Cancel   Enter = Continue");
    // Below the PC's screen, the disks in the drives.
    EXPECT_NE(rows[25].find("Ctrl-F4"), std::string::npos) << rows[25];

    auto cells = tmux.cells();
    ASSERT_GE(cells.size(), 25u);
    ASSERT_GT(cells[0].size(), 30u);
    ASSERT_GT(cells[1].size(), 0u);
    ASSERT_GT(cells[24].size(), 1u);
    // The colour scheme: title 0x3F, body 0x17, status row 0x30.
    EXPECT_EQ(cells[0][30].fg, 15);
    EXPECT_EQ(cells[0][30].bg, 6);
    EXPECT_EQ(cells[1][0].fg, 7);
    EXPECT_EQ(cells[1][0].bg, 4);
    EXPECT_EQ(cells[24][1].ch, "E");
    EXPECT_EQ(cells[24][1].fg, 0);
    EXPECT_EQ(cells[24][1].bg, 6);
    // The installer hides the cursor.
    EXPECT_EQ(tmux.display("#{cursor_flag}"), "0");
}

TEST_F(KinstallInTerminal, MonochromeSchemeIsReverseAndNormal) {
    TmuxSession tmux(100, 30);
    startInstaller(tmux, "--mono");
    auto cells = tmux.cells();
    ASSERT_GE(cells.size(), 25u);
    ASSERT_GT(cells[0].size(), 30u);
    EXPECT_TRUE(cells[0][30].reverse);  // title 0x70
    ASSERT_GT(cells[24].size(), 1u);
    EXPECT_TRUE(cells[24][1].reverse);                        // status row 0x70
    EXPECT_NE(cells[1].size() > 0 ? cells[1][0].bg : -1, 4);  // no blue body
}

TEST_F(KinstallInTerminal, F3AndEscEndTheRunAndGiveTheTerminalBack) {
    TmuxSession tmux(100, 30);
    for (const char* key : {"F3", "Escape"}) {
        SCOPED_TRACE(key);
        startInstaller(tmux);
        tmux.keys(key);
        EXPECT_EQ(exitStatus(tmux), "rc=11") << tmux.text();
        EXPECT_TRUE(paneShows(tmux,
                              "The installation was stopped before anything was copied. "
                              "Exit status 11."));
        // The title is the terminal's again.
        EXPECT_EQ(tmux.display("#{pane_title}").find("Ctrl-F4"), std::string::npos);
        expectTerminalSane(tmux, "Kestrove Nimbra Installation");
    }
}

TEST_F(KinstallInTerminal, KillTermGivesTheTerminalBack) {
    TmuxSession tmux(100, 30);
    startInstaller(tmux);
    ASSERT_EQ(std::system(("kill -TERM " + programPid()).c_str()), 0);
    EXPECT_EQ(exitStatus(tmux), "rc=143") << tmux.text();
    expectTerminalSane(tmux, "Kestrove Nimbra Installation");
}

TEST_F(KinstallInTerminal, EnterGoesOnToTheFileListAndItsPopUp) {
    TmuxSession tmux(100, 30);
    startInstaller(tmux);
    tmux.keys("Enter");
    // The disk has no file list: the missing-file prompt, framed, over the page.
    ASSERT_TRUE(paneShows(tmux, "Press Enter to continue or F3 to stop the installation."))
        << tmux.text();
    EXPECT_NE(tmux.text().find("Kestrove Nimbra Installation Disk #1"), std::string::npos);
    EXPECT_NE(tmux.text().find("┌────"), std::string::npos) << tmux.text();
    EXPECT_NE(tmux.text().find("└────"), std::string::npos) << tmux.text();
    ASSERT_EQ(std::system(("kill -TERM " + programPid()).c_str()), 0);
    EXPECT_EQ(exitStatus(tmux), "rc=143") << tmux.text();
    expectTerminalSane(tmux, "Kestrove Nimbra Installation");
}

}  // namespace

namespace {

TEST_F(KinstallInTerminal, WhatAProgramWroteIsShownAgainAfterTheScreenGoes) {
    TmuxSession tmux(100, 30);
    // A refused command line: the installer only writes its message.
    launch(tmux, KINSTALL + " --floppy A=" + disk_ + " --drive C=" + dir_.path() + "/c -- " +
                     shellQuote("A:\\KINSTALN.EXE") + " BATCH file");
    EXPECT_EQ(exitStatus(tmux), "rc=16") << tmux.text();
    EXPECT_NE(tmux.text().find("To install Kestrove Nimbra, please type INSTALL"),
              std::string::npos)
        << tmux.text();
}

}  // namespace

namespace {

TEST_F(KinstallInTerminal, At80x25TheWholeScreenShowsAndTheDriveLineIsTheTitle) {
    TmuxSession tmux(80, 25);
    startInstaller(tmux);
    auto rows = tmux.rows();
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_NE(rows[0].find("Kestrove Nimbra Installation"), std::string::npos) << rows[0];
    EXPECT_EQ(rows[24].substr(0, 33), " Esc = Cancel   Enter = Continue");
    EXPECT_EQ(tmux.display("#{pane_title}"),
              "A: disk 1 of 1  Ctrl-F4 next disk  Ctrl-F5 eject  Alt-1 disk 1");
}

TEST_F(KinstallInTerminal, At80x24RowOneGoesToTheTitleOnEveryPage) {
    TmuxSession tmux(80, 24);
    startInstaller(tmux);
    const std::string title =
        "Kestrove Nimbra Installation  |  A: disk 1 of 1  Ctrl-F4 next disk  Ctrl-F5 eject  "
        "Alt-1 disk 1";
    EXPECT_EQ(tmux.display("#{pane_title}"), title);
    auto rows = tmux.rows();
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(tmux.text().find("Kestrove Nimbra Installation"), std::string::npos);
    EXPECT_NE(rows[1].find("Welcome to Kestrove Nimbra!"), std::string::npos) << tmux.text();
    EXPECT_EQ(rows[23].substr(0, 33), " Esc = Cancel   Enter = Continue");
    // The next page, a pop-up over it: still rows 2-25.
    tmux.keys("Enter");
    ASSERT_TRUE(paneShows(tmux, "Press Enter to continue or F3 to stop the installation."))
        << tmux.text();
    EXPECT_EQ(tmux.display("#{pane_title}"), title);
    EXPECT_EQ(tmux.rows().size(), 24u);
    ASSERT_EQ(std::system(("kill -TERM " + programPid()).c_str()), 0);
    EXPECT_EQ(exitStatus(tmux), "rc=143") << tmux.text();
}

TEST_F(KinstallInTerminal, CtrlF4NeverEmptiesTheDriveCtrlF5Does) {
    TmuxSession tmux(100, 30);
    std::string second = dir_.sub("a2");
    launch(tmux, KINSTALL + " --floppy A=" + disk_ + "," + second + " --drive C=" + dir_.path() +
                     "/c -- " + shellQuote("A:\\KINSTALN.EXE") + " BATCH file START");
    ASSERT_TRUE(paneShows(tmux, "Press Enter to begin the installation")) << tmux.text();
    tmux.keys("Enter");
    // Disk 1 has no file list: the prompt for disk 1.
    ASSERT_TRUE(paneShows(tmux, "Press Enter to continue or F3 to stop the installation."))
        << tmux.text();
    tmux.keys("C-F4");
    EXPECT_TRUE(eventually([&] { return tmux.row(25).rfind("A: disk 2 of 2", 0) == 0; }))
        << tmux.row(25);
    tmux.keys("C-F4");
    EXPECT_TRUE(eventually([&] { return tmux.row(25).rfind("A: disk 1 of 2", 0) == 0; }))
        << tmux.row(25);
    tmux.keys("Enter");
    // The disk was read again (the same prompt), no DOS error.
    ASSERT_TRUE(paneShows(tmux, "Press Enter to continue or F3 to stop the installation."));
    EXPECT_EQ(tmux.text().find("An error occurred"), std::string::npos) << tmux.text();
    tmux.keys("C-F5");
    EXPECT_TRUE(eventually([&] { return tmux.row(25).rfind("A: no disk", 0) == 0; }))
        << tmux.row(25);
    tmux.keys("Enter");
    EXPECT_TRUE(paneShows(tmux, "An error occurred while the installation program was reading"))
        << tmux.text();
    tmux.keys("M-1");
    EXPECT_TRUE(eventually([&] { return tmux.row(25).rfind("A: disk 1 of 2", 0) == 0; }))
        << tmux.row(25);
    ASSERT_EQ(std::system(("kill -TERM " + programPid()).c_str()), 0);
    EXPECT_EQ(exitStatus(tmux), "rc=143") << tmux.text();
}

TEST_F(KinstallInTerminal, KeysTypedWhileTooSmallAreKeptAndCtrlCEnds) {
    TmuxSession tmux(100, 30);
    startInstaller(tmux);
    tmux.resize(79, 24);
    ASSERT_TRUE(paneShows(tmux, "It is 79x24 and needs at least 80x24 (80x25 shows it all)."))
        << tmux.text();
    EXPECT_TRUE(paneShows(tmux, "Ctrl-C ends kinstall."));
    tmux.keys("Enter");
    tmux.resize(80, 24);
    EXPECT_TRUE(paneShows(tmux, "Press Enter to continue or F3 to stop the installation."))
        << tmux.text();
    tmux.resize(60, 10);
    ASSERT_TRUE(paneShows(tmux, "Ctrl-C ends kinstall.")) << tmux.text();
    tmux.keys("C-c");
    EXPECT_EQ(exitStatus(tmux), "rc=130") << tmux.text();
    std::string out = joined(tmux);
    // The missing-file prompt stands over the welcome page, which names the page.
    EXPECT_NE(out.find("kinstall was ended by Ctrl-C (SIGINT) on the page \"Welcome to Kestrove "
                       "Nimbra!\", before anything was copied. Exit status 130."),
              std::string::npos)
        << out;
    tmux.resize(100, 30);
    // tmux hands a new size to the pane's terminal a moment later: asked
    // until the shell sees it.
    std::string size = dir_.path() + "/size.txt";
    ASSERT_TRUE(eventually([&] {
        tmux.shell("stty size > " + size + ".tmp && mv " + size + ".tmp " + size);
        return kvtest::readHostFile(size) == "30 100\n";
    }));
    expectTerminalSane(tmux, "Kestrove Nimbra Installation");
}

TEST_F(KinstallInTerminal, TerminalWithoutCursorAddressingIsRefusedAtOnce) {
    TmuxSession tmux(100, 30);
    struct Case {
        const char* term;
        const char* says;
    } cases[] = {
        {"dumb", "kinstall: the terminal type dumb cannot place the cursor"},
        {"no-such-terminal", "kinstall: the terminal type no-such-terminal is unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        launch(tmux, "env TERM=" + std::string(c.term) + " " + KINSTALL + " --floppy A=" + disk_ +
                         " --drive C=" + dir_.path() + "/c");
        EXPECT_EQ(exitStatus(tmux), "rc=2") << tmux.text();
        EXPECT_NE(tmux.text().find(c.says), std::string::npos) << tmux.text();
        EXPECT_EQ(tmux.display("#{alternate_on}"), "0");
    }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The demo as ./run starts it, from a folder of its own standing for the
// clone, with the user's data folder in the test's own.
class DemoInTerminal : public kvtest::PaneProgramTest {
   protected:
    void SetUp() override {
        PaneProgramTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        work_ = dir_.sub("work");
        data_ = dir_.sub("data");
        kept_ = data_ + "/kinstall/demo/C";
    }
    void startDemo(TmuxSession& tmux, const std::string& options = "") {
        tmux.shell("cd " + shellQuote(work_));
        launch(tmux,
               "env XDG_DATA_HOME=" + shellQuote(data_) + " " + KINSTALL + " --demo " + options);
        ASSERT_TRUE(paneShows(tmux, "Press Enter to begin the installation")) << tmux.text();
    }
    // From the welcome page through the copy, the disks changed with Ctrl-F4,
    // to "Press Enter to begin test".
    void toTestLaunch(TmuxSession& tmux) {
        at(tmux, "Press Enter to begin the installation", "Enter");
        at(tmux, "C:\\KVNIMBRA", "Enter");
        at(tmux, "Modify files?", "Enter");
        at(tmux, "Press Enter to copy files", "Enter");
        at(tmux, "Installation Disk #2", "C-F4");
        ASSERT_TRUE(titleSays(tmux, "A: disk 2 of 2"));
        tmux.keys("Enter");
        at(tmux, "Installation Disk #1", "C-F4");
        ASSERT_TRUE(titleSays(tmux, "A: disk 1 of 2"));
        tmux.keys("Enter");
        ASSERT_TRUE(paneShows(tmux, "Press Enter to begin test")) << tmux.text();
    }
    // On to the test launch, then the drive emptied and Enter.
    void toNotReadyPrompt(TmuxSession& tmux) {
        startDemo(tmux);
        toTestLaunch(tmux);
        tmux.keys("C-F5");
        ASSERT_TRUE(titleSays(tmux, "A: no disk"));
        tmux.keys("Enter");
        ASSERT_TRUE(paneShows(tmux, "Abort, Retry, Fail?")) << tmux.text();
    }
    bool titleSays(TmuxSession& tmux, const std::string& text) {
        return eventually(
            [&] { return tmux.display("#{pane_title}").find(text) != std::string::npos; });
    }
    bool workIsEmpty() { return fs::is_empty(work_); }

    std::string work_, data_, kept_;
};

TEST_F(DemoInTerminal, WholeRoadAt80x24ThenASecondRunMeetsTheFirstInstallation) {
    TmuxSession tmux(80, 24);
    startDemo(tmux);
    toTestLaunch(tmux);  // Ctrl-F4 for disk 2, and round the set back to disk 1
    tmux.keys("Enter");
    at(tmux, "The installation has been successfully completed.", "Enter");
    EXPECT_EQ(exitStatus(tmux), "rc=0") << tmux.text();
    std::string root = fs::weakly_canonical(kept_).string();
    std::string out = joined(tmux);
    EXPECT_NE(out.find("The installation completed. Exit status 0."), std::string::npos) << out;
    EXPECT_NE(out.find("Drive C: is the folder " + root + " (the demo's, kept for the next run"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Installed files, C:\\KVNIMBRA ("), std::string::npos) << out;
    EXPECT_NE(out.find("  AUTOEXEC.BAT  " + root + "/AUTOEXEC.BAT"), std::string::npos) << out;
    EXPECT_NE(out.find("  CONFIG.KVN    " + root + "/CONFIG.KVN"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(kept_ + "/KVNIMBRA/KVN.EXE"));
    EXPECT_TRUE(workIsEmpty());

    // The next run uses the same drive C: and meets the installation; stopped
    // there, it names none of the files it did not write.
    startDemo(tmux);
    at(tmux, "Press Enter to begin the installation", "Enter");
    at(tmux, "C:\\KVNIMBRA", "Enter");
    at(tmux, "There is already a copy of Kestrove", "F3");
    EXPECT_EQ(exitStatus(tmux), "rc=11") << tmux.text();
    out = joined(tmux);
    EXPECT_NE(out.find("The installation was stopped before anything was copied. Exit status 11."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Drive C: is the folder " + root), std::string::npos) << out;
    EXPECT_EQ(out.find("Installed files"), std::string::npos) << out;
    EXPECT_EQ(out.find("AUTOEXEC.BAT"), std::string::npos) << out;
    EXPECT_TRUE(workIsEmpty());
}

TEST_F(DemoInTerminal, DemoFreshStartsTheKeptDriveAgainFromTheSeed) {
    TmuxSession tmux(100, 30);
    startDemo(tmux);
    tmux.keys("Escape");
    EXPECT_EQ(exitStatus(tmux), "rc=11") << tmux.text();
    ASSERT_TRUE(fs::exists(kept_ + "/AUTOEXEC.BAT"));
    std::ofstream(kept_ + "/LEFT.TXT") << "from an earlier run";
    // Kept as it is by the next run ...
    startDemo(tmux);
    tmux.keys("Escape");
    EXPECT_EQ(exitStatus(tmux), "rc=11") << tmux.text();
    EXPECT_TRUE(fs::exists(kept_ + "/LEFT.TXT"));
    // ... and made afresh when asked.
    startDemo(tmux, "--demo-fresh");
    tmux.keys("Escape");
    EXPECT_EQ(exitStatus(tmux), "rc=11") << tmux.text();
    EXPECT_FALSE(fs::exists(kept_ + "/LEFT.TXT"));
    EXPECT_EQ(kvtest::readHostFile(kept_ + "/AUTOEXEC.BAT"),
              kvtest::readHostFile(std::string(KV_BINARY_DIR) + "/demo/c-seed/AUTOEXEC.BAT"));
    EXPECT_TRUE(workIsEmpty());
}

// A run recorded in the terminal, with its log and a picture, replays headless
// to the same end; the log ends as the closing lines begin.
TEST_F(DemoInTerminal, ARecordedRunReplaysHeadlessAndItsLogEndsAsTheClosingLines) {
    TmuxSession tmux(80, 26);
    std::string keys = dir_.path() + "/run.keys";
    std::string log = dir_.path() + "/install.log";
    std::string pics = dir_.path() + "/pics";
    startDemo(tmux, "--record " + keys + " --log " + log + " --screenshots " + pics);
    ASSERT_TRUE(paneShows(tmux, "Ctrl-F6 picture")) << tmux.text();
    tmux.keys("C-F6");
    ASSERT_TRUE(paneShows(tmux, "Picture saved: shot-01.png")) << tmux.text();
    at(tmux, "Press Enter to begin the installation", "Enter");
    at(tmux, "C:\\KVNIMBRA", "Enter");
    tmux.type("y");  // Modify files? yes, typed as a character
    at(tmux, "Press Enter to copy files", "Enter");
    ASSERT_TRUE(paneShows(tmux, "Installation Disk #2")) << tmux.text();
    tmux.keys("M-2");
    tmux.keys("Enter");
    ASSERT_TRUE(paneShows(tmux, "Installation Disk #1")) << tmux.text();
    tmux.keys("C-F4");
    tmux.keys("Enter");
    at(tmux, "Press Enter to begin test", "Enter");
    at(tmux, "The installation has been successfully completed.", "Enter");
    EXPECT_EQ(exitStatus(tmux), "rc=0") << tmux.text();
    // A recording starts on a fresh drive C:, as its replays do.
    EXPECT_FALSE(fs::exists(kept_ + "/KVNIMBRA"));
    EXPECT_TRUE(fs::exists(pics + "/shot-01.png"));

    std::string lines = kvtest::readHostFile(log);
    ASSERT_FALSE(lines.empty());
    std::string last = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
    EXPECT_EQ(last.substr(24), "run ended: The installation completed. Exit status 0.\n");
    std::string out = joined(tmux);
    EXPECT_NE(out.find("The installation completed. Exit status 0."), std::string::npos) << out;
    // The recording's own drive C: is left for a look, and named.
    const std::string named = "Drive C: is the folder ";
    size_t at = out.find(named);
    ASSERT_NE(at, std::string::npos) << out;
    std::string fresh = out.substr(at + named.size());
    fresh = fresh.substr(0, fresh.find(" ("));
    EXPECT_NE(out.find("(a fresh one for the recording"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(fresh + "/KVNIMBRA/KVN.EXE")) << fresh;
    if (fresh.find("kinstall-demo-C-") != std::string::npos) {
        fs::remove_all(fresh);
    }

    std::string script = kvtest::readHostFile(keys);
    EXPECT_NE(script.find("\nprofile: demo-set=large "), std::string::npos) << script;
    EXPECT_NE(script.find("shot"), std::string::npos) << script;
    EXPECT_NE(script.find("disk:A=2 Enter"), std::string::npos) << script;
    EXPECT_NE(script.find(" y"), std::string::npos) << script;

    std::string snaps = dir_.path() + "/snaps";
    std::string replay = "cd " + shellQuote(work_) + " && " + KINSTALL + " --replay " + keys +
                         " --snapshots " + snaps + " --screenshots " + dir_.path() +
                         "/pics2 >/dev/null 2>&1";
    EXPECT_EQ(std::system(replay.c_str()), 0);
    EXPECT_NE(kvtest::readHostFile(snaps + "/08.txt").find("successfully completed"),
              std::string::npos);
    // The picture taken in the terminal and the one the replay takes at its
    // shot token show the same screen.
    EXPECT_EQ(kvtest::readHostFile(pics + "/shot-01.png"),
              kvtest::readHostFile(dir_.path() + "/pics2/shot-01.png"));
    std::string check = KINSTALL + " --replay " + keys + " --expect " + snaps + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0);
    EXPECT_TRUE(workIsEmpty()) << script;
}

}  // namespace

namespace {

// Emptying the drive before the hand-off: the batch file cannot be read on;
// DOS asks, and the answer decides how the run ends.
TEST_F(DemoInTerminal, NotReadyAfterTheCopyRetriedWithTheDiskBackCompletes) {
    TmuxSession tmux(80, 24);
    toNotReadyPrompt(tmux);
    // Plain DOS text at the top: rows 1-24, which hold the cursor.
    EXPECT_EQ(tmux.row(1), "Not ready reading drive A");
    EXPECT_EQ(tmux.display("#{cursor_flag} #{cursor_y}"), "1 2");
    tmux.keys("M-1");
    ASSERT_TRUE(titleSays(tmux, "A: disk 1 of 2"));
    tmux.type("r");
    at(tmux, "The installation has been successfully completed.", "Enter");
    EXPECT_EQ(exitStatus(tmux), "rc=0") << tmux.text();
    EXPECT_NE(joined(tmux).find("The installation completed. Exit status 0."), std::string::npos);
}

TEST_F(DemoInTerminal, NotReadyAfterTheCopyAbortedEndsWithItsOwnStatus) {
    TmuxSession tmux(80, 24);
    toNotReadyPrompt(tmux);
    tmux.type("a");
    EXPECT_EQ(exitStatus(tmux), "rc=13") << tmux.text();
    std::string out = joined(tmux);
    EXPECT_NE(out.find("The installation ended at a DOS error on drive A: (not ready) that was "
                       "answered with Abort. Exit status 13."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("The installation completed"), std::string::npos) << out;
}

}  // namespace

namespace {

// A signal at the terminal while the installation copies: the terminal is
// given back, then the run's end line and the closing lines (what was left
// where), in the log as well, and kinstall ends by the signal.
TEST_F(DemoInTerminal, ASignalWhileCopyingTellsTheEndAndWhatWasLeft) {
    const struct {
        const char* how;  // a key sent to the pane, or a signal for kill
        bool key;
        const char* name;
        int status;
    } ways[] = {
        {"C-c", true, "Ctrl-C (SIGINT)", 130},
        {"TERM", false, "SIGTERM", 143},
        {"HUP", false, "SIGHUP", 129},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        TmuxSession tmux(100, 30);
        std::string log = dir_.path() + "/signal.log";
        std::remove(log.c_str());
        startDemo(tmux, "--demo-fresh --log " + log);
        at(tmux, "Press Enter to begin the installation", "Enter");
        at(tmux, "C:\\KVNIMBRA", "Enter");
        at(tmux, "Modify files?", "Enter");
        at(tmux, "Press Enter to copy files", "Enter");
        ASSERT_TRUE(paneShows(tmux, "Installation Disk #2")) << tmux.text();
        if (way.key) {
            tmux.keys(way.how);
        } else {
            ASSERT_EQ(std::system(("kill -" + std::string(way.how) + " " + programPid()).c_str()),
                      0);
        }
        EXPECT_EQ(exitStatus(tmux), "rc=" + std::to_string(way.status)) << tmux.text();
        std::string root = fs::weakly_canonical(kept_).string();
        std::string first = std::string("kinstall was ended by ") + way.name +
                            " on the page \"The installation program will now copy and "
                            "decompress files from the\", after copying had begun (3 files "
                            "written). Exit status " +
                            std::to_string(way.status) + ".";
        std::string out = joined(tmux);
        EXPECT_NE(out.find(first + "\nDrive C: is the folder " + root +
                           " (the demo's, kept for the next run; --demo-fresh starts it "
                           "afresh)\nInstalled files, C:\\KVNIMBRA (3 written): " +
                           root + "/KVNIMBRA\n"),
                  std::string::npos)
            << out;
        std::string lines = kvtest::readHostFile(log);
        ASSERT_FALSE(lines.empty());
        std::string last = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
        EXPECT_EQ(last.substr(24), "run ended: " + first + "\n");
        expectTerminalSane(tmux, "Kestrove Nimbra Installation");
    }
}

// From the images, the closing lines name the system files written on the
// C: image, by their DOS paths.
TEST_F(DemoInTerminal, FromTheImagesTheSystemFilesOnTheImageAreNamed) {
    TmuxSession tmux(100, 30);
    startDemo(tmux, "--demo-images");
    toTestLaunch(tmux);
    tmux.keys("Enter");
    at(tmux, "The installation has been successfully completed.", "Enter");
    EXPECT_EQ(exitStatus(tmux), "rc=0") << tmux.text();
    std::string image = fs::weakly_canonical(data_ + "/kinstall/demo/C.img").string();
    std::string out = joined(tmux);
    EXPECT_NE(out.find("Drive C: is the hard-disk image " + image), std::string::npos) << out;
    EXPECT_NE(out.find("System files written in C:\\ on the image " + image +
                       ":\n  C:\\AUTOEXEC.BAT\n  C:\\AUTOEXEC.KVN\n  C:\\CONFIG.KVN\n"
                       "  C:\\CONFIG.SYS\n"),
              std::string::npos)
        << out;
}

// A terminal made taller while the PC's screen showed: the shell's old
// output comes back below where the closing lines begin.  They start on a
// clean line with the rest of the screen cleared, and a line too long for
// the terminal breaks at a separator, never inside a word.
TEST_F(DemoInTerminal, AfterAResizeTheClosingLinesStartCleanAndBreakAtSeparators) {
    TmuxSession tmux(100, 30);
    // The shell's output, then kinstall in the same process.
    tmux.shell("cd " + shellQuote(work_));
    launch(tmux, "sh -c " + shellQuote("for i in $(seq 1 40); do echo old-output-line-$i-xxxxxxxx"
                                       "xxxxxxxxxxxxxxxxxxxxxx; done; exec env XDG_DATA_HOME=" +
                                       shellQuote(data_) + " " + KINSTALL + " --demo"));
    ASSERT_TRUE(paneShows(tmux, "Press Enter to begin the installation")) << tmux.text();
    tmux.resize(100, 40);
    ASSERT_TRUE(paneShows(tmux, "Press Enter to begin the installation")) << tmux.text();
    tmux.keys("Escape");
    EXPECT_EQ(exitStatus(tmux), "rc=11") << tmux.text();
    std::vector<std::string> rows = tmux.rows();
    size_t first = 0;
    while (first < rows.size() &&
           rows[first].find("The installation was stopped") == std::string::npos) {
        ++first;
    }
    ASSERT_LT(first, rows.size()) << tmux.text();
    EXPECT_EQ(rows[first],
              "The installation was stopped before anything was copied. Exit "
              "status 11.");
    for (size_t r = first; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r].find("old-output"), std::string::npos) << r << ": " << rows[r];
        EXPECT_LE(rows[r].size(), 100u) << rows[r];
        // A piece that goes on: broken after a slash, or before a blank.
        if (r + 1 < rows.size() && rows[r + 1].rfind("    ", 0) == 0) {
            char last = rows[r].empty() ? ' ' : rows[r].back();
            EXPECT_TRUE(last == '/' || rows[r + 1].rfind("     ", 0) == 0)
                << rows[r] << "|" << rows[r + 1];
        }
    }
    std::string root = fs::weakly_canonical(kept_).string();
    EXPECT_NE(joined(tmux).find("Drive C: is the folder " + root +
                                " (the demo's, kept for the next run; --demo-fresh starts it "
                                "afresh)"),
              std::string::npos)
        << tmux.text();
}

}  // namespace
