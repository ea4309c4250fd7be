// The terminal front end on a real terminal: the driver program runs in a
// tmux pane; what it draws is read back with capture-pane, keys go in with
// send-keys, and the shell's `stty -a` shows the terminal given back.
#include <gtest/gtest.h>

#include <string>

#include "tests/terminal/tmux_session.h"

namespace {

using kvtest::eventually;
using kvtest::readHostFile;
using kvtest::TmuxSession;

const std::string DRIVER = std::string(KV_BINARY_DIR) + "/kv_terminal_driver";

class TerminalDriver : public kvtest::PaneProgramTest {
   protected:
    std::string keyFile() const { return dir_.path() + "/keys.txt"; }
    // Starts the driver and waits until it has drawn its screen.
    void startDriver(TmuxSession& tmux, const std::string& options = "",
                     const std::string& shown = "Terminal driver") {
        std::remove(keyFile().c_str());
        launch(tmux, DRIVER + " " + keyFile() + " " + options);
        ASSERT_TRUE(eventually([&] { return readHostFile(keyFile()).rfind("ready", 0) == 0; }))
            << tmux.text();
        ASSERT_TRUE(paneShows(tmux, shown)) << tmux.text();
    }
    // The key words the driver has written, after its "ready" line.
    std::string keysReceived() {
        std::string s = readHostFile(keyFile());
        size_t nl = s.find('\n');
        return nl == std::string::npos ? "" : s.substr(nl + 1);
    }
};

TEST_F(TerminalDriver, DrawsBoxesTheCharacterSetAndColours) {
    TmuxSession tmux(100, 30);
    startDriver(tmux);
    auto rows = tmux.rows();
    ASSERT_GE(rows.size(), 25u);
    std::string line;
    for (int i = 0; i < 70; ++i) {
        line += "═";
    }
    EXPECT_EQ(rows[2], "    ╔" + line + "╗");
    EXPECT_EQ(rows[11], "    ╚" + line + "╝");
    EXPECT_NE(rows[6].find("ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"),
              std::string::npos)
        << rows[6];
    EXPECT_NE(rows[7].find("└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■"),
              std::string::npos)
        << rows[7];
    EXPECT_NE(rows[4].find("☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼ !\"#$%"), std::string::npos) << rows[4];
    EXPECT_NE(rows[5].find("xyz{|}~⌂"), std::string::npos) << rows[5];

    auto cells = tmux.cells();
    ASSERT_GE(cells.size(), 25u);
    struct Expect {
        int col, row;
        const char* what;
        int fg, bg;
    };
    // PC attributes 0x3F, 0x17, 0x1E, 0x4F, 0x30 in ANSI colour numbers.
    const Expect expected[] = {
        {31, 0, "title 0x3F", 15, 6},  {0, 1, "body 0x17", 7, 4},    {4, 2, "frame 0x1E", 11, 4},
        {11, 14, "alert 0x4F", 15, 1}, {0, 24, "status 0x30", 0, 6},
    };
    for (const auto& e : expected) {
        ASSERT_GT(cells[e.row].size(), static_cast<size_t>(e.col)) << e.what;
        const auto& c = cells[e.row][e.col];
        EXPECT_EQ(c.fg, e.fg) << e.what;
        EXPECT_EQ(c.bg, e.bg) << e.what;
        EXPECT_FALSE(c.bold) << e.what;
    }
    EXPECT_EQ(cells[0][31].ch, "T");
    EXPECT_EQ(cells[2][4].ch, "╔");
}

TEST_F(TerminalDriver, EightColourTerminalShowsBrightColoursAsBold) {
    TmuxSession tmux(100, 30, "screen");
    startDriver(tmux);
    auto cells = tmux.cells();
    ASSERT_GE(cells.size(), 25u);
    ASSERT_GT(cells[0].size(), 31u);
    ASSERT_GT(cells[1].size(), 0u);
    ASSERT_GT(cells[2].size(), 4u);
    const auto& title = cells[0][31];  // 0x3F
    EXPECT_EQ(title.fg, 7);
    EXPECT_EQ(title.bg, 6);
    EXPECT_TRUE(title.bold);
    const auto& body = cells[1][0];  // 0x17
    EXPECT_EQ(body.fg, 7);
    EXPECT_EQ(body.bg, 4);
    EXPECT_FALSE(body.bold);
    const auto& frame = cells[2][4];  // 0x1E
    EXPECT_EQ(frame.fg, 3);
    EXPECT_TRUE(frame.bold);
}

TEST_F(TerminalDriver, MonochromeScreenIsNormalBoldAndReverse) {
    TmuxSession tmux(100, 30);
    startDriver(tmux, "--mono");
    auto cells = tmux.cells();
    ASSERT_GE(cells.size(), 25u);
    ASSERT_GT(cells[0].size(), 31u);
    ASSERT_GT(cells[2].size(), 4u);
    EXPECT_TRUE(cells[0][31].reverse);  // 0x70
    EXPECT_FALSE(cells[0][31].bold);
    EXPECT_TRUE(cells[2][4].bold);  // 0x0A
    EXPECT_FALSE(cells[2][4].reverse);
    EXPECT_EQ(cells[2][4].ch, "╔");
    ASSERT_GT(cells[4].size(), 9u);
    const auto& body = cells[4][9];  // 0x02
    EXPECT_EQ(body.ch, "☺");
    EXPECT_FALSE(body.bold);
    EXPECT_FALSE(body.reverse);
    EXPECT_NE(body.bg, 4);
}

TEST_F(TerminalDriver, KeysArriveAsBiosKeyWords) {
    TmuxSession tmux(100, 30);
    startDriver(tmux);
    tmux.keys("F3");
    tmux.keys("Escape");
    tmux.keys("Left Right Up Down Home End DC BSpace C-h Tab Enter C-j");
    tmux.type("a1 Z");
    tmux.keys("F3 Escape F3");
    const std::string expected =
        "3D00\n011B\n4B00\n4D00\n4800\n5000\n4700\n4F00\n5300\n0E08\n0E08\n0F09\n1C0D\n1C0D\n"
        "1E61\n0231\n3920\n2C5A\n3D00\n011B\n3D00\n";
    EXPECT_TRUE(eventually([&] { return keysReceived() == expected; })) << keysReceived();
    // The last key is shown on the PC's screen too.
    EXPECT_TRUE(eventually([&] { return tmux.row(19) == "    Key: 3D00"; })) << tmux.row(19);
}

TEST_F(TerminalDriver, DiskKeysChangeTheDiskAndTheDriveLineSaysSo) {
    TmuxSession tmux(100, 30);
    std::string d1 = dir_.sub("disk1"), d2 = dir_.sub("disk2"), d3 = dir_.sub("disk3");
    startDriver(tmux, "--floppy " + d1 + "," + d2 + "," + d3);
    const std::string keys = "  Ctrl-F4 next disk  Ctrl-F5 eject  Alt-1..3 disk N";
    EXPECT_EQ(tmux.row(25), "A: disk 1 of 3" + keys);
    struct Step {
        const char* key;
        const char* shows;
    };
    // Ctrl-F4 goes round the set and never leaves the drive empty; emptying
    // it is a key of its own.
    const Step steps[] = {
        {"C-F4", "A: disk 2 of 3"}, {"C-F4", "A: disk 3 of 3"}, {"C-F4", "A: disk 1 of 3"},
        {"C-F5", "A: no disk"},     {"C-F4", "A: disk 1 of 3"}, {"M-3", "A: disk 3 of 3"},
        {"M-2", "A: disk 2 of 3"},  {"M-9", "A: disk 2 of 3"},  {"C-F5", "A: no disk"},
        {"M-1", "A: disk 1 of 3"},
    };
    // After each step a key the PC does see: none of the disk keys reaches it.
    std::string typed;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        tmux.keys(step.key);
        tmux.type("x");
        typed += "2D78\n";
        EXPECT_TRUE(eventually([&] { return keysReceived() == typed; })) << keysReceived();
        EXPECT_EQ(tmux.row(25), step.shows + keys);
    }
}

TEST_F(TerminalDriver, OnAnExactly80x25TerminalTheDriveLineIsTheTitle) {
    TmuxSession tmux(80, 25);
    startDriver(tmux, "--floppy " + dir_.sub("disk1"));
    EXPECT_EQ(tmux.rows().size(), 25u);
    EXPECT_EQ(tmux.text().find("Ctrl-F4"), std::string::npos);
    EXPECT_EQ(tmux.row(0).find("Terminal driver"), 31u) << tmux.row(0);
    EXPECT_EQ(tmux.row(24), " F3 = Exit   Esc = Cancel");
    EXPECT_EQ(tmux.display("#{pane_title}"),
              "A: disk 1 of 1  Ctrl-F4 next disk  Ctrl-F5 eject  Alt-1 disk 1");
    tmux.keys("C-F5");
    EXPECT_TRUE(eventually([&] {
        return tmux.display("#{pane_title}").rfind("A: no disk  Ctrl-F4", 0) == 0;
    })) << tmux.display("#{pane_title}");
}

TEST_F(TerminalDriver, At80x24ATitleBarGoesToTheTitleAndDosTextFollowsTheCursor) {
    TmuxSession tmux(80, 24);
    startDriver(tmux, "--floppy " + dir_.sub("disk1"), "F3 = Exit");
    // Row 1 is a title bar: rows 2-25 are shown, row 1's text is the title.
    EXPECT_EQ(tmux.rows().size(), 24u);
    EXPECT_EQ(tmux.row(1).substr(0, 7), "    ╔") << tmux.text();
    EXPECT_EQ(tmux.row(23), " F3 = Exit   Esc = Cancel");
    EXPECT_EQ(tmux.text().find("Terminal driver"), std::string::npos) << tmux.text();
    EXPECT_EQ(tmux.display("#{pane_title}"),
              "Terminal driver  |  A: disk 1 of 1  Ctrl-F4 next disk  Ctrl-F5 eject  Alt-1 "
              "disk 1");
    // The driver leaves its cursor on row 20, column 10: on pane row 18.
    EXPECT_EQ(tmux.display("#{cursor_flag} #{cursor_x} #{cursor_y}"), "1 9 18");
    // Plain text scrolled up to the cursor on row 25: the rows that hold it.
    tmux.type("l");
    EXPECT_TRUE(eventually([&] { return tmux.row(22) == "DOS line 30"; })) << tmux.text();
    EXPECT_EQ(tmux.row(0), "DOS line 8");
    EXPECT_EQ(tmux.display("#{cursor_y}"), "23");
    EXPECT_EQ(tmux.display("#{pane_title}").rfind("A: disk 1 of 1", 0), 0u);
    // One line at the top, the cursor below it: rows 1-24.
    tmux.type("t");
    EXPECT_TRUE(eventually([&] { return tmux.row(0) == "The top line"; })) << tmux.text();
    EXPECT_EQ(tmux.display("#{cursor_y}"), "1");
}

TEST_F(TerminalDriver, CursorIsShownOnlyWhenTheProgramShowsIt) {
    TmuxSession tmux(100, 30);
    startDriver(tmux);
    // The driver leaves the cursor after "Key: " (column 10, row 20).
    EXPECT_EQ(tmux.display("#{cursor_flag} #{cursor_x} #{cursor_y}"), "1 9 19");
    tmux.type("h");
    EXPECT_TRUE(eventually([&] { return tmux.display("#{cursor_flag}") == "0"; }));
    tmux.type("n");
    EXPECT_TRUE(eventually([&] { return tmux.display("#{cursor_flag}") == "1"; }));
}

TEST_F(TerminalDriver, TooSmallTerminalWaitsForAResizeThenRedraws) {
    TmuxSession tmux(100, 30);
    startDriver(tmux);
    tmux.resize(70, 20);
    ASSERT_TRUE(eventually([&] { return tmux.text().find("too small") != std::string::npos; }))
        << tmux.text();
    EXPECT_EQ(tmux.text().find("╔"), std::string::npos);
    EXPECT_NE(tmux.text().find("It is 70x20 and needs at least 80x24"), std::string::npos)
        << tmux.text();
    EXPECT_NE(tmux.text().find("Keys typed now are kept until it shows again."), std::string::npos);
    EXPECT_NE(tmux.text().find("Ctrl-C ends kinstall."), std::string::npos);
    tmux.type("z");  // typed at a screen nobody can see: kept for when it shows
    tmux.resize(100, 30);
    ASSERT_TRUE(eventually([&] {
        return tmux.text().find("Terminal driver") != std::string::npos;
    })) << tmux.text();
    EXPECT_EQ(tmux.text().find("too small"), std::string::npos);
    EXPECT_EQ(tmux.row(2).substr(0, 7), "    ╔");
    tmux.type("y");
    EXPECT_TRUE(eventually([&] { return keysReceived() == "2C7A\n1579\n"; })) << keysReceived();
    // One line short of the screen is still usable.
    tmux.resize(80, 24);
    EXPECT_TRUE(eventually([&] { return tmux.row(23) == " F3 = Exit   Esc = Cancel"; }))
        << tmux.text();
    EXPECT_EQ(tmux.text().find("too small"), std::string::npos);
}

TEST_F(TerminalDriver, TerminalIsGivenBackOnEveryWayOut) {
    struct Way {
        const char* what;
        const char* key;     // a key that ends the driver, or
        const char* signal;  // a signal sent to it
        const char* rc;
    };
    const Way ways[] = {
        {"normal end", "q", nullptr, "rc=0"}, {"SIGTERM", nullptr, "TERM", "rc=143"},
        {"SIGINT", nullptr, "INT", "rc=130"}, {"SIGHUP", nullptr, "HUP", "rc=129"},
        {"abort", "A", nullptr, "rc=134"},    {"segfault", "S", nullptr, "rc=139"},
    };
    TmuxSession tmux(100, 30);
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        startDriver(tmux);
        if (way.key) {
            tmux.type(way.key);
        } else {
            ASSERT_EQ(
                std::system(("kill -" + std::string(way.signal) + " " + programPid()).c_str()), 0);
        }
        EXPECT_EQ(exitStatus(tmux), way.rc) << tmux.text();
        if (std::string(way.what) == "normal end") {
            EXPECT_EQ(keysReceived(), "1071\nstopped, waitKey false\n");
        }
        expectTerminalSane(tmux, "Terminal driver");
    }
}

// Mouse reports reach the program only if the terminal sends them unasked;
// curses takes their start for a key of its own (KEY_MOUSE) and leaves the
// rest as bytes, which must not become typed characters.
TEST_F(TerminalDriver, MouseReportsTypeNothing) {
    TmuxSession tmux(100, 30);
    startDriver(tmux);
    tmux.keys("-H 1b 5b 4d 20 21 21");           // X10: ESC [ M, button, column, row
    tmux.keys("-H 1b 5b 3c 30 3b 31 3b 32 4d");  // SGR: ESC [ < 0;1;2M
    tmux.type("x");
    EXPECT_TRUE(eventually([&] { return keysReceived() == "2D78\n"; })) << keysReceived();
}

}  // namespace
