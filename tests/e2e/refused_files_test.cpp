// kinstall given a key file or a profile that is no small regular file ends
// at once with its message and exit status 2, before any machine runs.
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
        RunResult r = runKinstall(c.args, tmp.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace kve2e
