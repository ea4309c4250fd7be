// The whole installation of the bundled demo, from A:\INSTALL.BAT through the
// hardware test to the closing pages, run headless.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/e2e_fixture.h"

namespace kve2e {
namespace {

class DemoRoad : public DemoOnOwnC {
   protected:
    RunResult run(const std::string& keys, const std::string& set = "large",
                  std::vector<std::string> extra = {}, const std::string& command = "") {
        std::vector<std::string> args = {"--profile",  DEMO + "/" + set + ".profile",
                                         "--drive",    "C=" + c,
                                         "--headless", "--snapshots",
                                         snaps,        "--keys",
                                         keys};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!command.empty()) {
            args.push_back("--");
            args.push_back(command);
        }
        return runKinstall(args, tmp.path());
    }
    Snapshot snap(int n) { return readSnapshotNumber(snaps, n); }
    std::string installed(const std::string& name) { return readHostFile(c + "/KVNIMBRA/" + name); }
    std::string generated(const std::string& name) { return readHostFile(DEMO + "/gen/" + name); }
    std::string seed(const std::string& name) { return readHostFile(DEMO + "/c-seed/" + name); }

    void expectInstalled() {
        EXPECT_EQ(installed("KVN.EXE"), generated("KVN.EXE"));
        EXPECT_EQ(installed("KVN.HLP"), generated("KVN.HLP"));
        EXPECT_EQ(installed("KVNOVL.OVL"), generated("KVNOVL.OVL"));
        EXPECT_EQ(installed("README.TXT"), readHostFile(DEMO + "/dist/README.TXT"));
        // The hand-off cleans up after itself.
        EXPECT_FALSE(fs::exists(c + "/KVNIMBRA/HWTEST.BAT"));
        EXPECT_FALSE(fs::exists(c + "/KVNIMBRA/HWTESTN.KV"));
        EXPECT_FALSE(fs::exists(c + "/KVNIMBRA/MONOTST.KV"));
    }
};

// Welcome, destination, modify Yes, copy with the disk changes of the large
// set, begin test, the completion page.
const std::string TO_COPY = "Enter Enter Enter Enter ";
const std::string LARGE_DISKS = "disk:A=2 Enter disk:A=1 Enter ";
const std::string ROAD = TO_COPY + LARGE_DISKS + "snap Enter snap Enter";

TEST_F(DemoRoad, ColourFromTheLargeDisks) {
    RunResult r = run(TO_COPY + "snap disk:A=2 Enter snap disk:A=1 Enter snap Enter snap Enter");
    EXPECT_TRUE(snap(1).contains("Kestrove Nimbra Installation Disk #2"));
    EXPECT_TRUE(snap(1).contains("Now copying: KVN.HLP"));
    EXPECT_TRUE(snap(2).contains("Kestrove Nimbra Installation Disk #1"));
    EXPECT_TRUE(snap(3).contains("Press Enter to begin test"));
    Snapshot done = snap(4);
    EXPECT_TRUE(done.contains("The installation has been successfully completed.")) << r.err;
    EXPECT_EQ(done.attr(1, 1), 0x3F);
    EXPECT_EQ(r.status, 0);
    expectInstalled();
    std::string autoexec = readHostFile(c + "/AUTOEXEC.BAT");
    EXPECT_NE(autoexec.find("PATH C:\\KVNIMBRA;C:\\DOS;C:\\WINDOWS\r\n"), std::string::npos);
    EXPECT_NE(autoexec.find("set KVNIMBRA=C:\\KVNIMBRA\r\n"), std::string::npos);
    EXPECT_NE(autoexec.find("set KVT_EXT=500\r\n"), std::string::npos);
    EXPECT_EQ(readHostFile(c + "/AUTOEXEC.KVN"), seed("AUTOEXEC.BAT"));
    EXPECT_EQ(readHostFile(c + "/CONFIG.KVN"), seed("CONFIG.SYS"));
    EXPECT_NE(readHostFile(c + "/CONFIG.SYS").find("buffers=30\r\n"), std::string::npos);
}

TEST_F(DemoRoad, MonochromeReachesTheSecondRunThroughTheTestBatch) {
    RunResult r = run(ROAD, "large", {}, "A:\\INSTALL.BAT -m");
    Snapshot done = snap(2);
    EXPECT_TRUE(done.contains("The installation has been successfully completed.")) << r.err;
    EXPECT_EQ(done.attr(1, 1), 0x70);
    EXPECT_EQ(done.attr(1, 2), 0x02);
    EXPECT_EQ(snap(1).attr(1, 1), 0x70);
    EXPECT_EQ(r.status, 0);
    expectInstalled();
}

TEST_F(DemoRoad, SmallDisksAskForTheSecondDiskAndTheFirstBack) {
    RunResult r =
        run("Enter Enter Enter Enter snap disk:A=2 Enter snap disk:A=1 Enter snap Enter "
            "snap Enter",
            "small");
    Snapshot second = snap(1);
    EXPECT_TRUE(second.contains("Please insert the disk marked"));
    EXPECT_TRUE(second.contains("Kestrove Nimbra Installation Disk #2"));
    EXPECT_TRUE(second.contains("Now copying: KVNOVL.OVL"));
    EXPECT_TRUE(snap(2).contains("Kestrove Nimbra Installation Disk #1"));
    EXPECT_TRUE(snap(3).contains("Press Enter to begin test"));
    EXPECT_TRUE(snap(4).contains("The installation has been successfully completed.")) << r.err;
    EXPECT_EQ(r.status, 0);
    expectInstalled();  // the split file put together again
}

TEST_F(DemoRoad, LongDestinationCompletesAndTheCutLastLineLeavesTheBatchFile) {
    // 40 characters: the last line of HWTEST.BAT has 62 + 2 x 40 = 142, and the
    // command interpreter reads 127 of them.
    const std::string dir = "C:\\KVNIMBRA\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\X";
    ASSERT_EQ(dir.size(), 40u);
    RunResult r =
        run("Enter " + retype(dir) + " Enter Enter Enter " + LARGE_DISKS + "snap Enter snap Enter");
    EXPECT_TRUE(snap(2).contains("The installation has been successfully completed.")) << r.err;
    // The completion page was shown, whatever errorlevel instdonn, the batch's
    // last program, left behind.
    EXPECT_EQ(r.status, 0);
    std::string host = c + "/KVNIMBRA/ABCDEFGH/ABCDEFGH/ABCDEFGH/X";
    EXPECT_EQ(readHostFile(host + "/KVN.EXE"), generated("KVN.EXE"));
    std::string batch = readHostFile(host + "/HWTEST.BAT");
    EXPECT_NE(batch.find(" _repeat_ " + dir + "\\HWTEST.BAT\r\n"), std::string::npos) << batch;
    EXPECT_NE(r.out.find("instdonn: nothing deleted"), std::string::npos) << r.out;
}

TEST_F(DemoRoad, AccentedDestinationIsAUtf8Folder) {
    // Typed as UTF-8, as a person types it at the terminal: é and ä of code
    // page 437.  DOS writes the name in its upper case: É has no byte of its
    // own there, so é becomes E; ä becomes Ä.  (The closing lines name host
    // folders, which are UTF-8 already.)
    RunResult r = run("Enter " + retype("C:\\CAFé\\KäSE") + " Enter Enter Enter " + LARGE_DISKS +
                      "snap Enter snap Enter");
    EXPECT_TRUE(snap(2).contains("The installation has been successfully completed.")) << r.err;
    EXPECT_EQ(r.status, 0);
    std::string host = c + "/CAFE/KÄSE";
    EXPECT_EQ(readHostFile(host + "/KVN.EXE"), generated("KVN.EXE"));
    EXPECT_FALSE(fs::exists(host + "/HWTEST.BAT"));  // the test batch found and deleted itself
    // The system files are DOS text: the directory as typed, in code page 437.
    EXPECT_NE(readHostFile(c + "/AUTOEXEC.BAT").find("set KVNIMBRA=C:\\CAF\x82\\K\x84SE\r\n"),
              std::string::npos);
}

TEST_F(DemoRoad, CopyingAgainFromTheTestLaunchPageKeepsTheOriginalBackups) {
    // Esc on the test-launch page goes back to the copy page; Enter copies
    // and modifies the system files a second time.
    RunResult r =
        run(TO_COPY + LARGE_DISKS + "snap Esc Enter " + LARGE_DISKS + "snap Enter snap Enter");
    EXPECT_TRUE(snap(1).contains("Press Enter to begin test"));
    EXPECT_TRUE(snap(2).contains("Press Enter to begin test"));
    EXPECT_TRUE(snap(3).contains("The installation has been successfully completed.")) << r.err;
    EXPECT_EQ(readHostFile(c + "/AUTOEXEC.KVN"), seed("AUTOEXEC.BAT"));
    EXPECT_EQ(readHostFile(c + "/CONFIG.KVN"), seed("CONFIG.SYS"));
    std::string autoexec = readHostFile(c + "/AUTOEXEC.BAT");
    EXPECT_NE(autoexec.find("PATH C:\\KVNIMBRA;C:\\DOS;C:\\WINDOWS\r\n"), std::string::npos)
        << autoexec;
    EXPECT_EQ(r.status, 0);
    expectInstalled();
}

TEST_F(DemoRoad, ModifyNoLeavesTheSystemFilesAlone) {
    RunResult r = run("Enter Enter n Enter " + LARGE_DISKS + "snap Enter snap Enter");
    EXPECT_TRUE(snap(2).contains("The installation has been successfully completed."));
    EXPECT_EQ(readHostFile(c + "/AUTOEXEC.BAT"), seed("AUTOEXEC.BAT"));
    EXPECT_EQ(readHostFile(c + "/CONFIG.SYS"), seed("CONFIG.SYS"));
    EXPECT_FALSE(fs::exists(c + "/AUTOEXEC.KVN"));
    EXPECT_FALSE(fs::exists(c + "/CONFIG.KVN"));
    EXPECT_EQ(r.status, 0);
}

TEST_F(DemoRoad, OverAnExistingInstallation) {
    makeHostFile(c + "/KVNIMBRA/KVN.EXE", "an older copy");
    makeHostFile(c + "/KVNIMBRA/DEFAULT.KV", "the user's macro");
    RunResult r =
        run("Enter Enter snap Enter Enter Enter " + LARGE_DISKS + "snap Enter snap Enter");
    EXPECT_TRUE(snap(1).contains("Overwrite?"));
    EXPECT_TRUE(snap(3).contains("The installation has been successfully completed.")) << r.err;
    expectInstalled();
    EXPECT_EQ(readHostFile(c + "/KVNIMBRA/DEFAULT.OLD"), "the user's macro");
    EXPECT_EQ(r.status, 0);
}

TEST_F(DemoRoad, FullDriveCGoesBackAndDriveDTakesIt) {
    // An older overlay on C: is counted as space the copy frees, so the
    // check passes; but C: fills with the help file before the overlay is
    // replaced.
    makeHostFile(c + "/KVNIMBRA/KVNOVL.OVL", std::string(600 * 1024, 'o'));
    std::string d = tmp.sub("d");
    // Disk 2 is still in the drive when copying starts again: the first file
    // is missing there, and the prompt names disk 1.
    RunResult r =
        run(TO_COPY + "disk:A=2 Enter snap Enter snap " + retype("D:\\KVNIMBRA") +
                " Enter Enter Enter snap disk:A=1 Enter " + LARGE_DISKS + "snap Enter snap Enter",
            "large", {"--drive-size", "C=740K", "--cluster-size", "C=1024", "--drive", "D=" + d});
    Snapshot full = snap(1);
    EXPECT_TRUE(full.contains("The drive you have selected for Kestrove is full.")) << full.text();
    EXPECT_TRUE(snap(2).contains("Please enter the drive and directory"));
    Snapshot missing = snap(3);
    EXPECT_TRUE(missing.contains("A file that is needed to complete the installation"));
    EXPECT_TRUE(missing.contains("Kestrove Nimbra Installation Disk #1"));
    EXPECT_TRUE(snap(4).contains("Press Enter to begin test"));
    EXPECT_TRUE(snap(5).contains("The installation has been successfully completed.")) << r.err;
    EXPECT_EQ(readHostFile(d + "/KVNIMBRA/KVNOVL.OVL"), generated("KVNOVL.OVL"));
    // C: is still full of the first attempt's files: the system files could
    // not be rewritten there, and are left as they were, without leftovers.
    EXPECT_EQ(readHostFile(c + "/AUTOEXEC.BAT"), seed("AUTOEXEC.BAT"));
    for (const auto& e : fs::directory_iterator(c)) {
        EXPECT_NE(e.path().filename().string().rfind("INSTL", 0), 0u) << e.path();
    }
    EXPECT_EQ(r.status, 0);
}

TEST_F(DemoRoad, FailedHardwareTestShowsTheFailurePage) {
    RunResult r = run(ROAD, "large", {"--hardware-test", "fail"});
    Snapshot fail = snap(2);
    EXPECT_TRUE(fail.contains("WARNING")) << r.err;
    EXPECT_TRUE(fail.contains("Kestrove could not carry out the hardware test"));
    EXPECT_EQ(fail.attr(9, 5), 0x4F);
    EXPECT_EQ(fail.rows[24].substr(0, 13), " Enter = Exit");
    EXPECT_FALSE(fs::exists(c + "/KVNIMBRA/HWTEST.BAT"));
    EXPECT_EQ(r.status, 10);
}

TEST_F(DemoRoad, TooLittleMemoryAtTheTestLaunch) {
    RunResult r = run(TO_COPY + LARGE_DISKS + "snap conventional:400 Enter");
    EXPECT_TRUE(snap(1).contains("Press Enter to begin test"));
    EXPECT_FALSE(fs::exists(c + "/KVNIMBRA/HWTEST.BAT"));
    Snapshot end = readSnapshot(snaps + "/exit.txt");
    EXPECT_EQ(end.text().find_first_not_of(" \n"), std::string::npos);
    EXPECT_EQ(r.status, 14);
}

TEST_F(DemoRoad, DestinationThatCannotBeMadeEndsWithOneAndNoTest) {
    // DOS refuses the name only when it is made: the checks let it through.
    RunResult r = run("Enter " + retype("C:\\A..B") + " Enter Enter Enter snap");
    // The installer ends with 1; kinstall tells the missing destination apart.
    EXPECT_EQ(r.status, 13);
    EXPECT_EQ(r.out.find("Bad command or file name"), std::string::npos) << r.out;
    // The screen keeps its last content.
    EXPECT_TRUE(readSnapshot(snaps + "/exit.txt").contains("Now copying:"));
    EXPECT_FALSE(fs::exists(c + "/A..B"));
}

TEST_F(DemoRoad, NoDosMemoryForTheDictionaryShowsTheLowMemoryPage) {
    RunResult r = run(TO_COPY + "snap Enter", "large", {"--dos-memory-limit", "100"});
    Snapshot low = snap(1);
    EXPECT_TRUE(low.contains("There is not enough DOS memory available")) << low.text();
    EXPECT_TRUE(low.contains("Press Enter to return to DOS"));
    EXPECT_EQ(readSnapshot(snaps + "/exit.txt").text().find_first_not_of(" \n"), std::string::npos);
    EXPECT_FALSE(fs::exists(c + "/KVNIMBRA/HWTEST.BAT"));
    EXPECT_EQ(r.status, 14);
}

}  // namespace
}  // namespace kve2e

namespace kve2e {
namespace {

// `--demo` headless, as scripts run it: a C: of its own each time, made from
// the seed, whatever the kept one holds; nothing left behind.
TEST(DemoHeadless, EveryRunGetsAFreshDriveCAndLeavesNothing) {
    kvtest::TempDir tmp;
    std::string work = tmp.sub("work"), data = tmp.sub("data"), temp = tmp.sub("temp");
    std::string kept = data + "/kinstall/demo/C";
    fs::create_directories(kept + "/KVNIMBRA");
    std::ofstream(kept + "/KVNIMBRA/KVN.EXE") << "an earlier installation";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        std::string snaps = tmp.path() + "/snaps" + std::to_string(run);
        std::string cmd = "cd " + shellQuote(work) + " && env XDG_DATA_HOME=" + shellQuote(data) +
                          " TMPDIR=" + shellQuote(temp) + " " +
                          shellQuote(std::string(KV_BINARY_DIR) + "/kinstall") +
                          " --demo --headless --snapshots " + shellQuote(snaps) + " --keys " +
                          shellQuote("Enter Enter snap Enter") + " >/dev/null 2>&1";
        int rc = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(rc));
        // The destination page met no earlier copy: on to the question of
        // the system files, then the script ran out.
        EXPECT_EQ(WEXITSTATUS(rc), 125);
        Snapshot s = readSnapshotNumber(snaps, 1);
        EXPECT_TRUE(s.contains("Modify files?")) << s.text();
        EXPECT_TRUE(fs::is_empty(work));
        EXPECT_TRUE(fs::is_empty(temp));
        EXPECT_EQ(readHostFile(kept + "/KVNIMBRA/KVN.EXE"), "an earlier installation");
    }
}

// The demo's disks are write-protected: a destination on the distribution
// disk itself gets the floppy-error prompt at the first write, F3 ends the
// run, and the disks keep every file as it was.  A copy of the disks is used,
// so that a fault here cannot spoil the build's own.
TEST_F(DemoRoad, InstallingOntoTheDistributionDiskIsStoppedByItsWriteProtection) {
    fs::copy(DEMO + "/large", tmp.path() + "/large", fs::copy_options::recursive);
    fs::copy_file(DEMO + "/large.profile", tmp.path() + "/large.profile");
    auto listing = [&] {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(tmp.path() + "/large")) {
            files.push_back(e.path().string() + "=" +
                            (e.is_regular_file() ? readHostFile(e.path().string()) : "dir"));
        }
        std::sort(files.begin(), files.end());
        return files;
    };
    auto before = listing();
    std::vector<std::string> args = {"--profile",
                                     tmp.path() + "/large.profile",
                                     "--drive",
                                     "C=" + c,
                                     "--headless",
                                     "--snapshots",
                                     snaps,
                                     "--keys",
                                     "Enter " + retype("A:\\") + " Enter Enter Enter snap F3"};
    RunResult r = runKinstall(args, tmp.path());
    EXPECT_EQ(r.status, 13) << r.err;  // the DOS error answered with Abort
    Snapshot s = snap(1);
    EXPECT_TRUE(s.contains("An error occurred while the installation program was reading"))
        << s.text();
    EXPECT_TRUE(s.contains("is inserted in drive A:")) << s.text();
    EXPECT_EQ(listing(), before);
}

// An update that stops leaves the installer's pages as they are; the closing
// lines after the run say which file was left unchanged and why.
TEST_F(DemoRoad, AStoppedUpdateIsNamedInTheClosingLines) {
    // An old backup that cannot be replaced: AUTOEXEC.BAT cannot take its name.
    kvtest::writeHostFile(c + "/AUTOEXEC.KVN", "old backup\r\n");
    ASSERT_EQ(::chmod((c + "/AUTOEXEC.KVN").c_str(), 0444), 0);
    RunResult r = run(ROAD);
    ::chmod((c + "/AUTOEXEC.KVN").c_str(), 0644);
    EXPECT_TRUE(snap(2).contains("The installation has been successfully completed.")) << r.err;
    EXPECT_EQ(readHostFile(c + "/AUTOEXEC.BAT"), seed("AUTOEXEC.BAT"));
    // Headless, kinstall's own messages go beside the DOS programs' output.
    EXPECT_NE(r.err.find("kinstall: C:\\AUTOEXEC.BAT was left unchanged: renaming "
                         "C:\\AUTOEXEC.BAT to C:\\AUTOEXEC.KVN failed (access denied)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("CONFIG.SYS was left"), std::string::npos) << r.err;
}

TEST_F(DemoRoad, UpdatesThatWentThroughGetNoClosingNote) {
    RunResult r = run(ROAD);
    EXPECT_EQ(r.out.find("was left unchanged"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("was left unchanged"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kve2e
