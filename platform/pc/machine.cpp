// The machine's profile and its front end.
#include "platform/pc/machine.h"

namespace {
// Held but never deleted here, so whoever sets it keeps it alive while it is set.
FrontEnd* frontEnd = nullptr;
MachineProfile profile;
}  // namespace

void machineSetFrontEnd(FrontEnd* fe) {
    frontEnd = fe;
}
FrontEnd* machineFrontEnd() {
    return frontEnd;
}
// Does nothing while no front end is set.
void machineRefresh() {
    if (frontEnd) {
        frontEnd->refresh();
    }
}

const MachineProfile& machineProfile() {
    return profile;
}
MachineProfile& machineProfileMutable() {
    return profile;
}
