// Recording runs as key scripts and checking replays against kept screens.
#include "platform/frontends/replay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/hostfile/host_file.h"
#include "platform/pc/cp437.h"
#include "platform/pc/utf8.h"

namespace {

// A newline ends a line instead of parting two, so "a\nb\n" and "a\nb" both give two lines; an
// empty line inside the text is kept, and empty text gives none.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// The characters of a UTF-8 line, each as its bytes.
std::vector<std::string> charactersOf(const std::string& line) {
    std::vector<std::string> out;
    for (size_t i = 0; i < line.size();) {
        // Bytes that are not UTF-8 count as characters too, never as none.
        size_t length = utf8Decode(line, i).length;
        out.push_back(line.substr(i, length));
        i += length;
    }
    return out;
}

// What a snapshot's line is, by its 0-based number.
std::string lineLabel(size_t line) {
    if (line == 0) {
        return "the cursor line";
    }
    if (line >= 1 && line <= 25) {
        return "row " + std::to_string(line);
    }
    if (line >= 27 && line <= 51) {
        return "the attributes of row " + std::to_string(line - 26);
    }
    return "line " + std::to_string(line + 1);
}

// A negative disk number means the drive was emptied. Events count disks from 0 and the script
// from 1, so disk 0 in drive A becomes disk:A=1.
std::string diskChangeToken(const MachineEvent& e) {
    char buf[32];
    if (e.disk < 0) {
        std::snprintf(buf, sizeof buf, "eject:%c", e.drive);
    } else {
        std::snprintf(buf, sizeof buf, "disk:%c=%d", e.drive, e.disk + 1);
    }
    return buf;
}

}  // namespace

// Text characters only gather in text_; anything else goes through token(), which hands them on
// first, so the script keeps the order of typing.
void TypedTokens::event(const MachineEvent& e) {
    if (e.kind == EventKind::Key) {
        uint16_t key = static_cast<uint16_t>(e.code);
        if (keyIsTextCharacter(key)) {
            text_ += cp437Utf8(key & 0xFF);
        } else {
            token(keyScriptToken(key));
        }
    } else if (e.kind == EventKind::DiskChange) {
        token(diskChangeToken(e));
    }
}

void TypedTokens::token(const std::string& t) {
    flush();
    put_(t);
}

void TypedTokens::flush() {
    if (text_.empty()) {
        return;
    }
    std::string characters;
    // text_ is emptied before put_ runs, so the same characters cannot be handed on twice.
    characters.swap(text_);
    // Counted in characters, not bytes: an é takes two bytes in UTF-8 yet is still a single one.
    bool single = charactersOf(characters).size() == 1;
    // A bare # would read as the start of a comment and a bare space as the gap between tokens, so
    // these two are quoted even when alone.
    put_(single && characters != "#" && characters != " " ? characters : "\"" + characters + "\"");
}

// Harmless after an explicit finish(), which leaves file_ null; a recording opened but never begun
// is abandoned here.
KeyRecorder::~KeyRecorder() {
    finish();
}

bool KeyRecorder::start(const std::string& path, const std::string& profileWords,
                        std::string* error) {
    return open(path, error) && begin(profileWords, error);
}

bool KeyRecorder::open(const std::string& path, std::string* error) {
    path_ = path;
    struct stat st;
    // Asked before the opening, which may itself create the file. lstat does not follow links, so
    // a link whose target is absent counts as already there and abandon() will not remove it.
    made_ = lstat(path.c_str(), &st) != 0;
    hostfile::Fault fault;
    file_ = hostfile::openStreamToWrite(path, hostfile::WriteMode::Append, &fault);
    if (!file_) {
        *error = "cannot create the recording " + path + (fault.refused ? ": " + fault.why : "");
        return false;
    }
    return true;
}

bool KeyRecorder::begin(const std::string& profileWords, std::string* error) {
    if (!file_) {
        *error = "the recording " + path_ + " is not open";
        return false;
    }
    // Done before the file is emptied: if the listener is refused, begun_ is still false, so
    // abandon() can close the file with its old contents untouched.
    if (!machineAddEventListener(&KeyRecorder::listen, this)) {
        *error = "cannot follow the machine to record it";
        abandon();
        return false;
    }
    // From here abandon() does nothing and only finish() closes the file, for the listener must be
    // removed as well.
    begun_ = true;
    // Appending to an emptied file writes from its start.
    if (std::fflush(file_) != 0 || ftruncate(fileno(file_), 0) != 0) {
        failed_ = true;
    }
    write(
        "# kinstall key script, recorded in the terminal; replay it with\n"
        "#   kinstall --replay FILE --expect DIR   or   kinstall --headless --keys-file FILE\n"
        "profile: " +
        profileWords + "\n");
    return true;
}

void KeyRecorder::abandon() {
    if (!file_ || begun_) {
        return;
    }
    std::fclose(file_);
    file_ = nullptr;
    if (made_) {
        std::remove(path_.c_str());
    }
}

// The snapshot is made only for a wait, the one event whose handling looks at the screen. self is
// the recorder begin() registered.
void KeyRecorder::listen(const MachineEvent& e, void* self) {
    std::string screen = e.kind == EventKind::KeyWait ? snapshotText() : std::string();
    static_cast<KeyRecorder*>(self)->event(e, screen);
}

void KeyRecorder::event(const MachineEvent& e, const std::string& screen) {
    switch (e.kind) {
        case EventKind::KeyWait:
            // Going through typed_ puts the characters typed so far ahead of the snap. If a and b
            // are typed one at a time and each changes the screen, the script reads "snap a", then
            // "snap b" on the next line. A repeated wait on an unchanged screen adds nothing.
            if (screen != lastScreen_) {
                typed_.token("snap");
                lastScreen_ = screen;
            }
            break;
        case EventKind::Key:
        case EventKind::DiskChange:
            typed_.event(e);
            break;
        case EventKind::ProgramEnd:
            // Keys typed in DOSBox's window are not the PC's: the script only
            // notes the run, and its replay runs the program again, windowless.
            if (!e.host.empty()) {
                comment(cp437ToUtf8(e.text) + " ran in " + e.host + ": " +
                        (e.detail.empty() ? "exit code " + std::to_string(e.code)
                                          : cp437ToUtf8(e.detail)));
            }
            break;
        default:
            break;
    }
}

// Pending characters go out first so that the note stands after them, and an open line is ended
// because a comment needs its own. The next token then starts a line without a leading space.
void KeyRecorder::comment(const std::string& text) {
    typed_.flush();
    if (lineStarted_) {
        write("\n");
    }
    write("# " + text + "\n");
    lineStarted_ = false;
}

void KeyRecorder::shot() {
    typed_.token("shot");
}

void KeyRecorder::emit(const std::string& t) {
    if (t == "snap" && lineStarted_) {
        // Each screen starts a line of its own.
        write("\n");
        lineStarted_ = false;
    }
    write((lineStarted_ ? " " : "") + t);
    lineStarted_ = true;
}

// Once a write fails, failed_ stays set and nothing more is written, so the script stops there
// instead of going on with a gap. Flushing each piece shows an error at once and leaves little to
// lose if the run is cut short.
void KeyRecorder::write(const std::string& text) {
    if (!file_ || failed_) {
        return;
    }
    // Said at the finish: while the run goes on the terminal shows the PC.
    failed_ = std::fputs(text.c_str(), file_) < 0 || std::fflush(file_) != 0;
}

void KeyRecorder::finish() {
    if (!file_) {
        return;
    }
    if (!begun_) {
        abandon();
        return;
    }
    // Must come while file_ is still open, since the last characters are written through emit().
    typed_.flush();
    write("\n");
    machineRemoveEventListener(&KeyRecorder::listen, this);
    // fclose stands first in the condition so that the file is closed even when failed_ is already
    // set; its result also catches an error that shows only at closing.
    if (std::fclose(file_) != 0 || failed_) {
        std::fprintf(stderr, "kinstall: warning: the recording %s could not be written whole\n",
                     path_.c_str());
    }
    file_ = nullptr;
}

std::string snapshotDifference(const std::string& expected, const std::string& got) {
    if (expected == got) {
        return "";
    }
    std::vector<std::string> a = linesOf(expected);
    std::vector<std::string> b = linesOf(got);
    std::string out;
    int shown = 0;
    constexpr int SHOWN_MAX = 8;
    size_t n = std::max(a.size(), b.size());
    int more = 0;
    for (size_t i = 0; i < n; ++i) {
        std::string x = i < a.size() ? a[i] : "";
        std::string y = i < b.size() ? b[i] : "";
        // A line one text lacks is held as "", equal to a blank line, so the sizes are checked too
        // and a missing line still counts as a difference.
        if (x == y && i < a.size() && i < b.size()) {
            continue;
        }
        // Eight lines are shown in full and the rest only counted: with 11 differing lines, the
        // report ends with "and 3 more lines differ".
        if (shown == SHOWN_MAX) {
            ++more;
            continue;
        }
        ++shown;
        std::vector<std::string> cx = charactersOf(x);
        std::vector<std::string> cy = charactersOf(y);
        size_t at = 0;
        // Stops at the end of the shorter line, so when one line begins with the whole of the
        // other, the marker falls just past the shorter one.
        while (at < cx.size() && at < cy.size() && cx[at] == cy[at]) {
            ++at;
        }
        // On a row of attributes each cell is two digits.
        bool attributes = i >= 27 && i <= 51;
        // With the first difference at digit 7, the cell is 7 / 2 = 3: the report says column 4
        // and the marker is set in by 6, under that cell's first digit.
        size_t column = attributes ? at / 2 : at;
        out += "  " + lineLabel(i) + ", column " + std::to_string(column + 1) + ":\n";
        out += "    expected: " + (i < a.size() ? x : "(no such line)") + "\n";
        out += "    got:      " + (i < b.size() ? y : "(no such line)") + "\n";
        // The 14 leading spaces match the width of "    expected: " and "    got:      "; change
        // them together or the marker shifts.
        out += "              " + std::string(attributes ? column * 2 : column, ' ') + "^\n";
    }
    if (more > 0) {
        out += "  and " + std::to_string(more) + " more lines differ\n";
    }
    return out;
}

// The first failure is final: later calls return false without reading or printing. The name is
// noted before the comparison, as verdict() looks for kept files the run never reached.
bool ExpectedSnapshots::snapshot(const std::string& name, const std::string& text) {
    if (failed_) {
        return false;
    }
    seen_.push_back(name);
    std::string path = dir_ + "/" + name;
    std::string expected;
    hostfile::Fault fault;
    bool found = hostfile::readFile(path, hostfile::SMALL_FILE_LIMIT, &expected, &fault);
    std::string label = name == "exit.txt"
                            ? "the screen at the end (exit.txt)"
                            : "snapshot " + name.substr(0, name.find('.')) + " (" + name + ")";
    if (!found) {
        if (fault.error == ENOENT) {
            std::fprintf(stderr, "kinstall: replay: %s has no counterpart %s\n", label.c_str(),
                         path.c_str());
        } else {
            std::fprintf(stderr, "kinstall: replay: cannot read %s: %s\n", path.c_str(),
                         fault.why.c_str());
        }
        failed_ = true;
        return false;
    }
    // Counts the snapshots that had a readable counterpart, the differing one included.
    ++compared_;
    std::string difference = snapshotDifference(expected, text);
    if (!difference.empty()) {
        std::fprintf(stderr, "kinstall: replay: %s differs from %s\n%s", label.c_str(),
                     path.c_str(), difference.c_str());
        failed_ = true;
        return false;
    }
    return true;
}

bool ExpectedSnapshots::verdict() {
    // snapshot() has already printed the reason.
    if (failed_) {
        return false;
    }
    std::error_code ec;
    std::vector<std::string> missing;
    // With ec given, a folder that cannot be opened yields an empty range instead of an exception,
    // and the check after the loop reports it.
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        std::string name = entry.path().filename().string();
        // Only names ending in .txt with something before the ending count, so a key script or
        // pictures kept in the same folder are not taken for missing snapshots.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0 &&
            std::find(seen_.begin(), seen_.end(), name) == seen_.end()) {
            missing.push_back(name);
        }
    }
    if (ec) {
        std::fprintf(stderr, "kinstall: replay: cannot read the folder %s\n", dir_.c_str());
        return false;
    }
    // Directory order is unspecified; sorting keeps the messages the same from run to run.
    std::sort(missing.begin(), missing.end());
    for (const std::string& name : missing) {
        std::fprintf(stderr, "kinstall: replay: the run ended before snapshot %s of %s\n",
                     name.c_str(), dir_.c_str());
    }
    return missing.empty();
}
