// Video memory, text window and keyboard buffer of the emulated PC.
#include "platform/pc/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>

#include "platform/pc/events.h"
#include "platform/pc/machine.h"
#include "platform/pc/program_state.h"

namespace {

struct ConsoleState {
    uint8_t video[SCREEN_COLS * SCREEN_ROWS * 2];
    int left = 1, top = 1, right = SCREEN_COLS, bottom = SCREEN_ROWS;
    int attr = 0x07;
    int normAttr = 0x07;
    int mode = VIDEO_MODE_COLOUR;
    // The cursor is kept in screen coordinates, as the BIOS keeps it; the
    // window-relative position is derived from it.
    int col = 1, row = 1;
    int shape = CURSOR_NORMAL;
    uint64_t generation = 0;
};

ConsoleState con;
std::deque<uint16_t> keys;
int pendingScan = -1;

inline uint8_t* cell(int col, int row) {
    return &con.video[((row - 1) * SCREEN_COLS + (col - 1)) * 2];
}

void touched() {
    ++con.generation;
    machineRefresh();
}

// Scrolls rows top..bottom of columns left..right up by one, blanking the last.
void scrollUp(int left, int top, int right, int bottom, int fillAttr) {
    for (int r = top; r < bottom; ++r) {
        std::memmove(cell(left, r), cell(left, r + 1), (right - left + 1) * 2);
    }
    for (int c = left; c <= right; ++c) {
        uint8_t* p = cell(c, bottom);
        p[0] = ' ';
        p[1] = static_cast<uint8_t>(fillAttr);
    }
    touched();
}

void windowLineFeed() {
    if (con.row < con.bottom) {
        ++con.row;
    } else {
        scrollUp(con.left, con.top, con.right, con.bottom, con.attr);
    }
}

}  // namespace

void consoleBoot(int videoMode, unsigned char startAttr) {
    con = ConsoleState{};
    con.mode = videoMode;
    for (int i = 0; i < SCREEN_COLS * SCREEN_ROWS; ++i) {
        con.video[i * 2] = ' ';
        con.video[i * 2 + 1] = startAttr;
    }
    con.attr = startAttr;
    con.normAttr = startAttr;
    keys.clear();
    pendingScan = -1;
    touched();
}

// At every program start the start-up attribute becomes that of the cell
// under the cursor, blink bit cleared.
static void consoleProgramStart() {
    // The second byte of an extended key belongs to the program that read the
    // first: a new program never sees it.
    pendingScan = -1;
    con.normAttr = cell(con.col, con.row)[1] & 0x7F;
    con.attr = con.normAttr;
}
static const ProgramStartHook programStartHook(consoleProgramStart);

void conGetTextInfo(TextInfo* info) {
    info->winleft = static_cast<unsigned char>(con.left);
    info->wintop = static_cast<unsigned char>(con.top);
    info->winright = static_cast<unsigned char>(con.right);
    info->winbottom = static_cast<unsigned char>(con.bottom);
    info->attribute = static_cast<unsigned char>(con.attr);
    info->normattr = static_cast<unsigned char>(con.normAttr);
    info->currmode = static_cast<unsigned char>(con.mode);
    info->screenheight = SCREEN_ROWS;
    info->screenwidth = SCREEN_COLS;
    info->curx = static_cast<unsigned char>(con.col - con.left + 1);
    info->cury = static_cast<unsigned char>(con.row - con.top + 1);
}

void conWindow(int left, int top, int right, int bottom) {
    // An impossible rectangle is ignored, as the console library does.
    if (left < 1 || top < 1 || right > SCREEN_COLS || bottom > SCREEN_ROWS || left > right ||
        top > bottom) {
        return;
    }
    con.left = left;
    con.top = top;
    con.right = right;
    con.bottom = bottom;
    con.col = left;
    con.row = top;
    touched();
}

void conTextAttr(int attr) {
    con.attr = attr & 0xFF;
}

void conGotoXY(int col, int row) {
    int c = con.left + col - 1;
    int r = con.top + row - 1;
    if (col < 1 || row < 1 || c > con.right || r > con.bottom) {
        return;
    }
    con.col = c;
    con.row = r;
    touched();
}

int conWhereX() {
    return con.col - con.left + 1;
}
int conWhereY() {
    return con.row - con.top + 1;
}

void conPutch(int ch) {
    ch &= 0xFF;
    switch (ch) {
        case '\r':
            con.col = con.left;
            break;
        case '\n':
            windowLineFeed();
            break;
        case 7:  // bell: no picture
            break;
        case 8:
            if (con.col > con.left) {
                --con.col;
            }
            break;
        default: {
            uint8_t* p = cell(con.col, con.row);
            p[0] = static_cast<uint8_t>(ch);
            p[1] = static_cast<uint8_t>(con.attr);
            if (++con.col > con.right) {
                con.col = con.left;
                windowLineFeed();
            }
        }
    }
    touched();
}

void conPuts(const char* text) {
    for (const char* p = text; *p; ++p) {
        conPutch(static_cast<unsigned char>(*p));
    }
}

int conPrintf(const char* fmt, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    if (n < 0) {
        return n;
    }
    conPuts(buffer);
    return n < static_cast<int>(sizeof buffer) ? n : static_cast<int>(sizeof buffer) - 1;
}

void conClrScr() {
    for (int r = con.top; r <= con.bottom; ++r) {
        for (int c = con.left; c <= con.right; ++c) {
            uint8_t* p = cell(c, r);
            p[0] = ' ';
            p[1] = static_cast<uint8_t>(con.attr);
        }
    }
    con.col = con.left;
    con.row = con.top;
    touched();
}

void conClrEol() {
    for (int c = con.col; c <= con.right; ++c) {
        uint8_t* p = cell(c, con.row);
        p[0] = ' ';
        p[1] = static_cast<uint8_t>(con.attr);
    }
    touched();
}

static bool validRect(int left, int top, int right, int bottom) {
    return left >= 1 && top >= 1 && right <= SCREEN_COLS && bottom <= SCREEN_ROWS &&
           left <= right && top <= bottom;
}

int conGetText(int left, int top, int right, int bottom, void* dest) {
    if (!validRect(left, top, right, bottom)) {
        return 0;
    }
    auto* out = static_cast<uint8_t*>(dest);
    size_t rowBytes = static_cast<size_t>(right - left + 1) * 2;
    for (int r = top; r <= bottom; ++r) {
        std::memcpy(out, cell(left, r), rowBytes);
        out += rowBytes;
    }
    return 1;
}

int conPutText(int left, int top, int right, int bottom, const void* src) {
    if (!validRect(left, top, right, bottom)) {
        return 0;
    }
    auto* in = static_cast<const uint8_t*>(src);
    size_t rowBytes = static_cast<size_t>(right - left + 1) * 2;
    for (int r = top; r <= bottom; ++r) {
        std::memcpy(cell(left, r), in, rowBytes);
        in += rowBytes;
    }
    touched();
    return 1;
}

void conSetCursorType(int shape) {
    con.shape = shape;
    touched();
}

int conKbhit() {
    if (pendingScan >= 0) {
        return 1;
    }
    if (keys.empty()) {
        if (FrontEnd* fe = machineFrontEnd()) {
            fe->pollKeys();
        }
    }
    return keys.empty() ? 0 : 1;
}

// The screen as the program leaves it to wait for a key.
static void recordKeyWait() {
    MachineEvent wait;
    wait.kind = EventKind::KeyWait;
    wait.text.reserve(SCREEN_ROWS * (SCREEN_COLS + 1));
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int col = 0; col < SCREEN_COLS; ++col) {
            wait.text += static_cast<char>(con.video[(row * SCREEN_COLS + col) * 2]);
        }
        wait.text += '\n';
    }
    eventRecord(std::move(wait));
}

int conGetch() {
    if (pendingScan >= 0) {
        int scan = pendingScan;
        pendingScan = -1;
        return scan;
    }
    if (keys.empty()) {
        FrontEnd* fe = machineFrontEnd();
        uint16_t key = 0;
        if (fe) {
            fe->refresh();
        }
        recordKeyWait();
        if (!fe || !fe->waitKey(&key)) {
            throw MachineHalt{125, "the program waits for a key, but the key script is used up"};
        }
        keys.push_back(key);
    }
    uint16_t key = keys.front();
    keys.pop_front();
    MachineEvent read;
    read.kind = EventKind::Key;
    read.code = key;
    eventRecord(std::move(read));
    int ascii = key & 0xFF;
    // 0xE0 with a scan code is a key of the extra cursor block; with none it
    // is the character itself, typed on the number pad.
    if (ascii == 0 || (ascii == 0xE0 && (key >> 8) != 0)) {
        pendingScan = key >> 8;
        return 0;
    }
    return ascii;
}

const uint8_t* videoMemory() {
    return con.video;
}
uint8_t* videoMemoryMutable() {
    // Counted as changed, but not shown yet: the writes come after this call.
    ++con.generation;
    return con.video;
}
int consoleCursorShape() {
    return con.shape;
}
void consoleCursorScreenPos(int* col, int* row) {
    *col = con.col;
    *row = con.row;
}
int consoleVideoMode() {
    return con.mode;
}
uint64_t consoleGeneration() {
    return con.generation;
}

void consoleTeletype(const char* text, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        switch (ch) {
            case '\r':
                con.col = 1;
                break;
            case '\n':
                if (con.row < SCREEN_ROWS) {
                    ++con.row;
                } else {
                    scrollUp(1, 1, SCREEN_COLS, SCREEN_ROWS, 0x07);
                }
                break;
            case 7:
                break;
            case 8:
                if (con.col > 1) {
                    --con.col;
                }
                break;
            default:
                // The teletype writes the character and keeps the cell's attribute.
                cell(con.col, con.row)[0] = ch;
                if (++con.col > SCREEN_COLS) {
                    con.col = 1;
                    if (con.row < SCREEN_ROWS) {
                        ++con.row;
                    } else {
                        scrollUp(1, 1, SCREEN_COLS, SCREEN_ROWS, 0x07);
                    }
                }
        }
    }
    // The teletype knows nothing of text windows: a cursor outside the
    // current window would confuse window-relative positions, so the window
    // becomes the whole screen, as it is for a program that uses none.
    if (con.col < con.left || con.col > con.right || con.row < con.top || con.row > con.bottom) {
        con.left = con.top = 1;
        con.right = SCREEN_COLS;
        con.bottom = SCREEN_ROWS;
    }
    touched();
}

void keyboardPush(uint16_t biosKey) {
    keys.push_back(biosKey);
}
void keyboardClear() {
    keys.clear();
    pendingScan = -1;
}
bool keyboardHasKey() {
    return !keys.empty() || pendingScan >= 0;
}
