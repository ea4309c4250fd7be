// An installation from a distribution of three 360 KB disks, packed with
// kvpack: the installer asks for each disk in turn and for the first again at
// the end, and the file split over the three comes out whole.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/image_tools.h"

namespace kve2e {
namespace {

// Packs a fresh distribution before each test, drives kinstall over it and judges the run from
// outside, by exit status, messages, screen snapshots and the files left in the folder that serves
// as drive C:. SetUp has to succeed first, because the disk numbers in the key scripts count on
// exactly three packed disks. A script's snap steps write numbered snapshots, which the tests read
// back by that number once the run is over. The installed DATA.BIN is compared with the bytes kept
// in the fixture, so a piece lost or swapped at a disk change shows up.
class ThreeDisks : public DemoOnOwnC {
   protected:
    // A 360 KB disk holds less than 368640 bytes, so these 600000 cannot fit on one and the copy
    // has to cross a disk change.
    std::string data = kvtest::pattern(600000, 22);  // does not compress: three disks of 360 KB

    void SetUp() override {
        DemoOnOwnC::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the packing would go on with a half-made fixture.
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(fs::exists(DEMO + "/gen/KINSTALN.EXE")) << "the demo is built with the project";
        kvtest::writeHostFile(tmp.path() + "/data.bin", data);
        // README.TXT comes last, after the big file, and lands on disk 3, where a later test
        // deletes it.
        kvtest::writeHostFile(tmp.path() + "/manifest.txt",
                              "extra INSTALL.BAT " + DEMO + "/dist/INSTALL.BAT\n" +  //
                                  "extra KINSTALN.EXE " + DEMO + "/gen/KINSTALN.EXE\n" +
                                  "extra INSTDONN.EXE " + DEMO + "/gen/INSTDONN.EXE\n" +
                                  "compressed KVN.EX_ KVN.EXE " + DEMO + "/gen/KVN.EXE\n" +
                                  "plain HWTESTN.KV HWTESTN.KV " + DEMO + "/dist/HWTESTN.KV\n" +
                                  "compressed DATA.BI_ DATA.BIN data.bin\n" +
                                  "plain README.TXT README.TXT " + DEMO + "/dist/README.TXT\n");
        RunResult built = kvpackBuild(tmp.path() + "/manifest.txt", tmp.path() + "/dist");
        ASSERT_EQ(built.status, 0) << built.out;
        // Together with the next check this pins the set at exactly three disks.
        ASSERT_TRUE(fs::is_directory(tmp.path() + "/dist/small/disk3")) << built.out;
        ASSERT_FALSE(fs::exists(tmp.path() + "/dist/small/disk4")) << built.out;
    }
    // The disk paths are relative and resolve because runKinstall changes to tmp.path() first. The
    // order of the list gives the numbers, so disk:A=2 puts in dist/small/disk2. Whatever is in
    // `extra` follows the key script on the command line.
    RunResult run(const std::string& keys, std::vector<std::string> extra = {},
                  const std::string& disks =
                      "A=ro:dist/small/disk1,ro:dist/small/disk2,"
                      "ro:dist/small/disk3") {
        std::vector<std::string> args = {"--floppy",
                                         disks,
                                         "--floppy-format",
                                         "A=360K",
                                         "--drive",
                                         "C=" + c,
                                         "--current-drive",
                                         "A",
                                         "--headless",
                                         "--snapshots",
                                         snaps,
                                         "--keys",
                                         keys};
        args.insert(args.end(), extra.begin(), extra.end());
        return runKinstall(args, tmp.path());
    }
    // Valid once run() has returned; n counts the snap steps of the script from 1, so snap(2)
    // reads 02.txt.
    Snapshot snap(int n) { return readSnapshotNumber(snaps, n); }
};

TEST_F(ThreeDisks, TheInstallerAsksForEachDiskInTurn) {
    // Each of the first three snaps is taken at a prompt, before the disk step that answers it;
    // the fourth shows the closing page.
    RunResult r =
        run("Enter Enter Enter Enter snap disk:A=2 Enter snap disk:A=3 Enter snap disk:A=1 Enter "
            "Enter snap Enter");
    EXPECT_EQ(r.status, 0) << r.err;
    // In the order of the prompts, not of the disks: snapshot 3 is checked against asked[2], which
    // is disk #1.
    const char* asked[] = {"Kestrove Nimbra Installation Disk #2",
                           "Kestrove Nimbra Installation Disk #3",
                           "Kestrove Nimbra Installation Disk #1"};
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(snap(n).contains("Please insert the disk marked")) << snap(n).text();
        EXPECT_TRUE(snap(n).contains(asked[n - 1])) << snap(n).text();
    }
    // The prompt for disk #3 comes up in the middle of DATA.BIN, which shows that the file runs on
    // from disk 2.
    EXPECT_TRUE(snap(2).contains("Now copying: DATA.BIN")) << snap(2).text();
    EXPECT_TRUE(snap(4).contains("The installation has been successfully completed."))
        << snap(4).text();
    // Compared inside EXPECT_TRUE, so a mismatch does not print 600000 bytes twice, as EXPECT_EQ
    // would.
    EXPECT_TRUE(readHostFile(c + "/KVNIMBRA/DATA.BIN") == data);
    EXPECT_EQ(readHostFile(c + "/KVNIMBRA/README.TXT"), readHostFile(DEMO + "/dist/README.TXT"));
}

// A disk put in out of turn is a missing file: the prompt names the disk the
// copy needs, and the copy goes on once it is in.
TEST_F(ThreeDisks, TheWrongDiskIsAskedForAgainByItsNumber) {
    // The first disk:A=2 is the right answer. The second leaves disk 2 in where #3 is wanted, so
    // snapshot 1 shows the plain prompt and snapshot 2 the missing-file one.
    RunResult r =
        run("Enter Enter Enter Enter disk:A=2 Enter snap disk:A=2 Enter snap disk:A=3 Enter "
            "disk:A=1 Enter Enter Enter");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(snap(1).contains("Please insert the disk marked")) << snap(1).text();
    EXPECT_TRUE(snap(1).contains("Kestrove Nimbra Installation Disk #3")) << snap(1).text();
    EXPECT_TRUE(snap(2).contains("A file that is needed to complete the installation is missing"))
        << snap(2).text();
    EXPECT_TRUE(snap(2).contains("Kestrove Nimbra Installation Disk #3")) << snap(2).text();
    EXPECT_TRUE(readHostFile(c + "/KVNIMBRA/DATA.BIN") == data);
}

// --auto-disks puts in each disk a prompt names: the key script holds the
// pages' answers only.
TEST_F(ThreeDisks, AutoDisksAnswersThePromptsTheScriptLeavesOut) {
    // The script has no disk steps, so the first snap can show the page after the copy only if the
    // prompts before it were answered by the option.
    RunResult r = run("Enter Enter Enter Enter snap Enter snap Enter", {"--auto-disks"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(snap(1).contains("Press Enter to begin test")) << snap(1).text();
    EXPECT_TRUE(snap(2).contains("The installation has been successfully completed."))
        << snap(2).text();
    EXPECT_TRUE(readHostFile(c + "/KVNIMBRA/DATA.BIN") == data);
}

TEST_F(ThreeDisks, AutoDisksEndsTheRunWhereTheSetLacksTheDisk) {
    // The list stops at disk 2, so the prompt for #3 has nothing to put in and the run must end
    // with status 12 instead of waiting.
    RunResult r = run("Enter Enter Enter Enter Enter Enter", {"--auto-disks"},
                      "A=ro:dist/small/disk1,ro:dist/small/disk2");
    EXPECT_EQ(r.status, 12) << r.err;
    EXPECT_NE(r.err.find("kinstall: --auto-disks: the installer asks for Kestrove Nimbra "
                         "Installation Disk #3, and the set in drive A: has 2 disks"),
              std::string::npos)
        << r.err;
    // A disk whose file is gone is asked for with the disk in: once more, then the end.
    fs::remove(tmp.path() + "/dist/small/disk3/README.TXT");
    // Back to the default list of three. The deletion touches only this test's own packed set,
    // since SetUp builds another for the next test; drive C: is the same folder the first run was
    // given.
    r = run("Enter Enter Enter Enter Enter Enter", {"--auto-disks"});
    EXPECT_EQ(r.status, 12) << r.err;
    EXPECT_NE(r.err.find("--auto-disks: Kestrove Nimbra Installation Disk #3 is in drive A: and "
                         "the installer asks for it again"),
              std::string::npos)
        << r.err;
}

// Both commands call runKinstall directly, because run() would always add --headless and a key
// script.
TEST_F(ThreeDisks, AutoDisksIsForHeadlessRunsThatAreNoReplay) {
    RunResult r = runKinstall({"--auto-disks", "--floppy", "A=dist/small/disk1"}, tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--auto-disks goes with --headless"), std::string::npos) << r.err;
    kvtest::writeHostFile(tmp.path() + "/run.keys", "Enter\n");
    // This command lacks --headless as well, yet the message about the recording must still
    // appear.
    r = runKinstall({"--auto-disks", "--replay", "run.keys", "--floppy", "A=dist/small/disk1"},
                    tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--auto-disks: a recording answers its media prompts itself"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace kve2e
