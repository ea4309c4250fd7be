// kinstall itself on a real terminal: the installer's welcome page in a tmux
// pane, its keys, and the terminal given back however the run ends.
#include <gtest/gtest.h>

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
        EXPECT_EQ(exitStatus(tmux), "rc=0") << tmux.text();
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
    EXPECT_EQ(exitStatus(tmux), "rc=0") << tmux.text();
    EXPECT_NE(tmux.text().find("To install Kestrove Nimbra, please type INSTALL"),
              std::string::npos)
        << tmux.text();
}

}  // namespace
