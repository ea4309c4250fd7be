/*
 * Turns bytes into an LZW stream one at a time, holding back the code of the longest known string
 * until a byte fails to extend it. Two counters run side by side: nextEntry_ numbers the encoder's
 * own strings, while decoderNext_ trails it by one and tells when codes widen. add and finish both
 * write through emit, which keeps the width in step, and finishedSize predicts what finish would
 * return without writing.
 */
#include "tools/lzw_encoder.h"

#include "files/lzw/lzw.h"

namespace kvpack {

LzwEncoder::LzwEncoder() : keys_(TABLE_SIZE), codes_(TABLE_SIZE), generations_(TABLE_SIZE, 0) {}

unsigned LzwEncoder::slotOf(unsigned key) const {
    // The top 13 bits of the 32-bit product give a slot from 0 to 8191, so the shift must change
    // together with TABLE_SIZE.
    return (key * 2654435761u) >> (32 - 13);
}

int LzwEncoder::find(unsigned key) const {
    for (unsigned slot = slotOf(key);; slot = (slot + 1) & (TABLE_SIZE - 1)) {
        if (generations_[slot] != generation_) {
            return -1;
        }
        if (keys_[slot] == key) {
            return codes_[slot];
        }
    }
}

void LzwEncoder::clearTable() {
    ++generation_;
    nextEntry_ = FIRST_FREE_CODE;
}

void LzwEncoder::emit(unsigned code) {
    bits_ |= static_cast<uint64_t>(code) << bitCount_;
    bitCount_ += width_;
    totalBits_ += width_;
    while (bitCount_ >= 8) {
        out_.push_back(static_cast<uint8_t>(bits_));
        bits_ >>= 8;
        bitCount_ -= 8;
    }
    if (code == CLEAR_CODE) {
        width_ = 9;
        limit_ = 512;
        decoderNext_ = FIRST_FREE_CODE;
        afterClear_ = true;
    } else if (afterClear_) {
        afterClear_ = false;
    } else if (code != END_CODE) {
        // The code above went out at the old width, so a wider one starts with the next code. The
        // first code after a clear adds no decoder entry; the 254 after it take decoderNext_ from
        // 258 to 512, and 10 bits follow.
        ++decoderNext_;
        if (decoderNext_ >= limit_ && width_ != 12) {
            ++width_;
            limit_ *= 2;
        }
    }
}

void LzwEncoder::add(uint8_t byte) {
    if (!started_) {
        started_ = true;
        emit(CLEAR_CODE);
        clearTable();
        current_ = byte;
        return;
    }
    unsigned key = (current_ << 8) | byte;
    int code = find(key);
    if (code >= 0) {
        current_ = static_cast<unsigned>(code);
        return;
    }
    emit(current_);
    if (nextEntry_ < LZW_MAX_CODES) {
        unsigned slot = slotOf(key);
        while (generations_[slot] == generation_) {
            slot = (slot + 1) & (TABLE_SIZE - 1);
        }
        generations_[slot] = generation_;
        keys_[slot] = key;
        codes_[slot] = static_cast<uint16_t>(nextEntry_++);
    } else {
        // The code just sent made the decoder's last entry.
        emit(CLEAR_CODE);
        clearTable();
    }
    current_ = byte;
}

void LzwEncoder::add(const uint8_t* data, size_t size) {
    for (size_t k = 0; k < size; ++k) {
        add(data[k]);
    }
}

size_t LzwEncoder::finishedSize() const {
    uint64_t bits = totalBits_;
    if (!started_) {
        bits += 9;
    } else {
        bits += width_;
        unsigned width = width_;
        // finish sends current_ first, which may widen the end code after it. With one byte added
        // this gives 9 + 9 + 9 = 27 bits, so 4 bytes.
        if (!afterClear_ && decoderNext_ + 1 >= limit_ && width != 12) {
            ++width;
        }
        bits += width;
    }
    return static_cast<size_t>((bits + 7) / 8);
}

std::vector<uint8_t> LzwEncoder::finish() {
    if (started_) {
        emit(current_);
    }
    emit(END_CODE);
    if (bitCount_ > 0) {
        out_.push_back(static_cast<uint8_t>(bits_));
    }
    std::vector<uint8_t> stream;
    stream.swap(out_);
    bits_ = 0;
    bitCount_ = 0;
    totalBits_ = 0;
    started_ = false;
    width_ = 9;
    limit_ = 512;
    decoderNext_ = FIRST_FREE_CODE;
    afterClear_ = true;
    clearTable();
    return stream;
}

std::vector<uint8_t> lzwEncode(const uint8_t* data, size_t size) {
    LzwEncoder encoder;
    encoder.add(data, size);
    return encoder.finish();
}

size_t lzwLongestPrefixFitting(const uint8_t* data, size_t size, size_t maxBytes) {
    LzwEncoder encoder;
    if (encoder.finishedSize() > maxBytes) {
        return 0;
    }
    for (size_t k = 0; k < size; ++k) {
        encoder.add(data[k]);
        // Another byte never makes the finished size smaller, so the first overflow settles the
        // answer; k counts the bytes before it.
        if (encoder.finishedSize() > maxBytes) {
            return k;
        }
    }
    return size;
}

}  // namespace kvpack
