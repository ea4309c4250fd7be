// Each part of a run that writes or reads a file of the user's meets a FIFO
// where the file should be, as it would if one were put there after the run
// was planned: it says so and goes on, and nothing waits on the FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "host/host_files.h"
#include "host/install_log.h"
#include "platform/frontends/html_page.h"
#include "platform/frontends/replay.h"
#include "platform/pc/console.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"

namespace {

TEST(RunFiles, EachPartOfARunMeetsAFifoWithoutWaitingOnIt) {
    alarm(60);  // a part that waited on the FIFO would otherwise hang the test
    kvtest::TempDir tmp;
    std::string dir = tmp.path();
    for (const char* name : {"fifo", "01.txt", "exit.txt"}) {
        ASSERT_EQ(mkfifo((dir + "/" + name).c_str(), 0644), 0);
    }
    std::string fifo = dir + "/fifo";
    const std::string isFifo = ": it is a FIFO, not a regular file";
    consoleBoot(VIDEO_MODE_COLOUR, 0x07);
    const struct {
        const char* part;
        std::function<std::string()> run;  // what it said, on stderr or as its error
        std::string says;
    } cases[] = {
        {"the recorder",
         [&] {
             KeyRecorder r;
             std::string error;
             EXPECT_FALSE(r.start(fifo, "", &error));
             return error;
         },
         "cannot create the recording " + fifo + isFifo},
        {"the log",
         [&] {
             testing::internal::CaptureStderr();
             InstallLog log;
             log.start(fifo);
             return testing::internal::GetCapturedStderr();
         },
         "kinstall: warning: the log " + fifo + " cannot be opened; the installation goes on\n"},
        {"the page",
         [&] {
             PageCollector page;
             std::string error;
             EXPECT_FALSE(page.start(fifo, &error));
             return error;
         },
         "cannot write the page " + fifo + isFifo},
        {"a picture",
         [&] {
             Picture p;
             p.rgb.assign(static_cast<size_t>(p.width) * p.height * 3, 0);
             std::string error;
             EXPECT_FALSE(writePng(fifo, p, &error));
             return error;
         },
         "cannot write the picture " + fifo + isFifo},
        {"the snapshot at the end",
         [&] {
             HeadlessFrontEnd fe({}, dir, false);
             testing::internal::CaptureStderr();
             fe.machineEnds(0);
             return testing::internal::GetCapturedStderr();
         },
         "kinstall: cannot write snapshot " + dir + "/exit.txt" + isFifo + "\n"},
        {"the comparison",
         [&] {
             ExpectedSnapshots expected(dir);
             testing::internal::CaptureStderr();
             EXPECT_FALSE(expected.snapshot("01.txt", "a screen"));
             return testing::internal::GetCapturedStderr();
         },
         "kinstall: replay: cannot read " + dir + "/01.txt" + isFifo + "\n"},
        {"a small file read",
         [&] {
             std::string content, why;
             EXPECT_FALSE(readSmallHostFile(fifo, &content, &why));
             return why;
         },
         isFifo.substr(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        EXPECT_EQ(c.run(), c.says);
    }
    for (const char* name : {"fifo", "01.txt", "exit.txt"}) {
        EXPECT_EQ(kvtest::hostKind(dir + "/" + name), "FIFO") << name;
    }
    alarm(0);
}

}  // namespace
