// The PC's text console and keyboard as a DOS program sees them: 80x25 video
// memory of character/attribute cells, a text window, a current attribute and a
// cursor, with the console-library semantics DOS programs were written against.
#pragma once

#include <cstddef>
#include <cstdint>

// The text-information record, eleven bytes in this order.
struct TextInfo {
    unsigned char winleft;  // 1-based screen column
    unsigned char wintop;   // 1-based screen row
    unsigned char winright;
    unsigned char winbottom;
    unsigned char attribute;  // current text attribute
    unsigned char normattr;   // attribute in effect when the program started
    unsigned char currmode;   // 3 colour, 7 monochrome
    unsigned char screenheight;
    unsigned char screenwidth;
    unsigned char curx;  // cursor column, relative to the window, 1-based
    unsigned char cury;  // cursor row, relative to the window, 1-based
};

enum { SCREEN_COLS = 80, SCREEN_ROWS = 25 };
enum { VIDEO_MODE_COLOUR = 3, VIDEO_MODE_MONO = 7 };
enum CursorShape { CURSOR_HIDDEN = 0, CURSOR_SOLID = 1, CURSOR_NORMAL = 2 };

// ---- program side -------------------------------------------------------
void conGetTextInfo(TextInfo* info);
void conWindow(int left, int top, int right, int bottom);  // screen coordinates
void conTextAttr(int attr);
void conGotoXY(int col, int row);  // window-relative; ignored when outside
int conWhereX();
int conWhereY();
void conPutch(int ch);  // CR, LF, wrap and scroll inside the window
void conPuts(const char* text);
int conPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void conClrScr();
void conClrEol();
// Rectangles in screen coordinates, 2 bytes a cell (character, attribute), row by row.
int conGetText(int left, int top, int right, int bottom, void* dest);
int conPutText(int left, int top, int right, int bottom, const void* src);
void conSetCursorType(int shape);
int conKbhit();  // 1 when a key is waiting in the buffer
int conGetch();  // next key byte without echo; an extended key gives 0, then its scan code

// ---- machine side -------------------------------------------------------
// Resets video memory and console state for a new machine.
void consoleBoot(int videoMode, unsigned char startAttr);
const uint8_t* videoMemory();  // 4000 bytes: character, attribute per cell
// For writing cells straight into video memory: the writes that follow at
// once count as a change of this call.
uint8_t* videoMemoryMutable();
int consoleCursorShape();
void consoleCursorScreenPos(int* col, int* row);  // 1-based screen coordinates
int consoleVideoMode();
// Bumped on every change of video memory or cursor, so front ends redraw only then.
uint64_t consoleGeneration();
// Teletype output of the DOS standard handles: whole screen, current attribute.
void consoleTeletype(const char* text, size_t len);

// Keyboard buffer of BIOS key words: scan code in the high byte, ASCII in the low.
void keyboardPush(uint16_t biosKey);
void keyboardClear();
bool keyboardHasKey();
