// Terminal input to BIOS key words: bytes, escape sequences and curses codes.
#include <curses.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/frontends/terminal.h"
#include "platform/pc/cp437.h"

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

// The key of a letter-final sequence: CSI A, SS3 P, CSI 1;5S ...
bool letterKey(uint8_t final, int mods, InputEvent* out) {
    switch (final) {
        case 'A':
            *out = namedKey(Named::Up, mods);
            return true;
        case 'B':
            *out = namedKey(Named::Down, mods);
            return true;
        case 'C':
            *out = namedKey(Named::Right, mods);
            return true;
        case 'D':
            *out = namedKey(Named::Left, mods);
            return true;
        case 'H':
            *out = namedKey(Named::Home, mods);
            return true;
        case 'F':
            *out = namedKey(Named::End, mods);
            return true;
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
            *out = functionKey(final - 'P' + 1, mods);
            return true;
        case 'Z':
            *out = namedKey(Named::BackTab, mods);
            return true;
        case 'M':
            *out = key(0x1C0D);
            return true;  // keypad Enter in application mode
        default:
            return false;
    }
}

// The key of CSI n ~ (vt220 style, also rxvt's ^ $ @ finals for Ctrl, Shift, both).
bool tildeKey(int n, int mods, InputEvent* out) {
    switch (n) {
        case 1:
        case 7:
            *out = namedKey(Named::Home, mods);
            return true;
        case 2:
            *out = namedKey(Named::Ins, mods);
            return true;
        case 3:
            *out = namedKey(Named::Del, mods);
            return true;
        case 4:
        case 8:
            *out = namedKey(Named::End, mods);
            return true;
        case 5:
            *out = namedKey(Named::PgUp, mods);
            return true;
        case 6:
            *out = namedKey(Named::PgDn, mods);
            return true;
        default:
            break;
    }
    static constexpr int F_CODES[12] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
    for (int i = 0; i < 12; ++i) {
        if (F_CODES[i] == n) {
            *out = functionKey(i + 1, mods);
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

int utf8Length(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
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

}  // namespace

uint16_t biosKeyForByte(uint8_t ch) {
    switch (ch) {
        case 0x08:
        case 0x7F:
            return 0x0E08;
        case 0x09:
            return 0x0F09;
        case 0x0A:
        case 0x0D:
            return 0x1C0D;
        case 0x1B:
            return 0x011B;
        case 0x00:
            return 0x0300;
        case 0x1C:
            return 0x2B1C;
        case 0x1D:
            return 0x1B1D;
        case 0x1E:
            return 0x071E;
        case 0x1F:
            return 0x0C1F;
        default:
            break;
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
        uint8_t c = b[i];
        if (c == 0x1B) {
            if (i + 1 == n) {
                if (!final) {
                    return i;
                }
                out->push_back(key(0x011B));
                ++i;
                continue;
            }
            uint8_t intro = b[i + 1];
            if (isStringIntro(intro)) {
                // A terminal's reply as a control string (a colour or a
                // version report) runs to BEL or ESC \ and is dropped whole.
                size_t end = stringEnd(b, i + 2, n);
                if (end != 0) {
                    i = end;
                    continue;
                }
                if (!final && n - i < MAX_STRING_BYTES) {
                    return i;
                }
                out->push_back(key(0x011B));
                ++i;
                continue;
            }
            if (intro == '[' || intro == 'O') {
                size_t j = i + 2;
                // The Linux console's F1-F5: ESC [ [ A..E.
                if (intro == '[' && j < n && b[j] == '[') {
                    if (j + 1 < n) {
                        uint8_t f = b[j + 1];
                        if (f >= 'A' && f <= 'E') {
                            out->push_back(functionKey(f - 'A' + 1, 0));
                        }
                        i = j + 2;
                        continue;
                    }
                    j = n;
                }
                // An X10 mouse report: ESC [ M and three bytes of button and
                // position, whatever those bytes are.
                if (intro == '[' && j < n && b[j] == 'M') {
                    if (j + 4 > n && !final) {
                        return i;
                    }
                    i = j + 4 > n ? n : j + 4;
                    continue;
                }
                size_t paramStart = j;
                while (j < n && b[j] >= 0x20 && b[j] <= 0x3F) {
                    ++j;
                }
                if (j >= n || b[j] < 0x40 || b[j] > 0x7E) {
                    if (j >= n && !final) {
                        return i;
                    }
                    // Not a sequence after all: Esc, then the rest as typed.
                    out->push_back(key(0x011B));
                    ++i;
                    continue;
                }
                int first, second;
                parseParams(b + paramStart, j - paramStart, &first, &second);
                uint8_t f = b[j];
                InputEvent ev{};
                bool known = false;
                // A private marker (< = > ?) opens replies and SGR mouse
                // reports, never a key; nor is a cursor position report
                // (ESC [ row ; col R), whose row a function key never has.
                bool reply = (j > paramStart && b[paramStart] >= 0x3C) ||
                             (intro == '[' && f >= 'P' && f <= 'S' && first != 1);
                if (reply) {
                    known = false;
                } else if (intro == 'O') {
                    // SS3 keys; old xterms put the modifier before the letter (ESC O 5 S).
                    known = letterKey(f, modsFromParam(j > paramStart ? first : 1), &ev);
                } else if (f == '~' || f == '^' || f == '$' || f == '@') {
                    int mods = modsFromParam(second);
                    if (f == '^' || f == '@') {
                        mods |= MOD_CTRL;
                    }
                    if (f == '$' || f == '@') {
                        mods |= MOD_SHIFT;
                    }
                    known = tildeKey(first, mods, &ev);
                } else if (f != 'M') {  // CSI params M is a mouse report too
                    known = letterKey(f, modsFromParam(second), &ev);
                }
                if (known) {
                    out->push_back(ev);
                }
                i = j + 1;
                continue;
            }
            // Alt and a digit arrive as Esc and the digit in one burst.
            if (intro >= '1' && intro <= '9') {
                InputEvent insert{InputKind::InsertDisk, 0};
                insert.disk = intro - '0';
                out->push_back(insert);
                i += 2;
                continue;
            }
            // Esc followed by anything else: Esc, then that.
            out->push_back(key(0x011B));
            ++i;
            continue;
        }
        if (c < 0x80) {
            out->push_back(key(biosKeyForByte(c)));
            ++i;
            continue;
        }
        int len = utf8Length(c);
        if (len == 0) {
            ++i;  // a stray continuation or invalid byte
            continue;
        }
        if (i + len > n) {
            if (!final) {
                return i;
            }
            i = n;
            break;
        }
        char32_t cp = c & (0xFF >> (len + 1));
        bool valid = true;
        for (int k = 1; k < len; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = cp << 6 | (b[i + k] & 0x3F);
        }
        if (!valid) {
            ++i;
            continue;
        }
        i += len;
        int pc = cp437FromUnicode(cp);
        if (pc >= 0x80) {
            if (uint16_t k = biosKeyForByte(static_cast<uint8_t>(pc))) {
                out->push_back(key(k));
            }
        }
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
    switch (code) {
        case KEY_UP:
            *out = namedKey(Named::Up, 0);
            return true;
        case KEY_DOWN:
            *out = namedKey(Named::Down, 0);
            return true;
        case KEY_LEFT:
            *out = namedKey(Named::Left, 0);
            return true;
        case KEY_RIGHT:
            *out = namedKey(Named::Right, 0);
            return true;
        case KEY_HOME:
        case KEY_FIND:
        case KEY_A1:
            *out = namedKey(Named::Home, 0);
            return true;
        case KEY_END:
        case KEY_SELECT:
        case KEY_C1:
            *out = namedKey(Named::End, 0);
            return true;
        case KEY_PPAGE:
        case KEY_A3:
            *out = namedKey(Named::PgUp, 0);
            return true;
        case KEY_NPAGE:
        case KEY_C3:
            *out = namedKey(Named::PgDn, 0);
            return true;
        case KEY_IC:
            *out = namedKey(Named::Ins, 0);
            return true;
        case KEY_DC:
            *out = namedKey(Named::Del, 0);
            return true;
        case KEY_BTAB:
            *out = namedKey(Named::BackTab, MOD_SHIFT);
            return true;
        case KEY_SLEFT:
            *out = namedKey(Named::Left, MOD_SHIFT);
            return true;
        case KEY_SRIGHT:
            *out = namedKey(Named::Right, MOD_SHIFT);
            return true;
        case KEY_SHOME:
            *out = namedKey(Named::Home, MOD_SHIFT);
            return true;
        case KEY_SEND:
            *out = namedKey(Named::End, MOD_SHIFT);
            return true;
        case KEY_SDC:
            *out = namedKey(Named::Del, MOD_SHIFT);
            return true;
        case KEY_SIC:
            *out = namedKey(Named::Ins, MOD_SHIFT);
            return true;
        case KEY_BACKSPACE:
            *out = key(0x0E08);
            return true;
        case KEY_ENTER:
            *out = key(0x1C0D);
            return true;
        case KEY_RESIZE:
            *out = {InputKind::Resize, 0};
            return true;
        default:
            break;
    }
    if (!name) {
        return false;
    }
    // terminfo names: "kf28" for a function key, and the extended names
    // ncurses builds from xterm's modifiers: kLFT5 is Ctrl-Left, kDC3 Alt-Del.
    if (name[0] == 'k' && name[1] == 'f' && name[2] >= '1' && name[2] <= '9') {
        int n = 0;
        const char* p = name + 2;
        while (*p >= '0' && *p <= '9' && n < 100) {
            n = n * 10 + (*p++ - '0');
        }
        if (*p == '\0' && n >= 1 && n <= 60) {
            return decodeCursesKey(KEY_F(n), nullptr, out);
        }
        return false;
    }
    static constexpr struct {
        const char* prefix;
        Named key;
    } EXTENDED[] = {
        {"kUP", Named::Up},    {"kDN", Named::Down}, {"kLFT", Named::Left}, {"kRIT", Named::Right},
        {"kHOM", Named::Home}, {"kEND", Named::End}, {"kPRV", Named::PgUp}, {"kNXT", Named::PgDn},
        {"kIC", Named::Ins},   {"kDC", Named::Del},
    };
    for (const auto& e : EXTENDED) {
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
