// The filter engine over text streams on drive C.
#include <string>
#include <utility>
#include <vector>

#include "cfg_test.h"

using cfgtest::CfgMachine;
using cfgtest::crlf;

namespace {

std::vector<std::pair<std::string, uint16_t>> seen;

const char* recordingRoutine(const char* line, uint16_t index, Update&) {
    seen.emplace_back(line, index);
    return line;
}

class FilterFile : public CfgMachine {
   protected:
    Update update;

    // One pass from C:\IN.TXT to C:\OUT.TXT; returns the pass's result.
    int pass(const std::string& input, const char* keyword, LineRoutine routine) {
        put("IN.TXT", input);
        seen.clear();
        DosStream* in = dosFopen("C:\\IN.TXT", "rt");
        DosStream* out = dosFopen("C:\\OUT.TXT", "wt");
        EXPECT_NE(in, nullptr);
        EXPECT_NE(out, nullptr);
        int result = filterFile(in, out, keyword, routine, update);
        EXPECT_EQ(dosFclose(in), 0);
        dosFclose(out);
        return result;
    }
};

TEST_F(FilterFile, EmptyInput) {
    update.lineHandled = 1;
    EXPECT_EQ(pass("", "*", recordingRoutine), 1);
    EXPECT_EQ(get("OUT.TXT"), "");
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(update.lineHandled, 0);
}

TEST_F(FilterFile, CopiesAsDosText) {
    EXPECT_EQ(pass("A\r\nB\nC\r\n\r\nD\x1aGARBAGE\r\n", nullptr, nullptr), 1);
    EXPECT_EQ(get("OUT.TXT"), "A\r\nB\r\nC\r\n\r\nD");
}

// Without a routine the keyword is not looked at (an empty one would assert).
TEST_F(FilterFile, NoRoutineIgnoresKeyword) {
    EXPECT_EQ(pass("X\n", "", nullptr), 1);
    EXPECT_EQ(get("OUT.TXT"), "X\r\n");
}

TEST_F(FilterFile, MatchIndexCountsMatchingLinesOnly) {
    EXPECT_EQ(
        pass("ECHO 1\nECHO 2\nREM\nCLS\nPATH C:\\\nECHO\npath=D:\\\n", "PATH=", recordingRoutine),
        1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("PATH C:\\\n"), uint16_t(0)));
    EXPECT_EQ(seen[1], std::make_pair(std::string("path=D:\\\n"), uint16_t(1)));
}

TEST_F(FilterFile, LongLineComesInPieces) {
    std::string first = "REM " + std::string(251, 'x');
    std::string second = "PATH=C:\\" + std::string(37, 'y');
    ASSERT_EQ(first.size(), 255u);
    ASSERT_EQ(second.size(), 45u);
    EXPECT_EQ(pass(first + second + "\n", "*", recordingRoutine), 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, first);
    EXPECT_EQ(seen[1].first, second + "\n");
    // The keyword can match the second piece on its own.
    EXPECT_EQ(pass(first + second + "\n", "PATH=", recordingRoutine), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, second + "\n");
    EXPECT_EQ(get("OUT.TXT"), crlf(first + second + "\n"));
}

TEST_F(FilterFile, DroppedLinesAreLeftOut) {
    EXPECT_EQ(
        pass("SET A=1\nSET KVT_USER=X\nset kvt_user=Y\nECHO\n", "SET KVT_USER=", dropLineRoutine),
        1);
    EXPECT_EQ(get("OUT.TXT"), "SET A=1\r\nECHO\r\n");
    EXPECT_EQ(update.lineHandled, 1);
    EXPECT_EQ(pass("SET A=1\n", "SET KVT_USER=", dropLineRoutine), 1);
    EXPECT_EQ(update.lineHandled, 0);
}

// Each pass reads its input from the start.
TEST_F(FilterFile, EveryPassRewinds) {
    put("IN.TXT", "L1\nL2\n");
    DosStream* in = dosFopen("C:\\IN.TXT", "rt");
    DosStream* out = dosFopen("C:\\OUT.TXT", "wt");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(filterFile(in, out, nullptr, nullptr, update), 1);
    EXPECT_EQ(filterFile(in, out, nullptr, nullptr, update), 1);
    dosFclose(in);
    dosFclose(out);
    EXPECT_EQ(get("OUT.TXT"), "L1\r\nL2\r\nL1\r\nL2\r\n");
}

// The text inserted after a line without a line end starts a line of its own,
// after the whole line: the file's end, or the last piece of a long line.
TEST_F(FilterFile, InsertionAfterUnendedLine) {
    std::strcpy(update.lineParam, "set X=1\n");
    EXPECT_EQ(pass("ECHO\nPATH C:\\DOS", "PATH=", insertLineRoutine), 1);
    EXPECT_EQ(get("OUT.TXT"), "ECHO\r\nPATH C:\\DOS\r\nset X=1\r\n");

    std::string longPath = "PATH C:\\" + std::string(260, 'D');
    EXPECT_EQ(pass(longPath + "\nECHO\n", "PATH=", insertLineRoutine), 1);
    EXPECT_EQ(get("OUT.TXT"), crlf(longPath + "\nset X=1\nECHO\n"));
}

// A NUL byte inside a line: the routines see the line up to it, but the line
// is written whole and keeps its line end instead of running into the next.
TEST_F(FilterFile, NulBytesInALineKeepTheLineWhole) {
    using namespace std::string_literals;
    struct Case {
        std::string input;
        const char* keyword;
        LineRoutine routine;
        const char* param;
        std::string output;
    } cases[] = {
        {"ECHO A\0B\nREM\n"s, nullptr, nullptr, "", "ECHO A\0B\r\nREM\r\n"s},
        {"A\0\0\nB\0"s, nullptr, nullptr, "", "A\0\0\r\nB\0"s},
        {"PATH C:\\DOS\0X\nECHO\n"s, "PATH=", insertLineRoutine, "set X=1\n",
         "PATH C:\\DOS\0X\r\nset X=1\r\nECHO\r\n"s},
        {"PATH C:\\DOS\0X\nECHO\n"s, "PATH=", pathLineRoutine, "C:\\KV",
         "PATH C:\\KV;C:\\DOS\0X\r\nECHO\r\n"s},
        {"SET A=1\0X\nECHO\n"s, "SET A=", setLineRoutine, "set A=2\n", "set A=2\r\nECHO\r\n"s},
        {"SET A=1\0X\nECHO\n"s, "SET A=", dropLineRoutine, "", "ECHO\r\n"s},
    };
    for (const Case& c : cases) {
        std::strcpy(update.lineParam, c.param);
        EXPECT_EQ(pass(c.input, c.keyword, c.routine), 1);
        EXPECT_EQ(get("OUT.TXT"), c.output) << c.input;
    }
}

TEST_F(FilterFile, FailedWriteEndsThePass) {
    std::string input;
    for (int i = 0; i < 200; ++i) {
        input += "ECHO LINE " + std::to_string(i) + "\n";
    }
    put("IN.TXT", input);
    DosStream* in = dosFopen("C:\\IN.TXT", "rt");
    DosStream* out = dosFopen("C:\\OUT.TXT", "wt");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    dosFullAfter('C', 100);
    EXPECT_EQ(filterFile(in, out, nullptr, nullptr, update), 0);
    dosFclose(in);
    dosFclose(out);
    dosClearFaults();
    EXPECT_LE(get("OUT.TXT").size(), 100u);
}

}  // namespace
