// Key scripts and screen snapshots for unattended runs.
#include "platform/frontends/headless.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/dos/control.h"
#include "platform/frontends/picture.h"
#include "platform/frontends/terminal.h"
#include "platform/hostfile/host_file.h"
#include "platform/pc/console.h"
#include "platform/pc/cp437.h"
#include "platform/pc/text.h"

namespace {

// Turns a text script into key presses and other actions, and feeds them to a program that runs
// with nobody at the keyboard. parseKeyScript makes the token list that HeadlessFrontEnd is built
// with; waitKey goes through it once, carrying out the other tokens on its way to the next key.
// keyScriptToken goes the opposite way, from a key word to script text. Snapshots are video memory
// and the cursor written out as text, which goes to a folder, to a sink that can stop the run, or
// to both.
struct NamedKey {
    const char* name;
    uint16_t word;
};

// BIOS key words: scan code in the high byte, ASCII in the low byte.
constexpr NamedKey NAMED_KEYS[] = {
    {"Enter", 0x1C0D},     {"Esc", 0x011B},  {"Tab", 0x0F09},   {"Space", 0x3920},
    {"Backspace", 0x0E08}, {"F1", 0x3B00},   {"F2", 0x3C00},    {"F3", 0x3D00},
    {"F4", 0x3E00},        {"Left", 0x4B00}, {"Right", 0x4D00}, {"Up", 0x4800},
    {"Down", 0x5000},      {"Home", 0x4700}, {"End", 0x4F00},   {"Del", 0x5300},
};

// "A=2" gives drive A and number 2. The results are written before the last range test, so they
// count only when it returns true.
bool parseDriveNumber(const std::string& body, char* drive, int* number) {
    // "A=2"
    if (body.size() < 3 || !std::isalpha(static_cast<unsigned char>(body[0])) || body[1] != '=') {
        return false;
    }
    std::string digits = body.substr(2);
    // Three digits at most keep stoi within range; "A=0" passes here and fails at the end, as
    // disks are numbered from 1.
    if (digits.empty() || digits.size() > 3) {
        return false;
    }
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    *drive = upperAscii(body[0]);
    *number = std::stoi(digits);
    return *number >= 1;
}

bool parseHexKey(const std::string& word, uint16_t* key) {
    // "key:0x3F00"
    if (word.rfind("key:0x", 0) != 0 && word.rfind("key:0X", 0) != 0) {
        return false;
    }
    std::string digits = word.substr(6);
    // Four hex digits are the most that fit the 16 bits of a key word.
    if (digits.empty() || digits.size() > 4) {
        return false;
    }
    unsigned v = 0;
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        // For "3F00" the value goes 3, 63, 1008, 16128, which is 0x3F00.
        v = v * 16 +
            static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                      ? c - '0'
                                      : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    *key = static_cast<uint16_t>(v);
    // Zero is refused because namedKey returns 0 for "no such key".
    return v != 0;
}

}  // namespace

// Tries the table, then the hex form, then a single character. The table is matched with case, so
// "enter" is no key.
uint16_t namedKey(const std::string& name) {
    for (const NamedKey& k : NAMED_KEYS) {
        if (name == k.name) {
            return k.word;
        }
    }
    uint16_t key = 0;
    if (parseHexKey(name, &key)) {
        return key;
    }
    std::string typed;
    // The length is tested after the conversion, since one character can take several bytes in
    // UTF-8.
    if (utf8ToCp437(name, &typed) && typed.size() == 1) {
        unsigned char c = static_cast<unsigned char>(typed[0]);
        // A lone character gives a word with scan code 0: "a" is 0x0061. Control codes, the space
        // and 0x7F are left out.
        if ((c >= 0x21 && c < 0x7F) || c >= 0x80) {
            return c;
        }
    }
    return 0;
}

// Tells whether a key is nothing more than its character. A quote is refused because it would
// close a string, and an ASCII character under a scan code other than its usual one is refused
// because the character alone would lose that code.
bool keyIsTextCharacter(uint16_t key) {
    uint8_t c = key & 0xFF;
    uint8_t scan = key >> 8;
    if (c >= 0x20 && c < 0x7F) {
        return c != '"' && (scan == 0 || key == kvterm::biosKeyForByte(c));
    }
    // The PC's other characters come with no scan code.
    return c >= 0x80 && scan == 0 && cp437Unicode(c) != U'\u00A0';
}

std::string keyScriptToken(uint16_t key) {
    // The table comes first, so 0x3920 is written as Space, while a space with scan code 0 ends up
    // as key:0x0020.
    for (const NamedKey& k : NAMED_KEYS) {
        if (key == k.word) {
            return k.name;
        }
    }
    uint8_t c = key & 0xFF;
    // A blank parts tokens and # opens a comment, so neither can stand in a script as itself.
    if (keyIsTextCharacter(key) && c != ' ' && c != '#') {
        return cp437Utf8(c);
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "key:0x%04X", key);
    return hex;
}

namespace {

// What parts tokens: blanks and line ends.
bool isSeparator(char c) {
    return isBlank(c) || c == '\n' || c == '\r';
}

// Gives the place of the line end itself, not the one after it, so that parseKeyScript still meets
// the '\n' and knows a new line begins.
size_t lineEnd(const std::string& script, size_t from) {
    size_t nl = script.find('\n', from);
    return nl == std::string::npos ? script.size() : nl;
}

// The string token that opens at *at ("abc", or a lone " typed as a key):
// its characters as keys, *at moved past it.
bool parseString(const std::string& script, size_t* at, std::vector<ScriptToken>* tokens,
                 std::string* error) {
    size_t i = *at;
    size_t close = script.find('"', i + 1);
    if (close == std::string::npos) {
        // A quote is a typed key only when no other quote follows anywhere in the script; with one
        // further on, the two enclose a string.
        if (i + 1 == script.size() || isSeparator(script[i + 1])) {
            tokens->push_back(ScriptToken{ScriptToken::Key, '"', 0, 0});
            *at = i + 1;
            return true;
        }
        *error = "key script: unterminated string starting at: " + script.substr(i);
        return false;
    }
    // UTF-8 in the script, code page 437 on the PC: a character is typed as
    // a person types it at the terminal.
    std::string typed;
    if (!utf8ToCp437(script.substr(i + 1, close - i - 1), &typed)) {
        *error =
            "key script: a string holds a character that code page 437 lacks, "
            "or is not UTF-8: " +
            script.substr(i, close - i + 1);
        return false;
    }
    for (char ch : typed) {
        unsigned char c = static_cast<unsigned char>(ch);
        // A line end is a control character too, so a string has to close on the line where it
        // opened.
        if (c < 0x20 || c == 0x7F) {
            *error = "key script: control character inside a string";
            return false;
        }
        // Characters go in with scan code 0, and "" adds no token at all.
        tokens->push_back(ScriptToken{ScriptToken::Key, c, 0, 0});
    }
    *at = close + 1;
    return true;
}

// The words of a profile line from `from` to `stop`, its comment left out.
std::string profileWords(const std::string& script, size_t from, size_t stop) {
    std::string words = script.substr(from, stop - from);
    // With no # in the line, find gives npos and substr keeps the whole of it.
    words = words.substr(0, words.find('#'));
    size_t first = words.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    // The '\r' is trimmed along with the blanks, so scripts with CR LF line ends give the same
    // words.
    return words.substr(first, words.find_last_not_of(" \t\r") + 1 - first);
}

// A token other than a string or a profile line.
bool parseWord(const std::string& word, ScriptToken* t, std::string* error) {
    // The fixed words and prefixes are tried before the keys. On false the token may be half
    // filled, and the caller drops it.
    if (word == "snap") {
        t->kind = ScriptToken::Snap;
    } else if (word == "shot") {
        t->kind = ScriptToken::Shot;
    } else if (word.rfind("disk:", 0) == 0) {
        t->kind = ScriptToken::InsertDisk;
        // The number stays as the script has it, counted from 1; waitKey takes one off.
        if (!parseDriveNumber(word.substr(5), &t->drive, &t->number)) {
            *error = "key script: bad token '" + word + "' (expected disk:A=N)";
            return false;
        }
    } else if (word.rfind("eject:", 0) == 0) {
        t->kind = ScriptToken::EjectDisk;
        std::string d = word.substr(6);
        if (d.size() != 1 || !std::isalpha(static_cast<unsigned char>(d[0]))) {
            *error = "key script: bad token '" + word + "' (expected eject:A)";
            return false;
        }
        t->drive = upperAscii(d[0]);
    } else if (word.rfind("conventional:", 0) == 0) {
        t->kind = ScriptToken::Conventional;
        std::string digits = word.substr(13);
        // The length and the digits are checked before stoi runs, because it throws on text that
        // is no number or is too large.
        bool ok = !digits.empty() && digits.size() <= 4;
        for (char c : digits) {
            ok = ok && std::isdigit(static_cast<unsigned char>(c));
        }
        // 0 to 1024 pass: conventional:640 gives 640, conventional:1025 is an error.
        if (!ok || std::stoi(digits) > 1024) {
            *error = "key script: bad token '" + word + "' (expected conventional:KB)";
            return false;
        }
        t->number = std::stoi(digits);
    } else {
        // The kind is not set here: a key's token keeps the one it was made with.
        t->biosKey = namedKey(word);
        if (t->biosKey == 0) {
            *error = "key script: unknown token '" + word + "'";
            return false;
        }
    }
    return true;
}

}  // namespace

// On false, error says why and tokens still holds what was read before the fault. The profile
// pointer may be null; such lines are then checked and skipped.
bool parseKeyScript(const std::string& script, std::vector<ScriptToken>* tokens, std::string* error,
                    std::string* profile) {
    tokens->clear();
    if (profile) {
        profile->clear();
    }
    size_t i = 0;
    const size_t n = script.size();
    bool lineStart = true;  // only blanks since the last line end
    while (i < n) {
        if (isSeparator(script[i])) {
            // Blanks leave the flag as it was, '\n' sets it, and whatever else is met clears it,
            // so an indented profile: still counts as starting its line.
            lineStart = lineStart || script[i] == '\n';
            ++i;
            continue;
        }
        bool atLineStart = lineStart;
        lineStart = false;
        // A # opens a comment only where a token could begin; inside a word it is part of the
        // word.
        if (script[i] == '#') {
            i = lineEnd(script, i);
            continue;
        }
        if (script[i] == '"') {
            if (!parseString(script, &i, tokens, error)) {
                return false;
            }
            // No blank is needed after a closing quote: "ab"Enter is two characters and then the
            // Enter key.
            continue;
        }
        size_t end = i;
        while (end < n && !isSeparator(script[end])) {
            ++end;
        }
        std::string word = script.substr(i, end - i);
        i = end;
        // The colon has to be followed by a blank or the line's end; with text joined to it the
        // word goes to parseWord instead.
        if (word == "profile:") {
            if (!atLineStart) {
                *error = "key script: profile: starts a line of its own";
                return false;
            }
            size_t stop = lineEnd(script, i);
            std::string words = profileWords(script, i, stop);
            // Several profile lines add up, parted by a blank: "a b" and then "c" give "a b c".
            if (profile && !words.empty()) {
                *profile += (profile->empty() ? "" : " ") + words;
            }
            i = stop;
            continue;
        }
        ScriptToken t;
        if (!parseWord(word, &t, error)) {
            return false;
        }
        tokens->push_back(t);
    }
    return true;
}

// The layout is one line for the cursor, the rows of characters, an empty line, then the rows of
// attributes. Snapshots are compared as text, so a change here makes stored ones differ.
std::string snapshotText() {
    int col = 0;
    int row = 0;
    consoleCursorScreenPos(&col, &row);
    const char* shape = "normal";
    if (consoleCursorShape() == CURSOR_HIDDEN) {
        shape = "hidden";
    } else if (consoleCursorShape() == CURSOR_SOLID) {
        shape = "solid";
    }
    std::string out;
    char line[96];
    std::snprintf(line, sizeof line, "cursor %d %d shape %s mode %d\n", col, row, shape,
                  consoleVideoMode());
    out += line;
    const uint8_t* video = videoMemory();
    for (int r = 0; r < SCREEN_ROWS; ++r) {
        for (int c = 0; c < SCREEN_COLS; ++c) {
            // A cell is two bytes, the character first and its attribute after it, hence the times
            // 2 here and the + 1 below.
            out += cp437Utf8(video[(r * SCREEN_COLS + c) * 2]);
        }
        out += '\n';
    }
    out += '\n';
    static const char HEX[] = "0123456789ABCDEF";
    for (int r = 0; r < SCREEN_ROWS; ++r) {
        for (int c = 0; c < SCREEN_COLS; ++c) {
            uint8_t a = video[(r * SCREEN_COLS + c) * 2 + 1];
            // Two hex digits for each cell, high half first: 0x1F is written as 1F.
            out += HEX[a >> 4];
            out += HEX[a & 15];
        }
        out += '\n';
    }
    return out;
}

HeadlessFrontEnd::HeadlessFrontEnd(std::vector<ScriptToken> tokens, std::string snapshotDir,
                                   bool echoOutput)
    : tokens_(std::move(tokens)), snapshotDir_(std::move(snapshotDir)), echoOutput_(echoOutput) {}

void HeadlessFrontEnd::saveSnapshot(const std::string& name) {
    std::string text = snapshotText();
    hostfile::Fault fault;
    // A failed write is reported and the run goes on. The file is written before the sink is
    // asked, so a screen that differs is already in the folder when the run stops.
    if (!snapshotDir_.empty() && !hostfile::writeWhole(snapshotDir_ + "/" + name, text, &fault)) {
        std::fprintf(stderr, "kinstall: cannot write snapshot %s/%s: %s\n", snapshotDir_.c_str(),
                     name.c_str(), fault.why.c_str());
    }
    // The last screen is handed to the sink as well, but a difference there throws nothing, as the
    // machine is ending anyway.
    if (sink_ && !sink_->snapshot(name, text) && name != "exit.txt") {
        throw MachineHalt{1, "the replay stops at the first screen that differs"};
    }
}

void HeadlessFrontEnd::saveScreenshot() {
    char name[32];
    // The count goes up even when no folder is set and nothing is written. The name brings its own
    // slash, so it joins straight onto the folder.
    std::snprintf(name, sizeof name, "/shot-%02d.png", ++screenshotCount_);
    if (screenshotDir_.empty()) {
        return;
    }
    std::string error;
    if (!writeScreenPicture(screenshotDir_ + name, &error)) {
        std::fprintf(stderr, "kinstall: %s\n", error.c_str());
    }
}

bool HeadlessFrontEnd::waitKey(uint16_t* biosKey) {
    // Everything before the next key happens while the program waits for it.
    while (next_ < tokens_.size()) {
        // The token is used up before it is acted on, so it is not repeated if saveSnapshot
        // throws.
        const ScriptToken& t = tokens_[next_++];
        switch (t.kind) {
            case ScriptToken::Key:
                *biosKey = t.biosKey;
                return true;
            case ScriptToken::Snap: {
                char name[16];
                // Numbers start at 01 and are counted apart from those of the screenshots.
                std::snprintf(name, sizeof name, "%02d.txt", ++snapshotCount_);
                saveSnapshot(name);
                break;
            }
            case ScriptToken::InsertDisk:
                // disk:A=2 asks for index 1. A disk that is not there is reported, and the script
                // goes on to its next token.
                if (!dosInsertDisk(t.drive, t.number - 1)) {
                    std::fprintf(stderr, "kinstall: key script: drive %c: has no disk %d\n",
                                 t.drive, t.number);
                }
                break;
            case ScriptToken::EjectDisk:
                if (!dosEjectDisk(t.drive)) {
                    std::fprintf(stderr, "kinstall: key script: drive %c: has no disks\n", t.drive);
                }
                break;
            case ScriptToken::Conventional:
                // Changes the machine's profile in the middle of the run, at the point where the
                // program waits for its next key.
                machineProfileMutable().conventionalKb = static_cast<unsigned>(t.number);
                break;
            case ScriptToken::Shot:
                saveScreenshot();
                break;
        }
    }
    // The script is used up. Tokens after its last key have been carried out by now, so a closing
    // snap is still taken if the program asks for one more key.
    return false;
}

void HeadlessFrontEnd::programOutput(int handle, const char* text, size_t len) {
    if (!echoOutput_) {
        return;
    }
    // DOS ends lines with CR LF; the host's streams end them with LF alone,
    // and speak UTF-8 where the PC speaks code page 437.
    std::string out;
    for (char ch : cp437TextToUtf8(text, len)) {
        // Each CR goes, also one that no LF follows.
        if (ch != '\r') {
            out += ch;
        }
    }
    // Handle 2 is DOS standard error; output to other handles goes to standard output.
    FILE* stream = handle == 2 ? stderr : stdout;
    std::fwrite(out.data(), 1, out.size(), stream);
    // Flushed at each call, so that text on the two streams comes out in the order the program
    // wrote it.
    std::fflush(stream);
}

// The final screen has a fixed name, outside the numbered snapshots, whatever the exit status.
void HeadlessFrontEnd::machineEnds(int /*status*/) {
    saveSnapshot("exit.txt");
}
