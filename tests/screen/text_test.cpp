// Word wrap and centred lines.
#include <string>
#include <vector>

#include "tests/screen/screen_fixture.h"

namespace screentest {
namespace {

using kvtest::screenRow;

// Windows of these tests start at screen column 11, row 5.
constexpr int LEFT = 11, TOP = 5;

struct WrapCase {
    const char* what;
    int width;
    int startCol;  // within the window, row 1
    std::vector<const char*> texts;
    std::vector<std::string> rows;  // window rows 1.., exact over the window's width
    // The cursor after the last text, counting a trailing space if one was written: "marked" fills
    // columns 1-6, its space takes column 7, and the cursor stands in column 8.
    int endCol, endRow;
};

// The text must not be longer than width: a negative count would turn into a huge unsigned length
// and the string constructor would throw.
std::string padded(const std::string& s, int width) {
    return s + std::string(width - static_cast<int>(s.size()), ' ');
}

// A word stays on the row if it ends before the last column, so width 10 takes "123456789" but not
// ten letters. A longer word first moves to a new row and then runs on: "1234567890AB" leaves row
// 1 empty, fills row 2 and puts AB on row 3. A separator that would land in the last column is
// dropped.
const WrapCase WRAP_CASES[] = {
    {"the floppy-error sentence in 20 columns",
     20,
     1,
     {"floppy disk.  Please make sure the disk marked "},
     {"floppy disk. Please", "make sure the disk", "marked"},
     8,
     3},
    {"a word of width - 1 fills the row, no space after it",
     10,
     1,
     {"123456789 abc"},
     {"123456789", "abc"},
     4,
     2},
    {"a word longer than width - 1 leaves the row above empty",
     10,
     1,
     {"1234567890AB"},
     {"", "1234567890", "AB"},
     3,
     3},
    {"leading separators give one space", 20, 1, {"  \t&word"}, {" word"}, 6, 1},
    {"an ampersand prints as a blank", 20, 1, {"Esc&Enter"}, {"Esc Enter"}, 10, 1},
    {"a mixed separator run is one space", 20, 1, {"one \r\n\t&  two\r\n"}, {"one two"}, 9, 1},
    {"an empty text writes nothing", 20, 3, {""}, {""}, 3, 1},
    {"at the last column the first word goes to the next row", 10, 10, {"ab"}, {"", "ab"}, 3, 2},
    {"a trailing space lets the next call continue the sentence",
     30,
     1,
     {"is inserted in drive ", "A:"},
     {"is inserted in drive A:"},
     24,
     1},
    {"a word that exactly uses the room drops the separator",
     10,
     4,
     {"abcdef gh"},
     {"   abcdef", "gh"},
     3,
     2},
};

class Wrap : public ScreenTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(Wrap, RowsAndCursor) {
    const WrapCase& c = GetParam();
    // The window has six rows and the longest case uses three, so nothing scrolls and the rows can
    // be compared from the top.
    conWindow(LEFT, TOP, LEFT + c.width - 1, TOP + 5);
    conTextAttr(0x1E);
    conGotoXY(c.startCol, 1);
    for (const char* t : c.texts) {
        // Each text goes on at the cursor the one before it left, which is how two calls can build
        // one sentence.
        wrapText(t);
    }
    for (size_t r = 0; r < c.rows.size(); ++r) {
        int row = TOP + static_cast<int>(r);
        EXPECT_EQ(screenRow(row, LEFT, LEFT + c.width - 1), padded(c.rows[r], c.width))
            << "row " << r + 1;
    }
    // The row below the expected ones must be blank, which catches a line break too many.
    EXPECT_EQ(screenRow(TOP + static_cast<int>(c.rows.size()), LEFT, LEFT + c.width - 1),
              std::string(c.width, ' '));
    EXPECT_EQ(conWhereX(), c.endCol);
    EXPECT_EQ(conWhereY(), c.endRow);
}

INSTANTIATE_TEST_SUITE_P(Cases, Wrap, ::testing::ValuesIn(WRAP_CASES),
                         [](const ::testing::TestParamInfo<WrapCase>& info) {
                             // GoogleTest allows just letters, digits and underscores in these
                             // names, so the index is used and not the descriptive text with its
                             // spaces.
                             return "case" + std::to_string(info.index);
                         });

using Text = ScreenTest;

TEST_F(Text, WrappedTextTakesTheCurrentAttributeAndStaysInItsWindow) {
    fillScreenWithPattern();
    Video before = video();
    conWindow(LEFT, TOP, LEFT + 19, TOP + 1);
    conTextAttr(0x4F);
    // Clearing replaces the pattern inside the window with blanks in 0x4F. Without it the pattern
    // would still show behind the short rows.
    conClrScr();
    wrapText("floppy disk.  Please make sure the disk marked ");
    // Two rows: the second line break scrolls the window, and only it.
    EXPECT_EQ(screenRow(TOP, LEFT, LEFT + 19), padded("make sure the disk", 20));
    EXPECT_EQ(screenRow(TOP + 1, LEFT, LEFT + 19), padded("marked", 20));
    EXPECT_EQ(kvtest::attrAt(LEFT, TOP), 0x4F);
    // This cell is on the row that scrolling brought in, to the right of "marked", so it shows
    // that blanks get the current attribute as well.
    EXPECT_EQ(kvtest::attrAt(LEFT + 19, TOP + 1), 0x4F);
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        for (int col = 1; col <= SCREEN_COLS; ++col) {
            if (r >= TOP && r <= TOP + 1 && col >= LEFT && col <= LEFT + 19) {
                continue;
            }
            int i = ((r - 1) * SCREEN_COLS + col - 1) * 2;
            ASSERT_EQ(videoMemory()[i], before[i]) << col << "," << r;
            ASSERT_EQ(videoMemory()[i + 1], before[i + 1]) << col << "," << r;
        }
    }
}

TEST_F(Text, WrapNeverWritesTheLastColumn) {
    conWindow(1, 1, 16, 25);
    std::string text;
    for (int i = 0; i < 60; ++i) {
        // The lengths run from 1 to 9, so each word fits a 16-column row, and the changing lengths
        // move the break to different places near the right edge.
        text += std::string(1 + i % 9, static_cast<char>('a' + i % 26)) + " ";
    }
    wrapText(text.c_str());
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(kvtest::charAt(16, r), ' ') << r;
    }
}

struct CentreCase {
    int width;
    std::string text;
    int column;
};

// The column is half the free space, rounded down, plus 1: (72 - 10) / 2 + 1 = 32, and (20 - 3) /
// 2 + 1 = 9 with the odd blank on the right. An empty text just moves the cursor to (20 - 0) / 2 +
// 1 = 11.
const CentreCase CENTRE_CASES[] = {
    {72, "0123456789", 32},
    {72, std::string(71, 'x'), 1},
    {72, std::string(72, 'x'), 1},
    {72, std::string(75, 'x'), 1},  // wider than the window: from its first column
    {76, "Kestrove Nimbra Installation", 25},
    {20, "abc", 9},
    {20, "", 11},
};

TEST_F(Text, CentreTextColumns) {
    for (const CentreCase& c : CENTRE_CASES) {
        fillScreenWithPattern();
        Video before = video();
        conWindow(5, 3, 5 + c.width - 1, 24);
        conTextAttr(0x17);
        // The cursor's row decides where the text goes, but its column 3 must have no effect on
        // the centring.
        conGotoXY(3, 4);
        centreText(c.text.c_str());
        const int row = 3 + 3;
        int n = static_cast<int>(c.text.size());
        // A text exactly as wide as the window belongs to the other branch, because writing its
        // last character carries the cursor on to the next row.
        if (n < c.width) {
            EXPECT_EQ(screenRow(row, 4 + c.column, 4 + c.column + n - 1), c.text) << c.width;
            EXPECT_EQ(conWhereX(), c.column + n) << c.text;
            EXPECT_EQ(conWhereY(), 4);
            // Nothing else on the row changes: neither cleared nor ended.
            for (int col = 1; col <= SCREEN_COLS; ++col) {
                if (col >= 4 + c.column && col < 4 + c.column + n) {
                    ASSERT_EQ(kvtest::attrAt(col, row), 0x17);
                    continue;
                }
                int i = ((row - 1) * SCREEN_COLS + col - 1) * 2;
                ASSERT_EQ(videoMemory()[i], before[i]) << col;
            }
        } else {
            EXPECT_EQ(screenRow(row, 5, 4 + c.width), c.text.substr(0, c.width)) << n;
            // What does not fit goes on in the next row: 75 characters in 72 columns leave three,
            // at screen columns 5 to 7. At exactly 72 the range is empty.
            EXPECT_EQ(screenRow(row + 1, 5, 4 + n - c.width), c.text.substr(c.width)) << n;
        }
    }
}

}  // namespace
}  // namespace screentest
