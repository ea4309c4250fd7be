// BIOS, interrupt-vector and memory-manager answers of the emulated PC, as
// the real-mode services give them.  Each answer comes from the machine profile.
#pragma once

#include <cstdint>

unsigned biosConventionalKb();  // INT 12h
unsigned dosPspSegment();       // the running program's PSP segment
// INT 21h AH=35h.
void dosGetVector(int number, unsigned* segment, unsigned* offset);
// Reads bytes at a far address; only the memory the machine models answers,
// everything else reads as zero.
void peekFar(unsigned segment, unsigned offset, void* dest, unsigned count);
// INT 67h AH=42h: returns AH (0 = success), the free pages in *freePages.
int emsUnallocatedPages(unsigned* freePages);
// INT 2Fh AX=4300h: returns AL (0x80 when an XMS driver is present).
int xmsInstallCheck();
// INT 2Fh AX=4310h: the driver's entry point.
void xmsEntryPoint(unsigned* segment, unsigned* offset);
// Far call to the entry with AH=08h: AX largest free block, DX total free (KB).
void xmsQueryFree(unsigned segment, unsigned offset, unsigned* largestKb, unsigned* totalKb);
// INT 15h AH=88h with carry cleared first: returns the carry flag, KB in *kb.
int biosExtendedMemory(unsigned* kb);

// Machine side: how often INT 67h was called (tests check it is never
// called for a foreign handler).
int emsCallCount();
void biosBoot();
