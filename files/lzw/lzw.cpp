// The LZW decoder.  The dictionary is the 12,288-byte block of 3-byte entries
// (prefix code, little-endian, then suffix byte) taken from DOS memory for each
// decode.  Beside it the module keeps, per code, the string's length and the
// window position of its latest copy: the output is decoded into a window of
// what was output before, and a string is copied from there as a block
// instead of being walked down its prefix chain byte by byte.  The caller's
// output buffer receives each 4,096 bytes just before they are written.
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
constexpr unsigned LONGEST_STRING = LZW_MAX_CODES - FIRST_FREE_CODE + 1;
// Strings are copied 16 bytes at a time: what a copy may read or write past
// a string's end (and overwrite later).
constexpr unsigned COPY_SLACK = 16;

// The output is decoded into a window that keeps what was written before, so
// that a code's string is copied from where it last came out.  Below the
// output lies one copy of every byte value, the string of each literal.
// The fuzz targets build it smaller, so that the window moves and strings
// are rebuilt from the dictionary after a few kilobytes already.
#ifndef LZW_WINDOW_BYTES
#define LZW_WINDOW_BYTES (2u << 20)
#endif
constexpr unsigned WINDOW_BYTES = LZW_WINDOW_BYTES;
constexpr unsigned OUTPUT_START = 512;
// When a longest string no longer fits, the newest output moves down to the
// start; strings older than this are rebuilt from the dictionary.
constexpr unsigned KEEP_BYTES = WINDOW_BYTES / 8;
constexpr unsigned SLIDE_AT = WINDOW_BYTES - LONGEST_STRING - 1;
constexpr uint32_t NOWHERE = UINT32_MAX;
static_assert(KEEP_BYTES >= LZW_OUTPUT_SIZE + LONGEST_STRING, "a slide keeps what is unwritten");
static_assert(SLIDE_AT > OUTPUT_START + KEEP_BYTES, "a slide makes room");

uint8_t window[WINDOW_BYTES + COPY_SLACK];
// Where a code's string was output last (NOWHERE once it has moved out of
// the window) and its length.  A literal's string stays the one below the
// output: a copy never reads bytes still on their way to the window.  The entry after the newest is
// already set for the string being made, the previous string and the first byte of the next: a code
// equal to the next free code is then copied like any other.
struct Entry {
    uint32_t at;
    uint32_t length;
};
constexpr unsigned SINK_ENTRY = LZW_MAX_CODES + 1;  // written, never read
Entry entries[SINK_ENTRY + 1];
uint32_t outputAt = OUTPUT_START;     // the window position of the next byte
uint32_t unwrittenAt = OUTPUT_START;  // the first byte not yet written
unsigned previousLength = 0;
// Bytes of the input buffer that came from the source; the rest is stale.
unsigned inputValid = 0;

LzwReadRoutine readRoutine = dosRead;
LzwWriteRoutine writeRoutine = dosWrite;

enum ReadResult { CODE_READ, INPUT_USED_UP, READ_WRITE_FAILED };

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

bool writeOutput(unsigned count) {
    std::memcpy(state.outputBuffer, window + unwrittenAt, count);
    int n = writeRoutine(state.destinationHandle, state.outputBuffer, count);
    if (n < 0 || static_cast<unsigned>(n) != count) {
        return false;
    }
    unwrittenAt += count;
    return true;
}

// The output buffer is written when a byte must go into it while it is full:
// every 4,096 bytes that have a byte behind them, so that the end code
// always finds 1 to 4,096 bytes waiting.  Called before every read, so that
// reads and writes come in the order of the codes.
bool writeFullBuffers() {
    while (outputAt - unwrittenAt > LZW_OUTPUT_SIZE) {
        if (!writeOutput(LZW_OUTPUT_SIZE)) {
            return false;
        }
    }
    state.outputCount = static_cast<uint16_t>(outputAt - unwrittenAt);
    return true;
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

ReadResult readCode(uint16_t* code) {
    unsigned p = state.bitPosition;
    unsigned width = state.width;
    state.bitPosition = static_cast<uint16_t>(p + width);
    unsigned i = p >> 3;
    unsigned b = p & 7;
    if (i >= REFILL_INDEX) {
        if (inputValid <= i) {
            return INPUT_USED_UP;
        }
        if (!writeFullBuffers()) {
            return READ_WRITE_FAILED;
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

inline void copy16(uint8_t* to, const uint8_t* from) {
    // Both halves are loaded before either is stored: the source may end
    // inside the destination.
    uint64_t low;
    uint64_t high;
    std::memcpy(&low, from, 8);
    std::memcpy(&high, from + 8, 8);
    std::memcpy(to, &low, 8);
    std::memcpy(to + 8, &high, 8);
}

// Copies a string of `length` bytes that starts before `to`.  The string
// being made ends one byte inside the destination: that last byte is its own
// first byte, which the caller stores.
inline void copyString(uint8_t* to, const uint8_t* from, unsigned length) {
    copy16(to, from);
    if (length > COPY_SLACK) {
        if (length <= 8 * COPY_SLACK) {
            for (unsigned k = COPY_SLACK; k < length; k += COPY_SLACK) {
                copy16(to + k, from + k);
            }
        } else {
            // From byte 16 on the two ranges never overlap.
            std::memcpy(to + COPY_SLACK, from + COPY_SLACK, length - COPY_SLACK);
        }
    }
}

// The prefix chain of a code, walked down to its first byte, `length` bytes
// written from the last one backwards: for a string no longer in the window.
void walkChain(unsigned code, unsigned length, uint8_t* to) {
    const uint8_t* dictionary = state.dictionary;
    for (unsigned k = length - 1; k > 0; --k) {
        const uint8_t* entry = dictionary + 3 * code;
        to[k] = entry[2];
        code = static_cast<unsigned>(entry[0] | (entry[1] << 8));
    }
    to[0] = static_cast<uint8_t>(code);
}

// Moves the newest output to the start of the window once a longest string
// might not fit behind it.  False when a write failed.
bool makeRoom() {
    if (outputAt < SLIDE_AT) {
        return true;
    }
    if (!writeFullBuffers()) {
        return false;
    }
    uint32_t keepFrom = outputAt - KEEP_BYTES;
    uint32_t shift = keepFrom - OUTPUT_START;
    std::memmove(window + OUTPUT_START, window + keepFrom, outputAt - keepFrom);
    unsigned last = state.nextFreeCode < LZW_MAX_CODES ? state.nextFreeCode : LZW_MAX_CODES - 1;
    for (unsigned c = FIRST_FREE_CODE; c <= last; ++c) {
        uint32_t at = entries[c].at;
        entries[c].at = at != NOWHERE && at >= keepFrom ? at - shift : NOWHERE;
    }
    outputAt -= shift;
    unwrittenAt -= shift;
    return true;
}

// The string of a code outputs at the window position; the string being
// made (code equal to the next free code) ends in its own first byte.
void outputString(unsigned code) {
    Entry e = entries[code];
    uint8_t* to = window + outputAt;
    if (e.at != NOWHERE) {
        copyString(to, window + e.at, e.length);
    } else {
        walkChain(code, e.length, to);
    }
    if (code == state.nextFreeCode) {
        to[previousLength] = to[0];
    }
    if (code >= 256) {
        entries[code].at = outputAt;
    }
}

// The entry (next free code) made of the previous string and the first
// byte of the one just output at `at`, then the string to be made next.
inline void storeEntry(uint8_t* dictionary, unsigned next, unsigned previous, uint32_t at,
                       unsigned length) {
    uint8_t* slot = dictionary + 3 * next;
    slot[0] = static_cast<uint8_t>(previous);
    slot[1] = static_cast<uint8_t>(previous >> 8);
    slot[2] = window[at];
    entries[next + 1] = {at, length + 1};
}

// The common codes in a tight loop over local copies of the state: literals,
// dictionary codes and the code being made (or one past it), read eight bytes
// at a time from before the input buffer's refill zone, while a longest
// string fits in the window.  Anything else (clear, end, a string no longer
// in the window, a full dictionary) is left unread for the general step;
// nothing is read or written here.
void decodeRun() {
    unsigned validBits = inputValid * 8;
    unsigned stopBits = (LZW_INPUT_SIZE - 7) * 8;
    if (validBits < stopBits + 11) {
        stopBits = validBits > 11 ? validBits - 11 : 0;
    }
    const uint8_t* in = state.inputBuffer;
    uint8_t* dictionary = state.dictionary;
    unsigned p = state.bitPosition;
    unsigned width = state.width;
    unsigned mask = state.codeMasks[width - 9];
    unsigned limit = state.limit;
    unsigned next = state.nextFreeCode;
    unsigned previous = state.previousCode;
    unsigned prevLength = previousLength;
    uint32_t at = outputAt;
    if (next >= limit) {
        return;
    }
    while (p < stopBits && at < SLIDE_AT) {
        uint64_t bits;
        std::memcpy(&bits, in + (p >> 3), 8);
        unsigned code = static_cast<unsigned>(bits >> (p & 7)) & mask;
        if (code - CLEAR_CODE < 2) {
            break;
        }
        // A code past the next free one is decoded as the next free code.
        code = code < next ? code : next;
        Entry e = entries[code];
        if (e.at == NOWHERE) {
            break;
        }
        p += width;
        uint8_t* to = window + at;
        const uint8_t* from = window + e.at;
        uint64_t low;
        uint64_t high;
        std::memcpy(&low, from, 8);
        std::memcpy(&high, from + 8, 8);
        std::memcpy(to, &low, 8);
        std::memcpy(to + 8, &high, 8);
        if (e.length > COPY_SLACK) {
            copyString(to, from, e.length);
        }
        uint8_t first = static_cast<uint8_t>(low);
        if (code == next) {
            window[at + prevLength] = first;  // the string being made ends in its first byte
        }
        // Literals keep their strings below the output (a store that needs no branch).
        entries[code >= 256 ? code : SINK_ENTRY].at = at;
        uint8_t* slot = dictionary + 3 * next;
        slot[0] = static_cast<uint8_t>(previous);
        slot[1] = static_cast<uint8_t>(previous >> 8);
        slot[2] = first;
        entries[next + 1] = {at, e.length + 1};
        ++next;
        previous = code;
        prevLength = e.length;
        at += e.length;
        if (next == limit) {
            if (width == 12) {
                break;  // the dictionary is full
            }
            ++width;
            limit *= 2;
            mask = mask * 2 + 1;
        }
    }
    state.bitPosition = static_cast<uint16_t>(p);
    state.width = static_cast<uint16_t>(width);
    state.limit = static_cast<uint16_t>(limit);
    state.nextFreeCode = static_cast<uint16_t>(next);
    state.previousCode = static_cast<uint16_t>(previous);
    state.firstByte = window[at - prevLength];
    previousLength = prevLength;
    outputAt = at;
}

int finish(int result) {
    releaseDictionary();
    return result;
}

// A damaged stream ends where it breaks, with the writes its codes made
// before; a write that fails among them makes it a failed write.
int damaged() {
    return finish(writeFullBuffers() ? LZW_DAMAGED : LZW_WRITE_FAILED);
}

// What a decode starts from: every byte value once, each literal's string.
struct Literals {
    uint8_t bytes[256];
    Entry entries[256];
    constexpr Literals() : bytes(), entries() {
        for (unsigned c = 0; c < 256; ++c) {
            bytes[c] = static_cast<uint8_t>(c);
            entries[c] = {c, 1};
        }
    }
};
constexpr Literals LITERALS;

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
    outputAt = OUTPUT_START;
    unwrittenAt = OUTPUT_START;
    std::memcpy(window, LITERALS.bytes, sizeof LITERALS.bytes);
    std::memcpy(entries, LITERALS.entries, sizeof LITERALS.entries);

    inputValid = readSource(state.inputBuffer, LZW_INPUT_SIZE);
    state.bytesRead = inputValid;
    reportProgress();

    bool cleared = false;
    for (;;) {
        if (cleared) {
            decodeRun();
        }
        if (!makeRoom()) {
            return finish(LZW_WRITE_FAILED);
        }
        ReadResult read = readCode(&state.incomingCode);
        if (read != CODE_READ) {
            return read == INPUT_USED_UP ? damaged() : finish(LZW_WRITE_FAILED);
        }
        unsigned code = state.incomingCode;
        if (code == END_CODE) {
            if (!writeFullBuffers() ||
                (outputAt > unwrittenAt && !writeOutput(outputAt - unwrittenAt))) {
                return finish(LZW_WRITE_FAILED);
            }
            state.outputCount = 0;
            return finish(LZW_DONE);
        }
        if (code == CLEAR_CODE) {
            cleared = true;
            state.width = 9;
            state.limit = 512;
            state.nextFreeCode = FIRST_FREE_CODE;
            read = readCode(&state.incomingCode);
            if (read != CODE_READ) {
                return read == INPUT_USED_UP ? damaged() : finish(LZW_WRITE_FAILED);
            }
            // Taken as a literal whatever its value; its string is the one
            // byte output, so that byte is what later entries build on.
            uint8_t byte = static_cast<uint8_t>(state.incomingCode);
            state.previousCode = byte;
            state.firstByte = byte;
            window[outputAt] = byte;
            entries[FIRST_FREE_CODE] = {outputAt, 2};
            previousLength = 1;
            ++outputAt;
            continue;
        }
        // Before the first clear code there is no previous string, and a
        // code past the next free one names nothing: the stream is damaged.
        if (!cleared) {
            return damaged();
        }
        if (code > state.nextFreeCode) {
            // Decoded as the entry being made, as the next free code is; it
            // then stands for that entry, so no later code walks an entry
            // that was never stored.
            code = state.nextFreeCode;
        }
        state.currentCode = static_cast<uint16_t>(code);
        uint32_t at = outputAt;
        outputString(code);
        unsigned length = entries[code].length;
        // With all 4,096 entries in use the code is decoded and nothing is
        // stored, so no entry lies past the dictionary's end.
        if (state.nextFreeCode < LZW_MAX_CODES) {
            storeEntry(state.dictionary, state.nextFreeCode, state.previousCode, at, length);
            ++state.nextFreeCode;
        }
        state.firstByte = window[at];
        state.previousCode = static_cast<uint16_t>(code);
        previousLength = length;
        outputAt = at + length;
        if (state.nextFreeCode >= state.limit && state.width != 12) {
            state.width = static_cast<uint16_t>(state.width + 1);
            state.limit = static_cast<uint16_t>(state.limit * 2);
        }
    }
}

void lzwResetState() {
    state = INITIAL_STATE;
    outputAt = OUTPUT_START;
    unwrittenAt = OUTPUT_START;
    previousLength = 0;
    inputValid = 0;
    readRoutine = dosRead;
    writeRoutine = dosWrite;
}
static const ProgramStartHook programStartHook(lzwResetState);
