// The command interpreter of the emulated PC, for the batch files of the
// installation.  It keeps to COMMAND.COM's ways where the installation relies
// on them: a batch file is reopened for every line (so a batch file that
// deletes itself simply ends), a batch file named as a command replaces the
// running one, and a program not found is "Bad command or file name" with
// the batch going on.  A real DOS program (not one of the PC's own) is handed
// to the runner outside the PC that the host has set.  A line beyond the commands it knows stops
// the batch with a message naming the file and the line, rather than being half-run.
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/control.h"
#include "platform/dos/program.h"
#include "platform/pc/console.h"
#include "platform/pc/drive_rules.h"
#include "platform/pc/events.h"
#include "platform/pc/text.h"

namespace {

// COMMAND.COM keeps the first 127 characters of a batch line and drops the
// rest of it.
enum { BATCH_LINE_CHARS = 127, PROGRAM_HEAD_BYTES = 1024, LABEL_SIGNIFICANT = 8 };
// COMMAND.COM takes memory for every batch file a CALL nests, so a batch file
// that calls itself without end runs out of it; here the nesting is counted.
enum { CALL_NESTING_MAX = 32 };

struct BatchFrame {
    std::string path;                 // full DOS path of the batch file
    std::vector<std::string> params;  // %0 to %9
    long offset = 0;                  // where the next line starts
    int lineNumber = 0;               // of the line last read
    bool atEnd = false;               // a Ctrl-Z was met
    bool callerEcho = true;           // echo state to give back after a call
    int disk = -1;                    // the floppy it was started from, -1 for none
};

// Ends all batch processing; the message has been written.
struct BatchStop {};

enum class FileKind { Com, Exe, Bat };
struct FoundProgram {
    std::string path;  // full DOS path, upper case
    FileKind kind;
};

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

void say(const std::string& text) {
    dosStdWrite(1, text.data(), text.size());
}

// The current drive and directory as the DOS prompt shows them: "C:\KVNIMBRA".
std::string currentDirectory() {
    char dir[128] = "";
    dosGetCurDir(0, dir, sizeof dir);
    std::string result(1, static_cast<char>('A' + dosGetDrive()));
    result += ":\\";
    result += dir;
    return result;
}

// A DOS path made absolute against the current drive and its directory.
std::string fullPath(const std::string& path) {
    std::string drivePart;
    std::string rest = path;
    int driveNumber = 0;
    if (path.size() >= 2 && path[1] == ':') {
        drivePart = upperAscii(path.substr(0, 2));
        rest = path.substr(2);
        driveNumber = drivePart[0] - 'A' + 1;
    } else {
        drivePart = std::string(1, static_cast<char>('A' + dosGetDrive())) + ":";
    }
    if (rest.empty() || rest[0] != '\\') {
        char dir[128] = "";
        dosGetCurDir(driveNumber, dir, sizeof dir);
        std::string base = std::string("\\") + dir;
        if (base.back() != '\\') {
            base += '\\';
        }
        rest = base + rest;
    }
    return upperAscii(drivePart + rest);
}

bool isFile(const std::string& path) {
    DosFileStatus status;
    return dosFileStatus(path.c_str(), &status) == 0 && !status.isDirectory;
}

std::string extensionOf(const std::string& name) {
    size_t slash = name.find_last_of("\\:");
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    return upperAscii(name.substr(dot + 1));
}

// The program a command names, searched as COMMAND.COM searches: the given
// place only when the name has a drive or directory, else the current
// directory and then each PATH entry, trying .COM, .EXE and .BAT in each.
std::optional<FoundProgram> findProgram(const std::string& name) {
    static const struct {
        const char* ext;
        FileKind kind;
    } kinds[] = {{"COM", FileKind::Com}, {"EXE", FileKind::Exe}, {"BAT", FileKind::Bat}};

    std::string ext = extensionOf(name);
    std::vector<std::pair<std::string, FileKind>> tries;
    for (const auto& k : kinds) {
        if (ext.empty()) {
            tries.emplace_back(name + "." + k.ext, k.kind);
        } else if (ext == k.ext) {
            tries.emplace_back(name, k.kind);
        }
    }
    if (tries.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> dirs;
    if (name.find_first_of("\\:") != std::string::npos) {
        dirs.push_back("");
    } else {
        dirs.push_back("");
        const char* path = dosGetEnv("PATH");
        std::string entries = path ? path : "";
        size_t start = 0;
        while (start <= entries.size()) {
            size_t end = entries.find(';', start);
            if (end == std::string::npos) {
                end = entries.size();
            }
            std::string dir = trimRight(trimLeft(entries.substr(start, end - start)));
            if (!dir.empty()) {
                dirs.push_back(dir.back() == '\\' ? dir : dir + "\\");
            }
            start = end + 1;
        }
    }
    for (const std::string& dir : dirs) {
        for (const auto& [file, kind] : tries) {
            std::string candidate = dir + file;
            if (isFile(candidate)) {
                return FoundProgram{fullPath(candidate), kind};
            }
        }
    }
    return std::nullopt;
}

// The first bytes of a program file, where its marker stands.
std::string programHead(const std::string& path) {
    int handle = dosOpen(path.c_str(), DOS_READ);
    if (handle < 0) {
        return "";
    }
    std::string head(PROGRAM_HEAD_BYTES, '\0');
    int n = dosRead(handle, head.data(), PROGRAM_HEAD_BYTES);
    dosClose(handle);
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return head;
}

// Splits a command tail as the C runtime builds argv: blanks separate,
// double quotes group and are dropped.
std::vector<std::string> programArgs(const std::string& tail) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && isBlank(tail[i])) {
            ++i;
        }
        if (i >= tail.size()) {
            break;
        }
        std::string arg;
        bool quoted = false;
        while (i < tail.size() && (quoted || !isBlank(tail[i]))) {
            if (tail[i] == '"') {
                quoted = !quoted;
            } else {
                arg += tail[i];
            }
            ++i;
        }
        args.push_back(arg);
    }
    return args;
}

// Batch parameters: COMMAND.COM also splits at commas, semicolons and "=".
std::vector<std::string> batchParams(const std::string& tail) {
    std::vector<std::string> params;
    std::string current;
    for (char c : tail) {
        if (isBlank(c) || c == ',' || c == ';' || c == '=') {
            if (!current.empty()) {
                params.push_back(current);
                current.clear();
            }
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        params.push_back(current);
    }
    return params;
}

// Commands of COMMAND.COM that this interpreter does not carry out.
bool isUnsupportedInternal(const std::string& word) {
    static const char* const names[] = {
        "break", "cd",       "chcp",   "chdir", "cls",    "copy",   "ctty",     "date",
        "del",   "dir",      "erase",  "exit",  "for",    "lh",     "loadhigh", "md",
        "mkdir", "pause",    "prompt", "rd",    "ren",    "rename", "rmdir",    "shift",
        "time",  "truename", "type",   "ver",   "verify", "vol",    "choice"};
    for (const char* n : names) {
        if (word == n) {
            return true;
        }
    }
    return false;
}

class Interpreter {
   public:
    int run(const std::string& commandLine) {
        try {
            execute(commandLine, false);
            while (!frames_.empty()) {
                std::string line;
                if (!readLine(frames_.back(), &line)) {
                    finishBatch();
                    continue;
                }
                executeBatchLine(line);
            }
        } catch (const BatchStop&) {
            frames_.clear();
        } catch (const ProgramExit&) {
            // Abort at a critical error in the interpreter's own reading of a
            // batch file ends all batch processing, as it does on DOS.
            frames_.clear();
        }
        return errorlevel_;
    }

   private:
    std::vector<BatchFrame> frames_;
    bool echo_ = true;
    int errorlevel_ = 0;
    std::string rawLine_;  // the batch line being run, as it stands in the file

    void finishBatch() {
        echo_ = frames_.back().callerEcho;
        frames_.pop_back();
        if (frames_.empty()) {
            echo_ = true;
        }
    }

    // Reads the frame's next line; false at the end of the file or when the
    // file is no longer there.
    bool readLine(BatchFrame& frame, std::string* line) {
        if (frame.atEnd) {
            return false;
        }
        int handle = dosOpen(frame.path.c_str(), DOS_READ);
        while (handle < 0 && frame.disk >= 0 && dosInsertedDisk(frame.path[0]) != frame.disk) {
            // Another floppy in the drive: COMMAND.COM asks for the batch file's
            // disk back.  A batch file that is gone from its own disk just ends.
            say("Insert disk with batch file\r\nand press any key when ready\r\n");
            if (conGetch() == 0) {
                conGetch();
            }
            handle = dosOpen(frame.path.c_str(), DOS_READ);
        }
        if (handle < 0) {
            return false;
        }
        if (dosSeek(handle, frame.offset, DOS_SEEK_SET) != frame.offset) {
            dosClose(handle);
            return false;
        }
        line->clear();
        long consumed = 0;
        bool ended = false;
        bool any = false;
        char buffer[128];
        while (!ended) {
            int n = dosRead(handle, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            any = true;
            for (int i = 0; i < n && !ended; ++i) {
                ++consumed;
                if (buffer[i] == '\n') {
                    ended = true;
                } else if (buffer[i] == '\r') {
                    // A carriage return ends the line too, with the line feed
                    // that follows it, if one does.
                    ended = true;
                    char next = 0;
                    if (i + 1 < n ? buffer[i + 1] == '\n'
                                  : dosRead(handle, &next, 1) == 1 && next == '\n') {
                        ++consumed;
                    }
                } else if (buffer[i] == 0x1A) {
                    frame.atEnd = true;
                    ended = true;
                } else if (line->size() < BATCH_LINE_CHARS + 1) {
                    // One more than is kept: the carriage return of a line of
                    // exactly 127 characters, which goes below.
                    *line += buffer[i];
                }
            }
        }
        dosClose(handle);
        if (!any || (frame.atEnd && line->empty() && consumed == 1)) {
            return false;
        }
        if (!line->empty() && line->back() == '\r') {
            line->pop_back();
        }
        if (line->size() > BATCH_LINE_CHARS) {
            line->resize(BATCH_LINE_CHARS);
        }
        frame.offset += consumed;
        frame.lineNumber++;
        return true;
    }

    [[noreturn]] void stop(const BatchFrame& frame, const std::string& why) {
        say(frame.path + ", line " + std::to_string(frame.lineNumber) + ": " + why + ": " +
            rawLine_ + "\r\n");
        throw BatchStop{};
    }

    [[noreturn]] void notUnderstood(bool fromBatch, const std::string& line) {
        if (fromBatch) {
            stop(frames_.back(), "not understood by this command interpreter");
        }
        say("Not understood by this command interpreter: " + line + "\r\n");
        throw BatchStop{};
    }

    std::string substitute(const std::string& line) {
        const BatchFrame& frame = frames_.back();
        std::string out;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '%') {
                out += line[i];
                continue;
            }
            if (i + 1 >= line.size()) {
                break;
            }
            char next = line[i + 1];
            if (next == '%') {
                out += '%';
                ++i;
            } else if (next >= '0' && next <= '9') {
                size_t n = static_cast<size_t>(next - '0');
                if (n < frame.params.size()) {
                    out += frame.params[n];
                }
                ++i;
            } else {
                size_t close = line.find('%', i + 1);
                if (close == std::string::npos) {
                    break;
                }
                const char* value =
                    dosGetEnv(upperAscii(line.substr(i + 1, close - i - 1)).c_str());
                if (value) {
                    out += value;
                }
                i = close;
            }
        }
        return out;
    }

    void executeBatchLine(const std::string& line) {
        rawLine_ = line;
        std::string text = trimLeft(line);
        if (!text.empty() && text[0] == ':') {
            return;
        }
        text = substitute(text);
        text = trimLeft(text);
        bool quiet = false;
        if (!text.empty() && text[0] == '@') {
            quiet = true;
            text = trimLeft(text.substr(1));
        }
        if (text.empty()) {
            return;
        }
        if (echo_ && !quiet) {
            say("\r\n" + currentDirectory() + ">" + text + "\r\n");
        }
        execute(text, true);
    }

    // One command; the echo and the substitution have been done.
    void execute(const std::string& commandLine, bool fromBatch) {
        std::string text = trimRight(trimLeft(commandLine));
        if (text.empty()) {
            return;
        }
        size_t wordEnd = 0;
        while (wordEnd < text.size() && !isBlank(text[wordEnd]) &&
               std::strchr("=,;", text[wordEnd]) == nullptr) {
            ++wordEnd;
        }
        std::string word = lower(text.substr(0, wordEnd));
        std::string rest = text.substr(wordEnd);

        if (word == "rem") {
            return;
        }
        if (text.find_first_of("|<>") != std::string::npos) {
            notUnderstood(fromBatch, text);
        }
        if (word.rfind("echo.", 0) == 0) {
            say(text.substr(5) + "\r\n");
            return;
        }
        if (word == "echo") {
            echoCommand(trimLeft(rest));
        } else if (word == "set") {
            setCommand(fromBatch, text, trimLeft(rest));
        } else if (word == "path") {
            pathCommand(rest);
        } else if (word == "goto") {
            gotoCommand(fromBatch, trimLeft(rest));
        } else if (word == "if") {
            ifCommand(fromBatch, text, trimLeft(rest));
        } else if (word == "call") {
            runCommand(trimLeft(rest), true);
        } else if (word.size() == 2 && word[1] == ':' && driveLetterOf(word[0]) &&
                   trimLeft(rest).empty()) {
            int drive = driveLetterOf(word[0]) - 'A';
            dosSetDrive(drive);
            if (dosGetDrive() != drive) {
                say("Invalid drive\r\n");
            }
        } else if (isUnsupportedInternal(word)) {
            notUnderstood(fromBatch, text);
        } else {
            runCommand(text, false);
        }
    }

    void echoCommand(const std::string& rest) {
        std::string arg = lower(trimRight(rest));
        if (arg.empty()) {
            say(echo_ ? "ECHO is on\r\n" : "ECHO is off\r\n");
        } else if (arg == "off") {
            echo_ = false;
        } else if (arg == "on") {
            echo_ = true;
        } else {
            say(rest + "\r\n");
        }
    }

    void setCommand(bool fromBatch, const std::string& text, const std::string& rest) {
        size_t eq = rest.find('=');
        if (eq == std::string::npos || eq == 0) {
            notUnderstood(fromBatch, text);
        }
        std::string name = upperAscii(rest.substr(0, eq));
        std::string value = rest.substr(eq + 1);
        dosSetEnv(name.c_str(), value.empty() ? nullptr : value.c_str());
    }

    void pathCommand(const std::string& rest) {
        std::string arg = trimLeft(rest);
        bool assigned = false;
        if (!arg.empty() && arg[0] == '=') {
            assigned = true;
            arg = trimLeft(arg.substr(1));
        }
        arg = trimRight(arg);
        if (arg.empty() && !assigned) {
            const char* path = dosGetEnv("PATH");
            say(path ? std::string("PATH=") + path + "\r\n" : std::string("No Path\r\n"));
            return;
        }
        // "PATH ;" is how DOS clears the search path.
        if (arg.empty() || arg == ";") {
            dosSetEnv("PATH", nullptr);
            return;
        }
        dosSetEnv("PATH", upperAscii(arg).c_str());
    }

    void gotoCommand(bool fromBatch, const std::string& rest) {
        if (!fromBatch) {
            return;
        }
        std::string label = rest;
        if (!label.empty() && label[0] == ':') {
            label = label.substr(1);
        }
        size_t end = 0;
        while (end < label.size() && !isBlank(label[end])) {
            ++end;
        }
        label = lower(label.substr(0, end)).substr(0, LABEL_SIGNIFICANT);
        BatchFrame& frame = frames_.back();
        BatchFrame scan = frame;
        scan.offset = 0;
        scan.lineNumber = 0;
        scan.atEnd = false;
        std::string line;
        std::string saved = rawLine_;
        while (readLine(scan, &line)) {
            std::string candidate = trimLeft(line);
            if (candidate.empty() || candidate[0] != ':') {
                continue;
            }
            candidate = candidate.substr(1);
            size_t e = 0;
            while (e < candidate.size() && !isBlank(candidate[e])) {
                ++e;
            }
            if (lower(candidate.substr(0, e)).substr(0, LABEL_SIGNIFICANT) == label) {
                frame.offset = scan.offset;
                frame.lineNumber = scan.lineNumber;
                frame.atEnd = scan.atEnd;
                return;
            }
        }
        rawLine_ = saved;
        stop(frame, "Label not found");
    }

    void ifCommand(bool fromBatch, const std::string& text, const std::string& rest) {
        std::string arg = rest;
        bool negate = false;
        auto takeWord = [&arg]() {
            size_t end = 0;
            while (end < arg.size() && !isBlank(arg[end])) {
                ++end;
            }
            std::string w = arg.substr(0, end);
            arg = trimLeft(arg.substr(end));
            return w;
        };
        std::string first = takeWord();
        if (lower(first) == "not") {
            negate = true;
            first = takeWord();
        }
        bool condition = false;
        if (lower(first) == "errorlevel") {
            std::string number = takeWord();
            if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
                number.size() > 5) {
                notUnderstood(fromBatch, text);
            }
            condition = errorlevel_ >= std::stoi(number);
        } else if (lower(first) == "exist") {
            std::string name = takeWord();
            if (name.empty()) {
                notUnderstood(fromBatch, text);
            }
            DosFileStatus status;
            condition = dosFileStatus(name.c_str(), &status) == 0;
        } else {
            size_t eq = first.find("==");
            if (eq == std::string::npos) {
                notUnderstood(fromBatch, text);
            }
            condition = first.substr(0, eq) == first.substr(eq + 2);
        }
        if (arg.empty()) {
            notUnderstood(fromBatch, text);
        }
        if (condition != negate) {
            execute(arg, fromBatch);
        }
    }

    void runCommand(const std::string& text, bool isCall) {
        size_t end = 0;
        while (end < text.size() && !isBlank(text[end]) &&
               std::strchr(",;=", text[end]) == nullptr) {
            ++end;
        }
        std::string name = text.substr(0, end);
        std::string tail = text.substr(end);
        if (name.empty()) {
            return;
        }
        std::optional<FoundProgram> found = findProgram(name);
        if (!found) {
            badCommand(name);
            return;
        }
        if (found->kind == FileKind::Bat) {
            BatchFrame frame;
            frame.path = found->path;
            frame.disk = dosInsertedDisk(frame.path[0]);
            frame.params.push_back(name);
            for (const std::string& p : batchParams(tail)) {
                if (frame.params.size() >= 10) {
                    break;
                }
                frame.params.push_back(p);
            }
            if (isCall && frames_.size() >= CALL_NESTING_MAX) {
                stop(frames_.back(), "batch files nested too deeply");
            }
            if (isCall || frames_.empty()) {
                frame.callerEcho = echo_;
                frames_.push_back(frame);
            } else {
                frame.callerEcho = frames_.back().callerEcho;
                frames_.back() = frame;
            }
            return;
        }
        std::string head = programHead(found->path);
        ProgramMain entry = registeredProgram(programMarkerOf(head));
        if (entry != nullptr) {
            errorlevel_ = runProgram(entry, found->path, programArgs(tail));
            return;
        }
        DosFileStatus status;
        if (dosFileStatus(found->path.c_str(), &status) == 0 &&
            isDosProgram(head, status.size, found->kind == FileKind::Com)) {
            runRealProgram(found->path, tail);
            return;
        }
        badCommand(name);
    }

    // COMMAND.COM's answer, and the batch goes on; the record keeps it, since
    // a program that never ran leaves the errorlevel as it was.
    void badCommand(const std::string& name) {
        say("Bad command or file name\r\n");
        recordNotRun(name, name + ": Bad command or file name");
    }

    // A real DOS program runs outside the PC.  When it cannot, the batch file
    // stops there: what follows would take the errorlevel it never set for
    // the program's verdict.
    void runRealProgram(const std::string& path, const std::string& tail) {
        ForeignRun run = runForeignProgram(path, tail);
        if (run.outcome == ForeignRun::Outcome::NotRun) {
            say(run.why + "\r\n");
            recordNotRun(path, run.why);
            throw BatchStop{};
        }
        errorlevel_ = run.code & 0xFF;
    }

    static void recordNotRun(const std::string& program, const std::string& why) {
        MachineEvent e;
        e.kind = EventKind::ProgramNotRun;
        e.text = program;
        e.detail = why;
        eventRecord(std::move(e));
    }
};

}  // namespace

int shellRun(const std::string& commandLine) {
    Interpreter interpreter;
    int status = interpreter.run(commandLine);
    // The command line is done: no name its programs renamed away is wanted back.
    dosEndOfProgram();
    return status;
}
