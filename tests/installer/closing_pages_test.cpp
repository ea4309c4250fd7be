// The closing pages called in-process on a booted machine.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "cfgmod/cfgmod.h"
#include "files/error.h"
#include "files/file.h"
#include "installer/kinstall.h"
#include "platform/dos/control.h"
#include "platform/pc/program_state.h"
#include "screen/screen.h"
#include "tests/support/host_files.h"
#include "tests/support/installer_state.h"
#include "tests/support/machine_setup.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace kvtest;

// Fixture that calls page functions directly, without the loop that would follow nextPage. Keys
// are queued before the call; afterwards a test looks at the screen, at nextPage and at the files
// on the host folder that serves as C:.
class ClosingPages : public ::testing::Test {
   protected:
    TempDir tmp;
    // Made inside tmp, which therefore has to be declared first.
    std::string c = tmp.sub("c");
    HookedKeys keys;

    void SetUp() override {
        MachineProfile p;
        p.drives = {hardDisk(c)};
        p.currentDrive = 'C';
        ASSERT_TRUE(booted(p));
        machineSetFrontEnd(&keys);
        freshInstaller();
        fs::create_directories(c + "/KVNIMBRA");
        write("AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
        write("CONFIG.SYS", "FILES=20\r\n");
    }
    // The machine holds a pointer to keys, a member of this fixture, so it is taken back before
    // the fixture is destroyed.
    void TearDown() override { machineSetFrontEnd(nullptr); }
    void write(const std::string& name, const std::string& text) {
        writeHostFile(c + "/" + name, text);
    }
    std::string read(const std::string& name) { return readHostFile(c + "/" + name); }
    // The 13 cells after "Now modifying: " on the page's third row (screen row 5).
    std::string field() { return screenRow(5, 43, 55); }
};

TEST_F(ClosingPages, ModifyFlagNoTouchesNothing) {
    installation->settings.modifyFlag = 0;
    modifyingPage();
    EXPECT_EQ(installation->nextPage, testLaunchPage);
    EXPECT_EQ(read("AUTOEXEC.BAT"), "PATH C:\\DOS\r\n");
    EXPECT_EQ(read("CONFIG.SYS"), "FILES=20\r\n");
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(screenRow(row).find("Now modifying"), std::string::npos);
    }
    // No key was asked for: the page passes straight on.
    EXPECT_EQ(keys.waits, 0);
}

TEST_F(ClosingPages, ModifyingFieldShowsEachFileInACleanedField) {
    installation->settings.modifyFlag = 1;
    // While C: is not ready the update waits in the floppy-error prompt:
    // the field shows the file being worked on.
    dosSetCriticalHandler(floppyErrorHandler);
    dosNotReady('C');
    std::string during;
    keys.onWait = [&](int) {
        // Records the field at the first wait and then makes the drive ready, so the ENTER queued
        // below lets the update go on.
        if (during.empty()) {
            during = field();
            dosClearFaults();
        }
    };
    keys.type({ENTER});
    modifyingPage();
    EXPECT_EQ(screenRow(5, 28, 42), "Now modifying: ");
    EXPECT_EQ(during, "AUTOEXEC.BAT ");
    // The shorter name is padded to 13 cells; without the cleaning, "AT" from AUTOEXEC.BAT would
    // still stand behind it.
    EXPECT_EQ(field(), "CONFIG.SYS   ");
    // The first and last cells of the field, then the one after it, which must have the body
    // colour. attrAt takes the column first, screenRow the row.
    EXPECT_EQ(attrAt(43, 5), activeScheme->fieldAttr);
    EXPECT_EQ(attrAt(55, 5), activeScheme->fieldAttr);
    EXPECT_EQ(attrAt(56, 5), activeScheme->bodyAttr);
    EXPECT_EQ(installation->nextPage, testLaunchPage);
    // The install directory goes in front of the existing path, not behind it.
    EXPECT_NE(read("AUTOEXEC.BAT").find("C:\\KVNIMBRA;C:\\DOS"), std::string::npos);
    EXPECT_NE(read("CONFIG.SYS").find("buffers=30"), std::string::npos);
}

TEST_F(ClosingPages, TestLaunchEscGoesBackToTheCopyPage) {
    keys.type({ESC});
    testLaunchPage();
    EXPECT_EQ(installation->nextPage, copyPage);
    EXPECT_FALSE(fs::exists(c + "/KVNIMBRA/HWTEST.BAT"));
}

TEST_F(ClosingPages, TestLaunchF3EndsWithoutTheBatchFile) {
    keys.type({F3});
    try {
        testLaunchPage();
        FAIL() << "F3 must end the program";
    } catch (const ProgramExit& e) {
        // 0 and not 1, because INSTALL.BAT would take 1 as the order to run the hardware test.
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_FALSE(fs::exists(c + "/KVNIMBRA/HWTEST.BAT"));
    EXPECT_EQ(consoleCursorShape(), CURSOR_NORMAL);
    EXPECT_EQ(screenRowTrimmed(12), "");
}

TEST_F(ClosingPages, TestLaunchEnterWritesTheBatchAndEndsWithOne) {
    keys.type({ENTER});
    try {
        testLaunchPage();
        FAIL() << "the hand-off ends the program";
    } catch (const ProgramExit& e) {
        // The code by which INSTALL.BAT knows that HWTEST.BAT is ready to run.
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_TRUE(fs::exists(c + "/KVNIMBRA/HWTEST.BAT"));
}

// F3 is an ordinary key here and does not throw, unlike on the failure page. The text of 49
// characters is centred in the 72 columns read: 23 are left over, so it begins at 11.
TEST_F(ClosingPages, CompletedPageEndsOnAnyKey) {
    for (uint16_t k : {ENTER, ESC, F3, key('x'), SPACE}) {
        // Set beforehand, so a null afterwards must have been put there by the page.
        installation->nextPage = completedPage;
        keys.type({k});
        completedPage();
        EXPECT_EQ(installation->nextPage, nullptr);
        EXPECT_EQ(
            screenRowTrimmed(8, 5, 76).find("The installation has been successfully completed."),
            static_cast<size_t>(11));
    }
}

TEST_F(ClosingPages, FailurePageEndsOnEnterOrEscAndF3Exits) {
    for (uint16_t k : {ENTER, ESC}) {
        installation->nextPage = failurePage;
        // The "x" comes first to show that other keys are passed over and the page keeps waiting.
        keys.type({key('x'), k});
        failurePage();
        EXPECT_EQ(installation->nextPage, nullptr);
        EXPECT_EQ(screenRowTrimmed(6, 9, 72).find("WARNING"),
                  28u);  // centred in the pop-up's 60 columns
    }
    keys.type({F3});
    // Here F3 ends the program at once instead of clearing nextPage.
    EXPECT_THROW(failurePage(), ProgramExit);
}

TEST_F(ClosingPages, SecondRunRemovesTheMacroFiles) {
    // Stands in for the "set KVNIMBRA" line of HWTEST.BAT, from which the second run learns the
    // directory.
    dosSetEnv("KVNIMBRA", "C:\\KVNIMBRA");
    write("KVNIMBRA/HWTESTN.KV", "macro");
    write("KVNIMBRA/MONOTST.KV", "macro");
    write("KVNIMBRA/DEFAULT.OLD", "kept");
    keys.type({ENTER});
    completedPage();
    EXPECT_FALSE(fs::exists(c + "/KVNIMBRA/HWTESTN.KV"));
    EXPECT_FALSE(fs::exists(c + "/KVNIMBRA/MONOTST.KV"));
    // The user's saved macro is not one of the test's files and has to survive.
    EXPECT_TRUE(fs::exists(c + "/KVNIMBRA/DEFAULT.OLD"));
}

}  // namespace
