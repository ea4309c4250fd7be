// A headless run as one self-contained page of HTML.
#include "platform/frontends/html_page.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/hostfile/host_file.h"
#include "platform/pc/cp437.h"

namespace {

// One screen at a time once the script runs (every screen one after another
// without it); "picture" leaves nothing but one screen's picture, at the top
// left corner, as large as the window the page is shown in.
constexpr const char* STYLE = R"(
html, body { margin: 0; background: #1e1e1e; color: #ddd; font: 15px/1.45 sans-serif; }
header { padding: 12px 16px 4px; }
h1 { font-size: 18px; margin: 0 0 4px; }
header p { margin: 0; color: #aaa; }
.screen { padding: 8px 16px 20px; }
.screen h2 { font-size: 15px; font-weight: normal; color: #aaa; margin: 0 0 6px; }
.screen img { display: block; width: 720px; height: 400px; }
.typed { margin: 8px 0 0; }
.typed kbd { font: 13px monospace; background: #333; border: 1px solid #555;
  border-radius: 3px; padding: 1px 5px; margin-right: 4px; white-space: pre; }
.broken { color: #f88; }
.stepping .screen { display: none; }
.stepping .screen.current { display: block; }
.picture, .picture body { background: #000; overflow: hidden; }
.picture header, .picture .screen { display: none; }
.picture .screen.current { display: block; padding: 0; }
.picture .screen.current > :not(img) { display: none; }
)";

// Left and Up go back, Right, Down and Space on; Home and End to the ends.
// #screen-N opens the page at screen N, #picture-N shows only its picture.
constexpr const char* SCRIPT = R"(
(function () {
  var screens = document.querySelectorAll('[data-screen]');
  var root = document.documentElement;
  var at = 0;
  function show(n) {
    if (screens.length === 0) return;
    at = Math.max(0, Math.min(screens.length - 1, n));
    for (var k = 0; k < screens.length; ++k) {
      screens[k].classList.toggle('current', k === at);
    }
  }
  function fromFragment() {
    var m = /^#(screen|picture)-(\d+)$/.exec(location.hash);
    root.classList.toggle('picture', m !== null && m[1] === 'picture');
    show(m ? parseInt(m[2], 10) - 1 : 0);
  }
  function step(n) {
    show(n);
    if (screens.length > 0) history.replaceState(null, '', '#screen-' + (at + 1));
  }
  document.addEventListener('keydown', function (e) {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    var moves = { ArrowLeft: -1, ArrowUp: -1, PageUp: -1, ArrowRight: 1, ArrowDown: 1,
                  PageDown: 1, ' ': 1 };
    if (e.key in moves) step(at + moves[e.key]);
    else if (e.key === 'Home') step(0);
    else if (e.key === 'End') step(screens.length - 1);
    else return;
    e.preventDefault();
  });
  window.addEventListener('hashchange', fromFragment);
  document.body.classList.add('stepping');
  fromFragment();
})();
)";

// The screen's rows as words for the picture's alt text: trailing blanks and
// empty rows left out.
std::string screenText(const ScreenState& screen) {
    std::string text;
    for (int row = 0; row < 25; ++row) {
        std::string line;
        for (int col = 0; col < 80; ++col) {
            // Each cell takes two bytes, the character first and its attribute after it, so the
            // character of row 2, column 5 is at (2 * 80 + 5) * 2 = 330. The attribute byte is
            // left out of the text.
            line += cp437Utf8(screen.cells[(row * 80 + col) * 2]);
        }
        // npos means the row held nothing but blanks, and such a row adds no line at all.
        size_t end = line.find_last_not_of(' ');
        if (end != std::string::npos) {
            text += line.substr(0, end + 1) + "\n";
        }
    }
    return text;
}

// Each token gets a kbd element of its own, so a token with blanks inside still reads as one. The
// tokens are escaped here and callers pass them raw; an empty list gives an empty string.
std::string typedLine(const std::vector<std::string>& typed) {
    std::string line;
    for (const std::string& token : typed) {
        line += "<kbd>" + htmlEscape(token) + "</kbd>";
    }
    return line;
}

}  // namespace

// Takes three bytes at a time as one 24-bit number and writes it as four 6-bit digits. A last
// group of one or two bytes is filled up with zero bits and padded with "=": the single byte 0x4D
// makes v = 0x4D0000, digits 19 and 16, hence "TQ==".
std::string base64(const std::vector<uint8_t>& bytes) {
    static const char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact length, with a started group counted as whole: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
        if (n > 1) {
            v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        }
        if (n > 2) {
            v |= bytes[i + 2];
        }
        // No mask is needed here, since v has at most 24 bits and the shift leaves at most 63.
        out += ALPHABET[v >> 18];
        out += ALPHABET[(v >> 12) & 63];
        out += n > 1 ? ALPHABET[(v >> 6) & 63] : '=';
        out += n > 2 ? ALPHABET[v & 63] : '=';
    }
    return out;
}

// Goes through the text once and does not look again at what it has put out, so the & of a new
// entity stays as it is. Escaping a text twice would show the entities themselves. Single quotes
// pass unchanged, so an attribute filled from this must stand in double quotes, as the alt text in
// htmlPage does.
std::string htmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Builds the page front to back in one string. A screen that fails to parse or encode costs only
// its own picture: its section, heading and keys are still written, so the numbering and the count
// in the header hold.
std::string htmlPage(const std::string& title, const std::vector<PageScreen>& screens,
                     const std::vector<std::string>& typedBefore, const CellFont& font) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<title>" + htmlEscape(title) + "</title>\n<style>" + STYLE + "</style>\n</head>\n";
    page += "<body>\n<header>\n<h1>" + htmlEscape(title) + "</h1>\n<p>" +
            std::to_string(screens.size()) + (screens.size() == 1 ? " screen" : " screens") +
            ". The arrow keys step through them; Home and End go to the first and the last."
            "</p>\n";
    if (!typedBefore.empty()) {
        page += "<p class=\"typed\">Typed before the first screen: " + typedLine(typedBefore) +
                "</p>\n";
    }
    page += "</header>\n";
    const std::string count = std::to_string(screens.size());
    for (size_t k = 0; k < screens.size(); ++k) {
        const PageScreen& s = screens[k];
        // Screens are numbered from 1 here and in the URL fragments; the page's script takes 1 off
        // to index its list. It finds the sections by their data-screen attribute.
        const std::string n = std::to_string(k + 1);
        // The end of the run is known by this file name alone, not by the screen's place in the
        // list.
        bool last = s.name == "exit.txt";
        page += "<section class=\"screen\" id=\"screen-" + n + "\" data-screen=\"" + n + "\">\n";
        page += "<h2>Screen " + n + " of " + count + (last ? ", at the end of the run" : "") +
                " (" + htmlEscape(s.name) + ")</h2>\n";
        ScreenState state;
        std::string error;
        std::vector<uint8_t> png;
        // The order matters: renderScreen runs only on a state that parsed, and whichever step
        // fails has left its message in error for the else branch.
        if (parseSnapshot(s.snapshot, &state, &error) &&
            encodePng(renderScreen(state, font), &png, &error)) {
            page += "<img width=\"720\" height=\"400\" alt=\"" + htmlEscape(screenText(state)) +
                    "\" src=\"data:image/png;base64," + base64(png) + "\">\n";
        } else {
            page +=
                "<p class=\"broken\">This screen cannot be drawn: " + htmlEscape(error) + "</p>\n";
        }
        // A screen without keys says so, except the one at the end of the run, where no paragraph
        // is written.
        page += s.typed.empty() ? std::string(last ? "" : "<p class=\"typed\">Nothing typed.</p>\n")
                                : "<p class=\"typed\">Typed: " + typedLine(s.typed) + "</p>\n";
        page += "</section>\n";
    }
    // The script has to follow the sections, because it collects them as soon as it runs; placed
    // in the head it would find no screens to step through.
    page += std::string("<script>") + SCRIPT + "</script>\n</body>\n</html>\n";
    return page;
}

// The machine holds a bare pointer to this object while it listens, so the listener must be gone
// before the object is.
PageCollector::~PageCollector() {
    stop();
}

// The listener is added last, after both checks on the path, so a false return leaves nothing
// registered with the machine.
bool PageCollector::start(const std::string& path, std::string* error) {
    std::error_code ec;
    // A bare name such as "run.html" has an empty parent; made absolute first, it gives the
    // current directory. The error_code forms report a failure through ec, not by an exception.
    std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
    if (ec || !std::filesystem::is_directory(folder, ec) || access(folder.c_str(), W_OK) != 0) {
        *error =
            "cannot write the page " + path + ": its folder " + folder.string() + " cannot take it";
        return false;
    }
    hostfile::Fault fault;
    if (!hostfile::checkWritable(path, &fault)) {
        *error = "cannot write the page " + path + ": " + fault.why;
        return false;
    }
    path_ = path;
    // The function and this pointer together name the registration, and stop() passes the same
    // pair to take it back.
    if (!machineAddEventListener(&PageCollector::listen, this)) {
        *error = "cannot follow the machine for the page";
        return false;
    }
    listening_ = true;
    return true;
}

// The flag makes this harmless before start(), after a failed start() and when called twice, as
// happens when the destructor follows an explicit stop().
void PageCollector::stop() {
    if (listening_) {
        machineRemoveEventListener(&PageCollector::listen, this);
        listening_ = false;
    }
}

// The machine takes a plain function, so the object travels as the self pointer given in start().
void PageCollector::listen(const MachineEvent& e, void* self) {
    static_cast<PageCollector*>(self)->event(e);
}

// Nothing is stored here directly: typed_ turns events into tokens and hands each one to its
// callback, which appends it to the list that current() picks at that moment.
void PageCollector::event(const MachineEvent& e) {
    typed_.event(e);
}

// Flushing has to come before the new screen is added. Tokens still pending were typed on the
// screen before, and current() would give them to the new one once it is in the list. With no
// screen yet they go to before_.
bool PageCollector::snapshot(const std::string& name, const std::string& text) {
    typed_.flush();
    screens_.push_back(PageScreen{name, text, {}});
    // The screen is kept here even when the next sink reports failure; only that sink's result is
    // returned.
    return next_ ? next_->snapshot(name, text) : true;
}

// Keys typed after the last snapshot are still pending at this point; the flush puts them under
// the last screen. The path is the one start() accepted, so start() must have succeeded first.
bool PageCollector::write(const std::string& title, std::string* error) {
    const std::string& path = path_;
    typed_.flush();
    // On failure the message is already in error, put there by packagedCellFont.
    const CellFont* font = packagedCellFont(error);
    if (!font) {
        return false;
    }
    std::string page = htmlPage(title, screens_, before_, *font);
    // A page half written would pass for a whole one.
    hostfile::Fault fault;
    if (!hostfile::writeWhole(path, page, &fault)) {
        *error = "cannot write the page " + path + ": " + fault.why;
        return false;
    }
    return true;
}
