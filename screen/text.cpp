// Running text: word wrap inside the current window, and centred lines.
#include <cstring>

#include "screen/screen.h"

static const char SEPARATORS[] = " \n\r\t&";

void wrapText(const char* text) {
    // The room never counts the window's last column, so a paragraph never
    // reaches it and the console never wraps on its own mid-paragraph.
    int room = windowWidth() - conWhereX();
    const char* p = text;
    while (*p) {
        size_t n = std::strcspn(p, SEPARATORS);
        if (static_cast<int>(n) > room) {
            conPuts("\n\r");
            room = windowWidth() - 1;
        }
        for (size_t i = 0; i < n; ++i) {
            conPutch(static_cast<unsigned char>(p[i]));
        }
        p += n;
        if (!*p) {
            break;
        }
        if (room > static_cast<int>(n)) {
            conPutch(' ');
            room -= static_cast<int>(n) + 1;
        } else {
            room = 0;
        }
        p += std::strspn(p, SEPARATORS);
    }
}

void centreText(const char* text) {
    int column = (windowWidth() - static_cast<int>(std::strlen(text))) / 2 + 1;
    // A text wider than the window starts at its first column and wraps.
    if (column < 1) {
        column = 1;
    }
    conGotoXY(column, conWhereY());
    conPuts(text);
}
