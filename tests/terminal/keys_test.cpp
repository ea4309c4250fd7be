// The terminal's key decoder: raw bytes and curses codes in, BIOS key words out.
#include <curses.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/frontends/headless.h"
#include "platform/frontends/terminal.h"

namespace {

using kvterm::InputEvent;
using kvterm::InputKind;

// The high byte is the scan code and the low byte the character: 0x1E61 is scan code 0x1E with 'a'
// (0x61). A key without a character, such as F3 (0x3D00), has a zero low byte.
InputEvent K(uint16_t bios) {
    return {InputKind::Key, bios};
}
// These three stand for front-end actions, not PC keys, so their key word is 0 and the kind alone
// tells them apart.
const InputEvent CYCLE{InputKind::CycleDisk, 0};
const InputEvent EJECT{InputKind::EjectDisk, 0};
const InputEvent PICTURE{InputKind::Picture, 0};
// n is the digit typed with Alt, counted from 1, unlike the inserted index in the drive tests
// below, which counts from 0.
InputEvent DISK(int n) {
    InputEvent e{InputKind::InsertDisk, 0};
    e.disk = n;
    return e;
}

// events is the full list expected, in order, so an empty one means that the bytes type nothing.
// bytes is built from a C string literal, which ends at the first NUL, so a row cannot hold a zero
// byte that way.
struct ByteCase {
    const char* what;
    std::string bytes;
    std::vector<InputEvent> events;
};

// Turns a list of events into one string, so that two lists compare in a single EXPECT_EQ and a
// failure prints both in readable form. DISK(9) becomes "disk:0000/9 ".
std::string hex(const std::vector<InputEvent>& events) {
    std::string s;
    // The longest prefix, "picture:", with four hex digits, a slash, a one-digit disk, the space
    // and the final NUL takes exactly these 16 bytes; snprintf cuts off anything longer, so a
    // longer prefix needs a larger buffer.
    char buf[16];
    for (const auto& e : events) {
        // A plain key gets no prefix. The last branch takes whatever kind is left, so a new kind
        // needs its own name here or it would compare equal to a resize.
        const char* kind = e.kind == InputKind::Key          ? ""
                           : e.kind == InputKind::CycleDisk  ? "cycle:"
                           : e.kind == InputKind::EjectDisk  ? "eject:"
                           : e.kind == InputKind::InsertDisk ? "disk:"
                           : e.kind == InputKind::Picture    ? "picture:"
                                                             : "resize:";
        std::snprintf(buf, sizeof buf, "%s%04X/%d ", kind, e.bios, e.disk);
        s += buf;
    }
    return s;
}

// The one-argument decodeBytes takes the string as all the input there is, so a lone Esc or a
// cut-off "Esc [" comes out as keys here instead of waiting for more. Many rows end in an 'x'
// (0x2D78): it shows that a terminal report is swallowed to its last byte and that typing resumes
// right after it.
TEST(TerminalKeys, RawBytesGiveBiosKeyWords) {
    // Some literals are split because a hex escape takes in all the hex digits after it: "\x1b"
    // followed directly by 1 would be read as one overlong escape, not as Esc and the digit.
    const ByteCase cases[] = {
        {"F3 (SS3)", "\x1bOR", {K(0x3D00)}},
        {"F3 (vt220)", "\x1b[13~", {K(0x3D00)}},
        {"F3 (Linux console)", "\x1b[[C", {K(0x3D00)}},
        {"F1 F10 F12", "\x1bOP\x1b[21~\x1b[24~", {K(0x3B00), K(0x4400), K(0x8600)}},
        {"Shift-F3 xterm", "\x1b[1;2R", {K(0x5600)}},
        {"Left", "\x1b[D", {K(0x4B00)}},
        {"Right", "\x1b[C", {K(0x4D00)}},
        {"Up", "\x1b[A", {K(0x4800)}},
        {"Down", "\x1b[B", {K(0x5000)}},
        {"arrows in application mode",
         "\x1bOD\x1bOC\x1bOA\x1bOB",
         {K(0x4B00), K(0x4D00), K(0x4800), K(0x5000)}},
        {"Home CSI H", "\x1b[H", {K(0x4700)}},
        {"Home SS3 H", "\x1bOH", {K(0x4700)}},
        {"Home vt220", "\x1b[1~", {K(0x4700)}},
        {"Home rxvt", "\x1b[7~", {K(0x4700)}},
        {"End CSI F", "\x1b[F", {K(0x4F00)}},
        {"End SS3 F", "\x1bOF", {K(0x4F00)}},
        {"End vt220", "\x1b[4~", {K(0x4F00)}},
        {"End rxvt", "\x1b[8~", {K(0x4F00)}},
        {"Del", "\x1b[3~", {K(0x5300)}},
        {"Ins PgUp PgDn", "\x1b[2~\x1b[5~\x1b[6~", {K(0x5200), K(0x4900), K(0x5100)}},
        {"Ctrl-Left xterm", "\x1b[1;5D", {K(0x7300)}},
        {"Shift-Tab", "\x1b[Z", {K(0x0F00)}},
        {"Backspace ^H", "\x08", {K(0x0E08)}},
        {"Backspace DEL", "\x7f", {K(0x0E08)}},
        {"Tab", "\t", {K(0x0F09)}},
        {"Enter CR", "\r", {K(0x1C0D)}},
        {"Enter LF", "\n", {K(0x1C0D)}},
        {"keypad Enter", "\x1bOM", {K(0x1C0D)}},
        {"lone Esc", "\x1b", {K(0x011B)}},
        {"Esc Esc", "\x1b\x1b", {K(0x011B), K(0x011B)}},
        {"Esc then F3", "\x1b\x1bOR", {K(0x011B), K(0x3D00)}},
        {"Esc then a letter", "\x1bq", {K(0x011B), K(0x1071)}},
        {"Esc [ cut short", "\x1b[", {K(0x011B), K(0x1A5B)}},
        {"printable with scan codes",
         "aZ1 ~\\",
         {K(0x1E61), K(0x2C5A), K(0x0231), K(0x3920), K(0x297E), K(0x2B5C)}},
        {"Ctrl-A, Ctrl-Z", "\x01\x1a", {K(0x1E01), K(0x2C1A)}},
        {"Ctrl-F4 tmux/vt220", "\x1b[14;5~", {CYCLE}},
        {"Ctrl-F4 xterm", "\x1b[1;5S", {CYCLE}},
        {"Ctrl-F4 old xterm", "\x1bO5S", {CYCLE}},
        {"Ctrl-F4 rxvt", "\x1b[14^", {CYCLE}},
        {"Ctrl-F5 vt220", "\x1b[15;5~", {EJECT}},
        {"Ctrl-F5 rxvt", "\x1b[15^", {EJECT}},
        {"Ctrl-F6 vt220", "\x1b[17;5~", {PICTURE}},
        {"Ctrl-F6 rxvt", "\x1b[17^", {PICTURE}},
        {"Shift-F6 is the PC's", "\x1b[17;2~", {K(0x5900)}},
        {"Alt-1 and Alt-9",
         "\x1b"
         "1\x1b"
         "9",
         {DISK(1), DISK(9)}},
        {"Esc then 0 is no disk key",
         "\x1b"
         "0",
         {K(0x011B), K(0x0B30)}},
        {"Shift-F5 is a key", "\x1b[15;2~", {K(0x5800)}},
        {"Alt-F4 is a key", "\x1b[1;3S", {K(0x6B00)}},
        {"Ctrl-F3 is a key", "\x1b[13;5~", {K(0x6000)}},
        {"unknown sequence dropped", "\x1b[99~x", {K(0x2D78)}},
        {"mouse report dropped whole", "\x1b[<0;1;2M", {}},
        {"SGR mouse release", "\x1b[<0;12;5mx", {K(0x2D78)}},
        {"X10 mouse report", "\x1b[M !!x", {K(0x2D78)}},
        {"X10 mouse report with high bytes", "\x1b[M\xe0\xff\x80x", {K(0x2D78)}},
        {"X10 mouse report that looks like keys", "\x1b[M\x1b[Ax", {K(0x2D78)}},
        {"urxvt mouse report", "\x1b[32;10;5Mx", {K(0x2D78)}},
        {"cursor position report", "\x1b[12;40Rx", {K(0x2D78)}},
        {"cursor position report, page form", "\x1b[?12;40;1Rx", {K(0x2D78)}},
        {"device attributes reply", "\x1b[?62;22cx", {K(0x2D78)}},
        {"secondary attributes reply", "\x1b[>41;351;0cx", {K(0x2D78)}},
        {"focus in and out", "\x1b[I\x1b[Ox", {K(0x2D78)}},
        {"colour reply ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07x", {K(0x2D78)}},
        {"colour reply ended by ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\x", {K(0x2D78)}},
        {"version reply", "\x1bP>|xterm(370)\x1b\\x", {K(0x2D78)}},
        {"unended control string is typed", "\x1b]x", {K(0x011B), K(0x1B5D), K(0x2D78)}},
        {"Shift-F3 still a key", "\x1b[1;2R", {K(0x5600)}},
        {"UTF-8 CP437 letter", "\xc3\xa9", {K(0x0082)}},       // é
        {"UTF-8 box character", "\xe2\x95\x94", {K(0x00C9)}},  // ╔
        {"UTF-8 without a CP437 glyph", "\xe2\x82\xac", {}},   // €
        {"stray continuation byte",
         "\x80"
         "a",
         {K(0x1E61)}},
        {"cut-off UTF-8 at the end", "a\xe2\x95", {K(0x1E61)}},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
    // says which one failed.
    for (const auto& c : cases) {
        EXPECT_EQ(hex(kvterm::decodeBytes(c.bytes)), hex(c.events)) << c.what;
    }
}

// The terminal reads typed UTF-8 as key scripts read theirs: a form that
// is not the shortest, a surrogate half or a value past U+10FFFF types
// nothing, and the key after it is typed all the same.
TEST(TerminalKeys, MalformedUtf8TypesNothingAsKeyScriptsRefuseIt) {
    // No expected events here: the outcome is the same for all the rows.
    struct Case {
        const char* what;
        std::string bytes;
    };
    // E0 83 87 carries the value 0xC7 in three bytes, though C3 87 does it in two. ED A0 80 works
    // out to D800, the first surrogate, and F4 90 80 80 to 110000, one past the last code point.
    const Case cases[] = {
        {"overlong Ç", "\xe0\x83\x87"},        {"overlong é", "\xe0\x82\xa9"},
        {"overlong two bytes", "\xc1\xa9"},    {"overlong four bytes", "\xf0\x80\x83\x87"},
        {"a surrogate half", "\xed\xa0\x80"},  {"past U+10FFFF", "\xf4\x90\x80\x80"},
        {"a lead byte cut short", "\xe2\x95"}, {"a lone lead byte", "\xe2"},
        {"a lead byte beyond F4", "\xf8"},
    };
    for (const Case& c : cases) {
        // The added 'a' checks that decoding recovers. After the cut-short E2 95 it stands where a
        // continuation byte should be, so it has to end the broken character and still be typed
        // itself.
        EXPECT_EQ(hex(kvterm::decodeBytes(c.bytes + "a")), hex({K(0x1E61)})) << c.what;
        std::vector<ScriptToken> tokens;
        std::string error;
        // A key script puts the bytes between quotes, so the closing quote follows the broken
        // character. The parser refuses the script, where the terminal merely drops the character.
        EXPECT_FALSE(parseKeyScript("\"" + c.bytes + "\"", &tokens, &error)) << c.what;
    }
    // The well-formed character they stand for is typed, in both.
    EXPECT_EQ(hex(kvterm::decodeBytes("\xc3\x87")), hex({K(0x0080)}));
    std::vector<ScriptToken> tokens;
    std::string error;
    ASSERT_TRUE(parseKeyScript("\"\xc3\x87\"", &tokens, &error)) << error;
    // ASSERT stops the test here, because the next line reads tokens[0]. U+00C7 is 0x80 in CP437,
    // and its key word has no scan code.
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].biosKey, 0x0080);
}

// With false as the third argument more bytes may still come. The decoder then returns how many
// bytes it has used and leaves an unfinished tail to the caller.
TEST(TerminalKeys, IncompleteSequenceWaitsForMoreUnlessFinal) {
    // All of these could still grow into something longer: "Esc [ M !" has one of the three bytes
    // that follow a mouse report's M, and the last ends in an Esc that may begin the closing ST.
    const char* prefixes[] = {"\x1b",    "\x1b[",       "\x1b[1",      "\x1b[14;",
                              "\x1bO",   "\x1b[[",      "\xe2\x95",    "\x1b[M",
                              "\x1b[M!", "\x1b]11;rgb", "\x1bP>|x\x1b"};
    for (const char* p : prefixes) {
        // Two whole keys come first, so a correct decoder types both and reports 2 used bytes,
        // stopping just before the prefix.
        std::string s = std::string("ab") + p;
        std::vector<InputEvent> out;
        size_t used =
            kvterm::decodeBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size(), false, &out);
        // p + 1 leaves out the prefix's first byte, so that a leading Esc does not reach the
        // terminal showing the test's output and act on it.
        EXPECT_EQ(used, 2u) << "prefix " << (p + 1);
        EXPECT_EQ(hex(out), hex({K(0x1E61), K(0x3062)}));
    }
    // A sequence split over two reads comes out once whole.
    std::string first = "\x1b[1", rest = "4;5~";
    std::vector<InputEvent> out;
    size_t used = kvterm::decodeBytes(reinterpret_cast<const uint8_t*>(first.data()), first.size(),
                                      false, &out);
    EXPECT_EQ(used, 0u);
    // This is the caller's part of the bargain: keep the bytes from used onwards and put the new
    // ones behind them. Here used is 0, so all three bytes of the first half are offered again.
    std::string whole = first.substr(used) + rest;
    used = kvterm::decodeBytes(reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), false,
                               &out);
    EXPECT_EQ(used, whole.size());
    EXPECT_EQ(hex(out), hex({CYCLE}));
}

TEST(TerminalKeys, CursesCodesGiveBiosKeyWords) {
    struct Case {
        int code;
        const char* name;
        // When this is false the key is to be refused, and the row's event is not looked at.
        bool known;
        InputEvent event;
    };
    // Modified function keys are numbered in steps of 12: for F4, Shift gives 4 + 12 = 16, Ctrl 4
    // + 24 = 28 and Alt 4 + 48 = 52.
    const Case cases[] = {
        {KEY_F(3), "KEY_F(3)", true, K(0x3D00)},
        {KEY_F(28), "KEY_F(28)", true, CYCLE},      // Ctrl-F4 in terminfo's numbering
        {KEY_F(16), "KEY_F(16)", true, K(0x5700)},  // Shift-F4
        {KEY_F(29), "KEY_F(29)", true, EJECT},      // Ctrl-F5
        {KEY_F(30), "KEY_F(30)", true, PICTURE},    // Ctrl-F6
        {KEY_F(52), "KEY_F(52)", true, K(0x6B00)},  // Alt-F4
        {KEY_LEFT, "KEY_LEFT", true, K(0x4B00)},
        {KEY_RIGHT, "KEY_RIGHT", true, K(0x4D00)},
        {KEY_UP, "KEY_UP", true, K(0x4800)},
        {KEY_DOWN, "KEY_DOWN", true, K(0x5000)},
        {KEY_HOME, "KEY_HOME", true, K(0x4700)},
        {KEY_FIND, "KEY_FIND", true, K(0x4700)},
        {KEY_END, "KEY_END", true, K(0x4F00)},
        {KEY_SELECT, "KEY_SELECT", true, K(0x4F00)},
        {KEY_DC, "KEY_DC", true, K(0x5300)},
        {KEY_BACKSPACE, "KEY_BACKSPACE", true, K(0x0E08)},
        {KEY_ENTER, "KEY_ENTER", true, K(0x1C0D)},
        {KEY_BTAB, "KEY_BTAB", true, K(0x0F00)},
        {KEY_RESIZE, "KEY_RESIZE", true, {InputKind::Resize, 0}},
        {'\t', "^I", true, K(0x0F09)},
        {27, "^[", true, K(0x011B)},
        // Extended keys have codes ncurses hands out as it meets them; the name is what counts.
        {KEY_MAX + 7, "kf28", true, CYCLE},
        {KEY_MAX + 8, "kLFT5", true, K(0x7300)},
        {KEY_MAX + 9, "kDC3", true, K(0xA300)},
        {KEY_MAX + 10, "kHOM2", true, K(0x4700)},
        {KEY_MAX + 11, "kxIN", false, {}},
        {KEY_MAX + 12, nullptr, false, {}},
        {KEY_MOUSE, "KEY_MOUSE", false, {}},
    };
    for (const auto& c : cases) {
        // No row expects the word 0xFFFF, so a decoder that returns true without filling in the
        // event fails the comparison.
        InputEvent got{InputKind::Key, 0xFFFF};
        bool known = kvterm::decodeCursesKey(c.code, c.name, &got);
        // One row has a null name, which must not be streamed as a string.
        EXPECT_EQ(known, c.known) << (c.name ? c.name : "(no name)");
        // A wrong answer has already been reported above, and an unknown key has no event to
        // compare. The row without a name is an unknown one, so c.name is not null inside.
        if (known && c.known) {
            EXPECT_EQ(hex({got}), hex({c.event})) << c.name;
        }
    }
}

TEST(TerminalKeys, EveryPrintableCharacterHasItsOwnAscii) {
    // Stops at 0x7E, since 0x7F is the DEL byte, which types Backspace.
    for (int ch = 0x20; ch < 0x7F; ++ch) {
        uint16_t k = kvterm::biosKeyForByte(static_cast<uint8_t>(ch));
        EXPECT_EQ(k & 0xFF, ch);
        EXPECT_NE(k >> 8, 0) << "no scan code for '" << static_cast<char>(ch) << "'";
    }
    // Characters above ASCII come as the keypad types them: without a scan
    // code, which tells 0xE0 from the prefix of an extended key.
    EXPECT_EQ(kvterm::biosKeyForByte(0xE0), 0x00E0);
    EXPECT_EQ(kvterm::biosKeyForByte(0x82), 0x0082);
}

TEST(TerminalKeys, CtrlF4GoesRoundTheSetAndNeverEmptiesTheDrive) {
    struct Case {
        // inserted and next count from 0, and -1 is an empty drive. With three disks, 2 wraps
        // round to 0; an empty drive takes disk 0, and a single disk stays in. The result is -1
        // only when there are no disks at all.
        int count, inserted, next;
    } cases[] = {
        {2, 0, 1}, {2, 1, 0}, {2, -1, 0}, {1, 0, 0}, {3, 2, 0}, {3, 1, 2}, {0, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvterm::nextDiskForCycle(c.count, c.inserted), c.next)
            << c.count << " disks, " << c.inserted << " in";
    }
}

TEST(TerminalKeys, DriveLineNamesTheDiskAndTheKeys) {
    struct Case {
        // The index counts from 0 but the line shows it from 1, so 10 of 12 reads "disk 11 of 12".
        // The Alt range ends at 9 however many disks there are, and with no disks the line is
        // empty.
        int count, inserted;
        const char* line;
    } cases[] = {
        {2, 0, "A: disk 1 of 2  Ctrl-F4 next disk  Ctrl-F5 eject  Alt-1..2 disk N"},
        {2, -1, "A: no disk  Ctrl-F4 next disk  Ctrl-F5 eject  Alt-1..2 disk N"},
        {1, 0, "A: disk 1 of 1  Ctrl-F4 next disk  Ctrl-F5 eject  Alt-1 disk 1"},
        {12, 10, "A: disk 11 of 12  Ctrl-F4 next disk  Ctrl-F5 eject  Alt-1..9 disk N"},
        {0, -1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvterm::driveLine(c.count, c.inserted), c.line);
    }
    // Room left within 80 columns for another key or two.
    EXPECT_LE(kvterm::driveLine(2, 0).size(), 66u);
}

// The third argument adds the picture key, and "next disk" then shrinks to "next" to make room.
// Without disks the picture key is all that remains.
TEST(TerminalKeys, DriveLineNamesThePictureKeyWithinEightyColumns) {
    struct Case {
        int count, inserted;
        const char* line;
    } cases[] = {
        {2, 0, "A: disk 1 of 2  Ctrl-F4 next  Ctrl-F5 eject  Alt-1..2 disk N  Ctrl-F6 picture"},
        {12, 10, "A: disk 11 of 12  Ctrl-F4 next  Ctrl-F5 eject  Alt-1..9 disk N  Ctrl-F6 picture"},
        {0, -1, "Ctrl-F6 picture"},
    };
    for (const Case& c : cases) {
        std::string line = kvterm::driveLine(c.count, c.inserted, true);
        EXPECT_EQ(line, c.line);
        // The 12-disk line is 79 characters long; with " disk" still in it, it would be 84.
        EXPECT_LE(line.size(), 80u);
    }
}

TEST(TerminalKeys, A24LineTerminalShowsTheRowsThatMatter) {
    struct Case {
        int lines;
        bool titleBar;
        int cursorRow;
        // How many rows of the PC's 25 are left out at the top. 24 lines hide one row: row 1 when
        // it is a title bar, wherever the cursor is, or when the cursor is on row 25. With the
        // cursor on row 24 and no title bar, nothing is skipped, and 25 lines or more show all the
        // rows.
        int top;
    } cases[] = {
        {25, true, 1, 0},   {30, false, 25, 0}, {24, true, 1, 1},  {24, true, 12, 1},
        {24, false, 25, 1}, {24, false, 24, 0}, {24, false, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvterm::firstRowShown(c.lines, c.titleBar, c.cursorRow), c.top)
            << c.lines << " lines, title bar " << c.titleBar << ", cursor on " << c.cursorRow;
    }
}

TEST(TerminalKeys, TitleBarIsOneColouredRowWithText) {
    // Builds a saved screen with only its first row filled: the character goes in the even byte of
    // a cell and the attribute in the odd one. Text is padded with spaces to 80 columns, so an
    // empty string gives a coloured but blank bar.
    auto row = [](uint8_t attr, const std::string& text) {
        std::vector<uint8_t> video(80 * 25 * 2, 0);
        for (int c = 0; c < 80; ++c) {
            video[c * 2] = c < static_cast<int>(text.size()) ? text[c] : ' ';
            video[c * 2 + 1] = attr;
        }
        return video;
    };
    EXPECT_TRUE(kvterm::isTitleBar(row(0x3F, "  Title").data()));
    EXPECT_TRUE(kvterm::isTitleBar(row(0x70, "Title").data()));
    EXPECT_FALSE(kvterm::isTitleBar(row(0x07, "C:\\>dir").data()));  // plain DOS text
    EXPECT_FALSE(kvterm::isTitleBar(row(0x3F, "").data()));          // a bar without text
    auto mixed = row(0x3F, "Title");
    // Byte 159 is the attribute of the row's last cell; one cell in another colour is enough for
    // the row not to count as a title bar.
    mixed[79 * 2 + 1] = 0x07;
    EXPECT_FALSE(kvterm::isTitleBar(mixed.data()));
    // An empty part is left out along with its separator, so no doubled bar appears between the
    // title and the drive line.
    EXPECT_EQ(kvterm::titleText({"Title", "", "A: disk 1 of 2"}), "Title  |  A: disk 1 of 2");
    EXPECT_EQ(kvterm::titleText({"", ""}), "");
}

}  // namespace
