// The packer's LZW encoder: streams that the installer's decoder reads.
// A stream with content starts with a clear code, clears again when the 4,096
// entries are used up and ends with the end code; codes grow from 9 to 12
// bits as the decoder's dictionary fills, packed least significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvpack {

class LzwEncoder {
   public:
    LzwEncoder();
    void add(uint8_t byte);
    void add(const uint8_t* data, size_t size);
    // The bytes the stream would take if it ended after the bytes added so far.
    size_t finishedSize() const;
    // Ends the stream and hands it over; the encoder starts afresh.
    std::vector<uint8_t> finish();

   private:
    enum { TABLE_SIZE = 1 << 13 };
    void emit(unsigned code);
    void clearTable();
    int find(unsigned key) const;
    unsigned slotOf(unsigned key) const;

    std::vector<uint8_t> out_;
    uint64_t bits_ = 0;
    unsigned bitCount_ = 0;
    uint64_t totalBits_ = 0;
    bool started_ = false;
    unsigned current_ = 0;      // code of the string matched so far
    unsigned nextEntry_ = 258;  // the encoder's next free code
    // The decoder's view: its next free code and width after the codes sent.
    unsigned decoderNext_ = 258;
    unsigned width_ = 9;
    unsigned limit_ = 512;
    bool afterClear_ = true;
    // Hash table of (prefix code, byte) -> code, emptied by a generation count.
    std::vector<uint32_t> keys_;
    std::vector<uint16_t> codes_;
    std::vector<uint32_t> generations_;
    uint32_t generation_ = 1;
};

std::vector<uint8_t> lzwEncode(const uint8_t* data, size_t size);
// The longest prefix of data whose stream takes at most maxBytes.
size_t lzwLongestPrefixFitting(const uint8_t* data, size_t size, size_t maxBytes);

}  // namespace kvpack
