// The one-line editor, always inserting, and the filter of characters that a
// DOS file or directory name may hold.
#include <cstring>

#include "platform/pc/program_state.h"
#include "screen/hooks.h"
#include "screen/screen.h"

enum { STEM_MAX = 8 };
// The stem returned by fileNameStem, empty at every program load.
struct EditorState {
    char fileStem[STEM_MAX + 1];
};
static ProgramState<EditorState> editor;

// First character of the text shown in the field's first column. A text that
// fits the field with the cursor after it is always shown from its start;
// a longer one scrolls sideways so that the cursor stays inside the field.
static int firstShown(int first, int length, int position, int width) {
    int tailStart = length > width ? length - width : 0;
    if (first > tailStart) {
        first = tailStart;
    }
    if (position < first) {
        first = position;
    }
    if (position > first + width - 1) {
        first = position - width + 1;
    }
    return first;
}

// Writes the visible part of the text on the field's row as cells: writing
// into a one-row window's last column would wrap and scroll the field away.
static void redisplay(const char* text, int length, int position, int* first) {
    TextInfo info;
    conGetTextInfo(&info);
    int width = info.winright - info.winleft + 1;
    *first = firstShown(*first, length, position, width);
    unsigned char cells[SCREEN_COLS * 2];
    for (int c = 0; c < width; ++c) {
        int i = *first + c;
        cells[c * 2] = i < length ? static_cast<unsigned char>(text[i]) : ' ';
        cells[c * 2 + 1] = info.attribute;
    }
    conPutText(info.winleft, info.wintop, info.winright, info.wintop, cells);
    conGotoXY(position - *first + 1, 1);
}

int editLine(int maxLength, char* text, int allowSpace) {
    flushKeyboard();
    conTextAttr(activeScheme->fieldAttr);
    conClrScr();
    int length = static_cast<int>(std::strlen(text));
    int position = length;
    int first = 0;
    redisplay(text, length, position, &first);
    conSetCursorType(CURSOR_NORMAL);
    for (;;) {
        int key = conGetch();
        if (key == KEY_ENTER || key == KEY_ESC) {
            conSetCursorType(CURSOR_HIDDEN);
            return key;
        }
        if (key == KEY_BACKSPACE) {
            if (position > 0) {
                --position;
                deleteCharAt(text, position);
                --length;
            }
        } else if (key == 0) {
            switch (conGetch()) {
                case SCAN_F3:
                    hookExitProgram();
                case SCAN_HOME:
                    position = 0;
                    break;
                case SCAN_LEFT:
                    if (position > 0) {
                        --position;
                    }
                    break;
                case SCAN_RIGHT:
                    if (position < length) {
                        ++position;
                    }
                    break;
                case SCAN_END:
                    position = length;
                    break;
                case SCAN_DEL:
                    if (position < length) {
                        deleteCharAt(text, position);
                        --length;
                    }
                    break;
                default:
                    break;
            }
        } else if (isNameChar(key, allowSpace) && length < maxLength) {
            insertCharAt(text, key, position);
            ++position;
            ++length;
        }
        redisplay(text, length, position, &first);
    }
}

char* insertCharAt(char* text, int character, int position) {
    std::memmove(text + position + 1, text + position, std::strlen(text + position) + 1);
    text[position] = static_cast<char>(character);
    return text;
}

char* deleteCharAt(char* text, int position) {
    // At the terminator there is nothing to remove, and nothing after it to move.
    if (text[position] != '\0') {
        std::memmove(text + position, text + position + 1, std::strlen(text + position + 1) + 1);
    }
    return text;
}

int isNameChar(int character, int allowSpace) {
    static const char PUNCTUATION[] = "\\:.$%`'-@{}()~!#&_";
    unsigned char c = static_cast<unsigned char>(character);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return 1;
    }
    if (c == ' ') {
        return allowSpace ? 1 : 0;
    }
    if (c >= 128) {
        return 1;
    }
    return c != '\0' && std::strchr(PUNCTUATION, c) ? 1 : 0;
}

const char* nameToFileStem(const char* name) {
    int n = 0;
    for (const char* p = name; *p && n < STEM_MAX; ++p) {
        if (isNameChar(static_cast<unsigned char>(*p), 0)) {
            editor->fileStem[n++] = *p;
        }
    }
    editor->fileStem[n] = '\0';
    return editor->fileStem;
}
