/*
 * Turns the screen text stored with the latest key wait into a disk change and an Enter key.
 * waitKey looks at the last machine event; readMediaPrompt searches its rows for a known phrase
 * and a disk label, and the drive comes from the prompt or, failing that, from the program still
 * running. A wait that shows no such prompt goes on to the inner front end. The count in
 * unchanged_ carries over between calls, so that a prompt which keeps coming back ends the run.
 * The key wait must already be the last event when waitKey is called.
 */
#include "host/auto_disks.h"

#include <cctype>

#include "host/run_end.h"
#include "platform/dos/control.h"
#include "platform/pc/events.h"

namespace {

const char DISK_LABEL[] = "Kestrove Nimbra Installation Disk #";
// A BIOS key word: scan code 0x1C in the high byte, carriage return 0x0D in the low one.
constexpr uint16_t ENTER_KEY = 0x1C0D;

// Each prompt by words of its own that stand on one row of its pop-up.
struct PromptWords {
    MediaPrompt::Kind kind;
    const char* words;
};
const PromptWords PROMPTS[] = {
    {MediaPrompt::Insert, "Please insert the disk marked"},
    {MediaPrompt::Missing, "A file that is needed to complete the installation is missing"},
    {MediaPrompt::FloppyError, "An error occurred while the installation program was reading"},
};

// The label's number, read up to its last digit; false when none follows.
bool labelNumber(const std::string& row, int* disk) {
    size_t at = row.find(DISK_LABEL);
    if (at == std::string::npos) {
        return false;
    }
    size_t digits = at + sizeof DISK_LABEL - 1;
    size_t end = digits;
    // Five digits at most keep the value within 99999, so std::stoi cannot overflow and throw.
    while (end < row.size() && end - digits < 5 &&
           std::isdigit(static_cast<unsigned char>(row[end]))) {
        ++end;
    }
    if (end == digits) {
        return false;
    }
    *disk = std::stoi(row.substr(digits, end - digits));
    return true;
}

// "is inserted in drive A:": the drive of the floppy-error prompt.
char namedDrive(const std::vector<std::string>& rows) {
    static const char WORDS[] = "is inserted in drive ";
    for (const std::string& row : rows) {
        size_t at = row.find(WORDS);
        // Without a match this sum wraps around, which is harmless because the test of npos comes
        // before any use of it.
        size_t letter = at + sizeof WORDS - 1;
        if (at != std::string::npos && letter + 1 < row.size() && row[letter + 1] == ':' &&
            std::isalpha(static_cast<unsigned char>(row[letter]))) {
            return static_cast<char>(std::toupper(static_cast<unsigned char>(row[letter])));
        }
    }
    return 0;
}

// The drive the waiting program was started from, whose disks the prompts
// that name no drive ask for; the current drive at start when none is told.
char programDrive() {
    // Works as a stack: after A starts, B starts and B ends, A is on top again.
    std::vector<const MachineEvent*> running;
    for (const MachineEvent& e : machineEvents()) {
        if (e.kind == EventKind::ProgramStart) {
            running.push_back(&e);
        } else if (e.kind == EventKind::ProgramEnd && !running.empty()) {
            running.pop_back();
        }
    }
    if (!running.empty()) {
        const std::string& path = running.back()->text;
        if (path.size() > 1 && path[1] == ':' &&
            std::isalpha(static_cast<unsigned char>(path[0]))) {
            return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
        }
    }
    return machineProfile().currentDrive;
}

[[noreturn]] void stop(const std::string& why) {
    throw MachineHalt{STATUS_STOPPED_COPYING, "--auto-disks: " + why};
}

}  // namespace

bool readMediaPrompt(const std::vector<std::string>& rows, MediaPrompt* prompt) {
    bool labelled = false;
    const PromptWords* found = nullptr;
    for (const std::string& row : rows) {
        // The first label found keeps its number, as later rows are no longer parsed.
        labelled = labelled || labelNumber(row, &prompt->disk);
        for (const PromptWords& p : PROMPTS) {
            if (!found && row.find(p.words) != std::string::npos) {
                found = &p;
            }
        }
    }
    if (!labelled || !found) {
        return false;
    }
    prompt->kind = found->kind;
    prompt->drive = found->kind == MediaPrompt::FloppyError ? namedDrive(rows) : 0;
    return true;
}

bool AutoDisks::waitKey(uint16_t* biosKey) {
    const std::vector<MachineEvent>& events = machineEvents();
    MediaPrompt prompt;
    if (events.empty() || events.back().kind != EventKind::KeyWait ||
        !readMediaPrompt(eventScreenRows(events.back()), &prompt)) {
        unchanged_ = 0;
        return inner()->waitKey(biosKey);
    }
    char drive = prompt.drive ? prompt.drive : programDrive();
    std::string label = DISK_LABEL + std::to_string(prompt.disk);
    std::string in = std::string(" drive ") + drive + ":";
    int disks = dosDiskCount(drive);
    if (disks == 0) {
        stop("the installer asks for " + label + " in" + in + ", which is no floppy drive");
    }
    if (prompt.disk < 1 || prompt.disk > disks) {
        stop("the installer asks for " + label + ", and the set in" + in + " has " +
             std::to_string(disks) + (disks == 1 ? " disk" : " disks"));
    }
    // Labels count from 1 and the drive's disks from 0: disk #3 is index 2. The range check above
    // keeps the index valid.
    if (dosInsertedDisk(drive) != prompt.disk - 1) {
        dosInsertDisk(drive, prompt.disk - 1);
        unchanged_ = 0;
    } else if (prompt.kind == MediaPrompt::Insert) {
        unchanged_ = 0;
    } else if (++unchanged_ > 1) {
        // The disk asked for is in: answering again would ask again for good.
        stop(label + " is in" + in + " and the installer asks for it again: " +
             (prompt.kind == MediaPrompt::Missing ? "a file it needs is missing from it or damaged"
                                                  : "it cannot be read"));
    }
    *biosKey = ENTER_KEY;
    return true;
}
