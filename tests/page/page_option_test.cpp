// kinstall --html: a page of a headless run, refused where there is none to
// make or no place to put it, before anything runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/run_kinstall.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"

namespace kvpage {
namespace {

TEST(PageOption, GoesWithAHeadlessRunAndAFolderThatTakesIt) {
    kvtest::TempDir tmp;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {"in the terminal",
         {"--demo", "--html", "run.html"},
         2,
         "--html goes with --replay FILE or --headless"},
        {"no folder",
         {"--demo", "--headless", "--keys", "snap", "--html", "no/such/run.html"},
         2,
         "cannot write the page no/such/run.html"},
        {"headless",
         {"--demo", "--headless", "--keys", "snap Enter snap", "--html", "run.html"},
         125,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kve2e::RunResult r = kve2e::runKinstall(c.args, tmp.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // The run whose keys ran out has its page all the same: both screens
    // and the one at the end.
    std::string page = kvtest::readHostFile(tmp.path() + "/run.html");
    EXPECT_NE(page.find("data-screen=\"3\""), std::string::npos);
    EXPECT_NE(page.find("Screen 3 of 3, at the end of the run (exit.txt)"), std::string::npos);
    EXPECT_NE(page.find("<kbd>Enter</kbd>"), std::string::npos);
}

}  // namespace
}  // namespace kvpage
