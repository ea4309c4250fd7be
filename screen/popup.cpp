// Frames, pop-up windows that give back what they cover, and the two key
// prompts with which pages end.
#include <cstring>

#include "platform/dos/dos.h"
#include "screen/hooks.h"
#include "screen/screen.h"

// Draws framed boxes and pop-ups in the current text window and asks for Enter, Esc, Yes or No.
// openPopup and closePopup work as a pair around state and a buffer that the caller owns, while
// promptKey and askYesNo draw at the cursor's row and erase their own box before they return. Both
// prompts drop waiting keys before they read, and F3 leaves the program through the installer's
// hook. Rows and columns are relative to the current window, except in the pop-up calls, which
// take screen coordinates.
enum { TRUE = 1, FALSE = 0 };
// Where the Yes/No selector's assertion stands in SCREEN, as its message gives it.
enum { DEFAULT_CHOICE_ASSERT_LINE = 515 };

// The codes lie above 0x7F and may be negative in a plain char, so the drawing code casts them to
// unsigned char before output.
struct FrameChars {
    char topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};

// Code page 437 line-drawing characters.
static const FrameChars SINGLE_FRAME = {'\xDA', '\xBF', '\xC0', '\xD9', '\xC4', '\xB3'};
static const FrameChars DOUBLE_FRAME = {'\xC9', '\xBB', '\xC8', '\xBC', '\xCD', '\xBA'};

// Keeps keys typed ahead from answering a prompt the user has not seen yet.
void flushKeyboard() {
    while (conKbhit()) {
        conGetch();
    }
}

static void drawHorizontal(int left, int right, int row, char first, char line, char last) {
    conGotoXY(left, row);
    conPutch(static_cast<unsigned char>(first));
    for (int c = left + 1; c <= right - 1; ++c) {
        conPutch(static_cast<unsigned char>(line));
    }
    conPutch(static_cast<unsigned char>(last));
}

// Any style other than BOX_DOUBLE gives the single frame.
void drawBox(int left, int top, int right, int bottom, int style) {
    const FrameChars& f = style == BOX_DOUBLE ? DOUBLE_FRAME : SINGLE_FRAME;
    drawHorizontal(left, right, top, f.topLeft, f.horizontal, f.topRight);
    for (int row = top + 1; row <= bottom - 1; ++row) {
        conGotoXY(left, row);
        conPutch(static_cast<unsigned char>(f.vertical));
        conGotoXY(right, row);
        conPutch(static_cast<unsigned char>(f.vertical));
    }
    drawHorizontal(left, right, bottom, f.bottomLeft, f.horizontal, f.bottomRight);
}

// The buffer needs two bytes, character and attribute, for each covered cell, frame included: 40
// columns by 10 rows take 800 bytes. State and buffer must stay untouched until closePopup.
void openPopup(int left, int top, int right, int bottom, SavedWindowState* state, void* saveBuffer,
               int style, int attribute) {
    // Must come before the window and attribute change below, or closePopup would restore the
    // pop-up's own settings.
    conGetTextInfo(state);
    conGetText(left, top, right, bottom, saveBuffer);
    // With the full screen as window, drawBox's relative coordinates are the screen's.
    conWindow(1, 1, SCREEN_COLS, SCREEN_ROWS);
    conTextAttr(attribute);
    drawBox(left, top, right, bottom, style);
    conWindow(left + 1, top + 1, right - 1, bottom - 1);
    conClrScr();
    // One blank column inside the frame on each side.
    conWindow(left + 2, top + 1, right - 2, bottom - 1);
}

// Needs the same rectangle as openPopup, since the buffer holds no dimensions. Nested pop-ups must
// close in reverse order.
void closePopup(int left, int top, int right, int bottom, const SavedWindowState* state,
                const void* saveBuffer) {
    conPutText(left, top, right, bottom, saveBuffer);
    // The window goes back before the cursor, whose saved position is relative to it.
    conWindow(state->winleft, state->wintop, state->winright, state->winbottom);
    conGotoXY(state->curx, state->cury);
    conTextAttr(state->attribute);
}

// Left column of a frame of the given width centred across the window; a
// frame wider than the window keeps to its first column.
static int centredLeft(int width) {
    // In a window of 72 columns a frame of 30 starts at (72 - 30) / 2 + 1 = 22.
    int left = (windowWidth() - width) / 2 + 1;
    return left < 1 ? 1 : left;
}

// Clears rows from..to (either direction), each from column left to the
// window's right edge.
static void eraseRows(int left, int from, int to) {
    int step = from <= to ? 1 : -1;
    // The test follows the erasing, so the row "to" is cleared too, and equal bounds clear one
    // row. Callers go upwards, which leaves the cursor on the box's top row for the next output.
    for (int row = from;; row += step) {
        conGotoXY(left, row);
        conClrEol();
        if (row == to) {
            break;
        }
    }
}

// Returns KEY_ENTER or KEY_ESC. With a null text it draws and erases nothing and only waits.
int promptKey(const char* text) {
    int left = 0, top = 0;
    if (text) {
        // Four more columns: a frame character and a blank on each side.
        int width = static_cast<int>(std::strlen(text)) + 4;
        top = conWhereY();
        left = centredLeft(width);
        drawBox(left, top, left + width - 1, top + 2, BOX_SINGLE);
        conGotoXY(left + 2, top + 1);
        conPuts(text);
    }
    flushKeyboard();
    int key;
    for (;;) {
        key = conGetch();
        if (key == KEY_ENTER || key == KEY_ESC) {
            break;
        }
        // Special keys arrive as 0 and then a scan code. Reading the second value here also uses
        // up the codes that are ignored, so they are not taken for plain keys.
        if (key == 0 && conGetch() == SCAN_F3) {
            hookExitProgram();
        }
    }
    if (text) {
        eraseRows(left, top + 2, top);
    }
    return key;
}

// Draws on the cursor's row and stays there, so repeated calls overwrite the same labels. The text
// attribute is left changed; askYesNo restores it.
void drawYesNo(int yesColumn, int noColumn, int selection, int onOtherColours) {
    int on = onOtherColours ? activeScheme->alertChoiceOnAttr : activeScheme->choiceOnAttr;
    int off = onOtherColours ? activeScheme->alertChoiceOffAttr : activeScheme->choiceOffAttr;
    int row = conWhereY();
    conTextAttr(selection == 1 ? on : off);
    conGotoXY(yesColumn, row);
    conPuts("Yes");
    conTextAttr(selection == 1 ? off : on);
    conGotoXY(noColumn, row);
    conPuts("No");
}

// Returns 1 for Yes, 0 for No, or KEY_ESC (27), so callers must test for Esc separately and not
// just for nonzero.
int askYesNo(const char* question, int def) {
    TextInfo info;
    conGetTextInfo(&info);
    int attribute = info.attribute;
    // Text not in the body colours, as in an alert pop-up, gets the alert pair of choice colours.
    // The mask brings the 16-bit scheme value down to the console's attribute byte.
    int onOtherColours = attribute != (activeScheme->bodyAttr & 0xFF) ? 1 : 0;

    int width = static_cast<int>(std::strlen(question)) + 4;
    int top = conWhereY();
    int left = centredLeft(width);
    drawBox(left, top, left + width - 1, top + 4, BOX_SINGLE);
    conGotoXY(left + 2, top + 1);
    conPuts(question);
    // Moves from the question's row, top + 1, to top + 3, where drawYesNo picks up the row from
    // the cursor.
    conPuts("\r\n\n");

    // "Yes", a gap of three columns and "No", centred in the window.
    int yesColumn = (windowWidth() - 3 - 2 - 3) / 2 + 1;
    int noColumn = yesColumn + 3 + 3;

    // The toggle below computes 1 - selection, which works only for 0 and 1; a default of 2 would
    // become -1.
    if (!(def == TRUE || def == FALSE)) {
        dosAssertFail("def == TRUE || def == FALSE", "SCREEN", DEFAULT_CHOICE_ASSERT_LINE);
    }
    int selection = def;
    flushKeyboard();
    int key;
    for (;;) {
        drawYesNo(yesColumn, noColumn, selection, onOtherColours);
        key = conGetch();
        if (key == KEY_TAB || key == KEY_SPACE) {
            selection = 1 - selection;
        } else if (key == 0) {
            // Read once and kept, so an unused scan code such as 89 is not taken for 'Y' on the
            // next round.
            int scanCode = conGetch();
            if (scanCode == SCAN_LEFT) {
                selection = 1;
            } else if (scanCode == SCAN_RIGHT) {
                selection = 0;
            } else if (scanCode == SCAN_F3) {
                hookExitProgram();
            }
        } else if (key == 'Y' || key == 'y') {
            // The letters answer at once, whatever is highlighted; Enter takes the highlighted
            // choice.
            selection = 1;
            break;
        } else if (key == 'N' || key == 'n') {
            selection = 0;
            break;
        } else if (key == KEY_ENTER || key == KEY_ESC) {
            break;
        }
    }
    // Restored before the erasing, which fills the rows with the current attribute and would
    // otherwise use a choice colour.
    conTextAttr(attribute);
    eraseRows(left, top + 4, top);
    return key == KEY_ESC ? KEY_ESC : selection;
}
