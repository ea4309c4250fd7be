// ERROR: the prompts of the source media: the floppy critical-error handler,
// the silent handler of the destination check, the missing-file, drive-full
// and insert-disk pop-ups.
#pragma once

#include <cstdint>

#include "platform/pc/program_state.h"
#include "screen/screen.h"

// ERROR's state, fresh at each load: the window state the floppy-error
// prompt saves, and whether the silent handler has seen a critical error
// since the destination check cleared it.
struct ErrorPrompts {
    SavedWindowState errorSaveState;
    uint8_t criticalErrorSeen;
};
extern ProgramState<ErrorPrompts> errorPrompts;
extern const char* const diskLabels[2];

int floppyErrorHandler(int errorCode, int ax);
int silentErrorHandler(int errorCode, int ax);
void missingFilePrompt();
void driveFullPrompt();
void insertDiskPrompt(int disk);
