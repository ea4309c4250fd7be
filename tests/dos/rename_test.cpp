// A rename that takes a name away from DOS keeps the file under that name on
// the host, out of DOS's sight, until a file is renamed into the name (in one
// host step) or the program ends: a machine stopped in between still has it.
#include <map>

#include "tests/dos/dos_fixture.h"

namespace dostest {
namespace {

class RenameKeepsTheName : public DosTest {
   protected:
    void SetUp() override {
        DosTest::SetUp();
        ASSERT_TRUE(dosWriteFile("C:\\AUTOEXEC.BAT", "old"));
        ASSERT_TRUE(dosWriteFile("C:\\INSTL2AA.AAA", "new"));
        ASSERT_EQ(dosRename("C:\\AUTOEXEC.BAT", "C:\\AUTOEXEC.KVN"), 0);
    }
    std::string host(const char* name) const { return cDir + "/" + name; }
};

TEST_F(RenameKeepsTheName, DosSeesTheNameFreeTheHostStillHoldsTheFile) {
    DosFileStatus st;
    EXPECT_EQ(dosFileStatus("C:\\AUTOEXEC.BAT", &st), -1);
    EXPECT_EQ(dosLastError(), 2);
    EXPECT_EQ(dosOpen("C:\\AUTOEXEC.BAT", DOS_READ), -1);
    EXPECT_EQ(dosReadFile("C:\\AUTOEXEC.KVN"), "old");
    EXPECT_EQ(readHostFile(host("AUTOEXEC.BAT")), "old");
}

TEST_F(RenameKeepsTheName, RenameIntoTheNameReplacesItInOneStep) {
    ASSERT_EQ(dosRename("C:\\INSTL2AA.AAA", "C:\\AUTOEXEC.BAT"), 0);
    EXPECT_EQ(readHostFile(host("AUTOEXEC.BAT")), "new");
    EXPECT_EQ(readHostFile(host("AUTOEXEC.KVN")), "old");
    EXPECT_FALSE(hostExists(host("INSTL2AA.AAA")));
    dosEndOfProgram();
    EXPECT_EQ(readHostFile(host("AUTOEXEC.BAT")), "new");
    EXPECT_EQ(readHostFile(host("AUTOEXEC.KVN")), "old");
}

TEST_F(RenameKeepsTheName, RenamedBackTheFileHasOneNameAgain) {
    ASSERT_EQ(dosRename("C:\\AUTOEXEC.KVN", "C:\\AUTOEXEC.BAT"), 0);
    EXPECT_EQ(dosReadFile("C:\\AUTOEXEC.BAT"), "old");
    DosFileStatus st;
    EXPECT_EQ(dosFileStatus("C:\\AUTOEXEC.KVN", &st), -1);
    EXPECT_FALSE(hostExists(host("AUTOEXEC.KVN")));
}

TEST_F(RenameKeepsTheName, ANewFileUnderTheNameLeavesTheRenamedOneAlone) {
    ASSERT_TRUE(dosWriteFile("C:\\AUTOEXEC.BAT", "fresh"));
    EXPECT_EQ(dosReadFile("C:\\AUTOEXEC.KVN"), "old");
    EXPECT_EQ(dosReadFile("C:\\AUTOEXEC.BAT"), "fresh");
    dosEndOfProgram();
    EXPECT_EQ(readHostFile(host("AUTOEXEC.BAT")), "fresh");
}

TEST_F(RenameKeepsTheName, TheNameGoesFromTheHostWhenTheProgramEnds) {
    dosEndOfProgram();
    EXPECT_FALSE(hostExists(host("AUTOEXEC.BAT")));
    EXPECT_EQ(readHostFile(host("AUTOEXEC.KVN")), "old");
}

// Every host entry below a folder, by path: a file's bytes, "<dir>" for a folder.
std::map<std::string, std::string> hostTree(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::string rel = e.path().string().substr(root.size());
        tree[rel] = e.is_directory() ? "<dir>" : kvtest::readHostFile(e.path().string());
    }
    return tree;
}

// The host could not sync the file before the rename, or the folder after
// it: the rename is a write fault, and the names, on the host as for DOS,
// are as they were, until the same rename, tried again, goes through.
TEST_F(RenameKeepsTheName, AFailedSyncLeavesTheNamesAsTheyWere) {
    struct Case {
        const char* what;
        const char* from;
        const char* to;
        int sync;          // which sync of the rename fails
        const char* text;  // what the name reads; "" for a folder
    };
    const Case cases[] = {
        {"a file's data, to a free name", "C:\\INSTL2AA.AAA", "C:\\NEW.TXT", 1, "new"},
        {"the folder, to a free name", "C:\\INSTL2AA.AAA", "C:\\NEW.TXT", 2, "new"},
        {"a file's data, into a name renamed away", "C:\\INSTL2AA.AAA", "C:\\AUTOEXEC.BAT", 1,
         "new"},
        {"the folder, into a name renamed away", "C:\\INSTL2AA.AAA", "C:\\AUTOEXEC.BAT", 2, "new"},
        {"the folder, a file renamed back", "C:\\AUTOEXEC.KVN", "C:\\AUTOEXEC.BAT", 2, "old"},
        {"the folder, of a folder", "C:\\DIR", "C:\\DIR2", 1, ""},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first) {
            dosEndOfProgram();
            std::filesystem::remove_all(cDir);
            std::filesystem::create_directory(cDir);
            SetUp();
        }
        first = false;
        ASSERT_EQ(dosMkdir("C:\\DIR"), 0);
        const auto before = hostTree(cDir);
        dosFailNth('C', DosOp::Sync, c.sync);
        EXPECT_EQ(dosRename(c.from, c.to), -1);
        EXPECT_EQ(dosLastError(), DOSERR_WRITE_FAULT);
        dosClearFaults();
        EXPECT_EQ(hostTree(cDir), before);
        DosFileStatus st;
        EXPECT_EQ(dosFileStatus(c.to, &st), -1);
        EXPECT_EQ(dosLastError(), DOSERR_FILE_NOT_FOUND);
        if (*c.text) {
            EXPECT_EQ(dosReadFile(c.from), c.text);
        }
        ASSERT_EQ(dosRename(c.from, c.to), 0);
        EXPECT_EQ(dosFileStatus(c.from, &st), -1);
        if (*c.text) {
            EXPECT_EQ(dosReadFile(c.to), c.text);
        }
        dosEndOfProgram();
        EXPECT_EQ(readHostFile(host("AUTOEXEC.KVN")),
                  std::string(c.from) == "C:\\AUTOEXEC.KVN" ? "" : "old");
    }
}

}  // namespace
}  // namespace dostest
