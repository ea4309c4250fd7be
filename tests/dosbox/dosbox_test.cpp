// Real DOS programs of our own (tests/dosprog, assembled with nasm) run in
// DOSBox from the PC's command interpreter, on folders and disk images.
// Without dosbox or nasm these tests skip and say which is missing.
#include "platform/dosbox/dosbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/fat/fat_format.h"
#include "platform/pc/events.h"
#include "tests/dosbox/dosbox_support.h"
#include "tests/shell/pc_fixture.h"
#include "tests/support/image_tools.h"

namespace {

namespace fs = std::filesystem;
using pctest::PcFixture;

using dosboxtest::crlfLines;
using dosboxtest::dosprog;
using dosboxtest::eventsOf;

// Small DOS programs are put on the PC's drives and started through the shell, and the tests
// compare exit codes, files, screen and events with what is expected. A test first changes
// settings and profile, with driveC for an image; then start() boots the PC and registers DOSBox,
// and after that files can be put on a drive by DOS calls. Several programs leave a log that is
// read back through the PC, so a wrong mount or a stale view of the disk shows as a wrong or
// missing log. What the batch files reached is kept in marks.
std::vector<std::string> marks;
int markMain(int argc, char** argv) {
    marks.push_back(argc > 1 ? argv[1] : "");
    return 0;
}

// How drive C: is kept on the host; the tests of OnEachDriveC run once for each kind.
enum class CKind { Folder, PartitionedImage, BareVolume };

class InDosbox : public PcFixture {
   protected:
    DosboxSettings settings;

    void SetUp() override {
        PcFixture::SetUp();
        marks.clear();
        settings.timeoutSeconds = 30;
        // The whole environment the PC starts with: the environment test expects nothing beyond
        // these two and what it sets itself.
        profile.env = {{"PATH", "C:\\DOS"}, {"COMSPEC", "C:\\COMMAND.COM"}};
    }
    void TearDown() override {
        setForeignProgramRunner(nullptr);
        PcFixture::TearDown();
    }
    // Drive C: as a folder, an image with a partition table, or a bare volume.
    void driveC(CKind kind) {
        if (kind == CKind::Folder) {
            return;
        }
        std::string image = tmp.path() + "/c.img";
        std::string error;
        if (kind == CKind::PartitionedImage) {
            ASSERT_TRUE(fat::createImageFile(image, 8 * 1024 * 1024, &error)) << error;
            // The storage is destroyed at the end of this block, before the image goes into the
            // profile and the PC opens it.
            std::unique_ptr<fat::Storage> storage = fat::openFileStorage(image, &error);
            ASSERT_TRUE(storage && fat::formatHardDisk(*storage, {}, &error)) << error;
        } else {
            int rc = 0;
            // The -C option makes the file itself, sized in blocks of 1 KiB: 16384 of them are 16
            // MB. The file system starts at its first byte, with no partition table.
            std::string out = kvtest::shell(
                "mkfs.fat -C -F 16 -i 1234ABCD " + kvtest::shellQuote(image) + " 16384", &rc);
            ASSERT_EQ(rc, 0) << out;
        }
        profile.drives[1] = kvtest::hardDisk(image);
    }
    // Profile and settings must be complete by now; files can be put on the drives by DOS calls
    // only after the boot.
    void start() {
        boot();
        registerProgram("MARK", markMain);
        registerDosbox(settings);
    }
    // A file put on a drive and read back through the PC's own DOS calls.
    void putOnPc(const std::string& dosPath, const std::string& bytes) {
        // Makes the parent folders from the top down, the search starting behind "C:\": for
        // C:\KVNIMBRA\KVN.COM the backslash at index 11 gives a mkdir of C:\KVNIMBRA. The result
        // is ignored, since the folder may already exist.
        for (size_t at = dosPath.find('\\', 3); at != std::string::npos;
             at = dosPath.find('\\', at + 1)) {
            dosMkdir(dosPath.substr(0, at).c_str());
        }
        int h = dosCreate(dosPath.c_str(), DOS_ATTR_NORMAL);
        ASSERT_GE(h, 0) << dosPath;
        ASSERT_EQ(dosWrite(h, bytes.data(), static_cast<unsigned>(bytes.size())),
                  static_cast<int>(bytes.size()));
        dosClose(h);
    }
    std::string readOnPc(const std::string& dosPath) {
        int h = dosOpen(dosPath.c_str(), DOS_READ);
        if (h < 0) {
            // A marker, so that a missing file and an empty one compare differently.
            return "<missing>";
        }
        std::string bytes;
        char buffer[512];
        int n;
        // Ends at 0, the end of the file, and also at -1, so after a read error the bytes so far
        // are returned.
        while ((n = dosRead(h, buffer, sizeof buffer)) > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
        }
        dosClose(h);
        return bytes;
    }
    bool noted(const std::string& text) const {
        for (const MachineEvent& e : eventsOf(EventKind::ProgramNote)) {
            if (e.detail.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

class OnEachDriveC : public InDosbox, public ::testing::WithParamInterface<CKind> {};

TEST_P(OnEachDriveC, TheProgramGetsThePcsPathTailDirectoryAndEnvironment) {
    // The macro's skip returns from the function it stands in, so it has to be in the test's body,
    // ahead of the work.
    NEED_DOSBOX_AND("LOG5.COM");
    driveC(GetParam());
    start();
    putOnPc("C:\\KVNIMBRA\\KVN.COM", dosprog("LOG5.COM"));
    ASSERT_EQ(dosChdir("C:\\KVNIMBRA"), 0);
    dosSetEnv("KVNIMBRA", "C:\\KVNIMBRA");
    dosSetEnv("KVT_EXT", "500");
    // Characters that a shell or batch file would expand, redirect or split at; they must reach
    // the program untouched.
    dosSetEnv("ODD", "50% <in> |pipe & \"q\"");
    // The batch file turns %PATH% into C:\DOS and 50%% into 50%, while the two blanks before
    // HWTESTN.kv stay in the tail. Exit code 5 then leads to the mark five.
    putOnPc("C:\\TEST.BAT",
            "@echo off\r\npath=C:\\KVNIMBRA;%PATH%\r\nKVN.COM  HWTESTN.kv 50%% & x\r\n"
            "if errorlevel 5 goto five\r\nC:\\MARK other\r\ngoto end\r\n:five\r\nC:\\MARK five\r\n"
            ":end\r\n");
    putOnPc("C:\\MARK.EXE", programFileImage("MARK"));
    shellRun("C:\\TEST.BAT");
    EXPECT_EQ(marks, (std::vector<std::string>{"five"}));
    // Everything the PC gave, and nothing of DOSBox's own (no BLASTER, no Z:\).
    EXPECT_EQ(crlfLines(readOnPc("C:\\DOSPROG.LOG")),
              (std::vector<std::string>{
                  "PATH:C:\\KVNIMBRA\\KVN.COM", "TAIL:[  HWTESTN.kv 50% & x]", "DIR:C:\\KVNIMBRA",
                  "ENV:COMSPEC=C:\\COMMAND.COM", "ENV:KVNIMBRA=C:\\KVNIMBRA", "ENV:KVT_EXT=500",
                  "ENV:ODD=50% <in> |pipe & \"q\"", "ENV:PATH=C:\\KVNIMBRA;C:\\DOS"}));
    std::vector<MachineEvent> starts = eventsOf(EventKind::ProgramStart);
    ASSERT_GE(starts.size(), 1u);
    EXPECT_EQ(starts[0].text, "C:\\KVNIMBRA\\KVN.COM");
    // The event has the tail without its leading blanks; the program itself got both.
    EXPECT_EQ(starts[0].detail, "HWTESTN.kv 50% & x");
    EXPECT_EQ(starts[0].host, "DOSBox");
    std::vector<MachineEvent> ends = eventsOf(EventKind::ProgramEnd);
    ASSERT_GE(ends.size(), 1u);
    EXPECT_EQ(ends[0].code, 5);
    EXPECT_EQ(ends[0].host, "DOSBox");
    bool logged = false;
    for (const MachineEvent& e : eventsOf(EventKind::FileOp)) {
        // A close with answer 1 is one of a file that was written; its size must match what the PC
        // now reads.
        logged = logged || (e.op == FileOp::Close && e.answer == 1 && e.text == "C:\\DOSPROG.LOG" &&
                            e.bytes == readOnPc("C:\\DOSPROG.LOG").size());
    }
    EXPECT_TRUE(logged) << "the log file is in the event record";
    EXPECT_TRUE(noted("DOSBox ran "));
    // DOSBox's own words go to the record (and so the log), not to the PC's screen.
    EXPECT_TRUE(noted("DOSBox: "));
    EXPECT_EQ(frontEnd.output, "");
}

TEST_F(InDosbox, DosboxKeepsOutOfTheUsersHome) {
    NEED_DOSBOX_AND("LOG5.COM");
    std::string home = tmp.sub("home");
    const char* was = std::getenv("HOME");
    // Copied, because setenv may overwrite the string getenv points to.
    std::string saved = was ? was : "";
    // HOME is changed before DOSBox is registered and run, so that the process started inherits
    // the empty folder.
    setenv("HOME", home.c_str(), 1);
    start();
    putOnPc("C:\\LOG5.COM", dosprog("LOG5.COM"));
    int code = shellRun("C:\\LOG5.COM");
    if (was) {
        setenv("HOME", saved.c_str(), 1);
    }
    EXPECT_EQ(code, 5);
    EXPECT_TRUE(fs::is_empty(home)) << "nothing in ~/.dosbox or anywhere else in HOME";
}

TEST_P(OnEachDriveC, WhatTheProgramChangedIsWhatThePcSeesAfter) {
    NEED_DOSBOX_AND("CHANGE.COM");
    driveC(GetParam());
    start();
    putOnPc("C:\\CHANGE.COM", dosprog("CHANGE.COM"));
    putOnPc("C:\\CHANGE.TXT", "unchanged text\r\n");
    putOnPc("C:\\GONE.TXT", "to go\r\n");
    // The PC has had the files open and its view of the disk stands: after
    // DOSBox it must read the disk afresh.
    EXPECT_EQ(readOnPc("C:\\CHANGE.TXT"), "unchanged text\r\n");
    EXPECT_EQ(shellRun("C:\\CHANGE.COM"), 7);
    EXPECT_EQ(readOnPc("C:\\MADE.TXT"), "made in DOSBox\r\n");
    EXPECT_EQ(readOnPc("C:\\CHANGE.TXT"), "CHANGEDed text\r\n");
    EXPECT_EQ(readOnPc("C:\\GONE.TXT"), "<missing>");
    EXPECT_EQ(readOnPc("C:\\NEWDIR\\INSIDE.TXT"), "inside\r\n");
    std::vector<std::string> seen;
    for (const MachineEvent& e : eventsOf(EventKind::FileOp)) {
        if (e.op == FileOp::Mkdir || e.op == FileOp::Delete ||
            (e.op == FileOp::Close && e.answer == 1)) {
            seen.push_back(std::string(e.op == FileOp::Mkdir    ? "mkdir "
                                       : e.op == FileOp::Delete ? "delete "
                                                                : "written ") +
                           e.text);
        }
    }
    // The files the test itself put there come first.
    std::vector<std::string> expected = {"mkdir C:\\NEWDIR", "written C:\\NEWDIR\\INSIDE.TXT",
                                         "written C:\\CHANGE.TXT", "written C:\\MADE.TXT",
                                         "delete C:\\GONE.TXT"};
    // Needed before the subtraction below, which would otherwise reach in front of the first
    // entry.
    ASSERT_GE(seen.size(), expected.size());
    std::vector<std::string> tail(seen.end() - static_cast<long>(expected.size()), seen.end());
    // Both lists are sorted, so the order in which the changes are recorded is not tested.
    std::sort(tail.begin(), tail.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tail, expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OnEachDriveC,
                         ::testing::Values(CKind::Folder, CKind::PartitionedImage,
                                           CKind::BareVolume),
                         [](const auto& info) {
                             return info.param == CKind::Folder             ? "Folder"
                                    : info.param == CKind::PartitionedImage ? "PartitionedImage"
                                                                            : "BareVolume";
                         });

TEST_F(InDosbox, AnExeWithAnMzHeaderRunsThere) {
    NEED_DOSBOX_AND("LOG3.EXE");
    start();
    putOnPc("C:\\BIN\\TEST.EXE", dosprog("LOG3.EXE"));
    EXPECT_EQ(shellRun("C:\\BIN\\TEST.EXE /x"), 3);
    std::vector<std::string> log = crlfLines(readOnPc("C:\\DOSPROG.LOG"));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "PATH:C:\\BIN\\TEST.EXE");
    EXPECT_EQ(log[1], "TAIL:[ /x]");
    // The current directory is the PC's, still the root, and not the folder the program lies in.
    EXPECT_EQ(log[2], "DIR:C:\\");
}

TEST_F(InDosbox, ItStartsOnThePcsScreenAndGivesItsOwnBack) {
    NEED_DOSBOX_AND("SCREEN.COM");
    start();
    putOnPc("C:\\SCREEN.COM", dosprog("SCREEN.COM"));
    // A cell of text memory is two bytes, character then attribute, so offsets 0 and 2 are columns
    // 1 and 2 of the first row.
    videoMemoryMutable()[0] = 'Q';
    videoMemoryMutable()[2] = 'R';
    EXPECT_EQ(shellRun("C:\\SCREEN.COM"), 0);
    // The log holds the Q put on the PC's screen above, so that screen was there when the program
    // started.
    EXPECT_EQ(readOnPc("C:\\SCREEN.LOG"), "Q");
    EXPECT_EQ(kvtest::charAt(2, 1), 'R') << "the rest of the PC's screen stays";
    EXPECT_EQ(kvtest::videoRow(videoMemory(), 25, 1, 11), "FROM DOSBOX");
    EXPECT_EQ(kvtest::attrAt(1, 25), 0x4F);
    int col = 0;
    int row = 0;
    consoleCursorScreenPos(&col, &row);
    // The cursor too comes back from DOSBox, to where the program left it.
    EXPECT_EQ(col, 21);
    EXPECT_EQ(row, 11);
}

TEST_F(InDosbox, AWriteProtectedFloppyKeepsNothingTheProgramWrote) {
    NEED_DOSBOX_AND("LOGA.COM");
    // Written on the host, as the PC's own DOS calls cannot write to the protected disk.
    kvtest::writeHostFile(tmp.sub("a") + "/LOGA.COM", dosprog("LOGA.COM"));
    profile.drives[0].writeProtected = {true};
    start();
    // The exit code is still 0: the write is dropped and noted, not turned into a failure of the
    // program.
    EXPECT_EQ(shellRun("A:\\LOGA.COM"), 0);
    EXPECT_FALSE(fs::exists(tmp.path() + "/a/DOSPROG.LOG"));
    EXPECT_EQ(readOnPc("A:\\DOSPROG.LOG"), "<missing>");
    EXPECT_TRUE(noted("is write-protected")) << "the log says the write was dropped";
}

TEST_F(InDosbox, AFloppyImageIsMountedAsOne) {
    NEED_DOSBOX_AND("LOGA.COM");
    std::string image = tmp.path() + "/a.img";
    ASSERT_TRUE(kvtest::mkfsFloppy(image, *fat::findFloppyFormat("1.44M")));
    profile.drives[0] = kvtest::floppyDrive({image});
    start();
    putOnPc("A:\\LOGA.COM", dosprog("LOGA.COM"));
    EXPECT_EQ(shellRun("A:\\LOGA.COM tail"), 0);
    std::vector<std::string> log = crlfLines(readOnPc("A:\\DOSPROG.LOG"));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "TAIL:[ tail]");
}

TEST_F(InDosbox, TheTimeLimitEndsAProgramThatWaitsForAKey) {
    NEED_DOSBOX_AND("WAITKEY.COM");
    // Short, as the test waits this long; the number returns in the message on the screen.
    settings.timeoutSeconds = 2;
    start();
    putOnPc("C:\\WAITKEY.COM", dosprog("WAITKEY.COM"));
    putOnPc("C:\\MARK.EXE", programFileImage("MARK"));
    putOnPc("C:\\TEST.BAT",
            "@echo off\r\nwaitkey\r\nif errorlevel 3 goto failed\r\n"
            "MARK passed\r\ngoto end\r\n:failed\r\nMARK failed\r\n:end\r\n");
    shellRun("C:\\TEST.BAT");
    // A stopped program counts as code 255, so IF ERRORLEVEL 3 holds and the batch file goes on to
    // failed.
    EXPECT_EQ(marks, (std::vector<std::string>{"failed"}));
    EXPECT_NE(frontEnd.output.find("C:\\WAITKEY.COM was stopped after 2 s in DOSBox"),
              std::string::npos)
        << frontEnd.output;
    std::vector<MachineEvent> ends = eventsOf(EventKind::ProgramEnd);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends[0].text, "C:\\WAITKEY.COM");
    EXPECT_EQ(ends[0].code, 255);
    EXPECT_NE(ends[0].detail.find("time limit"), std::string::npos);
}

// One way in which DOSBox cannot be had; says is the exact text, both on the screen and in the
// event's detail.
struct Unavailable {
    const char* name;
    bool enabled;
    const char* binary;
    const char* says;
};

const Unavailable UNAVAILABLE[] = {
    {"TurnedOff", false, "dosbox",
     "C:\\REAL.COM is a DOS program: it runs in DOSBox, which "
     "--no-dosbox turned off"},
    {"NoSuchBinary", true, "/nonexistent/dosbox",
     "C:\\REAL.COM is a DOS program, and running it needs DOSBox (apt-get install dosbox; "
     "--dosbox /nonexistent/dosbox is no program)"},
};

class WithoutDosbox : public InDosbox, public ::testing::WithParamInterface<Unavailable> {};

// Has no skip, since DOSBox is not run here: the cases hold with or without it installed.
TEST_P(WithoutDosbox, TheProgramIsNamedWithWhatItNeeds) {
    settings.enabled = GetParam().enabled;
    settings.binary = GetParam().binary;
    start();
    putOnPc("C:\\REAL.COM", "\xB8\x01\x4C\xCD\x21");
    putOnPc("C:\\MARK.EXE", programFileImage("MARK"));
    putOnPc("C:\\TEST.BAT", "@echo off\r\nREAL\r\nMARK after\r\n");
    shellRun("C:\\TEST.BAT");
    EXPECT_EQ(frontEnd.output, std::string(GetParam().says) + "\r\n");
    EXPECT_TRUE(marks.empty()) << "the batch file stops";
    std::vector<MachineEvent> notRun = eventsOf(EventKind::ProgramNotRun);
    ASSERT_EQ(notRun.size(), 1u);
    EXPECT_EQ(notRun[0].detail, GetParam().says);
    EXPECT_TRUE(eventsOf(EventKind::ProgramStart).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, WithoutDosbox, ::testing::ValuesIn(UNAVAILABLE),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InDosbox, AHostFolderDosboxCannotBeGivenIsRefusedNotMisMounted) {
    NEED_DOSBOX_AND("LOG5.COM");
    // A double quote is allowed in a host folder's name, but such a path cannot be given to
    // DOSBox.
    std::string odd = tmp.path() + "/c\"d";
    fs::create_directories(odd);
    profile.drives[1] = kvtest::hardDisk(odd);
    start();
    putOnPc("C:\\LOG5.COM", dosprog("LOG5.COM"));
    shellRun("C:\\LOG5.COM");
    EXPECT_NE(frontEnd.output.find("cannot be handed to DOSBox: DOSBox cannot be given the host "
                                   "path"),
              std::string::npos)
        << frontEnd.output;
    // No log on C: means the program did not run there.
    EXPECT_EQ(readOnPc("C:\\DOSPROG.LOG"), "<missing>");
}

TEST_F(InDosbox, NamesOutsideAsciiAreNotedInTheLog) {
    NEED_DOSBOX_AND("LOG5.COM");
    fs::create_directories(tmp.path() + "/c/CAF\xC3\x89");
    start();
    putOnPc("C:\\LOG5.COM", dosprog("LOG5.COM"));
    // Such a name is only noted: the program still runs to its own exit code 5.
    EXPECT_EQ(shellRun("C:\\LOG5.COM"), 5);
    EXPECT_TRUE(noted("C:\\CAF\xC3\x89")) << "named in UTF-8";
    EXPECT_TRUE(noted("outside ASCII"));
}

}  // namespace
