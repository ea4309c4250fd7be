// Programs of the emulated PC: a DOS command line is run by the command
// interpreter, which finds a program file and starts the program it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The entry of a program: arguments as DOS passes them (argv[0] is the
// program's own path).  A program ends by returning or through dosExit.
typedef int (*ProgramMain)(int argc, char** argv);

// Programs the machine knows, by the marker written in their program files.
void registerProgram(const char* marker, ProgramMain entry);
// The contents of a program file that starts the program with this marker.
std::string programFileImage(const char* marker);
// The marker of a program file's contents, or "" when it holds no known program.
std::string programMarkerOf(const std::string& contents);
// The entry registered under a marker, or nullptr.
ProgramMain registeredProgram(const std::string& marker);

// A real DOS program, not one of the PC's own: a .COM file that is not
// empty, or an .EXE whose MZ header holds together, that carries no
// stand-in's tag.  `head`: the file's first bytes (a kilobyte will do).
bool isDosProgram(const std::string& head, uint32_t fileSize, bool comFile);

// How a real DOS program's run outside the PC went.
struct ForeignRun {
    enum class Outcome {
        Ended,    // it ended by itself with `code`
        Stopped,  // it was stopped (a time limit); `code` is the errorlevel to go on with
        NotRun    // it could not be run; `why` says so in one line for the screen
    };
    Outcome outcome = Outcome::NotRun;
    int code = 0;
    std::string why;
};
// Runs a real DOS program: `path` its full DOS path, `tail` its command tail
// exactly as the command line has it (its leading blank included).  The
// runner records the program's start and end; the command interpreter says
// and records a program that could not be run.
typedef ForeignRun (*ForeignProgramRunner)(const std::string& path, const std::string& tail);
// The host sets the runner (nullptr: none; such a program cannot be run).
void setForeignProgramRunner(ForeignProgramRunner runner);
ForeignRun runForeignProgram(const std::string& path, const std::string& tail);

// Runs a program with arguments; returns its exit code.  Fresh program state
// (heap, open files, critical-error handler) as a DOS load gives.
int runProgram(ProgramMain entry, const std::string& path, const std::vector<std::string>& args);

// Runs a DOS command line as the command interpreter does: a program or a
// batch file.  Returns the exit code of the last program run (the errorlevel).
int shellRun(const std::string& commandLine);
