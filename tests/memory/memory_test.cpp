#include "memory/memory.h"

#include <gtest/gtest.h>

#include "platform/pc/bios.h"
#include "platform/pc/machine.h"

namespace {

class MemoryProbes : public ::testing::Test {
   protected:
    void SetUp() override {
        machineProfileMutable() = MachineProfile{};
        biosBoot();
    }
    MachineProfile& p = machineProfileMutable();
};

TEST_F(MemoryProbes, ConventionalThresholdIsInclusive) {
    // 640 KB = 655,360 bytes; free = top - PSP * 16.
    struct Case {
        unsigned kb;
        unsigned psp;
        int expected;
    } cases[] = {
        {640, (655360 - 479408) / 16, 1},  // exactly 479,408 bytes
        {640, 0x2AF6, 0},                  // 479,392: one paragraph short
        {640, 0x1000, 1},
        {512, 0x0800, 1},  // 524,288 - 32,768 = 491,520
        {512, 0x1000, 0},  // 458,752
        {256, 0x0100, 0},
    };
    for (const Case& c : cases) {
        p.conventionalKb = c.kb;
        p.pspSegment = c.psp;
        EXPECT_EQ(hasEnoughDosMemory(), c.expected) << c.kb << " KB, PSP " << std::hex << c.psp;
    }
}

TEST_F(MemoryProbes, FreeBytesOneShortOfThreshold) {
    // 479,407 bytes cannot be reached with whole paragraphs; one byte more
    // than the threshold's complement is checked through the arithmetic.
    p.conventionalKb = 640;
    p.pspSegment = (655360 - 479408) / 16 + 1;
    EXPECT_EQ(hasEnoughDosMemory(), 0);
}

TEST_F(MemoryProbes, ExpandedMemory) {
    p.ems = EmsKind::None;
    EXPECT_EQ(emsFreeKb(), 0u);
    EXPECT_EQ(emsCallCount(), 0);  // vector zero: no call

    p.ems = EmsKind::Foreign;
    EXPECT_EQ(emsFreeKb(), 0u);
    EXPECT_EQ(emsCallCount(), 0);  // another driver's name: INT 67h never called

    p.ems = EmsKind::BadStatus;
    EXPECT_EQ(emsFreeKb(), 0u);
    EXPECT_EQ(emsCallCount(), 1);

    p.ems = EmsKind::Manager;
    p.emsFreeKb = 512;  // 32 pages
    EXPECT_EQ(emsFreeKb(), 512u);
    p.emsFreeKb = 8200;  // 512 pages, KB rounded down to whole pages
    EXPECT_EQ(emsFreeKb(), 8192u);
}

TEST_F(MemoryProbes, ExtendedMemoryFromXmsOrBios) {
    struct Case {
        bool xms;
        unsigned total, largest;
        bool bios;
        unsigned biosKb;
        uint32_t expected;
    } cases[] = {
        {true, 3072, 1024, true, 7168, 3072},  // several blocks: the total, not the largest
        {true, 3072, 0, true, 384, 384},       // all handed out: the BIOS answers
        {true, 3072, 0, false, 0, 0},          // ... and may have nothing
        {false, 0, 0, true, 384, 384},        {false, 0, 0, false, 0, 0},  // carry set
    };
    for (const Case& c : cases) {
        p.xms = c.xms;
        p.xmsTotalKb = c.total;
        p.xmsLargestKb = c.largest;
        p.extended = c.bios;
        p.extendedKb = c.biosKb;
        EXPECT_EQ(extendedFreeKb(), c.expected)
            << c.total << "/" << c.largest << " bios " << c.biosKb;
    }
}

// The one value the backup program gets: EMS wins over extended memory, and
// either is capped.
TEST_F(MemoryProbes, ReportPrefersEmsAndCaps) {
    struct Case {
        unsigned emsKb;  // 0: no manager
        unsigned extendedKb;
        ReportedMemory kind;
        unsigned kb;
    } cases[] = {
        {0, 0, ReportedMemory::None, 0},         {256, 0, ReportedMemory::Ems, 256},
        {256, 3072, ReportedMemory::Ems, 256},   {8192, 3072, ReportedMemory::Ems, 500},
        {496, 0, ReportedMemory::Ems, 496},      {0, 384, ReportedMemory::Extended, 384},
        {0, 500, ReportedMemory::Extended, 500}, {0, 501, ReportedMemory::Extended, 500},
    };
    for (const Case& c : cases) {
        p.ems = c.emsKb ? EmsKind::Manager : EmsKind::None;
        p.emsFreeKb = c.emsKb;
        p.xms = false;
        p.extended = c.extendedKb != 0;
        p.extendedKb = c.extendedKb;
        MemoryReport m = memoryReport();
        EXPECT_EQ(m.kind, c.kind) << c.emsKb << " EMS, " << c.extendedKb << " extended";
        EXPECT_EQ(m.kb, c.kb) << c.emsKb << " EMS, " << c.extendedKb << " extended";
    }
}

}  // namespace
