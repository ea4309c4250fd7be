// The machine's profile, its front end, and the end of a program.
#include "platform/pc/machine.h"

#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/pc/bios.h"
#include "platform/pc/console.h"

namespace {
FrontEnd* frontEnd = nullptr;
MachineProfile profile;
}  // namespace

void machineSetFrontEnd(FrontEnd* fe) {
    frontEnd = fe;
}
FrontEnd* machineFrontEnd() {
    return frontEnd;
}

const MachineProfile& machineProfile() {
    return profile;
}
MachineProfile& machineProfileMutable() {
    return profile;
}

void dosExit(int code) {
    throw ProgramExit{code & 0xFF};
}

void dosStdWrite(int handle, const char* text, size_t len) {
    consoleTeletype(text, len);
    if (frontEnd) {
        frontEnd->programOutput(handle, text, len);
    }
}

void dosAssertFail(const char* condition, const char* module, int line) {
    char message[512];
    int n = std::snprintf(message, sizeof message,
                          "Assertion failed: %s, file %s, line %d\nAbnormal program termination\n",
                          condition, module, line);
    if (n > 0) {
        dosStdWrite(2, message, std::strlen(message));
    }
    dosExit(3);
}

bool machineBoot(const MachineProfile& p, std::string* error) {
    profile = p;
    consoleBoot(p.mono ? VIDEO_MODE_MONO : VIDEO_MODE_COLOUR, 0x07);
    biosBoot();
    if (!dosBootDrives(p.drives, error)) {
        return false;
    }
    for (const auto& [name, value] : p.env) {
        dosSetEnv(name.c_str(), value.c_str());
    }
    int drive = p.currentDrive - 'A';
    dosSetDrive(drive);
    return true;
}
