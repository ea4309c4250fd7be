// SCREEN: the screen frame and colour schemes, word-wrapped and centred text,
// framed pop-ups that give back what they cover, the Enter/Esc prompt, the
// Yes/No selector and the one-line editor with its file-name filter.
#pragma once

#include <cstdint>

#include "platform/pc/console.h"

struct ColourScheme {
    uint16_t titleAttr;
    uint16_t statusAttr;
    uint16_t bodyAttr;
    uint16_t barAttr;
    uint16_t fieldAttr;
    uint16_t choiceOnAttr;
    uint16_t choiceOffAttr;
    uint16_t alertAttr;
    uint16_t alertChoiceOnAttr;
    uint16_t alertChoiceOffAttr;
};

extern const ColourScheme colourScheme;
extern const ColourScheme monoScheme;
extern const ColourScheme* activeScheme;

enum {
    STATUS_ESC_ENTER = 0,
    STATUS_F3_ESC_ENTER = 1,
    STATUS_F3_ENTER = 2,
    STATUS_ENTER_EXIT = 3,
    STATUS_NONE = 4
};
extern const char* const statusTexts[5];

// The console's text-information record, saved around pop-ups and the status row.
typedef TextInfo SavedWindowState;
static_assert(sizeof(SavedWindowState) == 11);

enum { BOX_SINGLE = 1, BOX_DOUBLE = 2 };

// Key codes of the prompts.
enum {
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_ESC = 27,
    KEY_SPACE = 32,
    SCAN_F3 = 61,
    SCAN_HOME = 71,
    SCAN_LEFT = 75,
    SCAN_RIGHT = 77,
    SCAN_END = 79,
    SCAN_DEL = 83
};

// Frame and schemes.
int isMonoDisplay();
void drawTitleRow();
void openBodyArea();
void openPageWindow();
void restoreFullScreen();
int showStatus(int index);
int windowWidth();
void openSubWindow(int dx, int dy, int width, int height);

// Text output.
void wrapText(const char* text);
void centreText(const char* text);

// Boxes, pop-ups and prompts.
void flushKeyboard();
void drawBox(int left, int top, int right, int bottom, int style);
void openPopup(int left, int top, int right, int bottom, SavedWindowState* state, void* saveBuffer,
               int style, int attribute);
void closePopup(int left, int top, int right, int bottom, const SavedWindowState* state,
                const void* saveBuffer);
int promptKey(const char* text);  // text may be nullptr
int askYesNo(const char* question, int def);
void drawYesNo(int yesColumn, int noColumn, int selection, int onOtherColours);

// Line editor and the file-name character filter.
int editLine(int maxLength, char* text, int allowSpace);
char* insertCharAt(char* text, int character, int position);
char* deleteCharAt(char* text, int position);
int isNameChar(int character, int allowSpace);
const char* nameToFileStem(const char* name);

// Program load: module state back to its initial values.
void screenResetState();
