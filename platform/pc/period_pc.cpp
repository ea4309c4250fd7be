/*
 * Holds a fixed table of whole PCs and turns its entries into machine settings and into text. A
 * lookup by name yields a pointer into the table, which applyPeriodPc then copies field by field
 * into a profile. The text side builds one row of strings per PC and lines the rows up under their
 * headings. The table is built on first use and never changes, so pointers into it stay valid.
 */
#include "platform/pc/period_pc.h"

#include <cstdio>

#include "platform/pc/text.h"

const std::vector<PeriodPc>& periodPcs() {
    // Memory is what DOS and the BIOS report once the memory managers of the
    // time have taken theirs: a 386 manager of expanded memory leaves 1 MB
    // of its 3 MB to the BIOS, and a 486's XMS driver holds all of it, handing
    // 4 MB on as EMS.
    static const std::vector<PeriodPc> pcs = {
        {"xt", "8088", 640, 0, 0, 0, 3, 30, false, "360K", 20},
        {"at", "80286", 640, 384, 0, 0, 3, 30, true, "1.2M", 40},
        {"386", "80386", 640, 1024, 2048, 0, 5, 0, true, "1.44M", 120},
        {"486", "80486", 640, 0, 4096, 3072, 6, 22, true, "1.44M", 340},
    };
    return pcs;
}

const PeriodPc* periodPcNamed(const std::string& name) {
    for (const PeriodPc& pc : periodPcs()) {
        if (name == pc.name) {
            return &pc;
        }
    }
    return nullptr;
}

std::string periodPcNames() {
    std::string names;
    const std::vector<PeriodPc>& pcs = periodPcs();
    for (size_t k = 0; k < pcs.size(); ++k) {
        // The first name gets no separator and the last gets " or ", which gives "xt, at, 386 or
        // 486".
        names += std::string(k == 0 ? "" : k + 1 == pcs.size() ? " or " : ", ") + pcs[k].name;
    }
    return names;
}

// A size of zero switches its kind of memory off: the 486 entry gets EMS and XMS but no extended
// memory. Fields not set here, such as the drives and the environment, keep what the profile had.
void applyPeriodPc(const PeriodPc& pc, MachineProfile* p) {
    p->conventionalKb = pc.conventionalKb;
    p->extended = pc.extendedKb != 0;
    p->extendedKb = pc.extendedKb;
    p->ems = pc.emsKb != 0 ? EmsKind::Manager : EmsKind::None;
    p->emsFreeKb = pc.emsKb;
    p->xms = pc.xmsKb != 0;
    p->xmsTotalKb = pc.xmsKb;
    p->xmsLargestKb = pc.xmsKb;
    p->dosMajor = pc.dosMajor;
    p->dosMinor = pc.dosMinor;
    p->mono = !pc.colour;
}

uint64_t periodPcHardDiskBytes(const PeriodPc& pc) {
    // Widened before multiplying, since 4096 MB or more would overflow a 32-bit unsigned.
    return uint64_t{pc.hardDiskMb} * 1024 * 1024;
}

std::vector<std::string> periodPcHeadings() {
    return {"--pc", "CPU", "memory", "DOS", "display", "drives"};
}

std::vector<std::string> periodPcColumns(const PeriodPc& pc) {
    std::string memory = std::to_string(pc.conventionalKb) + "K";
    if (pc.xmsKb) {
        memory += ", XMS " + std::to_string(pc.xmsKb) + "K";
    }
    if (pc.emsKb) {
        memory += ", EMS " + std::to_string(pc.emsKb) + "K";
    }
    if (pc.extendedKb) {
        memory += ", " + std::to_string(pc.extendedKb) + "K extended";
    }
    char dos[16];
    // The minor version takes two digits, so 5 and 0 read "5.00".
    std::snprintf(dos, sizeof dos, "%d.%02d", pc.dosMajor, pc.dosMinor);
    std::string display = pc.colour ? "colour" : "monochrome";
    std::string drives =
        std::string("A: ") + pc.floppyFormat + ", C: " + std::to_string(pc.hardDiskMb) + "M";
    // Must keep the order and number of periodPcHeadings, as periodPcTable sets these cells under
    // those headings.
    return {pc.name, pc.processor, memory, dos, display, drives};
}

std::string periodPcTable() {
    std::vector<std::vector<std::string>> rows = {periodPcHeadings()};
    for (const PeriodPc& pc : periodPcs()) {
        rows.push_back(periodPcColumns(pc));
    }
    return alignedColumns(rows, "  ", 1);
}
