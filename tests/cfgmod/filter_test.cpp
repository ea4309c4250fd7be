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
        cfgmod::TextInput* in = cfgmod::openInput("C:\\IN.TXT", update);
        cfgmod::TextOutput* out = cfgmod::openOutput("C:\\OUT.TXT", false, update);
        EXPECT_NE(in, nullptr);
        EXPECT_NE(out, nullptr);
        int result = filterFile(in, out, keyword, routine, update);
        cfgmod::closeStep(in, out, update);
        EXPECT_FALSE(update.ioFailed);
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

// A line longer than the buffer comes in pieces of 255 characters, and only
// its first piece is matched: a keyword further on is inside the line, not
// its command.  The pieces go out as they came, the line whole.
TEST_F(FilterFile, OnlyALongLinesFirstPieceIsMatched) {
    std::string first = "REM " + std::string(251, 'x');
    std::string second = "PATH=C:\\" + std::string(37, 'y');
    std::string third = "PATH C:\\DOS\n";
    ASSERT_EQ(first.size(), 255u);
    ASSERT_EQ(second.size(), 45u);
    EXPECT_EQ(pass(first + second + "\n" + third, "*", recordingRoutine), 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, first);
    EXPECT_EQ(seen[1].first, third);
    EXPECT_EQ(pass(first + second + "\n" + third, "PATH=", recordingRoutine), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(third, uint16_t(0)));
    EXPECT_EQ(get("OUT.TXT"), crlf(first + second + "\n" + third));
    // A line end that does not fit the first piece is a piece of its own.
    std::string full = "PATH C:\\" + std::string(247, 'z');
    ASSERT_EQ(full.size(), 255u);
    EXPECT_EQ(pass(full + "\r\nPATH D:\\\r\n", "PATH=", recordingRoutine), 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(full, uint16_t(0)));
    EXPECT_EQ(seen[1], std::make_pair(std::string("PATH D:\\\n"), uint16_t(1)));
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
    cfgmod::TextInput* in;
    cfgmod::TextOutput* out;
    ASSERT_TRUE(cfgmod::openStep("C:\\IN.TXT", "C:\\OUT.TXT", &in, &out, update));
    EXPECT_EQ(filterFile(in, out, nullptr, nullptr, update), 1);
    EXPECT_EQ(filterFile(in, out, nullptr, nullptr, update), 1);
    cfgmod::closeStep(in, out, update);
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

// Output goes to the disk a block at a time: a write that fails ends the
// pass with 0 when a block is written during the pass, and fails the close
// when the last one is written there.  Either way the update knows.
TEST_F(FilterFile, FailedWriteEndsThePass) {
    for (int lines : {200, 5000}) {
        std::string input;
        for (int i = 0; i < lines; ++i) {
            input += "ECHO LINE " + std::to_string(i) + "\n";
        }
        bool blockInThePass = input.size() + lines > cfgmod::TEXT_BLOCK_SIZE;
        put("IN.TXT", input);
        update = Update{};
        cfgmod::TextInput* in;
        cfgmod::TextOutput* out;
        ASSERT_TRUE(cfgmod::openStep("C:\\IN.TXT", "C:\\OUT.TXT", &in, &out, update));
        dosFullAfter('C', 100);
        EXPECT_EQ(filterFile(in, out, nullptr, nullptr, update), blockInThePass ? 0 : 1) << lines;
        EXPECT_EQ(update.ioFailed, blockInThePass) << lines;
        cfgmod::closeStep(in, out, update);
        EXPECT_TRUE(update.ioFailed) << lines;
        dosClearFaults();
        EXPECT_LE(get("OUT.TXT").size(), 100u) << lines;
    }
}

// Carriage returns: CR LF ends a line, and so does a CR that no LF follows,
// at the end of the file, before a Ctrl-Z or before another CR; every line
// goes out with CR LF.
TEST_F(FilterFile, ACarriageReturnAloneEndsALine) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;  // as the routine sees them
        std::string output;
    } cases[] = {
        {"A\rB\r", {"A\n", "B\n"}, "A\r\nB\r\n"},
        {"A\r\nB\rC", {"A\n", "B\n", "C"}, "A\r\nB\r\nC"},
        {"A\r\r\nB", {"A\n", "\n", "B"}, "A\r\n\r\nB"},
        {"A\r\x1a\rB", {"A\n"}, "A\r\n"},
        {"\r\r", {"\n", "\n"}, "\r\n\r\n"},
        {"A\n\rB\n", {"A\n", "\n", "B\n"}, "A\r\n\r\nB\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pass(c.input, "*", recordingRoutine), 1);
        std::vector<std::string> got;
        for (const auto& [line, index] : seen) {
            got.push_back(line);
        }
        EXPECT_EQ(got, c.lines) << c.input;
        EXPECT_EQ(get("OUT.TXT"), c.output) << c.input;
    }
}

// The file is read in blocks: a line end at the end of one, or a CR there
// and its LF at the start of the next, is one line end.
TEST_F(FilterFile, LineEndsAcrossTheReadBlocks) {
    const size_t block = cfgmod::TEXT_BLOCK_SIZE;
    for (size_t at : {block - 2, block - 1, block}) {
        for (std::string end : {"\r\n", "\r", "\n"}) {
            // Lines of 99 characters, then one whose line end starts at `at`.
            std::string text;
            while (at - text.size() > 100) {
                text += std::string(99, static_cast<char>('a' + text.size() % 26)) + "\r\n";
            }
            std::string before = text + std::string(at - text.size(), 'L');
            EXPECT_EQ(pass(before + end + "NEXT\r\n", "*", recordingRoutine), 1);
            EXPECT_EQ(get("OUT.TXT"), before + "\r\nNEXT\r\n") << at << " " << end.size();
            ASSERT_GE(seen.size(), 2u);
            EXPECT_EQ(seen[seen.size() - 2].first, std::string(at - text.size(), 'L') + "\n");
            EXPECT_EQ(seen.back().first, "NEXT\n");
        }
    }
}

// A line of 1,000 characters that straddles two blocks comes in its pieces,
// the first of them matched, and goes out whole.
TEST_F(FilterFile, ALongLineAcrossTheReadBlocksComesOutWhole) {
    std::string text;
    while (text.size() < cfgmod::TEXT_BLOCK_SIZE - 500) {
        text += "ECHO " + std::string(93, 'e') + "\r\n";
    }
    std::string longLine = "SET X=" + std::string(994, 'v');
    EXPECT_EQ(pass(text + longLine + "\r\nNEXT\r\n", "SET X=", recordingRoutine), 1);
    EXPECT_EQ(get("OUT.TXT"), text + longLine + "\r\nNEXT\r\n");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, longLine.substr(0, 255));
}

}  // namespace
