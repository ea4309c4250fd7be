// kinstall given a key file, a profile, a recording or a snapshot that is no
// small regular file ends at once with its message and exit status 2, before
// any machine runs; a run refused after its drive C: was made leaves nothing.
#include <gtest/gtest.h>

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
        {{"--headless", "--keys-file", "/dev/zero"}, "not a regular file"},
        {{"--profile", tmp.path()}, "is a folder"},
        {{"--profile", "/proc/self/mem"}, "Input/output error"},
        {{"--replay", "/dev/zero"}, "--replay: cannot read /dev/zero: it is not a regular file"},
        {{"--render", "/dev/zero", "--output", tmp.path() + "/x.png"},
         "--render: cannot read /dev/zero: it is not a regular file"},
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

}  // namespace
}  // namespace kve2e
