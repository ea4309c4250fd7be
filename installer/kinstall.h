// KINSTALL: the entry point, the installation settings, the page sequencer
// and the pages of the installation.
#pragma once

#include <cstdint>

enum { DEST_DIR_MAX = 79, USER_NAME_MAX = 63 };

struct InstallSettings {
    uint8_t monochrome;
    char sourceRoot[4];  // "A:\"
    char destination[DEST_DIR_MAX + 1];
    char userName[USER_NAME_MAX + 1];
    uint8_t userNameFlag;
    uint8_t modifyFlag;
    uint8_t schedulerFlag;
    uint8_t windowsFlag;
    uint16_t currentDisk;
};

extern InstallSettings settings;

typedef void (*PageRoutine)();
extern PageRoutine nextPage;

enum { ERROR_SAVE_TEXT_SIZE = 4000 };
extern unsigned char* errorSaveText;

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
// Program load: module state back to its initial values.
void kinstallResetState();
// Gives the modules below the installer its F3 exit, its low-memory page and
// its settings; the entry does it first.
void installerSetHooks();
