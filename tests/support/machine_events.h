// Machine events as the listeners of the event record are given them, for
// tests that feed a listener by hand.
#pragma once

#include <cstdint>

#include "platform/pc/events.h"

namespace kvtest {

inline MachineEvent keyEvent(uint16_t key) {
    MachineEvent e;
    e.kind = EventKind::Key;
    e.code = key;
    return e;
}

inline MachineEvent waitEvent() {
    MachineEvent e;
    e.kind = EventKind::KeyWait;
    return e;
}

// disk: 0-based, -1 when the drive is emptied.
inline MachineEvent diskEvent(char drive, int disk) {
    MachineEvent e;
    e.kind = EventKind::DiskChange;
    e.drive = drive;
    e.disk = disk;
    return e;
}

}  // namespace kvtest
