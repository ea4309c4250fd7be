// The outside programs of the installation as programs of the emulated PC.
// KVN.EXE only plays its hardware test: a screen of its own for a moment and
// the exit code the machine profile gives.  instdonn deletes the one file its
// arguments name, and only when they name it the way HWTEST.BAT does.
#include "platform/programs/outside_programs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/pc/console.h"
#include "platform/pc/machine.h"

namespace {

// Draws a text-mode test screen, deletes one doubly named file, and registers both actions as
// runnable programs. kvnMain settles its colours and macro name before it touches the screen, then
// draws bars, frame and steps and returns the profile's exit code. The drawing helpers share the
// console's current window and text attribute: those that narrow the window put it back to full
// screen, because the others count columns and rows from the screen's corner. Screen updates and
// pauses go through the machine's front end and are skipped when there is none. instdonnMain draws
// nothing and reports through its exit code and standard output.
enum { STEP_PAUSE_MS = 450, RESULT_PAUSE_MS = 1200 };
// Screen coordinates of the frame itself, 50 columns by 12 rows; the inside runs over columns 17
// to 64 and rows 8 to 17.
enum { BOX_LEFT = 16, BOX_TOP = 7, BOX_RIGHT = 65, BOX_BOTTOM = 18 };

// Text-mode attribute bytes, background in the high half and foreground in the low: 0x1E is yellow
// on blue.
struct KvnColours {
    int bar;
    int body;
    int frame;
    int highlight;
};
const KvnColours colourMap = {0x70, 0x17, 0x1F, 0x1E};
// The "Secondary" colour map, for monochrome displays.
const KvnColours secondaryMap = {0x70, 0x07, 0x0F, 0x70};

// Text-mode output, as these programs' runtime writes it.
void write(int handle, const std::string& text) {
    dosStdWriteText(handle, text.data(), text.size());
}

// Without a front end this returns at once, so such a run takes no time over its pauses.
void pauseFor(int ms) {
    if (machineFrontEnd() != nullptr) {
        machineFrontEnd()->pause(ms);
    }
}

void refresh() {
    if (machineFrontEnd() != nullptr) {
        machineFrontEnd()->refresh();
    }
}

// Compares without regard to the case of ASCII letters; other characters must match exactly.
bool sameText(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
        char cb = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
        if (ca != cb) {
            return false;
        }
    }
    // The loop ends at the shorter text, so equality needs both to be at their terminator: "KV"
    // against "KVN" compares '\0' with 'N' and fails.
    return *a == *b;
}

// Returns a pointer into path, just past the last backslash or colon: "A:MONOTST.KV" gives
// "MONOTST.KV", and a path ending in a backslash gives an empty name.
const char* baseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '\\' || *p == ':') {
            base = p + 1;
        }
    }
    return base;
}

// Clearing a one-row window colours the whole row without printing into its last column, which
// could scroll the screen.
void fillRow(int row, int attr) {
    conWindow(1, row, SCREEN_COLS, row);
    conTextAttr(attr);
    conClrScr();
    conWindow(1, 1, SCREEN_COLS, SCREEN_ROWS);
}

void putAt(int col, int row, int attr, const char* text) {
    conTextAttr(attr);
    conGotoXY(col, row);
    conPuts(text);
}

// Centres within the 48 columns inside the frame. A text of 25 characters starts at 17 + (48 - 25)
// / 2 = 28; one longer than 48 would overwrite the frame.
void centreAt(int row, int attr, const char* text) {
    int width = BOX_RIGHT - BOX_LEFT - 1;
    int col = BOX_LEFT + 1 + (width - static_cast<int>(std::strlen(text))) / 2;
    putAt(col, row, attr, text);
}

void drawFrame(const KvnColours& c) {
    conWindow(BOX_LEFT, BOX_TOP, BOX_RIGHT, BOX_BOTTOM);
    conTextAttr(c.frame);
    conClrScr();
    conWindow(1, 1, SCREEN_COLS, SCREEN_ROWS);
    // CP437 double-line box.
    for (int col = BOX_LEFT + 1; col < BOX_RIGHT; ++col) {
        conGotoXY(col, BOX_TOP);
        conPutch(0xCD);
        conGotoXY(col, BOX_BOTTOM);
        conPutch(0xCD);
    }
    // The sides, like the lines above, leave out the corners, which get their own characters last.
    for (int row = BOX_TOP + 1; row < BOX_BOTTOM; ++row) {
        conGotoXY(BOX_LEFT, row);
        conPutch(0xBA);
        conGotoXY(BOX_RIGHT, row);
        conPutch(0xBA);
    }
    conGotoXY(BOX_LEFT, BOX_TOP);
    conPutch(0xC9);
    conGotoXY(BOX_RIGHT, BOX_TOP);
    conPutch(0xBB);
    conGotoXY(BOX_LEFT, BOX_BOTTOM);
    conPutch(0xC8);
    conGotoXY(BOX_RIGHT, BOX_BOTTOM);
    conPutch(0xBC);
}

// What MONOTST.KV asks for: the secondary colour map and the macro to run.
bool readMonoMacro(const char* path, bool* secondary, std::string* macro) {
    DosStream* file = dosFopen(path, "rt");
    if (file == nullptr) {
        return false;
    }
    char line[128];
    while (dosFgets(line, sizeof line, file) != nullptr) {
        // Cutting the line end lets the exact comparison below match; a last line without one
        // stays whole.
        line[std::strcspn(line, "\r\n")] = '\0';
        if (std::strcmp(line, "ColorMap(\"Secondary\")") == 0) {
            *secondary = true;
        }
        const char* exec = "ExecMacro(\"";
        size_t n = std::strlen(exec);
        // Takes the text up to the next quote, so a later ExecMacro line replaces an earlier one.
        // Without a closing quote, or without such a line, macro keeps the caller's value.
        if (std::strncmp(line, exec, n) == 0) {
            const char* start = line + n;
            const char* end = std::strchr(start, '"');
            if (end != nullptr) {
                macro->assign(start, static_cast<size_t>(end - start));
            }
        }
    }
    dosFclose(file);
    return true;
}

}  // namespace

int kvnMain(int argc, char** argv) {
    if (argc < 2) {
        write(1, "KVN: hardware test only; name its macro, as in KVN.EXE HWTESTN.KV\n");
        return 0;
    }
    const char* macroFile = argv[1];
    std::string macro = macroFile;
    // A monochrome mode selects the secondary map by itself; the macro file can only switch it on,
    // never off.
    bool secondary = consoleVideoMode() == VIDEO_MODE_MONO;
    // Only this file is opened. Any other macro name is just shown on the screen, whether or not
    // such a file exists.
    if (sameText(baseName(macroFile), "MONOTST.KV")) {
        if (!readMonoMacro(macroFile, &secondary, &macro)) {
            write(2, std::string("KVN: macro file ") + macroFile + " not found\n");
            return 3;
        }
    }
    const KvnColours& c = secondary ? secondaryMap : colourMap;

    conSetCursorType(CURSOR_HIDDEN);
    conWindow(1, 1, SCREEN_COLS, SCREEN_ROWS);
    conTextAttr(c.body);
    conClrScr();
    fillRow(1, c.bar);
    putAt(2, 1, c.bar, "Kestrove Nimbra");
    // The 13 characters end at column SCREEN_COLS - 2, clear of the right edge.
    putAt(SCREEN_COLS - 14, 1, c.bar, "Hardware Test");
    fillRow(SCREEN_ROWS, c.bar);
    putAt(2, SCREEN_ROWS, c.bar, "Please wait while your system is tested");
    drawFrame(c);
    centreAt(BOX_TOP + 2, c.highlight, "Hardware test in progress");
    std::string macroLine = "Macro: " + macro;
    // Forty characters fit the 48 inside the frame; "Macro: " takes 7 of them, leaving 33 for the
    // name.
    if (macroLine.size() > 40) {
        macroLine.resize(40);
    }
    centreAt(BOX_TOP + 3, c.frame, macroLine.c_str());
    refresh();

    static const char* const steps[] = {"Processor", "Memory", "Disk drives",
                                        "Display and keyboard"};
    // The four steps fill rows 12 to 15 and the result stands on row 17, so a sixth step would
    // collide with it.
    int row = BOX_TOP + 5;
    for (const char* step : steps) {
        char text[48];
        // Pads or cuts the name to exactly 26 characters, columns 24 to 49, so that "tested" lines
        // up at column 51.
        std::snprintf(text, sizeof text, "%-26.26s", step);
        putAt(BOX_LEFT + 8, row, c.frame, text);
        // Shows the name before its pause; "tested" appears with the next refresh, for the last
        // step the one after the result is written.
        refresh();
        pauseFor(STEP_PAUSE_MS);
        putAt(BOX_LEFT + 8 + 27, row, c.frame, "tested");
        ++row;
    }
    int code = machineProfile().hardwareTestExit;
    centreAt(BOX_BOTTOM - 1, c.highlight,
             code == 0 ? "All tests passed." : "One of the tests failed.");
    refresh();
    pauseFor(RESULT_PAUSE_MS);

    // Leave the screen as a DOS program should: plain and with a cursor.
    conWindow(1, 1, SCREEN_COLS, SCREEN_ROWS);
    conTextAttr(0x07);
    conClrScr();
    conSetCursorType(CURSOR_NORMAL);
    return code;
}

// The count is checked first, so no argument is read that isn't there: the program's name and five
// words make 6. The three marker words must match in case as well.
int instdonnMain(int argc, char** argv) {
    if (argc != 6 || std::strcmp(argv[1], "_Please_") != 0 ||
        std::strcmp(argv[2], "_delete_") != 0 || std::strcmp(argv[4], "_repeat_") != 0) {
        write(1, "instdonn: nothing deleted; use: instdonn _Please_ _delete_ FILE _repeat_ FILE\n");
        return 1;
    }
    // Compares the spelling only, ignoring case: "X.BAT" and "C:\X.BAT" count as different even if
    // they lead to the same file.
    if (!sameText(argv[3], argv[5])) {
        write(1, std::string("instdonn: nothing deleted; ") + argv[3] + " and " + argv[5] +
                     " are not the same file\n");
        return 1;
    }
    if (dosUnlink(argv[3]) != 0) {
        write(1, std::string("instdonn: cannot delete ") + argv[3] + "\n");
        return 1;
    }
    return 0;
}

// Each marker is checked by itself, so a KVN registered earlier does not keep INSTDONN from being
// added.
void registerOutsidePrograms() {
    // A program registered under one of these markers already (a test's own
    // stand-in) is left in place.
    if (registeredProgram("KVN") == nullptr) {
        registerProgram("KVN", kvnMain);
    }
    if (registeredProgram("INSTDONN") == nullptr) {
        registerProgram("INSTDONN", instdonnMain);
    }
}
