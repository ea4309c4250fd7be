/*
 * Drives the text console through its con* calls and checks the outcome in video memory, and in
 * what the cursor and text-info queries return. Video memory is read directly as rows of 80 cells,
 * a character byte and an attribute byte each, so a test sees what reached the screen. Screen,
 * window, cursor and attribute outlive a single call, which is why the fixture boots the console
 * again before each test, with no front end attached. The last test attaches a front end that
 * copies the screen at each refresh and compares that copy with the screen after every change.
 */
#include "platform/pc/console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "platform/pc/machine.h"
#include "platform/pc/program_state.h"

namespace {

// Columns and rows count from 1, and right is included. Column 5 of row 3 is cell 2 * 80 + 4 =
// 164, so its character is byte 328; the attribute in byte 329 is skipped.
std::string rowText(int row, int left = 1, int right = 80) {
    std::string s;
    for (int c = left; c <= right; ++c) {
        s += static_cast<char>(videoMemory()[((row - 1) * 80 + c - 1) * 2]);
    }
    return s;
}
int attrAt(int col, int row) {
    return videoMemory()[((row - 1) * 80 + col - 1) * 2 + 1];
}

class Console : public ::testing::Test {
   protected:
    void SetUp() override {
        // Detached before the boot, so that nothing done there can reach a front end left by
        // another test.
        machineSetFrontEnd(nullptr);
        consoleBoot(VIDEO_MODE_COLOUR, 0x07);
    }
};

TEST_F(Console, CarriageReturnLineFeedAndWrapInsideWindow) {
    conWindow(5, 3, 14, 5);  // 10 columns, 3 rows
    conTextAttr(0x17);
    conPuts("abc\r\nde");
    EXPECT_EQ(rowText(3, 5, 14), "abc       ");
    EXPECT_EQ(rowText(4, 5, 14), "de        ");
    // The cursor is told relative to the window: column 3, row 2 here is column 7, row 4 of the
    // screen.
    EXPECT_EQ(conWhereX(), 3);
    EXPECT_EQ(conWhereY(), 2);
    conPuts("\n");  // line feed keeps the column
    EXPECT_EQ(conWhereX(), 3);
    EXPECT_EQ(conWhereY(), 3);
    conGotoXY(1, 1);
    conPuts("0123456789X");  // wraps after the window's last column
    EXPECT_EQ(rowText(3, 5, 14), "0123456789");
    // The eleventh character lands on the row that still holds "de" and replaces only the "d".
    EXPECT_EQ(rowText(4, 5, 14), "Xe        ");
    EXPECT_EQ(attrAt(5, 4), 0x17);
    EXPECT_EQ(rowText(3, 1, 4), "    ");  // outside the window untouched
}

TEST_F(Console, LineFeedOnLastRowScrollsOnlyTheWindow) {
    conGotoXY(1, 1);
    conPuts("outside");
    conWindow(2, 2, 6, 3);
    conTextAttr(0x4F);
    // Three lines in a window of two rows: the second line feed comes on the last row, so "one"
    // scrolls out, "two" moves up and "thr" takes the freed row.
    conPuts("one\r\ntwo\r\nthr");
    EXPECT_EQ(rowText(2, 2, 6), "two  ");
    EXPECT_EQ(rowText(3, 2, 6), "thr  ");
    EXPECT_EQ(attrAt(6, 3), 0x4F);  // the new row takes the current attribute
    // The scroll comes as soon as the last cell is filled, without waiting for a further
    // character, so "three" is already one row up and the bottom row blank.
    conPuts("ee");                  // the window's bottom-right cell: the console wraps and scrolls
    EXPECT_EQ(rowText(2, 2, 6), "three");
    EXPECT_EQ(rowText(3, 2, 6), "     ");
    EXPECT_EQ(rowText(1, 1, 7), "outside");
    EXPECT_EQ(rowText(4, 1, 10), std::string(10, ' '));
}

TEST_F(Console, FormattedWidthAndPrecision) {
    // Width 13 pads the 9 characters of the first name with 4 blanks; precision 13 cuts the 17 of
    // the second. Both fields fill 13 cells, which puts the bars in columns 14 and 28.
    conPrintf("%-13.13s|", "SHORT.TXT");
    conPrintf("%-13.13s|", "AVERYLONGNAME.EXE");
    const char* zeroPrecision = "%0.*s|";  // the "0" flag means nothing for %s
    conPrintf(zeroPrecision, 3, "abcdef");
    EXPECT_EQ(rowText(1, 1, 32), "SHORT.TXT    |AVERYLONGNAME|abc|");
}

TEST_F(Console, ClearWindowAndClearToEndOfRow) {
    conTextAttr(0x1E);
    conPuts("xxxxxxxxxx");
    conWindow(3, 1, 6, 2);
    conTextAttr(0x30);
    conClrScr();
    EXPECT_EQ(rowText(1, 1, 10), "xx    xxxx");
    EXPECT_EQ(attrAt(3, 1), 0x30);
    EXPECT_EQ(conWhereX(), 1);
    conWindow(1, 1, 80, 25);
    conGotoXY(8, 1);
    // Clears from the cursor's own column on, so the x in column 8 goes too, and the cursor stays
    // where it was.
    conClrEol();
    EXPECT_EQ(rowText(1, 1, 10), "xx    x   ");
    EXPECT_EQ(conWhereX(), 8);
}

TEST_F(Console, SaveAndRestoreRectangleTwoBytesACell) {
    conPuts("hello");
    // Two rows of three cells at two bytes each. The cells follow one another from the left, so
    // buf[4] is the character of the third cell, screen column 4.
    unsigned char buf[2 * 3 * 2];
    ASSERT_EQ(conGetText(2, 1, 4, 2, buf), 1);
    EXPECT_EQ(buf[0], 'e');
    EXPECT_EQ(buf[1], 0x07);
    EXPECT_EQ(buf[4], 'l');
    conGotoXY(1, 1);
    conPuts("-----");
    ASSERT_EQ(conPutText(2, 1, 4, 2, buf), 1);
    EXPECT_EQ(rowText(1, 1, 5), "-ell-");
    // A rectangle that leaves the screen, by column 0 or by column 81, is refused with 0.
    EXPECT_EQ(conGetText(0, 1, 4, 2, buf), 0);
    EXPECT_EQ(conGetText(2, 1, 81, 2, buf), 0);
}

TEST_F(Console, TextInfoRecordAndIgnoredMoves) {
    conWindow(5, 3, 76, 24);
    conTextAttr(0x17);
    conGotoXY(3, 4);
    conGotoXY(80, 1);  // outside the window: ignored
    TextInfo ti;
    conGetTextInfo(&ti);
    EXPECT_EQ(ti.winleft, 5);
    EXPECT_EQ(ti.wintop, 3);
    EXPECT_EQ(ti.winright, 76);
    EXPECT_EQ(ti.winbottom, 24);
    EXPECT_EQ(ti.attribute, 0x17);
    // The start-up attribute stays that of the boot; conTextAttr changes only the current one.
    EXPECT_EQ(ti.normattr, 0x07);
    EXPECT_EQ(ti.currmode, VIDEO_MODE_COLOUR);
    EXPECT_EQ(ti.curx, 3);
    EXPECT_EQ(ti.cury, 4);
    conWindow(10, 1, 5, 2);  // impossible: ignored
    conGetTextInfo(&ti);
    EXPECT_EQ(ti.winleft, 5);
}

TEST_F(Console, ExtendedKeysArriveAsZeroThenScanCode) {
    // The high byte is the scan code, the low byte the character. F3 has no character, so it takes
    // two reads, 0 and then 0x3D = 61; Enter is read once, as 0x0D = 13.
    keyboardPush(0x3D00);  // F3
    keyboardPush(0x1C0D);  // Enter
    EXPECT_EQ(conKbhit(), 1);
    EXPECT_EQ(conGetch(), 0);
    // The scan code still owed counts as a waiting key; a caller that has read the 0 can go on to
    // fetch it.
    EXPECT_EQ(conKbhit(), 1);
    EXPECT_EQ(conGetch(), 61);
    EXPECT_EQ(conGetch(), 13);
    EXPECT_EQ(conKbhit(), 0);
    // With the queue empty and no front end to supply a key, the read throws instead of waiting
    // forever.
    EXPECT_THROW(conGetch(), MachineHalt);
}

TEST_F(Console, E0IsAnExtendedKeyOnlyWithAScanCode) {
    keyboardPush(0x53E0);  // Del of the extra cursor block
    keyboardPush(0x00E0);  // the character 0xE0 typed on the number pad
    EXPECT_EQ(conGetch(), 0);
    EXPECT_EQ(conGetch(), 0x53);
    EXPECT_EQ(conGetch(), 0xE0);
    EXPECT_EQ(conKbhit(), 0);
}

TEST_F(Console, StartUpAttributeIsTheCellUnderTheCursorWithoutBlink) {
    conTextAttr(0x9E);
    conPutch('x');
    // Writing moved the cursor on, so it goes back onto the x. The reset then finds that cell's
    // attribute 0x9E in video memory and drops the blink bit 0x80, which leaves 0x1E.
    conGotoXY(1, 1);
    programStateResetAll();
    TextInfo ti;
    conGetTextInfo(&ti);
    EXPECT_EQ(ti.normattr, 0x1E);
}

}  // namespace

namespace {

// Keeps what video memory held at each refresh: what a front end that shows
// the screen while the program works would have drawn.
class Watcher : public FrontEnd {
   public:
    bool waitKey(uint16_t*) override { return false; }
    void refresh() override {
        ++refreshes;
        std::memcpy(seen, videoMemory(), sizeof seen);
        consoleCursorScreenPos(&seenCol, &seenRow);
    }
    int refreshes = 0;
    uint8_t seen[SCREEN_COLS * SCREEN_ROWS * 2] = {};
    int seenCol = 0, seenRow = 0;
};

// The front end hears of every change, after it is made: at any refresh
// it would draw the screen as it then stands.
TEST_F(Console, EveryChangeIsToldToTheFrontEndAfterItIsMade) {
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"conPutch", [] { conPutch('x'); }},
        {"conPuts", [] { conPuts("Now copying: ONE.TXT"); }},
        {"conPrintf", [] { conPrintf("%-13.13s", "TWO.TXT"); }},
        {"line feed that scrolls", [] { conPuts("\r\n\r\n\r\n"); }},
        {"conClrEol", [] { conClrEol(); }},
        {"conClrScr", [] { conClrScr(); }},
        {"conGotoXY", [] { conGotoXY(7, 3); }},
        {"conWindow", [] { conWindow(2, 2, 40, 4); }},
        {"conSetCursorType", [] { conSetCursorType(CURSOR_HIDDEN); }},
        {"conPutText",
         [] {
             // Two cells, character before attribute, for columns 11 and 12 of row 12.
             const uint8_t cells[4] = {0xDB, 0x1E, 0xB0, 0x1E};
             conPutText(11, 12, 12, 12, cells);
         }},
        {"teletype", [] { consoleTeletype("C:\\>", 4); }},
    };
    Watcher watcher;
    machineSetFrontEnd(&watcher);
    conTextAttr(0x17);
    for (const auto& [what, change] : changes) {
        int before = watcher.refreshes;
        change();
        // The count must grow: hiding the cursor alters neither cells nor position, so the
        // comparisons below would pass even if no refresh had come.
        EXPECT_GT(watcher.refreshes, before) << what;
        EXPECT_EQ(std::memcmp(watcher.seen, videoMemory(), sizeof watcher.seen), 0) << what;
        int col, row;
        consoleCursorScreenPos(&col, &row);
        EXPECT_EQ(watcher.seenCol, col) << what;
        EXPECT_EQ(watcher.seenRow, row) << what;
    }
    // The watcher is a local object, so it must be detached before it goes out of scope.
    machineSetFrontEnd(nullptr);
}

}  // namespace
