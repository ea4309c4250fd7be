// What the modules below the installer need from the program above them, in
// one record that the installer fills when it starts: F3's way out, the page for memory that ran
// out, and the settings that the source prompts and the test batch file read. A lower module never
// includes an installer header; it reads this record.
#pragma once

#include <cstdint>

struct InstallerHooks {
    void (*exitProgram)();          // F3: restores the screen and ends the program
    void (*lowMemoryPage)();        // shows the low-memory page and returns
    uint16_t* currentDisk;          // the distribution disk the source prompts name
    unsigned char** errorSaveText;  // the floppy-error pop-up's save area
    uint8_t* monochrome;            // the screen is monochrome
};

// Without an installer: F3 restores the screen and ends the program with
// errorlevel 0, no low-memory page, disk 1, no save area, colour.
extern InstallerHooks installerHooks;

// F3's way out through the hook; never returns.
[[noreturn]] void hookExitProgram();
