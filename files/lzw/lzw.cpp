// The LZW decoder.  The dictionary is the caller's 12,288-byte block of 3-byte
// entries (prefix code, little-endian, then suffix byte).  Beside it the
// decoder keeps, per code, the string's length and the window position of its
// latest copy: the output is decoded into a window of what was output before,
// and a string is copied from there as a block instead of being walked down
// its prefix chain byte by byte.  The caller's output buffer receives each
// 4,096 bytes just before they are written.
//
// Two kinds of code are outside what the format defines, and this decoder
// gives each a reading of its own rather than refusing the stream:
// - A code above the next free code is decoded as the next free code is: the
//   previous string followed by its own first byte.  It then stands for the
//   entry just made, so no later code walks an entry that was never stored.
// - The code right after a clear code is a literal whatever its value: a
//   code of 256 or more outputs its low 8 bits as one byte, and that byte is
//   the string the next entry builds on.
// Both are sound (every string walked was stored, no entry lies past the
// 4,096th) and tested; a stream that has content but no leading clear code,
// or runs out before its end code, ends as damaged.
#include "files/lzw/lzw.h"

#include <cstring>

namespace {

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

constexpr unsigned SINK_ENTRY = LZW_MAX_CODES + 1;  // written, never read

}  // namespace

struct LzwHistory {
    // Where a code's string was output last (NOWHERE once it has moved out of
    // the window) and its length.  A literal's string stays the one below the
    // output: a copy never reads bytes still on their way to the window.  The
    // entry after the newest is already set for the string being made, the
    // previous string and the first byte of the next: a code equal to the
    // next free code is then copied like any other.
    struct Entry {
        uint32_t at;
        uint32_t length;
    };
    uint8_t window[WINDOW_BYTES + COPY_SLACK];
    Entry entries[SINK_ENTRY + 1];
};

LzwDecoder::LzwDecoder() = default;
LzwDecoder::~LzwDecoder() = default;

int LzwMemoryReader::read(void* buffer, unsigned count) {
    size_t n = size_ - at_ < count ? size_ - at_ : count;
    if (n > 0) {
        std::memcpy(buffer, bytes_ + at_, n);
    }
    at_ += n;
    return static_cast<int>(n);
}

namespace {

using Entry = LzwHistory::Entry;

enum ReadResult { CODE_READ, INPUT_USED_UP, READ_WRITE_FAILED };

// One decode: the decoder's state and the caller's blocks, with the
// history's two tables at hand.
struct Decode {
    LzwDecoder& d;
    const LzwIo& io;
    uint8_t* window;
    Entry* entries;
};

void reportProgress(const Decode& r) {
    if (r.io.progress) {
        r.io.progress(r.d.bytesRead);
    }
}

unsigned readSource(const Decode& r, uint8_t* into, unsigned count) {
    int n = r.io.reader.read(into, count);
    if (n < 0) {
        n = 0;
    }
    return static_cast<unsigned>(n);
}

bool writeOutput(const Decode& r, unsigned count) {
    std::memcpy(r.io.output, r.window + r.d.unwrittenAt, count);
    int n = r.io.writer.write(r.io.output, count);
    if (n < 0 || static_cast<unsigned>(n) != count) {
        return false;
    }
    r.d.unwrittenAt += count;
    return true;
}

// The output buffer is written when a byte must go into it while it is full:
// every 4,096 bytes that have a byte behind them, so that the end code
// always finds 1 to 4,096 bytes waiting.  Called before every read, so that
// reads and writes come in the order of the codes.
bool writeFullBuffers(const Decode& r) {
    while (r.d.outputAt - r.d.unwrittenAt > LZW_OUTPUT_SIZE) {
        if (!writeOutput(r, LZW_OUTPUT_SIZE)) {
            return false;
        }
    }
    return true;
}

void refill(const Decode& r, unsigned index) {
    LzwDecoder& d = r.d;
    unsigned tail = LZW_INPUT_SIZE - index;
    std::memmove(r.io.input, r.io.input + index, tail);
    // After a short read the moved tail ends in stale bytes; anything read
    // now belongs right after the valid ones (at end of file nothing comes).
    unsigned validTail = d.inputValid > index ? d.inputValid - index : 0;
    unsigned n = readSource(r, r.io.input + validTail, index);
    d.inputValid = validTail + n;
    d.bytesRead += n;
    reportProgress(r);
}

ReadResult readCode(const Decode& r, unsigned* code) {
    LzwDecoder& d = r.d;
    unsigned p = d.bitPosition;
    unsigned width = d.width;
    d.bitPosition = p + width;
    unsigned i = p >> 3;
    unsigned b = p & 7;
    if (i >= REFILL_INDEX) {
        if (d.inputValid <= i) {
            return INPUT_USED_UP;
        }
        if (!writeFullBuffers(r)) {
            return READ_WRITE_FAILED;
        }
        refill(r, i);
        i = 0;
        d.bitPosition = b + width;
    }
    if (i * 8 + b + width > d.inputValid * 8) {
        return INPUT_USED_UP;
    }
    const uint8_t* in = r.io.input + i;
    uint32_t bits = in[0] | (in[1] << 8) | (in[2] << 16);
    *code = (bits >> b) & ((1u << width) - 1);
    return CODE_READ;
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
void walkChain(const uint8_t* dictionary, unsigned code, unsigned length, uint8_t* to) {
    for (unsigned k = length - 1; k > 0; --k) {
        const uint8_t* entry = dictionary + 3 * code;
        to[k] = entry[2];
        code = static_cast<unsigned>(entry[0] | (entry[1] << 8));
    }
    to[0] = static_cast<uint8_t>(code);
}

// Moves the newest output to the start of the window once a longest string
// might not fit behind it.  False when a write failed.
bool makeRoom(const Decode& r) {
    LzwDecoder& d = r.d;
    if (d.outputAt < SLIDE_AT) {
        return true;
    }
    if (!writeFullBuffers(r)) {
        return false;
    }
    uint32_t keepFrom = d.outputAt - KEEP_BYTES;
    uint32_t shift = keepFrom - OUTPUT_START;
    std::memmove(r.window + OUTPUT_START, r.window + keepFrom, d.outputAt - keepFrom);
    unsigned last = d.nextFreeCode < LZW_MAX_CODES ? d.nextFreeCode : LZW_MAX_CODES - 1;
    for (unsigned c = FIRST_FREE_CODE; c <= last; ++c) {
        uint32_t at = r.entries[c].at;
        r.entries[c].at = at != NOWHERE && at >= keepFrom ? at - shift : NOWHERE;
    }
    d.outputAt -= shift;
    d.unwrittenAt -= shift;
    return true;
}

// The string of a code outputs at the window position; the string being
// made (code equal to the next free code) ends in its own first byte.
void outputString(const Decode& r, unsigned code) {
    Entry e = r.entries[code];
    uint8_t* to = r.window + r.d.outputAt;
    if (e.at != NOWHERE) {
        copyString(to, r.window + e.at, e.length);
    } else {
        walkChain(r.io.dictionary, code, e.length, to);
    }
    if (code == r.d.nextFreeCode) {
        to[r.d.previousLength] = to[0];
    }
    if (code >= 256) {
        r.entries[code].at = r.d.outputAt;
    }
}

// The entry (next free code) made of the previous string and the first
// byte of the one just output at `at`, then the string to be made next.
inline void storeEntry(const Decode& r, unsigned next, unsigned previous, uint32_t at,
                       unsigned length) {
    uint8_t* slot = r.io.dictionary + 3 * next;
    slot[0] = static_cast<uint8_t>(previous);
    slot[1] = static_cast<uint8_t>(previous >> 8);
    slot[2] = r.window[at];
    r.entries[next + 1] = {at, length + 1};
}

// The common codes in a tight loop over local copies of the state: literals,
// dictionary codes and the code being made (or one past it), read eight bytes
// at a time from before the input buffer's refill zone, while a longest
// string fits in the window.  Anything else (clear, end, a string no longer
// in the window, a full dictionary) is left unread for the general step;
// nothing is read or written here.
void decodeRun(const Decode& r) {
    LzwDecoder& d = r.d;
    unsigned validBits = d.inputValid * 8;
    unsigned stopBits = (LZW_INPUT_SIZE - 7) * 8;
    if (validBits < stopBits + 11) {
        stopBits = validBits > 11 ? validBits - 11 : 0;
    }
    const uint8_t* in = r.io.input;
    uint8_t* const dictionary = r.io.dictionary;
    uint8_t* const window = r.window;
    Entry* const entries = r.entries;
    unsigned p = d.bitPosition;
    unsigned width = d.width;
    unsigned mask = (1u << width) - 1;
    unsigned limit = d.limit;
    unsigned next = d.nextFreeCode;
    unsigned previous = d.previousCode;
    unsigned prevLength = d.previousLength;
    uint32_t at = d.outputAt;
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
    d.bitPosition = p;
    d.width = width;
    d.limit = limit;
    d.nextFreeCode = next;
    d.previousCode = previous;
    d.previousLength = prevLength;
    d.outputAt = at;
}

// A damaged stream ends where it breaks, with the writes its codes made
// before; a write that fails among them makes it a failed write.
int damaged(const Decode& r) {
    return writeFullBuffers(r) ? LZW_DAMAGED : LZW_WRITE_FAILED;
}

// What a decode starts from: every byte value once, each literal's string,
// and zeros up to the output, which copies of a literal's 16 bytes read.
struct Literals {
    uint8_t bytes[OUTPUT_START];
    Entry entries[256];
    constexpr Literals() : bytes(), entries() {
        for (unsigned c = 0; c < 256; ++c) {
            bytes[c] = static_cast<uint8_t>(c);
            entries[c] = {c, 1};
        }
    }
};
constexpr Literals LITERALS;

void start(LzwDecoder& d) {
    if (!d.history) {
        // Left as it comes: a decode reads no byte of it it has not written.
        d.history = std::make_unique_for_overwrite<LzwHistory>();
    }
    d.nextFreeCode = FIRST_FREE_CODE;
    d.width = 9;
    d.limit = 512;
    d.previousCode = 0;
    d.previousLength = 0;
    d.bitPosition = 0;
    d.inputValid = 0;
    d.bytesRead = 0;
    d.outputAt = OUTPUT_START;
    d.unwrittenAt = OUTPUT_START;
    std::memcpy(d.history->window, LITERALS.bytes, sizeof LITERALS.bytes);
    std::memcpy(d.history->entries, LITERALS.entries, sizeof LITERALS.entries);
}

}  // namespace

int lzwDecode(LzwDecoder& d, const LzwIo& io) {
    start(d);
    const Decode r{d, io, d.history->window, d.history->entries};
    d.inputValid = readSource(r, io.input, LZW_INPUT_SIZE);
    d.bytesRead = d.inputValid;
    reportProgress(r);

    bool cleared = false;
    for (;;) {
        if (cleared) {
            decodeRun(r);
        }
        if (!makeRoom(r)) {
            return LZW_WRITE_FAILED;
        }
        unsigned code;
        ReadResult read = readCode(r, &code);
        if (read != CODE_READ) {
            return read == INPUT_USED_UP ? damaged(r) : LZW_WRITE_FAILED;
        }
        if (code == END_CODE) {
            if (!writeFullBuffers(r) ||
                (d.outputAt > d.unwrittenAt && !writeOutput(r, d.outputAt - d.unwrittenAt))) {
                return LZW_WRITE_FAILED;
            }
            return LZW_DONE;
        }
        if (code == CLEAR_CODE) {
            cleared = true;
            d.width = 9;
            d.limit = 512;
            d.nextFreeCode = FIRST_FREE_CODE;
            read = readCode(r, &code);
            if (read != CODE_READ) {
                return read == INPUT_USED_UP ? damaged(r) : LZW_WRITE_FAILED;
            }
            // Taken as a literal whatever its value; its string is the one
            // byte output, so that byte is what later entries build on.
            uint8_t byte = static_cast<uint8_t>(code);
            d.previousCode = byte;
            r.window[d.outputAt] = byte;
            r.entries[FIRST_FREE_CODE] = {d.outputAt, 2};
            d.previousLength = 1;
            ++d.outputAt;
            continue;
        }
        // Before the first clear code there is no previous string, and a
        // code past the next free one names nothing: the stream is damaged.
        if (!cleared) {
            return damaged(r);
        }
        if (code > d.nextFreeCode) {
            // Decoded as the entry being made, as the next free code is.
            code = d.nextFreeCode;
        }
        uint32_t at = d.outputAt;
        outputString(r, code);
        unsigned length = r.entries[code].length;
        // With all 4,096 entries in use the code is decoded and nothing is
        // stored, so no entry lies past the dictionary's end.
        if (d.nextFreeCode < LZW_MAX_CODES) {
            storeEntry(r, d.nextFreeCode, d.previousCode, at, length);
            ++d.nextFreeCode;
        }
        d.previousCode = code;
        d.previousLength = length;
        d.outputAt = at + length;
        if (d.nextFreeCode >= d.limit && d.width != 12) {
            d.width = d.width + 1;
            d.limit = d.limit * 2;
        }
    }
}
