// ERROR: the prompts of the source media: the floppy critical-error handler,
// the silent handler of the destination check, the missing-file, drive-full
// and insert-disk pop-ups.
#pragma once

#include <cstdint>

#include "screen/screen.h"

extern SavedWindowState errorSaveState;
extern uint8_t criticalErrorSeen;
extern const char* const diskLabels[2];

int floppyErrorHandler(int errorCode, int ax);
int silentErrorHandler(int errorCode, int ax);
void missingFilePrompt();
void driveFullPrompt();
void insertDiskPrompt(int disk);

void errorResetState();
