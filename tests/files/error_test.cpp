// The prompts of the source media.
#include <string>
#include <vector>

#include "tests/files/files_fixture.h"

namespace kvtest {
namespace {

// Runs the floppy error handlers and the installation prompts with scripted keys and checks what
// they draw, which keys they accept and what they leave behind. A test boots the machine, usually
// paints a page, saves the video memory and the text state, queues keys and calls a prompt
// directly or through a failing DOS call. The fixture records a screen when a prompt waits for a
// key, so keys.screens[0] shows the first wait, while screen() reads the present state. The
// current disk number must be set before the call, since the texts and the F3 path depend on it.
class Prompts : public FilesMachine {
   protected:
    // A page to interrupt: text all over the screen, a window, an attribute
    // and a cursor that the prompts must give back.
    void paintPage() {
        conWindow(1, 1, 80, 25);
        conTextAttr(0x1E);
        for (int row = 1; row <= 25; ++row) {
            conGotoXY(1, row);
            for (int col = 1; col <= 80; ++col) {
                // Writing the bottom right cell would scroll the window and shift the whole page,
                // so it is skipped.
                if (row < 25 || col < 80) {
                    // Each row starts seven letters further on (row 1 with i, row 2 with p), so a
                    // row restored in the wrong place is noticed.
                    conPutch('a' + (row * 7 + col) % 26);
                }
            }
        }
        // A smaller window, another attribute and a cursor away from the corner, so that a prompt
        // that merely reset them to defaults would fail. The cursor position is relative to the
        // window: 9,7 is screen column 13, row 10.
        conWindow(5, 4, 76, 22);
        conTextAttr(0x2F);
        conGotoXY(9, 7);
    }
    // 80 by 25 cells of two bytes each, character and attribute, so colours are compared along
    // with the text.
    std::vector<uint8_t> screen() const { return {videoMemory(), videoMemory() + 4000}; }
    static TextInfo info() {
        TextInfo t;
        conGetTextInfo(&t);
        return t;
    }
    // Compares the whole structure byte by byte, so a difference in a field that the message does
    // not print fails as well.
    static void expectSameInfo(const TextInfo& a, const TextInfo& b) {
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0)
            << "window " << int(b.winleft) << "," << int(b.wintop) << "-" << int(b.winright) << ","
            << int(b.winbottom) << " attr " << int(b.attribute) << " cursor " << int(b.curx) << ","
            << int(b.cury);
    }
    // Rows and columns count from 1 and both ends are included. Trailing blanks are dropped but
    // leading ones stay, so centring can be checked.
    std::vector<std::string> rows(const std::vector<uint8_t>& s, int top, int bottom, int left,
                                  int right) {
        std::vector<std::string> r;
        for (int row = top; row <= bottom; ++row) {
            r.push_back(trimmed(snapshotRow(s, row, left, right)));
        }
        return r;
    }
};

// Rows 12 to 20 of the pop-up. The text area, columns 10 to 71, is 62 wide, so the 36-character
// label is centred behind (62 - 36) / 2 = 13 blanks.
const std::vector<std::string> FLOPPY_ERROR_DISK1 = {
    "An error occurred while the installation program was reading",
    "from the floppy disk. Please make sure the disk marked",
    "",
    "             Kestrove Nimbra Installation Disk #1",
    "",
    "is inserted in drive A:",
    "",
    "   Press Enter to continue or F3 to stop the installation.",
    "",
};

TEST_F(Prompts, FloppyErrorTextRowByRow) {
    boot();
    paintPage();
    installation->settings.currentDisk = 1;
    keys.type({ENTER});
    EXPECT_EQ(floppyErrorHandler(CRIT_ERR_NOT_READY, 0), CRIT_RETRY);
    ASSERT_EQ(keys.screens.size(), 1u);
    const auto& s = keys.screens[0];
    EXPECT_EQ(rows(s, 12, 20, 10, 71), FLOPPY_ERROR_DISK1);
    // Frame on the rectangle 8,11-73,21, one blank column inside it.
    EXPECT_EQ(static_cast<uint8_t>(snapshotRow(s, 11, 8, 8)[0]), 0xDA);
    EXPECT_EQ(static_cast<uint8_t>(snapshotRow(s, 21, 73, 73)[0]), 0xD9);
    EXPECT_EQ(snapshotRow(s, 12, 9, 9), " ");
    EXPECT_EQ(snapshotRow(s, 12, 72, 72), " ");
    // Byte 1779 of the snapshot: the attribute of row 12, column 10, the first cell of the text.
    // Attributes are the odd bytes.
    EXPECT_EQ(s[((12 - 1) * 80 + 10 - 1) * 2 + 1], activeScheme->alertAttr);
}

TEST_F(Prompts, FloppyErrorNamesTheDriveAndTheCurrentDisk) {
    boot();
    installation->settings.currentDisk = 2;
    keys.type({ENTER});
    // Drive B:, whatever the error code and the other bits of the device word.
    floppyErrorHandler(CRIT_ERR_READ_FAULT, 0x1A01);
    const auto& s = keys.screens[0];
    EXPECT_EQ(trimmed(snapshotRow(s, 15, 10, 71)),
              "             Kestrove Nimbra Installation Disk #2");
    EXPECT_EQ(trimmed(snapshotRow(s, 17, 10, 71)), "is inserted in drive B:");
}

// Only disks 1 and 2 have stored labels, so other numbers need one built at run time and centred
// by its own length. Disk 0 gives 36 characters and 13 blanks, disk 65535 gives 40 characters and
// 11 blanks.
TEST_F(Prompts, DiskNumbersWithoutALabelGetOneOfTheSamePattern) {
    boot();
    for (unsigned disk : {0u, 3u, 65535u}) {
        SCOPED_TRACE(disk);
        installation->settings.currentDisk = static_cast<uint16_t>(disk);
        // Drops the previous round's screen, so that index 0 is the present one.
        keys.screens.clear();
        keys.type({ENTER});
        floppyErrorHandler(CRIT_ERR_NOT_READY, 0);
        std::string label = "Kestrove Nimbra Installation Disk #" + std::to_string(disk);
        std::string row = trimmed(snapshotRow(keys.screens[0], 15, 10, 71));
        EXPECT_EQ(row, std::string((62 - label.size()) / 2, ' ') + label);
    }
}

TEST_F(Prompts, FloppyErrorEnterGivesThePageBackAndRetries) {
    boot();
    writeHostFile(disk1 + "/KV.001", "0123456789");
    paintPage();
    auto before = screen();
    TextInfo infoBefore = info();
    ASSERT_TRUE(dosEjectDisk('A'));
    dosSetCriticalHandler(floppyErrorHandler);
    installation->settings.currentDisk = 1;
    // Esc and other keys do nothing; the disk goes in before Enter.
    keys.type({ESC, key('y'), scan(59), ENTER, ENTER});
    keys.onWait = [&](int wait) {
        if (wait == 4) {
            dosInsertDisk('A', 0);
        }
    };
    int handle = dosOpen("A:\\KV.001", DOS_READ);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(keys.waits, 4);
    EXPECT_EQ(screen(), before);
    expectSameInfo(info(), infoBefore);
    char buffer[16];
    // The handle from the retried open is usable: 16 bytes are asked for and the 10 in the file
    // arrive.
    EXPECT_EQ(dosRead(handle, buffer, sizeof buffer), 10);
    dosClose(handle);
}

TEST_F(Prompts, FloppyErrorPromptComesBackWhileTheErrorLasts) {
    boot();
    writeHostFile(disk1 + "/KV.001", "x");
    paintPage();
    auto before = screen();
    ASSERT_TRUE(dosEjectDisk('A'));
    dosSetCriticalHandler(floppyErrorHandler);
    installation->settings.currentDisk = 1;
    keys.type({ENTER, ENTER, ENTER});
    // Two retries fail with the drive still empty; the disk goes in just before the third Enter.
    keys.onWait = [&](int wait) {
        if (wait == 3) {
            dosInsertDisk('A', 0);
        }
    };
    int handle = dosOpen("A:\\KV.001", DOS_READ);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(keys.waits, 3);
    for (const auto& s : keys.screens) {
        // A repeated prompt must look just like the first.
        EXPECT_EQ(rows(s, 12, 20, 10, 71), FLOPPY_ERROR_DISK1);
    }
    EXPECT_EQ(screen(), before);
    dosClose(handle);
}

// The handler only returns the abort code. Even with disk 2 current there is no request for disk
// 1, unlike F3 at the missing file and drive full prompts: the two waits are the ignored q and F3
// itself.
TEST_F(Prompts, FloppyErrorF3AbortsWithoutAskingForDiskOne) {
    boot();
    paintPage();
    installation->settings.currentDisk = 2;
    keys.type({key('q'), F3});
    EXPECT_EQ(floppyErrorHandler(CRIT_ERR_NOT_READY, 0), CRIT_ABORT);
    EXPECT_EQ(keys.waits, 2);
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(trimmed(screenRow(row)), "") << row;
    }
    EXPECT_EQ(consoleCursorShape(), CURSOR_NORMAL);
}

TEST_F(Prompts, FloppyErrorF3EndsTheFailingOperation) {
    boot();
    ASSERT_TRUE(dosEjectDisk('A'));
    dosSetCriticalHandler(floppyErrorHandler);
    installation->settings.currentDisk = 2;
    keys.type({F3});
    // The same F3, now inside a real DOS call: the abort ends the program instead of letting
    // dosOpen return.
    int code = exitCodeOf([] { dosOpen("A:\\KV.001", DOS_READ); });
    EXPECT_NE(code, -1);
    EXPECT_EQ(keys.waits, 1);
    EXPECT_EQ(trimmed(screenRow(12)), "");
    EXPECT_EQ(consoleCursorShape(), CURSOR_NORMAL);
}

TEST_F(Prompts, FloppyErrorFlushesKeysTypedAhead) {
    boot();
    keyboardPush(0x1C0D);  // an Enter typed before the pop-up
    keys.type({key('z'), ENTER});
    EXPECT_EQ(floppyErrorHandler(CRIT_ERR_NOT_READY, 0), CRIT_RETRY);
    // Had the early Enter survived, it would have answered the pop-up with no wait at all. Instead
    // z is waited for and ignored, then Enter is taken.
    EXPECT_EQ(keys.waits, 2);
}

TEST_F(Prompts, FloppyErrorOnANonDiskErrorIsAnAssertion) {
    boot();
    // As a signed 16-bit number 0x8000 is -32768, so the ax >= 0 check fails and the program
    // aborts with code 3 before a prompt is drawn.
    EXPECT_EQ(exitCodeOf([] { floppyErrorHandler(CRIT_ERR_GENERAL, 0x8000); }), 3);
    EXPECT_EQ(keys.errorOutput,
              "Assertion failed: ax >= 0, file ERROR, line 91\r\nAbnormal program termination\r\n");
    EXPECT_EQ(keys.waits, 0);
}

TEST_F(Prompts, SilentHandlerShowsNothing) {
    boot();
    paintPage();
    auto before = screen();
    TextInfo infoBefore = info();
    // Ignore lets the failing call return to its caller, which can learn of the error only from
    // criticalErrorSeen.
    EXPECT_EQ(silentErrorHandler(CRIT_ERR_NOT_READY, 0), CRIT_IGNORE);
    EXPECT_EQ(errorPrompts->criticalErrorSeen, 1);

    // Inside a failing call: the call comes back, nothing is shown or read.
    errorPrompts->criticalErrorSeen = 0;
    ASSERT_TRUE(dosEjectDisk('A'));
    dosSetCriticalHandler(silentErrorHandler);
    char dir[80];
    // Drive 1 is A:, the one just emptied.
    dosGetCurDir(1, dir, sizeof dir);
    EXPECT_EQ(errorPrompts->criticalErrorSeen, 1);
    EXPECT_EQ(keys.waits, 0);
    EXPECT_EQ(screen(), before);
    expectSameInfo(info(), infoBefore);
}

// The two prompts that can end the installation: their text row by row and
// their frame's bottom corner; keys other than Enter do nothing, and Enter
// gives the page back as it was.
TEST_F(Prompts, EnterOrStopPromptsTextAndEnter) {
    struct Case {
        const char* what;
        void (*prompt)();
        // Enter comes last and only once, so a wait count equal to the list's length proves that
        // the keys before it were ignored.
        std::vector<uint16_t> keysTyped;
        std::vector<std::string> text;  // rows 12 on, columns 10-71
        int bottom;                     // the frame's last row
        int cornerColumn;
        uint8_t corner;
    };
    const Case cases[] = {
        {"missing file",
         missingFilePrompt,
         {ESC, key('n'), scan(60), ENTER},
         {
             "A file that is needed to complete the installation is missing",
             "from the floppy disk. Please make sure you are using the disk",
             "marked",
             "",
             "             Kestrove Nimbra Installation Disk #2",
             "",
             "   Press Enter to continue or F3 to stop the installation.",
         },
         19,
         73,
         0xD9},
        // The text breaks after "Press Enter" and "to stop the".
        {"drive full",
         driveFullPrompt,
         {ESC, ENTER},
         {
             "The drive you have selected for Kestrove is full. Press Enter",
             "to try installing Kestrove on another drive or F3 to stop the",
             "installation.",
             "",
         },
         16,
         8,
         0xC0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boot();
        paintPage();
        auto before = screen();
        TextInfo infoBefore = info();
        installation->settings.currentDisk = 2;
        // Replaces the queue, so no key of the previous case can answer this one.
        keys.keys.assign(c.keysTyped.begin(), c.keysTyped.end());
        c.prompt();
        EXPECT_EQ(keys.waits, static_cast<int>(c.keysTyped.size()));
        ASSERT_FALSE(keys.screens.empty());
        // Seven lines end on row 18 and four on row 15; the frame closes one row below, on 19 and
        // 16.
        int last = 12 + static_cast<int>(c.text.size()) - 1;
        EXPECT_EQ(rows(keys.screens[0], 12, last, 10, 71), c.text);
        // The first case looks at the bottom right corner, the second at the bottom left, hence a
        // column and a character for each.
        EXPECT_EQ(static_cast<uint8_t>(
                      snapshotRow(keys.screens[0], c.bottom, c.cornerColumn, c.cornerColumn)[0]),
                  c.corner);
        EXPECT_EQ(screen(), before);
        expectSameInfo(info(), infoBefore);
    }
}

TEST_F(Prompts, F3WithDiskTwoAsksForDiskOneThenEnds) {
    for (auto prompt : {&missingFilePrompt, &driveFullPrompt}) {
        boot();
        paintPage();
        installation->settings.currentDisk = 2;
        // F3 brings up the request for disk 1, and Esc serves as its any key.
        keys.type({F3, ESC});
        EXPECT_EQ(exitCodeOf(prompt), 0);
        ASSERT_EQ(keys.waits, 2);
        // This box is narrower: columns 18 to 63 are 46 wide, so the label gets (46 - 36) / 2 = 5
        // blanks.
        EXPECT_EQ(rows(keys.screens[1], 12, 16, 18, 63),
                  (std::vector<std::string>{
                      "Please insert the disk marked",
                      "",
                      "     Kestrove Nimbra Installation Disk #1",
                      "",
                      "and press any key to continue.",
                  }));
        // A double-line corner; the error pop-ups use single lines.
        EXPECT_EQ(static_cast<uint8_t>(snapshotRow(keys.screens[1], 11, 16, 16)[0]), 0xC9);
        for (int row = 1; row <= 25; ++row) {
            EXPECT_EQ(trimmed(screenRow(row)), "") << row;
        }
        EXPECT_EQ(consoleCursorShape(), CURSOR_NORMAL);
    }
}

// With disk 1 already current there is nothing to ask for, so the one F3 is enough.
TEST_F(Prompts, F3WithDiskOneEndsAtOnce) {
    for (auto prompt : {&missingFilePrompt, &driveFullPrompt}) {
        boot();
        installation->settings.currentDisk = 1;
        keys.type({F3});
        EXPECT_EQ(exitCodeOf(prompt), 0);
        EXPECT_EQ(keys.waits, 1);
    }
}

TEST_F(Prompts, InsertDiskTakesAnyKeyWithoutFlushing) {
    boot();
    paintPage();
    auto before = screen();
    TextInfo infoBefore = info();
    keyboardPush(0x3D00);  // F3 typed ahead answers it, with no special meaning
    insertDiskPrompt(2);
    // The waiting key was taken straight from the buffer. No wait means no screen was recorded
    // either, so keys.screens[0] below belongs to the second call.
    EXPECT_EQ(keys.waits, 0);
    EXPECT_EQ(screen(), before);
    expectSameInfo(info(), infoBefore);

    keys.type({ESC});
    insertDiskPrompt(2);
    EXPECT_EQ(keys.waits, 1);
    EXPECT_EQ(trimmed(snapshotRow(keys.screens[0], 14, 18, 63)),
              "     Kestrove Nimbra Installation Disk #2");
    // Byte 1795, the attribute of row 12, column 18. This prompt uses the body colour, not the
    // alert colour of the floppy error.
    EXPECT_EQ(keys.screens[0][((12 - 1) * 80 + 18 - 1) * 2 + 1], activeScheme->bodyAttr);
    EXPECT_EQ(screen(), before);
}

TEST_F(Prompts, ResetClearsTheState) {
    // Nonzero values first, so that the zeros afterwards can only come from the reset.
    errorPrompts->criticalErrorSeen = 1;
    errorPrompts->errorSaveState.winleft = 9;
    programStateResetAll();  // a new load
    EXPECT_EQ(errorPrompts->criticalErrorSeen, 0);
    EXPECT_EQ(errorPrompts->errorSaveState.winleft, 0);
    // The labels must survive the reset. Disk n is at index n - 1.
    EXPECT_STREQ(diskLabels[0], "Kestrove Nimbra Installation Disk #1");
    EXPECT_STREQ(diskLabels[1], "Kestrove Nimbra Installation Disk #2");
}

}  // namespace
}  // namespace kvtest
