/*
 * Checks how command-line arguments become a RunPlan and how a plan becomes ready to run. planRun
 * works out the machine, keys, kind of run and source of drive C: from the arguments and a demo
 * folder, or refuses with a message. prepareRun then takes that plan and makes the folder for C:,
 * which a DemoDriveCMade owns, so that object's scope decides how long a fresh folder lives. The
 * fixture writes a small demo distribution into a temporary folder, and the tests that make
 * folders first point TMPDIR, and where needed XDG_DATA_HOME, into it.
 */
#include "host/run_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/temporary_folder.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;

// An environment variable set for one test, and put back after it.
class ScopedEnv {
   public:
    // Only the pointer to the name is kept, so the name must outlive the object; the string
    // literals passed here do. The old value is copied, because setenv may invalidate what getenv
    // returned.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        const char* before = std::getenv(name);
        // Unset and set-but-empty are different states; before_ is empty for both, so this flag
        // tells the destructor which one to put back.
        had_ = before != nullptr;
        before_ = had_ ? before : "";
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, before_.c_str(), 1);
        } else {
            // Setting an empty string here would leave the variable defined for later tests in the
            // same process.
            unsetenv(name_);
        }
    }
    // A copy would put the old value back a second time, possibly in the middle of another test.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

   private:
    const char* name_;
    bool had_;
    std::string before_;
};

// A demo distribution of the test's own: the machines of its two disk sets,
// from folders and from images, and the seed of its drive C:.
class RunPlanTest : public ::testing::Test {
   protected:
    // Must stay declared before demo, whose initializer calls tmp.sub(); members are built in
    // order of declaration. It is also destroyed after demo.
    kvtest::TempDir tmp;
    std::string demo = tmp.sub("demo");

    void SetUp() override {
        // Writes four profiles: small, small-images, large and large-images. The machine lines are
        // the same in all of them, so the tests tell the sets apart by the path of the first disk.
        for (std::string set : {"small", "large"}) {
            std::string machine =
                "current-drive A\ndos 6.22\nconventional 640\nxms 3072/2048\nextended 3072\n";
            // For small this gives "floppy A=ro:small/disk1,ro:small/disk2". The paths are
            // relative, and the tests expect them back as demo + "/small/disk1": joined to the
            // demo folder and without the "ro:".
            kvtest::writeHostFile(demo + "/" + set + ".profile",
                                  "floppy A=ro:" + set + "/disk1,ro:" + set + "/disk2\n" + machine);
            kvtest::writeHostFile(demo + "/" + set + "-images.profile",
                                  "floppy A=ro:images/" + set + "/disk1.img\n" + machine);
        }
        // These two names are the whole seed; the drive C: test compares a made folder against
        // exactly this list, so a file added here must be added there.
        kvtest::makeHostFile(demo + "/c-seed/AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
        kvtest::makeHostFile(demo + "/c-seed/CONFIG.SYS", "FILES=30\r\n");
    }
    // A file in the test's folder.
    std::string file(const std::string& name, const std::string& text) {
        std::string path = tmp.path() + "/" + name;
        kvtest::writeHostFile(path, text);
        return path;
    }
    // A refusal fails the test and shows its message but does not stop it: the caller still gets
    // the plan, in whatever state planRun left it.
    RunPlan plan(const std::vector<std::string>& args) {
        RunPlan p;
        std::string err;
        EXPECT_TRUE(planRun(args, demo, &p, &err)) << err;
        return p;
    }
    // The demo folder is a parameter here, unlike in plan(), so that a test can also name one
    // without profiles.
    std::string refusal(const std::vector<std::string>& args, const std::string& demoDir) {
        RunPlan p;
        std::string err;
        EXPECT_FALSE(planRun(args, demoDir, &p, &err));
        return err;
    }
    // Gives the first disk of the first drive A that has one, or an empty string, which then fails
    // the caller's comparison instead of reading an empty list.
    std::string firstDisk(const RunPlan& p) {
        for (const DriveProfile& d : p.options.profile.drives) {
            if (d.letter == 'A' && !d.disks.empty()) {
                return d.disks.front();
            }
        }
        return "";
    }
};

// The demo, wherever the options ask for it: on the command line, in a
// profile file's lines, or in a recording's profile line.
TEST_F(RunPlanTest, TheDemoIsHadWhereverTheOptionsAskForIt) {
    // A profile file separates option and value with a space and takes # comments; a recording's
    // profile line puts its options on one line, joined with "=".
    std::string demoLine = file("demo.profile", "# the small demo\ndemo\ndemo-set small\n");
    std::string imagesLine = file("images.profile", "demo-images\n");
    std::string recording = file("small.keys", "profile: demo-set=small mono\nEnter\n");
    std::string fromImages = file("images.keys", "profile: demo-set=small demo-images\nEnter\n");
    const struct {
        std::vector<std::string> args;
        const char* disk;  // drive A's first, from the demo's folder
    } cases[] = {
        {{"--demo", "--headless"}, "large/disk1"},
        {{"--demo-images", "--headless"}, "images/large/disk1.img"},
        {{"--demo", "--demo-set", "small", "--headless"}, "small/disk1"},
        {{"--demo-set=small", "--demo", "--headless"}, "small/disk1"},
        {{"--profile", demoLine, "--headless"}, "small/disk1"},
        {{"--headless", "--profile", imagesLine}, "images/large/disk1.img"},
        {{"--replay", recording}, "small/disk1"},
        {{"--replay", fromImages}, "images/small/disk1.img"},
    };
    // The rows that name no set expect large, the default. The --replay rows give no --headless,
    // yet expect a fresh drive C: like the others.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        RunPlan p = plan(c.args);
        EXPECT_TRUE(p.options.demo);
        EXPECT_EQ(firstDisk(p), demo + "/" + c.disk);
        EXPECT_EQ(p.driveC, DemoDriveC::Fresh);
    }
}

// The machine in layers: the demo set's profile, a recording's profile line
// over it, the command line over both, whatever the order of the options.
TEST_F(RunPlanTest, TheCommandLineGoesOverTheRecordingWhichGoesOverTheDemo) {
    // Overrides two of the demo's values, 640 conventional and 3072 XMS, and leaves extended
    // memory alone, so each layer shows in the result.
    std::string recording =
        file("run.keys", "profile: demo-set=small conventional=512 xms=1024/512\nEnter Esc\n");
    const struct {
        std::vector<std::string> more;
        unsigned conventional;
        unsigned xms;
        const char* set;
    } cases[] = {
        {{}, 512, 1024, "small"},
        {{"--conventional", "300"}, 300, 1024, "small"},
        {{"--xms", "2000"}, 512, 2000, "small"},
        {{"--demo-set", "large"}, 512, 1024, "large"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.more;
        // With no further arguments the recording's path is the last one, so args.back() below is
        // valid for the first row too.
        args.insert(args.begin(), {"--replay", recording});
        SCOPED_TRACE(args.back());
        RunPlan p = plan(args);
        EXPECT_EQ(p.options.profile.conventionalKb, c.conventional);
        // The total is the first number of the pair: 1024 from "1024/512". A lone "2000" on the
        // command line replaces it.
        EXPECT_EQ(p.options.profile.xmsTotalKb, c.xms);
        EXPECT_EQ(p.options.profile.extendedKb, 3072u);  // the demo's, under both
        EXPECT_EQ(firstDisk(p), demo + "/" + c.set + "/disk1");
        EXPECT_TRUE(p.options.headless);
        EXPECT_EQ(p.keys.size(), 2u);
    }
}

// Whole messages are compared, so a change of wording in the program must be made here too. As an
// example of a limit, --psp 0xA000 is a segment: 0xA000 * 16 is 640 KB, the very top of the demo's
// conventional memory, which leaves no room for the program.
TEST_F(RunPlanTest, RefusalsSayWhatIsWrong) {
    std::string recording = file("run.keys", "profile: demo-set=small\nEnter\n");
    // A recording may describe the machine but not choose folders of the host: drive= is refused
    // in its profile line, though --drive is accepted on the command line.
    std::string hostile = file("hostile.keys", "profile: drive=C=/etc\nEnter\n");
    std::string broken = file("broken.keys", "Enter Bogus\n");
    std::string none = tmp.path() + "/none.keys";
    // The folder exists but holds no profiles, so the refusal names the profile that was looked
    // for.
    std::string empty = tmp.sub("nodemo");
    const struct {
        std::vector<std::string> args;
        std::string demoDir;
        std::string says;
    } cases[] = {
        {{"--replay", recording, "--keys", "Esc"},
         demo,
         "--replay takes its keys from the recording: no --keys or --keys-file"},
        {{"--replay", none}, demo, "--replay: cannot read " + none + ": No such file or directory"},
        {{"--replay", tmp.path()},
         demo,
         "--replay: cannot read " + tmp.path() + ": it is a folder"},
        {{"--replay", hostile},
         demo,
         hostile + ": profile: 'drive=C=/etc' does not describe the machine"},
        {{"--replay", broken}, demo, broken + ": key script: unknown token 'Bogus'"},
        {{"--demo", "--expect", "snaps"}, demo, "--expect goes with --replay FILE"},
        {{"--demo", "--headless", "--record", "r.keys"},
         demo,
         "--record is for the terminal; a headless run's keys are a script already"},
        {{"--demo", "--psp", "0xA000"},
         demo,
         "--psp: the program cannot be loaded above the top of conventional memory"},
        {{"--demo", "--headless", "--keys", "Bogus"}, demo, "key script: unknown token 'Bogus'"},
        {{"--demo", "--keys", "Enter"}, demo, "--keys and --keys-file need --headless"},
        {{"--demo-fresh", "--floppy", "A=a"}, demo, "--demo-fresh goes with --demo"},
        {{"--headless"},
         demo,
         "the PC has no drives: give --demo, or --floppy and --drive (see --help)"},
        {{"--demo", "--demo-set", "x"}, demo, "--demo-set: expected small or large (got 'x')"},
        {{"--demo"},
         empty,
         "the demo distribution is missing (" + empty + "/large.profile); build the project first"},
        {{"--demo-images", "--demo-set", "small"},
         "",
         "the demo distribution is missing (/small-images.profile); build the project first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        EXPECT_EQ(refusal(c.args, c.demoDir), c.says);
    }
}

// A recording is a small regular file: anything else is refused, not read for ever.
TEST_F(RunPlanTest, ARecordingThatIsNoSmallFileIsRefused) {
    alarm(60);  // a FIFO that blocks would otherwise hang the test
    std::string fifo = tmp.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        std::string path;
        const char* kind;
    } cases[] = {{fifo, "a FIFO"}, {"/dev/zero", "a device"}};
    // Opening a FIFO for reading blocks until there is a writer, and /dev/zero never ends, so the
    // kind has to be found before any reading.
    for (const auto& c : cases) {
        EXPECT_EQ(refusal({"--replay", c.path}, demo),
                  "--replay: cannot read " + c.path + ": it is " + c.kind + ", not a regular file");
    }
    // Cancels the alarm; left pending, its signal would end the process during some later test.
    alarm(0);
}

// A headless run gets a fresh C:, one at the terminal the kept one, and --record its own kind.
// --demo-fresh does not change the kind from Kept. With a C: given by the user, or without the
// demo, there is none to make.
TEST_F(RunPlanTest, WhereTheDemosDriveCComesFrom) {
    const struct {
        std::vector<std::string> args;
        DemoDriveC driveC;
    } cases[] = {
        {{"--demo", "--headless"}, DemoDriveC::Fresh},
        {{"--demo"}, DemoDriveC::Kept},
        {{"--demo-images", "--demo-fresh"}, DemoDriveC::Kept},
        {{"--demo", "--record", "r.keys"}, DemoDriveC::Recording},
        {{"--demo", "--drive", "C=/c"}, DemoDriveC::None},
        {{"--floppy", "A=/a", "--headless"}, DemoDriveC::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(plan(c.args).driveC, c.driveC);
    }
}

// Help wins even beside --demo, and the rows for help and pictures name no drives, which a machine
// run would be refused for.
TEST_F(RunPlanTest, HelpAndPicturesNeedNoMachine) {
    const struct {
        std::vector<std::string> args;
        RunKind kind;
    } cases[] = {
        {{"--help"}, RunKind::Help},
        {{"--demo", "-h"}, RunKind::Help},
        {{"--render", "s.txt", "--output", "s.png"}, RunKind::Render},
        {{"--output", "s.png"}, RunKind::Render},  // refused when drawn: it needs --render
        {{"--demo"}, RunKind::Machine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(plan(c.args).kind, c.kind);
    }
}

// The entries of a folder, by name.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    // The order of a directory_iterator is unspecified; sorting lets the result be compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh drive C: is made from the seed for one run and goes when the run
// does, a refusal after it was made included; the kept one stays.
TEST_F(RunPlanTest, AFreshDriveCGoesOnEveryWayOutTheKeptOneStays) {
    // Separate folders for temporary and lasting data let the test tell from a path alone which
    // kind of drive C: was made, and keep the user's own folders out of it.
    std::string temp = tmp.sub("temp");
    std::string data = tmp.sub("data");
    ScopedEnv tmpdir("TMPDIR", temp);
    ScopedEnv xdg("XDG_DATA_HOME", data);
    const struct {
        std::vector<std::string> args;
        const char* refused;  // nullptr: prepared
        bool kept;
    } cases[] = {
        {{"--demo", "--headless"}, nullptr, false},
        {{"--demo", "--headless", "--current-drive", "Q"},
         "--current-drive: the PC has no drive Q:",
         false},
        {{"--demo", "--record", "r.keys"}, nullptr, false},
        {{"--demo"}, nullptr, true},
    };
    // The refused row passes planning and fails only in prepareRun, after its folder was made;
    // that is the way out on which a folder could most easily be left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        RunPlan p = plan(c.args);
        std::string disk;
        {
            // Lives in a block of its own so that its destructor has run before the checks below;
            // the path is copied to disk first, as it is needed afterwards.
            DemoDriveCMade made;
            std::string err;
            ASSERT_EQ(prepareRun(&p, &made, &err), c.refused == nullptr) << err;
            disk = made.disk;
            if (c.refused) {
                EXPECT_EQ(err, c.refused);
            } else {
                // The demo's C: is expected as the last drive of the profile, after the floppy.
                EXPECT_EQ(p.options.profile.drives.back().letter, 'C');
                EXPECT_EQ(p.options.profile.drives.back().disks.front(), disk);
            }
            EXPECT_EQ(entries(disk), (std::vector<std::string>{"AUTOEXEC.BAT", "CONFIG.SYS"}));
            // rfind with position 0 can match only at the start, so a result of 0 means that the
            // path begins with that folder.
            EXPECT_EQ(disk.rfind(c.kept ? data : temp, 0), 0u) << disk;
        }
        // The streamed message is evaluated only when the check fails, that is when temp has an
        // entry; front() on an empty list would be undefined.
        EXPECT_TRUE(fs::is_empty(temp)) << entries(temp).front();
        EXPECT_EQ(fs::exists(disk), c.kept) << disk;
    }
}

// A temporary folder that cannot be made is a refusal that says where, not
// an exception out of the program.
TEST_F(RunPlanTest, NoTemporaryFolderIsARefusal) {
    // Never created, so no folder can be made under it.
    std::string gone = tmp.path() + "/gone";
    ScopedEnv tmpdir("TMPDIR", gone);
    RunPlan p = plan({"--demo", "--headless"});
    DemoDriveCMade made;
    std::string err;
    EXPECT_FALSE(prepareRun(&p, &made, &err));
    // Only the start is compared; the reason that follows the last colon is left open.
    EXPECT_EQ(err.rfind("cannot create a folder for the demo's C: under " + gone + ": ", 0), 0u)
        << err;
}

TEST(TemporaryFolder, GoesWithItsScopeUnlessKept) {
    kvtest::TempDir tmp;
    std::string temp = tmp.sub("temp");
    ScopedEnv tmpdir("TMPDIR", temp);
    for (bool keep : {false, true}) {
        std::string path;
        {
            TemporaryFolder folder;
            std::string err;
            ASSERT_TRUE(folder.make("kv-test-", "for a test", &err)) << err;
            path = folder.path();
            EXPECT_EQ(path.rfind(temp + "/kv-test-", 0), 0u) << path;
            // A file one level down makes the removal prove itself on a folder that is not empty.
            kvtest::makeHostFile(path + "/deep/file", "content");
            if (keep) {
                folder.keep();
            }
        }
        // One check serves both rounds: the file must be gone without keep() and still there with
        // it. What is kept lies under tmp, outside the inner scope.
        EXPECT_EQ(fs::exists(path + "/deep/file"), keep) << path;
    }
}

}  // namespace
