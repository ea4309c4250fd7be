// A system file that is a link to another file of drive C: the update reads
// the text through the link, the link (not its target) becomes the backup,
// and the new text stands under the system file's name.  A FIFO under the
// system file's name is nothing DOS can see or replace: the update ends.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cfg_test.h"

using cfgtest::CfgMachine;

namespace {

using Names = std::vector<std::string>;

class LinkedSystemFile : public CfgMachine {
   protected:
    bool isLink(const std::string& name) const {
        struct stat st;
        return lstat(host(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
};

TEST_F(LinkedSystemFile, AutoexecLinkBecomesTheBackup) {
    const std::string before = "PATH C:\\DOS\r\n";
    put("REAL.BAT", before);
    ASSERT_EQ(symlink("REAL.BAT", host("AUTOEXEC.BAT").c_str()), 0);
    EXPECT_EQ(updateAutoexec("C:\\KVNIMBRA", 0, "", 0), 1);
    EXPECT_FALSE(isLink("AUTOEXEC.BAT"));
    EXPECT_EQ(get("AUTOEXEC.BAT"),
              "PATH C:\\KVNIMBRA;C:\\DOS\r\nset KVNIMBRA=C:\\KVNIMBRA\r\nset KVT_EMS=500\r\n");
    EXPECT_TRUE(isLink("AUTOEXEC.KVN"));
    EXPECT_EQ(get("AUTOEXEC.KVN"), before);
    EXPECT_EQ(get("REAL.BAT"), before);
    EXPECT_EQ(files(), (Names{"AUTOEXEC.BAT", "AUTOEXEC.KVN", "REAL.BAT"}));
}

TEST_F(LinkedSystemFile, ConfigLinkBecomesTheBackup) {
    const std::string before = "FILES=20\r\n";
    put("REAL.SYS", before);
    ASSERT_EQ(symlink("REAL.SYS", host("CONFIG.SYS").c_str()), 0);
    EXPECT_EQ(updateConfigSys(), 1);
    EXPECT_FALSE(isLink("CONFIG.SYS"));
    EXPECT_EQ(get("CONFIG.SYS"), "FILES=20\r\nbuffers=30\r\n");
    EXPECT_TRUE(isLink("CONFIG.KVN"));
    EXPECT_EQ(get("REAL.SYS"), before);
    EXPECT_EQ(files(), (Names{"CONFIG.KVN", "CONFIG.SYS", "REAL.SYS"}));
}

TEST_F(LinkedSystemFile, FifoUnderTheNameEndsTheUpdate) {
    alarm(60);  // a hang would otherwise last until the test runner gives up
    ASSERT_EQ(mkfifo(host("AUTOEXEC.BAT").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(host("CONFIG.SYS").c_str(), 0644), 0);
    EXPECT_EQ(updateAutoexec("C:\\KVNIMBRA", 0, "", 0), 1);
    EXPECT_EQ(updateConfigSys(), 1);
    alarm(0);
    struct stat st;
    ASSERT_EQ(lstat(host("AUTOEXEC.BAT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(files(), (Names{"AUTOEXEC.BAT", "CONFIG.SYS"}));
}

}  // namespace
