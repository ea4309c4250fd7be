// The page of a replay in a real browser: headless chromium finds every
// screen in it, and a screenshot of the page showing screen 1 alone is the
// picture --render draws of that snapshot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/e2e/run_kinstall.h"
#include "tests/page/page_fixture.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"

namespace kvpage {
namespace {

namespace fs = std::filesystem;

const std::string RECORDINGS = std::string(KV_SOURCE_DIR) + "/tests/recordings";

// Tries the directories of PATH from left to right and returns the first that holds the program
// with execute permission, as a shell would choose. The result is an empty string when PATH is
// unset or no directory matches. Empty entries, as in "/bin::/usr/bin", are passed over rather
// than read as the current directory.
std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = dir + "/" + program;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

class Browser : public ::testing::Test {
   protected:
    kvtest::TempDir tmp;
    std::string chromium;
    // Built from tmp, so tmp has to stay declared above it: members are initialised in the order
    // of their declaration.
    std::string page = tmp.path() + "/colour-large.html";

    void SetUp() override {
        chromium = onPath("chromium");
        if (chromium.empty()) {
            // A skip in SetUp keeps the test body from running, so browse() can count on a
            // chromium path that isn't empty.
            GTEST_SKIP() << "chromium is not on PATH (./test installs it): the page is not "
                            "tried in a browser";
        }
    }

    int kinstall(const std::vector<std::string>& args) {
        return kve2e::runKinstall(args, tmp.path()).status;
    }

    // Headless chromium on a profile and a home of its own, nothing left
    // behind; what it writes on stdout.
    std::string browse(const std::string& args, const std::string& url) {
        std::string home = tmp.sub("home");
        // One shell command line. Paths and the url go through shellQuote, but args is pasted in
        // as it stands, so a caller quotes whatever needs it there. Chromium refuses to start as
        // root with its sandbox on, hence the switch for uid 0. Its stderr goes to a file, which
        // keeps the returned text to stdout alone.
        std::string command = "HOME=" + kvtest::shellQuote(home) +
                              " XDG_CONFIG_HOME=" + kvtest::shellQuote(home + "/config") +
                              " XDG_CACHE_HOME=" + kvtest::shellQuote(home + "/cache") + " " +
                              kvtest::shellQuote(chromium) +
                              " --headless --disable-gpu --no-first-run"
                              " --disable-background-networking --disable-component-update"
                              " --disable-sync --user-data-dir=" +
                              kvtest::shellQuote(tmp.sub("profile")) +
                              (geteuid() == 0 ? " --no-sandbox" : "") + " " + args + " " +
                              kvtest::shellQuote(url) + " 2>" +
                              kvtest::shellQuote(tmp.path() + "/chromium.err") + " </dev/null";
        // Starts as a failure, so a status that is never filled in can't pass for success.
        int status = -1;
        std::string out = kvtest::runCommand(command, &status);
        EXPECT_EQ(status, 0) << kvtest::readHostFile(tmp.path() + "/chromium.err");
        return out;
    }
};

TEST_F(Browser, FindsEveryScreenOfTheReplay) {
    ASSERT_EQ(kinstall({"--replay", RECORDINGS + "/colour-large.keys", "--expect",
                        RECORDINGS + "/colour-large", "--html", page}),
              0);
    int snapshots = 0;
    for (const auto& entry : fs::directory_iterator(RECORDINGS + "/colour-large")) {
        // The comparison adds 1 for a .txt file and 0 for anything else in the folder.
        snapshots += entry.path().extension() == ".txt";
    }
    ASSERT_GT(snapshots, 2);
    std::string dom = browse("--dump-dom", "file://" + page);
    // Screens are numbered from 1 without gaps. The closing quote belongs to the search, so screen
    // 1 isn't found in "10".
    for (int n = 1; n <= snapshots; ++n) {
        EXPECT_NE(dom.find("data-screen=\"" + std::to_string(n) + "\""), std::string::npos) << n;
    }
    // One number past the last must be missing, or the page holds more screens than the recording.
    EXPECT_EQ(dom.find("data-screen=\"" + std::to_string(snapshots + 1) + "\""), std::string::npos);
    // The page's script ran: one screen at a time, the first shown.
    EXPECT_NE(dom.find("<body class=\"stepping\">"), std::string::npos) << dom.substr(0, 2000);
    EXPECT_NE(dom.find("class=\"screen current\" id=\"screen-1\""), std::string::npos);
}

// The browser shows the picture as --render draws it: no pixel differs
// (the tolerance is none).
TEST_F(Browser, ScreenOneAloneIsItsRenderedPicture) {
    ASSERT_EQ(kinstall({"--replay", RECORDINGS + "/colour-large.keys", "--html", page}), 0);
    std::string rendered = tmp.path() + "/rendered.png";
    ASSERT_EQ(kinstall({"--render", RECORDINGS + "/colour-large/01.txt", "--output", rendered}), 0);
    std::string shot = tmp.path() + "/shot.png";
    // The window is exactly the picture's 720 by 400, at one device pixel to each CSS pixel.
    // Scaling or a scrollbar would change pixels and fail the comparison.
    browse("--force-device-scale-factor=1 --window-size=720,400 --hide-scrollbars --screenshot=" +
               kvtest::shellQuote(shot),
           "file://" + page + "#picture-1");
    Pixels want = decodePng(kvtest::readHostFile(rendered));
    Pixels got = decodePng(kvtest::readHostFile(shot));
    ASSERT_TRUE(want.ok);
    ASSERT_TRUE(got.ok) << "chromium wrote no picture";
    ASSERT_EQ(got.width, 720u);
    ASSERT_EQ(got.height, 400u);
    size_t differing = 0;
    // One past the last index stands for "none yet", so the first difference found always becomes
    // the minimum.
    size_t first = want.rgb.size();
    // Bounded by both sizes, so pictures of unequal length are compared over their common part,
    // and the size check at the end reports the rest.
    for (size_t i = 0; i < want.rgb.size() && i < got.rgb.size(); ++i) {
        if (want.rgb[i] != got.rgb[i]) {
            ++differing;
            first = std::min(first, i);
        }
    }
    // There are three bytes to a pixel and 720 pixels to a row: byte 2163 is pixel 721, reported
    // as 1,1. The count is of bytes, so one pixel can add up to three.
    EXPECT_EQ(differing, 0u) << "first at pixel " << (first / 3) % 720 << "," << (first / 3) / 720;
    EXPECT_EQ(got.rgb.size(), want.rgb.size());
}

}  // namespace
}  // namespace kvpage
