// The decoder of compressed distribution files: LZW streams of 9- to 12-bit
// codes, least significant bit first, and the decompressing copy.
#pragma once

#include <cstdint>

#include "files/file.h"

enum { CLEAR_CODE = 256, END_CODE = 257, FIRST_FREE_CODE = 258, LZW_MAX_CODES = 4096 };
enum { LZW_INPUT_SIZE = 8192, LZW_OUTPUT_SIZE = 4096, LZW_DICTIONARY_BYTES = 12288 };

int lzwDecode();
int copyCompressedFile(const char* sourceRoot, const char* sourceName, const char* destDir,
                       const char* destName, uint8_t isContinuation, ProgressCallback progress);

void lzwResetState();
