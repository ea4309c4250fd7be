// The emulated PC as a whole: what a real machine would decide (its profile),
// the front end that shows its screen and types its keys, and the way a
// running DOS program ends.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum class EmsKind { None, Manager, Foreign, BadStatus };

struct DriveProfile {
    char letter = 'C';
    bool floppy = false;
    std::vector<std::string> disks;  // host folders; a hard disk has exactly one
    // Floppies: the write-protect tab of each disk (a disk without an entry
    // is writable).
    std::vector<bool> writeProtected;
    int inserted = 0;          // index into disks, -1 when the drive is empty
    std::string format;        // floppies: 360K, 720K, 1.2M, 1.44M
    uint64_t capacity = 0;     // hard disks: bytes, 0 = the host's free space
    unsigned clusterSize = 0;  // hard disks: bytes a cluster, 0 = chosen by capacity
    // Names by which entries of a hard disk's root folder are found whatever
    // their host names: an 8.3 DOS name, then the host entry (which may not
    // exist yet; creating the DOS name makes it).
    std::vector<std::pair<std::string, std::string>> aliases;
};

struct MachineProfile {
    int dosMajor = 6;
    int dosMinor = 22;
    bool mono = false;
    unsigned conventionalKb = 640;
    unsigned pspSegment = 0x1000;
    EmsKind ems = EmsKind::None;
    unsigned emsFreeKb = 0;
    bool xms = false;
    unsigned xmsTotalKb = 0;
    unsigned xmsLargestKb = 0;
    bool extended = false;  // BIOS INT 15h AH=88h supported
    unsigned extendedKb = 0;
    std::map<std::string, std::string> env;  // names upper-cased
    std::vector<DriveProfile> drives;
    int hardwareTestExit = 0;     // exit code of the backup program's test
    uint64_t heapLimit = 0;       // bytes the program heap may give, 0 = ample
    uint64_t dosMemoryLimit = 0;  // paragraphs DOS may give, 0 = ample
    char currentDrive = 'A';
    std::string commandLine = "A:\\INSTALL.BAT";
};

// A front end shows video memory and supplies keys.
class FrontEnd {
   public:
    virtual ~FrontEnd() = default;
    // Blocks until a key is typed; false when no key will ever come (a key
    // script used up), which halts the machine.
    virtual bool waitKey(uint16_t* biosKey) = 0;
    // Moves keys already typed into the keyboard buffer without blocking.
    virtual void pollKeys() {}
    // The program runs on, and video memory may have changed since the last
    // call.  A front end that shows the screen as the program draws it
    // brings it up to date now and then (the terminal at most every 40 ms);
    // before a wait, waitKey and pause show it at once.
    virtual void refresh() {}
    // Something is shown for a moment (a real terminal waits, headless does not).
    virtual void pause(int /*milliseconds*/) {}
    // Output of a DOS program to its standard output (1) or error output (2).
    virtual void programOutput(int /*handle*/, const char* /*text*/, size_t /*len*/) {}
    // The machine is about to end with this status.
    virtual void machineEnds(int /*status*/) {}
};

void machineSetFrontEnd(FrontEnd* frontEnd);
FrontEnd* machineFrontEnd();
// FrontEnd::refresh of the front end there is: the console calls it at each
// change of video memory and DOS at each file call, so that the screen is
// seen to move during long work such as a copy.
void machineRefresh();

// Thrown by dosExit: the running program has ended with this code.  The
// program's own code never catches it; the program loader does.
struct ProgramExit {
    int code;
};

// Thrown when the machine itself stops (no key will ever come).
struct MachineHalt {
    int status;
    std::string why;
};

const MachineProfile& machineProfile();
MachineProfile& machineProfileMutable();
