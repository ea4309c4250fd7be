// The ending by a signal: state prepared in fixed buffers, and a handler that
// reads it with system calls alone.
//
// Why the handler does the work itself rather than setting a flag for the
// program to act on at its next safe point: the program may be anywhere when
// the signal comes, waiting on the terminal, on DOSBox or on a slow disk, and
// the user's Ctrl-C must end it at once, as it always has.  So the handler
// may only read what is ready: every buffer here is written with the signals
// blocked (SignalHold), which makes each update whole as the handler sees it,
// and a log line the program writes cannot be cut into by the handler's own.
// The handler uses write, kill, waitpid, the *at calls and getdents64 for the
// folders, ioctl for the terminal's width and clock_gettime for the stamp:
// system calls, no allocation, no stdio, no C++ object.
#include "platform/pc/signal_end.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace {

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int SIGNAL_COUNT = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0];

struct sigaction actionsBefore[SIGNAL_COUNT];
bool handled[SIGNAL_COUNT];
pid_t owner = 0;
std::atomic<int> ending{0};

void (*restoreStep)() = nullptr;

// A piece of text of a fixed room, cut at its last whole line when the text
// is longer.
template <size_t N>
struct Text {
    char bytes[N];
    size_t length = 0;
    void set(const std::string& s) {
        size_t n = s.size();
        if (n > N) {
            n = N;
            while (n > 0 && s[n - 1] != '\n') {
                --n;
            }
        }
        std::memcpy(bytes, s.data(), n);
        length = n;
    }
    // The same, a line end put after a last line that lacks one.
    void setLines(const std::string& s) { set(s.empty() || s.back() == '\n' ? s : s + "\n"); }
};

int closingFd = -1;
Text<256> closingLead;
Text<32768> closingText;
int logFd = -1;
Text<4096> logLine;
long utcOffsetSeconds = 0;  // of local time, when the line was set

struct Folder {
    bool used = false;
    char path[PATH_MAX];
    Text<1024> removed;
    Text<1024> left;
};
constexpr int FOLDER_SLOTS = 8;
Folder folders[FOLDER_SLOTS];

pid_t child = 0;

// ---- what the handler calls ---------------------------------------------------

// Output gathered into a buffer of its own, written when full.
struct Out {
    int fd;
    char buf[4096];
    size_t used = 0;
    explicit Out(int f) : fd(f) {}
    void put(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (used == sizeof buf) {
                flush();
            }
            buf[used++] = s[i];
        }
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void flush() {
        writeWhole(fd, buf, used);
        used = 0;
    }
};

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool isSeparator(char c) {
    return c == '/' || c == '\\' || c == ' ';
}

// Where a line goes on after a break: further in than any line of its own.
constexpr size_t CONTINUED = 4;

// One line (no '\n') broken at `width` columns, a column a character: after
// a slash or a backslash, before a blank, which then opens the next piece.
void putWrapped(Out& out, const char* line, size_t len, int width) {
    size_t at = 0;
    size_t lead = 0;  // the indent of this piece
    while (true) {
        size_t room = width > 0 && static_cast<size_t>(width) > lead
                          ? static_cast<size_t>(width) - lead
                          : SIZE_MAX;
        // The bytes of the next `room` characters.
        size_t end = at;
        size_t columns = 0;
        while (end < len && columns < room) {
            ++end;
            while (end < len && isContinuationByte(line[end])) {
                ++end;
            }
            ++columns;
        }
        if (end >= len) {
            out.put(line + at, len - at);
            return;
        }
        // The last break the piece allows, or mid-word when it has none.
        size_t cut = end;
        while (cut > at + 1 && !(line[cut] == ' ' || isSeparator(line[cut - 1]))) {
            --cut;
        }
        if (line[cut] != ' ' && !isSeparator(line[cut - 1])) {
            cut = end;
        }
        if (line[cut - 1] == ' ') {
            while (cut > at + 1 && line[cut - 1] == ' ') {
                --cut;
            }
        }
        out.put(line + at, cut - at);
        out.put("\n", 1);
        lead = CONTINUED;
        for (size_t i = 0; i < lead; ++i) {
            out.put(" ", 1);
        }
        at = cut;
    }
}

int terminalWidth(int fd) {
    struct winsize size;
    if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

// The text with its marks filled in, as lines wrapped to the fd's width.
void putText(Out& out, const char* text, size_t len, const char* name, const char* status,
             int width) {
    char line[2048];
    size_t used = 0;
    auto endLine = [&](bool newline) {
        putWrapped(out, line, used, width);
        if (newline) {
            out.put("\n", 1);
        }
        used = 0;
    };
    auto add = [&](const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (used == sizeof line) {
                endLine(false);
            }
            line[used++] = s[i];
        }
    };
    for (size_t i = 0; i < len; ++i) {
        char c = text[i];
        if (c == '\n') {
            endLine(true);
        } else if (c == SIGNAL_NAME_MARK) {
            add(name, std::strlen(name));
        } else if (c == SIGNAL_STATUS_MARK) {
            add(status, std::strlen(status));
        } else {
            add(&c, 1);
        }
    }
    if (used > 0) {
        endLine(false);
    }
}

// Removes what a folder holds, then the folder; false when something stays.
// Directories deeper than this are left.
constexpr int REMOVE_DEPTH = 48;

bool removeTree(int parent, const char* name, int depth) {
    if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) {
        return true;
    }
    if (errno != EISDIR && errno != EPERM) {
        return false;
    }
    if (depth >= REMOVE_DEPTH) {
        return false;
    }
    int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return false;
    }
    bool whole = true;
    // Each pass removes what it lists; the directory is read again from its
    // start until a pass finds nothing but "." and "..", or removes nothing.
    for (int pass = 0; pass < 1000; ++pass) {
        char buf[2048];
        lseek(dir, 0, SEEK_SET);
        bool any = false;
        bool removedSome = false;
        for (;;) {
            long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            for (long at = 0; at < n;) {
                // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
                unsigned short reclen;
                std::memcpy(&reclen, buf + at + 16, sizeof reclen);
                const char* entry = buf + at + 19;
                at += reclen;
                if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) {
                    continue;
                }
                any = true;
                if (removeTree(dir, entry, depth + 1)) {
                    removedSome = true;
                } else {
                    whole = false;
                }
            }
        }
        if (!any || !removedSome) {
            break;
        }
    }
    close(dir);
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 && whole;
}

void putDecimal(char* to, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        to[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// "YYYY-MM-DD HH:MM:SS.mmm " of now, in the local time the line was set in.
void stampNow(char out[24]) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long seconds = static_cast<long long>(now.tv_sec) + utcOffsetSeconds;
    long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    long long secs = seconds - days * 86400;
    // Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    unsigned year = static_cast<unsigned>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    putDecimal(out, year, 4);
    out[4] = '-';
    putDecimal(out + 5, month, 2);
    out[7] = '-';
    putDecimal(out + 8, day, 2);
    out[10] = ' ';
    putDecimal(out + 11, static_cast<unsigned>(secs / 3600), 2);
    out[13] = ':';
    putDecimal(out + 14, static_cast<unsigned>(secs / 60 % 60), 2);
    out[16] = ':';
    putDecimal(out + 17, static_cast<unsigned>(secs % 60), 2);
    out[19] = '.';
    putDecimal(out + 20, static_cast<unsigned>(now.tv_nsec / 1000000), 3);
    out[23] = ' ';
}

const char* nameOf(int sig) {
    switch (sig) {
        case SIGINT:
            return "Ctrl-C (SIGINT)";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGQUIT:
            return "SIGQUIT";
        default:
            return "a signal";
    }
}

// Every step of the ending, once.
void endSteps(int sig) {
    if (ending.exchange(1) != 0) {
        return;
    }
    if (child > 0) {
        kill(-child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (restoreStep) {
        restoreStep();
    }
    bool gone[FOLDER_SLOTS];
    for (int i = 0; i < FOLDER_SLOTS; ++i) {
        gone[i] = folders[i].used && removeTree(AT_FDCWD, folders[i].path, 0);
    }
    char status[8];
    int code = 128 + sig;
    putDecimal(status, static_cast<unsigned>(code), code >= 100 ? 3 : 2);
    status[code >= 100 ? 3 : 2] = 0;
    const char* name = nameOf(sig);
    if (closingFd >= 0) {
        int width = terminalWidth(closingFd);
        Out out(closingFd);
        out.put(closingLead.bytes, closingLead.length);
        if (closingText.length > 0) {
            putText(out, closingText.bytes, closingText.length, name, status, width);
        } else {
            out.put("kinstall: ended by ");
            out.put(name);
            out.put("\n");
        }
        for (int i = 0; i < FOLDER_SLOTS; ++i) {
            const Folder& f = folders[i];
            if (f.used) {
                const auto& said = gone[i] ? f.removed : f.left;
                putText(out, said.bytes, said.length, name, status, width);
            }
        }
        out.flush();
    }
    if (logFd >= 0 && logLine.length > 0) {
        char stamp[24];
        stampNow(stamp);
        Out out(logFd);
        out.put(stamp, sizeof stamp);
        putText(out, logLine.bytes, logLine.length, name, status, 0);
        out.flush();
    }
}

// The default action of the signal, unblocked, raised: the process ends by it.
[[noreturn]] void endBy(int sig) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void onSignal(int sig) {
    // A child between its fork and its exec has no ending of its own to tell.
    if (getpid() == owner) {
        endSteps(sig);
    }
    endBy(sig);
}

sigset_t endingSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ENDING_SIGNALS) {
        sigaddset(&set, sig);
    }
    return set;
}

thread_local int holdDepth = 0;
thread_local sigset_t heldFrom;

}  // namespace

void installUnignoredHandlers(const int* signals, int count, void (*handler)(int), int flags,
                              const sigset_t& mask, struct sigaction* previous, bool* installed) {
    for (int i = 0; i < count; ++i) {
        struct sigaction now;
        sigaction(signals[i], nullptr, &now);
        if (now.sa_handler == SIG_IGN) {
            installed[i] = false;
            continue;
        }
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = handler;
        sa.sa_mask = mask;
        sa.sa_flags = flags;
        installed[i] = sigaction(signals[i], &sa, &previous[i]) == 0;
    }
}

void signalEndInstall() {
    if (owner == getpid()) {
        return;
    }
    owner = getpid();
    // The others wait while one ends the program.
    installUnignoredHandlers(ENDING_SIGNALS, SIGNAL_COUNT, onSignal, 0, endingSet(), actionsBefore,
                             handled);
}

SignalHold::SignalHold() {
    if (holdDepth++ == 0) {
        sigset_t set = endingSet();
        sigprocmask(SIG_BLOCK, &set, &heldFrom);
    }
}

SignalHold::~SignalHold() {
    if (--holdDepth == 0) {
        sigprocmask(SIG_SETMASK, &heldFrom, nullptr);
    }
}

void signalEndSetRestore(void (*restore)()) {
    SignalHold hold;
    restoreStep = restore;
}

void signalEndSetClosingPlace(int fd, const std::string& lead) {
    SignalHold hold;
    closingFd = fd;
    closingLead.set(lead);
}

void signalEndSetClosingText(const std::string& text) {
    SignalHold hold;
    closingText.set(text);
}

void signalEndSetLogFile(int fd) {
    SignalHold hold;
    logFd = fd;
}

void signalEndSetLogLine(const std::string& line) {
    time_t now = time(nullptr);
    struct tm local;
    long offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
    SignalHold hold;
    utcOffsetSeconds = offset;
    logLine.setLines(line);
}

int signalEndAddFolder(const std::string& path, const std::string& removed,
                       const std::string& left) {
    if (path.empty() || path.size() >= PATH_MAX) {
        return -1;
    }
    SignalHold hold;
    for (int i = 0; i < FOLDER_SLOTS; ++i) {
        Folder& f = folders[i];
        if (!f.used) {
            std::memcpy(f.path, path.c_str(), path.size() + 1);
            f.removed.setLines(removed);
            f.left.setLines(left);
            f.used = true;
            return i;
        }
    }
    return -1;
}

void signalEndDropFolder(int slot) {
    if (slot < 0 || slot >= FOLDER_SLOTS) {
        return;
    }
    SignalHold hold;
    folders[slot].used = false;
}

void signalEndSetChild(pid_t pid) {
    SignalHold hold;
    child = pid;
}

void signalEndNow(int sig) {
    {
        SignalHold hold;
        endSteps(sig);
    }
    endBy(sig);
}

void writeWhole(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void writeWrappedText(int fd, const char* text, size_t len) {
    Out out(fd);
    putText(out, text, len, "", "", terminalWidth(fd));
    out.flush();
}
