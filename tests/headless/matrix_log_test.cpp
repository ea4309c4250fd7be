// What kvpack test reads of kinstall, in step with kinstall itself: a real
// hardware test's outcome from the lines the log writes for it, the log's
// last line, and words for every exit status kinstall has.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <sstream>

#include "host/install_log.h"
#include "host/run_end.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"
#include "tools/install_matrix.h"

namespace {

MachineEvent programEnd(const std::string& path, int code, const std::string& detail = "") {
    MachineEvent e;
    e.kind = EventKind::ProgramEnd;
    e.text = path;
    e.code = code;
    e.detail = detail;
    e.host = "DOSBox";
    return e;
}

// The log's lines as kinstall writes them, a time stamp before each.
std::string logOf(const std::vector<MachineEvent>& events) {
    std::string log;
    for (const MachineEvent& e : events) {
        for (const std::string& line : installLogLines(e, "")) {
            log += "2026-01-02 03:04:05.678 " + line + "\n";
        }
    }
    return log;
}

TEST(MatrixLog, TheHardwareTestsOutcomeIsReadFromTheLogsLines) {
    struct Case {
        const char* what;
        std::vector<MachineEvent> events;
        bool ran, stopped;
        int code;
    } cases[] = {
        {"it returned 3", {programEnd("C:\\KVNIMBRA\\KVN.EXE", 3)}, true, false, 3},
        {"it returned 0 from another folder",
         {programEnd("D:\\BACKUP\\kvn.exe", 0)},
         true,
         false,
         0},
        {"stopped at the time limit",
         {programEnd("C:\\KVNIMBRA\\KVN.EXE", 255, "was stopped after 60 s")},
         true,
         true,
         255},
        {"only other programs",
         {programEnd("A:\\KINSTALN.EXE", 1), programEnd("C:\\KVNIMBRA\\KVN.EXEC", 3)},
         false,
         false,
         0},
        {"the last of two",
         {programEnd("C:\\KVN.EXE", 3), programEnd("C:\\KVN.EXE", 1)},
         true,
         false,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvpack::ProgramOutcome o = kvpack::programOutcome(logOf(c.events));
        EXPECT_EQ(o.ran, c.ran);
        EXPECT_EQ(o.stopped, c.stopped);
        EXPECT_EQ(o.code, c.code);
    }
}

TEST(MatrixLog, TheLogsEndIsHowTheRunEnded) {
    kvtest::TempDir dir;
    std::string path = dir.path() + "/run.log";
    {
        InstallLog log;
        log.start(path);
        log.finish("The installation completed. Exit status 0.");
    }
    EXPECT_EQ(kvpack::logEnding(kvtest::readHostFile(path)),
              "The installation completed. Exit status 0.");
    EXPECT_EQ(kvpack::logEnding("no end here\n"), "");
}

// Every status of kinstall's table has words of kvpack's own.
TEST(MatrixLog, EveryExitStatusOfKinstallHasItsWords) {
    std::istringstream table(exitStatusTable());
    int statuses = 0;
    for (std::string row; std::getline(table, row);) {
        size_t code = row.find_first_not_of(' ');
        if (code == std::string::npos || !std::isdigit(static_cast<unsigned char>(row[code]))) {
            continue;
        }
        // The row of the signals stands for 128 + each signal's number.
        int status =
            row.compare(code, 5, "128+n") == 0 ? 128 + SIGTERM : std::stoi(row.substr(code));
        EXPECT_NE(kvpack::endedWords(status), "exit status " + std::to_string(status)) << row;
        ++statuses;
    }
    EXPECT_GE(statuses, 10);
    EXPECT_EQ(kvpack::endedWords(77), "exit status 77");
}

}  // namespace
