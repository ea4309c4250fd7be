// Terminal input to BIOS key words: bytes, escape sequences and curses codes.
#include <curses.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/frontends/terminal.h"
#include "platform/pc/cp437.h"
#include "platform/pc/utf8.h"

namespace kvterm {

namespace {

// Scan codes of the US keyboard by ASCII character 0x20-0x7E.
constexpr uint8_t ASCII_SCAN[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

enum { MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4 };

// The keys that arrive as sequences, before modifiers.
enum class Named { Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del, BackTab };

struct NamedScans {
    uint8_t plain, ctrl, alt;
};
// Indexed by Named; Shift gives the plain code, as the BIOS does.
constexpr NamedScans NAMED_SCANS[] = {
    {0x48, 0x8D, 0x98}, {0x50, 0x91, 0xA0}, {0x4B, 0x73, 0x9B}, {0x4D, 0x74, 0x9D},
    {0x47, 0x77, 0x97}, {0x4F, 0x75, 0x9F}, {0x49, 0x84, 0x99}, {0x51, 0x76, 0xA1},
    {0x52, 0x92, 0xA2}, {0x53, 0x93, 0xA3}, {0x0F, 0x94, 0xA5},
};

InputEvent key(uint16_t bios) {
    return {InputKind::Key, bios};
}

InputEvent namedKey(Named k, int mods) {
    const NamedScans& s = NAMED_SCANS[static_cast<int>(k)];
    uint8_t scan = (mods & MOD_CTRL) ? s.ctrl : (mods & MOD_ALT) ? s.alt : s.plain;
    return key(static_cast<uint16_t>(scan << 8));
}

// F1..F12 with modifiers; Ctrl-F4 and Ctrl-F5 change the disk and Ctrl-F6
// takes a picture: they are never keys of the PC's.
InputEvent functionKey(int n, int mods) {
    if (n >= 4 && n <= 6 && (mods & MOD_CTRL) && !(mods & (MOD_ALT | MOD_SHIFT))) {
        static constexpr InputKind KINDS[] = {InputKind::CycleDisk, InputKind::EjectDisk,
                                              InputKind::Picture};
        return {KINDS[n - 4], 0};
    }
    int scan;
    if (n <= 10) {
        int base = (mods & MOD_CTRL)    ? 0x5E
                   : (mods & MOD_ALT)   ? 0x68
                   : (mods & MOD_SHIFT) ? 0x54
                                        : 0x3B;
        scan = base + n - 1;
    } else {
        int base = (mods & MOD_CTRL)    ? 0x89
                   : (mods & MOD_ALT)   ? 0x8B
                   : (mods & MOD_SHIFT) ? 0x87
                                        : 0x85;
        scan = base + n - 11;
    }
    return key(static_cast<uint16_t>(scan << 8));
}

// xterm's modifier parameter: 1 + shift 1 + alt 2 + ctrl 4 (meta 8 counted as alt).
int modsFromParam(int p) {
    if (p < 2) {
        return 0;
    }
    int m = p - 1;
    return (m & 7) | ((m & 8) ? MOD_ALT : 0);
}

// What the last part of a sequence or a curses code names: a key of the
// cursor block, a function key (both take modifiers), or one key word.
struct KeyName {
    enum class Type : uint8_t { Block, Function, Word } type;
    Named block;
    uint16_t value;  // Function: its number; Word: the key word
};
constexpr KeyName block(Named k) {
    return {KeyName::Type::Block, k, 0};
}
constexpr KeyName fkey(int n) {
    return {KeyName::Type::Function, Named::Up, static_cast<uint16_t>(n)};
}
constexpr KeyName word(uint16_t bios) {
    return {KeyName::Type::Word, Named::Up, bios};
}

InputEvent press(const KeyName& k, int mods) {
    switch (k.type) {
        case KeyName::Type::Block:
            return namedKey(k.block, mods);
        case KeyName::Type::Function:
            return functionKey(k.value, mods);
        case KeyName::Type::Word:
            break;
    }
    return key(k.value);
}

// Control characters; the letters (Ctrl-A ... Ctrl-Z) follow from their keys.
struct ControlForm {
    uint8_t byte;
    uint16_t bios;
};
constexpr ControlForm CONTROL_FORMS[] = {
    {0x08, 0x0E08}, {0x7F, 0x0E08}, {0x09, 0x0F09}, {0x0A, 0x1C0D}, {0x0D, 0x1C0D}, {0x1B, 0x011B},
    {0x00, 0x0300}, {0x1C, 0x2B1C}, {0x1D, 0x1B1D}, {0x1E, 0x071E}, {0x1F, 0x0C1F},
};

// Sequences ending in a letter: CSI A, SS3 P, CSI 1;5S ...
struct LetterForm {
    uint8_t final;
    KeyName name;
};
constexpr LetterForm LETTER_FORMS[] = {
    {'A', block(Named::Up)},
    {'B', block(Named::Down)},
    {'C', block(Named::Right)},
    {'D', block(Named::Left)},
    {'H', block(Named::Home)},
    {'F', block(Named::End)},
    {'P', fkey(1)},
    {'Q', fkey(2)},
    {'R', fkey(3)},
    {'S', fkey(4)},
    {'Z', block(Named::BackTab)},
    {'M', word(0x1C0D)},  // keypad Enter in application mode
};

// CSI n ~, the vt220 style; the numbers of F1-F12 skip 16 and 22.
struct TildeForm {
    int number;
    KeyName name;
};
constexpr TildeForm TILDE_FORMS[] = {
    {1, block(Named::Home)}, {7, block(Named::Home)}, {2, block(Named::Ins)},
    {3, block(Named::Del)},  {4, block(Named::End)},  {8, block(Named::End)},
    {5, block(Named::PgUp)}, {6, block(Named::PgDn)}, {11, fkey(1)},
    {12, fkey(2)},           {13, fkey(3)},           {14, fkey(4)},
    {15, fkey(5)},           {17, fkey(6)},           {18, fkey(7)},
    {19, fkey(8)},           {20, fkey(9)},           {21, fkey(10)},
    {23, fkey(11)},          {24, fkey(12)},
};
// rxvt ends the same numbers in ^ for Ctrl, $ for Shift and @ for both.
struct TildeFinal {
    uint8_t final;
    int mods;
};
constexpr TildeFinal TILDE_FINALS[] = {
    {'~', 0}, {'^', MOD_CTRL}, {'$', MOD_SHIFT}, {'@', MOD_CTRL | MOD_SHIFT}};

// curses' own codes for keys.
struct CursesForm {
    int code;
    KeyName name;
    int mods;
};
constexpr CursesForm CURSES_FORMS[] = {
    {KEY_UP, block(Named::Up), 0},
    {KEY_DOWN, block(Named::Down), 0},
    {KEY_LEFT, block(Named::Left), 0},
    {KEY_RIGHT, block(Named::Right), 0},
    {KEY_HOME, block(Named::Home), 0},
    {KEY_FIND, block(Named::Home), 0},
    {KEY_A1, block(Named::Home), 0},
    {KEY_END, block(Named::End), 0},
    {KEY_SELECT, block(Named::End), 0},
    {KEY_C1, block(Named::End), 0},
    {KEY_PPAGE, block(Named::PgUp), 0},
    {KEY_A3, block(Named::PgUp), 0},
    {KEY_NPAGE, block(Named::PgDn), 0},
    {KEY_C3, block(Named::PgDn), 0},
    {KEY_IC, block(Named::Ins), 0},
    {KEY_DC, block(Named::Del), 0},
    {KEY_BTAB, block(Named::BackTab), MOD_SHIFT},
    {KEY_SLEFT, block(Named::Left), MOD_SHIFT},
    {KEY_SRIGHT, block(Named::Right), MOD_SHIFT},
    {KEY_SHOME, block(Named::Home), MOD_SHIFT},
    {KEY_SEND, block(Named::End), MOD_SHIFT},
    {KEY_SDC, block(Named::Del), MOD_SHIFT},
    {KEY_SIC, block(Named::Ins), MOD_SHIFT},
    {KEY_BACKSPACE, word(0x0E08), 0},
    {KEY_ENTER, word(0x1C0D), 0},
};

// The extended names ncurses builds from xterm's modifiers: kLFT5 is
// Ctrl-Left, kDC3 Alt-Del.
struct ExtendedForm {
    const char* prefix;
    Named key;
};
constexpr ExtendedForm EXTENDED_FORMS[] = {
    {"kUP", Named::Up},    {"kDN", Named::Down}, {"kLFT", Named::Left}, {"kRIT", Named::Right},
    {"kHOM", Named::Home}, {"kEND", Named::End}, {"kPRV", Named::PgUp}, {"kNXT", Named::PgDn},
    {"kIC", Named::Ins},   {"kDC", Named::Del},
};

bool letterKey(uint8_t final, int mods, InputEvent* out) {
    for (const LetterForm& form : LETTER_FORMS) {
        if (form.final == final) {
            *out = press(form.name, mods);
            return true;
        }
    }
    return false;
}

bool tildeKey(int n, int mods, InputEvent* out) {
    for (const TildeForm& form : TILDE_FORMS) {
        if (form.number == n) {
            *out = press(form.name, mods);
            return true;
        }
    }
    return false;
}

// Parses "n;m" parameters; missing ones are 1.
void parseParams(const uint8_t* p, size_t len, int* first, int* second) {
    int values[2] = {1, 1};
    int index = 0;
    bool any = false;
    int v = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i == len || p[i] == ';') {
            if (index < 2 && any) {
                values[index] = v;
            }
            ++index;
            v = 0;
            any = false;
        } else if (p[i] >= '0' && p[i] <= '9') {
            v = v * 10 + (p[i] - '0');
            if (v > 9999) {
                v = 9999;
            }
            any = true;
        }
    }
    *first = values[0];
    *second = values[1];
}

// The key of a whole CSI or SS3 sequence (`intro` [ or O, then the
// parameter bytes, then `final`); false for one that is no key.
bool sequenceKey(uint8_t intro, const uint8_t* params, size_t len, uint8_t final, InputEvent* out) {
    int first, second;
    parseParams(params, len, &first, &second);
    // A private marker (< = > ?) opens replies and SGR mouse reports, never
    // a key; nor is a cursor position report (ESC [ row ; col R), whose row a
    // function key never has.
    if ((len > 0 && params[0] >= 0x3C) ||
        (intro == '[' && final >= 'P' && final <= 'S' && first != 1)) {
        return false;
    }
    if (intro == 'O') {
        // Old xterms put the modifier before the letter (ESC O 5 S).
        return letterKey(final, modsFromParam(len > 0 ? first : 1), out);
    }
    for (const TildeFinal& t : TILDE_FINALS) {
        if (t.final == final) {
            return tildeKey(first, modsFromParam(second) | t.mods, out);
        }
    }
    if (final == 'M') {
        return false;  // CSI params M is a mouse report
    }
    return letterKey(final, modsFromParam(second), out);
}

// ESC ] (OSC), ESC P (DCS), ESC _ (APC), ESC ^ (PM), ESC X (SOS).
bool isStringIntro(uint8_t c) {
    return c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X';
}

// A control string longer than this is not waited for: it was typed.
constexpr size_t MAX_STRING_BYTES = 4096;

// The index after the BEL or ESC \ that ends a control string begun before
// `from`, or 0 when the bytes end first.
size_t stringEnd(const uint8_t* b, size_t from, size_t n) {
    for (size_t k = from; k < n && k - from < MAX_STRING_BYTES; ++k) {
        if (b[k] == 0x07) {
            return k + 1;
        }
        if (b[k] == 0x1B && k + 1 < n && b[k + 1] == '\\') {
            return k + 2;
        }
    }
    return 0;
}

// One step of decoding: `used` bytes that make at most one event; none used
// means that the bytes end too soon to tell, and more are waited for.
struct Step {
    size_t used;
    bool hasEvent;
    InputEvent event;
};
constexpr Step WAIT{0, false, {}};
Step skip(size_t used) {
    return {used, false, {}};
}
Step give(size_t used, InputEvent event) {
    return {used, true, event};
}
// The bytes were not the sequence they began as: Esc, then the rest as typed.
Step escKeyAlone() {
    return give(1, key(0x011B));
}

// ESC followed by [ or O.
Step sequenceStep(const uint8_t* b, size_t n, bool final) {
    uint8_t intro = b[1];
    size_t j = 2;
    if (intro == '[' && j < n && b[j] == '[') {
        // The Linux console's F1-F5: ESC [ [ A..E.
        if (j + 1 == n) {
            return final ? escKeyAlone() : WAIT;
        }
        uint8_t f = b[j + 1];
        return f >= 'A' && f <= 'E' ? give(j + 2, functionKey(f - 'A' + 1, 0)) : skip(j + 2);
    }
    if (intro == '[' && j < n && b[j] == 'M') {
        // An X10 mouse report: ESC [ M and three bytes of button and
        // position, whatever those bytes are.
        if (j + 4 > n) {
            return final ? skip(n) : WAIT;
        }
        return skip(j + 4);
    }
    size_t paramStart = j;
    while (j < n && b[j] >= 0x20 && b[j] <= 0x3F) {
        ++j;
    }
    if (j >= n) {
        return final ? escKeyAlone() : WAIT;
    }
    if (b[j] < 0x40 || b[j] > 0x7E) {
        return escKeyAlone();
    }
    InputEvent event{};
    if (sequenceKey(intro, b + paramStart, j - paramStart, b[j], &event)) {
        return give(j + 1, event);
    }
    return skip(j + 1);  // sequences the machine has no key for are dropped whole
}

Step escapeStep(const uint8_t* b, size_t n, bool final) {
    if (n == 1) {
        return final ? escKeyAlone() : WAIT;
    }
    uint8_t intro = b[1];
    if (isStringIntro(intro)) {
        // A terminal's reply as a control string (a colour or a version
        // report) runs to BEL or ESC \ and is dropped whole.
        if (size_t end = stringEnd(b, 2, n)) {
            return skip(end);
        }
        return !final && n < MAX_STRING_BYTES ? WAIT : escKeyAlone();
    }
    if (intro == '[' || intro == 'O') {
        return sequenceStep(b, n, final);
    }
    // Alt and a digit arrive as Esc and the digit in one burst.
    if (intro >= '1' && intro <= '9') {
        InputEvent insert{InputKind::InsertDisk, 0};
        insert.disk = intro - '0';
        return give(2, insert);
    }
    return escKeyAlone();
}

// A character of the PC's above ASCII, typed in UTF-8.
Step utf8Step(const uint8_t* b, size_t n, bool final) {
    Utf8Char c = utf8Decode(b, n);
    if (c.status == Utf8Status::Incomplete) {
        return final ? skip(n) : WAIT;
    }
    if (c.status == Utf8Status::Invalid) {
        return skip(c.length);
    }
    int pc = cp437FromUnicode(c.codePoint);
    uint16_t k = pc >= 0x80 ? biosKeyForByte(static_cast<uint8_t>(pc)) : 0;
    return k != 0 ? give(c.length, key(k)) : skip(c.length);
}

// terminfo's names of function keys, "kf28".
bool functionKeyName(const char* name, InputEvent* out) {
    int n = 0;
    const char* p = name + 2;
    while (*p >= '0' && *p <= '9' && n < 100) {
        n = n * 10 + (*p++ - '0');
    }
    return *p == '\0' && n >= 1 && n <= 60 && decodeCursesKey(KEY_F(n), nullptr, out);
}

}  // namespace

uint16_t biosKeyForByte(uint8_t ch) {
    for (const ControlForm& form : CONTROL_FORMS) {
        if (form.byte == ch) {
            return form.bios;
        }
    }
    if (ch >= 0x01 && ch <= 0x1A) {
        return static_cast<uint16_t>(ASCII_SCAN['a' + ch - 1 - 0x20] << 8 | ch);
    }
    if (ch >= 0x20 && ch < 0x7F) {
        return static_cast<uint16_t>(ASCII_SCAN[ch - 0x20] << 8 | ch);
    }
    // A CP437 character the keyboard has no key for, as Alt and the keypad type
    // it: no scan code.
    if (ch >= 0x80) {
        return ch;
    }
    return 0;
}

size_t decodeBytes(const uint8_t* b, size_t n, bool final, std::vector<InputEvent>* out) {
    size_t i = 0;
    while (i < n) {
        Step step = b[i] == 0x1B  ? escapeStep(b + i, n - i, final)
                    : b[i] < 0x80 ? give(1, key(biosKeyForByte(b[i])))
                                  : utf8Step(b + i, n - i, final);
        if (step.used == 0) {
            break;
        }
        if (step.hasEvent) {
            out->push_back(step.event);
        }
        i += step.used;
    }
    return i;
}

std::vector<InputEvent> decodeBytes(const std::string& bytes) {
    std::vector<InputEvent> out;
    decodeBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true, &out);
    return out;
}

bool decodeCursesKey(int code, const char* name, InputEvent* out) {
    if (code >= 0 && code < 256) {
        uint16_t k = biosKeyForByte(static_cast<uint8_t>(code));
        *out = key(k);
        return k != 0;
    }
    // terminfo numbers the modified function keys on: 13-24 Shift, 25-36 Ctrl,
    // 37-48 Ctrl-Shift, 49-60 Alt.
    if (code >= KEY_F(1) && code <= KEY_F(60)) {
        int n = code - KEY_F(0);
        static constexpr int MODS[5] = {0, MOD_SHIFT, MOD_CTRL, MOD_CTRL | MOD_SHIFT, MOD_ALT};
        *out = functionKey((n - 1) % 12 + 1, MODS[(n - 1) / 12]);
        return true;
    }
    if (code == KEY_RESIZE) {
        *out = {InputKind::Resize, 0};
        return true;
    }
    for (const CursesForm& form : CURSES_FORMS) {
        if (form.code == code) {
            *out = press(form.name, form.mods);
            return true;
        }
    }
    // Extended keys have codes curses hands out as it meets them: their
    // terminfo names are all there is to go by.
    if (!name) {
        return false;
    }
    if (name[0] == 'k' && name[1] == 'f' && name[2] >= '1' && name[2] <= '9') {
        return functionKeyName(name, out);
    }
    for (const ExtendedForm& e : EXTENDED_FORMS) {
        size_t len = std::strlen(e.prefix);
        if (std::strncmp(name, e.prefix, len) == 0) {
            const char* digit = name + len;
            if (digit[0] >= '2' && digit[0] <= '9' && digit[1] == '\0') {
                *out = namedKey(e.key, modsFromParam(digit[0] - '0'));
                return true;
            }
        }
    }
    return false;
}

int nextDiskForCycle(int diskCount, int inserted) {
    if (diskCount <= 0) {
        return -1;
    }
    if (inserted < 0 || inserted + 1 >= diskCount) {
        return 0;
    }
    return inserted + 1;
}

std::string driveLine(int diskCount, int inserted, bool pictureKey) {
    if (diskCount <= 0) {
        return pictureKey ? "Ctrl-F6 picture" : "";
    }
    std::string line = inserted < 0 ? "A: no disk"
                                    : "A: disk " + std::to_string(inserted + 1) + " of " +
                                          std::to_string(diskCount);
    int last = diskCount > 9 ? 9 : diskCount;
    std::string alt = last == 1 ? "Alt-1 disk 1" : "Alt-1.." + std::to_string(last) + " disk N";
    // Short, so that the line keeps room for more keys within 80 columns.
    std::vector<std::string> hints = {"Ctrl-F4 next disk", "Ctrl-F5 eject", alt};
    if (pictureKey) {
        hints[0] = "Ctrl-F4 next";
        hints.push_back("Ctrl-F6 picture");
    }
    for (const std::string& h : hints) {
        line += "  " + h;
    }
    return line;
}

int firstRowShown(int lines, bool titleBar, int cursorRow) {
    if (lines >= 25) {
        return 0;
    }
    if (titleBar) {
        return 1;
    }
    return cursorRow >= 25 ? 1 : 0;
}

bool isTitleBar(const uint8_t* video) {
    uint8_t attribute = video[1];
    if ((attribute & 0x70) == 0) {
        return false;
    }
    bool text = false;
    for (int col = 0; col < 80; ++col) {
        if (video[col * 2 + 1] != attribute) {
            return false;
        }
        uint8_t ch = video[col * 2];
        text = text || (ch != ' ' && ch != 0);
    }
    return text;
}

std::string titleText(const std::vector<std::string>& parts) {
    std::string title;
    for (const std::string& p : parts) {
        if (p.empty()) {
            continue;
        }
        if (!title.empty()) {
            title += "  |  ";
        }
        title += p;
    }
    return title;
}

}  // namespace kvterm
