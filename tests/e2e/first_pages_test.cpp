// The installer's first pages run headless from the command line.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace kve2e {
namespace {

// Puts one README.TXT on disk 1 and names it in the file list, enough for runs that end at the
// first pages.
class FirstPages : public Machine {
   protected:
    void SetUp() override {
        Machine::SetUp();
        distFile(disk1, "README.TXT", 300);
        fileList({record("README.TXT", "README.TXT", 300, 300, 1, 1)});
    }
};

TEST_F(FirstPages, WelcomePageInTheColourScheme) {
    // Snapshots are numbered from 1 in script order: the first is taken before Enter, the second
    // after it. The script then holds no more keys, which ends the run with status 125.
    RunResult r = install("snap Enter snap");
    Snapshot s = snap(1);
    ASSERT_TRUE(s.ok);
    // The title is 28 characters long, so on an 80-column row it is centred at (80 - 28) / 2 = 26.
    EXPECT_EQ(s.rows[0].find("Kestrove Nimbra Installation"), 26u);
    EXPECT_TRUE(s.contains("Welcome to Kestrove Nimbra!"));
    EXPECT_TRUE(s.contains("│ Press Enter to begin the installation │"));
    EXPECT_EQ(s.rows[24].substr(0, 33), " Esc = Cancel   Enter = Continue ");
    // attr takes column and row counted from 1, while rows is indexed from 0, so row 25 here is
    // rows[24] above. The high digit is the background and the low one the text colour: 0x3F is
    // bright white on cyan.
    EXPECT_EQ(s.attr(1, 1), 0x3F);    // title
    EXPECT_EQ(s.attr(1, 2), 0x17);    // body
    EXPECT_EQ(s.attr(40, 10), 0x17);  // page
    EXPECT_EQ(s.attr(80, 25), 0x30);  // status
    // Comparing from the word shape onward leaves the cursor's position out of the check.
    EXPECT_EQ(s.cursorLine.substr(s.cursorLine.find("shape")), "shape hidden mode 3");
    // The second snapshot is the destination page; then no key is left.
    EXPECT_TRUE(snap(2).contains("Please enter the drive and directory"));
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find("key script is used up"), std::string::npos);
}

TEST_F(FirstPages, MonochromeByArgumentOrDisplay) {
    // The first case asks for monochrome by the fifth argument and stays in video mode 3; the
    // second gets it from the display in mode 7, with an argument that does not ask for it.
    struct Case {
        std::vector<std::string> extra;
        std::string fifth;
        int mode;
    } cases[] = {{{}, "-M", 3}, {{"--mono"}, "anything", 7}};
    for (const Case& c : cases) {
        // The loop variable hides the fixture's member c, hence this->c.
        std::vector<std::string> args = {"--headless",  "--keys",  "snap",
                                         "--snapshots", snaps,     "--floppy",
                                         "A=" + disk1,  "--drive", "C=" + this->c};
        // The extra options are for kinstall, so they go in before the -- that begins the DOS
        // command line.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {"--", "A:\\KINSTALN.EXE", "BATCH", "file", "START", c.fifth});
        runKinstall(args, tmp.path());
        Snapshot s = snap(1);
        ASSERT_TRUE(s.ok);
        EXPECT_TRUE(s.contains("Welcome to Kestrove Nimbra!"));
        EXPECT_EQ(s.attr(1, 1), 0x70);
        EXPECT_EQ(s.attr(1, 2), 0x02);
        EXPECT_EQ(s.attr(1, 25), 0x70);
        EXPECT_NE(s.cursorLine.find("mode " + std::to_string(c.mode)), std::string::npos);
    }
    // Any other fifth argument on a colour display keeps the colours.
    install("snap", {}, "START");
    EXPECT_EQ(snap(1).attr(1, 1), 0x3F);
}

TEST_F(FirstPages, RefusedCommandLinesOnlyTellTheUser) {
    // One line stops short, two have a word in the wrong letter case, and the last has a word too
    // many.
    const std::vector<std::vector<std::string>> lines = {
        {"A:\\KINSTALN.EXE", "BATCH", "file"},
        {"A:\\KINSTALN.EXE", "batch", "file", "START"},
        {"A:\\KINSTALN.EXE", "BATCH", "FILE", "START"},
        {"A:\\KINSTALN.EXE", "BATCH", "file", "START", "-m", "extra"},
    };
    for (const auto& line : lines) {
        // No keys are given, since a refused program has to end without waiting for one.
        std::vector<std::string> args = {"--headless", "--snapshots", snaps,
                                         "--floppy",   "A=" + disk1,  "--"};
        args.insert(args.end(), line.begin(), line.end());
        RunResult r = runKinstall(args, tmp.path());
        // The installer's own exit code is 0, as its batch file sees it; the
        // run did not install anything, which kinstall's status says.
        EXPECT_EQ(r.status, 16);
        EXPECT_EQ(r.out, "To install Kestrove Nimbra, please type INSTALL\n");
        Snapshot s = exitSnap();
        ASSERT_TRUE(s.ok);
        EXPECT_TRUE(s.rows[1].find_first_not_of(' ') == std::string::npos);
        EXPECT_EQ(s.attr(40, 12), 0x07);  // nothing drawn
    }
}

TEST_F(FirstPages, EscOrF3AtTheWelcomePageEndsWithAClearedScreen) {
    for (const char* key : {"Esc", "F3"}) {
        RunResult r = install(key);
        EXPECT_EQ(r.status, 11) << key;  // stopped before anything was copied
        Snapshot s = exitSnap();
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.text().find_first_not_of(" \n"), std::string::npos) << key;
        EXPECT_EQ(s.attr(1, 1), 0x07);
        EXPECT_NE(s.cursorLine.find("shape normal"), std::string::npos);
    }
}

TEST_F(FirstPages, LowMemoryPageAnswersEnterAndEscAlike) {
    for (const char* key : {"Enter", "Esc"}) {
        // The first Enter leaves the welcome page; the key under test answers the page in the
        // snapshot. Segment 0x1000 lies at 64 KB, which leaves 512 - 64 = 448 KB above it.
        RunResult r =
            install(std::string("Enter snap ") + key, {"--conventional", "512", "--psp", "0x1000"});
        Snapshot s = snap(1);
        EXPECT_TRUE(s.contains("There is not enough DOS memory available in this system"));
        EXPECT_TRUE(s.contains("Press Enter to return to DOS"));
        EXPECT_EQ(s.attr(9, 6), 0x4F);
        EXPECT_EQ(s.rows[24].substr(0, 13), " Enter = Exit");
        EXPECT_EQ(r.status, 14);
    }
}

TEST_F(FirstPages, BadInputIsRefusedBeforeTheScreenIsTouched) {
    // Segment 0x1000 is 64 KB, so in the --conventional 64 case the PSP sits right at the top of
    // memory with no room above it.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--headless", "--keys", "Enter Bogus"}, "unknown token 'Bogus'"},
        {{"--headless", "--profile", "/nonexistent.profile"}, "cannot read the profile"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--headless", "--drive", "C=/nonexistent/folder"}, "/nonexistent/folder"},
        {{"--headless", "--conventional", "64", "--psp", "0x1000"}, "top of conventional memory"},
        {{"--headless", "--keys", "Enter"}, "the PC has no drives"},
        {{"--headless", "--keys", "Enter", "--demo-fresh"}, "--demo-fresh goes with --demo"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--snapshots", snaps});
        RunResult r = runKinstall(args, tmp.path());
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The cases share one snapshot folder, so an exit.txt left by an earlier case would fail
        // the later ones too.
        EXPECT_FALSE(fs::exists(snaps + "/exit.txt"));
    }
}

TEST_F(FirstPages, SecondRunShowsTheCompletionPage) {
    RunResult r = install("snap F3", {}, "DONE");
    Snapshot s = snap(1);
    EXPECT_TRUE(s.contains("The installation has been successfully completed."));
    EXPECT_TRUE(s.contains("Thank you for choosing Kestrove Nimbra!"));
    EXPECT_EQ(s.rows[24].substr(0, 13), " Enter = Exit");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace kve2e

namespace kve2e {
namespace {

using StartUp = Machine;

TEST_F(StartUp, NoHeapForTheErrorSaveAreaIsAnAssertion) {
    fileList({});
    RunResult r = install("Enter", {"--heap-limit", "1000"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "Assertion failed: errorSaveText != NULL, file KINSTALL, line 89\n"
              "Abnormal program termination\n");
}

TEST_F(StartUp, TheAssertionMessageStartsEachLineAtTheLeftEdge) {
    fileList({});
    // A screen of 80 by 25 cells at two bytes each takes 4000 bytes; this limit is one byte less.
    install("Enter", {"--heap-limit", "3999"});
    Snapshot s = exitSnap();
    int row = 0;
    for (int r = 1; r <= 25; ++r) {
        // rfind with position 0 matches only at the start of the row, which is what the left edge
        // means here.
        if (s.rows[r - 1].rfind("Assertion failed: errorSaveText != NULL", 0) == 0) {
            row = r;
        }
    }
    ASSERT_GT(row, 0) << s.text();
    // row counts from 1, so rows[row] is the line below the message: found on row 10, it is
    // rows[9] and the next line is rows[10]. On row 25 that index would run past the screen.
    ASSERT_LT(row, 25);
    EXPECT_EQ(s.rows[row].rfind("Abnormal program termination", 0), 0u) << s.text();
}

}  // namespace
}  // namespace kve2e
