// The files of one hand-off to DOSBox, made without running it: the mount
// lines and the private configuration, the start-up batch file, the data file
// of the KVRUN helper, and the reading of what comes back.  Nothing the DOS
// side wrote (program path, tail, environment, directories) ever stands in a
// line DOSBox's shell reads: it all goes through the data file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dosbox {

// The names in the private folder, mounted in DOSBox as a drive of its own.
inline constexpr const char HELPER_NAME[] = "KVRUN.COM";
inline constexpr const char DATA_NAME[] = "RUN.DAT";
inline constexpr const char BATCH_NAME[] = "START.BAT";
inline constexpr const char EXIT_NAME[] = "EXIT.TXT";
inline constexpr const char SCREEN_NAME[] = "SCREEN.OUT";
inline constexpr const char NOEXEC_NAME[] = "NOEXEC.OUT";
inline constexpr const char NODRIVE_NAME[] = "NODRIVE.TXT";

enum class MountKind { Folder, FloppyFolder, FloppyImage, HardDiskImage };

struct Mount {
    char letter = 0;
    MountKind kind = MountKind::Folder;
    std::string host;  // the folder or the image file, an absolute host path
    // A hard-disk image: the geometry DOSBox counts its sectors by.
    unsigned sectorsPerTrack = 0;
    unsigned heads = 0;
    unsigned cylinders = 0;
};

// The host path in double quotes, as a mount line takes it.  False, with the
// reason, for a path DOSBox cannot be given safely: one that is not absolute,
// or holds a quotation mark, a percent sign (its start-up lines expand
// variables), a redirection or pipe sign, or a control character.
bool quoteHostPath(const std::string& host, std::string* quoted, std::string* why);

// The line of DOSBox's start-up that mounts the drive ("mount C "/x"").
// False (with the reason) when the host path cannot be quoted.
bool mountLine(const Mount& mount, std::string* line, std::string* why);

struct Plan {
    std::vector<Mount> mounts;
    char privateLetter = 'Y';
    std::string privateFolder;  // host folder of the private drive
    std::string captures;       // where DOSBox's screen captures would go
    unsigned cycles = 20000;
};
// DOSBox's configuration: no sound, MIDI, joystick or serial ports, fixed
// cycles, and a start-up that mounts the drives and runs the start-up batch.
bool configText(const Plan& setup, std::string* text, std::string* why);

// The start-up batch file: checks that every drive is there, runs the helper,
// and writes the errorlevel it ends with (the program's exit code) to
// EXIT_NAME through an IF ERRORLEVEL chain.  DOS text, CR LF.
std::string startBatch(char privateLetter, const std::vector<char>& drives);

enum { SCREEN_BYTES = 4000, SCREEN_BACK_BYTES = SCREEN_BYTES + 7, TAIL_MAX = 126 };
// The KVRUN helper reads at most this much data.
enum { DATA_MAX = 16384 };

struct Start {
    std::string program;                   // full DOS path
    std::string tail;                      // the command tail, leading blank included
    std::vector<std::string> environment;  // NAME=value
    std::vector<std::string> directories;  // the current directory of each drive: "C:\KV"
    int currentDrive = 2;                  // 0 = A:
    std::string screen;                    // SCREEN_BYTES of video memory
    int cursorColumn = 0;                  // 0-based
    int cursorRow = 0;
    int cursorShape = 2;  // CURSOR_HIDDEN, CURSOR_SOLID or CURSOR_NORMAL
};
// The helper's data file.  False (with the reason) for what DOS could not
// start: a tail that is too long or holds a line break, a screen of the wrong
// size, or more than the helper reads.
bool helperData(const Start& start, char privateLetter, std::string* data, std::string* why);

// The text screen the program left behind, as the helper wrote it.
struct ScreenBack {
    std::string cells;  // SCREEN_BYTES
    int column = 0;     // 0-based
    int row = 0;
    int shape = 2;
    int mode = 3;
    int columns = 80;
    int rows = 25;
};
bool readScreenBack(const std::string& bytes, ScreenBack* screen);
// Only an 80 by 25 text mode fits the PC's screen.
bool fitsThePc(const ScreenBack& screen);

// The exit code in EXIT_NAME's text, or -1 when it holds none.
int readExitCode(const std::string& text);

}  // namespace dosbox
