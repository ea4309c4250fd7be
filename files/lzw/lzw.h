// The decoder of compressed distribution files: LZW streams of 9- to 12-bit
// codes, least significant bit first.  The decoder keeps its state in the
// LzwDecoder it is handed and sees its input and output only through the
// reader and writer of the LzwIo it is given; it knows nothing of DOS.  The
// decompressing copy (files/lzw_copy.cpp, declared in files/file.h) runs it
// on DOS files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

enum { CLEAR_CODE = 256, END_CODE = 257, FIRST_FREE_CODE = 258, LZW_MAX_CODES = 4096 };
enum { LZW_INPUT_SIZE = 8192, LZW_OUTPUT_SIZE = 4096, LZW_DICTIONARY_BYTES = 12288 };
enum { LZW_DICTIONARY_PARAGRAPHS = LZW_DICTIONARY_BYTES / 16 };

// Results of lzwDecode.  A stream that breaks the format (a code that names
// no entry yet, no leading clear code, no end code before the input runs out)
// ends the decode as damaged: it is not a full drive.
enum { LZW_WRITE_FAILED = 0, LZW_DONE = 1, LZW_DAMAGED = 2 };

// Where the compressed bytes come from: as a DOS read, the count read (0 at
// the end of the input), negative when the read failed.
class LzwReader {
   public:
    virtual int read(void* buffer, unsigned count) = 0;

   protected:
    ~LzwReader() = default;
};

// Where the expanded bytes go: as a DOS write, the count written; fewer than
// asked (a full drive) or a negative count fails the decode.
class LzwWriter {
   public:
    virtual int write(const void* buffer, unsigned count) = 0;

   protected:
    ~LzwWriter() = default;
};

// A stream held in memory as the input, for tools and tests.
class LzwMemoryReader final : public LzwReader {
   public:
    LzwMemoryReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
    int read(void* buffer, unsigned count) override;

   private:
    const uint8_t* bytes_;
    size_t size_;
    size_t at_ = 0;
};

// Called with the count of compressed bytes read so far, after the first
// read and after each refill.
typedef void (*LzwProgress)(uint32_t bytesRead);

// What one decode works with, all of it the caller's.
struct LzwIo {
    LzwReader& reader;
    LzwWriter& writer;
    uint8_t* input;        // LZW_INPUT_SIZE bytes: the compressed bytes, refilled in place
    uint8_t* output;       // LZW_OUTPUT_SIZE bytes: each block, just before it is written
    uint8_t* dictionary;   // LZW_DICTIONARY_BYTES: 4,096 entries of 3 bytes
    LzwProgress progress;  // or nullptr
};

// The window of what a decode output and where each code's string last came
// out (lzw.cpp): the decoder copies a string from there as a block instead
// of walking its prefix chain in the dictionary byte by byte.
struct LzwHistory;

// A decoder's state.  A decode sets all of it up afresh, so one decoder can
// serve any number of decodes, one at a time; its history (about 2 MB) is
// taken at its first decode and kept until the decoder goes.
struct LzwDecoder {
    LzwDecoder();
    ~LzwDecoder();
    LzwDecoder(const LzwDecoder&) = delete;
    LzwDecoder& operator=(const LzwDecoder&) = delete;

    // The codes: the next entry to be made, the width and the next free code
    // at which it grows, the code before and the length of its string.
    unsigned nextFreeCode = FIRST_FREE_CODE;
    unsigned width = 9;
    unsigned limit = 512;
    unsigned previousCode = 0;
    unsigned previousLength = 0;
    // The input: the bit of the next code in the input buffer, how many of
    // its bytes came from the reader (the rest is stale), the count read.
    unsigned bitPosition = 0;
    unsigned inputValid = 0;
    uint32_t bytesRead = 0;
    // The output: the window positions of the next byte and of the first
    // byte not yet written.
    uint32_t outputAt = 0;
    uint32_t unwrittenAt = 0;
    std::unique_ptr<LzwHistory> history;
};

// Decodes one stream from the reader to the writer; LZW_DONE at its end code.
int lzwDecode(LzwDecoder& decoder, const LzwIo& io);
