// CFGMOD: line-by-line rewriting of C:\AUTOEXEC.BAT and C:\CONFIG.SYS through
// temporary files, with a keyword matcher and routines for matching lines.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

enum { LINE_BUFFER_SIZE = 256, LINE_PARAM_SIZE = 128, MAX_MEMORY_KB = 500 };

// Gets a matching line and its match index; returns the text to write in its
// place, or nullptr to leave the line out.
typedef const char* (*LineRoutine)(const char* line, uint16_t index);

extern uint8_t lineHandled;
extern char lineParam[LINE_PARAM_SIZE];

int filterFile(DosStream* input, DosStream* output, const char* keyword, LineRoutine routine);
int matchKeyword(const char* keyword, const char* line);
int keywordWordLength(const char* text);

int updateAutoexec(const char* destDir, int userNameFlag, const char* userName, int schedulerFlag);
int createAutoexec(const char* destDir, const char* userName, int schedulerFlag);
int addToPath(const char* source, const char* target, const char* directory);
int updateScheduler(const char* source, const char* target, int schedulerFlag, const char* destDir);
int setVariable(const char* source, const char* target, const char* name, const char* value);
int removeVariable(const char* source, const char* target, const char* name);
int insertAfterPath(const char* source, const char* target, const char* text);
int setMemoryVariables(const char* file, const char* scratch);

const char* pathLineRoutine(const char* line, uint16_t index);
const char* setLineRoutine(const char* line, uint16_t index);
const char* dropLineRoutine(const char* line, uint16_t index);
const char* insertLineRoutine(const char* line, uint16_t index);
const char* schedulerLineRoutine(const char* line, uint16_t index);

int updateConfigSys();
int createConfigSys();
int ensureLine(const char* source, const char* target, const char* keyword, const char* line);
const char* keepLineRoutine(const char* line, uint16_t index);

void cfgmodResetState();
