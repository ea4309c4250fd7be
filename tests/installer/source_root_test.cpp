// The source root that the installer derives from its own program path.
#include <gtest/gtest.h>

#include <string>

#include "installer/kinstall.h"
#include "platform/dos/control.h"
#include "platform/pc/machine.h"
#include "tests/support/machine_setup.h"
#include "tests/support/test_machine.h"

namespace {

using namespace kvtest;

class SourceRoot : public ::testing::Test {
   protected:
    TempDir tmp;
    void SetUp() override {
        MachineProfile p;
        for (char letter : {'A', 'C', 'D'}) {
            p.drives.push_back(hardDisk(tmp.sub(std::string(1, letter)), letter));
        }
        p.currentDrive = 'D';
        ASSERT_TRUE(booted(p));
    }
    std::string rootOf(const char* path) {
        char root[8] = "???????";
        makeSourceRoot(path, root);
        return root;
    }
};

TEST_F(SourceRoot, DriveLetterOfThePathOrElseTheCurrentDrive) {
    struct Case {
        const char* path;
        const char* root;
    } cases[] = {
        {"A:\\KINSTALN.EXE", "A:\\"},
        {"a:\\KINSTALN.EXE", "A:\\"},  // upper case whatever was typed
        {"c:KINSTALN.EXE", "C:\\"},
        {"KINSTALN.EXE", "D:\\"},  // no drive letter: the current drive
        {"\\KINSTALN.EXE", "D:\\"},
        {"", "D:\\"},
        {"A", "D:\\"},  // one character: no colon to look at
    };
    for (const Case& k : cases) {
        EXPECT_EQ(rootOf(k.path), k.root) << k.path;
    }
    dosSetDrive(2);
    EXPECT_EQ(rootOf("KINSTALN.EXE"), "C:\\");
}

}  // namespace
