// A rename that takes a name away from DOS keeps the file under that name on
// the host, out of DOS's sight, until a file is renamed into the name (in one
// host step) or the program ends: a machine stopped in between still has it.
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

}  // namespace
}  // namespace dostest
