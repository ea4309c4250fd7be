// The AUTOEXEC.BAT update as a whole.
#include <string>
#include <vector>

#include "cfg_test.h"

using cfgtest::CfgMachine;
using cfgtest::crlf;

namespace {

using Names = std::vector<std::string>;

class UpdateAutoexec : public CfgMachine {
   protected:
    void run(int userNameFlag = 0, const char* userName = "", int schedulerFlag = 0) {
        EXPECT_EQ(updateAutoexec("C:\\KVNIMBRA", userNameFlag, userName, schedulerFlag), 1);
    }
};

TEST_F(UpdateAutoexec, WholeRun) {
    const std::string before =
        "PROMPT $P$G\r\nPATH C:\\DOS;C:\\WINDOWS\r\nSET TEMP=C:\\TEMP\r\nSET KVT_EXT=200\r\n"
        "C:\\OLD\\KVTSCHED /Q\r\nSET KVT_USER=OPERATOR\r\n";
    put("AUTOEXEC.BAT", before);
    run();
    EXPECT_EQ(
        get("AUTOEXEC.BAT"),
        "PROMPT $P$G\r\nPATH C:\\KVNIMBRA;C:\\DOS;C:\\WINDOWS\r\nset KVNIMBRA=C:\\KVNIMBRA\r\n"
        "set KVT_EMS=500\r\nSET TEMP=C:\\TEMP\r\n");
    EXPECT_EQ(get("AUTOEXEC.KVN"), before);
    EXPECT_EQ(files(), (Names{"AUTOEXEC.BAT", "AUTOEXEC.KVN"}));
}

TEST_F(UpdateAutoexec, NoFileGetsANewOne) {
    run();
    EXPECT_EQ(get("AUTOEXEC.BAT"),
              "path C:\\KVNIMBRA\r\nset KVNIMBRA=C:\\KVNIMBRA\r\nset KVT_USER=\r\n"
              "set KVT_EMS=500\r\n");
    EXPECT_EQ(files(), Names{"AUTOEXEC.BAT"});
}

TEST_F(UpdateAutoexec, CreateAutoexecLines) {
    struct Case {
        unsigned ems, ext;
        int scheduler;
        const char* user;
        std::string lines;
    };
    const std::string common = "path C:\\KVNIMBRA\nset KVNIMBRA=C:\\KVNIMBRA\n";
    const Case cases[] = {
        {1024, 0, 0, "", common + "set KVT_USER=\nset KVT_EMS=500\n"},
        {320, 4000, 0, "", common + "set KVT_USER=\nset KVT_EMS=320\n"},
        {0, 4000, 0, "ANN", common + "set KVT_USER=ANN\nset KVT_EXT=500\n"},
        {0, 0, 0, "", common + "set KVT_USER=\n"},
        {0, 64, 1, "", common + "set KVT_USER=\nset KVT_EXT=64\nC:\\KVNIMBRA\\KVTSCHED\n"},
    };
    for (const auto& c : cases) {
        boot(c.ems, c.ext);
        remove("AUTOEXEC.BAT");
        EXPECT_EQ(createAutoexec("C:\\KVNIMBRA", c.user, c.scheduler), 1);
        EXPECT_EQ(get("AUTOEXEC.BAT"), crlf(c.lines)) << c.lines;
    }
}

struct Case {
    const char* what;
    std::string before;  // LF line ends; written as CR LF
    std::string after;
    unsigned ems = 1024;
    unsigned ext = 0;
    int userNameFlag = 0;
    const char* userName = "";
    int schedulerFlag = 0;
};

const std::string KV = "set KVNIMBRA=C:\\KVNIMBRA\n";
const std::string EMS = "set KVT_EMS=500\n";
// A REM line's first 255 characters, the buffer's piece: what follows them
// is in the same line.
const std::string LONG_REM = "REM " + std::string(251, 'y');

TEST_F(UpdateAutoexec, Cases) {
    const Case cases[] = {
        {"no PATH line", "ECHO OFF\nCLS\n", "PATH C:\\KVNIMBRA\n" + KV + EMS + "ECHO OFF\nCLS\n"},
        {"SET PATH only", "ECHO OFF\nSET PATH=C:\\DOS\nCLS\n",
         "ECHO OFF\nSET PATH=C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS + "CLS\n"},
        {"two PATH lines", "PATH C:\\DOS\nECHO\nPATH C:\\UTIL\n",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS + "ECHO\nPATH C:\\UTIL\n"},
        {"PATH before SET PATH", "SET PATH=C:\\A\nPATH C:\\B\n",
         "SET PATH=C:\\A\nPATH C:\\KVNIMBRA;C:\\B\n" + KV + EMS},
        {"directory there, then ;", "PATH c:\\kvnimbra;C:\\DOS\n",
         "PATH c:\\kvnimbra;C:\\DOS\n" + KV + EMS},
        {"directory there, then a blank", "PATH C:\\DOS;C:\\KvNimbra \n",
         "PATH C:\\DOS;C:\\KvNimbra \n" + KV + EMS},
        {"directory there, then the line end", "PATH C:\\DOS;C:\\KVNIMBRA\n",
         "PATH C:\\DOS;C:\\KVNIMBRA\n" + KV + EMS},
        {"two KVNIMBRA lines", "PATH C:\\DOS\nset kvnimbra=D:\\OLD\nECHO\nSET KVNIMBRA=E:\\X\n",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + EMS + KV + "ECHO\n"},
        {"EMS 2048", "PATH C:\\DOS\nSET KVT_EXT=100\nset kvt_ext=5\n",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS, 2048},
        {"EMS 320", "PATH C:\\DOS\nSET KVT_EMS=100\nSET KVT_EXT=100\n",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + "set KVT_EMS=320\n", 320},
        {"extended only", "PATH C:\\DOS\nSET KVT_EMS=100\n",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + "set KVT_EXT=64\n", 0, 64},
        {"no memory", "PATH C:\\DOS\nSET KVT_EMS=1\nSET KVT_EXT=2\nECHO\n",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + "ECHO\n", 0, 0},
        {"user-name flag No", "PATH C:\\DOS\nSET KVT_USER=ANN\nset kvt_user=BOB\n",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS, 1024, 0, 0, "ANN"},
        {"user DEFAULT", "PATH C:\\DOS\nSET KVT_USER=ANN\n",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS, 1024, 0, 1, "Default"},
        {"user set", "PATH C:\\DOS\nSET KVT_USER=ANN\nSET KVT_USER=BOB\n",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS + "set KVT_USER=OPERATOR\n", 1024, 0, 1,
         "OPERATOR"},
        {"scheduler No", "PATH C:\\DOS\nC:\\KVNIMBRA\\KVTSCHED\nkvtsched /q\nKVTSCHED.EXE\n",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS + "KVTSCHED.EXE\n"},
        {"scheduler Yes, two lines", "PATH C:\\DOS\n  D:\\OLD\\KVTSCHED /A /B\nkvtsched /q\n",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS + "C:\\KVNIMBRA\\KVTSCHED /A /B\n", 1024, 0, 0,
         "", 1},
        {"all inserted, in order", "PATH C:\\DOS\nECHO\n",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + "set KVT_USER=ANN\n" + EMS +
             "C:\\KVNIMBRA\\KVTSCHED\nECHO\n",
         1024, 0, 1, "ANN", 1},
        {"empty file", "", "PATH C:\\KVNIMBRA\n" + KV + EMS},
        {"PATH= empty", "PATH=\nECHO\n", "PATH=C:\\KVNIMBRA\n" + KV + EMS + "ECHO\n"},
        {"PATH alone shows the path", "PATH\nECHO\n",
         "PATH C:\\KVNIMBRA\n" + KV + EMS + "PATH\nECHO\n"},
        {"PATH last, no line end", "ECHO\nPATH C:\\DOS",
         "ECHO\nPATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS},
        {"PATH= last, no line end", "PATH=", "PATH=C:\\KVNIMBRA\n" + KV + EMS},
        {"no PATH, last line without line end", "ECHO", "PATH C:\\KVNIMBRA\n" + KV + EMS + "ECHO"},
        {"Ctrl-Z at the end", "PATH C:\\DOS\nECHO\n\x1a",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS + "ECHO\n"},
        // "@" only hides the echo of the line: it sets the path all the same.
        {"@PATH", "@ECHO OFF\n@PATH C:\\DOS\nECHO\n",
         "@ECHO OFF\n@PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS + "ECHO\n"},
        {"blanks, then @path", "  @path c:\\dos\n", "  @path C:\\KVNIMBRA;c:\\dos\n" + KV + EMS},
        {"@SET PATH only", "@SET PATH=C:\\DOS\nECHO\n",
         "@SET PATH=C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS + "ECHO\n"},
        {"@PATH holding the directory", "@PATH C:\\DOS;C:\\KVNIMBRA\nECHO\n",
         "@PATH C:\\DOS;C:\\KVNIMBRA\n" + KV + EMS + "ECHO\n"},
        {"@REM PATH is no PATH line", "@REM PATH C:\\X\n",
         "PATH C:\\KVNIMBRA\n" + KV + EMS + "@REM PATH C:\\X\n"},
        // Only a line's first piece is matched.
        {"PATH at the 256th character of a line", LONG_REM + "PATH C:\\OLD\nPATH C:\\DOS\n",
         LONG_REM + "PATH C:\\OLD\nPATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS},
        {"SET KVNIMBRA at the 256th character", "PATH C:\\DOS\n" + LONG_REM + "SET KVNIMBRA=X\n",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS + LONG_REM + "SET KVNIMBRA=X\n"},
        {"KVTSCHED at the 256th character", "PATH C:\\DOS\n" + LONG_REM + "KVTSCHED\n",
         "PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS + LONG_REM + "KVTSCHED\n"},
    };
    for (const auto& c : cases) {
        boot(c.ems, c.ext);
        for (const auto& name : files()) {
            remove(name);
        }
        std::string before = crlf(c.before);
        put("AUTOEXEC.BAT", before);
        run(c.userNameFlag, c.userName, c.schedulerFlag);
        EXPECT_EQ(get("AUTOEXEC.BAT"), crlf(c.after)) << c.what;
        EXPECT_EQ(get("AUTOEXEC.KVN"), before) << c.what;
        EXPECT_EQ(files(), (Names{"AUTOEXEC.BAT", "AUTOEXEC.KVN"})) << c.what;
    }
}

// The files are DOS text whatever their line ends were: LF alone is read as
// a line end, CR LF is written.
TEST_F(UpdateAutoexec, LfOnlyFileBecomesDosText) {
    put("AUTOEXEC.BAT", "PATH C:\\DOS\nECHO\n");
    run();
    EXPECT_EQ(get("AUTOEXEC.BAT"), crlf("PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS + "ECHO\n"));
    EXPECT_EQ(get("AUTOEXEC.KVN"), "PATH C:\\DOS\nECHO\n");
}

// A file whose lines end in CR alone keeps every line: each CR ends its line
// as CR LF does, and the new file has CR LF throughout.
TEST_F(UpdateAutoexec, CrOnlyFileKeepsItsLines) {
    const std::string before = "@ECHO OFF\rPATH C:\\DOS\rSET KVT_USER=X\rECHO\r";
    put("AUTOEXEC.BAT", before);
    run();
    EXPECT_EQ(get("AUTOEXEC.BAT"),
              crlf("@ECHO OFF\nPATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS + "ECHO\n"));
    EXPECT_EQ(get("AUTOEXEC.KVN"), before);
}

TEST_F(UpdateAutoexec, OldBackupIsReplaced) {
    put("AUTOEXEC.KVN", "OLD BACKUP\r\n");
    put("AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
    run();
    EXPECT_EQ(get("AUTOEXEC.KVN"), "PATH C:\\DOS\r\n");
    EXPECT_EQ(files(), (Names{"AUTOEXEC.BAT", "AUTOEXEC.KVN"}));
}

// Leftovers of an interrupted run stay, and the next names are chosen: the
// read-only backup makes T2 stay behind, which shows its name.
TEST_F(UpdateAutoexec, LeftoversAndReadOnlyBackup) {
    put("INSTL1AA.AAA", "left 1");
    put("INSTL2AA.AAA", "left 2");
    put("AUTOEXEC.KVN", "OLD BACKUP\r\n");
    makeReadOnly("AUTOEXEC.KVN");
    const std::string before = "PATH C:\\DOS\r\nECHO\r\n";
    put("AUTOEXEC.BAT", before);
    run();
    EXPECT_EQ(get("AUTOEXEC.BAT"), before);
    EXPECT_EQ(get("AUTOEXEC.KVN"), "OLD BACKUP\r\n");
    EXPECT_EQ(get("INSTL1AA.AAA"), "left 1");
    EXPECT_EQ(get("INSTL2AA.AAA"), "left 2");
    EXPECT_EQ(get("INSTL2AA.AAB"), crlf("PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS + "ECHO\n"));
    EXPECT_EQ(files(), (Names{"AUTOEXEC.BAT", "AUTOEXEC.KVN", "INSTL1AA.AAA", "INSTL2AA.AAA",
                              "INSTL2AA.AAB"}));
}

TEST_F(UpdateAutoexec, LeftoversStayAfterASuccessfulRun) {
    put("INSTL1AA.AAA", "left 1");
    put("INSTL1AA.AAB", "left 1b");
    put("AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
    run();
    EXPECT_EQ(get("AUTOEXEC.BAT"), crlf("PATH C:\\KVNIMBRA;C:\\DOS\n" + KV + EMS));
    EXPECT_EQ(files(), (Names{"AUTOEXEC.BAT", "AUTOEXEC.KVN", "INSTL1AA.AAA", "INSTL1AA.AAB"}));
}

// The steps' own results.
TEST_F(UpdateAutoexec, StepResults) {
    put("A.BAT", "ECHO\r\n");
    Update update;
    EXPECT_EQ(addToPath("C:\\MISSING.BAT", "C:\\B.BAT", "C:\\KVNIMBRA", update), 0);
    EXPECT_FALSE(exists("B.BAT"));
    EXPECT_EQ(addToPath("C:\\A.BAT", "C:\\B.BAT", "C:\\KVNIMBRA", update), 1);
    EXPECT_EQ(get("B.BAT"), "PATH C:\\KVNIMBRA\r\nECHO\r\n");
    // The scheduler step gives 0 when it neither replaced nor inserted.
    EXPECT_EQ(updateScheduler("C:\\B.BAT", "C:\\C.BAT", 0, "C:\\KVNIMBRA", update), 0);
    EXPECT_EQ(updateScheduler("C:\\B.BAT", "C:\\C.BAT", 1, "C:\\KVNIMBRA", update), 1);
    EXPECT_EQ(get("C.BAT"), "PATH C:\\KVNIMBRA\r\nC:\\KVNIMBRA\\KVTSCHED\r\nECHO\r\n");
    EXPECT_EQ(removeVariable("C:\\C.BAT", "C:\\D.BAT", "KVT_EMS", update), 1);
    EXPECT_EQ(setVariable("C:\\D.BAT", "C:\\E.BAT", "KVT_EMS", "7", update), 1);
    EXPECT_EQ(get("E.BAT"),
              "PATH C:\\KVNIMBRA\r\nset KVT_EMS=7\r\nC:\\KVNIMBRA\\KVTSCHED\r\nECHO\r\n");
    EXPECT_EQ(insertAfterPath("C:\\MISSING.BAT", "C:\\F.BAT", "X\n", update), 0);
    // Without any PATH line the text goes to the end, on a line of its own.
    put("G.BAT", "ECHO");
    EXPECT_EQ(insertAfterPath("C:\\G.BAT", "C:\\H.BAT", "X\n", update), 1);
    EXPECT_EQ(get("H.BAT"), "ECHO\r\nX\r\n");
}

}  // namespace

namespace {

// A 79-character destination and a PATH line of 255 characters: the edited
// PATH line is longer than a line buffer and is read back in two pieces; the
// lines inserted after it still follow the whole line.
TEST_F(UpdateAutoexec, LongestLinesThroughTheWholeRun) {
    // A PATH line of 255 characters and a directory of 79: the line is left
    // whole and the directory goes in front of the path on a line of its own.
    std::string dest = "C:\\" + std::string(76, 'D');
    std::string path = "PATH=" + std::string(250, 'x');
    put("AUTOEXEC.BAT", path + "\r\nECHO\r\n");
    EXPECT_EQ(updateAutoexec(dest.c_str(), 0, "", 0), 1);
    EXPECT_EQ(get("AUTOEXEC.BAT"), crlf(path + "\nset KVNIMBRA=" + dest + "\n" + EMS + "PATH " +
                                        dest + ";%PATH%\nECHO\n"));
}

// DOS reads 127 characters of a batch line.  A first PATH line that the
// directory would push past them is left as it is, and the directory goes in
// front of the path on a line of its own after it.
TEST_F(UpdateAutoexec, PathLineThatWouldPass127CharactersGetsALineOfItsOwn) {
    const std::string fits(110, 'x');     // PATH C:\KVNIMBRA; and this: 127
    const std::string tooLong(111, 'x');  // 128
    const std::string own = "PATH C:\\KVNIMBRA;%PATH%\n";
    struct Long {
        const char* what;
        std::string before;
        std::string after;
    } cases[] = {
        {"127 characters: edited", "PATH " + fits + "\nECHO\n",
         "PATH C:\\KVNIMBRA;" + fits + "\n" + KV + EMS + "ECHO\n"},
        {"128: a line of its own", "PATH " + tooLong + "\nECHO\n",
         "PATH " + tooLong + "\n" + KV + EMS + own + "ECHO\n"},
        {"already added by an earlier installation", "PATH " + tooLong + "\n" + own + "ECHO\n",
         "PATH " + tooLong + "\n" + KV + EMS + own + "ECHO\n"},
        {"SET PATH only", "SET PATH=" + tooLong + "\nECHO\n",
         "SET PATH=" + tooLong + "\n" + own + KV + EMS + "ECHO\n"},
        {"last line, no line end", "ECHO\nPATH " + tooLong,
         "ECHO\nPATH " + tooLong + "\n" + KV + EMS + own},
        {"empty value", "PATH=" + std::string(123, ' ') + "\nECHO\n",
         "PATH=" + std::string(123, ' ') + "\n" + KV + EMS + own + "ECHO\n"},
    };
    for (const auto& c : cases) {
        boot();
        for (const auto& name : files()) {
            remove(name);
        }
        put("AUTOEXEC.BAT", crlf(c.before));
        run();
        std::string after = get("AUTOEXEC.BAT");
        EXPECT_EQ(after, crlf(c.after)) << c.what;
        // A second installation adds nothing more.
        programStateResetAll();
        run();
        EXPECT_EQ(get("AUTOEXEC.BAT"), after) << c.what;
    }
}

// More matching lines than the 16-bit match index counts: still only the
// first is replaced and all later ones go.
TEST_F(UpdateAutoexec, MatchIndexDoesNotWrap) {
    std::string text = "PATH C:\\DOS\r\n";
    for (int i = 0; i < 65540; ++i) {
        text += "SET KVNIMBRA=X\r\n";
    }
    put("A.BAT", text);
    Update update;
    EXPECT_EQ(setVariable("C:\\A.BAT", "C:\\B.BAT", "KVNIMBRA", "C:\\KVNIMBRA", update), 1);
    EXPECT_EQ(get("B.BAT"), "PATH C:\\DOS\r\nset KVNIMBRA=C:\\KVNIMBRA\r\n");
}

// A destination too long for the scheduler command: nothing half-done.
TEST_F(UpdateAutoexec, SchedulerCommandThatCannotBeJoined) {
    std::string dest = "C:\\" + std::string(76, 'D');
    EXPECT_EQ(createAutoexec(dest.c_str(), "", 1), 0);
    EXPECT_FALSE(exists("AUTOEXEC.BAT"));
    const std::string before = "PATH C:\\DOS\r\n";
    put("AUTOEXEC.BAT", before);
    EXPECT_EQ(updateAutoexec(dest.c_str(), 0, "", 1), 1);
    EXPECT_EQ(get("AUTOEXEC.BAT"), before);
    EXPECT_EQ(files(), (Names{"AUTOEXEC.BAT"}));
}

}  // namespace
