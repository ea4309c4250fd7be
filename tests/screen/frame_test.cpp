// Screen frame, colour schemes, status row and window queries.
#include <string>

#include "platform/pc/program_state.h"
#include "tests/screen/screen_fixture.h"

namespace screentest {
namespace {

using kvtest::attrAt;
using kvtest::charAt;
using kvtest::screenRow;

// The pointer to member lets one row name a field of ColourScheme and check it in both the colour
// and the mono table.
struct SchemeRole {
    const char* name;
    uint16_t ColourScheme::*role;
    uint16_t colour;
    uint16_t mono;
};

const SchemeRole ROLES[] = {
    {"titleAttr", &ColourScheme::titleAttr, 0x3F, 0x70},
    {"statusAttr", &ColourScheme::statusAttr, 0x30, 0x70},
    {"bodyAttr", &ColourScheme::bodyAttr, 0x17, 0x02},
    {"barAttr", &ColourScheme::barAttr, 0x1E, 0x0A},
    {"fieldAttr", &ColourScheme::fieldAttr, 0x71, 0x70},
    {"choiceOnAttr", &ColourScheme::choiceOnAttr, 0x71, 0x70},
    {"choiceOffAttr", &ColourScheme::choiceOffAttr, 0x17, 0x02},
    {"alertAttr", &ColourScheme::alertAttr, 0x4F, 0x0A},
    {"alertChoiceOnAttr", &ColourScheme::alertChoiceOnAttr, 0x74, 0x70},
    {"alertChoiceOffAttr", &ColourScheme::alertChoiceOffAttr, 0x47, 0x02},
};

TEST(Schemes, EveryRoleHasItsAttributeInBothTables) {
    // Ten 16-bit fields match the ten rows of ROLES. A role added to the struct stops the build
    // here until this count is changed, a reminder to give it a row as well.
    static_assert(sizeof(ColourScheme) == 10 * sizeof(uint16_t));
    for (const SchemeRole& r : ROLES) {
        EXPECT_EQ(colourScheme.*r.role, r.colour) << r.name;
        EXPECT_EQ(monoScheme.*r.role, r.mono) << r.name;
        // Bit 7 of an attribute is the blink bit, so the background must stay within 0 to 7: 0x74
        // passes, 0xF4 would not.
        EXPECT_EQ((colourScheme.*r.role) & 0x80, 0) << r.name << ": never blinks";
    }
}

TEST(Schemes, StatusTexts) {
    const char* expected[5] = {" Esc = Cancel   Enter = Continue",
                               " F3 = Exit   Esc = Cancel   Enter = Continue",
                               " F3 = Exit   Enter = Continue", " Enter = Exit", ""};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(statusTexts[i], expected[i]) << i;
    }
    // The constants are indexes into statusTexts, so the order of the table and their values must
    // change together.
    EXPECT_EQ(STATUS_ESC_ENTER, 0);
    EXPECT_EQ(STATUS_NONE, 4);
}

using Frame = ScreenTest;

TEST_F(Frame, MonoDisplayIsTextModeSeven) {
    EXPECT_EQ(isMonoDisplay(), 0);
    consoleBoot(VIDEO_MODE_MONO, 0x07);
    EXPECT_EQ(isMonoDisplay(), 1);
}

TEST_F(Frame, ResetPutsTheColourSchemeAndFirstStatusBack) {
    activeScheme = &monoScheme;
    showStatus(STATUS_ENTER_EXIT);
    screenResetState();
    EXPECT_EQ(activeScheme, &colourScheme);
    // showStatus returns the index that was current before the call, which is how the test reads
    // the state that the reset left behind.
    EXPECT_EQ(showStatus(STATUS_NONE), STATUS_F3_ESC_ENTER);
}

TEST_F(Frame, TitleRowIsCentredOnAFullRowOfTitleColour) {
    fillScreenWithPattern();
    // The cursor is put elsewhere first, so that its position after the call is the work of
    // drawTitleRow.
    conGotoXY(30, 12);
    drawTitleRow();
    const std::string title = "Kestrove Nimbra Installation";
    // The title has 28 characters, which leaves (80 - 28) / 2 = 26 blanks on either side. It
    // starts in column 27, and the cursor ends right behind it in column 55, not at the end of the
    // row.
    EXPECT_EQ(screenRow(1), std::string(26, ' ') + title + std::string(26, ' '));
    for (int c = 1; c <= SCREEN_COLS; ++c) {
        ASSERT_EQ(attrAt(c, 1), 0x3F) << c;
    }
    EXPECT_EQ(conWhereX(), 27 + static_cast<int>(title.size()));
    EXPECT_EQ(conWhereY(), 1);
    EXPECT_EQ(attrAt(1, 2), 0x20 + 80 % 7);  // row 2 untouched
}

TEST_F(Frame, MonochromeTitleUsesTheMonoScheme) {
    // The display itself is still in colour mode here: the attributes come from activeScheme, not
    // from the video mode.
    activeScheme = &monoScheme;
    drawTitleRow();
    EXPECT_EQ(attrAt(1, 1), 0x70);
    EXPECT_EQ(attrAt(80, 1), 0x70);
}

TEST_F(Frame, BodyAreaIsRowsTwoToTwentyFour) {
    fillScreenWithPattern();
    Video before = video();
    openBodyArea();
    // Row 1 and row 25 must survive, as they hold the title and the status text. The cursor check
    // below uses screen coordinates, where the window's first cell is column 1, row 2.
    expectOnlyRectangleCleared(before, 1, 2, 80, 24, 0x17);
    EXPECT_EQ(windowWidth(), 80);
    int col, row;
    consoleCursorScreenPos(&col, &row);
    EXPECT_EQ(col, 1);
    EXPECT_EQ(row, 2);
}

TEST_F(Frame, PageWindowClearsOnlyItsOwnRectangle) {
    fillScreenWithPattern();
    Video before = video();
    openPageWindow();
    expectOnlyRectangleCleared(before, 5, 3, 76, 24, 0x17);
    // Both edges belong to the window, so columns 5 to 76 are 76 - 5 + 1 = 72 wide.
    EXPECT_EQ(windowWidth(), 72);
    TextInfo info;
    conGetTextInfo(&info);
    EXPECT_EQ(info.winleft, 5);
    EXPECT_EQ(info.wintop, 3);
    EXPECT_EQ(info.winright, 76);
    EXPECT_EQ(info.winbottom, 24);
    EXPECT_EQ(info.attribute, 0x17);
    EXPECT_EQ(conWhereX(), 1);
    EXPECT_EQ(conWhereY(), 1);
}

TEST_F(Frame, RestoreFullScreenClearsInTheStartUpAttribute) {
    // The start-up attribute is that of the cell under the cursor at program
    // start, without the blink bit.
    videoMemoryMutable()[1] = 0x9E;
    // The reset has to follow the write to video memory, because it picks up the start-up
    // attribute from there. 0x9E without bit 7 is 0x1E, the value expected at the end.
    programStateResetAll();
    openPageWindow();
    conSetCursorType(CURSOR_HIDDEN);
    conPuts("text on the page");
    restoreFullScreen();
    expectFullScreenCleared(0x1E);
}

TEST_F(Frame, StatusRowLeavesWindowCursorAndAttributeAsTheyWere) {
    fillScreenWithPattern();
    openPageWindow();
    conGotoXY(7, 4);
    conTextAttr(0x4F);
    Video page = video();
    // The window, cursor and attribute are recorded after being set to unusual values, so a status
    // row that merely restored defaults would be noticed.
    std::string state = textInfoBytes();

    struct Case {
        int index;
        int expectedPrevious;
    };
    // The rows form a chain and cannot be reordered: each expected previous index is the one shown
    // by the row before, and the first, 1, is the state after a reset.
    const Case cases[] = {{STATUS_NONE, 1},
                          {STATUS_ESC_ENTER, 4},
                          {STATUS_F3_ESC_ENTER, 0},
                          {STATUS_F3_ENTER, 1},
                          {STATUS_ENTER_EXIT, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(showStatus(c.index), c.expectedPrevious) << c.index;
        std::string text = statusTexts[c.index];
        EXPECT_EQ(screenRow(25), text + std::string(80 - text.size(), ' ')) << c.index;
        for (int col = 1; col <= SCREEN_COLS; ++col) {
            ASSERT_EQ(attrAt(col, 25), 0x30) << c.index << " column " << col;
        }
        EXPECT_EQ(textInfoBytes(), state) << c.index;
        // A row takes 160 bytes, a character and an attribute for each of 80 columns, so 24 * 160
        // covers everything above the status row.
        EXPECT_TRUE(std::equal(page.begin(), page.begin() + 24 * 160, videoMemory()))
            << c.index << ": rows 1-24 untouched";
    }
    // A following write continues where the page stopped.
    conPutch('Z');
    EXPECT_EQ(charAt(4 + 7, 2 + 4), 'Z');
    EXPECT_EQ(attrAt(4 + 7, 2 + 4), 0x4F);
}

TEST_F(Frame, StatusIndexOutsideTheTableLeavesTheRowAlone) {
    showStatus(STATUS_ENTER_EXIT);
    Video before = video();
    // The table ends at index 4. That the call with -1 still returns STATUS_ENTER_EXIT shows that
    // the refused 5 was not remembered as the current status.
    EXPECT_EQ(showStatus(5), STATUS_ENTER_EXIT);
    EXPECT_EQ(showStatus(-1), STATUS_ENTER_EXIT);
    EXPECT_EQ(video(), before);
}

TEST_F(Frame, WindowWidths) {
    openBodyArea();
    EXPECT_EQ(windowWidth(), 80);
    openPageWindow();
    EXPECT_EQ(windowWidth(), 72);
    SavedWindowState state;
    // 4000 bytes hold a full screen of 80 by 25 cells at two bytes each, more than this pop-up
    // covers. The same buffer and state must go to closePopup, which brings back the page window's
    // width.
    static unsigned char save[4000];
    openPopup(14, 9, 67, 16, &state, save, BOX_SINGLE, activeScheme->alertAttr);
    // The pop-up spans 54 columns with both edges counted, and its window is four narrower, which
    // gives 50.
    EXPECT_EQ(windowWidth(), 67 - 14 - 3);
    closePopup(14, 9, 67, 16, &state, save);
    EXPECT_EQ(windowWidth(), 72);
}

TEST_F(Frame, SubWindowCorners) {
    struct Case {
        int dx, dy, width, height;
        int left, top, right, bottom;
    };
    // The corners follow from the page window's own: left is 5 + dx, top is 3 + dy, and right and
    // bottom add the size less one. For the last row that is 25, 13, 25 + 13 - 1 = 37, and 13
    // again for a single line.
    const Case cases[] = {
        {0, 0, 72, 22, 5, 3, 76, 24},  // on the page window's corner
        {3, 4, 64, 1, 8, 7, 71, 7},    // the directory field
        {20, 10, 13, 1, 25, 13, 37, 13},
    };
    for (const Case& c : cases) {
        // Reopening the page window on each turn gives every case the same starting corner. The
        // cursor is then moved away, so that finding it at 1, 1 shows openSubWindow homed it.
        openPageWindow();
        conGotoXY(9, 9);
        openSubWindow(c.dx, c.dy, c.width, c.height);
        TextInfo info;
        conGetTextInfo(&info);
        EXPECT_EQ(info.winleft, c.left) << c.dx;
        EXPECT_EQ(info.wintop, c.top) << c.dx;
        EXPECT_EQ(info.winright, c.right) << c.dx;
        EXPECT_EQ(info.winbottom, c.bottom) << c.dx;
        EXPECT_EQ(info.curx, 1);
        EXPECT_EQ(info.cury, 1);
    }
}

}  // namespace
}  // namespace screentest
