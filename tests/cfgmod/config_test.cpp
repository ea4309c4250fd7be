// The CONFIG.SYS update.
#include <string>
#include <vector>

#include "cfg_test.h"

using cfgtest::CfgMachine;
using cfgtest::crlf;

namespace {

using Names = std::vector<std::string>;

// Adds nothing to CfgMachine; the type only gives these tests a name of their own. GoogleTest
// builds a new fixture for each TEST_F, so each test starts on a freshly booted machine with its
// own drive folder.
class UpdateConfigSys : public CfgMachine {};

TEST_F(UpdateConfigSys, NoFileGetsANewOne) {
    EXPECT_EQ(updateConfigSys(), 1);
    EXPECT_EQ(get("CONFIG.SYS"), "buffers=30\r\nfiles=10\r\n");
    // There was no old text to keep, so no CONFIG.KVN appears beside the new file.
    EXPECT_EQ(files(), Names{"CONFIG.SYS"});
}

TEST_F(UpdateConfigSys, Cases) {
    struct Case {
        const char* what;
        std::string before;  // raw bytes
        std::string after;   // LF line ends; CR LF expected
    };
    // A setting already present is kept whatever its value: BUFFERS=5 is not raised to 30. What is
    // missing goes after the last line, buffers before files. A last line without a line end is
    // closed first, so "DOS=HIGH" does not run into "buffers=30"; when nothing is added, as with
    // the final "FILES=20", it stays open.
    const Case cases[] = {
        {"BUFFERS=20 kept", "BUFFERS=20\r\nDEVICE=X.SYS\r\n",
         "BUFFERS=20\nDEVICE=X.SYS\nfiles=10\n"},
        {"neither", "DEVICE=X.SYS\r\n", "DEVICE=X.SYS\nbuffers=30\nfiles=10\n"},
        {"both there, not raised", "BUFFERS=5\r\nFILES=8\r\n", "BUFFERS=5\nFILES=8\n"},
        {"both there, LF only", "BUFFERS=5\nFILES=8\n", "BUFFERS=5\nFILES=8\n"},
        {"two FILES lines", "FILES=8\r\nbuffers = 40\r\nFiles 15\r\n",
         "FILES=8\nbuffers = 40\nFiles 15\n"},
        {"0 bytes", "", "buffers=30\nfiles=10\n"},
        {"REM FILES=40 does not count", "REM FILES=40\r\nBuffers 15\r\n",
         "REM FILES=40\nBuffers 15\nfiles=10\n"},
        {"BUFFERSHIGH=5 counts: buffers=30 after it would set 30", "BUFFERSHIGH=5\r\nFILES=20\r\n",
         "BUFFERSHIGH=5\nFILES=20\n"},
        {"Ctrl-Z at the end", "FILES=20\r\nBUFFERS=9\r\n\x1a", "FILES=20\nBUFFERS=9\n"},
        {"Ctrl-Z padding", "DOS=HIGH\r\n\x1a\x1a\x1a\x1a", "DOS=HIGH\nbuffers=30\nfiles=10\n"},
        {"last line without a line end", "DOS=HIGH", "DOS=HIGH\nbuffers=30\nfiles=10\n"},
        {"FILES last, without a line end", "FILES=30", "FILES=30\nbuffers=30\n"},
        // A CR alone ends a line as CR LF does.
        {"CR line ends", "DEVICE=C:\\HIMEM.SYS\rFILES=20\r",
         "DEVICE=C:\\HIMEM.SYS\nFILES=20\nbuffers=30\n"},
        {"CR and CR LF line ends", "DEVICE=C:\\HIMEM.SYS\rBUFFERS=9\r\nFILES=20",
         "DEVICE=C:\\HIMEM.SYS\nBUFFERS=9\nFILES=20"},
        // A setting at the 256th character of a line is inside that line.
        {"FILES= in a long line's second piece", "REM " + std::string(251, 'x') + "FILES=40\r\n",
         "REM " + std::string(251, 'x') + "FILES=40\nbuffers=30\nfiles=10\n"},
    };
    for (const auto& c : cases) {
        // The backup of the case before must go too, or the check of CONFIG.KVN could meet an old
        // file. files() returns a finished list, so removing entries does not disturb the loop.
        for (const auto& name : files()) {
            remove(name);
        }
        programStateResetAll();  // each case an installation of its own
        put("CONFIG.SYS", c.before);
        EXPECT_EQ(updateConfigSys(), 1);
        EXPECT_EQ(get("CONFIG.SYS"), crlf(c.after)) << c.what;
        // The backup is compared with the raw bytes, not through crlf(): lone CRs, lone LFs and
        // Ctrl-Z must all survive in it, although the new CONFIG.SYS has none of them.
        EXPECT_EQ(get("CONFIG.KVN"), c.before) << c.what;
        EXPECT_EQ(files(), (Names{"CONFIG.KVN", "CONFIG.SYS"})) << c.what;
    }
}

// DOS takes the last setting it reads: a line added after one of DOS's other
// forms of the setting would lower the value, so those forms count too.
TEST_F(UpdateConfigSys, OtherFormsOfASettingCount) {
    // An empty `added` means that both settings were recognised. One "!" or one "?" may stand in
    // front, the "?" also after a number, as in "12?". "!!", "1!", "@" and a longer word such as
    // FILESHIGHER do not count, so files=10 is added there; BUFFERS=20 in those cases keeps the
    // second setting out of the result.
    struct Case {
        const char* before;
        const char* added;  // what is appended, LF line ends
    } cases[] = {
        {"FILESHIGH=40\nBUFFERSHIGH=40\n", ""},
        {"!FILES=40\n!BUFFERS=20\n", ""},
        {"?FILES=40\n1?BUFFERS=20\n", ""},
        {"  filesHigh = 40\n12?buffershigh 30\n", ""},
        {"!FILESHIGH=40\nBUFFERS=20\n", ""},
        {"FILESHIGHER=40\nBUFFERS=20\n", "files=10\n"},
        {"REM !FILES=40\nBUFFERS=20\n", "files=10\n"},
        {"!REM FILES=40\nBUFFERS=20\n", "files=10\n"},
        {"!!FILES=40\nBUFFERS=20\n", "files=10\n"},
        {"1!FILES=40\nBUFFERS=20\n", "files=10\n"},
        {"@FILES=40\nBUFFERS=20\n", "files=10\n"},
    };
    for (const auto& c : cases) {
        for (const auto& name : files()) {
            remove(name);
        }
        programStateResetAll();
        put("CONFIG.SYS", crlf(c.before));
        EXPECT_EQ(updateConfigSys(), 1);
        EXPECT_EQ(get("CONFIG.SYS"), crlf(std::string(c.before) + c.added)) << c.before;
    }
}

TEST_F(UpdateConfigSys, OldBackupIsReplaced) {
    put("CONFIG.KVN", "OLD\r\n");
    put("CONFIG.SYS", "FILES=20\r\n");
    EXPECT_EQ(updateConfigSys(), 1);
    EXPECT_EQ(get("CONFIG.KVN"), "FILES=20\r\n");
    EXPECT_EQ(get("CONFIG.SYS"), "FILES=20\r\nbuffers=30\r\n");
}

// A read-only old backup stays; the new text replaces CONFIG.SYS without a
// new backup, and no temporary file is left.
TEST_F(UpdateConfigSys, ReadOnlyBackup) {
    put("CONFIG.KVN", "OLD\r\n");
    makeReadOnly("CONFIG.KVN");
    // This differs from updateAutoexec, which leaves AUTOEXEC.BAT as it was when its backup is
    // read-only.
    put("CONFIG.SYS", "DEVICE=X.SYS\r\n");
    EXPECT_EQ(updateConfigSys(), 1);
    EXPECT_EQ(get("CONFIG.SYS"), "DEVICE=X.SYS\r\nbuffers=30\r\nfiles=10\r\n");
    EXPECT_EQ(get("CONFIG.KVN"), "OLD\r\n");
    EXPECT_EQ(files(), (Names{"CONFIG.KVN", "CONFIG.SYS"}));
}

TEST_F(UpdateConfigSys, LeftoversStayAndAreSkipped) {
    put("INSTL3AA.AAA", "left");
    put("CONFIG.SYS", "FILES=20\r\n");
    EXPECT_EQ(updateConfigSys(), 1);
    // The unchanged content shows that the name was passed over, not reused; the file list below
    // shows that the update's own temporary files are gone.
    EXPECT_EQ(get("INSTL3AA.AAA"), "left");
    EXPECT_EQ(get("CONFIG.SYS"), "FILES=20\r\nbuffers=30\r\n");
    EXPECT_EQ(files(), (Names{"CONFIG.KVN", "CONFIG.SYS", "INSTL3AA.AAA"}));
}

TEST_F(UpdateConfigSys, EnsureLineResults) {
    put("A.SYS", "FILES=20\r\n");
    // One Update serves all three calls. lineHandled goes from 1 back to 0 at the last one, so
    // ensureLine sets it anew for each file and does not carry over an earlier match.
    Update update;
    EXPECT_EQ(ensureLine("C:\\MISSING.SYS", "C:\\B.SYS", "FILES=", "files=10", update), 0);
    EXPECT_FALSE(exists("B.SYS"));
    // The result is 1 whether the line was found or appended; only lineHandled tells the two
    // apart. A result of 0 here means that the source could not be read, and then no target is
    // created.
    EXPECT_EQ(ensureLine("C:\\A.SYS", "C:\\B.SYS", "FILES=", "files=10", update), 1);
    EXPECT_EQ(update.lineHandled, 1);
    EXPECT_EQ(get("B.SYS"), "FILES=20\r\n");
    EXPECT_EQ(ensureLine("C:\\A.SYS", "C:\\C.SYS", "BUFFERS=", "buffers=30", update), 1);
    EXPECT_EQ(update.lineHandled, 0);
    EXPECT_EQ(get("C.SYS"), "FILES=20\r\nbuffers=30\r\n");
}

TEST_F(UpdateConfigSys, CreateConfigSysFails) {
    put("CONFIG.SYS", "X\r\n");
    makeReadOnly("CONFIG.SYS");
    // A target that cannot be written gives 0, and its old content is not truncated.
    EXPECT_EQ(createConfigSys(), 0);
    EXPECT_EQ(get("CONFIG.SYS"), "X\r\n");
}

}  // namespace
