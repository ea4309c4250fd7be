// The terminal front end: video memory drawn with ncursesw, keys decoded to
// BIOS key words, and the terminal given back on every way out.
#include "platform/frontends/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "platform/dos/control.h"
#include "platform/frontends/picture.h"
#include "platform/pc/console.h"
#include "platform/pc/cp437.h"
#include "platform/pc/signal_end.h"
#include "platform/pc/utf8.h"

namespace {

// ---- giving the terminal back ------------------------------------------------
// Everything here is prepared at start, so that a signal handler can put the
// terminal back with write() and tcsetattr() alone.

constexpr int TTY_FD = STDOUT_FILENO;
struct termios savedModes;
char restoreSequence[512];
size_t restoreLength = 0;
// 1 while the terminal is ours; the first restore takes it to 0.
std::atomic<int> armed{0};
pid_t ownerPid = 0;

// The crashes.  The signals that end a run (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) are signal_end.h's, which runs terminalRestore first.
constexpr int CAUGHT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int SIGNAL_COUNT = sizeof CAUGHT_SIGNALS / sizeof CAUGHT_SIGNALS[0];
struct sigaction previousActions[SIGNAL_COUNT];
bool installed[SIGNAL_COUNT];
std::string closingLead;

// A string capability of the terminal terminfo is set up for; nullptr when
// it has none.
const char* capability(const char* name) {
    char* cap = tigetstr(const_cast<char*>(name));
    return cap == reinterpret_cast<char*>(-1) ? nullptr : cap;
}

// A terminfo string without its padding ("$<5>"), which only tputs
// understands; "" for none.
std::string withoutPadding(const char* cap) {
    std::string out;
    for (const char* p = cap; p && *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

void appendRaw(const char* text) {
    for (const char* p = text; *p && restoreLength + 1 < sizeof restoreSequence; ++p) {
        restoreSequence[restoreLength++] = *p;
    }
}

void writeAll(const char* data, size_t len) {
    writeWhole(TTY_FD, data, len);
}

void onSignal(int sig) {
    int savedErrno = errno;
    terminalRestore();
    // SA_RESETHAND has put the default action back; raising again ends the
    // process by this signal, so the parent sees how it ended.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    errno = savedErrno;
}

void installSignalHandlers() {
    sigset_t none;
    sigemptyset(&none);
    installUnignoredHandlers(CAUGHT_SIGNALS, SIGNAL_COUNT, onSignal, SA_RESETHAND | SA_NODEFER,
                             none, previousActions, installed);
}

void removeSignalHandlers() {
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        if (installed[i]) {
            sigaction(CAUGHT_SIGNALS[i], &previousActions[i], nullptr);
            installed[i] = false;
        }
    }
}

// The terminal has gone (its window closed, the line hung up) and no key
// will ever come: the program ends as a hang-up ends it, even when SIGHUP is
// ignored, for reading on would only spin.  The log still gets its last line.
[[noreturn]] void endOnHangUp() {
    terminalRestore();
    signalEndNow(SIGHUP);
}

// After curses found nothing to read: whether the terminal has hung up, or,
// when it was waited for without a limit, has reached its end.
bool terminalGone(bool waitedForever) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) {
        return false;
    }
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        return true;
    }
    // Readable, yet a read without a time limit gave nothing: end of input.
    return waitedForever && (p.revents & POLLIN);
}

void restoreAtExit() {
    // A forked child leaving by exit() must not take the terminal from its parent.
    if (getpid() == ownerPid) {
        terminalRestore();
    }
}

// ---- the front end ---------------------------------------------------------------

constexpr int ESCAPE_DELAY_MS = 25;
// While the program runs, what it draws is shown at most this often: often
// enough for a moving bar, seldom enough to keep a slow line free.
constexpr std::chrono::milliseconds LIVE_INTERVAL{40};
constexpr char DISK_DRIVE = 'A';
// The smallest terminal the screen is usable on: all but row 1, which then
// goes to the title.
constexpr int MIN_LINES = SCREEN_ROWS - 1;

// How the terminal's title is set: terminfo's status-line strings where the
// terminal has them, else the xterm sequence on the terminals known to take it.
char titleStart[64];
char titleEnd[16];
char titleOff[32];  // clears a status line
bool titleKnown = false;

void copyCapability(const char* capName, char* to, size_t size) {
    const char* cap = capability(capName);
    std::snprintf(to, size, "%s", cap ? cap : "");
}

bool xtermLike(const char* term) {
    for (const char* prefix : {"xterm", "rxvt", "screen", "tmux", "vte", "gnome", "konsole",
                               "alacritty", "kitty", "foot", "st-", "wezterm"}) {
        if (std::strncmp(term, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

class TerminalFrontEnd : public FrontEnd {
   public:
    TerminalFrontEnd();
    bool waitKey(uint16_t* biosKey) override;
    void pollKeys() override;
    void refresh() override;
    void pause(int milliseconds) override;
    void machineEnds(int) override {
        if (live()) {
            draw(false);
        }
    }
    void invalidate() { valid_ = false; }
    // After terminalStop the front end stays (the machine may still hold it)
    // but touches the terminal no more, and no key comes from it.
    void retire() { retired_ = true; }

   private:
    struct Look {
        attr_t attrs;
        short pair;
        bool invisible;
    };
    void draw(bool waitUntilLargeEnough);
    void paint();
    void drawCells();
    void drawStatusLine(const std::string& text);
    void setTitle(const std::string& text);
    void showTooSmall();
    bool live() const { return !retired_ && armed.load() == 1; }
    bool largeEnough() const { return LINES >= MIN_LINES && COLS >= SCREEN_COLS; }
    // Reads what the terminal has sent; waits up to timeoutMs (-1: for ever)
    // for the first of it.  False when nothing came.
    bool readInput(int timeoutMs);
    void flushBytes(bool final);
    void handle(const kvterm::InputEvent& event);
    void act(const kvterm::InputEvent& event);
    short pairFor(int fg, int bg) const;

    int colours_ = 0;     // 0, 8 or 16: how many colours the attributes may use
    Look looks_[2][256];  // [mono screen][attribute]
    uint8_t shown_[SCREEN_COLS * SCREEN_ROWS * 2];
    bool valid_ = false;
    int shownMode_ = -1;
    uint64_t shownGeneration_ = 0;
    std::string shownStatus_;
    std::string shownTitle_;
    int shownLines_ = 0, shownCols_ = 0;
    int top_ = 0;  // the first PC row shown
    bool tooSmallShown_ = false;
    std::deque<uint16_t> typed_;
    std::vector<uint8_t> bytes_;
    // What was typed while the screen could not be shown, done when it can.
    std::deque<kvterm::InputEvent> held_;
    bool holding_ = false;
    bool retired_ = false;
    bool painting_ = false;
    std::chrono::steady_clock::time_point lastPaint_;

   public:
    // Ctrl-F6: where the pictures go, who hears of them, what became of the last.
    std::string pictureDir;
    void (*pictureTaken)(void*) = nullptr;
    void* pictureContext = nullptr;

   private:
    void takePicture();
    int pictures_ = 0;
    std::string pictureNote_;
};

TerminalFrontEnd* frontEnd = nullptr;
std::vector<std::unique_ptr<TerminalFrontEnd>> retiredFrontEnds;
SCREEN* cursesScreen = nullptr;

TerminalFrontEnd::TerminalFrontEnd() {
    if (has_colors() && start_color() == OK) {
        if (COLORS >= 16 && COLOR_PAIRS >= 128) {
            colours_ = 16;
        } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
            colours_ = 8;
        }
    }
    if (colours_) {
        // Pair 0 is light grey on black, the PC's 0x07, so that every one of
        // the 8x8 pairs fits in the 64 an 8-colour terminal has.
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        for (int bg = 0; bg < 8; ++bg) {
            for (int fg = 0; fg < colours_; ++fg) {
                short pair = pairFor(fg, bg);
                if (pair != 0) {
                    init_pair(pair, static_cast<short>(fg), static_cast<short>(bg));
                }
            }
        }
    }
    for (int mono = 0; mono < 2; ++mono) {
        for (int a = 0; a < 256; ++a) {
            kvterm::CellStyle s = kvterm::cellStyle(static_cast<uint8_t>(a), mono != 0, colours_);
            Look& look = looks_[mono][a];
            look.attrs = (s.bold ? A_BOLD : 0) | (s.underline ? A_UNDERLINE : 0) |
                         (s.reverse ? A_REVERSE : 0);
            look.pair = s.fg >= 0 ? pairFor(s.fg, s.bg) : 0;
            look.invisible = s.invisible;
        }
    }
}

short TerminalFrontEnd::pairFor(int fg, int bg) const {
    int count = colours_ * 8;
    int index = bg * colours_ + fg;
    return static_cast<short>((index - COLOR_WHITE + count) % count);
}

void TerminalFrontEnd::showTooSmall() {
    werase(stdscr);
    char size[80];
    std::snprintf(size, sizeof size, "It is %dx%d and needs at least 80x24 (80x25 shows it all).",
                  COLS, LINES);
    const char* message[] = {"The terminal is too small for the PC's screen.", size,
                             "Keys typed now are kept until it shows again.",
                             "Ctrl-C ends kinstall."};
    constexpr int count = sizeof message / sizeof message[0];
    int first = LINES > count ? (LINES - count) / 2 : 0;
    for (int i = 0; i < count && first + i < LINES; ++i) {
        int len = static_cast<int>(std::strlen(message[i]));
        int col = len < COLS ? (COLS - len) / 2 : 0;
        mvwaddnstr(stdscr, first + i, col, message[i], COLS);
    }
    curs_set(0);
    wrefresh(stdscr);
    tooSmallShown_ = true;
    valid_ = false;
}

void TerminalFrontEnd::draw(bool waitUntilLargeEnough) {
    if (!largeEnough()) {
        showTooSmall();
        if (!waitUntilLargeEnough) {
            return;
        }
        // Keys typed at a screen nobody can see wait until it shows again.
        holding_ = true;
        while (!largeEnough()) {
            if (readInput(-1)) {
                showTooSmall();
            }
        }
        holding_ = false;
    }
    if (!held_.empty()) {
        std::deque<kvterm::InputEvent> held;
        held.swap(held_);
        for (const kvterm::InputEvent& event : held) {
            act(event);
        }
    }
    paint();
}

// While the program runs: the screen as it stands, when there is something
// new and the last paint is long enough ago.  Nothing here reads keys, acts
// on them or waits, for the program is in the middle of its work.
void TerminalFrontEnd::refresh() {
    if (!live() || painting_ || !largeEnough() || !held_.empty()) {
        return;
    }
    if (valid_ && consoleGeneration() == shownGeneration_ && consoleVideoMode() == shownMode_) {
        return;
    }
    if (std::chrono::steady_clock::now() - lastPaint_ < LIVE_INTERVAL) {
        return;
    }
    paint();
}

void TerminalFrontEnd::paint() {
    painting_ = true;
    int col, row;
    consoleCursorScreenPos(&col, &row);
    bool titleBar = kvterm::isTitleBar(videoMemory());
    int top = kvterm::firstRowShown(LINES, titleBar, row);
    if (LINES != shownLines_ || COLS != shownCols_ || tooSmallShown_ || top != top_) {
        top_ = top;
        shownLines_ = LINES;
        shownCols_ = COLS;
        tooSmallShown_ = false;
        valid_ = false;
    }
    if (!valid_) {
        werase(stdscr);
        clearok(stdscr, TRUE);
        shownStatus_.clear();
    }
    if (!valid_ || consoleGeneration() != shownGeneration_ || consoleVideoMode() != shownMode_) {
        drawCells();
    }
    std::string drive = kvterm::driveLine(dosDiskCount(DISK_DRIVE), dosInsertedDisk(DISK_DRIVE),
                                          !pictureDir.empty());
    if (!pictureNote_.empty()) {
        drive = pictureNote_;
    }
    drawStatusLine(drive);
    int shape = consoleCursorShape();
    bool cursorShown = shape != CURSOR_HIDDEN && row - 1 >= top_;
    if (row - 1 >= top_) {
        wmove(stdscr, row - 1 - top_, col - 1);
    }
    curs_set(!cursorShown ? 0 : shape == CURSOR_SOLID ? 2 : 1);
    wrefresh(stdscr);
    // Row 1 hidden on an installer page: its text goes to the title.
    std::string hiddenTitle;
    if (top_ > 0 && titleBar) {
        const uint8_t* video = videoMemory();
        for (int c = 0; c < SCREEN_COLS; ++c) {
            uint8_t ch = video[c * 2];
            char32_t u = ch < 0x20 ? U' ' : cp437Unicode(ch);
            utf8Append(&hiddenTitle, u);
        }
        size_t b = hiddenTitle.find_first_not_of(' ');
        hiddenTitle = b == std::string::npos ? "" : hiddenTitle.substr(b);
        hiddenTitle.erase(hiddenTitle.find_last_not_of(' ') + 1);
    }
    setTitle(kvterm::titleText({hiddenTitle, drive}));
    lastPaint_ = std::chrono::steady_clock::now();
    painting_ = false;
}

void TerminalFrontEnd::setTitle(const std::string& text) {
    std::string title = text.empty() ? "kinstall" : text;
    if (!titleKnown || title == shownTitle_) {
        return;
    }
    shownTitle_ = title;
    // After wrefresh curses has written all it had, so this goes out in order.
    std::string out = std::string(titleStart) + title + titleEnd;
    writeAll(out.data(), out.size());
}

void TerminalFrontEnd::drawCells() {
    const uint8_t* video = videoMemory();
    int mode = consoleVideoMode();
    bool all = !valid_ || mode != shownMode_;
    const Look* looks = looks_[mode == VIDEO_MODE_MONO ? 1 : 0];
    for (int row = top_; row < SCREEN_ROWS && row - top_ < LINES; ++row) {
        for (int col = 0; col < SCREEN_COLS; ++col) {
            int at = (row * SCREEN_COLS + col) * 2;
            if (!all && video[at] == shown_[at] && video[at + 1] == shown_[at + 1]) {
                continue;
            }
            const Look& look = looks[video[at + 1]];
            wchar_t text[2] = {
                look.invisible ? L' ' : static_cast<wchar_t>(cp437Unicode(video[at])), 0};
            cchar_t cell;
            setcchar(&cell, text, look.attrs, look.pair, nullptr);
            // The bottom-right cell of an 80x25 terminal cannot move the
            // cursor on; curses reports that, the cell is drawn all the same.
            mvwadd_wch(stdscr, row - top_, col, &cell);
        }
    }
    std::memcpy(shown_, video, sizeof shown_);
    shownGeneration_ = consoleGeneration();
    shownMode_ = mode;
    valid_ = true;
}

void TerminalFrontEnd::drawStatusLine(const std::string& text) {
    int at = SCREEN_ROWS - top_;
    if (LINES <= at || text == shownStatus_) {
        return;
    }
    shownStatus_ = text;
    wmove(stdscr, at, 0);
    wclrtoeol(stdscr);
    mvwaddnstr(stdscr, at, 0, text.c_str(), COLS);
}

void TerminalFrontEnd::act(const kvterm::InputEvent& event) {
    int count = dosDiskCount(DISK_DRIVE);
    if (event.kind != kvterm::InputKind::Picture && event.kind != kvterm::InputKind::Resize) {
        pictureNote_.clear();  // said once, until the next key
    }
    switch (event.kind) {
        case kvterm::InputKind::Key:
            typed_.push_back(event.bios);
            return;
        case kvterm::InputKind::CycleDisk:
            if (count > 0) {
                dosInsertDisk(DISK_DRIVE,
                              kvterm::nextDiskForCycle(count, dosInsertedDisk(DISK_DRIVE)));
            }
            break;
        case kvterm::InputKind::EjectDisk:
            if (count > 0) {
                dosEjectDisk(DISK_DRIVE);
            }
            break;
        case kvterm::InputKind::InsertDisk:
            if (event.disk >= 1 && event.disk <= count) {
                dosInsertDisk(DISK_DRIVE, event.disk - 1);
            }
            break;
        case kvterm::InputKind::Picture:
            takePicture();
            break;
        case kvterm::InputKind::Resize:
            return;
    }
    draw(false);
}

void TerminalFrontEnd::takePicture() {
    if (pictureDir.empty()) {
        return;
    }
    char name[32];
    std::snprintf(name, sizeof name, "shot-%02d.png", ++pictures_);
    std::string error;
    if (writeScreenPicture(pictureDir + "/" + name, &error)) {
        pictureNote_ = std::string("Picture saved: ") + name;
        if (pictureTaken) {
            pictureTaken(pictureContext);
        }
    } else {
        pictureNote_ = "No picture: " + error;
    }
}

void TerminalFrontEnd::handle(const kvterm::InputEvent& event) {
    if (event.kind == kvterm::InputKind::Resize) {
        valid_ = false;
    } else if (holding_ || !largeEnough()) {
        held_.push_back(event);
    } else {
        act(event);
    }
}

void TerminalFrontEnd::flushBytes(bool final) {
    std::vector<kvterm::InputEvent> events;
    size_t used = kvterm::decodeBytes(bytes_.data(), bytes_.size(), final, &events);
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<long>(used));
    for (const auto& e : events) {
        handle(e);
    }
}

bool TerminalFrontEnd::readInput(int timeoutMs) {
    wtimeout(stdscr, timeoutMs);
    int ch = wgetch(stdscr);
    if (ch == ERR) {
        if (terminalGone(timeoutMs < 0)) {
            endOnHangUp();
        }
        return false;
    }
    for (;;) {
        if (ch >= 0 && ch < 256) {
            bytes_.push_back(static_cast<uint8_t>(ch));
        } else if (ch == KEY_MOUSE) {
            // curses took the start of a mouse report (the terminal's kmous)
            // and leaves the rest as bytes: given its start back, the report
            // is dropped whole with them.
            flushBytes(true);
            if (const char* start = capability("kmous")) {
                bytes_.insert(bytes_.end(), start, start + std::strlen(start));
            }
        } else {
            flushBytes(true);
            kvterm::InputEvent event;
            if (kvterm::decodeCursesKey(ch, keyname(ch), &event)) {
                handle(event);
            }
        }
        wtimeout(stdscr, 0);
        ch = wgetch(stdscr);
        if (ch != ERR) {
            continue;
        }
        flushBytes(false);
        if (bytes_.empty()) {
            break;
        }
        // The start of a sequence: the rest follows within the escape delay,
        // or it was a key of its own (a lone Esc).
        wtimeout(stdscr, ESCAPE_DELAY_MS);
        ch = wgetch(stdscr);
        if (ch == ERR) {
            flushBytes(true);
            break;
        }
    }
    return true;
}

bool TerminalFrontEnd::waitKey(uint16_t* biosKey) {
    if (!live()) {
        return false;
    }
    for (;;) {
        draw(true);
        if (!typed_.empty()) {
            *biosKey = typed_.front();
            typed_.pop_front();
            return true;
        }
        readInput(-1);
    }
}

void TerminalFrontEnd::pollKeys() {
    if (!live()) {
        return;
    }
    while (readInput(0)) {
    }
    while (!typed_.empty()) {
        keyboardPush(typed_.front());
        typed_.pop_front();
    }
}

void TerminalFrontEnd::pause(int milliseconds) {
    if (!live()) {
        return;
    }
    draw(true);
    napms(milliseconds);
}

}  // namespace

void terminalSetPictures(const std::string& dir, void (*taken)(void*), void* context) {
    if (frontEnd) {
        frontEnd->pictureDir = dir;
        frontEnd->pictureTaken = taken;
        frontEnd->pictureContext = context;
    }
}

namespace {

// Asks terminfo about the terminal: it must place the cursor; its title
// strings are kept for the drive line.  *pushTitle: the title is xterm's,
// kept on its stack.
bool probeTerminal(const char* term, bool* pushTitle, std::string* error) {
    // A terminal that cannot place the cursor would show nothing while keys
    // still act unseen: refused before anything is sent to it.
    int setupError = 0;
    if (setupterm(term, TTY_FD, &setupError) != OK) {
        *error = std::string("the terminal type ") + term + " is unknown to terminfo";
        return false;
    }
    bool addressable = capability("cup") != nullptr;
    copyCapability("tsl", titleStart, sizeof titleStart);
    copyCapability("fsl", titleEnd, sizeof titleEnd);
    copyCapability("dsl", titleOff, sizeof titleOff);
    del_curterm(cur_term);
    if (!addressable) {
        *error = std::string("the terminal type ") + term +
                 " cannot place the cursor; kinstall needs a full-screen terminal "
                 "(such as xterm, tmux or the Linux console)";
        return false;
    }
    // A status line addressed by column (a parameter) is no title.
    titleKnown = titleStart[0] != 0 && std::strchr(titleStart, '%') == nullptr;
    *pushTitle = false;
    if (!titleKnown && xtermLike(term)) {
        std::snprintf(titleStart, sizeof titleStart, "\033]2;");
        std::snprintf(titleEnd, sizeof titleEnd, "\007");
        titleKnown = true;
        *pushTitle = true;
    }
    return true;
}

// What gives the terminal back, made now so that a signal handler can send
// it: the modes curses set undone, the title as it was, and the lead of the
// closing lines.
void prepareRestore(bool pushTitle) {
    restoreLength = 0;
    for (const char* cap : {"rmkx", "sgr0", "op", "cnorm", "rmcup"}) {
        appendRaw(withoutPadding(capability(cap)).c_str());
    }
    // The title as it was: xterm keeps it on a stack; terminals with a status
    // line have a string that clears it.
    if (pushTitle) {
        writeAll("\033[22;2t", 7);
        appendRaw("\033[23;2t");
    } else if (titleKnown) {
        appendRaw(titleOff);
    }
    // Where the closing lines begin after the screen is given back: at the
    // start of a clean line, the rest of the screen cleared, for a terminal
    // resized meanwhile has its old output wherever the cursor comes back to.
    closingLead = "\r" + withoutPadding(capability("ed"));
}

// The keyboard as the PC's: every key at once, unechoed, with its codes.
void enterKeyModes() {
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    // Keys typed while the program works stay unread until it waits; curses
    // would otherwise put off every update of the screen until then.
    typeahead(-1);
    scrollok(stdscr, FALSE);
}

}  // namespace

FrontEnd* terminalStart(std::string* error) {
    if (frontEnd) {
        return frontEnd;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        *error = "the terminal front end needs a terminal on standard input and output";
        return nullptr;
    }
    if (tcgetattr(TTY_FD, &savedModes) != 0) {
        *error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
        return nullptr;
    }
    setlocale(LC_ALL, "");
    // CP437's glyphs need UTF-8; a plain C locale is taken to mean the usual one.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        setlocale(LC_CTYPE, "C.UTF-8");
    }
    set_escdelay(ESCAPE_DELAY_MS);
    const char* term = std::getenv("TERM");
    if (!term || !*term) {
        *error = "TERM is not set: the terminal's type is unknown";
        return nullptr;
    }
    bool pushTitle = false;
    if (!probeTerminal(term, &pushTitle, error)) {
        return nullptr;
    }
    cursesScreen = newterm(nullptr, stdout, stdin);
    if (!cursesScreen) {
        *error = std::string("curses cannot use the terminal type ") + term;
        return nullptr;
    }
    set_term(cursesScreen);
    prepareRestore(pushTitle);
    ownerPid = getpid();
    armed.store(1);
    installSignalHandlers();
    signalEndInstall();
    signalEndSetRestore(terminalRestore);
    static bool atexitDone = false;
    if (!atexitDone) {
        std::atexit(restoreAtExit);
        atexitDone = true;
    }
    enterKeyModes();
    frontEnd = new TerminalFrontEnd();
    return frontEnd;
}

void terminalRestore() {
    int expected = 1;
    if (!armed.compare_exchange_strong(expected, 0)) {
        return;
    }
    writeAll(restoreSequence, restoreLength);
    tcsetattr(TTY_FD, TCSANOW, &savedModes);
}

void terminalStop() {
    if (!frontEnd) {
        terminalRestore();
        return;
    }
    frontEnd->retire();
    if (armed.load() == 1) {
        endwin();
    }
    terminalRestore();
    removeSignalHandlers();
    signalEndSetRestore(nullptr);
    retiredFrontEnds.emplace_back(frontEnd);
    frontEnd = nullptr;
    delscreen(cursesScreen);
    cursesScreen = nullptr;
}

const std::string& terminalClosingLead() {
    return closingLead;
}

void terminalInvalidate() {
    if (frontEnd) {
        frontEnd->invalidate();
    }
}
