// How a run ended, from the event record, and the lines that tell the user.
#include "host/run_end.h"

#include <filesystem>
#include <map>
#include <set>

#include "host/install_log.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_errors.h"
#include "platform/pc/cp437.h"

namespace fs = std::filesystem;

namespace {

constexpr int CRITICAL_ABORT = 2;  // the critical-error handler's Abort
// A BIOS keyboard word holds the scan code in its high byte and the character in its low byte: 1Ch
// is the Enter key, 0Dh the carriage return.
constexpr uint16_t KEY_ENTER_WORD = 0x1C0D;

// Takes what follows the last separator or drive colon and cuts it at the first dot, so
// "A:\KINSTALN.EXE" and a bare "KINSTALN" both give "KINSTALN". Letter case is kept, and the
// callers compare against capitals.
std::string baseName(const std::string& dosPath) {
    size_t cut = dosPath.find_last_of("\\:/");
    std::string name = cut == std::string::npos ? dosPath : dosPath.substr(cut + 1);
    return name.substr(0, name.find('.'));
}

bool isInstaller(const MachineEvent& e) {
    return baseName(e.text) == "KINSTALN";
}

// The installer's third argument: START, DONE or FAILURE ("BATCH file DONE -m").
std::string stateWord(const std::string& args) {
    // Words are split at spaces, and a run of several spaces yields no empty word, so the third
    // word stays the third however the arguments are spaced. With fewer than three words the
    // result is "", which the callers treat as neither DONE nor FAILURE.
    std::vector<std::string> words;
    size_t at = 0;
    while (at < args.size()) {
        size_t end = args.find(' ', at);
        if (end == std::string::npos) {
            end = args.size();
        }
        if (end > at) {
            words.push_back(args.substr(at, end - at));
        }
        at = end + 1;
    }
    return words.size() >= 3 ? words[2] : "";
}

// The match is an exact, case-sensitive substring of the text recorded with the key wait, so the
// phrases given here have to stay letter for letter what the installer's pages show.
bool screenShows(const MachineEvent& keyWait, const char* text) {
    return keyWait.text.find(text) != std::string::npos;
}

// One run of the installer in the record: [start, end], end the index of its
// ProgramEnd or the record's size when it never ended.
struct InstallerRun {
    size_t start = 0;
    size_t end = 0;
    bool ended = false;
    // Has a meaning only when `ended` is set; a run still open keeps 0 here, which is why the
    // callers test `ended` first.
    int code = 0;
};

// Pairs starts with ends in one pass, in the order of the record. An end closes the newest run if
// that is still open and is otherwise ignored, so a run that was still open when another one
// started stays marked as not ended.
std::vector<InstallerRun> installerRuns(const std::vector<MachineEvent>& events) {
    std::vector<InstallerRun> runs;
    for (size_t i = 0; i < events.size(); ++i) {
        const MachineEvent& e = events[i];
        if (e.kind == EventKind::ProgramStart && isInstaller(e)) {
            InstallerRun run;
            run.start = i;
            // Until an end is found the run reaches to the end of the record, so a loop bounded by
            // `end` also works for a run that was cut off.
            run.end = events.size();
            runs.push_back(run);
        } else if (e.kind == EventKind::ProgramEnd && isInstaller(e) && !runs.empty() &&
                   !runs.back().ended) {
            runs.back().end = i;
            runs.back().ended = true;
            runs.back().code = e.code;
        }
    }
    return runs;
}

// What the record holds of a first run of the installer.
struct FirstRun {
    char sourceDrive = 0;
    // These pointers lead into the event vector given to firstRunFacts, so a FirstRun must not be
    // used after that vector has grown or gone.
    const MachineEvent* lastWait = nullptr;
    const MachineEvent* abort = nullptr;  // a critical error answered Abort, even after its end
    const MachineEvent* testBatchFault = nullptr;  // a write or close of HWTEST.BAT that failed
    // The last file call of the run, when no key wait came after it.
    const MachineEvent* lastCall = nullptr;
    int lastKey = 0;
    // Successful creates are counted, not distinct names: a file created twice counts twice.
    // HWTEST is left out and sets `testBatch` instead.
    int written = 0;  // files created outside the source drive
    bool testBatch = false;
};

// Walks the record from the run's start to the very end, each later fact replacing an earlier one
// of its kind. For a run of A:\KINSTALN.EXE that creates C:\KVNIMBRA\KVN.EXE and then
// C:\KVNIMBRA\HWTEST.BAT, `sourceDrive` is 'A', `written` is 1 and `testBatch` is true.
FirstRun firstRunFacts(const std::vector<MachineEvent>& events, const InstallerRun& run) {
    FirstRun f;
    const std::string& path = events[run.start].text;
    f.sourceDrive = path.size() > 1 && path[1] == ':' ? path[0] : 0;
    for (size_t i = run.start; i < events.size(); ++i) {
        const MachineEvent& e = events[i];
        // A DOS error after the installer ended (the batch file read from an
        // empty drive) ends the run as well.
        if (e.kind == EventKind::CriticalError && e.answer == CRITICAL_ABORT) {
            f.abort = &e;
        }
        // From the run's own ProgramEnd onward only the Abort check above still applies; keys,
        // waits and file calls of later programs must not be taken for the installer's.
        if (i >= run.end) {
            continue;
        }
        if (e.kind == EventKind::KeyWait) {
            f.lastWait = &e;
            // A key wait means the installer went on to show something after its last file call,
            // so that call no longer explains a silent exit. continuationMissing relies on this
            // being null then.
            f.lastCall = nullptr;
        } else if (e.kind == EventKind::Key) {
            f.lastKey = e.code;
        } else if (e.kind == EventKind::FileOp) {
            f.lastCall = &e;
            bool hwtest = baseName(e.text) == "HWTEST";
            if (hwtest && e.code != 0 && (e.op == FileOp::Write || e.op == FileOp::Close)) {
                f.testBatchFault = &e;
            }
            if (e.op == FileOp::Create && e.code == 0) {
                if (hwtest) {
                    f.testBatch = true;
                } else if (e.drive != f.sourceDrive) {
                    ++f.written;
                }
            }
        }
    }
    return f;
}

std::string filesWritten(int n) {
    return std::to_string(n) + (n == 1 ? " file" : " files") + " written";
}

// A continued file the installer could not open again: it ends at once, with
// exit code 0 and not a word, so only its last call tells why.
bool continuationMissing(const FirstRun& f, const InstallerRun& run) {
    // All the conditions are needed together: exit code 0 alone is also how a user's stop looks,
    // and a failed open on the source drive concerns the distribution disk rather than a file
    // being continued. A null `lastCall` means no file call came after the last key wait.
    const MachineEvent* e = f.lastCall;
    return run.ended && run.code == 0 && e && e->op == FileOp::Open && e->code != 0 &&
           e->drive != f.sourceDrive;
}

// What a first run of the installer came to.
RunEnd firstRunEnd(const std::vector<MachineEvent>& events, const InstallerRun& run) {
    // The checks run from the most specific evidence to the least, and the first that fits
    // decides. An Abort or a failed batch file therefore wins over the exit code, and being
    // stopped by the user is what remains when nothing else explains the end.
    FirstRun f = firstRunFacts(events, run);
    if (f.abort) {
        return {STATUS_DOS_ERROR, std::string("The installation ended at a DOS error on drive ") +
                                      f.abort->drive + ": (" + criticalErrorName(f.abort->code) +
                                      ") that was answered with Abort."};
    }
    if (f.testBatchFault) {
        return {STATUS_HANDOFF_FAILED, "The installation ended: the hardware test's batch file " +
                                           cp437ToUtf8(f.testBatchFault->text) +
                                           " could not be written (" +
                                           dosErrorName(f.testBatchFault->code) + ")."};
    }
    // Exit code 1 has two meanings, told apart by whether HWTEST was created: without it the
    // installer never got as far as the hardware test, with it the handover had been prepared.
    if (run.ended && run.code == 1) {
        if (!f.testBatch) {
            return {STATUS_DOS_ERROR,
                    "The installation ended: the destination directory could not be made."};
        }
        return {STATUS_HANDOFF_FAILED,
                "The installer handed over to the hardware test, which did not start it again."};
    }
    // Has to stay ahead of the screen checks below, which dereference `lastWait`. A run that never
    // waited for a key showed no page a user could have answered.
    if (!f.lastWait) {
        return {STATUS_REFUSED,
                "The installer refused its command line: it is started by "
                "INSTALL.BAT from the distribution disk."};
    }
    if (continuationMissing(f, run)) {
        return {STATUS_PIECE_MISSING, "The installation ended: " + cp437ToUtf8(f.lastCall->text) +
                                          ", begun from an earlier piece, could not be opened to "
                                          "be continued (" +
                                          dosErrorName(f.lastCall->code) + ")."};
    }
    if (screenShows(*f.lastWait, "There is not enough DOS memory available")) {
        return {STATUS_LOW_MEMORY, "The installation ended: the PC has too little DOS memory."};
    }
    // The page alone is not enough, since a user may leave it with another key. Enter as the last
    // key, with no key wait after it, shows that the test was asked for and the program ended
    // instead.
    if (screenShows(*f.lastWait, "Press Enter to begin test") && f.lastKey == KEY_ENTER_WORD) {
        return {STATUS_LOW_MEMORY,
                "The installation ended: too little DOS memory was free to start the hardware "
                "test."};
    }
    if (f.written > 0) {
        return {STATUS_STOPPED_COPYING, "The installation was stopped after copying had begun (" +
                                            filesWritten(f.written) + ")."};
    }
    return {STATUS_STOPPED_EARLY, "The installation was stopped before anything was copied."};
}

std::string dosName(const fs::path& relative) {
    std::string name = "C:\\";
    for (const auto& part : relative) {
        // "C:\" is three characters long, so the first part is joined without another backslash
        // and each later one gets its own: KVNIMBRA/SUB becomes "C:\KVNIMBRA\SUB".
        if (name.size() > 3) {
            name += '\\';
        }
        name += part.string();
    }
    return name;
}

}  // namespace

// The first match decides: an exhausted key script, a program that could not be run, no installer
// at all, an internal check failed in any run, and then the last run alone. `commandStatus`
// becomes the result only when the installer never started.
RunEnd runEnd(const std::vector<MachineEvent>& events, int commandStatus, bool keysRanOut) {
    if (keysRanOut) {
        return {STATUS_KEYS_RAN_OUT, "The key script ran out while the PC waited for a key."};
    }
    // Whatever came after, the run did not do what its batch files asked: a
    // hardware test that never ran passed nothing.
    for (const MachineEvent& e : events) {
        if (e.kind == EventKind::ProgramNotRun) {
            return {STATUS_NOT_RUN, "A program could not be run: " + cp437ToUtf8(e.detail) + "."};
        }
    }
    std::vector<InstallerRun> runs = installerRuns(events);
    if (runs.empty()) {
        return {commandStatus,
                "The DOS command line ended with exit code " + std::to_string(commandStatus) + "."};
    }
    for (const InstallerRun& run : runs) {
        if (run.ended && run.code == 3) {
            return {STATUS_ASSERTION, "The installer stopped at a failed internal check."};
        }
    }
    // The hardware test's batch file starts the installer again with a state word, so an earlier
    // run's exit code is not the outcome. A first run ending with 1, followed by an ended run with
    // "BATCH file DONE -m", gives STATUS_COMPLETED.
    const InstallerRun& last = runs.back();
    std::string word = stateWord(events[last.start].detail);
    if (last.ended && word == "DONE") {
        return {STATUS_COMPLETED, "The installation completed."};
    }
    if (last.ended && word == "FAILURE") {
        return {STATUS_TEST_FAILED,
                "The installation ended with the failure page: the hardware test failed."};
    }
    return firstRunEnd(events, last);
}

// Unlike runEnd it does not judge the outcome; it places the signal in the course of the
// installation and passes `status` through unread. Each `where` is worded to follow the signal's
// name, as in "ended by SIGTERM on the failure page: the hardware test had failed."
RunEnd signalEnd(const std::vector<MachineEvent>& events, const std::string& signal, int status,
                 const std::string& page) {
    std::string where;
    std::vector<InstallerRun> runs = installerRuns(events);
    if (runs.empty()) {
        where = "before the installer started";
    } else {
        const InstallerRun& last = runs.back();
        std::string word = stateWord(events[last.start].detail);
        FirstRun f = firstRunFacts(events, last);
        // The state word goes first because it identifies a run started after the hardware test.
        // For other runs that have ended, exit code 1 together with a created HWTEST means the
        // test was under way; a run still open is described by its page and by what it had
        // written.
        if (word == "DONE") {
            where = last.ended ? "after the installation completed"
                               : "on the completion page: the installation had completed";
        } else if (word == "FAILURE") {
            where = last.ended ? "after the failure page"
                               : "on the failure page: the hardware test had failed";
        } else if (last.ended) {
            where = f.testBatch && last.code == 1 ? "while the hardware test ran"
                                                  : "after the installer ended";
        } else {
            where = !page.empty() ? "on the page \"" + page + "\""
                    : f.lastWait  ? "on the page \"" + pageLine(*f.lastWait) + "\""
                                  : "as the installer started";
            where += f.written > 0 ? ", after copying had begun (" + filesWritten(f.written) + ")"
                                   : ", before anything was copied";
        }
    }
    return {status, "kinstall was ended by " + signal + " " + where + "."};
}

namespace {

// The files a run left on C:, by the DOS paths of the record, for a C: that
// lies in an image, where no host path names them: what a later rename or
// delete took away is gone again.  `inPart`: files created and never closed.
struct FilesOnC {
    std::set<std::string> present;
    std::set<std::string> inPart;
};

// Replays the successful file calls on C: in order, so the order of the events matters: a file
// deleted and then created again is present, the reverse is not. Failed calls changed nothing and
// are skipped.
FilesOnC filesOnC(const std::vector<MachineEvent>& events) {
    FilesOnC f;
    std::map<int, std::string> open;  // created, by handle, until the close
    for (const MachineEvent& e : events) {
        if (e.kind != EventKind::FileOp || e.drive != 'C' || e.code != 0) {
            continue;
        }
        if (e.op == FileOp::Create) {
            f.present.insert(e.text);
            open[e.handle] = e.text;
        } else if (e.op == FileOp::Close) {
            // A close with answer 1 counts as a write. It brings in a file that was opened rather
            // than created, for which the record holds no Create.
            if (e.answer == 1) {
                f.present.insert(e.text);
            }
            open.erase(e.handle);
        } else if (e.op == FileOp::Rename) {
            f.present.erase(e.text);
            f.present.insert(e.detail);
        } else if (e.op == FileOp::Delete) {
            f.present.erase(e.text);
        }
    }
    // Whatever still has its handle here was created and not closed. A path in `inPart` may be
    // missing from `present` if it was deleted meanwhile, so readers look it up starting from
    // `present`.
    for (const auto& [handle, path] : open) {
        f.inPart.insert(path);
    }
    return f;
}

// "C:\KVNIMBRA" and "KVN.EXE" of "C:\KVNIMBRA\KVN.EXE"; the folder of a file
// in the root is "C:\".
std::pair<std::string, std::string> folderAndName(const std::string& dosPath) {
    // For "C:\CONFIG.SYS" the cut leaves "C:", two characters, and the backslash is put back so
    // that the root reads "C:\". A path without a backslash gets an empty folder, which
    // imageDriveLines leaves out.
    size_t cut = dosPath.rfind('\\');
    if (cut == std::string::npos) {
        return {"", dosPath};
    }
    std::string folder = dosPath.substr(0, cut);
    return {folder.size() == 2 ? folder + "\\" : folder, dosPath.substr(cut + 1)};
}

// ", KVN.HLP only in part" for the files of a folder a run cut off while
// they were written.
std::string inPartNote(const std::vector<std::string>& names) {
    std::string note;
    for (size_t i = 0; i < names.size(); ++i) {
        // The first name follows a comma because the note is appended to a count, and the last of
        // several follows "and": two names give ", A and B only in part", three give ", A, B and C
        // only in part".
        note += (i == 0 ? ", " : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return note.empty() ? "" : note + " only in part";
}

}  // namespace

std::string endLine(const std::string& how, const std::string& status) {
    return how + " Exit status " + status + ".";
}

std::vector<std::string> closingLines(const std::vector<MachineEvent>& events, const RunEnd& end,
                                      const RunPlaces& places) {
    std::vector<std::string> lines;
    // The ending must stay the first line: PreparedEnding::update replaces the front of the list
    // with a version that carries the signal's marks.
    lines.push_back(endLine(end));
    std::set<std::string> causes;  // a disk's error raised again and again is told once
    for (const MachineEvent& e : events) {
        if (e.kind == EventKind::ProgramEnd && !e.detail.empty()) {
            lines.push_back(cp437ToUtf8(e.text) + " " + e.detail +
                            "; the batch file went on as after a "
                            "failure (ERRORLEVEL " +
                            std::to_string(e.code) + ").");
        }
        if (e.kind == EventKind::CriticalError && !e.detail.empty()) {
            std::string line = std::string("Drive ") + e.drive + ": raised \"" +
                               criticalErrorName(e.code) + "\": " + e.detail + ".";
            // insert reports true only for a line not seen before. The whole text is the key, so a
            // different error on the same drive still gets its own line.
            if (causes.insert(line).second) {
                lines.push_back(line);
            }
        }
    }
    // runPlaces leaves `driveC` empty for a C: that is an image, too; its callers then add the
    // image's lines themselves.
    if (places.driveC.empty()) {
        return lines;
    }
    // The files this run wrote on C:, by host path; what a later rename or
    // delete took away no longer exists and is left out below.
    std::set<std::string> written;
    std::map<int, std::string> open;  // created, by handle, until the close
    bool touched = false;
    for (const MachineEvent& e : events) {
        if (e.kind != EventKind::FileOp || e.drive != 'C' || e.code != 0) {
            continue;
        }
        bool writes = e.op == FileOp::Create || e.op == FileOp::Rename ||
                      (e.op == FileOp::Close && e.answer == 1);
        // Wider than `writes`: a deletion, a new directory or a changed time also altered drive
        // C:, so the drive is named even when no written file is left to list.
        touched = touched || writes || e.op == FileOp::Delete || e.op == FileOp::Mkdir ||
                  e.op == FileOp::SetTime;
        if (writes && !e.host.empty()) {
            written.insert(e.host);
        }
        if (e.op == FileOp::Create) {
            open[e.handle] = e.host;
        } else if (e.op == FileOp::Close) {
            open.erase(e.handle);
        }
    }
    if (!touched && places.driveCNote.empty()) {
        return lines;
    }
    std::set<std::string> inPart;  // still open when the run was cut off
    // A handle left open counts only for a run that was cut off; in an ordinary ending no file is
    // called partial on that ground.
    for (const auto& [handle, host] : open) {
        if (places.cutShort) {
            inPart.insert(host);
        }
    }
    // The root and each file below are resolved the same way, because lexically_relative compares
    // path text only. With a symbolic link resolved on one side alone, a file inside C: would seem
    // to lie outside it.
    fs::path root = fs::weakly_canonical(places.driveC);
    lines.push_back(driveCLine("the folder " + root.string(), places.driveCNote));
    struct Folder {
        fs::path host;
        int count = 0;
        std::vector<std::string> inPart;
    };
    std::map<std::string, Folder> installed;  // by DOS folder
    std::vector<std::pair<std::string, std::string>> systemFiles;
    for (const std::string& host : written) {
        std::error_code ec;
        fs::path p = fs::weakly_canonical(host, ec);
        // The host's disk has the last word here: a recorded path that no longer exists, having
        // been renamed or deleted, drops out instead of being counted.
        if (ec || !fs::is_regular_file(p, ec)) {
            continue;
        }
        fs::path relative = p.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") {
            continue;
        }
        // A file directly in the root has no parent in its relative path and goes to the system
        // files; others are grouped by DOS folder. With root /c, the file /c/KVNIMBRA/KVN.EXE is
        // counted under "C:\KVNIMBRA".
        if (relative.has_parent_path()) {
            Folder& folder = installed[dosName(relative.parent_path())];
            folder.host = p.parent_path();
            ++folder.count;
            // The lookup uses the path as recorded, not the resolved `p`, since `inPart` was
            // filled with recorded paths.
            if (inPart.count(host)) {
                folder.inPart.push_back(relative.filename().string());
            }
        } else {
            systemFiles.emplace_back(relative.string(), p.string());
        }
    }
    for (const auto& [dos, folder] : installed) {
        lines.push_back("Installed files, " + dos + " (" + std::to_string(folder.count) +
                        " written" + inPartNote(folder.inPart) + "): " + folder.host.string());
    }
    if (!systemFiles.empty()) {
        lines.push_back("System files written in C:\\:");
        for (const auto& [name, host] : systemFiles) {
            std::string padded = name;
            // Names are padded to 13 columns, one more than the 12 characters of the longest 8.3
            // name, so the host paths line up. The size test keeps resize from cutting off a
            // longer name.
            padded.resize(padded.size() < 13 ? 13 : padded.size(), ' ');
            lines.push_back("  " + padded + " " + host);
        }
    }
    return lines;
}

std::string driveCLine(const std::string& what, const std::string& note) {
    return "Drive C: is " + what + (note.empty() ? "" : " (" + note + ")");
}

std::vector<std::string> imageSystemFileLines(const std::vector<MachineEvent>& events,
                                              const std::string& image) {
    std::vector<std::string> lines;
    // The loop's reference to a member of the returned temporary keeps the whole FilesOnC alive
    // until the loop ends. Getting the set through a function called on that temporary would not
    // extend its life in the same way.
    for (const std::string& path : filesOnC(events).present) {
        if (folderAndName(path).first == "C:\\") {
            lines.push_back("  " + cp437ToUtf8(path));
        }
    }
    if (!lines.empty()) {
        lines.insert(lines.begin(), "System files written in C:\\ on the image " + image + ":");
    }
    return lines;
}

// Does for an image what closingLines does for a host folder, but never looks at the disk: counts
// come from the paths the record leaves present, so a file written twice counts once. Paths stay
// in the DOS code page for grouping and lookup and are converted only when a line is built.
std::vector<std::string> imageDriveLines(const std::vector<MachineEvent>& events,
                                         const RunPlaces& places) {
    std::vector<std::string> lines = {
        driveCLine("the hard-disk image " + places.driveCImage, places.driveCNote)};
    FilesOnC files = filesOnC(events);
    std::map<std::string, std::pair<int, std::vector<std::string>>> installed;
    for (const std::string& path : files.present) {
        auto [folder, name] = folderAndName(path);
        // Files in the root are left to imageSystemFileLines below, which would otherwise list
        // them a second time.
        if (folder != "C:\\" && !folder.empty()) {
            auto& f = installed[folder];
            ++f.first;
            if (places.cutShort && files.inPart.count(path)) {
                f.second.push_back(cp437ToUtf8(name));
            }
        }
    }
    for (const auto& [folder, f] : installed) {
        lines.push_back("Installed files on the image, " + cp437ToUtf8(folder) + " (" +
                        std::to_string(f.first) + " written" + inPartNote(f.second) + ")");
    }
    for (std::string& line : imageSystemFileLines(events, places.driveCImage)) {
        lines.push_back(std::move(line));
    }
    return lines;
}

// The numbers are typed out here rather than built from RunStatus, so a status added or changed
// there has to be changed here as well. The pieces join into one string literal, which the caller
// must not free.
const char* exitStatusTable() {
    return "  0    the installation completed (the completion page was shown)\n"
           "  10   the hardware test failed (the failure page was shown)\n"
           "  11   stopped by the user (Esc or F3) before anything was copied\n"
           "  12   stopped by the user, or at a media or space prompt, after copying began\n"
           "  13   a DOS error answered with Abort, or the destination could not be made\n"
           "  14   too little memory for the installation or for the hardware test\n"
           "  15   a program could not be run: a DOS program without DOSBox, or Bad command\n"
           "  16   the installer refused its command line (INSTALL.BAT starts it)\n"
           "  17   a split file's first piece was not in the destination to be continued\n"
           "  18   HWTEST.BAT could not be written, or it did not start the installer again\n"
           "  3    an assertion in the installer\n"
           "  2    bad options, machine or terminal\n"
           "  125  headless: the key script ran out\n"
           "  128+n  ended by signal n (Ctrl-C 130, SIGTERM 143, SIGHUP 129)\n"
           "  1    --replay with --expect: a screen differs (0: every screen matched)\n"
           "  a DOS command line other than the installer's gives its own exit code\n";
}

// For the codes of file calls; critical errors use a separate numbering and belong to
// criticalErrorName. An unlisted code gives "error", never null, so the result can go straight
// into a sentence.
const char* dosErrorName(int code) {
    switch (code) {
        case 1:
            return "invalid function";
        case 2:
            return "file not found";
        case 3:
            return "path not found";
        case 4:
            return "too many open files";
        case 5:
            return "access denied";
        case 6:
            return "invalid handle";
        case 8:
            return "not enough memory";
        case 12:
            return "invalid access code";
        case 15:
            return "invalid drive";
        case 17:
            return "not the same device";
        case 21:
            return "drive not ready";
        case 25:
            return "seek error";
        case 29:
            return "write fault";
        case 30:
            return "read fault";
        case 39:
            return "disk full";
        case 80:
            return "file exists";
        default:
            return "error";
    }
}

// Any code without a case of its own reads "general failure", so the callers can append the result
// to a string unchecked.
const char* criticalErrorName(int code) {
    switch (code) {
        case CRIT_ERR_WRITE_PROTECT:
            return "write-protected";
        case CRIT_ERR_NOT_READY:
            return "not ready";
        case CRIT_ERR_READ_FAULT:
            return "read fault";
        default:
            return "general failure";
    }
}
