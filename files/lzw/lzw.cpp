// The LZW decoder.  The dictionary is the 12,288-byte block of 3-byte entries
// (prefix code, little-endian, then suffix byte) taken from DOS memory for each
// decode.  Beside it the module keeps, per code, the string's length, first
// byte and the output position of its latest copy, and a 64 KB history of the
// output already written: a string still in the history is copied from there
// as a block instead of being walked down its prefix chain byte by byte.
#include "files/lzw/lzw.h"

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/pc/program_state.h"
#include "screen/hooks.h"
#include "screen/screen.h"

namespace {

struct LzwState {
    int16_t sourceHandle;
    int16_t destinationHandle;
    ProgressCallback progress;
    uint32_t bytesRead;
    uint8_t* dictionary;
    uint16_t currentCode;
    uint16_t previousCode;
    uint16_t incomingCode;
    uint16_t nextFreeCode;
    uint16_t stackCount;
    uint16_t width;
    uint16_t limit;
    uint8_t firstByte;
    uint16_t codeMasks[4];
    uint8_t* inputBuffer;
    uint16_t bitPosition;
    uint16_t outputCount;
    uint8_t* outputBuffer;
};

const LzwState INITIAL_STATE = {-1,
                                -1,
                                nullptr,
                                0,
                                nullptr,
                                0,
                                0,
                                0,
                                FIRST_FREE_CODE,
                                0,
                                9,
                                512,
                                0,
                                {0x1FF, 0x3FF, 0x7FF, 0xFFF},
                                nullptr,
                                0,
                                0,
                                nullptr};

LzwState state = INITIAL_STATE;

// The refill happens when fewer than four bytes remain from the byte index on.
constexpr unsigned REFILL_INDEX = LZW_INPUT_SIZE - 3;
// The longest string 4,096 entries can describe.
constexpr unsigned LZW_STACK_SIZE = LZW_MAX_CODES - FIRST_FREE_CODE + 1;
constexpr unsigned HISTORY_SIZE = 1 << 16;
constexpr unsigned HISTORY_MASK = HISTORY_SIZE - 1;
static_assert(HISTORY_SIZE % LZW_OUTPUT_SIZE == 0, "a full output buffer never wraps the history");

uint8_t stringStack[LZW_STACK_SIZE];
// What a code's string is beside its dictionary entry, kept together so
// that one cache line serves a code.
struct EntryInfo {
    uint32_t position;  // output position of its latest copy
    uint16_t length;
    uint8_t first;
};
EntryInfo entryInfo[LZW_MAX_CODES];
uint8_t history[HISTORY_SIZE];
// Every byte value, as the source of a literal's one-byte copy (eight bytes
// are read at a time).
uint8_t literalBytes[256 + 8];
// Output position of the output buffer's first byte.  Positions count modulo
// 2^32 and are compared by distance: a string in use was output within the
// last few megabytes (one dictionary's life).
uint32_t flushedBytes = 0;

inline bool inOutputBuffer(uint32_t from, uint32_t flushed) {
    return from - flushed < LZW_OUTPUT_SIZE;
}
// Bytes of the input buffer that came from the source; the rest is stale.
unsigned inputValid = 0;

LzwReadRoutine readRoutine = dosRead;
LzwWriteRoutine writeRoutine = dosWrite;

enum ReadResult { CODE_READ, INPUT_USED_UP };

void reportProgress() {
    if (state.progress) {
        state.progress(state.bytesRead);
    }
}

unsigned readSource(uint8_t* into, unsigned count) {
    int n = readRoutine(state.sourceHandle, into, count);
    if (n < 0) {
        n = 0;
    }
    return static_cast<unsigned>(n);
}

void refill(unsigned index) {
    unsigned tail = LZW_INPUT_SIZE - index;
    std::memmove(state.inputBuffer, state.inputBuffer + index, tail);
    // After a short read the moved tail ends in stale bytes; anything read
    // now belongs right after the valid ones (at end of file nothing comes).
    unsigned validTail = inputValid > index ? inputValid - index : 0;
    unsigned n = readSource(state.inputBuffer + validTail, index);
    inputValid = validTail + n;
    state.bytesRead += n;
    reportProgress();
}

inline ReadResult readCode(uint16_t* code) {
    unsigned p = state.bitPosition;
    unsigned width = state.width;
    state.bitPosition = static_cast<uint16_t>(p + width);
    unsigned i = p >> 3;
    unsigned b = p & 7;
    if (i >= REFILL_INDEX) {
        if (inputValid <= i) {
            return INPUT_USED_UP;
        }
        refill(i);
        i = 0;
        state.bitPosition = static_cast<uint16_t>(b + width);
    }
    if (i * 8 + b + width > inputValid * 8) {
        return INPUT_USED_UP;
    }
    const uint8_t* in = state.inputBuffer + i;
    uint32_t bits = in[0] | (in[1] << 8) | (in[2] << 16);
    *code = static_cast<uint16_t>((bits >> b) & state.codeMasks[width - 9]);
    return CODE_READ;
}

void releaseDictionary() {
    dosFreeParagraphs(state.dictionary);
    state.dictionary = nullptr;
}

bool writeOutput(unsigned count) {
    int n = writeRoutine(state.destinationHandle, state.outputBuffer, count);
    return n >= 0 && static_cast<unsigned>(n) == count;
}

// The output buffer is written only when a byte must go into it while it is
// full, so the end code always finds 1 to 4,096 bytes waiting.
bool flushFull() {
    if (!writeOutput(LZW_OUTPUT_SIZE)) {
        return false;
    }
    std::memcpy(history + (flushedBytes & HISTORY_MASK), state.outputBuffer, LZW_OUTPUT_SIZE);
    flushedBytes += LZW_OUTPUT_SIZE;
    state.outputCount = 0;
    return true;
}

inline bool outputByte(uint8_t byte) {
    if (state.outputCount == LZW_OUTPUT_SIZE && !flushFull()) {
        return false;
    }
    state.outputBuffer[state.outputCount++] = byte;
    return true;
}

// Copies output bytes from absolute position `from`, which lies in the
// history or the output buffer, and wholly before `to`.
void copyWritten(uint8_t* to, uint32_t from, unsigned count) {
    while (count > 0) {
        unsigned n;
        if (inOutputBuffer(from, flushedBytes)) {
            n = count;
            std::memcpy(to, state.outputBuffer + (from - flushedBytes), n);
        } else {
            unsigned index = static_cast<unsigned>(from & HISTORY_MASK);
            n = count;
            if (flushedBytes - from < n) {
                n = flushedBytes - from;
            }
            if (HISTORY_SIZE - index < n) {
                n = HISTORY_SIZE - index;
            }
            std::memcpy(to, history + index, n);
        }
        to += n;
        from += n;
        count -= n;
    }
}

// A copy of a string lasts through at most one flush (strings are shorter
// than the output buffer), which overwrites the history's oldest 4,096 bytes.
inline bool inHistory(uint32_t from) {
    return inOutputBuffer(from, flushedBytes) ||
           flushedBytes - from <= HISTORY_SIZE - LZW_OUTPUT_SIZE;
}

bool outputWritten(uint32_t from, unsigned length) {
    while (length > 0) {
        if (state.outputCount == LZW_OUTPUT_SIZE && !flushFull()) {
            return false;
        }
        unsigned n = LZW_OUTPUT_SIZE - state.outputCount;
        if (length < n) {
            n = length;
        }
        copyWritten(state.outputBuffer + state.outputCount, from, n);
        state.outputCount = static_cast<uint16_t>(state.outputCount + n);
        from += n;
        length -= n;
    }
    return true;
}

// The prefix chain of a code, walked down to its first byte, `length` bytes
// written from the last one backwards.
void walkChain(uint16_t code, unsigned length, uint8_t* last) {
    const uint8_t* dictionary = state.dictionary;
    for (unsigned k = 1; k < length; ++k) {
        const uint8_t* entry = dictionary + 3 * code;
        *last-- = entry[2];
        code = static_cast<uint16_t>(entry[0] | (entry[1] << 8));
    }
    *last = static_cast<uint8_t>(code);
}

// Outputs the string of a code in the dictionary; false when a write failed.
bool outputString(uint16_t code) {
    unsigned length = entryInfo[code].length;
    uint32_t from = entryInfo[code].position;
    if (state.outputCount == LZW_OUTPUT_SIZE && !flushFull()) {
        return false;
    }
    uint32_t at = flushedBytes + state.outputCount;
    bool ok;
    if (inHistory(from)) {
        unsigned count = state.outputCount;
        if (inOutputBuffer(from, flushedBytes) && count + length + 7 <= LZW_OUTPUT_SIZE) {
            // Eight bytes at a time; the source ends before the copy begins,
            // so each load sees finished bytes, and what lands past the
            // string's end is overwritten later.
            uint8_t* to = state.outputBuffer + count;
            const uint8_t* src = state.outputBuffer + (from - flushedBytes);
            for (unsigned k = 0; k < length; k += 8) {
                uint64_t chunk;
                std::memcpy(&chunk, src + k, 8);
                std::memcpy(to + k, &chunk, 8);
            }
            state.outputCount = static_cast<uint16_t>(count + length);
            ok = true;
        } else {
            ok = outputWritten(from, length);
        }
    } else if (state.outputCount + length <= LZW_OUTPUT_SIZE) {
        walkChain(code, length, state.outputBuffer + state.outputCount + length - 1);
        state.outputCount = static_cast<uint16_t>(state.outputCount + length);
        ok = true;
    } else {
        walkChain(code, length, stringStack + length - 1);
        state.stackCount = static_cast<uint16_t>(length);
        ok = true;
        for (unsigned k = 0; k < length && ok; ++k) {
            ok = outputByte(stringStack[k]);
        }
        state.stackCount = 0;
    }
    entryInfo[code].position = at;
    return ok;
}

// `prefixAt` is where the prefix's string was output last, right before the
// string whose first byte is the suffix.
void storeEntry(uint16_t prefix, uint8_t suffix, uint32_t prefixAt) {
    uint16_t entry = state.nextFreeCode;
    uint8_t* slot = state.dictionary + 3 * entry;
    slot[0] = static_cast<uint8_t>(prefix);
    slot[1] = static_cast<uint8_t>(prefix >> 8);
    slot[2] = suffix;
    entryInfo[entry].length = static_cast<uint16_t>(entryInfo[prefix].length + 1);
    entryInfo[entry].first = entryInfo[prefix].first;
    entryInfo[entry].position = prefixAt;
    state.nextFreeCode = static_cast<uint16_t>(entry + 1);
}

// The common codes in a tight loop over local copies of the state: literals
// and dictionary codes whose strings lie whole in the output buffer or the
// history and fit behind the buffer's contents, read away from the input
// buffer's end.  Anything else (clear, end,
// the code being made, a refill, a full buffer, an old string) is left
// unread for the general step.
void decodeRun() {
    unsigned validBits = inputValid * 8;
    unsigned stopBits = REFILL_INDEX * 8;
    if (validBits < stopBits + 32) {
        stopBits = validBits > 32 ? validBits - 32 : 0;
    }
    const uint8_t* in = state.inputBuffer;
    uint8_t* out = state.outputBuffer;
    uint8_t* dictionary = state.dictionary;
    const uint32_t flushed = flushedBytes;
    unsigned bitPosition = state.bitPosition;
    unsigned width = state.width;
    unsigned mask = state.codeMasks[width - 9];
    unsigned limit = state.limit;
    unsigned nextFree = state.nextFreeCode;
    unsigned count = state.outputCount;
    unsigned previous = state.previousCode;
    uint8_t first = state.firstByte;
    while (bitPosition < stopBits) {
        uint32_t bits;
        std::memcpy(&bits, in + (bitPosition >> 3), 4);
        unsigned code = (bits >> (bitPosition & 7)) & mask;
        uint32_t previousAt = entryInfo[previous].position;
        const uint8_t* src;
        unsigned length = 1;
        if (code < 256) {
            src = literalBytes + code;
        } else {
            if (code <= END_CODE || code >= nextFree) {
                break;
            }
            length = entryInfo[code].length;
            uint32_t from = entryInfo[code].position;
            if (inOutputBuffer(from, flushed)) {
                src = out + (from - flushed);
            } else {
                // Whole in the history, without wrapping round its end.
                unsigned index = static_cast<unsigned>(from & HISTORY_MASK);
                if (length > flushed - from || flushed - from > HISTORY_SIZE ||
                    index + length + 8 > HISTORY_SIZE) {
                    break;
                }
                src = history + index;
            }
        }
        if (count + length + 7 > LZW_OUTPUT_SIZE) {
            break;
        }
        uint8_t* to = out + count;
        for (unsigned k = 0; k < length; k += 8) {
            uint64_t chunk;
            std::memcpy(&chunk, src + k, 8);
            std::memcpy(to + k, &chunk, 8);
        }
        entryInfo[code].position = flushed + count;
        count += length;
        first = entryInfo[code].first;
        bitPosition += width;
        if (nextFree < LZW_MAX_CODES) {
            uint8_t* slot = dictionary + 3 * nextFree;
            slot[0] = static_cast<uint8_t>(previous);
            slot[1] = static_cast<uint8_t>(previous >> 8);
            slot[2] = first;
            entryInfo[nextFree].length = static_cast<uint16_t>(entryInfo[previous].length + 1);
            entryInfo[nextFree].first = entryInfo[previous].first;
            entryInfo[nextFree].position = previousAt;
            ++nextFree;
        }
        previous = code;
        if (nextFree >= limit && width != 12) {
            ++width;
            limit *= 2;
            mask = state.codeMasks[width - 9];
        }
    }
    state.bitPosition = static_cast<uint16_t>(bitPosition);
    state.width = static_cast<uint16_t>(width);
    state.limit = static_cast<uint16_t>(limit);
    state.nextFreeCode = static_cast<uint16_t>(nextFree);
    state.outputCount = static_cast<uint16_t>(count);
    state.previousCode = static_cast<uint16_t>(previous);
    state.firstByte = first;
}

int finish(int result) {
    releaseDictionary();
    return result;
}

}  // namespace

void lzwSetStreams(int source, int destination, uint8_t* input, uint8_t* output,
                   ProgressCallback progress) {
    state.sourceHandle = static_cast<int16_t>(source);
    state.destinationHandle = static_cast<int16_t>(destination);
    state.inputBuffer = input;
    state.outputBuffer = output;
    state.progress = progress;
}

void lzwSetIo(LzwReadRoutine readFn, LzwWriteRoutine writeFn) {
    readRoutine = readFn ? readFn : dosRead;
    writeRoutine = writeFn ? writeFn : dosWrite;
}

int lzwDecode() {
    state.dictionary = static_cast<uint8_t*>(dosAllocParagraphs(LZW_DICTIONARY_PARAGRAPHS));
    if (!state.dictionary) {
        installerHooks.lowMemoryPage();
        restoreFullScreen();
        dosExit(0);
    }
    state.nextFreeCode = FIRST_FREE_CODE;
    state.width = 9;
    state.limit = 512;
    state.stackCount = 0;
    state.bitPosition = 0;
    state.outputCount = 0;
    flushedBytes = 0;
    for (unsigned c = 0; c < 256; ++c) {
        literalBytes[c] = static_cast<uint8_t>(c);
        entryInfo[c].length = 1;
        entryInfo[c].first = static_cast<uint8_t>(c);
    }

    inputValid = readSource(state.inputBuffer, LZW_INPUT_SIZE);
    state.bytesRead = inputValid;
    reportProgress();

    bool cleared = false;
    for (;;) {
        if (cleared) {
            decodeRun();
        }
        if (readCode(&state.incomingCode) == INPUT_USED_UP) {
            return finish(LZW_DAMAGED);
        }
        uint16_t code = state.incomingCode;
        if (code == END_CODE) {
            if (state.outputCount > 0 && !writeOutput(state.outputCount)) {
                return finish(LZW_WRITE_FAILED);
            }
            return finish(LZW_DONE);
        }
        if (code == CLEAR_CODE) {
            cleared = true;
            state.width = 9;
            state.limit = 512;
            state.nextFreeCode = FIRST_FREE_CODE;
            if (readCode(&state.incomingCode) == INPUT_USED_UP) {
                return finish(LZW_DAMAGED);
            }
            // Taken as a literal whatever its value; its string is the one
            // byte output, so that byte is what later entries build on.
            uint8_t byte = static_cast<uint8_t>(state.incomingCode);
            state.previousCode = byte;
            state.firstByte = byte;
            if (!outputByte(byte)) {
                return finish(LZW_WRITE_FAILED);
            }
            entryInfo[byte].position = flushedBytes + state.outputCount - 1;
            continue;
        }
        // Before the first clear code there is no previous string, and a
        // code past the next free one names nothing: the stream is damaged.
        if (!cleared) {
            return finish(LZW_DAMAGED);
        }
        if (code > state.nextFreeCode) {
            // Decoded as the entry being made, as the next free code is; it
            // then stands for that entry, so no later code walks an entry
            // that was never stored.
            code = state.nextFreeCode;
        }
        uint16_t previous = state.previousCode;
        uint32_t previousAt = entryInfo[previous].position;
        uint8_t first;
        if (code == state.nextFreeCode) {
            // The entry being made: the previous string and its own first byte.
            // Next free code 4,096 cannot come here: codes stop at 4,095.
            first = state.firstByte;
            if (!outputString(previous) || !outputByte(first)) {
                return finish(LZW_WRITE_FAILED);
            }
            storeEntry(previous, first, previousAt);
            // Later entries build on this copy, just made.
            entryInfo[code].position = entryInfo[previous].position;
        } else {
            state.currentCode = code;
            if (code < 256) {
                first = static_cast<uint8_t>(code);
                if (!outputByte(first)) {
                    return finish(LZW_WRITE_FAILED);
                }
                entryInfo[code].position = flushedBytes + state.outputCount - 1;
            } else {
                first = entryInfo[code].first;
                if (!outputString(code)) {
                    return finish(LZW_WRITE_FAILED);
                }
            }
            // With all 4,096 entries in use the code is decoded and nothing
            // is stored, so no entry lies past the dictionary's end.
            if (state.nextFreeCode < LZW_MAX_CODES) {
                storeEntry(previous, first, previousAt);
            }
        }
        state.firstByte = first;
        state.previousCode = code;
        if (state.nextFreeCode >= state.limit && state.width != 12) {
            state.width = static_cast<uint16_t>(state.width + 1);
            state.limit = static_cast<uint16_t>(state.limit * 2);
        }
    }
}

void lzwResetState() {
    state = INITIAL_STATE;
    flushedBytes = 0;
    inputValid = 0;
    readRoutine = dosRead;
    writeRoutine = dosWrite;
}
static const ProgramStartHook programStartHook(lzwResetState);
