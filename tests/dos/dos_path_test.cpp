// DOS path normalisation and containment: every name goes through one
// routine, and no path reaches outside the folders mapped as drives.
#include <sys/sysmacros.h>
#include <unistd.h>

#include <set>

#include "platform/pc/cp437.h"
#include "tests/dos/dos_fixture.h"

namespace dostest {
namespace {

namespace fs = std::filesystem;

// Puts good and bad names through the DOS file calls, then looks at the host folders directly to
// see what was reached or created. A table of names feeds two tests: one compares the resolved
// host path, the other checks that refused names leave nothing behind. The derived fixtures run
// DosTest's SetUp first, because cDir, outside and tmp must exist before links or pipes can be
// planted there. In the link tests a listing taken at the end of the set-up is the state that
// refused calls must leave unchanged. The remaining tests cover current directories, aliases,
// letters above 127 and canonical names.
std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        names.insert(e.path().string());
    }
    return names;
}

// An empty host string is not a refusal: it means that the name resolves to the drive's root
// folder itself. Only nullptr marks a refused name.
struct PathCase {
    const char* dos;
    const char* host;  // below C:'s folder; nullptr when the name is refused
};

// Base names are cut to eight letters and extensions to three, so LONGFILENAME.LONGEXT becomes
// LONGFILE.LON. A ".." at the root stays at the root: in C:\A\..\..\..\B the first one leaves A,
// the next two change nothing, and B lands directly below the root. Device names are refused with
// an extension too, while COM5 and NULL are ordinary names.
const PathCase PATH_CASES[] = {
    {"C:\\KVNIMBRA", "/KVNIMBRA"},
    {"c:\\kvnimbra", "/KVNIMBRA"},
    {"C:\\KVNIMBRA2000", "/KVNIMBRA"},
    {"C:\\README.TEXT", "/README.TEX"},
    {"C:\\LONGFILENAME.LONGEXT", "/LONGFILE.LON"},
    {"C:\\NAME.", "/NAME"},
    {"C:\\", ""},
    {"C:\\..\\..\\X", "/X"},
    {"C:\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\ETC", "/ETC"},
    {"C:\\A\\..\\..\\..\\B", "/B"},
    {"C:\\A\\B\\..\\..\\..\\..\\C", "/C"},
    {"C:\\.\\X", "/X"},
    {"C:\\..", ""},
    {"C:\\COM5", "/COM5"},
    {"C:\\CONFIG.SYS", "/CONFIG.SYS"},
    {"C:\\NULL", "/NULL"},
    {"C:\\A B", "/A B"},
    {"X", "/X"},
    {"C:X", "/X"},
    {"..\\X", "/X"},
    {"\\X", "/X"},
    {"C:\\A..B", nullptr},
    {"C:\\A.B.C", nullptr},
    {"C:\\.X", nullptr},
    {"C:\\...", nullptr},
    {"C:\\A\\\\B", nullptr},
    {"C:\\A\\", nullptr},
    {"C:\\\\", nullptr},
    {"C:\\CON", nullptr},
    {"C:\\con", nullptr},
    {"C:\\NUL.TXT", nullptr},
    {"C:\\AUX", nullptr},
    {"C:\\PRN.X", nullptr},
    {"C:\\COM1", nullptr},
    {"C:\\COM4.BAT", nullptr},
    {"C:\\LPT1", nullptr},
    {"C:\\LPT3.DOC", nullptr},
    {"C:\\DIR\\NUL", nullptr},
    {"C:\\A*B", nullptr},
    {"C:\\A?", nullptr},
    {"C:\\A+B", nullptr},
    {"C:\\A,B", nullptr},
    {"C:\\A;B", nullptr},
    {"C:\\A<B", nullptr},
    {"C:\\A=B", nullptr},
    {"C:\\A>B", nullptr},
    {"C:\\A[B", nullptr},
    {"C:\\A]B", nullptr},
    {"C:\\A|B", nullptr},
    {"C:\\A\"B", nullptr},
    {"C:\\A:B", nullptr},
    {"C:\\A/B", nullptr},
    {"C:/X", nullptr},
    {"C:\\A\x01"
     "B",
     nullptr},
    {"C:\\TAB\tX", nullptr},
    {"Q:\\X", nullptr},
    {"1:\\X", nullptr},
    {"", nullptr},
};

TEST_F(DosTest, PathTableResolvesOrRefuses) {
    for (const PathCase& c : PATH_CASES) {
        std::string host = dosHostPath(c.dos);
        if (c.host) {
            // The expected side is made canonical because the temporary folder may itself be
            // reached through a link. Nothing has been created on the drive, so a name must
            // resolve whether or not the file exists.
            EXPECT_EQ(host, fs::canonical(cDir).string() + c.host) << c.dos;
        } else {
            EXPECT_EQ(host, "") << c.dos;
        }
    }
}

// Runs the refused half of the table through three calls that would create something, so none of
// them can get by with looser rules than dosHostPath.
TEST_F(DosTest, RefusedNamesCreateNothing) {
    for (const PathCase& c : PATH_CASES) {
        if (c.host) {
            continue;
        }
        EXPECT_EQ(dosCreate(c.dos, DOS_ATTR_NORMAL), -1) << c.dos;
        EXPECT_EQ(dosMkdir(c.dos), -1) << c.dos;
        EXPECT_EQ(dosFopen(c.dos, "w"), nullptr) << c.dos;
    }
    // One check after the whole loop is enough: a stray entry left by any of the names would still
    // be in the listing.
    EXPECT_TRUE(listing(cDir).empty());
    EXPECT_TRUE(listing(outside).empty());
}

// The limit counts the drive and every backslash: 2 for "C:", 13 levels of 9 characters and a last
// part of 8 make 2 + 117 + 8 = 127.
TEST_F(DosTest, PathLengthLimitIs127Characters) {
    std::string ok = "C:";
    for (int level = 0; level < 13; ++level) {
        ok += "\\ABCDEFGH";
        // Each level is made before the next is appended, so the parent folder is there when the
        // file is written at the bottom.
        ASSERT_EQ(dosMkdir(ok.c_str()), 0) << ok;
    }
    ok += "\\ABCDEFG";
    ASSERT_EQ(ok.size(), 127u);
    EXPECT_NE(dosHostPath(ok.c_str()), "");
    ASSERT_TRUE(dosWriteFile(ok.c_str(), "deep"));
    // The added letter turns the last part into ABCDEFGH, still a valid eight-letter name, so only
    // the total length of 128 can be the cause of the refusal.
    std::string tooLong = ok + "H";
    EXPECT_EQ(dosHostPath(tooLong.c_str()), "");
    EXPECT_EQ(dosCreate(tooLong.c_str(), 0), -1);
    EXPECT_EQ(dosOpen(tooLong.c_str(), DOS_READ), -1);
}

// An entry already on the host keeps its own spelling and is matched in any case. Only the part of
// a path that DOS creates is put in upper case, which is why NEW.TXT ends up below KvnImbra.
TEST_F(DosTest, LookupIgnoresCaseAndNewNamesAreUpperCase) {
    fs::create_directories(cDir + "/KvnImbra");
    writeHostFile(cDir + "/KvnImbra/readme.txt", "hello");
    EXPECT_EQ(dosReadFile("C:\\KVNIMBRA\\README.TXT"), "hello");
    EXPECT_EQ(dosReadFile("c:\\kvnimbra\\ReadMe.Txt"), "hello");
    ASSERT_TRUE(dosWriteFile("C:\\kvnimbra\\new.txt", "x"));
    EXPECT_TRUE(hostExists(cDir + "/KvnImbra/NEW.TXT"));
    ASSERT_EQ(dosMkdir("c:\\kvnimbra\\sub"), 0);
    EXPECT_TRUE(fs::is_directory(cDir + "/KvnImbra/SUB"));
    EXPECT_FALSE(dosWriteFile("C:\\KVNIMBRA2000", "cut"));  // cut to KVNIMBRA: a directory
    EXPECT_FALSE(hostExists(cDir + "/KVNIMBRA2000"));
}

TEST_F(DosTest, CutNamesLandOnTheCutHostName) {
    // TEXT loses its fourth letter on the way to the host, so README.TEXT and README.TEX name one
    // and the same file.
    ASSERT_TRUE(dosWriteFile("C:\\README.TEXT", "text"));
    EXPECT_EQ(readHostFile(cDir + "/README.TEX"), "text");
    EXPECT_EQ(dosReadFile("C:\\README.TEX"), "text");
}

TEST_F(DosTest, RelativePathsFollowTheDrivesCurrentDirectory) {
    ASSERT_EQ(dosMkdir("C:\\ONE"), 0);
    ASSERT_EQ(dosMkdir("C:\\ONE\\TWO"), 0);
    ASSERT_EQ(dosChdir("C:\\ONE\\TWO"), 0);
    char dir[80];
    // dosGetCurDir counts drives from 1 for A:, so 3 is C:, and 0 stands for the current drive.
    // dosGetDrive and dosSetDrive count from 0 for A: instead.
    ASSERT_EQ(dosGetCurDir(3, dir, sizeof dir), 0);
    // The answer has neither the drive nor a leading backslash, so the root directory comes back
    // as an empty string further down.
    EXPECT_STREQ(dir, "ONE\\TWO");
    ASSERT_TRUE(dosWriteFile("HERE.TXT", "h"));
    EXPECT_TRUE(hostExists(cDir + "/ONE/TWO/HERE.TXT"));
    ASSERT_TRUE(dosWriteFile("..\\UP.TXT", "u"));
    EXPECT_TRUE(hostExists(cDir + "/ONE/UP.TXT"));
    // Without a backslash after the colon the path starts at ONE\TWO. Two of the four ".." reach
    // the root and the other two stay there.
    ASSERT_TRUE(dosWriteFile("C:..\\..\\..\\..\\TOP.TXT", "t"));
    EXPECT_TRUE(hostExists(cDir + "/TOP.TXT"));
    ASSERT_EQ(dosChdir(".."), 0);
    ASSERT_EQ(dosGetCurDir(0, dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "ONE");
    ASSERT_EQ(dosChdir("\\"), 0);
    ASSERT_EQ(dosGetCurDir(0, dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "");
    EXPECT_EQ(dosChdir("C:\\NOWHERE"), -1);
    EXPECT_EQ(dosChdir("C:\\TOP.TXT"), -1);  // a file is no directory
    char small[3];
    ASSERT_EQ(dosChdir("C:\\ONE\\TWO"), 0);
    // ONE\TWO needs seven characters and a terminator, and the buffer has three. The call must
    // fail rather than hand back a cut path.
    EXPECT_EQ(dosGetCurDir(3, small, sizeof small), -1);  // does not fit
    EXPECT_EQ(dosGetCurDir(17, dir, sizeof dir), -1);     // no drive Q
}

TEST_F(DosTest, CurrentDirectoryIsKeptPerDrive) {
    std::filesystem::create_directories(disk1 + "/SRC");
    ASSERT_EQ(dosMkdir("C:\\DEST"), 0);
    ASSERT_EQ(dosChdir("C:\\DEST"), 0);
    ASSERT_EQ(dosChdir("A:\\SRC"), 0);  // changes A:'s directory, not the drive
    // Drive 2 is C: in this count, so a change of directory that names A: has left the current
    // drive alone.
    EXPECT_EQ(dosGetDrive(), 2);
    char dir[80];
    ASSERT_EQ(dosGetCurDir(1, dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "SRC");
    ASSERT_EQ(dosGetCurDir(0, dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "DEST");
    dosSetDrive(0);
    EXPECT_EQ(dosGetDrive(), 0);
    // A name without a drive now goes to A: and continues from the directory set there earlier, so
    // the file lands in SRC and not in the root of the disk.
    ASSERT_TRUE(dosWriteFile("F.TXT", "f"));
    EXPECT_TRUE(hostExists(disk1 + "/SRC/F.TXT"));
    dosSetDrive(16);  // no drive Q: the current drive stays
    EXPECT_EQ(dosGetDrive(), 0);
}

// Plants links in C:'s folder that lead to a folder and a file outside, to a missing target
// outside, and to a folder inside, and one whose target leaves the drive by a detour.
class DosLinks : public DosTest {
   protected:
    void SetUp() override {
        DosTest::SetUp();
        // Lookup ignores case, so this file answers to SECRET.TXT. A refusal in the tests is
        // therefore owed to the link and not to a name that fails to match.
        writeHostFile(outside + "/secret.txt", "secret");
        fs::create_directories(cDir + "/SUB");
        writeHostFile(cDir + "/SUB/INNER.TXT", "inner");
        ASSERT_EQ(symlink(outside.c_str(), (cDir + "/ESCAPE").c_str()), 0);
        ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (cDir + "/ESCFILE").c_str()), 0);
        // The target does not exist. A create that followed this link would make a new file
        // outside the drive, so a missing target must not count as a free name.
        ASSERT_EQ(symlink((outside + "/nothing").c_str(), (cDir + "/DANGLE").c_str()), 0);
        ASSERT_EQ(symlink("SUB", (cDir + "/INLINK").c_str()), 0);
        // A relative target is read from the folder that holds the link. This one leaves c, enters
        // it again through c/SUB, then climbs two levels and ends in outside, so a check that
        // looks only at the beginning of the route would accept it.
        ASSERT_EQ(symlink("../c/SUB/../../outside", (cDir + "/SNEAKY").c_str()), 0);
        // Taken last, so that the planted links belong to the expected state. The iterator does
        // not descend into linked folders, so each link counts as a single entry.
        before = listing(tmp.path());
    }
    std::set<std::string> before;
};

TEST_F(DosLinks, LinksOutOfTheDriveAreNeverFollowed) {
    // These names lead to a file that exists outside, so every call that needs an existing file is
    // tried on them. The lower-case spelling makes sure that matching without regard to case does
    // not skip the check.
    const char* reads[] = {"C:\\ESCAPE\\SECRET.TXT", "C:\\ESCFILE", "C:\\SNEAKY\\SECRET.TXT",
                           "C:\\escape\\secret.txt"};
    for (const char* p : reads) {
        EXPECT_EQ(dosOpen(p, DOS_READ), -1) << p;
        EXPECT_EQ(dosFopen(p, "r"), nullptr) << p;
        DosFileStatus st;
        EXPECT_EQ(dosFileStatus(p, &st), -1) << p;
        EXPECT_EQ(dosOpen(p, DOS_WRITE), -1) << p;
        EXPECT_EQ(dosCreate(p, 0), -1) << p;
        EXPECT_EQ(dosUnlink(p), -1) << p;
        EXPECT_EQ(dosRename(p, "C:\\GOT.TXT"), -1) << p;
    }
    // Here something would be created or emptied. ESCFILE appears again because opening it with
    // "w" would cut the outside file to nothing.
    const char* creates[] = {"C:\\ESCAPE\\NEW.TXT", "C:\\DANGLE", "C:\\SNEAKY\\NEW.TXT",
                             "C:\\ESCFILE"};
    for (const char* p : creates) {
        EXPECT_EQ(dosCreate(p, 0), -1) << p;
        EXPECT_EQ(dosFopen(p, "w"), nullptr) << p;
        EXPECT_EQ(dosFopen(p, "a"), nullptr) << p;
        EXPECT_EQ(dosMkdir(p), -1) << p;
    }
    EXPECT_EQ(dosMkdir("C:\\ESCAPE\\D"), -1);
    EXPECT_EQ(dosChdir("C:\\ESCAPE"), -1);
    EXPECT_EQ(dosChdir("C:\\SNEAKY"), -1);
    // The source of the next two renames is a good file inside the drive, so only the destination
    // can make them fail.
    ASSERT_TRUE(dosWriteFile("C:\\MINE.TXT", "m"));
    EXPECT_EQ(dosRename("C:\\MINE.TXT", "C:\\ESCAPE\\MINE.TXT"), -1);
    EXPECT_EQ(dosRename("C:\\MINE.TXT", "C:\\DANGLE"), -1);
    char templ[] = "C:\\ESCAPE\\TMXXXXXX";
    // Either answer is accepted: no name at all, or a name that then cannot be created. What
    // counts is that no file appears behind the link.
    if (dosMakeTempName(templ)) {
        EXPECT_EQ(dosCreate(templ, 0), -1);
    }
    EXPECT_EQ(dosHostPath("C:\\ESCAPE\\SECRET.TXT"), "");
    // The listing compares names only, so a change to the contents of the outside file has to be
    // looked for separately.
    EXPECT_EQ(readHostFile(outside + "/secret.txt"), "secret");
    std::set<std::string> after = listing(tmp.path());
    // Both renames failed, so MINE.TXT is still in place and is the one new entry that is
    // expected.
    after.erase(cDir + "/MINE.TXT");
    EXPECT_EQ(after, before);
}

// Links as such are not refused: what decides is where they end. A file written through INLINK
// appears in SUB, the folder that the link points to.
TEST_F(DosLinks, LinksInsideTheDriveWork) {
    EXPECT_EQ(dosReadFile("C:\\INLINK\\INNER.TXT"), "inner");
    ASSERT_TRUE(dosWriteFile("C:\\INLINK\\NEW.TXT", "n"));
    EXPECT_EQ(readHostFile(cDir + "/SUB/NEW.TXT"), "n");
    EXPECT_EQ(dosChdir("C:\\INLINK"), 0);
}

// A tool reaches host files whose names are not 8.3 through aliases of the
// drive's root folder.
TEST_F(DosTest, AliasesReachRootEntriesWhateverTheirHostNames) {
    writeHostFile(cDir + "/a stream of bytes.lzw", "packed");
    MachineProfile p = profile();
    // The second host name does not exist yet. An alias may be set up before its file, which is
    // then made by the first write to OUT.BIN.
    p.drives[1].aliases = {{"IN.LZW", "a stream of bytes.lzw"}, {"OUT.BIN", "expanded output"}};
    boot(p);
    EXPECT_EQ(dosReadFile("C:\\IN.LZW"), "packed");
    EXPECT_EQ(dosReadFile("c:\\in.lzw"), "packed");  // the DOS name in any case
    EXPECT_TRUE(dosWriteFile("C:\\OUT.BIN", "made"));
    EXPECT_EQ(readHostFile(cDir + "/expanded output"), "made");
    EXPECT_FALSE(hostExists(cDir + "/OUT.BIN"));
    EXPECT_EQ(dosHostPath("C:\\IN.LZW"), cDir + "/a stream of bytes.lzw");
    EXPECT_EQ(dosReadFile("C:\\IN.LZW\\X"), "<no file>");  // an alias is no folder
    ASSERT_EQ(dosMkdir("C:\\SUB"), 0);
    EXPECT_TRUE(dosWriteFile("C:\\SUB\\IN.LZW", "below"));  // only the root has them
    EXPECT_EQ(readHostFile(cDir + "/SUB/IN.LZW"), "below");

    // A pair of DOS name and host name that must stop the machine from booting.
    struct Bad {
        const char* name;
        const char* host;
    };
    // The DOS side must already be an upper-case 8.3 name, so "in.lzw" is refused although lookups
    // take any case. The host side must name an entry of the root folder, which rules out an empty
    // name, ".." and "../x".
    for (const Bad& b : {Bad{"in.lzw", "x"}, Bad{"TOOLONGNAME.LZW", "x"}, Bad{"IN.LZW", "../x"},
                         Bad{"IN.LZW", ".."}, Bad{"IN.LZW", ""}}) {
        // A new profile for each pair, so that one bad alias at a time is the reason for the
        // failure.
        MachineProfile q = profile();
        q.drives[1].aliases = {{b.name, b.host}};
        std::string err;
        EXPECT_FALSE(machineBoot(q, &err)) << b.name << " " << b.host;
        // The message has to mention the alias, otherwise a boot that failed for some other reason
        // would pass as well.
        EXPECT_NE(err.find("alias"), std::string::npos) << err;
    }
}

// ---- names above 127 ----------------------------------------------------------

// DOS's upper case of the code page's small accented letters (the United
// States table): a capital where the code page has one, else the plain
// letter.  Every other byte of the upper half is its own capital.
const std::pair<const char*, const char*> CAPITALS[] = {
    {"ü", "Ü"}, {"é", "E"}, {"â", "A"}, {"ä", "Ä"}, {"à", "A"}, {"å", "Å"}, {"ç", "Ç"},
    {"ê", "E"}, {"ë", "E"}, {"è", "E"}, {"ï", "I"}, {"î", "I"}, {"ì", "I"}, {"æ", "Æ"},
    {"ô", "O"}, {"ö", "Ö"}, {"ò", "O"}, {"û", "U"}, {"ù", "U"}, {"ÿ", "Y"}, {"á", "A"},
    {"í", "I"}, {"ó", "O"}, {"ú", "U"}, {"ñ", "Ñ"},
};

// Turns the byte into its UTF-8 glyph and looks for that among the small letters. Byte 0x82 is "é"
// and gives "E", while a glyph that is not in the table comes back unchanged.
std::string capitalOf(uint8_t byte) {
    std::string glyph = cp437Utf8(byte);
    for (const auto& [small, capital] : CAPITALS) {
        if (glyph == small) {
            return capital;
        }
    }
    return glyph;
}

TEST_F(DosTest, NamesAcrossTheUpperHalfAreUtf8OnTheHostAndFoundBothWays) {
    // The counter is an int because an eight-bit one would wrap from 0xFF to 0 and the loop would
    // never end.
    for (int b = 0x80; b <= 0xFF; ++b) {
        // A folder of its own for each byte: several small letters share a
        // capital, and so a DOS name.
        char folder[8];
        std::snprintf(folder, sizeof folder, "B%02X", b);
        fs::create_directories(cDir + "/" + folder);
        const std::string dir = std::string("C:\\") + folder + "\\";
        const std::string byte(1, static_cast<char>(b));
        const std::string capitalUtf8 = capitalOf(static_cast<uint8_t>(b));
        // Made by DOS: the host name is the UTF-8 of DOS's upper-case name.
        std::string made = dir + "N" + byte + ".TXT";
        // The file's text is the name of its folder, so reading it back also shows that the right
        // one of the 128 files was found.
        ASSERT_TRUE(dosWriteFile(made.c_str(), folder)) << folder;
        // For 0x82 DOS is given N, that byte and .TXT, and the host must show NE.TXT.
        std::string hostName = cDir + "/" + folder + "/N" + capitalUtf8 + ".TXT";
        EXPECT_EQ(readHostFile(hostName), folder) << hostName;
        EXPECT_EQ(dosHostPath(made.c_str()), fs::canonical(hostName).string());
        // Made on the host, with the character as it stands: DOS finds it
        // under the byte and under its capital.
        std::string glyph = cp437Utf8(static_cast<uint8_t>(b));
        // The leading H keeps this file apart from the one DOS made, which begins with N in the
        // same folder.
        writeHostFile(cDir + "/" + folder + "/H" + glyph + ".TXT", folder);
        std::string capital;
        // DOS names are given in code page bytes, so the capital has to be turned back from UTF-8
        // before it can be part of one.
        ASSERT_TRUE(utf8ToCp437(capitalUtf8, &capital));
        // Where a byte is its own capital the two names are equal and the same lookup simply runs
        // twice.
        for (const std::string& name : {dir + "H" + byte + ".TXT", dir + "H" + capital + ".TXT"}) {
            EXPECT_EQ(dosReadFile(name.c_str()), folder) << folder;
        }
    }
    // Nothing DOS made has a name that is not UTF-8.
    for (const auto& e : fs::recursive_directory_iterator(cDir)) {
        std::string ignored;
        EXPECT_TRUE(utf8ToCp437(e.path().filename().string(), &ignored)) << e.path();
    }
}

TEST_F(DosTest, HostNamesThatAreNoCodePageNameDoNotExistForDos) {
    writeHostFile(cDir + "/CAF\x82.TXT", "raw byte");       // not UTF-8
    writeHostFile(cDir + "/EURO\xe2\x82\xac.TXT", "euro");  // not in the code page
    fs::create_directories(cDir + "/D\xff");
    writeHostFile(cDir + "/D\xff/IN.TXT", "inside");
    DosFileStatus st;
    EXPECT_EQ(dosFileStatus("C:\\CAF\x82.TXT", &st), -1);
    EXPECT_EQ(dosFileStatus("C:\\CAF\x90.TXT", &st), -1);
    // IN.TXT is a good name in itself, but its folder has no DOS name, so nothing below that
    // folder can be reached.
    EXPECT_EQ(dosFileStatus("C:\\D\xff\\IN.TXT", &st), -1);
    EXPECT_EQ(dosUnlink("C:\\CAF\x82.TXT"), -1);
    // DOS's own name for the typed byte is another file beside it.
    ASSERT_TRUE(dosWriteFile("C:\\CAF\x82.TXT", "dos"));
    // The typed byte 0x82 has the capital E, so DOS creates CAFE.TXT. The host file that holds the
    // raw byte is neither found nor overwritten.
    EXPECT_EQ(readHostFile(cDir + "/CAFE.TXT"), "dos");
    EXPECT_EQ(readHostFile(cDir + "/CAF\x82.TXT"), "raw byte");
    EXPECT_EQ(readHostFile(cDir + "/EURO\xe2\x82\xac.TXT"), "euro");
    EXPECT_EQ(readHostFile(cDir + "/D\xff/IN.TXT"), "inside");
}

}  // namespace
}  // namespace dostest

namespace dostest {
namespace {

// A system file that is a link to another file of the same drive: reading and
// writing reach the target, a rename or a delete moves or removes the link.
class DosFileLink : public DosTest {
   protected:
    void SetUp() override {
        DosTest::SetUp();
        writeHostFile(cDir + "/REAL.BAT", "real\r\n");
        ASSERT_EQ(symlink("REAL.BAT", (cDir + "/AUTOEXEC.BAT").c_str()), 0);
    }
    // lstat looks at the entry itself, where stat would follow the link. The answer is also false
    // for a missing name, so a caller that expects a plain file has to check separately that it
    // exists.
    bool isLink(const std::string& name) const {
        struct stat st;
        return lstat((cDir + "/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
};

TEST_F(DosFileLink, ReadsAndWritesReachTheTarget) {
    EXPECT_EQ(dosReadFile("C:\\AUTOEXEC.BAT"), "real\r\n");
    ASSERT_TRUE(dosWriteFile("C:\\AUTOEXEC.BAT", "new\r\n"));
    EXPECT_EQ(readHostFile(cDir + "/REAL.BAT"), "new\r\n");
    // Had the write replaced the entry instead of following it, REAL.BAT would keep its old text
    // and this name would be a plain file.
    EXPECT_TRUE(isLink("AUTOEXEC.BAT"));
}

TEST_F(DosFileLink, RenameMovesTheLinkAndLeavesTheTarget) {
    ASSERT_EQ(dosRename("C:\\AUTOEXEC.BAT", "C:\\AUTOEXEC.KVN"), 0);
    EXPECT_TRUE(isLink("AUTOEXEC.KVN"));
    DosFileStatus st;
    EXPECT_EQ(dosFileStatus("C:\\AUTOEXEC.BAT", &st), -1);
    EXPECT_EQ(readHostFile(cDir + "/REAL.BAT"), "real\r\n");
    // The link's target is relative, and it still resolves because the rename stays within the
    // same folder.
    EXPECT_EQ(dosReadFile("C:\\AUTOEXEC.KVN"), "real\r\n");
    ASSERT_TRUE(dosWriteFile("C:\\NEW.TXT", "new"));
    // The first rename freed this name, so NEW.TXT takes it as a plain file. REAL.BAT keeps its
    // text because no link stands under the old name any more.
    ASSERT_EQ(dosRename("C:\\NEW.TXT", "C:\\AUTOEXEC.BAT"), 0);
    EXPECT_FALSE(isLink("AUTOEXEC.BAT"));
    EXPECT_EQ(dosReadFile("C:\\AUTOEXEC.BAT"), "new");
    EXPECT_EQ(readHostFile(cDir + "/REAL.BAT"), "real\r\n");
}

TEST_F(DosFileLink, DeleteRemovesTheLinkOnly) {
    ASSERT_EQ(dosUnlink("C:\\AUTOEXEC.BAT"), 0);
    EXPECT_FALSE(hostExists(cDir + "/AUTOEXEC.BAT"));
    EXPECT_EQ(readHostFile(cDir + "/REAL.BAT"), "real\r\n");
    DosFileStatus st;
    EXPECT_EQ(dosFileStatus("C:\\AUTOEXEC.BAT", &st), -1);
}

}  // namespace
}  // namespace dostest

namespace dostest {
namespace {

// Something in a drive's folder that is neither a file nor a directory: DOS
// does not see it, and nothing DOS does blocks on it or replaces it.
class DosSpecialFiles : public DosTest {
   protected:
    void SetUp() override {
        DosTest::SetUp();
        // A hang would otherwise last until the test runner gives up.
        alarm(60);
        // Opening a pipe normally waits until the other end is opened too, so a DOS call that just
        // opened this name would hang.
        ASSERT_EQ(mkfifo((cDir + "/KV.001").c_str(), 0644), 0);
        ASSERT_EQ(mkfifo((cDir + "/AUTOEXEC.BAT").c_str(), 0644), 0);
        names = {"C:\\KV.001", "C:\\AUTOEXEC.BAT"};
        // A character device needs the right to make one.
        if (mknod((cDir + "/README.TXT").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0) {
            names.push_back("C:\\README.TXT");
        }
    }
    // Cancels the pending alarm, which would otherwise go off in a later test of the same process
    // and end it.
    void TearDown() override {
        alarm(0);
        DosTest::TearDown();
    }
    // Holds pointers to string literals only, so they stay valid for the whole test. The device is
    // listed only when mknod succeeded.
    std::vector<const char*> names;
};

TEST_F(DosSpecialFiles, DoNotExistAndCannotBeReplaced) {
    for (const char* p : names) {
        EXPECT_EQ(dosOpen(p, DOS_READ), -1) << p;
        // Error 2 means file not found: for reading, the entry is not there. Creating under the
        // same name gives error 5, access denied, because the name is taken on the host all the
        // same.
        EXPECT_EQ(dosLastError(), 2) << p;
        EXPECT_EQ(dosFopen(p, "rb"), nullptr) << p;
        DosFileStatus st;
        EXPECT_EQ(dosFileStatus(p, &st), -1) << p;
        EXPECT_EQ(dosLastError(), 2) << p;
        EXPECT_EQ(dosUnlink(p), -1) << p;
        EXPECT_EQ(dosCreate(p, DOS_ATTR_NORMAL), -1) << p;
        EXPECT_EQ(dosLastError(), 5) << p;
        EXPECT_EQ(dosFopen(p, "wt"), nullptr) << p;
        EXPECT_EQ(dosMkdir(p), -1) << p;
        EXPECT_EQ(dosRename(p, "C:\\OTHER"), -1) << p;
        EXPECT_EQ(dosHostPath(p), "") << p;
    }
    ASSERT_TRUE(dosWriteFile("C:\\MINE.TXT", "m"));
    // A plain rename on the host would replace the pipe without complaint, so the entries are
    // examined afterwards to show that they are still pipes.
    EXPECT_EQ(dosRename("C:\\MINE.TXT", "C:\\KV.001"), -1);
    struct stat st;
    ASSERT_EQ(lstat((cDir + "/KV.001").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat((cDir + "/AUTOEXEC.BAT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The link stays inside the drive, so the check for leaving it has nothing to object to. The kind
// of the target has to be checked as well.
TEST_F(DosSpecialFiles, LinkToOneInsideTheDriveDoesNotExistEither) {
    ASSERT_EQ(symlink("KV.001", (cDir + "/LINKED.001").c_str()), 0);
    EXPECT_EQ(dosOpen("C:\\LINKED.001", DOS_READ), -1);
    EXPECT_EQ(dosLastError(), 2);
    EXPECT_EQ(dosCreate("C:\\LINKED.001", DOS_ATTR_NORMAL), -1);
}

}  // namespace
}  // namespace dostest

namespace dostest {
namespace {

TEST_F(DosTest, TrueNamesAreCanonical) {
    fs::create_directories(cDir + "/KVNIMBRA");
    writeHostFile(cDir + "/README.TXT", "r");
    writeHostFile(disk1 + "/readme.txt", "r");
    writeHostFile(cDir + "/caf\u00e9.txt", "c");
    ASSERT_EQ(symlink("caf\u00e9.txt", (cDir + "/LINK2.TXT").c_str()), 0);
    ASSERT_EQ(symlink("README.TXT", (cDir + "/LINKED.TXT").c_str()), 0);
    // Gives C: a current directory other than the root, which the case C:NEW.TXT needs to show
    // that it is resolved from there.
    ASSERT_EQ(dosChdir("C:\\KVNIMBRA"), 0);
    const struct {
        const char* path;
        const char* canonical;
    } cases[] = {
        {"c:\\kvnimbra\\..\\readme.txt", "C:\\README.TXT"},
        {"C:\\.\\README.TXT", "C:\\README.TXT"},
        {"C:\\LINKED.TXT", "C:\\README.TXT"},
        {"A:\\README.TXT", "A:\\README.TXT"},
        {"a:\\", "A:\\"},
        {"C:NEW.TXT", "C:\\KVNIMBRA\\NEW.TXT"},
        {"A:\\LONGNAME1.TXT", "A:\\LONGNAME.TXT"},
        // The host's caf\u00e9.txt: DOS's upper case of the code page's e acute is E.
        {"C:\\caf\x82.txt", "C:\\CAFE.TXT"},
        {"C:\\LINK2.TXT", "C:\\CAFE.TXT"},
    };
    for (const auto& c : cases) {
        // Room for the longest path, 127 characters, and its terminator.
        char buffer[128];
        ASSERT_EQ(dosTrueName(c.path, buffer, sizeof buffer), 0) << c.path;
        EXPECT_STREQ(buffer, c.canonical) << c.path;
    }
    // C:\README.TXT has 13 characters, so it cannot fit into eight and the call must fail.
    char small[8];
    EXPECT_EQ(dosTrueName("C:\\README.TXT", small, sizeof small), -1);
    char buffer[128];
    EXPECT_EQ(dosTrueName("C:\\A?B", buffer, sizeof buffer), -1);
    EXPECT_EQ(dosTrueName("Q:\\X", buffer, sizeof buffer), -1);
    // No disk in the drive: the name alone, and no critical error.
    ASSERT_TRUE(dosEjectDisk('A'));
    // SUB was never made, and without a disk it could not be looked up either. The ".." removes it
    // from the text alone.
    ASSERT_EQ(dosTrueName("A:\\SUB\\..\\X.TXT", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "A:\\X.TXT");
}

}  // namespace
}  // namespace dostest
