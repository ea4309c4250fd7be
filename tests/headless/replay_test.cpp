// Recordings as key scripts, and replays checked against kept screens.
#include "platform/frontends/replay.h"

#include <gtest/gtest.h>

#include "platform/pc/console.h"
#include "tests/support/host_files.h"
#include "tests/support/machine_events.h"
#include "tests/support/test_machine.h"

namespace {

using kvtest::diskEvent;
using kvtest::keyEvent;
using kvtest::waitEvent;

// Feeds the recorder a run event by event, compares the script it writes, then parses that script
// back to see that it gives the same keys.
TEST(Recorder, KeysDisksAndASnapForEachNewScreen) {
    kvtest::TempDir dir;
    std::string path = dir.path() + "/run.keys";
    std::string err;
    {
        // The recorder is finished and gone at the end of this block, before its file is read
        // back.
        KeyRecorder r;
        ASSERT_TRUE(r.start(path, "demo-set=small mono", &err)) << err;
        r.event(waitEvent(), "screen A");
        // A key word has the scan code in its high byte and the character in its low one: 0x1C0D
        // is scan code 0x1C with carriage return.
        r.event(keyEvent(0x1C0D), "");
        r.event(waitEvent(), "screen A");  // the key changed nothing: no snap
        r.event(keyEvent(0x2E43), "");     // C, with its scan code, as the terminal types it
        r.event(keyEvent(0x273A), "");     // :
        r.event(keyEvent(0x2B5C), "");     // backslash
        r.event(keyEvent(0x0082), "");     // é, typed as a character of the PC's set
        // Disks are counted from 0 in the event and from 1 in the script, so 1 is written as
        // disk:A=2; the -1 further down becomes eject:A.
        r.event(diskEvent('A', 1), "");
        r.event(waitEvent(), "screen B");
        // The low byte is 0, so there is no character to write and the script has to give the
        // whole word.
        r.event(keyEvent(0x3F00), "");  // F5
        r.shot();
        r.event(keyEvent(0x1579), "");  // y
        r.event(diskEvent('A', -1), "");
        r.event(keyEvent(0x0423), "");  // #, which alone would start a comment
        r.finish();
    }
    std::string text = kvtest::readHostFile(path);
    size_t profile = text.find("profile: ");
    ASSERT_NE(profile, std::string::npos) << text;
    // Four waits and screens give two snaps at most where the screen is new, and each snap begins
    // a line. Characters typed in a row share one quoted string, with the backslash doubled, until
    // the disk change ends it.
    EXPECT_EQ(text.substr(profile),
              "profile: demo-set=small mono\n"
              "snap Enter \"C:\\é\" disk:A=2\n"
              "snap key:0x3F00 shot y eject:A \"#\"\n");
    EXPECT_EQ(text[0], '#');
    std::vector<ScriptToken> tokens;
    std::string words;
    ASSERT_TRUE(parseKeyScript(text, &tokens, &err, &words)) << err;
    EXPECT_EQ(words, "demo-set=small mono");
    std::vector<uint16_t> keys;
    int snaps = 0;
    for (const ScriptToken& t : tokens) {
        if (t.kind == ScriptToken::Key) {
            keys.push_back(t.biosKey);
        }
        snaps += t.kind == ScriptToken::Snap;
    }
    EXPECT_EQ(snaps, 2);
    // Typed characters come back without their scan codes, 0x2E43 as plain 'C', while Enter and F5
    // keep the whole word.
    EXPECT_EQ(keys, (std::vector<uint16_t>{0x1C0D, 'C', ':', '\\', 0x82, 0x3F00, 'y', '#'}));
    KeyRecorder bad;
    EXPECT_FALSE(bad.start(dir.path() + "/no/such/run.keys", "", &err));
    EXPECT_NE(err.find("run.keys"), std::string::npos);
}

// Leaves the console as it drew it, with the cursor just behind the text, so that a test can draw
// on from there and take a second snapshot.
std::string sampleSnapshot() {
    consoleBoot(VIDEO_MODE_COLOUR, 0x17);
    conClrScr();
    conGotoXY(5, 5);
    conPuts("Please enter the drive");
    return snapshotText();
}

TEST(Replay, TheFirstDifferenceShowsBothRowsAndAMarker) {
    std::string expected = sampleSnapshot();
    EXPECT_EQ(snapshotDifference(expected, expected), "");
    // The text starts in column 5 and "Please " takes 7 columns, so column 12 holds the 'e' of
    // "enter".
    conGotoXY(12, 5);
    conPutch('E');
    std::string got = snapshotText();
    std::string report = snapshotDifference(expected, got);
    EXPECT_NE(report.find("  row 5, column 12:\n"
                          "    expected:     Please enter the drive"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\n    got:          Please Enter the drive"), std::string::npos)
        << report;
    // The label before a row is 14 characters wide and column 12 has 11 cells before it, which
    // puts the marker under the changed letter.
    EXPECT_NE(report.find("\n" + std::string(14 + 11, ' ') + "^\n"), std::string::npos) << report;
    // The cursor moved too: its line is named first.
    EXPECT_LT(report.find("the cursor line"), report.find("row 5"));
    // A blank written over a blank changes only the colours, so the report has to come from the
    // attributes.
    conTextAttr(0x4E);
    conGotoXY(7, 3);
    conPutch(' ');
    report = snapshotDifference(got, snapshotText());
    EXPECT_NE(report.find("the attributes of row 3, column 7:"), std::string::npos) << report;
    // An attribute takes two characters a cell: the 6 cells before column 7 make 12.
    EXPECT_NE(report.find("\n" + std::string(14 + 12, ' ') + "^\n"), std::string::npos) << report;
}

TEST(Replay, KeptSnapshotsAreComparedInOrderAndAllOfThemNeeded) {
    kvtest::TempDir dir;
    std::string a = sampleSnapshot();
    conPuts("!");
    std::string b = snapshotText();
    kvtest::writeHostFile(dir.path() + "/01.txt", a);
    kvtest::writeHostFile(dir.path() + "/02.txt", b);
    kvtest::writeHostFile(dir.path() + "/exit.txt", b);

    ExpectedSnapshots all(dir.path());
    EXPECT_TRUE(all.snapshot("01.txt", a));
    EXPECT_TRUE(all.snapshot("02.txt", b));
    EXPECT_TRUE(all.snapshot("exit.txt", b));
    EXPECT_TRUE(all.verdict());
    EXPECT_EQ(all.compared(), 3);

    // The reports go to stderr. One capture has to be fetched before the next can begin.
    testing::internal::CaptureStderr();
    ExpectedSnapshots differs(dir.path());
    EXPECT_TRUE(differs.snapshot("01.txt", a));
    EXPECT_FALSE(differs.snapshot("02.txt", a));
    EXPECT_FALSE(differs.verdict());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("snapshot 02 (02.txt) differs from " + dir.path() + "/02.txt"),
              std::string::npos)
        << err;

    // Both screens given here match, yet the verdict fails because 02.txt was never reached.
    testing::internal::CaptureStderr();
    ExpectedSnapshots shorter(dir.path());
    EXPECT_TRUE(shorter.snapshot("01.txt", a));
    EXPECT_TRUE(shorter.snapshot("exit.txt", b));
    EXPECT_FALSE(shorter.verdict());
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ended before snapshot 02.txt"), std::string::npos) << err;

    testing::internal::CaptureStderr();
    ExpectedSnapshots longer(dir.path());
    EXPECT_FALSE(longer.snapshot("03.txt", a));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("snapshot 03 (03.txt) has no counterpart"), std::string::npos) << err;
}

TEST(Replay, AHeadlessRunStopsAtTheFirstDifference) {
    kvtest::TempDir dir;
    std::string a = sampleSnapshot();
    // The kept file differs from the screen still on the console, so the snap ahead of Enter must
    // fail.
    kvtest::writeHostFile(dir.path() + "/01.txt", a + "changed");
    std::vector<ScriptToken> tokens;
    std::string err;
    ASSERT_TRUE(parseKeyScript("snap Enter", &tokens, &err)) << err;
    ExpectedSnapshots expect(dir.path());
    HeadlessFrontEnd fe(tokens, "", false);
    fe.setSnapshotSink(&expect);
    uint16_t key = 0;
    testing::internal::CaptureStderr();
    // The snap is taken inside waitKey, and the halt leaves it before Enter is handed over: key
    // keeps its 0.
    try {
        fe.waitKey(&key);
        ADD_FAILURE() << "the run went on";
    } catch (const MachineHalt& halt) {
        EXPECT_EQ(halt.status, 1);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_NE(key, 0x1C0D);
}

}  // namespace
