// CFGMOD's line-filter engine: copies a text file line by line and hands each
// line that matches a keyword to a line routine, which decides what is written
// in its place.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

enum { LINE_BUFFER_SIZE = 256, LINE_PARAM_SIZE = 128 };

// Gets a matching line and its match index; returns the text to write in its
// place, or nullptr to leave the line out.
typedef const char* (*LineRoutine)(const char* line, uint16_t index);

extern uint8_t lineHandled;
extern char lineParam[LINE_PARAM_SIZE];

int filterFile(DosStream* input, DosStream* output, const char* keyword, LineRoutine routine);
int matchKeyword(const char* keyword, const char* line);
int keywordWordLength(const char* text);
