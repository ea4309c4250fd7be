// How kinstall ends by a signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT): it
// still tells the user and the log how the run ended and what was left
// where, removes what the run made only for itself, and then ends by that
// signal, so that the shell sees 128 + its number.
//
// A handler may run between any two instructions of the program, so it can
// build nothing: no allocation, no stdio, no C++ object.  Everything it says
// is prepared in advance, here, by those who know it, and updated as the run
// goes (the host at each event that changes what would be said; the terminal
// its restore; the DOSBox hand-off its process and its folder).  Each update
// runs with the signals blocked (SignalHold), so the handler finds every
// piece whole; the handler itself uses only system calls.
//
// What the handler does, in order: ends the child process group (DOSBox),
// restores the terminal, removes the folders registered for removal, writes
// the closing text (each NAME_MARK replaced by the signal's name and each
// STATUS_MARK by 128 + its number, then a line for each folder) to the
// front end's output, writes the log's last line with its time stamp, and
// raises the signal again with its default action.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

// Stand-ins the handler fills in: the signal's name ("SIGTERM", "Ctrl-C
// (SIGINT)") and kinstall's exit status by it ("143").
constexpr char SIGNAL_NAME_MARK = '\x01';
constexpr char SIGNAL_STATUS_MARK = '\x02';

// Installs the handler for each of the four signals that is not ignored
// (nohup leaves SIGHUP ignored, and it stays so).  Again is harmless.
void signalEndInstall();

// Sets `handler` (with `flags` and the signals of `mask` blocked while it
// runs) for each of the `count` signals that whoever started kinstall did
// not ignore: nohup's SIGHUP, a background job's SIGINT stay ignored.  The
// actions there were go to previous[i]; installed[i] says whether one was set.
void installUnignoredHandlers(const int* signals, int count, void (*handler)(int), int flags,
                              const sigset_t& mask, struct sigaction* previous, bool* installed);

// Blocks the four signals while it lives: what a handler reads is changed
// under one, and a write the handler must not cut into (a log line) is made
// under one.  Nests.
class SignalHold {
   public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
};

// The terminal's restore, run before anything is written; async-signal-safe.
// nullptr: none.
void signalEndSetRestore(void (*restore)());
// Where the closing text goes (a front end's output), and `lead`, written
// before it (on a terminal: the start of a clean line, the rest of the
// screen cleared).  fd -1: nothing is written.
void signalEndSetClosingPlace(int fd, const std::string& lead);
// The closing text, its lines wrapped as writeWrappedText does; "" says
// only "kinstall: ended by SIGNAL".
void signalEndSetClosingText(const std::string& text);
// The log's file and its last line without the time stamp ("run ended:
// ..."); fd -1 when there is no log (any longer).
void signalEndSetLogFile(int fd);
void signalEndSetLogLine(const std::string& line);

// A folder the run made for itself, removed with all it holds.  The line
// that says what became of it joins the closing text: `removed` when it is
// gone, `left` when some of it could not be removed ("" says nothing).
// Returns the slot for signalEndDropFolder, -1 when none is free or the
// path is too long (the folder is then only told as left).
int signalEndAddFolder(const std::string& path, const std::string& removed,
                       const std::string& left);
void signalEndDropFolder(int slot);
// A child process whose group is ended (SIGKILL) and waited for before the
// folders go; 0: none.
void signalEndSetChild(pid_t pid);

// The same ending without a signal having come (the terminal hung up): every
// step, then the end by `sig`, even when it is ignored.
[[noreturn]] void signalEndNow(int sig);

// Writes all of data to fd, going on after a partial write or an
// interruption; async-signal-safe.  Gives up at an error.
void writeWhole(int fd, const char* data, size_t len);

// Writes text to fd, async-signal-safe: on a terminal each line longer than
// its width is broken after a slash or a backslash or before a blank where
// there is one, and goes on four blanks in (no line of kinstall's own
// begins so), so that "\n    " taken out gives the line back.
void writeWrappedText(int fd, const char* text, size_t len);
