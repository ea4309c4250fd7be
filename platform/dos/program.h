// Programs of the emulated PC: a DOS command line is run by the command
// interpreter, which finds a program file and starts the program it holds.
#pragma once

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

// Runs a program with arguments; returns its exit code.  Fresh program state
// (heap, open files, critical-error handler) as a DOS load gives.
int runProgram(ProgramMain entry, const std::string& path, const std::vector<std::string>& args);

// Runs a DOS command line as the command interpreter does: a program or a
// batch file.  Returns the exit code of the last program run (the errorlevel).
int shellRun(const std::string& commandLine);
