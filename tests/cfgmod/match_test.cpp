// The keyword matcher and the line routines, on lines held in memory.
#include <string>

#include "cfg_test.h"

using cfgtest::CfgMachine;

namespace {

struct MatchCase {
    const char* keyword;
    std::string line;
    int result;
};

TEST(MatchKeyword, Examples) {
    const MatchCase cases[] = {
        {"PATH=", "PATH=C:\\DOS\n", 0},
        {"PATH=", "path=c:\\dos\n", 0},
        {"PATH=", "   Path = C:\\DOS\n", 0},
        {"PATH=", "PATH C:\\DOS;C:\\UTIL\n", 0},
        {"PATH=", "PATHS=C:\\\n", 1},
        {"PATH=", "@PATH C:\\DOS\n", 1},
        {"PATH=", "REM PATH=C:\\DOS\n", 1},
        {"PATH=", "PATH", 1},
        {"SET PATH=", "set path=%PATH%;C:\\X\n", 0},
        {"SET PATH=", "SET   PATH=C:\\X\n", 0},
        {"SET PATH=", "SET\tPATH=C:\\X\n", 0},
        {"SET PATH=", "SETPATH=C:\\X\n", 1},
        {"SET PATH=", "SET PATHS=C:\\X\n", 1},
        {"BUFFERS=", "buffers = 20\n", 0},
        {"*", "", 0},
        {"*", "\n", 0},
        // PATH= with an empty value still sets the path; PATH alone, with
        // or without blanks and a line end, only shows it.
        {"PATH=", "PATH=\n", 0},
        {"PATH=", "PATH\n", 1},
        {"PATH=", "PATH  \t\n", 1},
        {"PATH=", "PATH =\n", 0},
        {"PATH=", "PATH", 1},
        {"PATH=", "PATH=", 0},
        {"PATH=", "", 1},
        {"PATH=", "PAT", 1},
        // A keyword without "=" matches a word that only begins with it.
        {"SET KVT", "SET KVT_EMS=5\n", 0},
        {"FILES=", "Files 15\n", 0},
        {"BUFFERS=", "BUFFERSHIGH=5\n", 1},
        {"BUFFERS=", "REM BUFFERS=40\n", 1},
        {"SET KVNIMBRA=", "set kvnimbra=D:\\OLD\n", 0},
        {"SET KVNIMBRA=", "SET\n", 1},
        // Vertical tab and form feed are blanks; bytes from 128 on are not.
        {"PATH=", "\v\fPATH=C:\\\n", 0},
        {"PATH=", "\xA0PATH=C:\\\n", 1},
        {"PATH=",
         "PATH\xA0"
         "C:\\\n",
         1},
        // Only a-z and A-Z are alike: DEL (0x7F) is no lower-case '_'.
        {"SET KVT_USER=", "SET KVT\x7fUSER=X\n", 1},
        {"SET KVT_USER=", "set kvt_user=X\n", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchKeyword(c.keyword, c.line.c_str()), c.result)
            << "keyword \"" << c.keyword << "\" line \"" << c.line << "\"";
    }
}

TEST(MatchKeyword, WordLength) {
    const std::pair<const char*, int> cases[] = {
        {"PATH=", 4},  {"SET PATH=", 3}, {"", 0},         {"*", 1},
        {"ABC\tD", 3}, {"=X", 0},        {"KVT_USER", 8},
    };
    for (const auto& [text, length] : cases) {
        EXPECT_EQ(keywordWordLength(text), length) << text;
    }
}

class MatchAssertion : public CfgMachine {};

// A keyword with an empty word breaks the matcher's invariant.
TEST_F(MatchAssertion, EmptyWordFailsTheAssertion) {
    for (const char* keyword : {"SET ", "", "SET  PATH="}) {
        frontEnd.errorOutput.clear();
        try {
            matchKeyword(keyword, "SET  PATH=X\n");
            ADD_FAILURE() << "no assertion for \"" << keyword << "\"";
        } catch (const ProgramExit& exit) {
            EXPECT_EQ(exit.code, 3);
        }
        EXPECT_EQ(
            frontEnd.errorOutput,
            "Assertion failed: FALSE, file CFGMOD, line 808\r\nAbnormal program termination\r\n");
    }
}

struct RoutineCase {
    std::string line;
    std::string after;
};

TEST(PathLineRoutine, EditsTheFirstPathLine) {
    const RoutineCase cases[] = {
        {"PATH=C:\\DOS;C:\\UTIL\n", "PATH=C:\\KVNIMBRA;C:\\DOS;C:\\UTIL\n"},
        {"path c:\\dos\n", "path C:\\KVNIMBRA;c:\\dos\n"},
        {"SET PATH = %PATH%;D:\\BIN\n", "SET PATH = C:\\KVNIMBRA;%PATH%;D:\\BIN\n"},
        {"PATH C:\\DOS;c:\\kvnimbra;D:\\\n", "PATH C:\\DOS;c:\\kvnimbra;D:\\\n"},
        {"PATH C:\\DOS;C:\\KVNIMBRA\n", "PATH C:\\DOS;C:\\KVNIMBRA\n"},
        {"PATH C:\\KVNIMBRA\\BIN\n", "PATH C:\\KVNIMBRA;C:\\KVNIMBRA\\BIN\n"},
        // An occurrence followed by a blank or the end of the text counts.
        {"PATH C:\\KVNIMBRA \n", "PATH C:\\KVNIMBRA \n"},
        {"PATH C:\\DOS;C:\\KVNIMBRA", "PATH C:\\DOS;C:\\KVNIMBRA"},
        // One that does not count is passed over; a later one can count.
        {"PATH C:\\KVNIMBRAX;C:\\KVNIMBRA;\n", "PATH C:\\KVNIMBRAX;C:\\KVNIMBRA;\n"},
        // A last line without a line end keeps having none.
        {"PATH C:\\DOS", "PATH C:\\KVNIMBRA;C:\\DOS"},
        // An empty value: one PATH line with the directory and its line end.
        {"PATH=\n", "PATH=C:\\KVNIMBRA\n"},
        {"PATH=", "PATH=C:\\KVNIMBRA"},
        {"SET PATH=\n", "SET PATH=C:\\KVNIMBRA\n"},
        {"PATH = \t\n", "PATH = \tC:\\KVNIMBRA\n"},
        {"  set path=\n", "  set path=C:\\KVNIMBRA\n"},
    };
    for (const auto& c : cases) {
        Update update;
        std::strcpy(update.lineParam, "C:\\KVNIMBRA");
        EXPECT_EQ(pathLineRoutine(c.line.c_str(), 0, update), c.after) << c.line;
        EXPECT_EQ(update.lineHandled, 1);
    }
}

TEST(PathLineRoutine, LaterMatchesAreLeftAlone) {
    Update update;
    std::strcpy(update.lineParam, "C:\\KVNIMBRA");
    const char* line = "PATH C:\\DOS\n";
    EXPECT_EQ(pathLineRoutine(line, 1, update), line);
    EXPECT_EQ(update.lineHandled, 1);
}

// A piece of 255 characters with a 79-character directory: the longest result.
TEST(PathLineRoutine, LongestResultFits) {
    Update update;
    std::string dirName = "C:\\" + std::string(76, 'D');
    std::string line = "PATH=" + std::string(250, 'x');
    ASSERT_EQ(line.size(), 255u);
    ASSERT_EQ(dirName.size(), 79u);
    std::strcpy(update.lineParam, dirName.c_str());
    // Composed in full (335 characters) and found too long for a batch line:
    // the line comes back as it was.
    std::string result = pathLineRoutine(line.c_str(), 0, update);
    EXPECT_EQ(result, line);
}

class PathAssertion : public CfgMachine {};

TEST_F(PathAssertion, LineWithoutPathFailsTheAssertion) {
    Update update;
    std::strcpy(update.lineParam, "C:\\KVNIMBRA");
    try {
        pathLineRoutine("ECHO X\n", 0, update);
        ADD_FAILURE() << "no assertion";
    } catch (const ProgramExit& exit) {
        EXPECT_EQ(exit.code, 3);
    }
    EXPECT_EQ(
        frontEnd.errorOutput,
        "Assertion failed: p != NULL, file CFGMOD, line 219\r\nAbnormal program termination\r\n");
}

struct SchedulerCase {
    std::string line;
    const char* param;
    uint8_t handledBefore;
    const char* result;  // nullptr: left out
    uint8_t handledAfter;
};

TEST(SchedulerLineRoutine, Cases) {
    const char* cmd = "C:\\KVNIMBRA\\KVTSCHED";
    const SchedulerCase cases[] = {
        {"\n", "", 0, "\n", 0},
        {" \t \n", cmd, 0, " \t \n", 0},
        {"", cmd, 0, "", 0},
        {"ECHO KVTSCHED\n", "", 0, "ECHO KVTSCHED\n", 0},
        {"KVTSCHED.EXE\n", "", 0, "KVTSCHED.EXE\n", 0},
        {"LH C:\\KVNIMBRA\\KVTSCHED\n", "", 0, "LH C:\\KVNIMBRA\\KVTSCHED\n", 0},
        {"SCHED\n", "", 0, "SCHED\n", 0},
        {"C:\\KVNIMBRA\\KVTSCHED\n", "", 0, nullptr, 0},
        {"kvtsched /q\n", "", 0, nullptr, 0},
        {"  D:\\OLD\\kvtSched /X /Y\n", cmd, 0, "C:\\KVNIMBRA\\KVTSCHED /X /Y\n", 1},
        {"kvtsched", cmd, 0, "C:\\KVNIMBRA\\KVTSCHED", 1},
        {"kvtsched /q\n", cmd, 1, nullptr, 1},
    };
    for (const auto& c : cases) {
        Update update;
        std::strcpy(update.lineParam, c.param);
        update.lineHandled = c.handledBefore;
        const char* result = schedulerLineRoutine(c.line.c_str(), 0, update);
        if (c.result == nullptr) {
            EXPECT_EQ(result, nullptr) << c.line;
        } else {
            ASSERT_NE(result, nullptr) << c.line;
            EXPECT_STREQ(result, c.result) << c.line;
        }
        EXPECT_EQ(update.lineHandled, c.handledAfter) << c.line;
    }
}

// The command and the rest of a 255-character piece.
TEST(SchedulerLineRoutine, LongestResultFits) {
    Update update;
    std::string cmd = "C:\\" + std::string(67, 'D') + "\\KVTSCHED";
    ASSERT_EQ(cmd.size(), 79u);
    std::string line = "KVTSCHED" + std::string(247, ' ');
    std::strcpy(update.lineParam, cmd.c_str());
    EXPECT_EQ(std::string(schedulerLineRoutine(line.c_str(), 0, update)),
              cmd + std::string(247, ' '));
}

TEST(LineRoutines, SetDropInsertKeep) {
    Update update;
    std::strcpy(update.lineParam, "set KVNIMBRA=C:\\KVNIMBRA\n");
    EXPECT_STREQ(setLineRoutine("SET KVNIMBRA=D:\\\n", 0, update), update.lineParam);
    EXPECT_EQ(update.lineHandled, 1);
    EXPECT_EQ(setLineRoutine("SET KVNIMBRA=E:\\\n", 1, update), nullptr);

    update = Update{};
    EXPECT_EQ(dropLineRoutine("SET KVT_USER=X\n", 0, update), nullptr);
    EXPECT_EQ(update.lineHandled, 1);

    update = Update{};
    std::strcpy(update.lineParam, "set X=1\n");
    EXPECT_STREQ(insertLineRoutine("PATH C:\\DOS\n", 0, update), "PATH C:\\DOS\nset X=1\n");
    EXPECT_EQ(update.lineHandled, 1);
    const char* later = "PATH C:\\UTIL\n";
    EXPECT_EQ(insertLineRoutine(later, 1, update), later);

    // The longest: a 255-character piece ending in its line end, and the text.
    std::string line = "PATH " + std::string(249, 'p') + "\n";
    std::string text = "set KVNIMBRA=C:\\" + std::string(76, 'D') + "\n";
    std::strcpy(update.lineParam, text.c_str());
    EXPECT_EQ(std::string(insertLineRoutine(line.c_str(), 0, update)), line + text);

    update = Update{};
    const char* kept = "FILES=8\n";
    EXPECT_EQ(keepLineRoutine(kept, 3, update), kept);
    EXPECT_EQ(update.lineHandled, 1);
}

}  // namespace
