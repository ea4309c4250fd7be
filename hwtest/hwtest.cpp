// HWTEST: the hand-off to the backup program's hardware test.  The installer
// cannot run the test and carry on, so it leaves a batch file behind that runs
// the test and then starts the installer again with the outcome.
#include "hwtest/hwtest.h"

#include <cstdio>
#include <cstring>

#include "files/file.h"
#include "memory/memory.h"
#include "platform/dos/dos.h"
#include "platform/pc/drive_rules.h"
#include "platform/pc/text.h"
#include "screen/hooks.h"
#include "screen/screen.h"

namespace {

const char* const MODULE_NAME = "HWTEST";
enum { MONO_MACRO_ASSERT_LINE = 92, TEST_BATCH_ASSERT_LINE = 104 };
enum { STEM_SIZE = 9, MACRO_NAME_SIZE = STEM_SIZE + 4 };
// A joined path that did not fit the 80-character join buffer is composed at
// full length instead: a path cut short could name some other file.
enum { FULL_PATH_SIZE = 2 * JOINED_PATH_SIZE };

// A stem that can only name a file of the current directory: a user name may
// give full stops, colons or backslashes, which the name filter lets through.
bool isPlainStem(const char* stem) {
    return stem[0] != '\0' && std::strpbrk(stem, ".:\\") == nullptr;
}

void keepOldMacroFile(int userNameFlag, const char* userName) {
    char stem[STEM_SIZE];
    copyBounded(stem, sizeof stem, userNameFlag == 0 ? "DEFAULT" : nameToFileStem(userName));
    if (!isPlainStem(stem)) {
        return;
    }
    char macroName[MACRO_NAME_SIZE];
    char oldName[MACRO_NAME_SIZE];
    std::snprintf(macroName, sizeof macroName, "%s.KV", stem);
    std::snprintf(oldName, sizeof oldName, "%s.OLD", stem);
    DosFileStatus status;
    if (dosFileStatus(macroName, &status) == 0) {
        dosUnlink(oldName);
        dosRename(macroName, oldName);
    }
}

// The destination page lets "C:\KVNIMBRA\" through, but DOS refuses to change
// to a directory written with a trailing backslash; the batch file would then
// be written somewhere the backup program is not.
void directoryForChdir(const char* destDir, char* directory, size_t size) {
    size_t length = std::strlen(destDir);
    bool isRoot = length <= 3 && (length == 1 || destDir[1] == ':');
    if (length < 2 || destDir[length - 1] != '\\' || isRoot) {
        copyBounded(directory, size, destDir);
    } else {
        copyBounded(directory, size, destDir, length - 1);
    }
}

}  // namespace

void writeTestBatch(const char* sourceRoot, const char* destDir, int userNameFlag,
                    const char* userName) {
    if (destDir[0] != '\0' && destDir[1] == ':') {
        char letter = driveLetterOf(destDir[0]);
        if (letter) {
            dosSetDrive(letter - 'A');
        }
    }
    // Drive and directory stay current after the installer ends: the batch
    // file and the backup program are found there.
    char directory[FULL_PATH_SIZE];
    directoryForChdir(destDir, directory, sizeof directory);
    dosChdir(directory);

    keepOldMacroFile(userNameFlag, userName);

    bool mono = *installerHooks.monochrome != 0;
    if (mono) {
        DosStream* hwBatFile = dosFopen("MONOTST.KV", "wt");
        if (hwBatFile == nullptr) {
            dosAssertFail("hwBatFile != NULL", MODULE_NAME, MONO_MACRO_ASSERT_LINE);
        }
        dosFprintf(hwBatFile, "ColorMap(\"Secondary\")\nExecMacro(\"HWTESTN.KV\")\n");
        dosFclose(hwBatFile);
    }

    DosStream* hwBatFile = dosFopen("HWTEST.BAT", "wt");
    if (hwBatFile == nullptr) {
        dosAssertFail("hwBatFile != NULL", MODULE_NAME, TEST_BATCH_ASSERT_LINE);
    }
    const char* path = dosGetEnv("PATH");

    int major = 0;
    int minor = 0;
    dosGetVersion(&major, &minor);
    // Before DOS 3.30 the batch language has no "@".
    bool hasAtSign = major > 3 || (major == 3 && minor >= 30);
    dosFprintf(hwBatFile, "%secho off\npath=%s;%s\nset %s=%s\nset kvt_user=%s\n",
               hasAtSign ? "@" : "", destDir, path ? path : "", "KVNIMBRA", destDir,
               userNameFlag == 1 ? userName : "");

    // Both variables are set, the one that does not apply to nothing.
    MemoryReport memory = memoryReport();
    dosFprintf(hwBatFile, "set %s=", "KVT_EMS");
    if (memory.kind == ReportedMemory::Ems) {
        dosFprintf(hwBatFile, "%d", int(memory.kb));
    }
    dosFprintf(hwBatFile, "\nset %s=", "KVT_EXT");
    if (memory.kind == ReportedMemory::Extended) {
        dosFprintf(hwBatFile, "%d", int(memory.kb));
    }

    char installer[FULL_PATH_SIZE];
    joinBounded(installer, sizeof installer, sourceRoot, "KINSTALN.EXE");
    const char* monoFlag = mono ? " -m" : "";
    dosFprintf(hwBatFile,
               "\n%s %s.kv\nif ERRORLEVEL 3 goto testfail\n%s BATCH file DONE%s\ngoto end\n"
               ":testfail\n%s BATCH file FAILURE%s\n",
               "KVN.EXE", mono ? "monotst" : "HWTESTN", installer, monoFlag, installer, monoFlag);

    char remover[FULL_PATH_SIZE];
    char batchPath[FULL_PATH_SIZE];
    joinBounded(remover, sizeof remover, sourceRoot, "instdonn");
    joinBounded(batchPath, sizeof batchPath, destDir, "HWTEST.BAT");
    dosFprintf(hwBatFile, ":end\n%s _Please_ _delete_ %s _repeat_ %s\n", remover, batchPath,
               batchPath);

    dosFclose(hwBatFile);
    restoreFullScreen();
    dosExit(1);
}

void removeMacroFiles() {
    const char* directory = dosGetEnv("KVNIMBRA");
    if (directory == nullptr || directory[0] == '\0') {
        return;
    }
    static const char* const macroFiles[] = {"HWTEST.KV", "HWTESTN.KV", "MONOTST.KV"};
    for (const char* name : macroFiles) {
        char path[FULL_PATH_SIZE];
        if (joinBounded(path, sizeof path, directory, name)) {
            dosUnlink(path);
        }
    }
}
