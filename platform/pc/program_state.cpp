// The registry of state that a program load starts afresh.
#include "platform/pc/program_state.h"

#include <vector>

namespace {

struct Entry {
    ProgramStartRoutine routine;  // with its context, or
    void* context;
    void (*plain)();  // a routine of its own
};

// A function-local table: modules register from their static initialisers,
// whose order across files is not known.
std::vector<Entry>& entries() {
    static std::vector<Entry> table;
    return table;
}

}  // namespace

void programStateRegister(ProgramStartRoutine routine, void* context) {
    entries().push_back({routine, context, nullptr});
}

void programStateRegister(void (*routine)()) {
    entries().push_back({nullptr, nullptr, routine});
}

void programStateResetAll() {
    for (const Entry& e : entries()) {
        if (e.plain) {
            e.plain();
        } else {
            e.routine(e.context);
        }
    }
}
