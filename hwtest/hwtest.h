// HWTEST: the hand-off to the backup program's hardware test: the test batch
// file, the macro files, and their removal on the second run.
#pragma once

[[noreturn]] void writeTestBatch(const char* sourceRoot, const char* destDir, int userNameFlag,
                                 const char* userName);
void removeMacroFiles();
