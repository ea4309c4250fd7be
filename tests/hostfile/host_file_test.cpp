// The one rule for the host files the programs read and write: each kind of
// name a user can give (a file, a folder, a FIFO, a device, links to them, a
// link to nothing, a new name), read, opened and written, and what is left
// under the name afterwards.
#include "platform/hostfile/host_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;

// A folder holding a name of each kind.  The device node is one of the
// test's own (skipped when it may not be made), never the system's.
class HostFileTest : public ::testing::Test {
   protected:
    // Must stay declared before dir, which is initialised from it; members are constructed in the
    // order of declaration.
    kvtest::TempDir tmp;
    std::string dir = tmp.path();
    bool haveDevice = false;
    // The reason the node could not be made, filled in by SetUp and printed by skip.
    std::string noDevice;

    void SetUp() override {
        alarm(60);  // an open that waited on the FIFO would hang the test
        kvtest::writeHostFile(at("file"), "0123456789");
        fs::create_directories(at("folder"));
        // Nothing in these tests opens the other end of the FIFO, so a plain blocking open for
        // reading would wait until the alarm ends the process.
        ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
        haveDevice = kvtest::makeDeviceNode(at("device"), &noDevice);
        // Relative link targets are looked up from the folder that holds the link, so these lead
        // to the names made here whatever the current directory is.
        fs::create_symlink("file", at("link-to-file"));
        fs::create_symlink("fifo", at("link-to-fifo"));
        // /dev/zero never reaches an end of file, so a reader that did not check the kind first
        // would go on until its bound.
        fs::create_symlink("/dev/zero", at("link-to-zero"));
        fs::create_symlink("nothing", at("dangling"));
    }
    // Cancels the alarm, which belongs to the whole process and would otherwise strike in a later
    // test.
    void TearDown() override { alarm(0); }
    std::string at(const std::string& name) const { return dir + "/" + name; }
    // The device node's cases are skipped, and said to be, where it could not be made.
    bool skip(const std::string& name) const {
        // Concerns the name "device" alone: "link-to-zero" needs no node of the test's own and is
        // tried in any case.
        if (name != "device" || haveDevice) {
            return false;
        }
        std::printf("skipped the device node: %s\n", noDevice.c_str());
        return true;
    }
    // The names in the folder: what a write left beside its target.
    std::set<std::string> names() const {
        // A set, because a directory is listed in no fixed order and the tests compare the
        // listings before and after a call.
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir)) {
            out.insert(entry.path().filename().string());
        }
        return out;
    }
};

// One row of a table: a name and the verdict expected on it. A refusal is worded by the rule
// itself, as in "it is a folder", while a failure of the host carries the system's own error text,
// as in "No such file or directory".
struct Judged {
    const char* name;
    bool ok;
    bool refused;     // when not ok: the name's fault, not the host's
    const char* why;  // when not ok
};

// The three ways to read must agree on each name: the check alone, the whole read and the open.
// Links are judged by what they lead to, and a dangling link counts as a missing file here,
// although for writing it is refused.
TEST_F(HostFileTest, ReadingTakesRegularFilesWithinTheBoundOnly) {
    const Judged cases[] = {
        {"file", true, false, ""},
        {"link-to-file", true, false, ""},
        {"folder", false, true, "it is a folder"},
        {"fifo", false, true, "it is a FIFO, not a regular file"},
        {"link-to-fifo", false, true, "it is a FIFO, not a regular file"},
        {"device", false, true, "it is a device, not a regular file"},
        {"link-to-zero", false, true, "it is a device, not a regular file"},
        {"dangling", false, false, "No such file or directory"},
        {"new", false, false, "No such file or directory"},
    };
    for (const Judged& c : cases) {
        if (skip(c.name)) {
            continue;
        }
        SCOPED_TRACE(c.name);
        hostfile::Fault checked, read, opened;
        // Starts non-empty so that a failed read is seen to clear the caller's string.
        std::string content = "left over";
        uint64_t size = 0;
        EXPECT_EQ(hostfile::checkReadable(at(c.name), 100, &checked), c.ok);
        EXPECT_EQ(hostfile::readFile(at(c.name), 100, &content, &read), c.ok);
        // Takes no bound; it reports the size instead, 10 for the ten digits that SetUp wrote.
        int fd = hostfile::openToRead(at(c.name), &size, &opened);
        EXPECT_EQ(fd >= 0, c.ok);
        if (fd >= 0) {
            close(fd);
        }
        if (c.ok) {
            EXPECT_EQ(content, "0123456789");
            EXPECT_EQ(size, 10u);
            continue;
        }
        EXPECT_EQ(content, "");
        // Each call has its own Fault, so a reason left by one cannot pass for the answer of
        // another.
        for (const hostfile::Fault* f : {&checked, &read, &opened}) {
            EXPECT_EQ(f->refused, c.refused);
            EXPECT_EQ(f->why, c.why);
        }
    }
}

// The bound is inclusive: the ten-byte file passes with a limit of 10 and is refused with 9. A
// limit of 0 means no bytes, not no limit, and the message for 1 uses the singular.
TEST_F(HostFileTest, AFileLargerThanTheBoundIsRefused) {
    const struct {
        uint64_t limit;
        bool ok;
        const char* why;
    } cases[] = {
        {10, true, ""},
        {9, false, "it is larger than 9 bytes"},
        {1, false, "it is larger than 1 byte"},
        {0, false, "it is larger than 0 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        // The other tests read into a string; this one covers reading into a byte vector, which
        // must be left empty on refusal.
        std::vector<uint8_t> content;
        hostfile::Fault fault;
        EXPECT_EQ(hostfile::readFile(at("file"), c.limit, &content, &fault), c.ok);
        EXPECT_EQ(content.size(), c.ok ? 10u : 0u);
        EXPECT_EQ(fault.why, c.why);
        EXPECT_EQ(fault.refused, !c.ok);
        EXPECT_EQ(hostfile::checkReadable(at("file"), c.limit, &fault), c.ok);
    }
}

// A larger unit is used when it divides the count exactly: 65536 is 64 KiB, but 1536 is one and a
// half KiB and stays in bytes. Zero, which any unit divides, is still given in bytes.
TEST(HostFileWords, BoundsInTheWordsOfAMessage) {
    const struct {
        uint64_t bytes;
        const char* words;
    } cases[] = {
        {1024 * 1024, "1 MiB"}, {2047ull << 20, "2047 MiB"}, {64 * 1024, "64 KiB"},
        {1536, "1536 bytes"},   {1000, "1000 bytes"},        {1, "1 byte"},
        {0, "0 bytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hostfile::sizeWords(c.bytes), c.words);
    }
}

// Each name is checked, then opened as a stream, then opened with devices allowed. The same device
// node is therefore refused twice and accepted the third time, while FIFOs, folders and dangling
// links are refused throughout.
TEST_F(HostFileTest, WritingTakesARegularFileOrANewNameOnly) {
    const struct {
        const char* name;
        bool ok;
        bool deviceOk;  // when a device may stand for the file
        const char* why;
    } cases[] = {
        {"file", true, true, ""},
        {"link-to-file", true, true, ""},
        {"new", true, true, ""},
        {"folder", false, false, "it is a folder"},
        {"fifo", false, false, "it is a FIFO, not a regular file"},
        {"link-to-fifo", false, false, "it is a FIFO, not a regular file"},
        {"device", false, true, "it is a device, not a regular file"},
        {"dangling", false, false, "it is a link that leads nowhere"},
    };
    for (const auto& c : cases) {
        if (skip(c.name)) {
            continue;
        }
        SCOPED_TRACE(c.name);
        std::string kindBefore = kvtest::hostKind(at(c.name));
        hostfile::Fault checked, opened, inPlace;
        EXPECT_EQ(hostfile::checkWritable(at(c.name), &checked), c.ok);
        // Append mode, so opening and closing without a write leaves the ten digits as they were.
        // For "new" this open already creates the file that the next one finds.
        std::FILE* f =
            hostfile::openStreamToWrite(at(c.name), hostfile::WriteMode::Append, &opened);
        EXPECT_EQ(f != nullptr, c.ok);
        if (f) {
            std::fclose(f);
        }
        // The one call that lets a device stand for the file, hence the separate deviceOk column.
        int fd = hostfile::openToWrite(at(c.name), hostfile::WriteMode::Append, &inPlace,
                                       hostfile::Devices::WrittenInPlace);
        EXPECT_EQ(fd >= 0, c.deviceOk);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, "+", 1), 1);
            close(fd);
        }
        if (!c.ok) {
            // The third fault is left out because its call may have succeeded on the device.
            for (const hostfile::Fault* fault : {&checked, &opened}) {
                EXPECT_TRUE(fault->refused);
                EXPECT_EQ(fault->why, c.why);
            }
            EXPECT_EQ(kvtest::hostKind(at(c.name)), kindBefore);
        }
    }
    // Appended to, through the link as well; a new name was made.
    EXPECT_EQ(kvtest::readHostFile(at("file")), "0123456789++");
    // One plus sign, from the in-place open; the stream open wrote nothing. "file" gained two, one
    // under its own name and one through the link.
    EXPECT_EQ(kvtest::readHostFile(at("new")), "+");
    // hostKind reports the link itself rather than its target, so this shows that appending did
    // not put a regular file in the link's place.
    EXPECT_EQ(kvtest::hostKind(at("link-to-file")), "link");
}

// A new name passes, since the folder can still be made. "file/below" is no refusal: the path runs
// through a regular file, so the host cannot look it up and its own error text is passed on.
TEST_F(HostFileTest, AFolderToFillIsAFolderOrANewName) {
    fs::create_symlink("folder", at("link-to-folder"));
    const Judged cases[] = {
        {"folder", true, false, ""},
        {"link-to-folder", true, false, ""},
        {"new", true, false, ""},
        {"file", false, true, "it is a regular file, not a folder"},
        {"fifo", false, true, "it is a FIFO, not a folder"},
        {"device", false, true, "it is a device, not a folder"},
        {"dangling", false, true, "it is a link that leads nowhere"},
        {"file/below", false, false, "Not a directory"},
    };
    for (const Judged& c : cases) {
        if (skip(c.name)) {
            continue;
        }
        SCOPED_TRACE(c.name);
        hostfile::Fault fault;
        EXPECT_EQ(hostfile::checkFolder(at(c.name), &fault), c.ok);
        // Checked on success too: an accepted name must leave the fault unrefused and without a
        // reason.
        EXPECT_EQ(fault.refused, c.refused);
        EXPECT_EQ(fault.why, c.why);
    }
}

// Three bytes over ten: without the emptying, the file would read "new3456789".
TEST_F(HostFileTest, ReplacingEmptiesTheFileFirst) {
    hostfile::Fault fault;
    int fd = hostfile::openToWrite(at("file"), hostfile::WriteMode::Replace, &fault);
    ASSERT_GE(fd, 0) << fault.why;
    EXPECT_EQ(write(fd, "new", 3), 3);
    close(fd);
    EXPECT_EQ(kvtest::readHostFile(at("file")), "new");
}

// A whole file is renamed over a regular file or takes a new name; through a
// link it replaces the file the link leads to, and the link stays.  Nothing
// else is ever replaced, and nothing is left beside.
TEST_F(HostFileTest, AWholeFileReplacesOnlyARegularFile) {
    const struct {
        const char* name;
        bool ok;
        const char* written;  // the name that holds the bytes afterwards
        const char* why;
    } cases[] = {
        {"file", true, "file", ""},
        {"link-to-file", true, "file", ""},
        {"new", true, "new", ""},
        {"folder", false, "", "it is a folder"},
        {"fifo", false, "", "it is a FIFO, not a regular file"},
        {"link-to-fifo", false, "", "it is a FIFO, not a regular file"},
        {"device", false, "", "it is a device, not a regular file"},
        {"link-to-zero", false, "", "it is a device, not a regular file"},
        {"dangling", false, "", "it is a link that leads nowhere"},
    };
    for (const auto& c : cases) {
        if (skip(c.name)) {
            continue;
        }
        SCOPED_TRACE(c.name);
        std::string kindBefore = kvtest::hostKind(at(c.name));
        // Taken anew for each row, because an earlier row may have added "new" to the folder.
        std::set<std::string> before = names();
        hostfile::Fault fault;
        // Carries the row's name, so the bytes found in "file" after the link's row cannot be
        // those that the "file" row wrote.
        std::string bytes = std::string("whole ") + c.name;
        EXPECT_EQ(hostfile::writeWhole(at(c.name), bytes, &fault), c.ok) << fault.why;
        EXPECT_EQ(fault.why, c.why);
        EXPECT_EQ(fault.refused, !c.ok);
        if (c.ok) {
            EXPECT_EQ(kvtest::readHostFile(at(c.written)), bytes);
            // Adds "new" when that row made it; for a name already in the set the insertion
            // changes nothing.
            before.insert(c.name);
        }
        // A name that did not exist becomes a file, and any other keeps its kind. So a link is
        // still a link after its target was replaced, and a refused FIFO is still a FIFO.
        EXPECT_EQ(kvtest::hostKind(at(c.name)), kindBefore == "none" ? "file" : kindBefore);
        // A temporary file left behind, after success or refusal, would show up here as an extra
        // name.
        EXPECT_EQ(names(), before);
    }
}

// The replacement is a different file renamed into place, so it has the old mode only if that is
// carried over. The mask covers the set-id and sticky bits as well as the nine permission bits.
TEST_F(HostFileTest, AReplacedFileKeepsItsPermissions) {
    ASSERT_EQ(chmod(at("file").c_str(), 0640), 0);
    hostfile::Fault fault;
    ASSERT_TRUE(hostfile::writeWhole(at("file"), "kept", &fault)) << fault.why;
    struct stat st;
    ASSERT_EQ(stat(at("file").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The name is of an acceptable kind, being new, but its folder is missing. That is the host's
// error, so refused stays false, and no part of the path is created.
TEST_F(HostFileTest, AWholeFileThatCannotBeMadeIsTheHostsFailure) {
    std::set<std::string> before = names();
    hostfile::Fault fault;
    EXPECT_FALSE(hostfile::writeWhole(at("no/such/folder/x"), "x", &fault));
    EXPECT_FALSE(fault.refused);
    EXPECT_EQ(fault.why, "No such file or directory");
    EXPECT_EQ(names(), before);
}

// A plain or new name comes back as it was given. The link's target is expected in canonical form,
// because the temporary folder may itself be reached through links.
TEST_F(HostFileTest, TheFinalNameOfALinkIsTheFileItLeadsTo) {
    const struct {
        const char* name;
        std::string target;
    } cases[] = {
        {"file", at("file")},
        {"new", at("new")},
        {"link-to-file", fs::canonical(at("file")).string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string target;
        hostfile::Fault fault;
        EXPECT_TRUE(hostfile::finalName(at(c.name), &target, &fault)) << fault.why;
        EXPECT_EQ(target, c.target);
    }
}

}  // namespace
