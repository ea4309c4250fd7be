// KINSTALL: the entry point, the installation settings, the page sequencer
// and the pages of the installation.
#pragma once

#include <cstdint>

#include "platform/pc/program_state.h"

enum { DEST_DIR_MAX = 79, USER_NAME_MAX = 63 };

// What the pages decide; only the modify flag starts at Yes.
struct InstallSettings {
    uint8_t monochrome;
    char sourceRoot[4];  // "A:\"
    char destination[DEST_DIR_MAX + 1];
    char userName[USER_NAME_MAX + 1];
    uint8_t userNameFlag;
    uint8_t modifyFlag = 1;
    uint8_t schedulerFlag;
    uint8_t windowsFlag;
    uint16_t currentDisk;
};

typedef void (*PageRoutine)();

enum { ERROR_SAVE_TEXT_SIZE = 4000 };

// The installation a run of the installer makes, fresh at each load: the
// settings, the page the sequencer calls next (none ends the sequence), the
// floppy-error prompt's screen save area that the entry takes, and whether
// the destination page has yet to read the file list.
struct Installation {
    InstallSettings settings;
    PageRoutine nextPage = nullptr;
    unsigned char* errorSaveText = nullptr;
    uint8_t firstVisit = 1;
};
extern ProgramState<Installation> installation;

// Pages of the sequence.
void welcomePage();
void memoryCheckPage();
void destinationPage();
void modifyFilesPage();
void copyPage();
void modifyingPage();
void testLaunchPage();
void completedPage();
void failurePage();
// Shown by the memory check and by the copy routines; returns to its caller.
void lowMemoryPage();

// The copy driver and its progress display.
int copyAllFiles(int column, int row);
void copyProgress(uint32_t bytesRead);
void drawProgressBar(int row, int width, int filled);

void makeSourceRoot(const char* path, char* root);
[[noreturn]] void exitInstaller();

// The program's entry, as DOS calls it.
int installerMain(int argc, char** argv);
// What the entry does once the command line is accepted, before the first
// page: the hooks, the scheme, the screen frame, the floppy-error prompt's
// save area and the source root, from the program's path.
void startInstaller(const char* programPath, bool monoArgument);
// Gives the modules below the installer its F3 exit, its low-memory page and
// its settings; the entry does it first.
void installerSetHooks();
