// Handles and name services on a hard disk: open, create, read, write,
// seek, times, status, directories, delete, rename, read-only files, temp names.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <utility>

#include "platform/pc/console.h"
#include "platform/pc/program_state.h"
#include "tests/dos/dos_fixture.h"

namespace dostest {
namespace {

// The calls that do not depend on the host's own file system run on both kinds of C:.
using DosFiles = DosOnBothBackends;
// The alias gives these tests a suite name of their own, so they get their own run on folders and
// on images.
INSTANTIATE_TEST_SUITE_P(Files, DosFiles, ::testing::Values(Backend::Folder, Backend::Image),
                         backendName);

// Each kind of refusal leaves its own DOS error code.
TEST_P(DosFiles, RefusalsLeaveTheirErrorCode) {
    writeHostFile(cDir + "/F.TXT", "f");
    ASSERT_EQ(dosMkdir("C:\\D"), 0);
    // Opened before the table is built, because the seek case copies the handle into its lambda.
    int h = dosOpen("C:\\F.TXT", DOS_READ);
    ASSERT_GE(h, 5);
    // The calls return long because dosSeek does; the int results of the others widen to it.
    struct Case {
        const char* what;
        std::function<long()> call;
        int error;
    } cases[] = {
        {"unknown access", [] { return dosOpen("C:\\F.TXT", 7); }, DOSERR_BAD_ACCESS_CODE},
        {"closed handle", [] { return dosClose(42); }, DOSERR_BAD_HANDLE},
        {"missing drive", [] { return dosOpen("Q:\\F.TXT", DOS_READ); }, DOSERR_INVALID_DRIVE},
        {"other drive", [] { return dosRename("C:\\F.TXT", "A:\\G.TXT"); }, DOSERR_NOT_SAME_DEVICE},
        {"existing folder", [] { return dosMkdir("C:\\D"); }, DOSERR_ACCESS_DENIED},
        {"unknown origin", [h] { return dosSeek(h, 0, 9); }, DOSERR_INVALID_FUNCTION},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), -1) << c.what;
        // Read straight after its call, before the next case can leave another code.
        EXPECT_EQ(dosLastError(), c.error) << c.what;
    }
    dosClose(h);
}

// Each file call is a moment at which the front end may show the screen,
// so that a long copy is seen to move between the calls it makes.
TEST_P(DosFiles, EachFileCallLetsTheFrontEndShowTheScreen) {
    // Counts how often DOS lets the front end redraw.
    struct Counter : kvtest::ScriptedKeys {
        int refreshes = 0;
        void refresh() override { ++refreshes; }
    } counter;
    machineSetFrontEnd(&counter);
    int h = -1;
    char buf[4];
    // The order matters: each call works on what the ones before it left. The captures are by
    // reference so that close, write and read see the handle that create or open stored in h.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"create", [&] { h = dosCreate("C:\\DATA.BIN", DOS_ATTR_NORMAL); }},
        {"write", [&] { dosWrite(h, "abc", 3); }},
        {"close", [&] { dosClose(h); }},
        {"open", [&] { h = dosOpen("C:\\DATA.BIN", DOS_READ); }},
        {"read", [&] { dosRead(h, buf, 3); }},
        {"close again", [&] { dosClose(h); }},
        {"rename", [] { dosRename("C:\\DATA.BIN", "C:\\DATA.OLD"); }},
        {"delete", [] { dosUnlink("C:\\DATA.OLD"); }},
        {"make a directory", [] { dosMkdir("C:\\D"); }},
    };
    for (const auto& [what, call] : calls) {
        int before = counter.refreshes;
        call();
        // More than before, not exactly one more: how many moments a call gives is left open.
        EXPECT_GT(counter.refreshes, before) << what;
    }
    machineSetFrontEnd(&keys);
}

// Follows one file through its life. The seeks show the three origins on 11 bytes: 6 from the
// start, 11 - 5 = 6 from the end, then 6 + 2 = 8 from there. A position before the start is
// refused.
TEST_P(DosFiles, CreateWriteSeekReadClose) {
    int h = dosCreate("C:\\DATA.BIN", DOS_ATTR_NORMAL);
    ASSERT_GE(h, 5);
    EXPECT_EQ(dosWrite(h, "hello world", 11), 11);
    EXPECT_EQ(dosSeek(h, 6, DOS_SEEK_SET), 6);
    char buf[16] = {};
    EXPECT_EQ(dosRead(h, buf, 5), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(dosSeek(h, -5, DOS_SEEK_END), 6);
    EXPECT_EQ(dosSeek(h, 2, DOS_SEEK_CUR), 8);
    EXPECT_EQ(dosSeek(h, -100, DOS_SEEK_SET), -1);
    EXPECT_EQ(dosClose(h), 0);
    EXPECT_EQ(dosClose(h), -1);  // closed already
    EXPECT_EQ(readHostFile(cDir + "/DATA.BIN"), "hello world");

    h = dosOpen("C:\\DATA.BIN", DOS_READ);
    ASSERT_GE(h, 5);
    EXPECT_EQ(dosWrite(h, "x", 1), -1);  // opened for reading only
    EXPECT_EQ(dosRead(h, buf, sizeof buf), 11);
    // At the end of the file a read gives 0, which is no error.
    EXPECT_EQ(dosRead(h, buf, sizeof buf), 0);
    dosClose(h);

    h = dosOpen("C:\\DATA.BIN", DOS_WRITE);
    ASSERT_GE(h, 5);
    EXPECT_EQ(dosRead(h, buf, 1), -1);  // opened for writing only
    // Opening for writing does not empty the file, so one byte at the start changes "hello" to
    // "Jello" and leaves the rest.
    EXPECT_EQ(dosWrite(h, "J", 1), 1);
    dosClose(h);
    EXPECT_EQ(readHostFile(cDir + "/DATA.BIN"), "Jello world");

    EXPECT_EQ(dosOpen("C:\\MISSING.BIN", DOS_READ), -1);
    EXPECT_EQ(dosLastError(), DOSERR_FILE_NOT_FOUND);
    // A missing folder on the way gives another code than a missing file in a folder that exists.
    EXPECT_EQ(dosOpen("C:\\NODIR\\MISSING.BIN", DOS_READ), -1);
    EXPECT_EQ(dosLastError(), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(dosCreate("C:\\NODIR\\NEW.BIN", 0), -1);
    EXPECT_EQ(dosOpen("C:\\DATA.BIN", 7), -1);
}

// The name in small letters must find OLD.TXT and empty it, not make a second file beside it.
TEST_P(DosFiles, CreateEmptiesAnExistingFile) {
    writeHostFile(cDir + "/OLD.TXT", "old contents");
    int h = dosCreate("C:\\old.txt", 0);
    ASSERT_GE(h, 5);
    dosClose(h);
    EXPECT_EQ(readHostFile(cDir + "/OLD.TXT"), "");
}

TEST_P(DosFiles, WriteOfNothingTruncatesAtThePosition) {
    writeHostFile(cDir + "/T.BIN", "0123456789");
    int h = dosOpen("C:\\T.BIN", DOS_READWRITE);
    ASSERT_GE(h, 5);
    dosSeek(h, 4, DOS_SEEK_SET);
    // In DOS a write of no bytes sets the file's length to the current position, here 4. Skipping
    // empty writes as needless would lose this.
    EXPECT_EQ(dosWrite(h, "", 0), 0);
    dosClose(h);
    EXPECT_EQ(readHostFile(cDir + "/T.BIN"), "0123");
}

// Output on 1 and 2 goes to the front end with its handle number and also to the screen, one after
// the other on the same row. Handle 4 reports its 7 bytes as written, but they appear in neither
// place.
TEST_F(DosTest, StandardHandlesGoToTheConsole) {
    struct Capture : kvtest::ScriptedKeys {
        std::string out;
        void programOutput(int handle, const char* text, size_t len) override {
            out += std::to_string(handle) + ":" + std::string(text, len) + ";";
        }
    } capture;
    machineSetFrontEnd(&capture);
    EXPECT_EQ(dosWrite(1, "out", 3), 3);
    EXPECT_EQ(dosWrite(2, "err", 3), 3);
    EXPECT_EQ(dosWrite(4, "printer", 7), 7);
    EXPECT_EQ(capture.out, "1:out;2:err;");
    EXPECT_EQ(kvtest::screenRow(1, 1, 6), "outerr");
    machineSetFrontEnd(&keys);
}

TEST_F(DosTest, TextModeOutputStartsEachLineAtTheLeftEdgeRawOutputOnlyMovesDown) {
    // One text through one of the two writers, with what should be on the screen and what should
    // be passed on.
    struct Case {
        void (*write)(int, const char*, size_t);
        const char* text;
        const char* rowTwo;  // the start of screen row 2 afterwards
        const char* sent;    // what the front end is handed
    } cases[] = {
        {dosStdWriteText, "ab\ncd", "cd   ", "ab\r\ncd"},
        {dosStdWriteText, "ab\r\ncd", "cd   ", "ab\r\r\ncd"},
        {dosStdWrite, "ab\ncd", "  cd ", "ab\ncd"},
        {dosStdWrite, "ab\r\ncd", "cd   ", "ab\r\ncd"},
    };
    struct Capture : kvtest::ScriptedKeys {
        std::string out;
        void programOutput(int, const char* text, size_t len) override { out.append(text, len); }
    } capture;
    machineSetFrontEnd(&capture);
    for (const Case& k : cases) {
        // Each case starts on an empty screen, so row 2 holds nothing but this case's text.
        conClrScr();
        capture.out.clear();
        // Raw "ab\ncd" moves down but keeps the column, so "cd" starts in column 3. The text
        // writer puts a carriage return before each newline, even where one stands already, which
        // is why "\r\n" is passed on as "\r\r\n".
        k.write(2, k.text, std::strlen(k.text));
        EXPECT_EQ(kvtest::screenRow(2, 1, 5), k.rowTwo) << k.text;
        EXPECT_EQ(capture.out, k.sent) << k.text;
    }
    // A text longer than any piece it is written in keeps every character.
    conClrScr();
    std::string lines;
    for (int i = 0; i < 200; ++i) {
        lines += "x\n";
    }
    capture.out.clear();
    dosStdWriteText(1, lines.data(), lines.size());
    // 400 characters and 200 added carriage returns. The search below would find a newline that
    // missed its own, for instance where two pieces meet.
    EXPECT_EQ(capture.out.size(), 600u);
    EXPECT_EQ(capture.out.find("x\n"), std::string::npos);
    machineSetFrontEnd(&keys);
}

// The handles for files run from 5 to 19. The sixteenth open fails with its own error code, and
// after open[3], which is 8, is closed, the next open gets 8 and not a higher number.
TEST_P(DosFiles, HandleTableHoldsFifteenFiles) {
    writeHostFile(cDir + "/F.TXT", "f");
    std::vector<int> open;
    for (int i = 0; i < 15; ++i) {
        int h = dosOpen("C:\\F.TXT", DOS_READ);
        ASSERT_EQ(h, 5 + i);
        open.push_back(h);
    }
    EXPECT_EQ(dosOpen("C:\\F.TXT", DOS_READ), -1);
    EXPECT_EQ(dosLastError(), DOSERR_TOO_MANY_OPEN);
    dosClose(open[3]);
    EXPECT_EQ(dosOpen("C:\\F.TXT", DOS_READ), open[3]);  // the lowest free handle again
    programStateResetAll();                              // a new program finds every handle free
    EXPECT_EQ(dosOpen("C:\\F.TXT", DOS_READ), 5);
}

// A create that finds no handle free fails before it touches the file: the
// file keeps what it held, and no name is made.
TEST_P(DosFiles, CreateWithNoHandleFreeLeavesTheFileAsItWas) {
    writeHostFile(cDir + "/KEEP.TXT", "kept");
    writeHostFile(cDir + "/F.TXT", "f");
    // Takes all fifteen handles, so the creates below can get none.
    for (int i = 0; i < 15; ++i) {
        ASSERT_GE(dosOpen("C:\\F.TXT", DOS_READ), 5);
    }
    EXPECT_EQ(dosCreate("C:\\KEEP.TXT", 0), -1);
    EXPECT_EQ(dosLastError(), DOSERR_TOO_MANY_OPEN);
    EXPECT_EQ(dosCreate("C:\\NEW.TXT", 0), -1);
    EXPECT_EQ(dosLastError(), DOSERR_TOO_MANY_OPEN);
    // Frees the handles; dosReadFile needs one to look at the file.
    programStateResetAll();
    EXPECT_EQ(dosReadFile("C:\\KEEP.TXT"), "kept");
    DosFileStatus st;
    EXPECT_EQ(dosFileStatus("C:\\NEW.TXT", &st), -1);
    // Not found, so the refused create left no empty file behind.
    EXPECT_EQ(dosLastError(), DOSERR_FILE_NOT_FOUND);
}

TEST_F(DosTest, FileTimeRoundTripsAtTwoSecondResolution) {
    int h = dosCreate("C:\\STAMP.TXT", 0);
    ASSERT_GE(h, 5);
    // 14 March 1994, 13:45:58
    unsigned date = ((1994 - 1980) << 9) | (3 << 5) | 14;
    // The hour is from bit 11, the minute from bit 5, and the seconds are halved to fit five bits.
    // 58 becomes 29 and comes back whole because it is even.
    unsigned time = (13 << 11) | (45 << 5) | (58 / 2);
    ASSERT_EQ(dosSetFileTime(h, date, time), 0);
    EXPECT_EQ(dosWrite(h, "later", 5), 5);  // the time set stays after more writes
    unsigned d2 = 0, t2 = 0;
    ASSERT_EQ(dosGetFileTime(h, &d2, &t2), 0);
    EXPECT_EQ(d2, date);
    EXPECT_EQ(t2, time);
    ASSERT_EQ(dosClose(h), 0);

    struct stat st;
    ASSERT_EQ(stat((cDir + "/STAMP.TXT").c_str(), &st), 0);
    struct tm tm;
    // The host file has to carry the same wall-clock time in the local zone, which is how DOS
    // times are meant.
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 1994);
    EXPECT_EQ(tm.tm_mon + 1, 3);
    EXPECT_EQ(tm.tm_mday, 14);
    EXPECT_EQ(tm.tm_hour, 13);
    EXPECT_EQ(tm.tm_min, 45);
    EXPECT_EQ(tm.tm_sec, 58);

    // Opened again, so the time now comes from the stored file and not from the handle it was set
    // on.
    h = dosOpen("C:\\STAMP.TXT", DOS_READ);
    ASSERT_EQ(dosGetFileTime(h, &d2, &t2), 0);
    EXPECT_EQ(d2, date);
    EXPECT_EQ(t2, time);
    dosClose(h);
}

// A host file's time as DOS gives it: an odd second rounds down, and a date
// outside what DOS can say becomes the nearest it can (before 1980 the
// first, after 2107 the last).
TEST_F(DosTest, HostFileTimesAsDosGivesThem) {
    // A local time given to the host file, with the date and time words DOS should answer.
    struct Case {
        int year, month, day, hour, minute, second;
        unsigned date, time;
    };
    // Second 33 is stored as 16, which reads back as 32. Too early a date becomes 1 January 1980
    // at midnight, whose time word is 0, and too late a one becomes 31 December 2107 at 23:59:58.
    const Case cases[] = {
        {2001, 7, 9, 8, 7, 33, ((2001u - 1980) << 9) | (7 << 5) | 9, (8u << 11) | (7 << 5) | 16},
        {1975, 6, 15, 12, 34, 56, (0u << 9) | (1 << 5) | 1, 0},
        {1979, 12, 31, 23, 59, 59, (0u << 9) | (1 << 5) | 1, 0},
        {2107, 12, 31, 23, 59, 59, (127u << 9) | (12 << 5) | 31, (23u << 11) | (59 << 5) | 29},
        {2108, 1, 1, 0, 0, 0, (127u << 9) | (12 << 5) | 31, (23u << 11) | (59 << 5) | 29},
        {2150, 6, 15, 12, 34, 56, (127u << 9) | (12 << 5) | 31, (23u << 11) | (59 << 5) | 29},
    };
    writeHostFile(cDir + "/WHEN.TXT", "");
    for (const Case& c : cases) {
        struct tm tm = {};
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.month - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.minute;
        tm.tm_sec = c.second;
        // Leaves it to mktime to find out whether summer time held on that date; a fixed 0 could
        // shift the hour.
        tm.tm_isdst = -1;
        time_t t = mktime(&tm);
        // The first entry is the access time and the second the modification time, which is the
        // one DOS shows.
        struct timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (cDir + "/WHEN.TXT").c_str(), times, 0), 0);
        int h = dosOpen("C:\\WHEN.TXT", DOS_READ);
        unsigned date = 0, time = 0;
        ASSERT_EQ(dosGetFileTime(h, &date, &time), 0);
        dosClose(h);
        EXPECT_EQ(date, c.date) << c.year;
        EXPECT_EQ(time, c.time) << c.year;
    }
}

// Status comes from the directory entry. Names are found in any case, and a root has no entry, so
// it fails even when reached by way of "DIR\..".
TEST_P(DosFiles, FileStatus) {
    writeHostFile(cDir + "/FILE.TXT", "12345");
    makeHostDir(cDir + "/DIR");
    DosFileStatus st;
    ASSERT_EQ(dosFileStatus("C:\\FILE.TXT", &st), 0);
    EXPECT_FALSE(st.isDirectory);
    EXPECT_FALSE(st.readOnly);
    EXPECT_EQ(st.size, 5u);
    ASSERT_EQ(dosFileStatus("C:\\dir", &st), 0);
    EXPECT_TRUE(st.isDirectory);
    EXPECT_EQ(dosFileStatus("C:\\NOPE", &st), -1);
    EXPECT_EQ(dosFileStatus("C:\\", &st), -1);  // a root has no directory entry
    EXPECT_EQ(dosFileStatus("A:\\", &st), -1);
    EXPECT_EQ(dosFileStatus("C:\\DIR\\..", &st), -1);  // that is the root again
    EXPECT_EQ(dosFileStatus("Q:\\X", &st), -1);
}

TEST_P(DosFiles, MkdirUnlinkRename) {
    ASSERT_EQ(dosMkdir("C:\\NEW"), 0);
    EXPECT_EQ(dosMkdir("C:\\NEW"), -1);  // exists
    EXPECT_EQ(dosMkdir("C:\\"), -1);
    // One level is made at a time, and the missing parent is not created on the way.
    EXPECT_EQ(dosMkdir("C:\\A\\B"), -1);  // no level A
    EXPECT_FALSE(hostExists(cDir + "/A"));
    ASSERT_TRUE(dosWriteFile("C:\\NEW\\ONE.TXT", "one"));
    ASSERT_TRUE(dosWriteFile("C:\\TWO.TXT", "two"));

    EXPECT_EQ(dosRename("C:\\TWO.TXT", "C:\\NEW\\ONE.TXT"), -1);  // never replaces
    EXPECT_EQ(readHostFile(cDir + "/NEW/ONE.TXT"), "one");
    // The same target in small letters is still the existing file, so the rename is refused again.
    EXPECT_EQ(dosRename("C:\\TWO.TXT", "C:\\new\\one.txt"), -1);
    EXPECT_EQ(dosRename("C:\\MISSING", "C:\\OTHER"), -1);
    EXPECT_EQ(dosRename("C:\\TWO.TXT", "A:\\TWO.TXT"), -1);  // another drive
    // NUL is a device name in DOS and cannot be the name of a file.
    EXPECT_EQ(dosRename("C:\\TWO.TXT", "C:\\NUL"), -1);
    // A rename may move a file to another folder of the same drive. The new name is stored in
    // capitals though it was given in small letters.
    ASSERT_EQ(dosRename("C:\\two.txt", "C:\\NEW\\three.txt"), 0);
    EXPECT_EQ(readHostFile(cDir + "/NEW/THREE.TXT"), "two");
    DosFileStatus st;
    EXPECT_EQ(dosFileStatus("C:\\TWO.TXT", &st), -1);
    // The host keeps the old name out of DOS's sight until the program ends.
    dosEndOfProgram();
    EXPECT_FALSE(hostExists(cDir + "/TWO.TXT"));

    // Delete is for files and refuses a folder.
    EXPECT_EQ(dosUnlink("C:\\NEW"), -1);  // a directory
    ASSERT_EQ(dosUnlink("C:\\new\\one.txt"), 0);
    EXPECT_FALSE(hostExists(cDir + "/NEW/ONE.TXT"));
    EXPECT_EQ(dosUnlink("C:\\NEW\\ONE.TXT"), -1);
}

// A file without write permission on the host is read-only to DOS. That blocks opening for
// writing, creating over it, and deleting it, through handles and streams alike.
TEST_F(DosTest, ReadOnlyFilesByTheirModeBits) {
    writeHostFile(cDir + "/RO.TXT", "keep");
    ASSERT_EQ(chmod((cDir + "/RO.TXT").c_str(), 0444), 0);
    DosFileStatus st;
    ASSERT_EQ(dosFileStatus("C:\\RO.TXT", &st), 0);
    EXPECT_TRUE(st.readOnly);
    EXPECT_EQ(dosOpen("C:\\RO.TXT", DOS_WRITE), -1);
    EXPECT_EQ(dosLastError(), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(dosOpen("C:\\RO.TXT", DOS_READWRITE), -1);
    EXPECT_EQ(dosCreate("C:\\RO.TXT", 0), -1);
    EXPECT_EQ(dosFopen("C:\\RO.TXT", "w"), nullptr);
    EXPECT_EQ(dosFopen("C:\\RO.TXT", "a"), nullptr);
    EXPECT_EQ(dosUnlink("C:\\RO.TXT"), -1);
    EXPECT_EQ(readHostFile(cDir + "/RO.TXT"), "keep");
    EXPECT_EQ(dosReadFile("C:\\RO.TXT"), "keep");          // reading is fine
    ASSERT_EQ(dosRename("C:\\RO.TXT", "C:\\RO2.TXT"), 0);  // and so is renaming

    // Created read-only: the handle itself may still write, as in DOS.
    int h = dosCreate("C:\\MADE.RO", DOS_ATTR_READONLY);
    ASSERT_GE(h, 5);
    EXPECT_EQ(dosWrite(h, "abc", 3), 3);
    dosClose(h);
    ASSERT_EQ(dosFileStatus("C:\\MADE.RO", &st), 0);
    EXPECT_TRUE(st.readOnly);
    EXPECT_EQ(dosUnlink("C:\\MADE.RO"), -1);
}

TEST_F(DosTest, ReadOnlyBackupBlocksTheRenameChain) {
    // The AUTOEXEC.BAT update: an old backup that cannot be deleted.
    writeHostFile(cDir + "/AUTOEXEC.BAT", "new");
    writeHostFile(cDir + "/AUTOEXEC.KVN", "old backup");
    chmod((cDir + "/AUTOEXEC.KVN").c_str(), 0444);
    // The delete is refused, so the name stays taken, and the rename is then refused because a
    // rename does not replace a file. Both files must keep their contents.
    EXPECT_EQ(dosUnlink("C:\\AUTOEXEC.KVN"), -1);
    EXPECT_EQ(dosRename("C:\\AUTOEXEC.BAT", "C:\\AUTOEXEC.KVN"), -1);
    EXPECT_EQ(readHostFile(cDir + "/AUTOEXEC.BAT"), "new");
    EXPECT_EQ(readHostFile(cDir + "/AUTOEXEC.KVN"), "old backup");
}

TEST_P(DosFiles, TempNamesTakeTheFirstFreeCombination) {
    // An array and not a pointer to a literal, because the name is written into the template
    // itself. The six X become "AA.AAA", and the prefix in front of them stays.
    char t1[] = "C:\\INSTL1XXXXXX";
    ASSERT_EQ(dosMakeTempName(t1), t1);
    EXPECT_STREQ(t1, "C:\\INSTL1AA.AAA");
    // The call only finds a name and makes no file; the name counts as taken once a file has it.
    writeHostFile(cDir + "/INSTL1AA.AAA", "");
    char t2[] = "C:\\INSTL1XXXXXX";
    ASSERT_NE(dosMakeTempName(t2), nullptr);
    EXPECT_STREQ(t2, "C:\\INSTL1AA.AAB");
    writeHostFile(cDir + "/instl1aa.aab", "");  // any case counts
    // Together with A and B above this uses up the last letter, so the next name carries into the
    // letter before it: AA.AAZ is followed by AA.ABA.
    for (char c = 'C'; c <= 'Z'; ++c) {
        writeHostFile(cDir + "/INSTL1AA.AA" + c, "");
    }
    char t3[] = "C:\\INSTL1XXXXXX";
    ASSERT_NE(dosMakeTempName(t3), nullptr);
    EXPECT_STREQ(t3, "C:\\INSTL1AA.ABA");
    // Another prefix starts again from the first combination.
    char t4[] = "C:\\INSTL2XXXXXX";
    ASSERT_NE(dosMakeTempName(t4), nullptr);
    EXPECT_STREQ(t4, "C:\\INSTL2AA.AAA");
    // Five X are one too few, so the template is refused.
    char bad[] = "C:\\INSTL1XXXXX";
    EXPECT_EQ(dosMakeTempName(bad), nullptr);
    char noDrive[] = "Q:\\INSTL1XXXXXX";
    EXPECT_EQ(dosMakeTempName(noDrive), nullptr);
    EXPECT_EQ(dosMakeTempName(nullptr), nullptr);
}

TEST_F(DosTest, EnvironmentAndVersion) {
    MachineProfile p = profile();
    p.env = {{"PATH", "C:\\DOS"}, {"KVNIMBRA", "D:\\KV"}};
    p.dosMajor = 5;
    p.dosMinor = 0;
    boot(p);
    EXPECT_STREQ(dosGetEnv("PATH"), "C:\\DOS");
    EXPECT_STREQ(dosGetEnv("KVNIMBRA"), "D:\\KV");
    EXPECT_EQ(dosGetEnv("path"), nullptr);  // names match exactly
    // The start of a name is not enough to match a longer one.
    EXPECT_EQ(dosGetEnv("KVNIMBR"), nullptr);
    dosSetEnv("NEW", "1");
    EXPECT_STREQ(dosGetEnv("NEW"), "1");
    // Setting a null value removes the variable.
    dosSetEnv("NEW", nullptr);
    EXPECT_EQ(dosGetEnv("NEW"), nullptr);
    programStateResetAll();
    EXPECT_STREQ(dosGetEnv("PATH"), "C:\\DOS");  // a new program keeps the environment
    int major = 0, minor = -1;
    dosGetVersion(&major, &minor);
    EXPECT_EQ(major, 5);
    EXPECT_EQ(minor, 0);
    // Leaves the changed profile behind: the new boot takes its environment from the plain one.
    boot(profile());
    EXPECT_EQ(dosGetEnv("PATH"), nullptr);  // a new machine starts afresh
}

TEST_F(DosTest, HeapAndParagraphLimits) {
    // The limits are changed on the running machine without a boot, and the next allocation
    // already obeys them.
    machineProfileMutable().heapLimit = 40000;
    void* a = dosHeapAlloc(32768);
    ASSERT_NE(a, nullptr);
    // 32,768 + 8,000 is over 40,000 and is refused; 32,768 + 7,000 = 39,768 fits. The refused
    // request takes nothing from what is left.
    EXPECT_EQ(dosHeapAlloc(8000), nullptr);
    void* b = dosHeapAlloc(7000);
    EXPECT_NE(b, nullptr);
    dosHeapFree(a);
    // Fits only because freeing a gave its bytes back to the limit.
    void* c = dosHeapAlloc(32768);
    EXPECT_NE(c, nullptr);
    dosHeapFree(b);
    dosHeapFree(c);
    // Freeing null is allowed and does nothing.
    dosHeapFree(nullptr);

    machineProfileMutable().dosMemoryLimit = 300;
    void* p1 = dosAllocParagraphs(250);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(dosAllocParagraphs(100), nullptr);
    // 250 + 50 is exactly 300, so the limit itself may be reached.
    void* p2 = dosAllocParagraphs(50);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(dosParagraphBlocksInUse(), 2u);
    dosFreeParagraphs(p1);
    EXPECT_EQ(dosParagraphBlocksInUse(), 1u);
    dosFreeParagraphs(p1);  // twice: ignored
    EXPECT_EQ(dosParagraphBlocksInUse(), 1u);
    // p2 was not freed by hand; the reset gives it back, and the full 300 can be had again.
    programStateResetAll();  // the next program's memory is its own again
    EXPECT_EQ(dosParagraphBlocksInUse(), 0u);
    EXPECT_NE(dosAllocParagraphs(300), nullptr);

    // A limit of 0 means no limit, so a megabyte is granted.
    machineProfileMutable().heapLimit = 0;
    machineProfileMutable().dosMemoryLimit = 0;
    void* big = dosHeapAlloc(1 << 20);
    EXPECT_NE(big, nullptr);
    dosHeapFree(big);
}

// Each part starts from a fresh good profile and spoils one thing, so a refusal can have no other
// cause.
TEST_F(DosTest, BootRefusesUnusableProfiles) {
    MachineProfile p = profile();
    p.drives[1].disks = {tmp.path() + "/missing"};
    std::string err;
    EXPECT_FALSE(machineBoot(p, &err));
    // The message has to name both the path and the drive, so that the user can find the entry at
    // fault.
    EXPECT_NE(err.find("missing"), std::string::npos) << err;
    EXPECT_NE(err.find("C:"), std::string::npos) << err;

    p = profile();
    p.drives[0].format = "2.88M";
    EXPECT_FALSE(machineBoot(p, &err));
    EXPECT_NE(err.find("2.88M"), std::string::npos) << err;

    p = profile();
    // Not a power of two.
    p.drives[1].clusterSize = 1000;
    EXPECT_FALSE(machineBoot(p, &err));

    p = profile();
    // Drive A: has two disks, numbered 0 and 1, so 2 is past the end.
    p.drives[0].inserted = 2;
    EXPECT_FALSE(machineBoot(p, &err));

    p = profile();
    // The same letter twice is refused.
    p.drives.push_back(p.drives[1]);
    EXPECT_FALSE(machineBoot(p, &err));
}

// Every drive of a profile is checked before any is set up: one refused
// leaves none, not those listed before it.
TEST_F(DosTest, ARefusedProfileSetsUpNoDrive) {
    MachineProfile p = profile();
    // A: is listed first and is good; the fault is in C:, the second. A set-up that went drive by
    // drive would have left A: behind.
    p.drives[1].disks = {tmp.path() + "/missing"};
    std::string err;
    ASSERT_FALSE(machineBoot(p, &err));
    EXPECT_EQ(dosDiskCount('A'), 0);
    EXPECT_EQ(dosDriveSummary(), "");
}

TEST_F(DosTest, BootResetsHandlesDirectoriesAndFaults) {
    writeHostFile(cDir + "/F.TXT", "f");
    ASSERT_EQ(dosMkdir("C:\\D"), 0);
    ASSERT_EQ(dosChdir("C:\\D"), 0);
    int h = dosOpen("C:\\F.TXT", DOS_READ);
    ASSERT_EQ(h, 5);
    // Together with the folder and the handle above this gives the boot three things to undo.
    dosFailNth('C', DosOp::Open, 1, true);
    boot(profile());
    char dir[80];
    ASSERT_EQ(dosGetCurDir(3, dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "");
    EXPECT_EQ(dosOpCount('C', DosOp::Open), 0);
    // Success shows the lasting fault is gone, and the number 5 shows the old handle no longer
    // holds its place.
    EXPECT_EQ(dosOpen("C:\\F.TXT", DOS_READ), 5);
    // dosGetDrive counts from 0, so C: is 2 here, while dosGetCurDir above takes 3 for the same
    // drive.
    EXPECT_EQ(dosGetDrive(), 2);
}

}  // namespace
}  // namespace dostest
