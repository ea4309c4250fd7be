// The strict UTF-8 reader and writer.
#include "platform/pc/utf8.h"

namespace {

// The well-formed sequences by their lead byte: how long they are and the
// range their second byte must lie in.  The narrow ranges are what keep out
// overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4); the
// third and fourth bytes are any continuation byte.
struct LeadForm {
    uint8_t firstLead, lastLead;
    uint8_t length;
    uint8_t secondLow, secondHigh;
};
constexpr LeadForm LEAD_FORMS[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

const LeadForm* leadForm(uint8_t lead) {
    for (const LeadForm& form : LEAD_FORMS) {
        if (lead >= form.firstLead && lead <= form.lastLead) {
            return &form;
        }
    }
    return nullptr;
}

}  // namespace

Utf8Char utf8Decode(const uint8_t* bytes, size_t count) {
    if (count == 0) {
        return {Utf8Status::Incomplete, 0, 0};
    }
    uint8_t lead = bytes[0];
    if (lead < 0x80) {
        return {Utf8Status::Ok, lead, 1};
    }
    const LeadForm* form = leadForm(lead);
    if (form == nullptr) {
        return {Utf8Status::Invalid, 0, 1};
    }
    char32_t value = lead & (0x7F >> form->length);
    uint8_t low = form->secondLow;
    uint8_t high = form->secondHigh;
    for (size_t k = 1; k < form->length; ++k) {
        if (k == count) {
            return {Utf8Status::Incomplete, 0, count};
        }
        uint8_t next = bytes[k];
        if (next < low || next > high) {
            return {Utf8Status::Invalid, 0, k};
        }
        value = value << 6 | (next & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {Utf8Status::Ok, value, form->length};
}

Utf8Char utf8Decode(const std::string& text, size_t at) {
    if (at >= text.size()) {
        return {Utf8Status::Incomplete, 0, 0};
    }
    return utf8Decode(reinterpret_cast<const uint8_t*>(text.data()) + at, text.size() - at);
}

void utf8Append(std::string* out, char32_t codePoint) {
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        codePoint = 0xFFFD;
    }
    if (codePoint < 0x80) {
        *out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        *out += static_cast<char>(0xC0 | (codePoint >> 6));
        *out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out += static_cast<char>(0xE0 | (codePoint >> 12));
        *out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (codePoint >> 18));
        *out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}
