// The line editor and the file-name character filter.
#include <cstring>
#include <string>
#include <vector>

#include "tests/screen/screen_fixture.h"

namespace screentest {
namespace {

using namespace kvtest;

// The directory field: 64 columns at screen column 8, row 7.
constexpr int FIELD_LEFT = 8, FIELD_ROW = 7, FIELD_WIDTH = 64;

// Each test queues keys in keys.keys, runs editLine and then inspects keys.moments, which holds
// the screen as it stood at each wait for a key. Moment i shows the effect of the first i keys, so
// moment 0 is the field before any key has acted.
class Editor : public ScreenTest {
   protected:
    // The destination directory's buffer: 79 characters and the terminator.
    char text[80] = {};
    // The sub-window's offsets count from the page window's corner at column 5, row 3, so 3 and 4
    // lead to column 8, row 7, which the FIELD constants must match. The cursor is hidden
    // beforehand so that a test can tell whether editLine puts the earlier shape back.
    void SetUp() override {
        ScreenTest::SetUp();
        conSetCursorType(CURSOR_HIDDEN);
        openPageWindow();
        openSubWindow(3, 4, FIELD_WIDTH, 1);
    }
    // Clearing all 80 bytes first leaves nothing of the previous text behind the new one. At most
    // 79 characters are copied, so the last byte stays the terminator and a longer text is cut.
    void setText(const std::string& s) {
        std::memset(text, 0, sizeof text);
        std::strncpy(text, s.c_str(), sizeof text - 1);
    }
    static std::string field(const Moment& m) {
        return m.row(FIELD_ROW, FIELD_LEFT, FIELD_LEFT + FIELD_WIDTH - 1);
    }
    // Turns a screen column into a 1-based column of the field: 8 gives 1 and 71 gives 64.
    static int cursorColumn(const Moment& m) { return m.cursorCol - FIELD_LEFT + 1; }
};

// The typed keys must finish with one that ends the edit, Enter or Esc, and hold none after it,
// because the test expects the queue to be used up exactly.
struct EditCase {
    const char* what;
    const char* start;
    std::vector<uint16_t> typed;
    const char* result;
    int endKey;
    int allowSpace;
    int maxLength;
};

// The cursor starts behind the last character, which the results rely on. In "the maximum length
// holds", F is refused because five characters are there, G likewise after Home, Backspace has
// nothing before it, Del takes the A, and only then does H fit, which gives HBCDE.
const EditCase EDIT_CASES[] = {
    {"insertion never overwrites",
     "C:\\KVNIMBRA",
     {HOME, RIGHT, RIGHT, RIGHT, key('X'), ENTER},
     "C:\\XKVNIMBRA",
     KEY_ENTER,
     0,
     79},
    {"the whole directory can be typed",
     "",
     {key('C'), key(':'), key('\\'), key('K'), key('V'), key('N'), key('I'), key('M'), key('B'),
      key('R'), key('A'), ENTER},
     "C:\\KVNIMBRA",
     KEY_ENTER,
     0,
     79},
    {"Backspace at the start does nothing",
     "ABC",
     {HOME, BACKSPACE, ENTER},
     "ABC",
     KEY_ENTER,
     0,
     79},
    {"Del at the end does nothing", "ABC", {DEL, ENTER}, "ABC", KEY_ENTER, 0, 79},
    {"Backspace removes before the cursor",
     "ABC",
     {LEFT, BACKSPACE, ENTER},
     "AC",
     KEY_ENTER,
     0,
     79},
    {"Del removes under the cursor", "ABC", {HOME, DEL, ENTER}, "BC", KEY_ENTER, 0, 79},
    {"Left at the start stays", "ABC", {HOME, LEFT, key('Z'), ENTER}, "ZABC", KEY_ENTER, 0, 79},
    {"Right at the end stays", "ABC", {RIGHT, key('Z'), ENTER}, "ABCZ", KEY_ENTER, 0, 79},
    {"End after Home", "ABC", {HOME, END, key('Z'), ENTER}, "ABCZ", KEY_ENTER, 0, 79},
    {"Right moves one place", "ABC", {HOME, RIGHT, key('Z'), ENTER}, "AZBC", KEY_ENTER, 0, 79},
    {"Esc keeps the edits",
     "C:\\KVNIMBRA",
     {BACKSPACE, BACKSPACE, key('X'), ESC},
     "C:\\KVNIMBX",
     KEY_ESC,
     0,
     79},
    {"refused characters and keys",
     "",
     {key('"'),    key('*'),    key('+'),    key(','), key('/'), key(';'), key('<'), key('='),
      key('>'),    key('?'),    key('['),    key(']'), key('^'), key('|'), SPACE,    TAB,
      key('\x01'), key('\x1f'), key('\x7f'), scan(72), scan(80), scan(59), ENTER},
     "",
     KEY_ENTER,
     0,
     79},
    {"a space only where allowed", "A", {SPACE, key('B'), ENTER}, "A B", KEY_ENTER, 1, 79},
    {"national characters are accepted",
     "",
     {key('\x82'), key('\xff'), ENTER},
     "\x82\xff",
     KEY_ENTER,
     0,
     79},
    {"the maximum length holds",
     "ABCDE",
     {key('F'), HOME, key('G'), BACKSPACE, DEL, key('H'), ENTER},
     "HBCDE",
     KEY_ENTER,
     0,
     5},
    {"removing makes room again",
     "ABCDE",
     {BACKSPACE, key('F'), key('G'), ENTER},
     "ABCDF",
     KEY_ENTER,
     0,
     5},
};

TEST_F(Editor, KeysEditTheText) {
    for (const EditCase& c : EDIT_CASES) {
        setText(c.start);
        // Assigning replaces the whole queue, so keys left over by a failed case cannot run into
        // the next one.
        keys.keys.assign(c.typed.begin(), c.typed.end());
        EXPECT_EQ(editLine(c.maxLength, text, c.allowSpace), c.endKey) << c.what;
        EXPECT_STREQ(text, c.result) << c.what;
        EXPECT_TRUE(keys.keys.empty()) << c.what;
        EXPECT_EQ(consoleCursorShape(), CURSOR_HIDDEN) << c.what;
    }
}

TEST_F(Editor, FieldShowsTheTextWithTheCursorOnItsPosition) {
    fillScreenWithPattern();
    Video before = video();
    setText("C:\\KVNIMBRA");
    keys.type({HOME, RIGHT, RIGHT, RIGHT, key('X'), END, BACKSPACE, ENTER});
    // This goes into the keyboard's own buffer, apart from the scripted keys. If the editor
    // accepted it, a Q would turn up in the text and in the views compared below.
    keyboardPush(key('Q'));  // typed ahead: discarded
    editLine(79, text, 0);
    EXPECT_STREQ(text, "C:\\XKVNIMBR");

    struct Step {
        const char* shown;
        int cursor;
    };
    // One entry for each wait. The text has 11 characters, so the cursor starts in column 12; Home
    // and three times Right bring it to 4, the inserted X pushes it to 5, End goes to 13 behind 12
    // characters, and Backspace returns it to 12. The last entry is the wait that receives Enter.
    const Step steps[] = {
        {"C:\\KVNIMBRA", 12},  {"C:\\KVNIMBRA", 1},  {"C:\\KVNIMBRA", 2},
        {"C:\\KVNIMBRA", 3},   {"C:\\KVNIMBRA", 4},  {"C:\\XKVNIMBRA", 5},  // on the K again
        {"C:\\XKVNIMBRA", 13}, {"C:\\XKVNIMBR", 12},  // no trace of the removed A
    };
    // This has to stop the test on a mismatch, since the loop indexes the moments by step number.
    ASSERT_EQ(keys.moments.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Moment& m = keys.moments[i];
        std::string shown = steps[i].shown;
        // The expected text is padded to all 64 columns, so a character left standing after a
        // removal is caught too.
        EXPECT_EQ(field(m), shown + std::string(FIELD_WIDTH - shown.size(), ' ')) << i;
        EXPECT_EQ(cursorColumn(m), steps[i].cursor) << i;
        EXPECT_EQ(m.cursorRow, FIELD_ROW) << i;
        EXPECT_EQ(m.cursorShape, CURSOR_NORMAL) << i;
        for (int c = FIELD_LEFT; c < FIELD_LEFT + FIELD_WIDTH; ++c) {
            ASSERT_EQ(m.attrAt(c, FIELD_ROW), 0x71) << i << " column " << c;
        }
    }
    // Nothing outside the field changes.
    expectUnchangedOutside(before, video(), FIELD_LEFT, FIELD_ROW, FIELD_LEFT + FIELD_WIDTH - 1,
                           FIELD_ROW);
}

// With 79 characters in place X, Y and Z are refused and Backspace at the start removes nothing.
// After End, Backspace frees one place, which 1 takes, and 2 is refused again. The result is the
// first 78 characters and a 1, with the terminator still in the last byte.
TEST_F(Editor, SeventyNineCharactersNeverGrow) {
    std::string full;
    for (int i = 0; i < 79; ++i) {
        full += static_cast<char>('A' + i % 26);
    }
    setText(full);
    keys.type(
        {key('X'), HOME, key('Y'), BACKSPACE, key('Z'), END, BACKSPACE, key('1'), key('2'), ENTER});
    editLine(79, text, 0);
    EXPECT_EQ(std::string(text), full.substr(0, 78) + "1");
    EXPECT_EQ(text[79], '\0');
}

// A text longer than the field scrolls sideways; the cursor always stays
// inside the field and nothing is written past it.
TEST_F(Editor, LongTextScrollsAroundTheCursor) {
    fillScreenWithPattern();
    openPageWindow();
    openSubWindow(3, 4, FIELD_WIDTH, 1);
    // Taken after the windows are opened, because opening the page window clears its rectangle and
    // that must not count as a change made by the editor.
    Video before = video();
    std::string full;
    for (int i = 0; i < 79; ++i) {
        full += static_cast<char>('a' + i % 26);
    }
    setText(full);
    std::vector<uint16_t> typed = {HOME};
    for (int i = 0; i < 64; ++i) {
        typed.push_back(RIGHT);
    }
    typed.push_back(BACKSPACE);
    typed.push_back(ENTER);
    keys.keys.assign(typed.begin(), typed.end());
    editLine(79, text, 0);

    // Here first is the 0-based index of the leftmost character shown and cursor a 1-based column,
    // so the cursor's index in the text is first + cursor - 1. The lambda refers to full itself,
    // so the erase before the last call changes what that call expects.
    auto expectView = [&](size_t moment, int first, int cursor) {
        const Moment& m = keys.moments[moment];
        std::string shown = full.substr(first, FIELD_WIDTH);
        shown.resize(FIELD_WIDTH, ' ');
        EXPECT_EQ(field(m), shown) << "moment " << moment;
        EXPECT_EQ(cursorColumn(m), cursor) << "moment " << moment;
        EXPECT_EQ(m.cursorRow, FIELD_ROW) << "moment " << moment;
    };
    // The cursor stands at index 79, behind the text, and 79 - 16 + 1 is column 64. Only 63
    // characters are left from index 16 on; the blank under the cursor fills the field.
    expectView(0, 16, 64);  // at the end: the tail, cursor in the last column
    expectView(1, 0, 1);    // Home
    expectView(64, 0, 64);  // 63 times Right: still the first 64 characters
    expectView(65, 1, 64);  // one more: the field moves by one
    // Backspace at position 64 removes the 64th character; the field does
    // not move while the cursor stays inside it.
    full.erase(63, 1);
    expectView(66, 1, 63);
    EXPECT_EQ(std::string(text), full);

    // Every recorded wait is checked, not just the final screen, so a stray write that a later
    // redraw covers up is still found.
    for (const Moment& m : keys.moments) {
        expectUnchangedOutside(before, m.video, FIELD_LEFT, FIELD_ROW, FIELD_LEFT + FIELD_WIDTH - 1,
                               FIELD_ROW);
    }
}

// The view depends on the cursor as well as on the length: a cursor behind the last character
// needs a column of its own, so 64 characters show whole only while the cursor is on one of them.
TEST_F(Editor, TextOfTheFieldsWidthShowsWholeUnlessTheCursorIsPastIt) {
    struct Case {
        int length;
        std::vector<uint16_t> typed;
        int first, cursor;  // of the view at the last wait
    };
    // The Backspace cases show the view moving back when room appears. From 65 characters one is
    // removed, leaving 64 with the cursor behind them, and the view must start at index 1 with the
    // cursor in column 64. One more Left puts the cursor on the last character, and the view
    // returns to index 0.
    const Case cases[] = {
        {63, {}, 0, 64},      // fits with the cursor after it
        {64, {}, 1, 64},      // cursor after the 64th character
        {64, {LEFT}, 0, 64},  // on the last character: all of it shows
        {64, {HOME}, 0, 1},       {64, {LEFT, END}, 1, 64},
        {65, {BACKSPACE}, 1, 64}, {65, {BACKSPACE, LEFT}, 0, 64},
    };
    for (const Case& c : cases) {
        std::string full;
        for (int i = 0; i < c.length; ++i) {
            full += static_cast<char>('0' + i % 10);
        }
        setText(full);
        keys.moments.clear();
        keys.keys.assign(c.typed.begin(), c.typed.end());
        keys.keys.push_back(ENTER);
        editLine(79, text, 0);
        // The last moment is the wait that receives Enter, so it shows the field after all the
        // case's other keys.
        const Moment& m = keys.moments.back();
        std::string now = text;
        std::string shown = now.substr(c.first, FIELD_WIDTH);
        shown.resize(FIELD_WIDTH, ' ');
        EXPECT_EQ(field(m), shown) << c.length << " +" << c.typed.size();
        EXPECT_EQ(cursorColumn(m), c.cursor) << c.length << " +" << c.typed.size();
        EXPECT_EQ(screenRow(FIELD_ROW + 1, 1, 80).substr(0, 4), "    ");
    }
}

TEST_F(Editor, F3EndsTheProgramWithAClearedScreen) {
    setText("C:\\KVN");
    keys.type({key('X'), F3, ENTER});
    EXPECT_EQ(exitCodeOf([&] { editLine(79, text, 0); }), 0);
    // Enter is still queued, which shows that F3 ended the edit at once without another key being
    // read.
    EXPECT_EQ(keys.keys.size(), 1u);
    expectLeftWithClearedScreen();
}

TEST(TextEdits, InsertAndDeleteMoveTheTerminatorToo) {
    struct Case {
        const char* start;
        int character;  // 0: delete
        int position;
        const char* result;
    };
    const Case cases[] = {
        {"abc", 'X', 0, "Xabc"}, {"abc", 'X', 1, "aXbc"}, {"abc", 'X', 3, "abcX"},
        {"", 'X', 0, "X"},       {"abc", 0, 0, "bc"},     {"abc", 0, 2, "ab"},
        {"abc", 0, 3, "abc"},  // at the terminator nothing is removed
        {"a", 0, 0, ""},
    };
    for (const Case& c : cases) {
        char buffer[8] = {};
        std::strcpy(buffer, c.start);
        // The longest result, abcX, fills indexes 0 to 4 with its terminator, so a shift that
        // stops at the terminator cannot reach index 6.
        buffer[6] = '#';  // beyond the text: must not move
        char* r = c.character ? insertCharAt(buffer, c.character, c.position)
                              : deleteCharAt(buffer, c.position);
        EXPECT_EQ(r, buffer);
        EXPECT_STREQ(buffer, c.result) << c.start << " " << c.position;
        EXPECT_EQ(buffer[6], '#');
    }
}

// The 18 accepted and 14 refused signs, with 52 letters and 10 digits, make up all 94 characters
// from 33 to 126. The refused ones are also tried with the second argument set, which admits the
// space and nothing else tested here.
TEST(NameChars, TheAcceptedSetExactly) {
    const std::string accepted = "\\:.$%`'-@{}()~!#&_";
    const std::string refused = "\"*+,/;<=>?[]^|";
    EXPECT_EQ(accepted.size(), 18u);
    for (char c : accepted) {
        EXPECT_EQ(isNameChar(c, 0), 1) << c;
    }
    for (char c : refused) {
        EXPECT_EQ(isNameChar(c, 0), 0) << c;
        EXPECT_EQ(isNameChar(c, 1), 0) << c;
    }
    int printable = 0;
    for (int c = 33; c <= 126; ++c) {
        // The sum works as a count because isNameChar returns exactly 1 or 0. A total of 80 rules
        // out any accepted character beyond those listed.
        printable += isNameChar(c, 0);
    }
    EXPECT_EQ(printable, 26 + 26 + 10 + 18);
    for (int c = 'A'; c <= 'Z'; ++c) {
        EXPECT_EQ(isNameChar(c, 0), 1);
        EXPECT_EQ(isNameChar(c + 32, 0), 1);
    }
    for (int c = '0'; c <= '9'; ++c) {
        EXPECT_EQ(isNameChar(c, 0), 1);
    }
    for (int c = 0; c <= 31; ++c) {
        EXPECT_EQ(isNameChar(c, 1), 0) << c;
    }
    EXPECT_EQ(isNameChar(127, 1), 0);
    for (int c = 128; c <= 255; ++c) {
        EXPECT_EQ(isNameChar(c, 0), 1) << c;
        // Where char is signed, a byte such as 0x82 arrives as -126, so negative values down to
        // -128 must be accepted like 128 to 255.
        EXPECT_EQ(isNameChar(static_cast<signed char>(c), 0), 1) << c << " as a signed char";
    }
    EXPECT_EQ(isNameChar(' ', 0), 0);
    EXPECT_EQ(isNameChar(' ', 1), 1);
}

TEST(NameChars, FileStems) {
    struct Case {
        const char* name;
        const char* stem;
    };
    // Refused characters are dropped before the limit of eight applies: "J. Smith-Jones" loses its
    // space, and the first eight of what remains are "J.Smith-". A name with nothing acceptable
    // gives an empty stem, not a null pointer.
    const Case cases[] = {
        {"J. Smith-Jones", "J.Smith-"},
        {"", ""},
        {"Ann", "Ann"},
        {"ABCDEFGHIJ", "ABCDEFGH"},
        {"a*b?c/d e", "abcde"},
        {"M\x81ller", "M\x81ller"},
        {"  ++  ", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(nameToFileStem(c.name), c.stem) << c.name;
    }
    // A stem is valid only until the next call, so a caller that needs two at once must copy the
    // first.
    const char* first = nameToFileStem("Ann");
    EXPECT_EQ(nameToFileStem("Bob"), first);  // one buffer, overwritten
    EXPECT_STREQ(first, "Bob");
}

}  // namespace
}  // namespace screentest
