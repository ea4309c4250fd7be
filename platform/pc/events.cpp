// The machine's event record.
#include "platform/pc/events.h"

#include <chrono>

namespace {

// A run that never ends (a goto loop answered for hours) must not grow the
// record without bound: past this many events only the listener sees them.
constexpr size_t KEPT_EVENTS = 1u << 20;

std::vector<MachineEvent> events;
EventListener listener = nullptr;
void* listenerContext = nullptr;

struct Listener {
    EventListener call = nullptr;
    void* context = nullptr;
};
constexpr int MORE_LISTENERS = 6;
Listener more[MORE_LISTENERS];

}  // namespace

void eventRecord(MachineEvent event) {
    using namespace std::chrono;
    event.timeUs = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // In the record before the listeners hear of it, so that one that reads
    // the record (what a signal would say now) finds the event there.
    if (events.size() < KEPT_EVENTS) {
        events.push_back(event);
    }
    if (listener) {
        listener(event, listenerContext);
    }
    for (const Listener& l : more) {
        // A listener may remove itself; the copy keeps this call whole.
        Listener now = l;
        if (now.call) {
            now.call(event, now.context);
        }
    }
}

const std::vector<MachineEvent>& machineEvents() {
    return events;
}

void machineEventsClear() {
    events.clear();
}

void machineSetEventListener(EventListener l, void* context) {
    listener = l;
    listenerContext = context;
}

bool machineAddEventListener(EventListener l, void* context) {
    for (Listener& slot : more) {
        if (!slot.call) {
            slot = {l, context};
            return true;
        }
    }
    return false;
}

void machineRemoveEventListener(EventListener l, void* context) {
    for (Listener& slot : more) {
        if (slot.call == l && slot.context == context) {
            slot = Listener();
        }
    }
}

std::vector<std::string> eventScreenRows(const MachineEvent& keyWait) {
    std::vector<std::string> rows;
    size_t start = 0;
    const std::string& s = keyWait.text;
    while (start < s.size()) {
        size_t end = s.find('\n', start);
        if (end == std::string::npos) {
            end = s.size();
        }
        std::string row = s.substr(start, end - start);
        while (!row.empty() && row.back() == ' ') {
            row.pop_back();
        }
        rows.push_back(row);
        start = end + 1;
    }
    return rows;
}
