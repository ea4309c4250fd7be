// HWTEST: the hand-off to the backup program's hardware test.  The installer
// cannot run the test and carry on, so it leaves a batch file behind that runs
// the test and then starts the installer again with the outcome.
#include "hwtest/hwtest.h"

#include <cstdio>
#include <cstring>

#include "files/file.h"
#include "memory/memory.h"
#include "platform/dos/dos.h"
#include "screen/hooks.h"
#include "screen/screen.h"

namespace {

const char* const MODULE_NAME = "HWTEST";
enum { MONO_MACRO_ASSERT_LINE = 92, TEST_BATCH_ASSERT_LINE = 104 };
const uint32_t MEMORY_VALUE_MAX = 500;
enum { STEM_SIZE = 9, MACRO_NAME_SIZE = STEM_SIZE + 4 };
// A joined path that did not fit the 80-character join buffer is composed at
// full length instead: a path cut short could name some other file.
enum { FULL_PATH_SIZE = 2 * JOINED_PATH_SIZE };

// The join as the batch file needs it: the one shared join buffer when the
// result fits, the whole path otherwise.  False when not even that fits.
bool joinInto(char* out, size_t size, const char* directory, const char* name) {
    size_t dirLen = std::strlen(directory);
    bool needsSeparator = dirLen == 0 || directory[dirLen - 1] != '\\';
    size_t wanted = dirLen + (needsSeparator ? 1 : 0) + std::strlen(name);
    if (wanted >= size) {
        out[0] = '\0';
        return false;
    }
    if (wanted < JOINED_PATH_SIZE) {
        std::memcpy(out, joinPath(directory, name), wanted + 1);
    } else {
        std::memcpy(out, directory, dirLen);
        size_t at = dirLen;
        if (needsSeparator) {
            out[at++] = '\\';
        }
        std::memcpy(out + at, name, std::strlen(name) + 1);
    }
    return true;
}

// A stem that can only name a file of the current directory: a user name may
// give full stops, colons or backslashes, which the name filter lets through.
bool isPlainStem(const char* stem) {
    return stem[0] != '\0' && std::strpbrk(stem, ".:\\") == nullptr;
}

void keepOldMacroFile(int userNameFlag, const char* userName) {
    char stem[STEM_SIZE];
    std::snprintf(stem, sizeof stem, "%s",
                  userNameFlag == 0 ? "DEFAULT" : nameToFileStem(userName));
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
        std::snprintf(directory, size, "%s", destDir);
    } else {
        std::snprintf(directory, size, "%.*s", static_cast<int>(length - 1), destDir);
    }
}

}  // namespace

void writeTestBatch(const char* sourceRoot, const char* destDir, int userNameFlag,
                    const char* userName) {
    if (destDir[0] != '\0' && destDir[1] == ':') {
        char letter = destDir[0];
        if (letter >= 'a' && letter <= 'z') {
            letter = static_cast<char>(letter - 'a' + 'A');
        }
        if (letter >= 'A' && letter <= 'Z') {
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

    uint32_t ems = emsFreeKb();
    uint32_t extended = extendedFreeKb();
    dosFprintf(hwBatFile, "set %s=", "KVT_EMS");
    if (ems != 0) {
        dosFprintf(hwBatFile, "%d",
                   static_cast<int16_t>(ems < MEMORY_VALUE_MAX ? ems : MEMORY_VALUE_MAX));
    }
    // The backup program is told of extended memory only when there is no EMS.
    dosFprintf(hwBatFile, "\nset %s=", "KVT_EXT");
    if (extended != 0 && ems == 0) {
        dosFprintf(hwBatFile, "%d",
                   static_cast<int16_t>(extended < MEMORY_VALUE_MAX ? extended : MEMORY_VALUE_MAX));
    }

    char installer[FULL_PATH_SIZE];
    joinInto(installer, sizeof installer, sourceRoot, "KINSTALN.EXE");
    const char* monoFlag = mono ? " -m" : "";
    dosFprintf(hwBatFile,
               "\n%s %s.kv\nif ERRORLEVEL 3 goto testfail\n%s BATCH file DONE%s\ngoto end\n"
               ":testfail\n%s BATCH file FAILURE%s\n",
               "KVN.EXE", mono ? "monotst" : "HWTESTN", installer, monoFlag, installer, monoFlag);

    char remover[FULL_PATH_SIZE];
    char batchPath[FULL_PATH_SIZE];
    joinInto(remover, sizeof remover, sourceRoot, "instdonn");
    joinInto(batchPath, sizeof batchPath, destDir, "HWTEST.BAT");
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
        if (joinInto(path, sizeof path, directory, name)) {
            dosUnlink(path);
        }
    }
}
