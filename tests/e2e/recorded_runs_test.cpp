// The demo's whole installation seen from outside the PC: its log, its
// pictures, and replays checked against kept screens.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_fixture.h"

namespace kve2e {
namespace {

// A whole installation: eight snaps and eight Enters, with the disk in A: changed to 2 and back to
// 1 just before the Enter that answers each request. With the exit screen the eight snaps make the
// nine screens that the replay test counts, so a snap added here changes that number and the file
// numbers used below.
const std::string KEYS =
    "snap Enter snap Enter snap Enter snap Enter snap disk:A=2 Enter snap disk:A=1 Enter "
    "snap Enter snap Enter";

// Runs the demo with drive C: on a host folder of the test's own, so that tests can look at the
// installed files and the log afterwards.
class RecordedRuns : public DemoOnOwnC {
   protected:
    RunResult run(std::vector<std::string> extra, const std::string& keys = KEYS) {
        std::vector<std::string> args = {"--demo",     "--drive", "C=" + c,
                                         "--headless", "--keys",  keys};
        // The extra options follow the fixed ones, and the result is handed back unchecked because
        // some callers expect a failure.
        args.insert(args.end(), extra.begin(), extra.end());
        return runKinstall(args, tmp.path());
    }
    // The log's lines without their time stamps; each must have one.
    std::vector<std::string> logEvents() {
        std::vector<std::string> events;
        // A stamp is ten characters of date, a space, twelve of time and a space, 24 in all, so
        // the event starts at index 24. The length is tested first, which keeps the indexing
        // inside a short line. EXPECT is used because GoogleTest's ASSERT macros need a function
        // that returns void.
        for (const std::string& line : linesOf(readHostFile(log))) {
            // "2026-12-22 09:01:02.345 "
            EXPECT_TRUE(line.size() > 24 && line[4] == '-' && line[7] == '-' && line[10] == ' ' &&
                        line[13] == ':' && line[19] == '.' && line[23] == ' ')
                << line;
            // A line too short for a stamp is kept whole, since substr would throw on one shorter
            // than 24 characters.
            events.push_back(line.size() > 24 ? line.substr(24) : line);
        }
        return events;
    }
};

// Each wanted line in order, each the start of a line of the log; the
// failure names the first one missing.
void expectInOrder(const std::vector<std::string>& events, const std::vector<std::string>& wanted) {
    // The position is carried from one wanted line to the next and only moves forward; this is
    // what makes the check one of order. Log lines that match nothing are skipped.
    size_t at = 0;
    for (const std::string& w : wanted) {
        while (at < events.size() && events[at].rfind(w, 0) != 0) {
            ++at;
        }
        // Reaching the end means the wanted line is absent or stood before the previous match. A
        // failed ASSERT leaves this helper only, and the calling test goes on.
        ASSERT_LT(at, events.size()) << "missing, or out of order: " << w;
        // Stepping past the match keeps one log line from answering two wanted ones, so each
        // repeated "key: Enter" needs a key press of its own.
        ++at;
    }
}

TEST_F(RecordedRuns, TheLogOfAWholeDemoRunHoldsEveryEventInOrder) {
    RunResult r = run({"--log", log});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> events = logEvents();
    std::string host = c + "/KVNIMBRA/";
    // The size is taken from the installed file, so the demo's help file can change without this
    // test. file_size throws when the file is missing, hence the status check before it.
    std::string hlpBytes = std::to_string(fs::file_size(host + "KVN.HLP"));
    // The entries are beginnings of lines, so those that stop at "date set " leave the date open.
    // The diff header says five lines became seven: the PATH line is swapped for another, and two
    // lines are new, of which only the set KVNIMBRA one is named here.
    expectInOrder(
        events,
        {
            "program started: A:\\KINSTALN.EXE",
            "page: Welcome to Kestrove Nimbra!",
            "key: Enter (0x1C0D)",
            "page: Please enter the drive and directory",
            "key: Enter",
            "page: To fully install Kestrove Nimbra",
            "key: Enter",
            "page: The installation program will now copy",
            "key: Enter",
            "directory made: C:\\KVNIMBRA (host " + c + "/KVNIMBRA)",
            "file written: C:\\KVNIMBRA\\KVN.EXE (host " + host + "KVN.EXE), 512 bytes, date set ",
            "disk: disk 2 in drive A:",
            "key: Enter",
            "file written: C:\\KVNIMBRA\\KVN.HLP (host " + host + "KVN.HLP), " + hlpBytes +
                " bytes, date set ",
            "disk: disk 1 in drive A:",
            // The modifying page waits for no key: named as the
            // program works under it.
            "page: Now modifying: AUTOEXEC.BAT",
            "DOS error: delete C:\\AUTOEXEC.KVN: file not found (2)",
            "file renamed: C:\\AUTOEXEC.BAT to C:\\AUTOEXEC.KVN",
            "file renamed: C:\\INSTL2",
            // Each diff as the file takes its new text.
            "system file changed: C:\\AUTOEXEC.BAT (host " + c + "/AUTOEXEC.BAT)",
            "  --- C:\\AUTOEXEC.BAT (before)",
            "  +++ C:\\AUTOEXEC.BAT (after)",
            "  @@ -1,5 +1,7 @@",
            "  -PATH C:\\DOS;C:\\WINDOWS",
            "  +PATH C:\\KVNIMBRA;C:\\DOS;C:\\WINDOWS",
            "  +set KVNIMBRA=C:\\KVNIMBRA",
            "page: Now modifying: CONFIG.SYS",
            "file renamed: C:\\INSTL3",
            "system file changed: C:\\CONFIG.SYS",
            "  +buffers=30",
            "page: The installation program will now launch",
            "key: Enter",
            // Written through a relative name, logged by its whole path.
            "file written: C:\\KVNIMBRA\\HWTEST.BAT (host " + host + "HWTEST.BAT), ",
            "program ended: A:\\KINSTALN.EXE with exit code",
            "program started: C:\\KVNIMBRA\\KVN.EXE HWTESTN.kv",
            "program ended: C:\\KVNIMBRA\\KVN.EXE with exit code 0",
            "program started: A:\\KINSTALN.EXE",
            "page: The installation has been successfully completed.",
            "key: Enter",
            "program ended: A:\\KINSTALN.EXE with exit code 0",
            "run ended: ",
        });
    // The end is the last line, in the words of the closing lines.
    EXPECT_EQ(events.back(), "run ended: The installation completed. Exit status 0.");
    // A second run appends.
    size_t first = events.size();
    // Esc ends this run at the first page; a short run is enough to add lines to the same log.
    run({"--log", log}, "Esc");
    std::vector<std::string> both = logEvents();
    // This has to stop the test on failure, because begin() + first below must not pass the end of
    // the longer list.
    ASSERT_GT(both.size(), first);
    EXPECT_EQ(std::vector<std::string>(both.begin(), both.begin() + first), events);
}

TEST_F(RecordedRuns, AFailedTestIsLoggedWithItsExitCodeAndPage) {
    // The program's exit code 3 and kinstall's status 10 are different numbers for the same
    // failure. The last Enter of KEYS answers the WARNING page here, where a good run would show
    // the completion page.
    run({"--log", log, "--hardware-test", "fail"});
    expectInOrder(logEvents(), {"program started: C:\\KVNIMBRA\\KVN.EXE HWTESTN.kv",
                                "program ended: C:\\KVNIMBRA\\KVN.EXE with exit code 3",
                                "page: WARNING", "key: Enter",
                                "run ended: The installation ended with the failure page: the "
                                "hardware test failed. Exit status 10."});
}

TEST_F(RecordedRuns, ALogThatCannotBeWrittenLeavesTheInstallationWhole) {
    // On Linux /dev/full can be opened, but writing to it fails as if the disk were full, so the
    // log fails in use and not when it is opened.
    RunResult r = run({"--log", "/dev/full"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning: the log /dev/full"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(c + "/KVNIMBRA/KVNOVL.OVL"));
}

TEST_F(RecordedRuns, ShotTokensAndRenderMakePictures) {
    std::string pics = tmp.path() + "/pics";
    std::string snaps = tmp.path() + "/snaps";
    // No key comes between snap and the first shot, so 01.txt and shot-01.png hold the same
    // screen. Two shot tokens make two pictures, and the end of the run adds no third.
    RunResult r = run({"--screenshots", pics, "--snapshots", snaps}, "snap shot Enter shot Esc");
    EXPECT_TRUE(fs::exists(pics + "/shot-01.png")) << r.err;
    EXPECT_TRUE(fs::exists(pics + "/shot-02.png"));
    EXPECT_FALSE(fs::exists(pics + "/shot-03.png"));
    std::string out = tmp.path() + "/01.png";
    RunResult render = runKinstall({"--render", snaps + "/01.txt", "--output", out}, tmp.path());
    EXPECT_EQ(render.status, 0) << render.err;
    // The same screen drawn twice is the same picture.
    EXPECT_EQ(readHostFile(out), readHostFile(pics + "/shot-01.png"));
    // The cursor line is well formed; the fault is the screen row after it, which is far too
    // short, and rendering has to stop with the file's name.
    kvtest::writeHostFile(tmp.path() + "/bad.txt", "cursor 1 1 shape normal mode 3\nshort\n");
    RunResult bad = runKinstall({"--render", tmp.path() + "/bad.txt", "--output", out}, tmp.path());
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("bad.txt"), std::string::npos) << bad.err;
    RunResult alone = runKinstall({"--render", snaps + "/01.txt"}, tmp.path());
    EXPECT_EQ(alone.status, 2);
    EXPECT_NE(alone.err.find("--output"), std::string::npos) << alone.err;
}

TEST_F(RecordedRuns, AReplayMatchesItsOwnSnapshotsAndNamesTheFirstDifference) {
    std::string snaps = tmp.path() + "/snaps";
    std::string keys = tmp.path() + "/run.keys";
    // The recording carries both the machine, in its profile line, and the keys, so the replays
    // below need no --demo, --headless or --keys.
    kvtest::writeHostFile(keys, "# a run\nprofile: demo-set=small mono\n" + KEYS + "\n");
    RunResult made = runKinstall({"--replay", keys, "--snapshots", snaps}, tmp.path());
    // The file of the eighth snap exists only if the script got as far as its last snapshot.
    ASSERT_TRUE(fs::exists(snaps + "/08.txt")) << made.err;
    EXPECT_NE(readHostFile(snaps + "/01.txt").find("mode 7"), std::string::npos)
        << "the profile line's machine";
    RunResult same = runKinstall({"--replay", keys, "--expect", snaps}, tmp.path());
    EXPECT_EQ(same.status, 0) << same.err;
    // Nine is the eight numbered snapshots and the exit screen.
    EXPECT_NE(same.err.find("all 9 screens match"), std::string::npos) << same.err;
    // The replay's C: was its own, and is gone.
    EXPECT_FALSE(fs::exists(c + "/KVNIMBRA"));

    std::string page = readHostFile(snaps + "/03.txt");
    size_t at = page.find("AUTOEXEC.BAT");
    ASSERT_NE(at, std::string::npos);
    // Eight letters replace eight, so the row keeps its length and a single character differs. The
    // change is made to the kept screen, which therefore becomes the expected side.
    page.replace(at, 8, "AUTOEXEK");
    kvtest::writeHostFile(snaps + "/03.txt", page);
    RunResult differs = runKinstall({"--replay", keys, "--expect", snaps}, tmp.path());
    // Status 1 means that a screen differed; a command line that is refused gives 2, as below.
    EXPECT_EQ(differs.status, 1);
    EXPECT_NE(differs.err.find("snapshot 03 (03.txt) differs"), std::string::npos) << differs.err;
    EXPECT_NE(differs.err.find("    expected: "), std::string::npos);
    // The misspelt name stands only in the edited file, so finding it shows that the expected row
    // is printed.
    EXPECT_NE(differs.err.find("AUTOEXEK"), std::string::npos);
    EXPECT_NE(differs.err.find("^"), std::string::npos);

    RunResult wrong =
        runKinstall({"--expect", snaps, "--demo", "--headless", "--keys", "Esc"}, tmp.path());
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--expect goes with --replay"), std::string::npos);
}

TEST_F(RecordedRuns, OptionsThatDoNotGoTogetherAreRefused) {
    // This recording is sound, so the case that uses it can fail only for the --keys given beside
    // it.
    std::string keys = tmp.path() + "/run.keys";
    kvtest::writeHostFile(keys, "profile: demo-set=large\nEsc\n");
    // A profile line may choose among the demo's settings, but it may not put a folder of the host
    // on a drive letter.
    std::string hostile = tmp.path() + "/hostile.keys";
    kvtest::writeHostFile(hostile, "profile: drive=C=/etc\nEsc\n");
    std::string broken = tmp.path() + "/broken.keys";
    kvtest::writeHostFile(broken, "profile: demo-set=large\nEnter Bogus\n");
    // Each case pairs a command line with a part of the message it must give. Nothing can be
    // created under /proc, which makes the last folder fail for any user.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--demo", "--headless", "--keys", "Esc", "--record", tmp.path() + "/x.keys"},
         "--record is for the terminal"},
        {{"--replay", keys, "--keys", "Esc"}, "--replay takes its keys from the recording"},
        {{"--replay", tmp.path() + "/none.keys"}, "cannot read"},
        {{"--replay", hostile}, "'drive=C=/etc' does not describe the machine"},
        {{"--replay", broken}, "broken.keys: key script: unknown token 'Bogus'"},
        {{"--output", tmp.path() + "/x.png"}, "--render and --output go together"},
        {{"--demo", "--headless", "--keys", "Esc", "--screenshots", "/proc/no/such"},
         "cannot create the screenshot folder"},
    };
    for (const auto& [args, message] : cases) {
        RunResult r = runKinstall(args, tmp.path());
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    // The --record case is refused before its file is made.
    EXPECT_FALSE(fs::exists(tmp.path() + "/x.keys"));
}

// A kept recording played as a plain key file, on the machine given by hand
// and a fresh drive C:, shows the screens kept with it.
TEST_F(RecordedRuns, AKeptRecordingAsAKeyFileShowsTheSameScreens) {
    // The one name serves twice: with .keys added it is the recording, and as it stands it is the
    // folder of kept screens.
    std::string kept = std::string(KV_SOURCE_DIR) + "/tests/recordings/mono-small";
    std::string snaps = tmp.path() + "/snaps";
    RunResult r = runKinstall({"--demo", "--demo-set", "small", "--mono", "--headless",
                               "--keys-file", kept + ".keys", "--snapshots", snaps},
                              tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    int compared = 0;
    // The loop goes over the kept screens, so a screen missing from the new run fails its
    // comparison, while an extra one passes unnoticed.
    for (const auto& entry : fs::directory_iterator(kept)) {
        std::string name = entry.path().filename().string();
        EXPECT_EQ(readHostFile(snaps + "/" + name), readHostFile(entry.path().string())) << name;
        ++compared;
    }
    // Without this count an empty folder would pass, since the loop would compare nothing.
    EXPECT_EQ(compared, 9);
}

// On the demo's disk images the log names the image a file went to, and
// reads the system files' text out of the image for their diffs.
TEST_F(RecordedRuns, TheLogOfARunOnImagesNamesTheImageAndDiffsItsSystemFiles) {
    RunResult r =
        runKinstall({"--demo-images", "--headless", "--keys", KEYS, "--log", log}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> events = logEvents();
    bool imageNamed = false;
    for (const std::string& e : events) {
        // The image's path lies between the two parts that are looked for, so the line is matched
        // by its beginning and by the text from C.img on. Once true, the flag stays true.
        imageNamed =
            imageNamed || (e.rfind("file written: C:\\KVNIMBRA\\KVN.EXE (image ", 0) == 0 &&
                           e.find("C.img), 512 bytes, date set ") != std::string::npos);
    }
    EXPECT_TRUE(imageNamed);
    expectInOrder(
        events,
        {"system file changed: C:\\AUTOEXEC.BAT (image ", "  -PATH C:\\DOS;C:\\WINDOWS",
         "  +PATH C:\\KVNIMBRA;C:\\DOS;C:\\WINDOWS", "system file changed: C:\\CONFIG.SYS (image ",
         "  +buffers=30", "run ended: The installation completed. Exit status 0."});
    // A recording's profile line takes a replay onto the images too.
    std::string keys = tmp.path() + "/images.keys";
    kvtest::writeHostFile(keys, "profile: demo-set=small demo-images\n" + KEYS + "\n");
    // Logs are appended to, so the replay gets a file of its own; in the first log the line looked
    // for below is already there.
    std::string again = tmp.path() + "/again.log";
    RunResult replay = runKinstall({"--replay", keys, "--log", again}, tmp.path());
    EXPECT_EQ(replay.status, 0) << replay.err;
    EXPECT_NE(readHostFile(again).find("C.img), 512 bytes"), std::string::npos);
}

// A recording made on a period PC names it in its profile line, and its
// replay runs there: the PC's display, and the memory the backup program is
// told of.
TEST_F(RecordedRuns, AReplayRunsOnThePeriodPcItsProfileLineNames) {
    // The xt is expected in the monochrome scheme, with title attribute 0x70, and the other two in
    // colour.
    const struct {
        const char* pc;
        int titleAttr;
        const char* memory;  // what AUTOEXEC.BAT tells the backup program, nullptr: nothing
    } cases[] = {
        {"xt", 0x70, nullptr},
        {"at", 0x3F, "+set KVT_EXT=384"},
        {"386", 0x3F, "+set KVT_EMS=500"},
    };
    for (const auto& c : cases) {
        // Adds the PC's name to every failure reported in this pass.
        SCOPED_TRACE(c.pc);
        std::string recording = tmp.path() + "/" + c.pc + ".keys";
        kvtest::writeHostFile(
            recording, std::string("profile: pc=") + c.pc + " demo-set=large\n" + KEYS + "\n");
        // Each PC has its own snapshots and log, so lines from one pass cannot satisfy or spoil
        // the search in another.
        std::string snaps = tmp.path() + "/snaps-" + c.pc;
        std::string pcLog = tmp.path() + "/" + c.pc + ".log";
        RunResult r =
            runKinstall({"--replay", recording, "--snapshots", snaps, "--log", pcLog}, tmp.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readSnapshotNumber(snaps, 1).attr(1, 1), c.titleAttr);
        std::string logged = readHostFile(pcLog);
        if (c.memory) {
            // The plus sign ties the match to a line added in a diff, and the line break to the
            // whole value: 384 would not match 3840.
            EXPECT_NE(logged.find(std::string(c.memory) + "\n"), std::string::npos) << logged;
        } else {
            // The shared beginning of both names is searched for, so neither kind of memory may be
            // mentioned anywhere in the log.
            EXPECT_EQ(logged.find("KVT_"), std::string::npos) << logged;
        }
    }
}

}  // namespace
}  // namespace kve2e
