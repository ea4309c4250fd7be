// kinstall given a key file, a profile, a recording or a snapshot that is no
// small regular file, or a file to write that is no regular file or new name,
// ends at once with its message and exit status 2, before any machine runs; a
// run refused after its drive C: was made leaves nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "tests/e2e/e2e_fixture.h"

namespace kve2e {
namespace {

TEST(RefusedFiles, KeyFileOrProfileThatIsNoFileEndsWithStatusTwo) {
    kvtest::TempDir tmp;
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--headless", "--keys-file", tmp.path()}, "is a folder"},
        {{"--headless", "--keys-file", "/dev/zero"}, "it is a device, not a regular file"},
        {{"--profile", tmp.path()}, "is a folder"},
        {{"--profile", "/proc/self/mem"}, "Input/output error"},
        {{"--replay", "/dev/zero"},
         "--replay: cannot read /dev/zero: it is a device, not a regular file"},
        {{"--render", "/dev/zero", "--output", tmp.path() + "/x.png"},
         "--render: cannot read /dev/zero: it is a device, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        RunResult r = runKinstall(c.args, tmp.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// The demo's fresh drive C: is made before the machine boots; whatever
// refuses the run after that, it goes with the run.  Without a terminal,
// kinstall at the terminal is refused too, and the recording it would have
// made with it.
TEST(RefusedFiles, ARunRefusedAfterItsDriveCWasMadeLeavesNothing) {
    kvtest::TempDir tmp;
    std::string work = tmp.sub("work");
    std::string record = work + "/run.keys";
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--demo", "--headless", "--keys", "Enter", "--current-drive", "Q"},
         "kinstall: --current-drive: the PC has no drive Q:\n"},
        {{"--demo-images", "--headless", "--keys", "Enter", "--current-drive", "Q"},
         "kinstall: --current-drive: the PC has no drive Q:\n"},
        {{"--demo", "--record", "/nonexistent/run.keys"},
         "kinstall: cannot create the recording /nonexistent/run.keys\n"},
        {{"--demo-images", "--record", record},
         "kinstall: the terminal front end needs a terminal on standard input and output\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::string temp = tmp.sub("temp" + std::to_string(++n));
        std::string data = tmp.sub("data" + std::to_string(n));
        RunResult r = runKinstall(c.args, work, {"TMPDIR=" + temp, "XDG_DATA_HOME=" + data});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, c.says);
        EXPECT_TRUE(fs::is_empty(temp)) << fs::directory_iterator(temp)->path();
        EXPECT_TRUE(fs::is_empty(data));
        EXPECT_FALSE(fs::exists(record));
    }
}

// A run refused for want of a terminal records nothing, so an earlier
// recording of the name is still whole afterwards.
TEST(RefusedFiles, ARunWithoutATerminalLeavesAnEarlierRecordingAlone) {
    kvtest::TempDir tmp;
    std::string work = tmp.sub("work");
    std::string record = work + "/run.keys";
    const std::string earlier = "# an earlier recording\nprofile: demo-set=large\nsnap Enter\n";
    kvtest::writeHostFile(record, earlier);
    RunResult r = runKinstall({"--demo", "--record", record}, work,
                              {"TMPDIR=" + tmp.sub("temp"), "XDG_DATA_HOME=" + tmp.sub("data")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err,
              "kinstall: the terminal front end needs a terminal on standard input and output\n");
    EXPECT_EQ(kvtest::readHostFile(record), earlier);
}

// Every file a run would write, or compare its screens with, that is a FIFO
// or a device ends the run at once with its message and status 2: nothing
// waits on the FIFO, and the device is still there afterwards.
TEST(RefusedFiles, AFileTheRunWouldWriteOrCompareThatIsNoFileEndsWithStatusTwo) {
    kvtest::TempDir tmp;
    std::string fifo = tmp.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string device = tmp.path() + "/device";
    std::string noDevice;
    bool haveDevice = kvtest::makeDeviceNode(device, &noDevice);
    // Folders holding a FIFO, or a link to /dev/zero, under a name the run
    // takes.
    auto folderWith = [&](const std::string& folder, const std::string& name, bool zero) {
        std::string dir = tmp.sub(folder);
        std::string path = dir + "/" + name;
        if (zero) {
            fs::create_symlink("/dev/zero", path);
        } else {
            EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
        }
        return dir;
    };
    std::string snaps = folderWith("snaps", "01.txt", false);
    std::string pics = folderWith("pics", "shot-01.png", false);
    std::string expectFifo = folderWith("expect-fifo", "01.txt", false);
    std::string expectZero = folderWith("expect-zero", "02.txt", true);
    std::string recordings = std::string(KV_SOURCE_DIR) + "/tests/recordings";
    std::string keys = recordings + "/colour-large.keys";
    std::string snapshot = recordings + "/colour-large/01.txt";
    const struct {
        std::vector<std::string> args;
        std::string says;
        bool needsDevice;
    } cases[] = {
        {{"--demo", "--headless", "--keys", "Enter", "--log", fifo},
         "--log: cannot write " + fifo + ": it is a FIFO, not a regular file",
         false},
        {{"--demo", "--record", fifo},
         "--record: cannot write " + fifo + ": it is a FIFO, not a regular file",
         false},
        {{"--demo", "--headless", "--keys", "snap", "--html", fifo},
         "--html: cannot write " + fifo + ": it is a FIFO, not a regular file",
         false},
        {{"--render", snapshot, "--output", fifo},
         "--output: cannot write " + fifo + ": it is a FIFO, not a regular file",
         false},
        {{"--demo", "--headless", "--keys", "snap", "--snapshots", snaps},
         "--snapshots: cannot write " + snaps + "/01.txt: it is a FIFO, not a regular file",
         false},
        {{"--demo", "--headless", "--keys", "shot", "--screenshots", pics},
         "--screenshots: cannot write " + pics + "/shot-01.png: it is a FIFO, not a regular file",
         false},
        {{"--replay", keys, "--expect", expectFifo},
         "--expect: cannot read " + expectFifo + "/01.txt: it is a FIFO, not a regular file",
         false},
        {{"--replay", keys, "--expect", expectZero},
         "--expect: cannot read " + expectZero + "/02.txt: it is a device, not a regular file",
         false},
        {{"--render", snapshot, "--output", device},
         "--output: cannot write " + device + ": it is a device, not a regular file",
         true},
        {{"--demo", "--headless", "--keys", "snap", "--html", device},
         "--html: cannot write " + device + ": it is a device, not a regular file",
         true},
        {{"--demo", "--record", device},
         "--record: cannot write " + device + ": it is a device, not a regular file",
         true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        if (c.needsDevice && !haveDevice) {
            std::printf("skipped: %s\n", noDevice.c_str());
            continue;
        }
        std::string temp = tmp.sub("temp" + std::to_string(++n));
        RunResult r = runKinstall(c.args, tmp.path(),
                                  {"TMPDIR=" + temp, "XDG_DATA_HOME=" + tmp.sub("data")}, 60);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, "kinstall: " + c.says + "\n");
        EXPECT_TRUE(fs::is_empty(temp));
    }
    EXPECT_EQ(kvtest::hostKind(fifo), "FIFO");
    EXPECT_EQ(kvtest::hostKind(device), haveDevice ? "device" : "none");
    EXPECT_EQ(kvtest::hostKind(snaps + "/01.txt"), "FIFO");
}

}  // namespace
}  // namespace kve2e
