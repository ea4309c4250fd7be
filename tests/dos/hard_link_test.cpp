// A file with another host name (a hard link, in the drive or outside it):
// whatever DOS writes to it under its DOS name, the other name keeps what it
// held, and DOS sees the file it wrote.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "tests/dos/dos_fixture.h"

namespace dostest {
namespace {

const char* const README = "C:\\KVNIMBRA\\README.TXT";
const std::string TEXT = "outside text";

// Opens README.TXT with the access, writes the bytes where the seek puts
// them (none for a cut there) and closes it; false when a step failed.
bool writeAt(int access, int whence, long offset, const std::string& bytes) {
    int h = dosOpen(README, access);
    bool ok = h >= 0 && dosSeek(h, offset, whence) >= 0 &&
              dosWrite(h, bytes.data(), static_cast<unsigned>(bytes.size())) ==
                  static_cast<int>(bytes.size());
    return dosClose(h) == 0 && ok;
}

// The names a host folder holds, in order.
std::vector<std::string> hostNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class HardLink : public DosTest {
   protected:
    std::string name() const { return cDir + "/KVNIMBRA/README.TXT"; }
    // README.TXT in C:\KVNIMBRA and the other name, one file of mode 0640.
    void link(const std::string& other) {
        std::filesystem::create_directories(cDir + "/KVNIMBRA");
        std::remove(name().c_str());
        writeHostFile(other, TEXT);
        ASSERT_EQ(chmod(other.c_str(), 0640), 0);
        ASSERT_EQ(::link(other.c_str(), name().c_str()), 0);
    }
    static nlink_t links(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
    }
    static mode_t mode(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(HardLink, TheOtherNameKeepsItsData) {
    struct Case {
        const char* what;
        std::function<bool()> write;
        std::string dosText;  // what DOS reads under the name afterwards
    };
    const Case cases[] = {
        {"created anew", [] { return dosWriteFile(README, "new text"); }, "new text"},
        {"written over at the start", [] { return writeAt(DOS_WRITE, DOS_SEEK_SET, 0, "NEW"); },
         "NEWside text"},
        {"cut", [] { return writeAt(DOS_READWRITE, DOS_SEEK_SET, 7, ""); }, "outside"},
        {"written on at the end", [] { return writeAt(DOS_WRITE, DOS_SEEK_END, 0, "+more"); },
         "outside text+more"},
    };
    const std::string others[] = {outside + "/README.TXT", cDir + "/OTHER.TXT"};
    for (const std::string& other : others) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", the other name " + other);
            link(other);
            ASSERT_TRUE(c.write());
            EXPECT_EQ(dosReadFile(README), c.dosText);
            EXPECT_EQ(readHostFile(name()), c.dosText);
            EXPECT_EQ(readHostFile(other), TEXT);
            EXPECT_EQ(links(other), 1u);
            EXPECT_EQ(mode(name()), 0640u);
            EXPECT_EQ(hostNames(cDir + "/KVNIMBRA"), std::vector<std::string>{"README.TXT"});
        }
    }
}

// Only a change of the file parts its names.
TEST_F(HardLink, ReadingLeavesTheNamesOneFile) {
    link(outside + "/README.TXT");
    EXPECT_EQ(dosReadFile(README), TEXT);
    EXPECT_EQ(links(name()), 2u);
}

// The copy for the name cannot be synced: the open fails with a write fault,
// and both names are the one file they were.
TEST_F(HardLink, ACopyTheHostCannotSyncFailsTheOpen) {
    link(outside + "/README.TXT");
    dosFailNth('C', DosOp::Sync, 1);
    EXPECT_EQ(dosOpen(README, DOS_WRITE), -1);
    EXPECT_EQ(dosLastError(), DOSERR_WRITE_FAULT);
    dosClearFaults();
    EXPECT_EQ(links(name()), 2u);
    EXPECT_EQ(readHostFile(name()), TEXT);
    EXPECT_EQ(hostNames(cDir + "/KVNIMBRA"), std::vector<std::string>{"README.TXT"});
}

}  // namespace
}  // namespace dostest
