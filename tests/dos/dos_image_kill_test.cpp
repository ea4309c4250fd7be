// A program writing to a floppy image is killed at random moments; whatever
// the image holds then, fsck.fat -n finds at worst clusters that no entry
// reaches (never a cross-link, a chain shorter than its file, or an entry
// on a free cluster).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "tests/dos/dos_fixture.h"
#include "tests/support/disk_images.h"
#include "tests/support/image_tools.h"

namespace dostest {
namespace {

// What the killed program does, over and over: files made in pieces, grown
// by appending, cut, replaced, renamed across directories and deleted, so
// the disk stays well short of full (a full disk has no room to move a file
// that grows or shrinks onto fresh clusters).
[[noreturn]] void writeForever(uint32_t seed) {
    std::mt19937 rng(seed);
    dosMkdir("A:\\DEST");
    for (int round = 0;; ++round) {
        std::string name = "A:\\DEST\\F" + std::to_string(round % 12);
        int h = dosCreate(name.c_str(), 0);
        std::string data = kvtest::pattern(rng() % 20000, rng());
        for (size_t at = 0; h >= 0 && at < data.size(); at += 1500) {
            dosWrite(h, data.data() + at,
                     static_cast<unsigned>(std::min<size_t>(1500, data.size() - at)));
        }
        dosClose(h);
        DosStream* log = dosFopen("A:\\LOG.TXT", "a");
        dosFprintf(log, "round %d %s\n", round, std::string(rng() % 3000, 'x').c_str());
        dosFclose(log);
        if (round % 3 == 0) {
            std::string moved = "A:\\M" + std::to_string(round % 7);
            dosUnlink(moved.c_str());
            dosRename(name.c_str(), moved.c_str());
        }
        if (round % 5 == 0) {
            h = dosOpen(("A:\\DEST\\F" + std::to_string((round + 6) % 12)).c_str(), DOS_READWRITE);
            dosSeek(h, static_cast<long>(rng() % 25000), DOS_SEEK_SET);
            dosWrite(h, "", 0);
            dosClose(h);
        }
        if (round % 11 == 0) {
            dosUnlink("A:\\LOG.TXT");
        }
    }
}

TEST(ImageKill, RandomKillsLeaveAtWorstLostClusters) {
    kvtest::TempDir tmp;
    std::string image = kvtest::floppyImage(tmp.path() + "/a.img", "360K");
    ASSERT_FALSE(HasFailure());
    std::mt19937 rng(20261222);
    int killedWhileWriting = 0;
    for (int run = 0; run < 24; ++run) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            kvtest::ScriptedKeys keys;
            machineSetFrontEnd(&keys);
            MachineProfile p;
            DriveProfile a;
            a.letter = 'A';
            a.floppy = true;
            a.disks = {image};
            p.drives = {a};
            std::string why;
            if (!machineBoot(p, &why)) {
                _exit(3);
            }
            writeForever(static_cast<uint32_t>(run));
        }
        usleep(2000 + rng() % 60000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        killedWhileWriting += WIFSIGNALED(status) ? 1 : 0;
        EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(image, 0, false)), "") << "run " << run;
    }
    EXPECT_EQ(killedWhileWriting, 24);
    // The runs got somewhere: the image holds what they wrote.
    std::string listing = kvtest::mdir(kvtest::mtoolsImage(image), "::DEST");
    EXPECT_NE(listing.find("F1 "), std::string::npos) << listing;
}

}  // namespace
}  // namespace dostest
