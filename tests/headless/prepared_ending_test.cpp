// What a signal would say, kept ready as the run goes: made again at each
// event that changes it, from the record as it stands then.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/run_ending.h"
#include "platform/pc/signal_end.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;

// Plays the machine for a PreparedEnding: record() and file() put made-up events into the record
// the process shares, and a started ending makes its text again from there. Drive C: of the plan
// is a real temporary folder.
class Prepared : public ::testing::Test {
   protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(planRun({"--headless", "--keys", "", "--drive", "C=" + c_}, "", &plan_, &error))
            << error;
        // Events left by an earlier test would count as this run's, so the shared record is
        // emptied before a test as well as after it.
        machineEventsClear();
    }
    void TearDown() override { machineEventsClear(); }
    void record(EventKind kind, const std::string& text, const std::string& detail = "") {
        MachineEvent e;
        e.kind = kind;
        e.text = text;
        e.detail = detail;
        eventRecord(e);
    }
    void file(FileOp op, const std::string& dosPath, const std::string& relative, int handle) {
        MachineEvent e;
        e.kind = EventKind::FileOp;
        e.op = op;
        e.text = dosPath;
        e.drive = 'C';
        e.handle = handle;
        e.host = c_ + "/" + relative;
        e.answer = op == FileOp::Close ? 1 : 0;
        // A new folder is only recorded; the other operations also leave a one-byte file at the
        // host path, in place before the event goes out.
        if (op != FileOp::Mkdir) {
            fs::create_directories(fs::path(e.host).parent_path());
            kvtest::writeHostFile(e.host, "x");
        }
        eventRecord(e);
    }
    // The first line with the marks shown as the handler fills them in.
    std::vector<std::string> said(const PreparedEnding& p) {
        std::vector<std::string> lines;
        std::string line;
        // One character stands for the signal's name and one for its status, and both are spelled
        // out here. A line is kept once its newline is reached.
        for (char ch : p.closingText()) {
            if (ch == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += ch == SIGNAL_NAME_MARK     ? std::string("SIGTERM")
                        : ch == SIGNAL_STATUS_MARK ? std::string("143")
                                                   : std::string(1, ch);
            }
        }
        return lines;
    }

    kvtest::TempDir dir_;
    // Declared after dir_, which has to exist before its subfolder can be made.
    std::string c_ = dir_.sub("c");
    RunPlan plan_;
};

TEST_F(Prepared, FollowsTheRunEventByEvent) {
    PreparedEnding p;
    p.start(plan_, "");
    EXPECT_EQ(said(p), std::vector<std::string>{
                           "kinstall was ended by SIGTERM before the installer started. Exit "
                           "status 143."});
    record(EventKind::ProgramStart, "A:\\KINSTALN.EXE", "BATCH file START");
    // 80 columns and a newline make 81 characters a row. The title starts at 81 * 3 + 4 = 247, in
    // the fourth row, and replaces 17 blanks, so the newlines keep their places.
    std::string screen(25 * 81, ' ');
    for (int r = 0; r < 25; ++r) {
        screen[r * 81 + 80] = '\n';
    }
    screen.replace(81 * 3 + 4, 17, "Welcome to Nimbra");
    record(EventKind::KeyWait, screen);
    EXPECT_EQ(said(p).front(),
              "kinstall was ended by SIGTERM on the page \"Welcome to Nimbra\", before anything "
              "was copied. Exit status 143.");
    file(FileOp::Mkdir, "C:\\KVNIMBRA", "KVNIMBRA", -1);
    // The folder above does not count as a file written. This one does, and with no close yet it
    // is reported as there only in part.
    file(FileOp::Create, "C:\\KVNIMBRA\\KVN.EXE", "KVNIMBRA/KVN.EXE", 5);
    std::string root = fs::weakly_canonical(c_).string();
    EXPECT_EQ(said(p),
              (std::vector<std::string>{
                  "kinstall was ended by SIGTERM on the page \"Welcome to Nimbra\", after copying "
                  "had begun (1 file written). Exit status 143.",
                  "Drive C: is the folder " + root,
                  "Installed files, C:\\KVNIMBRA (1 written, KVN.EXE only in part): " + root +
                      "/KVNIMBRA"}));
    file(FileOp::Close, "C:\\KVNIMBRA\\KVN.EXE", "KVNIMBRA/KVN.EXE", 5);
    EXPECT_EQ(said(p).back(), "Installed files, C:\\KVNIMBRA (1 written): " + root + "/KVNIMBRA");
    // Once the ordinary ending takes over, nothing more is prepared.
    p.stop();
    std::string before = p.closingText();
    // The event is still recorded, but a stopped ending must not go on to count a second file.
    file(FileOp::Create, "C:\\KVNIMBRA\\KVN.HLP", "KVNIMBRA/KVN.HLP", 6);
    EXPECT_EQ(p.closingText(), before);
}

}  // namespace
