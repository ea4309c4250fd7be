// The installation log, written from the machine's event record.  DOS names
// and texts are code page 437 bytes; the log is UTF-8 throughout, as the host
// paths beside them are.
#include "host/install_log.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "host/run_end.h"
#include "platform/dos/dos.h"
#include "platform/frontends/headless.h"
#include "platform/hostfile/host_file.h"
#include "platform/pc/console.h"
#include "platform/pc/cp437.h"
#include "platform/pc/signal_end.h"

namespace {

// A row's text without the blanks and the frame around it (the shades,
// lines and blocks of 0xB0-0xDF).
std::string rowText(const std::string& s) {
    // The cast matters where char is signed: 0xB3 would be negative there and miss the range.
    auto isFrame = [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return u == ' ' || (u >= 0xB0 && u <= 0xDF);
    };
    size_t b = 0;
    size_t e = s.size();
    while (b < e && isFrame(s[b])) {
        ++b;
    }
    while (e > b && isFrame(s[e - 1])) {
        --e;
    }
    // A row of nothing but blanks and frame leaves b equal to e and gives an empty string, which
    // pageOf takes for a blank row. Frame characters between words stay.
    return s.substr(b, e - b);
}

// The words are chosen to stand between "DOS error: " and a file name in installLogLines.
const char* opName(FileOp op) {
    switch (op) {
        case FileOp::Open:
            return "open";
        case FileOp::Create:
            return "create";
        case FileOp::Close:
            return "close";
        case FileOp::Read:
            return "read";
        case FileOp::Write:
            return "write";
        case FileOp::Delete:
            return "delete";
        case FileOp::Rename:
            return "rename";
        case FileOp::Mkdir:
            return "make directory";
        case FileOp::SetTime:
            return "set the date of";
        case FileOp::Status:
            return "look up";
    }
    return "?";
}

const char* answerText(int answer) {
    switch (answer) {
        case CRIT_IGNORE:
            return "Ignore";
        case CRIT_RETRY:
            return "Retry";
        case CRIT_ABORT:
            return "Abort";
        case CRIT_FAIL:
            return "Fail";
        default:
            return "?";
    }
}

// The lines of a DOS text, without their CR LF (or lone LF) ends.
std::vector<std::string> dosLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        // Only a CR right at the end of the line is cut. The test against start keeps an empty
        // line from looking at the character before it.
        size_t cut = end > start && text[end - 1] == '\r' ? end - 1 : end;
        lines.push_back(text.substr(start, cut - start));
        if (nl == std::string::npos) {
            break;
        }
        // A text that ends in a line feed stops the loop here, so it adds no empty last line:
        // "A\r\nB\r\n" gives two lines.
        start = nl + 1;
    }
    return lines;
}

// Where a file lies: " (host PATH)", " (image FILE)" or nothing.
std::string placeOf(const MachineEvent& e) {
    if (!e.host.empty()) {
        return " (host " + e.host + ")";
    }
    return e.image.empty() ? "" : " (image " + e.image + ")";
}

// Past this many lines a side the files are shown as replaced whole rather
// than compared line by line.
constexpr size_t DIFF_LINES = 2000;

}  // namespace

namespace {

// The page a screen shows, and whether that is a line under a title bar.
std::string pageOf(const MachineEvent& screen, bool* underTitle) {
    std::vector<std::string> rows = eventScreenRows(screen);
    std::vector<std::string> text;
    for (const std::string& r : rows) {
        text.push_back(rowText(r));
    }
    // A title bar stands alone in the top row, a blank row under it.
    size_t from = 0;
    *underTitle = false;
    // Rows are compared after rowText, so a second row holding only frame characters counts as
    // blank too.
    if (text.size() > 2 && !text[0].empty() && text[1].empty()) {
        // When nothing stands below the bar, from stays 0 and underTitle false, and the bar's own
        // text is returned as the page.
        for (size_t i = 2; i < text.size(); ++i) {
            if (!text[i].empty()) {
                from = i;
                *underTitle = true;
                break;
            }
        }
    }
    for (size_t i = from; i < text.size(); ++i) {
        if (!text[i].empty()) {
            return cp437ToUtf8(text[i]);
        }
    }
    return "(a blank screen)";
}

// The screen as it stands, in the form of a key wait's.
MachineEvent currentScreen() {
    MachineEvent e;
    e.kind = EventKind::KeyWait;
    const uint8_t* video = videoMemory();
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        for (int col = 0; col < SCREEN_COLS; ++col) {
            // Each cell is a character byte followed by an attribute byte, hence the factor 2; the
            // attributes are left out.
            e.text += static_cast<char>(video[(row * SCREEN_COLS + col) * 2]);
        }
        e.text += '\n';
    }
    return e;
}

}  // namespace

std::string pageLine(const MachineEvent& keyWait) {
    bool underTitle = false;
    return pageOf(keyWait, &underTitle);
}

// Without a title bar the answer is empty, which callers take as no page to report. pageLine, in
// contrast, gives some text for any screen.
std::string workingPageLine(const MachineEvent& screen) {
    bool underTitle = false;
    std::string page = pageOf(screen, &underTitle);
    return underTitle ? page : "";
}

std::string pageNow() {
    return workingPageLine(currentScreen());
}

// Compares the raw code-page lines and converts them to UTF-8 only for output. An edit script of
// one mark per line is built first, then cut into hunks; equal texts give just the two header
// lines.
std::vector<std::string> unifiedDiff(const std::string& name, bool existedBefore,
                                     const std::string& before, bool existsAfter,
                                     const std::string& after) {
    std::vector<std::string> a = dosLines(before);
    std::vector<std::string> b = dosLines(after);
    // The longest common subsequence, from the ends, for the edit script.
    std::vector<char> ops;  // ' ' kept, '-' removed, '+' added
    // At the limit the table has 2001 by 2001 two-byte cells, about 8 MB, and its longest length,
    // 2000, fits in uint16_t.
    if (a.size() <= DIFF_LINES && b.size() <= DIFF_LINES) {
        size_t n = a.size();
        size_t m = b.size();
        std::vector<std::vector<uint16_t>> lcs(n + 1, std::vector<uint16_t>(m + 1, 0));
        // lcs[i][j] is the length of the longest common subsequence of a from line i and b from
        // line j. Filling from the ends lets the walk below go forwards; the extra last row and
        // column stay 0 for an empty remainder.
        for (size_t i = n; i-- > 0;) {
            for (size_t j = m; j-- > 0;) {
                lcs[i][j] =
                    a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
            }
        }
        size_t i = 0;
        size_t j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && a[i] == b[j]) {
                ops.push_back(' ');
                ++i;
                // On a tie the removal goes first, so a changed line shows as '-' and then '+'.
                // The test of j == m must precede the table lookup, which would otherwise read
                // past the row.
                ++j;
            } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
                ops.push_back('-');
                ++i;
            } else {
                ops.push_back('+');
                ++j;
            }
        }
    } else {
        // All old lines go out and all new ones come in, even those that are equal.
        ops.assign(a.size(), '-');
        ops.insert(ops.end(), b.size(), '+');
    }
    std::vector<std::string> out;
    out.push_back("--- " + (existedBefore ? name + " (before)" : std::string("(none)")));
    out.push_back("+++ " + (existsAfter ? name + " (after)" : std::string("(none)")));
    // Hunks: changes less than seven kept lines apart go together, each hunk
    // with up to three kept lines before and after.
    constexpr size_t CONTEXT = 3;
    std::vector<size_t> lineA(ops.size() + 1, 0);  // lines of each side before ops[k]
    std::vector<size_t> lineB(ops.size() + 1, 0);
    // Running totals that serve twice: as line numbers for the hunk heads and as the index of the
    // line behind ops[x]. For the marks ' ', '-', '+' lineA runs 0, 1, 2, 2 and lineB 0, 1, 1, 2.
    for (size_t k = 0; k < ops.size(); ++k) {
        lineA[k + 1] = lineA[k] + (ops[k] != '+');
        lineB[k + 1] = lineB[k] + (ops[k] != '-');
    }
    size_t k = 0;
    while (k < ops.size()) {
        if (ops[k] == ' ') {
            ++k;
            continue;
        }
        size_t last = k;  // the last change of the hunk
        // The window moves along with last. After a change at 10, one at 17 has six kept lines
        // before it and joins the hunk; one at 18 starts its own.
        for (size_t x = k + 1; x < ops.size() && x <= last + 2 * CONTEXT + 1; ++x) {
            if (ops[x] != ' ') {
                last = x;
            }
        }
        // Cannot reach back into the previous hunk: if that one's last change was at 10, it ended
        // before 14, and the next change is at 18 or later, so this start is at least 15.
        size_t start = k >= CONTEXT ? k - CONTEXT : 0;
        size_t end = std::min(ops.size(), last + 1 + CONTEXT);
        size_t countA = lineA[end] - lineA[start];
        size_t countB = lineB[end] - lineB[start];
        char head[96];
        // A side with no lines gives the number of the line before it, not after: a new file of
        // two lines has the head "@@ -0,0 +1,2 @@".
        std::snprintf(head, sizeof head, "@@ -%zu,%zu +%zu,%zu @@", lineA[start] + (countA ? 1 : 0),
                      countA, lineB[start] + (countB ? 1 : 0), countB);
        out.push_back(head);
        for (size_t x = start; x < end; ++x) {
            if (ops[x] == '+') {
                out.push_back("+" + cp437ToUtf8(b[lineB[x]]));
            } else if (ops[x] == '-') {
                out.push_back("-" + cp437ToUtf8(a[lineA[x]]));
            } else {
                // A kept line is equal on both sides, so either index would do.
                out.push_back(" " + cp437ToUtf8(a[lineA[x]]));
            }
        }
        // What is skipped after the last change is kept lines only, so no change is lost.
        k = end;
    }
    return out;
}

namespace {

// A system file's change: a unified diff of its DOS text, or, where the host
// could not give one side, the side it gave whole and what it could not.
std::vector<std::string> systemFileLines(const MachineEvent& e) {
    std::string name = cp437ToUtf8(e.text);
    std::vector<std::string> lines = {"system file changed: " + name + placeOf(e)};
    auto add = [&](const std::string& line) { lines.push_back("  " + line); };
    if (!e.unreadableBefore && !e.unreadableAfter) {
        for (const std::string& l :
             unifiedDiff(name, e.existedBefore, e.before, e.existsAfter, e.after)) {
            add(l);
        }
        return lines;
    }
    // Lists one side in full, each line with the same mark. A file that did not exist gets the
    // head "(none)" and no lines.
    auto whole = [&](bool exists, const std::string& text, const char* head, const char* mark,
                     const char* side) {
        add(std::string(head) + (exists ? name + " (" + side + ")" : std::string("(none)")));
        for (const std::string& l : dosLines(exists ? text : "")) {
            add(mark + cp437ToUtf8(l));
        }
    };
    if (e.unreadableBefore) {
        add("the text before could not be read");
    } else {
        whole(e.existedBefore, e.before, "--- ", "-", "before");
    }
    if (e.unreadableAfter) {
        add("the text after could not be read");
    } else {
        whole(e.existsAfter, e.after, "+++ ", "+", "after");
    }
    return lines;
}

}  // namespace

// Gives the log lines for one event; an empty result means the event is not logged. dateSet is
// used only for the close of a written file, and write() collects it from earlier events.
std::vector<std::string> installLogLines(const MachineEvent& e, const std::string& dateSet) {
    char buf[160];
    const std::string text = cp437ToUtf8(e.text);
    switch (e.kind) {
        case EventKind::ProgramStart:
            return {"program started: " + text +
                    (e.detail.empty() ? "" : " " + cp437ToUtf8(e.detail)) +
                    (e.host.empty() ? "" : " (in " + e.host + ")")};
        case EventKind::ProgramEnd:
            if (!e.detail.empty()) {
                return {"program ended: " + text + " " + e.detail + ", ERRORLEVEL " +
                        std::to_string(e.code)};
            }
            return {"program ended: " + text + " with exit code " + std::to_string(e.code) +
                    (e.host.empty() ? "" : " (in " + e.host + ")")};
        case EventKind::ProgramNotRun:
            return {"program not run: " + cp437ToUtf8(e.detail)};
        case EventKind::ProgramNote:
            return {"program note: " + text + ": " + e.detail};
        case EventKind::KeyWait:
            return {"page: " + pageLine(e)};
        case EventKind::Key:
            std::snprintf(buf, sizeof buf, "key: %s (0x%04X)",
                          keyScriptToken(static_cast<uint16_t>(e.code)).c_str(), e.code & 0xFFFF);
            return {buf};
        case EventKind::DiskChange:
            // The event counts disks from 0 and the log from 1, so disk 0 is written as "disk 1";
            // a negative number is an empty drive.
            if (e.disk < 0) {
                std::snprintf(buf, sizeof buf, "disk: drive %c: emptied", e.drive);
            } else {
                std::snprintf(buf, sizeof buf, "disk: disk %d in drive %c:", e.disk + 1, e.drive);
            }
            return {buf};
        case EventKind::CriticalError:
            std::snprintf(buf, sizeof buf, "critical error: drive %c: %s (code %d), answered %s",
                          e.drive ? e.drive : '?', criticalErrorName(e.code), e.code,
                          answerText(e.answer));
            // The parenthesis yields a std::string, so the plus joins text to buf instead of
            // moving a pointer.
            return {buf + (e.detail.empty() ? "" : ": " + e.detail)};
        case EventKind::SystemFile:
            return systemFileLines(e);
        case EventKind::FileOp:
            break;
    }
    std::string where = text + placeOf(e);
    const std::string renamedTo = e.op == FileOp::Rename ? cp437ToUtf8(e.detail) : "";
    // Failures are handled before the operation is looked at, so a failed open or read is logged
    // although a successful one gives no line.
    if (e.code != 0) {
        return {std::string("DOS error: ") + opName(e.op) + " " + text + ": " +
                dosErrorName(e.code) + " (" + std::to_string(e.code) + ")" +
                (e.op == FileOp::Rename ? " to " + renamedTo : "")};
    }
    switch (e.op) {
        case FileOp::Close:
            // Only a close whose answer is 1 is reported as a file written.
            if (e.answer != 1) {
                return {};
            }
            return {"file written: " + where + ", " + std::to_string(e.bytes) + " bytes, " +
                    (dateSet.empty() ? "date not set" : "date set " + dateSet)};
        case FileOp::Delete:
            return {"file deleted: " + where};
        case FileOp::Rename:
            return {"file renamed: " + text + " to " + renamedTo + placeOf(e)};
        case FileOp::Mkdir:
            return {"directory made: " + where};
        default:
            return {};
    }
}

std::string logEndLine(const std::string& howItEnded) {
    return "run ended: " + howItEnded;
}

// A log that finish() has not closed is closed here, without a "run ended" line.
InstallLog::~InstallLog() {
    if (file_) {
        close();
    }
}

// Needs an open file_. The listener and the signal's descriptor are taken away first, so that
// neither can write to a closed stream. False means that fclose failed, as it can when the last
// buffered bytes do not reach the disk.
bool InstallLog::close() {
    machineRemoveEventListener(&InstallLog::listen, this);
    signalEndSetLogFile(-1);
    bool whole = std::fclose(file_) == 0;
    file_ = nullptr;
    return whole;
}

// Any failure here leaves file_ null, which turns put() into a no-op, so the run continues with a
// warning and no log.
void InstallLog::start(const std::string& path) {
    path_ = path;
    followScreen_ = true;
    hostfile::Fault fault;
    file_ = hostfile::openStreamToWrite(path, hostfile::WriteMode::Append, &fault,
                                        hostfile::Devices::WrittenInPlace);
    if (!file_) {
        warn("cannot be opened");
        return;
    }
    if (!machineAddEventListener(&InstallLog::listen, this)) {
        warn("cannot follow the machine");
        std::fclose(file_);
        file_ = nullptr;
        return;
    }
    // A signal that ends the run writes the last line itself.
    signalEndSetLogFile(fileno(file_));
}

void InstallLog::listen(const MachineEvent& event, void* self) {
    static_cast<InstallLog*>(self)->write(event);
}

void InstallLog::write(const MachineEvent& e) {
    // A date is set while the file is open but belongs in the line of its close, so it waits here
    // under the handle; a later one for the same handle replaces it.
    if (e.kind == EventKind::FileOp && e.op == FileOp::SetTime && e.code == 0) {
        dateSet_[e.handle] = e.detail;
        return;
    }
    std::string date;
    if (e.kind == EventKind::FileOp && e.op == FileOp::Close) {
        auto it = dateSet_.find(e.handle);
        if (it != dateSet_.end()) {
            date = it->second;
            // DOS gives handle numbers out again, so a date left here would turn up on the next
            // file with that number.
            dateSet_.erase(it);
        }
    }
    std::vector<std::string> lines = installLogLines(e, date);
    if (e.kind == EventKind::KeyWait) {
        // Remembered so that file operations under the same page do not log it a second time.
        lastPage_ = pageLine(e);
    } else if (followScreen_ && e.kind == EventKind::FileOp && !lines.empty()) {
        // A page shown while the program works, without a key wait of its own.
        std::string page = pageNow();
        if (!page.empty() && page != lastPage_) {
            lastPage_ = page;
            // The page goes ahead of the operation that was seen under it, and both get the same
            // time.
            lines.insert(lines.begin(), "page: " + page);
        }
    }
    put(e.timeUs, lines);
}

void InstallLog::finish(const std::string& howItEnded,
                        const std::vector<std::string>& stoppedUpdates) {
    if (file_) {
        using namespace std::chrono;
        std::vector<std::string> lines;
        for (const std::string& note : stoppedUpdates) {
            lines.push_back("update stopped: " + note);
        }
        // Comes after the notes on stopped updates, so that it is the last line of the log.
        lines.push_back(logEndLine(howItEnded));
        put(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count(), lines);
    }
    // Tested again because put() closes the file itself when a write fails.
    if (file_ && !close()) {
        warn("could not be written whole");
    }
    // Comes last so that a warning held back until now, even one from the close just above, still
    // reaches stderr.
    holdWarnings(false);
}

// One string is enough for what is held, as warn() speaks only once per log.
void InstallLog::holdWarnings(bool hold) {
    held_ = hold;
    if (!held_ && !heldWarning_.empty()) {
        std::fputs(heldWarning_.c_str(), stderr);
        heldWarning_.clear();
    }
}

void InstallLog::put(int64_t timeUs, const std::vector<std::string>& lines) {
    if (!file_ || lines.empty()) {
        return;
    }
    // Event times are microseconds since the epoch: 12,345,678 gives 12 seconds here and 345
    // milliseconds below, the rest being cut off.
    std::time_t seconds = static_cast<std::time_t>(timeUs / 1000000);
    std::tm local;
    localtime_r(&seconds, &local);
    char stamp[40];
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // n is the length strftime wrote, so the milliseconds overwrite its terminating null.
    std::snprintf(stamp + n, sizeof stamp - n, ".%03d", static_cast<int>(timeUs / 1000 % 1000));
    // Whole in the file before a signal's own last line can come after it.
    SignalHold hold;
    for (const std::string& line : lines) {
        std::fprintf(file_, "%s %s\n", stamp, line.c_str());
    }
    // Flushing after each event shows a full disk at once; ferror also catches a fprintf that
    // failed before the flush.
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        warn("could not be written");
        // The installation goes on without its log.
        close();
    }
}

void InstallLog::warn(const char* what) {
    if (!warned_) {
        std::string line =
            "kinstall: warning: the log " + path_ + " " + what + "; the installation goes on\n";
        if (held_) {
            heldWarning_ = line;
        } else {
            std::fputs(line.c_str(), stderr);
        }
        // Set for a held warning as well, so later troubles with the log add nothing.
        warned_ = true;
    }
}
