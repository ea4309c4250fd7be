// The PCs of the installer's time, each a whole machine by a short name
// (kinstall --pc, kvpack test): memory, DOS version, display and drives.  The
// processor in a name tells the reader what the machine was; nothing here
// models a processor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/machine.h"

struct PeriodPc {
    const char* name;       // as --pc names it
    const char* processor;  // what the machine was built round, for the reader
    unsigned conventionalKb;
    unsigned extendedKb;  // what the BIOS reports (INT 15h), 0: none
    unsigned emsKb;       // EMS free through a memory manager, 0: no manager
    unsigned xmsKb;       // XMS free (all in one block), 0: no driver
    int dosMajor;
    int dosMinor;
    bool colour;               // a colour display; every PC can show monochrome
    const char* floppyFormat;  // drive A:
    unsigned hardDiskMb;       // drive C:
};

// Every period PC, the oldest first: the one table --help and the README show.
const std::vector<PeriodPc>& periodPcs();
// The PC of that name, or nullptr.
const PeriodPc* periodPcNamed(const std::string& name);
// "xt, at, 386 or 486".
std::string periodPcNames();

// Gives a profile the PC's memory, DOS version and display.  Its drives are
// the caller's: a PC's are what the drives given leave open.
void applyPeriodPc(const PeriodPc& pc, MachineProfile* profile);
uint64_t periodPcHardDiskBytes(const PeriodPc& pc);

// The table's columns for one PC (name, processor, memory, DOS, display,
// drives), and their headings.
std::vector<std::string> periodPcColumns(const PeriodPc& pc);
std::vector<std::string> periodPcHeadings();
// The table as lines of aligned columns, each starting with two blanks.
std::string periodPcTable();
