// The files of a hand-off to DOSBox 0.74.  Its shell expands %variables% in
// every line of its start-up and of a batch file, and it opens a line's
// redirection before it even looks at an IF's condition; so the batch holds
// only fixed text, and the exit code travels through an environment variable
// of DOSBox's own shell rather than through a redirection on each IF line.
#include "platform/dosbox/handoff.h"

#include <cstdio>

#include "platform/pc/console.h"

namespace dosbox {

namespace {

// Opens the data file as six bare bytes: appended as a C string, it leaves no zero behind it,
// unlike the paths that follow.
const char HELPER_MAGIC[] = "KVRUN1";

// The variable of DOSBox's shell that carries the errorlevel to EXIT_NAME.
const char EXIT_VARIABLE[] = "KVRUNEXIT";

// For drive Y and RUN.DAT this gives Y:\RUN.DAT.
std::string privatePath(char privateLetter, const char* name) {
    return std::string(1, privateLetter) + ":\\" + name;
}

// BIOS cursor start and end lines (CH, CL) for the PC's shapes.
void cursorLines(int shape, unsigned char* start, unsigned char* end) {
    switch (shape) {
        case CURSOR_HIDDEN:
            *start = 0x20;  // bit 5: no cursor
            *end = 0x00;
            break;
        case CURSOR_SOLID:
            *start = 0x00;
            *end = 0x07;
            break;
        default:
            *start = 0x06;
            *end = 0x07;
            break;
    }
}

// The way back from cursorLines: 0x20 or a start below the end gives hidden, 0 to 7 spans 7 lines
// and gives solid, 6 to 7 spans 1 and gives normal. Only the low five bits count as a line number.
int shapeOfLines(unsigned char start, unsigned char end) {
    if ((start & 0x20) != 0 || (start & 0x1F) > (end & 0x1F)) {
        return CURSOR_HIDDEN;
    }
    // A cursor that fills more than half the cell is the solid one.
    return (end & 0x1F) - (start & 0x1F) >= 4 ? CURSOR_SOLID : CURSOR_NORMAL;
}

}  // namespace

bool quoteHostPath(const std::string& host, std::string* quoted, std::string* why) {
    if (host.empty() || host[0] != '/') {
        *why = "the host path " + host + " is not absolute";
        return false;
    }
    for (char c : host) {
        // Where char is signed, bytes from 0x80 up, as in UTF-8 names, would be negative and count
        // as control characters; as unsigned they pass.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '%' || c == '<' || c == '>' || c == '|' || u < 0x20 || u == 0x7F) {
            *why = "DOSBox cannot be given the host path " + host +
                   " (it holds a quotation mark, %, <, >, | or a control character)";
            return false;
        }
    }
    *quoted = "\"" + host + "\"";
    return true;
}

bool mountLine(const Mount& m, std::string* line, std::string* why) {
    std::string quoted;
    if (!quoteHostPath(m.host, &quoted, why)) {
        return false;
    }
    std::string letter(1, m.letter);
    switch (m.kind) {
        case MountKind::Folder:
            *line = "mount " + letter + " " + quoted;
            break;
        case MountKind::FloppyFolder:
            *line = "mount " + letter + " " + quoted + " -t floppy";
            break;
        case MountKind::FloppyImage:
            *line = "imgmount " + letter + " " + quoted + " -t floppy";
            break;
        // The size lists bytes per sector, sectors per track, heads and cylinders, in that order:
        // 63, 16 and 100 give "512,63,16,100".
        case MountKind::HardDiskImage:
            *line = "imgmount " + letter + " " + quoted + " -t hdd -fs fat -size 512," +
                    std::to_string(m.sectorsPerTrack) + "," + std::to_string(m.heads) + "," +
                    std::to_string(m.cylinders);
            break;
    }
    return true;
}

// The text is handed over only once every path has passed, so on false the caller's string is
// unchanged and the reason is set.
bool configText(const Plan& setup, std::string* text, std::string* why) {
    std::string quotedPrivate;
    if (!quoteHostPath(setup.privateFolder, &quotedPrivate, why)) {
        return false;
    }
    // Only the check matters here: the captures path goes into the configuration without quotes,
    // and a line break in it would start a new setting.
    std::string ignored;
    if (!quoteHostPath(setup.captures, &ignored, why)) {
        return false;
    }
    std::string t =
        "# Written by kinstall for one program; removed when it ends.\n"
        "[sdl]\n"
        "fullscreen=false\n"
        "output=surface\n"
        "autolock=false\n"
        "waitonerror=false\n"
        "[dosbox]\n"
        "language=\n"
        "machine=svga_s3\n"
        "captures=" +
        setup.captures +
        "\n"
        "memsize=16\n"
        "[render]\n"
        "frameskip=0\n"
        "[cpu]\n"
        "core=normal\n"
        "cputype=auto\n"
        "cycles=fixed " +
        std::to_string(setup.cycles) +
        "\n"
        "[mixer]\n"
        "nosound=true\n"
        "[midi]\n"
        "mpu401=none\n"
        "mididevice=none\n"
        "[sblaster]\n"
        "sbtype=none\n"
        "oplmode=none\n"
        "[gus]\n"
        "gus=false\n"
        "[speaker]\n"
        "pcspeaker=false\n"
        "tandy=off\n"
        "disney=false\n"
        "[joystick]\n"
        "joysticktype=none\n"
        "[serial]\n"
        "serial1=disabled\n"
        "serial2=disabled\n"
        "serial3=disabled\n"
        "serial4=disabled\n"
        "[dos]\n"
        "xms=true\n"
        "ems=true\n"
        "umb=true\n"
        "keyboardlayout=none\n"
        "[ipx]\n"
        "ipx=false\n"
        "[autoexec]\n"
        "@echo off\n"
        "mount " +
        std::string(1, setup.privateLetter) + " " + quotedPrivate + "\n";
    for (const Mount& m : setup.mounts) {
        std::string line;
        if (!mountLine(m, &line, why)) {
            return false;
        }
        t += line + "\n";
    }
    // Comes last because the batch lies on the private drive and tests the other drives, so all of
    // them must be mounted by then.
    t += privatePath(setup.privateLetter, BATCH_NAME) + "\n";
    *text = t;
    return true;
}

std::string startBatch(char privateLetter, const std::vector<char>& drives) {
    const std::string crlf = "\r\n";
    std::string b = "@echo off" + crlf;
    for (char d : drives) {
        // DOS finds the device NUL in any directory that exists, so this tests the drive itself,
        // even an empty one. Drive C jumps to the label noC.
        b += "if not exist " + std::string(1, d) + ":\\NUL goto no" + d + crlf;
    }
    b += privatePath(privateLetter, HELPER_NAME) + " " + privatePath(privateLetter, DATA_NAME) +
         crlf;
    // Ascending, each true line overwrites the one before: the last is the code.
    for (int code = 0; code <= 255; ++code) {
        // IF ERRORLEVEL n holds for n and everything above it. With exit code 3 the lines for 0,
        // 1, 2 and 3 hold, and the variable ends as 3.
        b += "if errorlevel " + std::to_string(code) + " set " + EXIT_VARIABLE + "=" +
             std::to_string(code) + crlf;
    }
    // The blank before the redirection sign lands in the file too, so code 3 arrives as "3 " and a
    // line break; readExitCode accepts that.
    b += std::string("echo %") + EXIT_VARIABLE + "% >" + privatePath(privateLetter, EXIT_NAME) +
         crlf;
    b += "goto end" + crlf;
    // A missing drive leaves its letter in NODRIVE_NAME and skips the helper, so no exit code is
    // written. Only the first missing drive is named, as each section jumps to the end.
    for (char d : drives) {
        b += std::string(":no") + d + crlf;
        b += std::string("echo ") + d + " >" + privatePath(privateLetter, NODRIVE_NAME) + crlf;
        b += "goto end" + crlf;
    }
    b += ":end" + crlf;
    b += "exit" + crlf;
    return b;
}

bool helperData(const Start& s, char privateLetter, std::string* data, std::string* why) {
    // This limit also lets the length fit the single byte written before the tail.
    if (s.tail.size() > TAIL_MAX) {
        *why = "its command tail is longer than DOS's " + std::to_string(TAIL_MAX) + " characters";
        return false;
    }
    if (s.tail.find_first_of("\r\n") != std::string::npos) {
        *why = "its command tail holds a line break";
        return false;
    }
    if (s.screen.size() != SCREEN_BYTES) {
        *why = "the PC's screen is not 80 by 25";
        return false;
    }
    if (s.directories.size() > 26 || s.currentDrive < 0 || s.currentDrive >= 26) {
        *why = "the PC's drives are more than DOS has letters for";
        return false;
    }
    std::string d = HELPER_MAGIC;
    // The zero is added as a char; a "\0" literal would append nothing, and the path would run
    // into the next field.
    d += privatePath(privateLetter, SCREEN_NAME) + '\0';
    d += privatePath(privateLetter, NOEXEC_NAME) + '\0';
    d += s.screen;
    unsigned char start = 0;
    unsigned char end = 0;
    cursorLines(s.cursorShape, &start, &end);
    d += static_cast<char>(s.cursorColumn);
    d += static_cast<char>(s.cursorRow);
    // End before start, the order in which readScreenBack takes them back. A solid cursor is
    // written as 07 00.
    d += static_cast<char>(end);
    d += static_cast<char>(start);
    // The count goes first, so the reader knows how many zero-ended directories follow.
    d += static_cast<char>(s.directories.size());
    for (const std::string& dir : s.directories) {
        d += dir + '\0';
    }
    d += static_cast<char>(s.currentDrive);
    d += s.program + '\0';
    d += static_cast<char>(s.tail.size());
    d += s.tail;
    for (const std::string& var : s.environment) {
        // An empty entry would put a lone zero in the list, which reads as its end and would cut
        // off the variables after it.
        if (!var.empty()) {
            d += var + '\0';
        }
    }
    d += '\0';
    // The limit covers the whole file: the screen alone takes 4000 of the 16384 bytes.
    if (d.size() > DATA_MAX) {
        *why = "its environment is larger than the " + std::to_string(DATA_MAX / 1024) +
               " KB the hand-off to DOSBox carries";
        return false;
    }
    *data = d;
    return true;
}

// Only the exact length of 4007 bytes is taken; for a cut or empty file the result is false and
// the struct stays as it was.
bool readScreenBack(const std::string& bytes, ScreenBack* s) {
    if (bytes.size() != SCREEN_BACK_BYTES) {
        return false;
    }
    auto at = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    s->cells = bytes.substr(0, SCREEN_BYTES);
    s->column = at(SCREEN_BYTES);
    s->row = at(SCREEN_BYTES + 1);
    s->shape = shapeOfLines(at(SCREEN_BYTES + 3), at(SCREEN_BYTES + 2));
    // A mode byte of 0x83 becomes 3.
    s->mode = at(SCREEN_BYTES + 4) & 0x7F;  // bit 7: the mode was set without a clear
    s->columns = at(SCREEN_BYTES + 5);
    s->rows = at(SCREEN_BYTES + 6);
    return true;
}

// Modes 2 and 3 are the 80-column colour text modes and 7 the monochrome one. The cursor must lie
// on the screen as well.
bool fitsThePc(const ScreenBack& s) {
    bool textMode = s.mode == 2 || s.mode == 3 || s.mode == 7;
    return textMode && s.columns == SCREEN_COLS && s.rows == SCREEN_ROWS &&
           s.column < SCREEN_COLS && s.row < SCREEN_ROWS;
}

int readExitCode(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    int code = 0;
    size_t digits = 0;
    // Stopping after four digits keeps the number from overflowing, while a fourth digit is still
    // seen and refused below.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
        code = code * 10 + (text[i] - '0');
        ++i;
        ++digits;
    }
    // Only the character right after the digits is looked at. "3 " gives 3; "256", "1234", "3x"
    // and an empty text give -1.
    bool rest = i == text.size() || text[i] == ' ' || text[i] == '\r' || text[i] == '\n';
    return digits > 0 && digits < 4 && rest && code <= 255 ? code : -1;
}

}  // namespace dosbox
