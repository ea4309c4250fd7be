// --auto-disks: the installer's own prompts read from the screen of their key
// wait, the disk they name put in, Enter typed; a disk the set lacks, or one
// asked for again while it is in, ends the run with a message.
#include "host/auto_disks.h"

#include <gtest/gtest.h>

#include <functional>

#include "files/error.h"
#include "files/file.h"
#include "files/lzw/lzw.h"
#include "installer/kinstall.h"
#include "platform/dos/control.h"
#include "platform/pc/events.h"
#include "platform/pc/program_state.h"
#include "screen/screen.h"
#include "tests/support/host_files.h"
#include "tests/support/machine_setup.h"
#include "tests/support/test_machine.h"

namespace {

class AutoDisksTest : public ::testing::Test {
   protected:
    kvtest::TempDir tmp;
    std::vector<std::string> disks = {tmp.sub("d1"), tmp.sub("d2"), tmp.sub("d3")};
    kvtest::ScriptedKeys script;  // the keys a script would type on the other pages
    AutoDisks autoDisks{&script};
    unsigned char saveText[ERROR_SAVE_TEXT_SIZE];

    void SetUp() override {
        MachineProfile profile;
        profile.drives = {kvtest::floppyDrive(disks, "1.44M"), kvtest::hardDisk(tmp.sub("c"))};
        profile.currentDrive = 'C';
        ASSERT_TRUE(kvtest::booted(profile));
        machineSetFrontEnd(&autoDisks);
        programStateResetAll();
        installerSetHooks();
        activeScheme = &colourScheme;
        installation->errorSaveText = saveText;
        // The installer runs from drive A:, whatever drive is current.
        MachineEvent start;
        start.kind = EventKind::ProgramStart;
        start.text = "A:\\KINSTALN.EXE";
        eventRecord(start);
    }
    void TearDown() override {
        machineSetFrontEnd(nullptr);
        dosClearFaults();
    }
    // The prompt on the screen of the last key wait, as --auto-disks reads it.
    static bool lastPrompt(MediaPrompt* prompt) {
        for (auto e = machineEvents().rbegin(); e != machineEvents().rend(); ++e) {
            if (e->kind == EventKind::KeyWait) {
                return readMediaPrompt(eventScreenRows(*e), prompt);
            }
        }
        return false;
    }
};

TEST_F(AutoDisksTest, TheInstallersPromptsAreReadFromTheirScreens) {
    struct Case {
        const char* what;
        std::function<void()> show;
        bool prompt;
        MediaPrompt::Kind kind;
        int disk;
        char drive;
    } cases[] = {
        {"insert disk 3", [] { insertDiskPrompt(3); }, true, MediaPrompt::Insert, 3, 0},
        {"a missing file on disk 12",
         [] {
             installation->settings.currentDisk = 12;
             missingFilePrompt();
         },
         true, MediaPrompt::Missing, 12, 0},
        {"a floppy error on drive B:",
         [] {
             installation->settings.currentDisk = 2;
             floppyErrorHandler(CRIT_ERR_NOT_READY, 1);
         },
         true, MediaPrompt::FloppyError, 2, 'B'},
        {"a full drive names no disk", [] { driveFullPrompt(); }, false, MediaPrompt::Insert, 0, 0},
        {"a page of text",
         [] {
             conPuts("Kestrove Nimbra Installation Disk #2 is a label, no prompt");
             conGetch();
         },
         false, MediaPrompt::Insert, 0, 0},
    };
    // Each screen read as it is, the key the script's.
    machineSetFrontEnd(&script);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.type({kvtest::ENTER});
        c.show();
        MediaPrompt prompt;
        ASSERT_EQ(lastPrompt(&prompt), c.prompt);
        if (c.prompt) {
            EXPECT_EQ(prompt.kind, c.kind);
            EXPECT_EQ(prompt.disk, c.disk);
            EXPECT_EQ(prompt.drive, c.drive);
        }
    }
}

TEST_F(AutoDisksTest, TheDiskAskedForGoesInWithoutAKeyOfTheScript) {
    for (int disk : {3, 1, 2, 2}) {
        SCOPED_TRACE(disk);
        insertDiskPrompt(disk);
        EXPECT_EQ(dosInsertedDisk('A'), disk - 1);
    }
    EXPECT_EQ(script.waits, 0);
}

TEST_F(AutoDisksTest, AMissingFileIsRetriedOnceWithItsDiskThenTheRunEnds) {
    kvtest::writeHostFile(disks[1] + "/B.TXT", "on disk 2");
    installation->settings.currentDisk = 2;
    // The disk goes in and the copy finds its file.
    EXPECT_EQ(copyPlainFile("A:\\", "B.TXT", "C:\\", "B.TXT", nullptr), COPY_OK);
    EXPECT_EQ(dosInsertedDisk('A'), 1);
    // A file that is on no disk: asked for once more with the disk in, then no more.
    try {
        copyPlainFile("A:\\", "GONE.TXT", "C:\\", "GONE.TXT", nullptr);
        ADD_FAILURE() << "the copy came back";
    } catch (const MachineHalt& halt) {
        EXPECT_EQ(halt.why,
                  "--auto-disks: Kestrove Nimbra Installation Disk #2 is in drive A: and the "
                  "installer asks for it again: a file it needs is missing from it or damaged");
    }
    int prompts = 0;
    for (const MachineEvent& e : machineEvents()) {
        prompts += e.kind == EventKind::KeyWait;
    }
    EXPECT_EQ(prompts, 3);
    EXPECT_EQ(script.waits, 0);
}

TEST_F(AutoDisksTest, ADiskTheSetLacksEndsTheRun) {
    struct Case {
        std::function<void()> show;
        const char* why;
    } cases[] = {
        {[] { insertDiskPrompt(4); },
         "--auto-disks: the installer asks for Kestrove Nimbra Installation Disk #4, and the set "
         "in drive A: has 3 disks"},
        {[] {
             installation->settings.currentDisk = 0;
             missingFilePrompt();
         },
         "--auto-disks: the installer asks for Kestrove Nimbra Installation Disk #0, and the set "
         "in drive A: has 3 disks"},
        {[] {
             installation->settings.currentDisk = 1;
             floppyErrorHandler(CRIT_ERR_NOT_READY, 2);
         },
         "--auto-disks: the installer asks for Kestrove Nimbra Installation Disk #1 in drive C:, "
         "which is no floppy drive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            c.show();
            ADD_FAILURE() << "the prompt came back";
        } catch (const MachineHalt& halt) {
            EXPECT_EQ(halt.why, c.why);
        }
    }
    EXPECT_EQ(dosInsertedDisk('A'), 0);
}

}  // namespace
