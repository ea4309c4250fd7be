// The machine killed at every file operation of the AUTOEXEC.BAT and
// CONFIG.SYS updates, one run a kill point, in a child process: at the next
// start C: has both files, each with its old text or its complete new one,
// the old text is never lost, and the update then runs through.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cfg_test.h"

using cfgtest::CfgMachine;

namespace {

const std::string OLD_AUTOEXEC =
    "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS;C:\\WINDOWS\r\nSET TEMP=C:\\TEMP\r\n"
    "SET KVT_EXT=200\r\nLH C:\\DOS\\MOUSE.COM\r\n";
const std::string OLD_CONFIG = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=20\r\n";

class KillSweep : public CfgMachine {
   protected:
    void seed() {
        for (const auto& name : files()) {
            remove(name);
        }
        put("AUTOEXEC.BAT", OLD_AUTOEXEC);
        put("CONFIG.SYS", OLD_CONFIG);
    }
    static void update() {
        updateAutoexec("C:\\KVNIMBRA", 0, "", 0);
        updateConfigSys();
    }
    // What DOS reads of a file at the machine's next start; "" when it is not there.
    static std::string atNextStart(const char* path) {
        DosFileStatus st;
        if (dosFileStatus(path, &st) != 0) {
            return "";
        }
        int h = dosOpen(path, DOS_READ);
        std::string text;
        char buffer[512];
        int n;
        while (h >= 0 && (n = dosRead(h, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
        dosClose(h);
        return text;
    }
};

TEST_F(KillSweep, EveryKillPointLeavesBothSystemFiles) {
    seed();
    update();
    dosEndOfProgram();
    const std::string newAutoexec = get("AUTOEXEC.BAT");
    const std::string newConfig = get("CONFIG.SYS");
    ASSERT_NE(newAutoexec, OLD_AUTOEXEC);
    ASSERT_NE(newConfig, OLD_CONFIG);

    int points = 0;
    for (int n = 1; n < 5000; ++n) {
        seed();
        boot();
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dosKillAtOperation(n);
            update();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
            break;  // the updates did fewer operations: every point is done
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "kill point " << n;
        ++points;
        boot();  // the next start
        std::string autoexec = atNextStart("C:\\AUTOEXEC.BAT");
        std::string config = atNextStart("C:\\CONFIG.SYS");
        EXPECT_TRUE(autoexec == OLD_AUTOEXEC || autoexec == newAutoexec)
            << "killed at operation " << n << ": AUTOEXEC.BAT is [" << autoexec << "]";
        EXPECT_TRUE(config == OLD_CONFIG || config == newConfig)
            << "killed at operation " << n << ": CONFIG.SYS is [" << config << "]";
        EXPECT_TRUE(autoexec == OLD_AUTOEXEC || atNextStart("C:\\AUTOEXEC.KVN") == OLD_AUTOEXEC)
            << "killed at operation " << n << ": the old AUTOEXEC.BAT is lost";
        EXPECT_TRUE(config == OLD_CONFIG || atNextStart("C:\\CONFIG.KVN") == OLD_CONFIG)
            << "killed at operation " << n << ": the old CONFIG.SYS is lost";
        // The installation run again finishes the job, whatever was left.
        programStateResetAll();
        update();
        dosEndOfProgram();
        EXPECT_EQ(atNextStart("C:\\AUTOEXEC.BAT"), newAutoexec) << "after kill point " << n;
        EXPECT_EQ(atNextStart("C:\\CONFIG.SYS"), newConfig) << "after kill point " << n;
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_GT(points, 20);
}

}  // namespace
