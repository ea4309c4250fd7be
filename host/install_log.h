// The installation log: one time-stamped line for each event of the
// machine's record, appended to a file as the run goes.  The installer knows
// nothing of it; everything comes from what the machine recorded.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/pc/events.h"

// The lines an event gives, without their time stamp; none for events the
// log passes over (file opens, reads, dates set: a date goes with its file's
// close).  `dateSet` is the date set on the event's handle before its close.
std::vector<std::string> installLogLines(const MachineEvent& event, const std::string& dateSet);

// The page a screen shows, by its first line of text (frames left out): the
// first line under the title bar, or the title when nothing else is shown.
std::string pageLine(const MachineEvent& keyWait);

// The page of a screen the program works under without waiting for a key
// (the modifying page): its first line under the title bar; "" for a screen
// with no title bar or nothing under it, which names no page.
std::string workingPageLine(const MachineEvent& screen);
// The same of the screen as it stands now.
std::string pageNow();

// A unified diff of two DOS texts (CP437, CR LF), with three lines of context.
std::vector<std::string> unifiedDiff(const std::string& name, bool existedBefore,
                                     const std::string& before, bool existsAfter,
                                     const std::string& after);

// The log's last line without its time stamp: "run ended: " and how.
std::string logEndLine(const std::string& howItEnded);

class InstallLog {
   public:
    InstallLog() = default;
    ~InstallLog();
    InstallLog(const InstallLog&) = delete;
    InstallLog& operator=(const InstallLog&) = delete;

    // Opens the file to append to and starts listening to the machine.  A
    // file that cannot be opened is a warning on stderr, and no log.
    void start(const std::string& path);
    // The last lines: each update of a system file that stopped (the notes
    // of system_file_notes.h), then how the run ended.  Stops listening,
    // closes the file and says a warning held back.
    void finish(const std::string& howItEnded, const std::vector<std::string>& stoppedUpdates = {});
    // While the terminal shows the PC's screen a warning would be lost on it:
    // held back, it is said when the hold ends (or at finish).
    void holdWarnings(bool hold);

    // What the listener calls; public for the tests.
    void write(const MachineEvent& event);

   private:
    static void listen(const MachineEvent& event, void* self);
    // Lets go of the file: no more events, no last line from a signal.
    // False when what was written could not all reach it.
    bool close();
    void put(int64_t timeUs, const std::vector<std::string>& lines);
    void warn(const char* what);
    std::FILE* file_ = nullptr;
    std::string path_;
    bool warned_ = false;
    bool held_ = false;
    std::string heldWarning_;
    std::map<int, std::string> dateSet_;  // by handle, until its close
    bool followScreen_ = false;           // a log of a real run: the screen is the machine's
    std::string lastPage_;                // the page the log named last
};
