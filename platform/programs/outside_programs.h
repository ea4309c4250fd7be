// Stand-ins for the programs outside the installer that the installation's
// batch files run: the installed backup program KVN.EXE (its hardware test)
// and the distribution disk's instdonn (deletes the test batch file).
#pragma once

// Registers both under their markers "KVN" and "INSTDONN", unless a program
// holds the marker already; calling it again changes nothing.
void registerOutsidePrograms();

// KVN.EXE macro: shows the hardware test running and ends with the exit code
// of the machine profile (0 passed, 3 or more failed).  MONOTST.KV must be in
// the current directory when it is named (exit code 3 otherwise); without an
// argument it writes a usage line and ends with 0.
int kvnMain(int argc, char** argv);
// instdonn _Please_ _delete_ PATH _repeat_ PATH: deletes PATH when the words
// are there and both paths agree (exit code 0); otherwise deletes nothing,
// says why and ends with 1.
int instdonnMain(int argc, char** argv);
