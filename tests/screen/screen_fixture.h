// A headless colour console with scripted keys that also records what the
// screen looked like each time the program waited for a key.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc/console.h"
#include "platform/pc/machine.h"
#include "screen/screen.h"
#include "tests/support/test_machine.h"

namespace screentest {

using Video = std::array<uint8_t, SCREEN_COLS * SCREEN_ROWS * 2>;

inline Video video() {
    Video v;
    std::memcpy(v.data(), videoMemory(), v.size());
    return v;
}

struct Moment {
    Video video;
    int cursorCol, cursorRow;  // screen coordinates
    int cursorShape;
    int attribute;

    char charAt(int col, int row) const { return kvtest::videoChar(video.data(), col, row); }
    int attrAt(int col, int row) const { return kvtest::videoAttr(video.data(), col, row); }
    std::string row(int r, int left, int right) const {
        return kvtest::videoRow(video.data(), r, left, right);
    }
};

inline Moment now() {
    Moment m;
    m.video = video();
    consoleCursorScreenPos(&m.cursorCol, &m.cursorRow);
    m.cursorShape = consoleCursorShape();
    TextInfo info;
    conGetTextInfo(&info);
    m.attribute = info.attribute;
    return m;
}

class RecordingKeys : public kvtest::CapturingKeys {
   public:
    std::vector<Moment> moments;
    bool waitKey(uint16_t* k) override {
        moments.push_back(now());
        return ScriptedKeys::waitKey(k);
    }
};

inline std::string textInfoBytes() {
    TextInfo info;
    conGetTextInfo(&info);
    return std::string(reinterpret_cast<const char*>(&info), sizeof info);
}

// Every cell gets a character and attribute of its own, so any change shows.
inline void fillScreenWithPattern() {
    uint8_t* v = videoMemoryMutable();
    for (int i = 0; i < SCREEN_COLS * SCREEN_ROWS; ++i) {
        v[i * 2] = static_cast<uint8_t>('!' + i % 90);
        v[i * 2 + 1] = static_cast<uint8_t>(0x20 + i % 7);
    }
}

// Every cell outside the rectangle (screen coordinates) is as it was before.
inline void expectUnchangedOutside(const Video& before, const Video& after, int left, int top,
                                   int right, int bottom) {
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        for (int c = 1; c <= SCREEN_COLS; ++c) {
            if (c >= left && c <= right && r >= top && r <= bottom) {
                continue;
            }
            int i = ((r - 1) * SCREEN_COLS + c - 1) * 2;
            ASSERT_EQ(after[i], before[i]) << c << "," << r;
            ASSERT_EQ(after[i + 1], before[i + 1]) << c << "," << r;
        }
    }
}

// Exactly the cells of the rectangle (screen coordinates) are blank in attr;
// every other cell is as it was before.
inline void expectOnlyRectangleCleared(const Video& before, int left, int top, int right,
                                       int bottom, int attr) {
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        for (int c = 1; c <= SCREEN_COLS; ++c) {
            int i = ((r - 1) * SCREEN_COLS + c - 1) * 2;
            bool inside = c >= left && c <= right && r >= top && r <= bottom;
            if (inside) {
                ASSERT_EQ(videoMemory()[i], ' ') << c << "," << r;
                ASSERT_EQ(videoMemory()[i + 1], attr) << c << "," << r;
            } else {
                ASSERT_EQ(videoMemory()[i], before[i]) << c << "," << r;
                ASSERT_EQ(videoMemory()[i + 1], before[i + 1]) << c << "," << r;
            }
        }
    }
}

// The whole screen is the window, blank in attr, with the cursor at its
// top-left cell in the normal shape.
inline void expectFullScreenCleared(int attr) {
    Video none{};
    expectOnlyRectangleCleared(none, 1, 1, SCREEN_COLS, SCREEN_ROWS, attr);
    EXPECT_EQ(consoleCursorShape(), CURSOR_NORMAL);
    TextInfo info;
    conGetTextInfo(&info);
    EXPECT_EQ(info.winleft, 1);
    EXPECT_EQ(info.wintop, 1);
    EXPECT_EQ(info.winright, SCREEN_COLS);
    EXPECT_EQ(info.winbottom, SCREEN_ROWS);
    EXPECT_EQ(info.curx, 1);
    EXPECT_EQ(info.cury, 1);
}

class ScreenTest : public ::testing::Test {
   protected:
    RecordingKeys keys;
    void SetUp() override {
        consoleBoot(VIDEO_MODE_COLOUR, 0x07);
        screenResetState();
        machineSetFrontEnd(&keys);
    }
    void TearDown() override {
        machineSetFrontEnd(nullptr);
        screenResetState();
    }
    static int exitCodeOf(const std::function<void()>& run) { return kvtest::exitCodeOf(run); }
    // The F3 way out: a cleared screen in the start-up attribute.
    void expectLeftWithClearedScreen() { expectFullScreenCleared(0x07); }
};

}  // namespace screentest
