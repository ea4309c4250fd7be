// The fixed screen frame (title row, body area, page window, status row), the
// two colour schemes and the small window queries the other routines use.
#include <cstring>

#include "platform/pc/program_state.h"
#include "screen/screen.h"

const ColourScheme colourScheme = {0x3F, 0x30, 0x17, 0x1E, 0x71, 0x71, 0x17, 0x4F, 0x74, 0x47};
// 0x02, 0x0A and 0x70 are what the monochrome adapter shows as normal, bright
// and reverse text.
const ColourScheme monoScheme = {0x70, 0x70, 0x02, 0x0A, 0x70, 0x70, 0x02, 0x0A, 0x70, 0x02};
const ColourScheme* activeScheme = &colourScheme;

const char* const statusTexts[5] = {
    " Esc = Cancel   Enter = Continue",
    " F3 = Exit   Esc = Cancel   Enter = Continue",
    " F3 = Exit   Enter = Continue",
    " Enter = Exit",
    "",
};

// The status line shown last; a new program starts with the first one.
struct FrameState {
    int lastStatus = STATUS_F3_ESC_ENTER;
};
static ProgramState<FrameState> frame;

static const char TITLE[] = "Kestrove Nimbra Installation";

int isMonoDisplay() {
    TextInfo info;
    conGetTextInfo(&info);
    return info.currmode == VIDEO_MODE_MONO ? 1 : 0;
}

void drawTitleRow() {
    conTextAttr(activeScheme->titleAttr);
    conGotoXY(1, 1);
    conClrEol();
    centreText(TITLE);
}

void openBodyArea() {
    conWindow(1, 2, SCREEN_COLS, SCREEN_ROWS - 1);
    conTextAttr(activeScheme->bodyAttr);
    conClrScr();
}

void openPageWindow() {
    conWindow(5, 3, 76, SCREEN_ROWS - 1);
    conTextAttr(activeScheme->bodyAttr);
    conClrScr();
}

void restoreFullScreen() {
    TextInfo info;
    conGetTextInfo(&info);
    conWindow(1, 1, SCREEN_COLS, SCREEN_ROWS);
    conTextAttr(info.normattr);
    conClrScr();
    conSetCursorType(CURSOR_NORMAL);
}

int showStatus(int index) {
    // An index outside the table would read past it: the row is left alone.
    if (index < 0 || index >= static_cast<int>(sizeof statusTexts / sizeof statusTexts[0])) {
        return frame->lastStatus;
    }
    SavedWindowState state;
    conGetTextInfo(&state);
    conWindow(1, SCREEN_ROWS, SCREEN_COLS, SCREEN_ROWS);
    conTextAttr(activeScheme->statusAttr);
    conPuts(statusTexts[index]);
    conClrEol();
    conWindow(state.winleft, state.wintop, state.winright, state.winbottom);
    conGotoXY(state.curx, state.cury);
    conTextAttr(state.attribute);
    int previous = frame->lastStatus;
    frame->lastStatus = index;
    return previous;
}

int windowWidth() {
    TextInfo info;
    conGetTextInfo(&info);
    return info.winright - info.winleft + 1;
}

void openSubWindow(int dx, int dy, int width, int height) {
    TextInfo info;
    conGetTextInfo(&info);
    int left = info.winleft + dx;
    int top = info.wintop + dy;
    conWindow(left, top, left + width - 1, top + height - 1);
}

void screenResetState() {
    activeScheme = &colourScheme;
    *frame = FrameState{};
}
static const ProgramStartHook programStartHook(screenResetState);
