// What the DOSBox tests share: the DOS programs assembled from tests/dosprog,
// the skip when dosbox or nasm is missing, and reading what programs left.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dosbox/process.h"
#include "platform/pc/events.h"
#include "tests/support/host_files.h"

namespace dosboxtest {

// A program of tests/dosprog as the build assembled it; "" without nasm.
inline std::string dosprog(const std::string& name) {
    return kvtest::readHostFile(std::string(KV_BINARY_DIR) + "/dosprog/" + name);
}

// Skips the test, saying what is missing, unless dosbox is on PATH and the
// program was assembled.
#define NEED_DOSBOX_AND(program)                                                                   \
    if (dosbox::findExecutable("dosbox").empty()) {                                                \
        GTEST_SKIP() << "dosbox is not installed (scripts/deps.sh test installs it)";              \
    }                                                                                              \
    if (dosboxtest::dosprog(program).empty()) {                                                    \
        GTEST_SKIP() << "nasm is not installed (scripts/deps.sh test installs it), so " << program \
                     << " was not assembled";                                                      \
    }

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
