// Helpers shared by the test programs: a front end that types scripted keys
// only when the program waits for one, screen reading, and temporary folders.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <string>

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

inline char charAt(int col, int row) {
    return static_cast<char>(videoMemory()[((row - 1) * SCREEN_COLS + col - 1) * 2]);
}
inline int attrAt(int col, int row) {
    return videoMemory()[((row - 1) * SCREEN_COLS + col - 1) * 2 + 1];
}
// Screen row text, columns left..right (1-based, inclusive), as raw CP437 bytes.
inline std::string screenRow(int row, int left = 1, int right = SCREEN_COLS) {
    std::string s;
    for (int c = left; c <= right; ++c) {
        s += charAt(c, row);
    }
    return s;
}
inline std::string screenRowTrimmed(int row, int left = 1, int right = SCREEN_COLS) {
    std::string s = screenRow(row, left, right);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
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
