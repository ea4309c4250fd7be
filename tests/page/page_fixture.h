// What the page tests share: reading a PNG back to its pixels, and screens
// to put on a page.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/frontends/headless.h"
#include "platform/pc/console.h"

namespace kvpage {

struct Pixels {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb;
    bool ok = false;
};

// A PNG file's bytes as RGB pixels (libpng's own reading, not ours).
inline Pixels decodePng(const std::string& bytes) {
    Pixels p;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return p;
    }
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    p.ok = png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) != 0;
    p.width = image.width;
    p.height = image.height;
    return p;
}

// The snapshot text of a screen that shows the words on row 2 in a colour.
inline std::string snapshotShowing(const std::string& words, uint8_t attr) {
    consoleBoot(VIDEO_MODE_COLOUR, 0x1F);
    uint8_t* video = videoMemoryMutable();
    for (size_t i = 0; i < words.size() && i < 80; ++i) {
        video[(80 + i) * 2] = static_cast<uint8_t>(words[i]);
        video[(80 + i) * 2 + 1] = attr;
    }
    return snapshotText();
}

}  // namespace kvpage
