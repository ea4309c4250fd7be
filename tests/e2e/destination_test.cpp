// The destination page and the modify-files question run headless.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace kve2e {
namespace {

// Each test plays a key script through the installer with install and then checks the screens that
// its snap keys saved, by text, by colour attribute and, in one case, by cursor. SetUp supplies
// the smallest installation the pages need: the program file from Machine and a file list with one
// entry. The later LongDirectory tests write a list of their own and go on through copying, to
// check the files that arrive on C:.
class Destination : public Machine {
   protected:
    void SetUp() override {
        Machine::SetUp();
        distFile(disk1, "README.TXT", 300);
        fileList({record("README.TXT", "README.TXT", 300, 300, 1, 1)});
    }
    // The text of the entry field, screen row 7, columns 8 to 71.
    static std::string field(const Snapshot& s) {
        // Rows and characters count from 0 here while screen positions count from 1, so row 7 is
        // index 6 and column 8 is offset 7.
        std::string f = s.rows.at(6).substr(7, 64);
        // For a blank field the search gives npos, and npos + 1 wraps to 0, so the whole string is
        // erased and the result is empty.
        f.erase(f.find_last_not_of(' ') + 1);
        return f;
    }
};

TEST_F(Destination, DefaultOrKvnimbraReachesTheModifyQuestion) {
    install("Enter snap Enter snap");
    EXPECT_EQ(field(snap(1)), "C:\\KVNIMBRA");
    // attr takes the column first, then the row, both counted from 1; columns 71 and 72 are the
    // two sides of the field's right edge.
    EXPECT_EQ(snap(1).attr(8, 7), 0x71);   // the field
    EXPECT_EQ(snap(1).attr(72, 7), 0x17);  // just right of it
    EXPECT_TRUE(snap(2).contains("│ Modify files? │"));

    install("Enter snap", {"--env", "KVNIMBRA=D:\\APPS\\BACKUP"});
    EXPECT_EQ(field(snap(1)), "D:\\APPS\\BACKUP");
    // A value longer than the directory holds is cut to 79 characters.
    std::string longValue = "C:\\" + std::string(90, 'X');
    install("Enter End snap", {"--env", "KVNIMBRA=" + longValue});
    Snapshot s = snap(1);
    EXPECT_NE(s.text().find(std::string(63, 'X')), std::string::npos);  // scrolled, cursor visible
    EXPECT_EQ(s.text().find(std::string(77, 'X')), std::string::npos);
}

TEST_F(Destination, EachCheckHasItsPopUp) {
    fs::create_directories(c + "/KVNIMBRA");
    makeHostFile(c + "/KVNIMBRA/KVN.EXE", "old");
    struct Case {
        std::string typed;
        std::vector<std::string> extra;
        const char* text;
        int left, top, attr;
    } cases[] = {
        {"C:", {}, "drive letter and/or the initial backslash", 14, 9, 0x4F},
        {"CX\\DIR", {}, "drive letter and/or the initial backslash", 14, 9, 0x4F},
        {"Q:\\X", {}, "cannot be created.", 14, 9, 0x4F},
        {"C:\\README\\SUB", {}, "cannot be created.", 14, 9, 0x4F},
        {"C:\\SMALL", {"--drive-size", "C=4K"}, "There is not enough free space", 14, 9, 0x17},
    };
    // C:\README\SUB fails because README is a plain file and cannot hold a directory, so it has to
    // exist before that case runs.
    makeHostFile(c + "/README", "a file in the way");
    for (const Case& k : cases) {
        // retype sends 11 backspaces, the length of the default C:\KVNIMBRA. The next Enter
        // submits the text, and the one between the snapshots closes the pop-up.
        RunResult r = install("Enter " + retype(k.typed) + " Enter snap Enter snap", k.extra);
        Snapshot pop = snap(1);
        EXPECT_TRUE(pop.contains(k.text)) << k.typed << "\n" << pop.text();
        EXPECT_TRUE(pop.contains("Press Enter to continue."));
        EXPECT_EQ(pop.attr(k.left, k.top), k.attr) << k.typed;
        // Closed again: the editor with the rejected text.
        Snapshot after = snap(2);
        EXPECT_EQ(field(after), k.typed);
        EXPECT_FALSE(after.contains(k.text));
    }
}

TEST_F(Destination, OverwriteAsksWithYesAsDefault) {
    fs::create_directories(c + "/KVNIMBRA");
    makeHostFile(c + "/KVNIMBRA/KVN.EXE", "old");
    install("Enter Enter snap");
    Snapshot ask = snap(1);
    EXPECT_TRUE(ask.contains("There is already a copy"));
    EXPECT_TRUE(ask.contains("Overwrite?"));
    EXPECT_TRUE(ask.contains("╔"));
    EXPECT_EQ(ask.attr(21, 9), 0x17);
    // Each of these answers No; Right moves off the default Yes before Enter confirms. The runs
    // share one C: but stop before copying, so the KVN.EXE made above raises the question every
    // time.
    for (const char* no : {"n", "Esc", "Right Enter"}) {
        install(std::string("Enter Enter ") + no + " snap");
        EXPECT_EQ(field(snap(1)), "C:\\KVNIMBRA") << no;
        EXPECT_FALSE(snap(1).contains("Overwrite?")) << no;
    }
    install("Enter Enter Enter snap");
    EXPECT_TRUE(snap(1).contains("Modify files?"));
}

TEST_F(Destination, EscKeepsTheTextAndTheListIsNotReadAgain) {
    // After the list is read the disk leaves the drive: reading it again
    // would bring up the floppy-error pop-up.
    install("Enter X Esc snap eject:A Enter snap");
    EXPECT_TRUE(snap(1).contains("Welcome to Kestrove Nimbra!"));
    Snapshot back = snap(2);
    // The X typed before Esc was added to the default text, so it shows that the field survived
    // the way back to the welcome page.
    EXPECT_EQ(field(back), "C:\\KVNIMBRAX");
    EXPECT_FALSE(back.contains("An error occurred"));
}

TEST_F(Destination, ModifyAnswerIsKeptWhenComingBack) {
    // The n answers the question and moves on; Esc then returns to it.
    install("Enter Enter n Esc snap");
    EXPECT_TRUE(snap(1).contains("Modify files?"));
    // No is drawn selected: "No" in the selected colours.
    Snapshot s = snap(1);
    // Rows count from 1, so 0 means not found, and the assertion after the loop stops the test
    // before a column is looked up in such a row.
    int row = 0;
    for (int r = 1; r <= 25; ++r) {
        if (s.rows[r - 1].find("Yes   No") != std::string::npos) {
            row = r;
        }
    }
    ASSERT_GT(row, 0);
    int yesCol = s.column(row, "Yes");
    EXPECT_EQ(s.attr(yesCol, row), 0x17);
    // No starts six columns after Yes: three letters and three spaces.
    EXPECT_EQ(s.attr(yesCol + 6, row), 0x71);
}

TEST_F(Destination, FloppyErrorWhenDriveAHasNoDisk) {
    // A reference run: the destination page as it should look.
    install("Enter snap");
    // The reference has to be read before the next install, whose first snapshot takes the same
    // number in the same folder.
    Snapshot reference = snap(1);
    install("eject:A Enter snap disk:A=1 Enter snap");
    Snapshot pop = snap(1);
    EXPECT_TRUE(pop.contains("An error occurred while the installation program was reading"));
    EXPECT_TRUE(pop.contains("is inserted in drive A:"));
    EXPECT_TRUE(pop.contains("Kestrove Nimbra Installation Disk #1"));
    EXPECT_EQ(pop.attr(8, 11), 0x4F);
    Snapshot after = snap(2);
    // Text, colours and cursor must all equal the undisturbed run, so the closed pop-up may leave
    // no trace on the page.
    EXPECT_EQ(after.text(), reference.text());
    EXPECT_EQ(after.attrs, reference.attrs);
    EXPECT_EQ(after.cursorLine, reference.cursorLine);
}

TEST_F(Destination, MissingFileListThenPresent) {
    fs::remove(disk1 + "/KV.001");
    makeHostFile(disk2 + "/KV.001",
                 fileListBytes({record("README.TXT", "README.TXT", 300, 300, 1, 1)}));
    // The list is now only on disk 2, so the retry can succeed only after the disk change.
    RunResult r = install("Enter snap Esc snap disk:A=2 Enter snap");
    EXPECT_TRUE(snap(1).contains("A file that is needed to complete the installation is missing"));
    EXPECT_TRUE(snap(2).contains("A file that is needed"));  // Esc does nothing
    EXPECT_EQ(field(snap(3)), "C:\\KVNIMBRA");
    // 125 is the status of a run whose key script ran out while a key was awaited.
    EXPECT_EQ(r.status, 125);
}

TEST_F(Destination, TypedPathsNeverReachOutsideTheDrives) {
    std::string outside = tmp.sub("outside");
    fs::create_symlink(outside, c + "/LINK");
    const char* typed[] = {"C:\\..\\..\\ESCAPED", "C:\\..\\..\\..\\..\\..\\..\\..\\..\\E2",
                           "C:\\LINK\\SUB", "C:\\A..B", "C:\\CON\\X"};
    for (const char* t : typed) {
        // The extra Enters carry an accepted path past the modify question into copying, where
        // directories and files would be made.
        install("Enter " + retype(t) + " Enter Enter Enter snap");
    }
    EXPECT_TRUE(fs::is_empty(outside));
    // Apart from names with a leading dot, only the fixture's folders and the link's target may
    // stand beside C:.
    for (const auto& e : fs::directory_iterator(tmp.path())) {
        std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "a1" || name == "a2" || name == "c" || name == "outside" ||
                    name == "snaps" || name[0] == '.')
            << name;
    }
}

}  // namespace
}  // namespace kve2e

namespace kve2e {
namespace {

// A directory of exactly `length` characters: C: and levels of up to eight
// letters, each a name DOS keeps whole.
std::string directoryOfLength(size_t length, bool trailingBackslash) {
    std::string dir = "C:";
    size_t body = trailingBackslash ? length - 1 : length;
    while (dir.size() < body) {
        // For a length of 66, six full levels leave 10. A seventh would leave 1, so it takes seven
        // letters and the last 2 become a backslash and one letter.
        size_t left = body - dir.size();
        // A backslash and up to eight letters, never leaving a lone backslash.
        size_t level = left <= 9 ? left - 1 : (left == 10 ? 7 : 8);
        dir += '\\';
        dir += std::string(level, static_cast<char>('A' + dir.size() % 26));
    }
    if (trailingBackslash) {
        dir += '\\';
    }
    return dir;
}

// A long directory is refused only when the join of it and one of the names
// the installation puts there (the list's installed names, KVN.EXE) would
// not fit in a joined path of 79 characters.
struct LongDirectoryCase {
    const char* name;
    const char* installedName;
    size_t length;
    bool trailingBackslash;
    bool accepted;
};

// The longest fits all join to 79: 68 + 1 + 10 for README.TXT, 69 + 10 when the backslash is
// already there, 66 + 1 + 12 for LONGNAME.EXT and 71 + 1 + 7 for KVN.EXE, which is longer than
// A.B.
const LongDirectoryCase LONG_DIRECTORY_CASES[] = {
    {"TenCharacterNameLongestFit", "README.TXT", 68, false, true},
    {"TenCharacterNameOneTooMany", "README.TXT", 69, false, false},
    {"TrailingBackslashNeedsNoSeparator", "README.TXT", 69, true, true},
    {"TwelveCharacterNameLongestFit", "LONGNAME.EXT", 66, false, true},
    {"TwelveCharacterNameOneTooMany", "LONGNAME.EXT", 67, false, false},
    {"ShortNamesStillJoinKvnExe", "A.B", 71, false, true},
    {"ShortNamesKvnExeTooLong", "A.B", 72, false, false},
    {"SeventyNineCharacters", "A.B", 79, false, false},
};

// GoogleTest finds this overload by argument type and prints the case's name in place of its raw
// bytes.
void PrintTo(const LongDirectoryCase& k, std::ostream* os) {
    *os << k.name;
}

// Machine is already a Test, so only the parameter interface is added; TestWithParam would bring
// in a second Test base.
class LongDirectory : public Machine, public ::testing::WithParamInterface<LongDirectoryCase> {};

TEST_P(LongDirectory, IsRefusedOnlyWhereAJoinWouldNotFit) {
    const LongDirectoryCase& k = GetParam();
    std::string data = distFile(disk1, "SRC.DAT", 300);
    fileList({record("SRC.DAT", k.installedName, 300, 300, 1, 1)});
    std::string dir = directoryOfLength(k.length, k.trailingBackslash);
    ASSERT_EQ(dir.size(), k.length);
    RunResult r = install("Enter " + retype(dir) + " Enter snap Enter n Enter snap");
    Snapshot after = snap(1);
    EXPECT_EQ(after.contains("The directory you entered cannot be created."), !k.accepted)
        << dir << "\n"
        << after.text();
    EXPECT_EQ(after.contains("Modify files?"), k.accepted) << dir;
    if (k.accepted) {
        // Copied in full: no drive-full prompt on the way.
        std::string host = c;
        // The drive part is dropped and backslashes become slashes. A trailing one gives a double
        // slash in the path below, which the host reads as one.
        for (char ch : dir.substr(2)) {
            host += ch == '\\' ? '/' : ch;
        }
        EXPECT_TRUE(snap(2).contains("Press Enter to begin test")) << snap(2).text();
        EXPECT_EQ(readHostFile(host + "/" + k.installedName), data) << host;
    }
    // Accepted or refused, the run ends at a page still waiting for a key, so both share this
    // status.
    EXPECT_EQ(r.status, 125);
}

// The generator's names become part of the test names, so they must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Joins, LongDirectory, ::testing::ValuesIn(LONG_DIRECTORY_CASES),
                         [](const ::testing::TestParamInfo<LongDirectoryCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kve2e
