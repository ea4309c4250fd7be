// --pc: a PC of the installer's time as a whole machine, the options after it
// over it, its drives where the options leave them open, its name in a
// recording's profile line, and its table in --help and the README.
#include "platform/pc/period_pc.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "host/options.h"
#include "host/run_plan.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"

namespace {

RunOptions parsed(const std::vector<std::string>& args) {
    RunOptions o;
    std::string err;
    EXPECT_TRUE(parseOptions(args, &o, &err)) << err;
    return o;
}

const DriveProfile* driveOf(const MachineProfile& p, char letter) {
    for (const DriveProfile& d : p.drives) {
        if (d.letter == letter) {
            return &d;
        }
    }
    return nullptr;
}

// The machines the PCs are meant to be: 640 KB below the first megabyte,
// the memory above it (the AT's 384 KB, the 386's 3 MB of 4, the 486's 7 of
// 8) as the memory managers of the time hand it on, DOS and the display.
TEST(PeriodPc, EachPcIsTheMachineOfItsTime) {
    struct Case {
        const char* pc;
        unsigned aboveKb;
        int dosMajor, dosMinor;
        bool mono;
        unsigned emsKb;  // 0: no EMS
        bool xms;
    } cases[] = {
        {"xt", 0, 3, 30, true, 0, false},
        {"at", 384, 3, 30, false, 0, false},
        {"386", 3072, 5, 0, false, 2048, false},
        {"486", 7168, 6, 22, false, 4096, true},
    };
    ASSERT_EQ(periodPcs().size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pc);
        MachineProfile p = parsed({"--pc", c.pc}).profile;
        EXPECT_EQ(p.conventionalKb, 640u);
        EXPECT_EQ((p.extended ? p.extendedKb : 0) + (p.ems == EmsKind::Manager ? p.emsFreeKb : 0) +
                      (p.xms ? p.xmsTotalKb : 0),
                  c.aboveKb);
        EXPECT_EQ(p.dosMajor, c.dosMajor);
        EXPECT_EQ(p.dosMinor, c.dosMinor);
        EXPECT_EQ(p.mono, c.mono);
        EXPECT_EQ(p.ems, c.emsKb ? EmsKind::Manager : EmsKind::None);
        EXPECT_EQ(p.emsFreeKb, c.emsKb);
        EXPECT_EQ(p.xms, c.xms);
    }
}

TEST(PeriodPc, OptionsAfterItGoOverItAndItGoesOverThoseBefore) {
    kvtest::TempDir dir;
    std::string profile = dir.path() + "/six.profile";
    kvtest::writeHostFile(profile, "dos 6.22\nxms 1024\n");
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const MachineProfile&)> holds;
    } cases[] = {
        {{"--pc", "486", "--mono"}, [](const MachineProfile& p) { return p.mono; }},
        {{"--mono", "--pc", "486"}, [](const MachineProfile& p) { return !p.mono; }},
        {{"--pc", "at", "--dos", "5.0"},
         [](const MachineProfile& p) { return p.dosMajor == 5 && p.dosMinor == 0; }},
        {{"--dos", "5.0", "--pc", "at"},
         [](const MachineProfile& p) { return p.dosMajor == 3 && p.dosMinor == 30; }},
        {{"--pc", "xt", "--profile", profile},
         [](const MachineProfile& p) { return p.dosMinor == 22 && p.xms && p.xmsTotalKb == 1024; }},
        {{"--ems", "512", "--pc", "xt"},
         [](const MachineProfile& p) { return p.ems == EmsKind::None; }},
        {{"--pc", "486", "--pc", "xt"},
         [](const MachineProfile& p) { return !p.xms && p.ems == EmsKind::None && p.mono; }},
    };
    for (const Case& c : cases) {
        std::string args;
        for (const std::string& a : c.args) {
            args += a + " ";
        }
        SCOPED_TRACE(args);
        EXPECT_TRUE(c.holds(parsed(c.args).profile));
    }
}

TEST(PeriodPc, DrivesTheOptionsLeaveOpenAreThePcs) {
    struct Case {
        std::vector<std::string> args;
        const char* floppyFormat;
        uint64_t hardDisk;
    } cases[] = {
        {{"--pc", "xt", "--floppy", "A=d1,d2", "--drive", "C=c"}, "360K", 20ull << 20},
        {{"--floppy", "A=d1", "--drive", "C=c", "--pc", "at"}, "1.2M", 40ull << 20},
        {{"--pc", "xt", "--floppy", "A=d1", "--floppy-format", "A=1.44M", "--drive", "C=c",
          "--drive-size", "C=2M"},
         "1.44M",
         2ull << 20},
        {{"--floppy-format", "A=720K", "--floppy", "A=d1", "--pc", "486", "--drive", "C=c"},
         "720K",
         340ull << 20},
        {{"--floppy", "A=d1", "--drive", "C=c"}, "1.44M", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.floppyFormat);
        MachineProfile p = parsed(c.args).profile;
        ASSERT_TRUE(driveOf(p, 'A') && driveOf(p, 'C'));
        EXPECT_EQ(driveOf(p, 'A')->format, c.floppyFormat);
        EXPECT_EQ(driveOf(p, 'C')->capacity, c.hardDisk);
    }
}

// The demo's drive C: is made after the options: it gets the PC's size too.
TEST(PeriodPc, TheDemosDriveCIsThePcsHardDisk) {
    const std::string demo = std::string(KV_BINARY_DIR) + "/demo";
    struct Case {
        std::vector<std::string> args;
        uint64_t capacity;
    } cases[] = {
        {{"--demo", "--headless", "--pc", "xt"}, 20ull << 20},
        {{"--demo", "--headless", "--pc", "xt", "--drive-size", "C=8M"}, 8ull << 20},
        {{"--demo", "--headless", "--drive-size", "C=8M"}, 8ull << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        RunPlan plan;
        std::string err;
        ASSERT_TRUE(planRun(c.args, demo, &plan, &err)) << err;
        DemoDriveCMade made;
        ASSERT_TRUE(prepareRun(&plan, &made, &err)) << err;
        const DriveProfile* drive = driveOf(plan.options.profile, 'C');
        ASSERT_NE(drive, nullptr);
        ASSERT_EQ(drive->disks, std::vector<std::string>{made.disk});
        EXPECT_EQ(drive->capacity, c.capacity);
        // The demo's own drive: its disks as the demo gives them.
        EXPECT_EQ(driveOf(plan.options.profile, 'A')->format, "1.44M");
    }
}

TEST(PeriodPc, AnUnknownPcIsRefusedWithTheNames) {
    RunOptions o;
    std::string err;
    EXPECT_FALSE(parseOptions({"--pc", "pdp11"}, &o, &err));
    EXPECT_EQ(err, "--pc: expected xt, at, 386 or 486 (got 'pdp11')");
}

// A recording's profile line names the PC first; read back, it is the same
// machine, what went over the PC included.
TEST(PeriodPc, AProfileLineNamesThePcAndReadsBack) {
    RunOptions o = parsed({"--pc", "386", "--conventional", "512", "--floppy", "A=d1"});
    std::string words = profileWords(o);
    EXPECT_EQ(words.rfind("pc=386 ", 0), 0u) << words;
    RunOptions back;
    std::string err;
    ASSERT_TRUE(applyProfileWords(words, &back, &err)) << err;
    EXPECT_EQ(back.pc, "386");
    EXPECT_EQ(back.profile.conventionalKb, 512u);
    EXPECT_EQ(back.profile.emsFreeKb, 2048u);
    EXPECT_EQ(back.profile.dosMajor, 5);
    EXPECT_EQ(driveOf(back.profile, 'A')->format, "1.44M");
    EXPECT_EQ(profileWords(parsed({"--floppy", "A=d1"})).find("pc="), std::string::npos);
}

// One table feeds both: --help shows it, and the README has each of its rows.
TEST(PeriodPc, HelpAndTheReadmeShowTheTableOfTheCode) {
    std::string help = usageText();
    EXPECT_NE(help.find(periodPcTable()), std::string::npos) << help;
    std::istringstream lines(periodPcTable());
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
    }
    std::string readme = kvtest::readHostFile(std::string(KV_SOURCE_DIR) + "/README.md");
    auto markdown = [](const std::vector<std::string>& columns) {
        std::string row = "|";
        for (const std::string& c : columns) {
            row += " " + c + " |";
        }
        return row + "\n";
    };
    EXPECT_NE(readme.find(markdown(periodPcHeadings())), std::string::npos)
        << markdown(periodPcHeadings());
    for (const PeriodPc& pc : periodPcs()) {
        std::string row = markdown(periodPcColumns(pc));
        EXPECT_NE(readme.find(row), std::string::npos) << row;
    }
}

}  // namespace
