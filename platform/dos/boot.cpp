// DOS on the PC: booting it from a profile, and the end of a program.
#include <cstdio>
#include <cstring>

#include "platform/dos/control.h"
#include "platform/pc/bios.h"
#include "platform/pc/console.h"
#include "platform/pc/events.h"

// Leaves by an exception, so callers do not go on after it and their locals are destroyed on the
// way out. Only the low eight bits of the code are kept: 256 becomes 0 and -1 becomes 255.
void dosExit(int code) {
    throw ProgramExit{code & 0xFF};
}

void dosStdWrite(int handle, const char* text, size_t len) {
    consoleTeletype(text, len);
    if (machineFrontEnd()) {
        machineFrontEnd()->programOutput(handle, text, len);
    }
}

void dosStdWriteText(int handle, const char* text, size_t len) {
    // In pieces, so that a long text needs no buffer of its size.
    char out[256];
    size_t used = 0;
    for (size_t i = 0; i < len; ++i) {
        // One character can take two bytes, a line feed becoming CR LF, so the buffer is written
        // out while fewer than two are left.
        if (used + 2 > sizeof out) {
            dosStdWrite(handle, out, used);
            used = 0;
        }
        if (text[i] == '\n') {
            out[used++] = '\r';
        }
        out[used++] = text[i];
    }
    if (used > 0) {
        dosStdWrite(handle, out, used);
    }
}

void dosAssertFail(const char* condition, const char* module, int line) {
    char message[512];
    int n = std::snprintf(message, sizeof message,
                          "Assertion failed: %s, file %s, line %d\nAbnormal program termination\n",
                          condition, module, line);
    // A message too long for the buffer is cut, and n is then the length it would have had; strlen
    // gives what is really there.
    if (n > 0) {
        dosStdWriteText(2, message, std::strlen(message));
    }
    dosExit(3);
}

// Drives come before the environment and the current drive; if they cannot be set up, it returns
// false with neither of those set.
bool machineBoot(const MachineProfile& p, std::string* error) {
    machineProfileMutable() = p;
    machineEventsClear();
    consoleBoot(p.mono ? VIDEO_MODE_MONO : VIDEO_MODE_COLOUR, 0x07);
    biosBoot();
    if (!dosBootDrives(p.drives, error)) {
        return false;
    }
    for (const auto& [name, value] : p.env) {
        dosSetEnv(name.c_str(), value.c_str());
    }
    // Drives are numbered from 0 here, so 'C' gives 2.
    int drive = p.currentDrive - 'A';
    dosSetDrive(drive);
    return true;
}
