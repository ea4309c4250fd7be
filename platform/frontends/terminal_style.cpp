// How the PC's text attributes look on a terminal.
#include "platform/frontends/terminal.h"

namespace kvterm {

int pcColourToCurses(int pc) {
    // The PC counts blue, green, red from bit 0; ANSI counts red, green, blue.
    return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2) | (pc & 8);
}

namespace {

// Rough brightness of a PC colour, for terminals without colours.
int luminance(int pc) {
    static constexpr int LUMA[16] = {0, 1, 4, 5, 2, 3, 6, 8, 7, 9, 12, 13, 10, 11, 14, 15};
    return LUMA[pc & 15];
}

}  // namespace

CellStyle cellStyle(uint8_t attr, bool monoScreen, int colours) {
    CellStyle s;
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    if (monoScreen) {
        // The monochrome adapter knows only these looks: background 7 with
        // foreground 0 is reverse video, foreground and background 0 show
        // nothing, foreground 1 underlines, bit 3 brightens the rest.
        if (bg == 7 && (fg & 7) == 0) {
            s.reverse = true;
        } else if ((fg & 7) == 0 && bg == 0) {
            s.invisible = true;
        } else {
            s.underline = (fg & 7) == 1;
            s.bold = (fg & 8) != 0;
        }
        return s;
    }
    if (colours >= 16) {
        s.fg = pcColourToCurses(fg);
        s.bg = pcColourToCurses(bg);
    } else if (colours >= 8) {
        s.fg = pcColourToCurses(fg & 7);
        s.bg = pcColourToCurses(bg);
        s.bold = (fg & 8) != 0;
    } else {
        s.bold = (fg & 8) != 0;
        s.reverse = luminance(bg) > luminance(fg);
    }
    return s;
}

}  // namespace kvterm
