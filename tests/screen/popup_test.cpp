// Frames, pop-ups and the two key prompts.
#include <string>
#include <vector>

#include "tests/screen/screen_fixture.h"

namespace screentest {
namespace {

using kvtest::attrAt;
using kvtest::charAt;
using kvtest::screenRow;
namespace keys_ = kvtest;

using Popup = ScreenTest;

// F3 sits between two ordinary keys, so a flush that stopped at a key without a character would
// leave F3 and Enter behind, and keyboardHasKey would still report one.
TEST_F(Popup, FlushDiscardsEveryWaitingKeyIncludingExtendedOnes) {
    keyboardPush(keys_::key('a'));
    keyboardPush(keys_::F3);
    keyboardPush(keys_::ENTER);
    flushKeyboard();
    EXPECT_FALSE(keyboardHasKey());
    EXPECT_EQ(keys.waits, 0);  // it never waits for a key
}

// The frame codes lie above 0x7F, where plain char may be signed, so they are held as unsigned
// char and the screen's characters are cast before they are compared.
struct BoxCase {
    int style;
    unsigned char tl, tr, bl, br, h, v;
};
// Styles 0 and 7 expect the same six characters as BOX_SINGLE, so of the styles tried just
// BOX_DOUBLE gives the double frame.
const BoxCase BOX_CASES[] = {
    {BOX_SINGLE, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
    {BOX_DOUBLE, 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},
    {0, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
    {7, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
};

TEST_F(Popup, BoxFramesInWindowCoordinatesLeavingTheInsideAlone) {
    for (const BoxCase& b : BOX_CASES) {
        // The pattern is laid afresh for each style because the previous frame is still on the
        // screen. The copy in before has to be taken after that and ahead of drawBox, or the cell
        // comparison below would prove nothing.
        fillScreenWithPattern();
        Video before = video();
        conWindow(3, 2, 40, 20);
        conTextAttr(0x1E);
        // The window starts at screen column 3, row 2, and both systems count from 1. Window
        // column 2 is therefore screen column 3 + 2 - 1 = 4, and window row 6 is screen row 2 + 6
        // - 1 = 7.
        drawBox(2, 3, 8, 6, b.style);  // screen columns 4-10, rows 4-7
        auto ch = [](int c, int r) { return static_cast<unsigned char>(charAt(c, r)); };
        EXPECT_EQ(ch(4, 4), b.tl) << b.style;
        EXPECT_EQ(ch(10, 4), b.tr) << b.style;
        EXPECT_EQ(ch(4, 7), b.bl) << b.style;
        EXPECT_EQ(ch(10, 7), b.br) << b.style;
        for (int c = 5; c <= 9; ++c) {
            EXPECT_EQ(ch(c, 4), b.h);
            EXPECT_EQ(ch(c, 7), b.h);
        }
        for (int r = 5; r <= 6; ++r) {
            EXPECT_EQ(ch(4, r), b.v);
            EXPECT_EQ(ch(10, r), b.v);
        }
        for (int r = 1; r <= SCREEN_ROWS; ++r) {
            for (int c = 1; c <= SCREEN_COLS; ++c) {
                // The first bracket picks whole rows and columns, and the limits after it cut them
                // down to the rectangle. Column 4 of row 9 is in line with the left side but below
                // row 7, so it counts as outside. Columns 5-9 of rows 5-6 are not frame either,
                // which is how the inside is shown to be untouched.
                bool frame = (r == 4 || r == 7 || c == 4 || c == 10) && r >= 4 && r <= 7 &&
                             c >= 4 && c <= 10;
                // Video memory holds two bytes a cell, character then attribute, row after row.
                // With 80 columns, column 4 of row 4 has 243 cells before it and starts at byte
                // 486.
                int i = ((r - 1) * SCREEN_COLS + c - 1) * 2;
                if (frame) {
                    ASSERT_EQ(attrAt(c, r), 0x1E);
                } else {
                    ASSERT_EQ(videoMemory()[i], before[i]) << c << "," << r;
                    ASSERT_EQ(videoMemory()[i + 1], before[i + 1]) << c << "," << r;
                }
            }
        }
    }
}

struct PopupCase {
    // These are screen coordinates with both ends included, and the frame itself is part of the
    // rectangle.
    int left, top, right, bottom, style, attribute;
};
const PopupCase POPUP_CASES[] = {
    {14, 9, 67, 16, BOX_SINGLE, 0x4F},
    {21, 9, 60, 18, BOX_DOUBLE, 0x17},
    {8, 11, 73, 21, BOX_SINGLE, 0x4F},
};

TEST_F(Popup, OpenDrawsAFramedWindowAndCloseGivesEverythingBack) {
    for (const PopupCase& p : POPUP_CASES) {
        fillScreenWithPattern();
        openPageWindow();
        conGotoXY(10, 5);
        // This attribute differs from the page's 0x17, so a closePopup that merely set the page's
        // usual colour would fail the textInfoBytes comparison at the end.
        conTextAttr(0x1E);
        Video before = video();
        std::string state = textInfoBytes();

        SavedWindowState saved;
        // Two bytes for each cell under the pop-up, frame included: the first case needs 54 * 8 *
        // 2 = 864. openPopup is given no length, so the caller must size the buffer correctly and
        // keep it and saved alive until closePopup.
        std::vector<unsigned char> save(
            static_cast<size_t>((p.right - p.left + 1) * (p.bottom - p.top + 1) * 2));
        openPopup(p.left, p.top, p.right, p.bottom, &saved, save.data(), p.style, p.attribute);

        unsigned char corner = p.style == BOX_DOUBLE ? 0xC9 : 0xDA;
        EXPECT_EQ(static_cast<unsigned char>(charAt(p.left, p.top)), corner);
        EXPECT_EQ(attrAt(p.right, p.bottom), p.attribute);
        for (int r = p.top + 1; r <= p.bottom - 1; ++r) {
            EXPECT_EQ(screenRow(r, p.left + 1, p.right - 1),
                      std::string(p.right - p.left - 1, ' '));
            EXPECT_EQ(attrAt(p.left + 1, r), p.attribute);
            EXPECT_EQ(attrAt(p.right - 1, r), p.attribute);
        }
        TextInfo info;
        conGetTextInfo(&info);
        // The text window lies two columns inside the rectangle but just one row, which keeps a
        // blank column between frame and text on each side. For columns 14-67 and rows 9-16 it is
        // 16-65 by 10-15, and 67 - 14 - 3 gives the width of 50.
        EXPECT_EQ(info.winleft, p.left + 2);
        EXPECT_EQ(info.wintop, p.top + 1);
        EXPECT_EQ(info.winright, p.right - 2);
        EXPECT_EQ(info.winbottom, p.bottom - 1);
        EXPECT_EQ(info.attribute, p.attribute);
        EXPECT_EQ(info.curx, 1);
        EXPECT_EQ(info.cury, 1);
        EXPECT_EQ(windowWidth(), p.right - p.left - 3);

        // Writing text moves the cursor and overwrites cells, so closePopup has more to undo than
        // a freshly opened window.
        wrapText("Some message inside the pop-up that the user reads.");
        closePopup(p.left, p.top, p.right, p.bottom, &saved, save.data());
        EXPECT_EQ(video(), before) << p.left;
        EXPECT_EQ(textInfoBytes(), state) << p.left;
    }
}

// The page window's screen offset.
constexpr int PX = 4, PY = 2;

TEST_F(Popup, PromptKeyFrameIsCentredAtTheCursorRowAndErasedToTheRightEdge) {
    fillScreenWithPattern();
    openPageWindow();
    for (int r = 1; r <= 22; ++r) {
        conGotoXY(1, r);
        // The format pads or cuts to exactly 71 characters. The page window is 72 columns wide,
        // screen columns 5 to 76, so a row stops short of the last column and does not wrap.
        conPrintf("%-71.71s", "row text row text row text row text row text row text row text row");
    }
    conGotoXY(3, 5);
    keyboardPush(keys_::ESC);  // typed before the prompt showed: discarded
    // keyboardPush puts a key in the waiting buffer, while type scripts keys that are handed out
    // when the prompt waits. Had the Esc survived, the prompt would have returned KEY_ESC at once.
    keys.type({keys_::key('a'), keys_::TAB, keys_::LEFT, keys_::ENTER});
    Video before = video();

    EXPECT_EQ(promptKey("Press Enter to copy files"), KEY_ENTER);
    // One Moment is taken at each wait, before the key is delivered. Four of them mean that a, Tab
    // and Left were each passed over, and the first shows the prompt as it was drawn.
    ASSERT_EQ(keys.moments.size(), 4u);
    const Moment& m = keys.moments[0];
    // The text has 25 characters, and the frame adds a line and a blank on each side, making 29
    // columns. That leaves 43 of the 72, of which 21 go before the frame, so it covers window
    // columns 22 to 50.
    const int top = PY + 5, left = PX + 22, right = PX + 50;
    EXPECT_EQ(static_cast<unsigned char>(m.charAt(left, top)), 0xDA);
    EXPECT_EQ(static_cast<unsigned char>(m.charAt(right, top)), 0xBF);
    EXPECT_EQ(static_cast<unsigned char>(m.charAt(left, top + 1)), 0xB3);
    EXPECT_EQ(static_cast<unsigned char>(m.charAt(right, top + 1)), 0xB3);
    EXPECT_EQ(static_cast<unsigned char>(m.charAt(left, top + 2)), 0xC0);
    EXPECT_EQ(static_cast<unsigned char>(m.charAt(right, top + 2)), 0xD9);
    EXPECT_EQ(m.row(top + 1, PX + 24, PX + 48), "Press Enter to copy files");
    EXPECT_EQ(m.attrAt(left, top), 0x17);
    // Columns count from 1, so the offset built from right is already that of the cell just beyond
    // the frame.
    EXPECT_EQ(m.charAt(right + 1, top), before[((top - 1) * 80 + right) * 2]);  // not yet erased

    expectOnlyRectangleCleared(before, left, top, 76, top + 2, 0x17);
    // The cursor ends on the frame's top-left cell, in window coordinates, and not in column 3
    // where it started.
    EXPECT_EQ(conWhereX(), 22);
    EXPECT_EQ(conWhereY(), 5);
}

TEST_F(Popup, PromptKeyAnswersOnlyToEnterAndEsc) {
    struct Case {
        std::vector<uint16_t> typed;
        int result;
        int keysRead;
    };
    // In the third case scan(13) must be passed over too, although 13 is also the character code
    // of Enter. In the last one reading stops at Enter, so the Esc behind it stays unread and
    // three of four keys are used.
    const Case cases[] = {
        {{keys_::ENTER}, KEY_ENTER, 1},
        {{keys_::ESC}, KEY_ESC, 1},
        {{keys_::SPACE, keys_::key('y'), keys_::HOME, keys_::scan(13), keys_::ESC}, KEY_ESC, 5},
        {{keys_::TAB, keys_::BACKSPACE, keys_::ENTER, keys_::ESC}, KEY_ENTER, 3},
    };
    for (const Case& c : cases) {
        // The cast gives both list elements the type const char*. A bare nullptr beside a string
        // literal would leave the loop without a single element type to deduce.
        for (const char* text : {static_cast<const char*>(nullptr), "Press Enter"}) {
            // Assigning replaces whatever the last round left, such as the Esc still unread after
            // the fourth case.
            keys.keys.assign(c.typed.begin(), c.typed.end());
            openPageWindow();
            conGotoXY(1, 10);
            EXPECT_EQ(promptKey(text), c.result);
            EXPECT_EQ(c.typed.size() - keys.keys.size(), static_cast<size_t>(c.keysRead));
        }
    }
}

TEST_F(Popup, PromptKeyWithoutTextDrawsAndErasesNothing) {
    fillScreenWithPattern();
    openPageWindow();
    conPuts("page text");
    conGotoXY(5, 8);
    Video before = video();
    std::string state = textInfoBytes();
    // Enter waits in the buffer and Esc is scripted, so the KEY_ESC below shows that typed-ahead
    // keys are discarded even when there is no text to show.
    keyboardPush(keys_::ENTER);
    keys.type({keys_::ESC});
    EXPECT_EQ(promptKey(nullptr), KEY_ESC);
    EXPECT_EQ(keys.moments[0].video, before);
    EXPECT_EQ(video(), before);
    EXPECT_EQ(textInfoBytes(), state);
}

TEST_F(Popup, F3EndsEveryPromptAtOnceWithAClearedScreen) {
    for (int which = 0; which < 3; ++which) {
        // Each round ends with a cleared full-screen window, so the console is booted again to
        // give the next prompt a known start.
        consoleBoot(VIDEO_MODE_COLOUR, 0x07);
        openPageWindow();
        // The hidden cursor and the page's colours both differ from what
        // expectLeftWithClearedScreen demands, the normal shape and 0x07, so the way out has to
        // restore them.
        conSetCursorType(CURSOR_HIDDEN);
        conGotoXY(1, 4);
        keys.keys.clear();
        keys.type({keys_::key('x'), keys_::F3, keys_::ENTER});
        int code = exitCodeOf([&] {
            if (which == 0) {
                promptKey("Press Enter to begin the installation");
            } else if (which == 1) {
                promptKey(nullptr);
            } else {
                askYesNo("Modify files?", 1);
            }
        });
        EXPECT_EQ(code, 0) << which;
        EXPECT_EQ(keys.keys.size(), 1u) << which << ": Enter stays unread";
        expectLeftWithClearedScreen();
    }
}

// askYesNo in the page window with the cursor on row 3.
class YesNo : public ScreenTest {
   protected:
    static constexpr int TOP = PY + 3;  // screen row of the frame's top
    // These columns fit the 13-character question "Modify files?": its frame starts in window
    // column 28, with Yes five columns further on and No eleven. A question of another length can
    // shift both.
    static constexpr int YES = PX + 33, NO = PX + 39;
    // The base SetUp boots the console and installs the scripted keys, so it has to run before the
    // page window is opened.
    void SetUp() override {
        ScreenTest::SetUp();
        openPageWindow();
        conGotoXY(1, 3);
    }
    struct Pair {
        int yes, no;
    };
    // The attributes are read from a Moment because askYesNo erases its frame before it returns.
    // The first letter stands for the whole answer.
    Pair answerAttrs(const Moment& m) const {
        return {m.attrAt(YES, TOP + 3), m.attrAt(NO, TOP + 3)};
    }
};

TEST_F(YesNo, ModifyFilesLayout) {
    fillScreenWithPattern();
    // The pattern has just overwritten the page that SetUp opened, so the window is opened again
    // on top of it.
    openPageWindow();
    for (int r = 1; r <= 22; ++r) {
        conGotoXY(1, r);
        conPrintf("%-71.71s", "page page page page page page page page page page page page page");
    }
    conGotoXY(6, 3);
    keys.type({keys_::ENTER});
    Video before = video();
    EXPECT_EQ(askYesNo("Modify files?", 1), 1);
    const Moment& m = keys.moments[0];
    // Thirteen characters and four for the frame make 17 columns. Of the 55 left over, 27 go
    // before the frame, which gives window columns 28 to 44.
    const int left = PX + 28, right = PX + 44;
    EXPECT_EQ(static_cast<unsigned char>(m.charAt(left, TOP)), 0xDA);
    EXPECT_EQ(static_cast<unsigned char>(m.charAt(right, TOP)), 0xBF);
    EXPECT_EQ(static_cast<unsigned char>(m.charAt(left, TOP + 4)), 0xC0);
    EXPECT_EQ(static_cast<unsigned char>(m.charAt(right, TOP + 4)), 0xD9);
    for (int r = TOP + 1; r <= TOP + 3; ++r) {
        EXPECT_EQ(static_cast<unsigned char>(m.charAt(left, r)), 0xB3);
        EXPECT_EQ(static_cast<unsigned char>(m.charAt(right, r)), 0xB3);
    }
    EXPECT_EQ(m.row(TOP + 1, left + 2, right - 2), "Modify files?");
    EXPECT_EQ(m.row(TOP + 3, YES, YES + 2), "Yes");
    EXPECT_EQ(m.row(TOP + 3, NO, NO + 1), "No");
    // 0x71 is 0x17 with foreground and background exchanged. Checking the first and last letters
    // shows that the whole word is marked.
    EXPECT_EQ(m.attrAt(YES, TOP + 3), 0x71);
    EXPECT_EQ(m.attrAt(YES + 2, TOP + 3), 0x71);
    EXPECT_EQ(m.attrAt(NO, TOP + 3), 0x17);
    EXPECT_EQ(m.attrAt(NO + 1, TOP + 3), 0x17);

    // Erased from the frame's left column to the window's right edge, in
    // the attribute the page had.
    expectOnlyRectangleCleared(before, left, TOP, 76, TOP + 4, 0x17);
    EXPECT_EQ(conWhereX(), 28);
    EXPECT_EQ(conWhereY(), 3);
    TextInfo info;
    conGetTextInfo(&info);
    // The selected answer was drawn in another attribute, so 0x17 here means that askYesNo put the
    // page's own back.
    EXPECT_EQ(info.attribute, 0x17);
}

TEST_F(YesNo, KeysChooseAndFinish) {
    struct Case {
        int def;
        std::vector<uint16_t> typed;
        int result;
    };
    using namespace kvtest;
    // Letters finish at once without Enter, while Tab, Space and the arrows just move the
    // selection. The keys before Enter in the last row change nothing, so the default comes back.
    const Case cases[] = {
        {1, {ENTER}, 1},
        {0, {ENTER}, 0},
        {1, {ESC}, 27},
        {0, {ESC}, 27},
        {0, {key('Y')}, 1},
        {0, {key('y')}, 1},
        {1, {key('N')}, 0},
        {1, {key('n')}, 0},
        {1, {TAB, key('Y')}, 1},  // Y answers Yes even with No selected
        {1, {TAB, ENTER}, 0},
        {1, {SPACE, SPACE, ENTER}, 1},
        {0, {SPACE, ENTER}, 1},
        {0, {LEFT, LEFT, ENTER}, 1},  // Left selects, it does not toggle
        {1, {RIGHT, RIGHT, ENTER}, 0},
        {0, {LEFT, RIGHT, ENTER}, 0},
        {1, {TAB, ESC}, 27},
        {1, {key('x'), key('a'), HOME, scan(72), BACKSPACE, key('\x01'), ENTER}, 1},
    };
    for (const Case& c : cases) {
        keys.keys.assign(c.typed.begin(), c.typed.end());
        openPageWindow();
        conGotoXY(1, 3);
        EXPECT_EQ(askYesNo("Modify files?", c.def), c.result) << "def " << c.def;
        // An empty queue means the prompt read to the last scripted key and did not finish early
        // on a key that should merely select.
        EXPECT_TRUE(keys.keys.empty());
    }
}

TEST_F(YesNo, TypedAheadKeysAreDiscarded) {
    keyboardPush(kvtest::key('n'));
    keyboardPush(kvtest::ESC);
    keys.type({kvtest::ENTER});
    // A surviving n would have given 0 and a surviving Esc 27, so 1 can come just from the
    // scripted Enter on the default.
    EXPECT_EQ(askYesNo("Modify files?", 1), 1);
}

TEST_F(YesNo, AnswerColoursFollowTheCurrentAttribute) {
    struct Case {
        const ColourScheme* scheme;
        int attribute;
        int on, off;
    };
    const Case cases[] = {
        {&colourScheme, 0x17, 0x71, 0x17},  // bodyAttr: page or neutral pop-up
        {&colourScheme, 0x4F, 0x74, 0x47},  // alertAttr
        {&colourScheme, 0x1E, 0x74, 0x47},  // any other attribute
        {&monoScheme, 0x02, 0x70, 0x02},   {&monoScheme, 0x0A, 0x70, 0x02},
    };
    for (const Case& c : cases) {
        activeScheme = c.scheme;
        openPageWindow();
        conGotoXY(1, 3);
        // The attribute must be set after openPageWindow, which leaves the page's own one in
        // force.
        conTextAttr(c.attribute);
        keys.moments.clear();
        // Two Tabs go from Yes to No and back, so Enter returns 1 after three waits. The second
        // moment is the one with No selected.
        keys.type({kvtest::TAB, kvtest::TAB, kvtest::ENTER});
        EXPECT_EQ(askYesNo("Modify files?", 1), 1);
        ASSERT_EQ(keys.moments.size(), 3u);
        Pair first = answerAttrs(keys.moments[0]);
        Pair second = answerAttrs(keys.moments[1]);
        EXPECT_EQ(first.yes, c.on) << c.attribute;
        EXPECT_EQ(first.no, c.off) << c.attribute;
        EXPECT_EQ(second.yes, c.off) << c.attribute;
        EXPECT_EQ(second.no, c.on) << c.attribute;
        // The frame and the question stay in the attribute of the page.
        EXPECT_EQ(keys.moments[0].attrAt(PX + 28, TOP), c.attribute);
        EXPECT_EQ(keys.moments[0].attrAt(PX + 30, TOP + 1), c.attribute);
        TextInfo info;
        conGetTextInfo(&info);
        EXPECT_EQ(info.attribute, c.attribute);
        EXPECT_EQ(attrAt(PX + 28, TOP + 3), c.attribute);
    }
}

TEST_F(YesNo, InAPopupTheSelectorIsCentredInThePopupsWindow) {
    // The already-installed pop-up: double frame, body colour.
    SavedWindowState state;
    // Columns 21-60 and rows 9-18 make 40 by 10 cells of two bytes each.
    unsigned char save[40 * 10 * 2];
    openPopup(21, 9, 60, 18, &state, save, BOX_DOUBLE, activeScheme->bodyAttr);
    // The pop-up's window begins at screen column 23, row 10, so adding 22 and 9 turns window
    // coordinates into screen ones. Cursor row 4 puts the frame's top on screen row 13.
    conGotoXY(1, 4);
    keys.type({kvtest::ENTER});
    EXPECT_EQ(askYesNo("Overwrite?", 0), 0);
    const Moment& m = keys.moments[0];
    // Window 23-58 (36 columns): frame of 14 columns from column 12, Yes at 15, No at 21.
    EXPECT_EQ(static_cast<unsigned char>(m.charAt(22 + 12, 9 + 4)), 0xDA);
    EXPECT_EQ(static_cast<unsigned char>(m.charAt(22 + 25, 9 + 4)), 0xBF);
    EXPECT_EQ(m.row(9 + 5, 22 + 14, 22 + 23), "Overwrite?");
    EXPECT_EQ(m.row(9 + 7, 22 + 15, 22 + 17), "Yes");
    EXPECT_EQ(m.row(9 + 7, 22 + 21, 22 + 22), "No");
    EXPECT_EQ(m.attrAt(22 + 15, 9 + 7), 0x17);
    EXPECT_EQ(m.attrAt(22 + 21, 9 + 7), 0x71);
    closePopup(21, 9, 60, 18, &state, save);
}

TEST_F(YesNo, ADefaultOtherThanYesOrNoFailsTheAssertion) {
    // The scripted Enter would let the prompt end normally if the check on def were not made. The
    // zero waits below show that the check comes before any key is read.
    keys.type({kvtest::ENTER});
    EXPECT_EQ(exitCodeOf([] { askYesNo("Modify files?", 2); }), 3);
    EXPECT_EQ(keys.errorOutput,
              "Assertion failed: def == TRUE || def == FALSE, file SCREEN, line 515\r\n"
              "Abnormal program termination\r\n");
    EXPECT_EQ(keys.waits, 0);
}

TEST_F(YesNo, DrawYesNoWritesOnTheCursorRowAndLeavesTheNoAttribute) {
    conGotoXY(7, 9);
    // The page's attribute is 0x17, yet the answers come out in 0x47 and 0x74, so the colours here
    // follow the arguments and not the current attribute.
    drawYesNo(10, 20, 0, 1);
    EXPECT_EQ(screenRow(PY + 9, PX + 10, PX + 12), "Yes");
    EXPECT_EQ(screenRow(PY + 9, PX + 20, PX + 21), "No");
    EXPECT_EQ(attrAt(PX + 10, PY + 9), 0x47);
    EXPECT_EQ(attrAt(PX + 20, PY + 9), 0x74);
    TextInfo info;
    conGetTextInfo(&info);
    // No is written last, so its attribute stays in force and the cursor stops just behind it, in
    // column 22. A caller that needs the old attribute has to restore it.
    EXPECT_EQ(info.attribute, 0x74);
    EXPECT_EQ(conWhereX(), 22);
    EXPECT_EQ(conWhereY(), 9);
}

}  // namespace
}  // namespace screentest
