// The decoder of compressed distribution files: LZW streams of 9- to 12-bit
// codes, least significant bit first, and the decompressing copy.
#pragma once

#include <cstdint>

#include "files/file.h"

enum { CLEAR_CODE = 256, END_CODE = 257, FIRST_FREE_CODE = 258, LZW_MAX_CODES = 4096 };
enum { LZW_INPUT_SIZE = 8192, LZW_OUTPUT_SIZE = 4096, LZW_DICTIONARY_BYTES = 12288 };
enum { LZW_DICTIONARY_PARAGRAPHS = LZW_DICTIONARY_BYTES / 16 };

// Results of lzwDecode.  A stream that breaks the format (a code that names
// no entry yet, no leading clear code, no end code before the input runs out)
// ends the decode as damaged: it is not a full drive.
enum { LZW_WRITE_FAILED = 0, LZW_DONE = 1, LZW_DAMAGED = 2 };
// Results of copyCompressedFile.
enum { COPY_OK = 0, COPY_WRITE_FAILED = 1, COPY_DAMAGED_SOURCE = 2 };

int lzwDecode();
int copyCompressedFile(const char* sourceRoot, const char* sourceName, const char* destDir,
                       const char* destName, uint8_t isContinuation, ProgressCallback progress);

// What copyCompressedFile sets before it runs lzwDecode: the open files, the
// caller's 8,192-byte input and 4,096-byte output buffers, the callback
// (which may be absent here).
void lzwSetStreams(int source, int destination, uint8_t* input, uint8_t* output,
                   ProgressCallback progress);

// The reads and writes of a decode go through these, the DOS services unless
// a tool or a fuzz target puts memory streams in their place (nullptr puts
// the DOS services back).  Same contract as dosRead and dosWrite.
typedef int (*LzwReadRoutine)(int handle, void* buffer, unsigned count);
typedef int (*LzwWriteRoutine)(int handle, const void* buffer, unsigned count);
void lzwSetIo(LzwReadRoutine readRoutine, LzwWriteRoutine writeRoutine);

void lzwResetState();
