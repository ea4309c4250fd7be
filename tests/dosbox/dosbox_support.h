// What the tests of real DOS programs share: reading what programs left.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/events.h"
#include "tests/support/host_files.h"

namespace dosboxtest {

// The lines of a DOS text, without their CR LF.
inline std::vector<std::string> crlfLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// The machine's events of one kind, in order.
inline std::vector<MachineEvent> eventsOf(EventKind kind) {
    std::vector<MachineEvent> out;
    for (const MachineEvent& e : machineEvents()) {
        if (e.kind == kind) {
            out.push_back(e);
        }
    }
    return out;
}

}  // namespace dosboxtest
