// The machine killed at every step of the AUTOEXEC.BAT and CONFIG.SYS
// updates, one run a kill point, in a child process: at every file operation
// with C: on a host folder, at every write to the image with C: on a
// hard-disk image.  At the next start C: has both files, each with its old
// text or its complete new one, the old text is never lost, and the update
// then runs through.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "cfg_test.h"
#include "platform/dos/fat/fat_volume.h"
#include "tests/support/disk_images.h"
#include "tests/support/image_tools.h"

using cfgtest::CfgMachine;

namespace {

const std::string OLD_AUTOEXEC =
    "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS;C:\\WINDOWS\r\nSET TEMP=C:\\TEMP\r\n"
    "SET KVT_EXT=200\r\nLH C:\\DOS\\MOUSE.COM\r\n";
const std::string OLD_CONFIG = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=20\r\n";

void update() {
    updateAutoexec("C:\\KVNIMBRA", 0, "", 0);
    updateConfigSys();
}

// What DOS reads of a file at the machine's next start; "" when it is not there.
std::string atNextStart(const char* path) {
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

// How C: is set up and killed: the old system files put on it, the machine
// started on it, the kill armed in the child, how the child ends when no
// kill came, and what else a kill must not leave ("" when all is well).
struct KillPlan {
    std::function<void()> seed;
    std::function<void()> boot;
    std::function<void(int)> armKill;
    std::function<void()> endChild;
    std::function<std::string()> damage;
};

// Runs the updates once to learn their new texts, then once a kill point
// until a run ends before its kill; the number of kill points reached.
int sweepEveryKillPoint(const KillPlan& plan) {
    plan.seed();
    plan.boot();
    update();
    dosEndOfProgram();
    const std::string newAutoexec = atNextStart("C:\\AUTOEXEC.BAT");
    const std::string newConfig = atNextStart("C:\\CONFIG.SYS");
    EXPECT_NE(newAutoexec, OLD_AUTOEXEC);
    EXPECT_NE(newConfig, OLD_CONFIG);

    int points = 0;
    for (int n = 1; n < 5000; ++n) {
        plan.seed();
        plan.boot();
        pid_t pid = fork();
        EXPECT_GE(pid, 0);
        if (pid == 0) {
            plan.armKill(n);
            update();
            plan.endChild();
            _exit(0);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            break;  // the updates did fewer steps: every point is done
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "kill point " << n;
        ++points;
        EXPECT_EQ(plan.damage(), "") << "killed at " << n;
        plan.boot();  // the next start
        std::string autoexec = atNextStart("C:\\AUTOEXEC.BAT");
        std::string config = atNextStart("C:\\CONFIG.SYS");
        EXPECT_TRUE(autoexec == OLD_AUTOEXEC || autoexec == newAutoexec)
            << "killed at " << n << ": AUTOEXEC.BAT is [" << autoexec << "]";
        EXPECT_TRUE(config == OLD_CONFIG || config == newConfig)
            << "killed at " << n << ": CONFIG.SYS is [" << config << "]";
        EXPECT_TRUE(autoexec == OLD_AUTOEXEC || atNextStart("C:\\AUTOEXEC.KVN") == OLD_AUTOEXEC)
            << "killed at " << n << ": the old AUTOEXEC.BAT is lost";
        EXPECT_TRUE(config == OLD_CONFIG || atNextStart("C:\\CONFIG.KVN") == OLD_CONFIG)
            << "killed at " << n << ": the old CONFIG.SYS is lost";
        // The installation run again finishes the job, whatever was left.
        programStateResetAll();
        update();
        dosEndOfProgram();
        EXPECT_EQ(atNextStart("C:\\AUTOEXEC.BAT"), newAutoexec) << "after kill point " << n;
        EXPECT_EQ(atNextStart("C:\\CONFIG.SYS"), newConfig) << "after kill point " << n;
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    return points;
}

class KillSweep : public CfgMachine {};

TEST_F(KillSweep, EveryKillPointLeavesBothSystemFiles) {
    KillPlan plan;
    plan.seed = [&] {
        for (const auto& name : files()) {
            remove(name);
        }
        put("AUTOEXEC.BAT", OLD_AUTOEXEC);
        put("CONFIG.SYS", OLD_CONFIG);
    };
    plan.boot = [&] { boot(); };
    plan.armKill = dosKillAtOperation;
    plan.endChild = [] {};
    plan.damage = [] { return std::string(); };
    EXPECT_GT(sweepEveryKillPoint(plan), 20);
}

// C: a hard-disk image holding the old system files, which mtools put there.
class ImageKillSweep : public CfgMachine {
   protected:
    static constexpr uint64_t PARTITION = 63 * 512;
    kvtest::TempDir images;
    std::string seedImage, image;
    void SetUp() override {
        CfgMachine::SetUp();
        seedImage = kvtest::hardDiskImage(images.path() + "/seed.img", fat::DISK_MIN_BYTES);
        ASSERT_FALSE(HasFailure());
        std::string img = kvtest::mtoolsImage(seedImage, PARTITION);
        kvtest::writeHostFile(images.path() + "/old", OLD_AUTOEXEC);
        ASSERT_TRUE(kvtest::mcopyIn(img, images.path() + "/old", "::AUTOEXEC.BAT"));
        kvtest::writeHostFile(images.path() + "/old", OLD_CONFIG);
        ASSERT_TRUE(kvtest::mcopyIn(img, images.path() + "/old", "::CONFIG.SYS"));
        image = images.path() + "/c.img";
    }
    void bootOnImage() {
        MachineProfile profile;
        profile.ems = EmsKind::Manager;
        profile.emsFreeKb = 1024;
        profile.drives = {kvtest::hardDisk(image)};
        profile.currentDrive = 'C';
        ASSERT_TRUE(kvtest::booted(profile));
        machineSetFrontEnd(&frontEnd);
        programStateResetAll();
    }
};

TEST_F(ImageKillSweep, EveryImageWriteLeavesBothSystemFiles) {
    KillPlan plan;
    plan.seed = [&] {
        dosReleaseImages();  // nothing of the last run's mount may reach the fresh copy
        std::filesystem::copy_file(seedImage, image,
                                   std::filesystem::copy_options::overwrite_existing);
    };
    plan.boot = [&] { bootOnImage(); };
    plan.armKill = fat::killAtImageWrite;
    plan.endChild = [] { dosProgramEnd(); };
    plan.damage = [&] { return kvtest::joined(kvtest::fsckFindings(image, PARTITION, false)); };
    EXPECT_GT(sweepEveryKillPoint(plan), 20);
}

}  // namespace
