// Helpers shared by the test programs: front ends that type scripted keys
// only when the program waits for one, screen reading, a program's exit code,
// and temporary folders.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/pc/console.h"
#include "platform/pc/machine.h"

namespace kvtest {

// BIOS key words.
inline uint16_t key(char c) {
    return static_cast<uint8_t>(c);
}
inline uint16_t scan(int scanCode) {
    return static_cast<uint16_t>(scanCode << 8);
}
constexpr uint16_t ENTER = 0x1C0D, ESC = 0x011B, TAB = 0x0F09, SPACE = 0x3920, BACKSPACE = 0x0E08;
constexpr uint16_t F3 = 0x3D00, HOME = 0x4700, LEFT = 0x4B00, RIGHT = 0x4D00, END = 0x4F00,
                   DEL = 0x5300;

// Keys typed one at a time, each only when the program waits for a key, so a
// prompt's flush of typed-ahead keys does not eat them.
class ScriptedKeys : public FrontEnd {
   public:
    std::deque<uint16_t> keys;
    int waits = 0;
    bool waitKey(uint16_t* k) override {
        ++waits;
        if (keys.empty()) {
            return false;
        }
        *k = keys.front();
        keys.pop_front();
        return true;
    }
    void type(std::initializer_list<uint16_t> ks) { keys.insert(keys.end(), ks); }
    void typeText(const std::string& s) {
        for (char c : s) {
            keys.push_back(key(c));
        }
    }
};

// A cell of a saved screen (video memory, two bytes a cell), 1-based.
inline char videoChar(const uint8_t* video, int col, int row) {
    return static_cast<char>(video[((row - 1) * SCREEN_COLS + col - 1) * 2]);
}
inline int videoAttr(const uint8_t* video, int col, int row) {
    return video[((row - 1) * SCREEN_COLS + col - 1) * 2 + 1];
}
// Row text of a saved screen, columns left..right (inclusive), as raw CP437 bytes.
inline std::string videoRow(const uint8_t* video, int row, int left = 1, int right = SCREEN_COLS) {
    std::string s;
    for (int c = left; c <= right; ++c) {
        s += videoChar(video, c, row);
    }
    return s;
}
inline std::string trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

inline char charAt(int col, int row) {
    return videoChar(videoMemory(), col, row);
}
inline int attrAt(int col, int row) {
    return videoAttr(videoMemory(), col, row);
}
// Screen row text, columns left..right (1-based, inclusive), as raw CP437 bytes.
inline std::string screenRow(int row, int left = 1, int right = SCREEN_COLS) {
    return videoRow(videoMemory(), row, left, right);
}
inline std::string screenRowTrimmed(int row, int left = 1, int right = SCREEN_COLS) {
    return trimmed(screenRow(row, left, right));
}
// Row text of a screen that HookedKeys kept.
inline std::string snapshotRow(const std::vector<uint8_t>& screen, int row, int left = 1,
                               int right = SCREEN_COLS) {
    return videoRow(screen.data(), row, left, right);
}

// Scripted keys that also keep what the program writes to its error output
// (assertion reports).
class CapturingKeys : public ScriptedKeys {
   public:
    std::string errorOutput;
    void programOutput(int handle, const char* text, size_t len) override {
        if (handle == 2) {
            errorOutput.append(text, len);
        }
    }
};

// Scripted keys that can act (fix a file, change a disk) each time the
// program waits, and keep the screen as it was at each wait.
class HookedKeys : public CapturingKeys {
   public:
    // Called with the number of the wait (1 for the first) before a key is handed over.
    std::function<void(int)> onWait;
    std::vector<std::vector<uint8_t>> screens;  // video memory at each wait
    bool waitKey(uint16_t* k) override {
        screens.emplace_back(videoMemory(), videoMemory() + SCREEN_COLS * SCREEN_ROWS * 2);
        if (onWait) {
            onWait(waits + 1);
        }
        return ScriptedKeys::waitKey(k);
    }
};

// Runs a piece of the program; the exit code it ends with, or -1 when it returns.
inline int exitCodeOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const ProgramExit& e) {
        return e.code;
    }
    return -1;
}

// A temporary folder, removed with everything in it when it goes away.
class TempDir {
   public:
    TempDir() {
        char templ[] = "/tmp/kvtest-XXXXXX";
        const char* p = mkdtemp(templ);
        path_ = p ? p : "";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string sub(const std::string& name) const {
        std::filesystem::create_directories(path_ + "/" + name);
        return path_ + "/" + name;
    }

   private:
    std::string path_;
};

}  // namespace kvtest
