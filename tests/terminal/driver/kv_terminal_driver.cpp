// A small program for the terminal tests: boots the emulated PC on the
// terminal front end, draws boxes in colours and the whole character set, and
// writes every BIOS key word it receives to a file, one a line.
//
//   kv_terminal_driver KEYFILE [--mono] [--floppy DIR1,DIR2,...]
//
// Keys with a meaning: q ends normally, h hides the cursor, n shows it,
// A aborts (SIGABRT), S dereferences a null pointer (SIGSEGV); l fills the
// screen with lines of plain DOS text that scroll through row 1, t clears it
// and writes one line at the top.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/dos/control.h"
#include "platform/frontends/terminal.h"
#include "platform/pc/console.h"
#include "platform/pc/machine.h"

namespace {

void putCell(int col, int row, uint8_t ch, uint8_t attr) {
    uint8_t* cell = videoMemoryMutable() + ((row - 1) * SCREEN_COLS + col - 1) * 2;
    cell[0] = ch;
    cell[1] = attr;
}

void putText(int col, int row, const char* text, uint8_t attr) {
    for (; *text; ++text, ++col) {
        putCell(col, row, static_cast<uint8_t>(*text), attr);
    }
}

void box(int left, int top, int right, int bottom, uint8_t attr) {
    for (int c = left + 1; c < right; ++c) {
        putCell(c, top, 0xCD, attr);
        putCell(c, bottom, 0xCD, attr);
    }
    for (int r = top + 1; r < bottom; ++r) {
        putCell(left, r, 0xBA, attr);
        putCell(right, r, 0xBA, attr);
    }
    putCell(left, top, 0xC9, attr);
    putCell(right, top, 0xBB, attr);
    putCell(left, bottom, 0xC8, attr);
    putCell(right, bottom, 0xBC, attr);
}

void drawDemo(bool mono) {
    uint8_t body = mono ? 0x02 : 0x17, title = mono ? 0x70 : 0x3F, frame = mono ? 0x0A : 0x1E,
            alert = mono ? 0x70 : 0x4F;
    conWindow(1, 1, SCREEN_COLS, SCREEN_ROWS);
    conTextAttr(body);
    conClrScr();
    for (int c = 1; c <= SCREEN_COLS; ++c) {
        putCell(c, 1, ' ', title);
        putCell(c, 25, ' ', mono ? 0x70 : 0x30);
    }
    putText(32, 1, "Terminal driver", title);
    putText(1, 25, " F3 = Exit   Esc = Cancel", mono ? 0x70 : 0x30);
    box(5, 3, 76, 12, frame);
    // The character set, 64 a row, inside the box.
    for (int i = 0; i < 256; ++i) {
        putCell(9 + i % 64, 5 + i / 64, static_cast<uint8_t>(i), body);
    }
    box(10, 14, 40, 17, alert);
    putText(12, 15, "An alert box", alert);
    putText(5, 20, "Key:", body);
    conGotoXY(10, 20);
    conSetCursorType(CURSOR_NORMAL);
}

// A real fault, past the sanitizers' checks, so that the front end's own
// crash handler is what runs.
__attribute__((no_sanitize("undefined"))) void storeThroughNull() {
    volatile int* nowhere = reinterpret_cast<volatile int*>(std::atoi("0"));
    *nowhere = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kv_terminal_driver KEYFILE [--mono] [--floppy DIRS]\n");
        return 2;
    }
    MachineProfile profile;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mono") == 0) {
            profile.mono = true;
        } else if (std::strcmp(argv[i], "--floppy") == 0 && i + 1 < argc) {
            DriveProfile drive;
            drive.letter = 'A';
            drive.floppy = true;
            drive.format = "1.44M";
            std::stringstream dirs(argv[++i]);
            for (std::string dir; std::getline(dirs, dir, ',');) {
                drive.disks.push_back(dir);
            }
            profile.drives.push_back(drive);
        }
    }
    std::string error;
    if (!machineBoot(profile, &error)) {
        std::fprintf(stderr, "kv_terminal_driver: %s\n", error.c_str());
        return 2;
    }
    FrontEnd* fe = terminalStart(&error);
    if (!fe) {
        std::fprintf(stderr, "kv_terminal_driver: %s\n", error.c_str());
        return 2;
    }
    machineSetFrontEnd(fe);
    FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        terminalStop();
        std::perror(argv[1]);
        return 2;
    }
    drawDemo(profile.mono);
    fe->refresh();
    std::fprintf(out, "ready %d\n", static_cast<int>(getpid()));
    std::fflush(out);
    uint16_t key;
    while (fe->waitKey(&key)) {
        std::fprintf(out, "%04X\n", key);
        std::fflush(out);
        char shown[8];
        std::snprintf(shown, sizeof shown, "%04X", key);
        putText(10, 20, shown, profile.mono ? 0x02 : 0x17);
        switch (key & 0xFF) {
            case 'q': {
                terminalStop();
                // The machine may still hold the front end: it must leave the
                // terminal alone now and give no more keys.
                fe->refresh();
                fe->pause(1);
                fe->pollKeys();
                fe->machineEnds(0);
                bool more = fe->waitKey(&key);
                terminalStop();
                std::fprintf(out, "stopped, waitKey %s\n", more ? "true" : "false");
                std::fclose(out);
                return 0;
            }
            case 'h':
                conSetCursorType(CURSOR_HIDDEN);
                break;
            case 'n':
                conSetCursorType(CURSOR_NORMAL);
                break;
            case 'l':
                conTextAttr(0x07);
                conClrScr();
                for (int i = 1; i <= 30; ++i) {
                    conPrintf("DOS line %d\r\n", i);
                }
                break;
            case 't':
                conTextAttr(0x07);
                conClrScr();
                conPuts("The top line\r\n");
                break;
            case 'A':
                std::abort();
            case 'S':
                storeThroughNull();
                break;
            default:
                break;
        }
    }
    terminalStop();
    return 1;
}
