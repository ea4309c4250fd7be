// CFGMOD's line-filter engine: copies a text file line by line and hands each
// line that matches a keyword to a line routine, which decides what is written
// in its place.
#pragma once

#include <cstdint>

#include "cfgmod/text_file.h"

enum { LINE_BUFFER_SIZE = 256, LINE_PARAM_SIZE = 128 };

// The update a pass belongs to (steps.h): what its step hands the routine and
// what the routine and the engine report back.
struct Update;

// Gets a matching line, its match index and the update; returns the text to
// write in the line's place, or nullptr to leave the line out.
typedef const char* (*LineRoutine)(const char* line, uint16_t index, Update& update);

// One pass from the input, read from its start, to the output.
int filterFile(cfgmod::TextInput* input, cfgmod::TextOutput* output, const char* keyword,
               LineRoutine routine, Update& update);
int matchKeyword(const char* keyword, const char* line);
int keywordWordLength(const char* text);
