// A headless run as one page of HTML: each screen drawn as a picture, the
// keys typed on it beneath, arrow keys to step from one to the next.  The
// page stands alone: its pictures are inline and it links to nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/frontends/headless.h"
#include "platform/frontends/picture.h"
#include "platform/frontends/replay.h"
#include "platform/pc/events.h"

// Base64 with padding, as a data: URL carries it.
std::string base64(const std::vector<uint8_t>& bytes);

// The text with &, <, > and " as entities.
std::string htmlEscape(const std::string& text);

// One screen of a run: its snapshot and what was typed while it was shown,
// as key-script tokens ("Enter", "\"C:\\KVN\"", "disk:A=2").
struct PageScreen {
    std::string name;  // the snapshot's file name: "01.txt", "exit.txt" at the end
    std::string snapshot;
    std::vector<std::string> typed;
};

// The whole page.  A screen whose snapshot cannot be drawn says why in place
// of its picture.  `typedBefore` is what was typed before the first screen.
// A URL fragment #screen-N opens it at screen N; #picture-N shows nothing but
// screen N's picture, at the page's top left corner with no margin.
std::string htmlPage(const std::string& title, const std::vector<PageScreen>& screens,
                     const std::vector<std::string>& typedBefore, const CellFont& font);

// Collects the screens of a headless run and the keys and disk changes
// between them; each snapshot goes on to the next sink, when there is one.
class PageCollector : public SnapshotSink {
   public:
    explicit PageCollector(SnapshotSink* next = nullptr) : next_(next) {}
    ~PageCollector() override;
    PageCollector(const PageCollector&) = delete;
    PageCollector& operator=(const PageCollector&) = delete;

    // Follows the machine's keys and disks from now on, for a page to be
    // written at path.  False with a message when the page's folder cannot
    // take it.
    bool start(const std::string& path, std::string* error);
    void stop();
    bool snapshot(const std::string& name, const std::string& text) override;
    // What the listener is given; public for the tests.
    void event(const MachineEvent& e);

    const std::vector<PageScreen>& screens() const { return screens_; }
    const std::vector<std::string>& typedBefore() const { return before_; }
    // Writes the page.  False with a message naming it.
    bool write(const std::string& title, std::string* error);

   private:
    static void listen(const MachineEvent& e, void* self);
    std::vector<std::string>& current() {
        return screens_.empty() ? before_ : screens_.back().typed;
    }
    SnapshotSink* next_;
    std::string path_;
    bool listening_ = false;
    std::vector<PageScreen> screens_;
    std::vector<std::string> before_;
    TypedTokens typed_{[this](const std::string& t) { current().push_back(t); }};
};
