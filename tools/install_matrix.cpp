/*
 * Turns a built distribution into a list of installer runs, carries them out as parallel child
 * processes and reports how each ended against how it should have. The sets found on disk and the
 * kind of KVN.EXE they hold decide the list; a run then becomes an argument vector, a folder of
 * its own and a child. Results are stored by the run's index, so the order in which children end
 * does not change the report. A run's folder must exist before its child starts and must outlast
 * the reading of its log and stderr. The state shared outside the arguments is stopSignal, which a
 * signal handler sets and the run loop watches.
 */
#include "tools/install_matrix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "files/lzw/lzw.h"
#include "memory/memory.h"
#include "platform/dos/fat/fat_volume.h"
#include "platform/dos/program.h"
#include "platform/pc/text.h"

// POSIX leaves this declaration to the program. startKinstall builds the child's environment from
// it.
extern char** environ;

namespace kvpack {

namespace fs = std::filesystem;

// The pointer is const, which would keep it private to this source; the extern declaration in the
// header is what gives it external linkage.
const char* const DEFAULT_ANSWERS = "Enter Enter Enter Enter Enter Enter";

namespace {

// Kept in capitals, because both places that compare with it put the other name through upperAscii
// first.
const char* const PROGRAM_NAME = "KVN.EXE";

// The lines of a text, without their line ends; the text after the last line
// end, when there is any, is a line too.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        // Without a further line end find gives npos, which min turns into the text's size, and
        // the next start ends the loop. "a\n\nb" gives "a", "" and "b"; an empty text gives no
        // lines.
        size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// These words are both part of a run's name and the value passed to --hardware-test, so changing
// one changes what kinstall is told.
const char* testWord(HardwareTest test) {
    switch (test) {
        case HardwareTest::Pass:
            return "pass";
        case HardwareTest::Fail:
            return "fail";
        case HardwareTest::Program:
            return "program";
    }
    // Reached only by a value outside the enumeration. Leaving out a default case lets the
    // compiler warn when an enumerator is added.
    return "";
}

// A file of a set's disk, whether the disk is a folder or an image.  A
// folder's entry that is no file of a floppy's size (a FIFO would never
// end) is refused before it is read.
bool readSetFile(const DiskSet& s, int disk, const std::string& name, std::vector<uint8_t>* out,
                 std::string* error) {
    // Disks count from 1, so the caller must pass a number from 1 to s.disks.size().
    const std::string& path = s.disks[disk - 1];
    if (!s.images) {
        // 2880 * 1024 = 2949120, the whole capacity, so a file that fills the largest floppy still
        // passes.
        constexpr uint64_t LARGEST_DISK_BYTES = 2949120;  // 2.88M
        fs::path file = fs::path(path) / name;
        std::error_code ec;
        // The order matters: the size is asked only of a regular file. If file_size fails it
        // returns the largest value of its type, which is over the limit and so is refused too.
        if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > LARGEST_DISK_BYTES) {
            *error = file.string() + " is no file a floppy disk holds";
            return false;
        }
        return readHostFile(file.string(), out, error);
    }
    std::string why;
    std::unique_ptr<fat::Volume> v = fat::Volume::mount(fat::openFileStorage(path, &why), &why);
    int file = 0;
    // The mount is tested first, so open is not called without a volume. The reason is added only
    // when the mount failed, as an open failure does not fill it.
    if (!v || v->open({name}, false, &file) != fat::Result::Ok) {
        *error = "cannot read " + name + " on " + path + (v ? "" : ": " + why);
        return false;
    }
    out->resize(v->fileSize(file));
    uint32_t done = 0;
    fat::Result r = v->read(file, 0, out->data(), static_cast<uint32_t>(out->size()), &done);
    v->close(file);
    // The buffer was sized for the whole file, so a short read would leave zeros at its end; it is
    // treated as a failure.
    if (r != fat::Result::Ok || done != out->size()) {
        *error = "cannot read " + name + " on " + path;
        return false;
    }
    return true;
}

// The first bytes a stream expands to: the writer takes a kilobyte and then
// no more, which ends the decode there.
class HeadWriter final : public LzwWriter {
   public:
    std::string head;
    int write(const void* buffer, unsigned count) override {
        // With 1000 bytes held, a write of 100 takes 24 and returns 24, and that short count is
        // what stops the decoder. The subtraction cannot wrap, because head never grows past
        // HEAD_BYTES.
        size_t take = std::min<size_t>(count, HEAD_BYTES - head.size());
        head.append(static_cast<const char*>(buffer), take);
        return static_cast<int>(take);
    }
    static constexpr size_t HEAD_BYTES = 1024;
};

// The decoder's result is not looked at, since being cut short by the writer is the usual end
// here. A damaged stream gives whatever was expanded before the damage.
std::string expandedHead(const std::vector<uint8_t>& stream) {
    LzwMemoryReader reader(stream.data(), stream.size());
    HeadWriter writer;
    std::vector<uint8_t> input(LZW_INPUT_SIZE), output(LZW_OUTPUT_SIZE),
        dictionary(LZW_DICTIONARY_BYTES);
    LzwDecoder decoder;
    lzwDecode(decoder,
              LzwIo{reader, writer, input.data(), output.data(), dictionary.data(), nullptr});
    return writer.head;
}

// Whether the set's KVN.EXE is a program DOS would load, not the PC's stand-in.
bool holdsRealProgram(const DiskSet& s, bool* real, std::string* error) {
    std::vector<uint8_t> image;
    std::vector<FileListEntry> records;
    if (!readSetFile(s, 1, "KV.001", &image, error) || !parseFileList(image, &records, error)) {
        return false;
    }
    const FileListEntry* first = nullptr;
    uint64_t size = 0;
    // A program split over disks has a record for each piece. The first in list order is kept
    // because it has the start of the program, and the sizes are added: pieces of 300000 and
    // 200000 make 500000.
    for (const FileListEntry& r : records) {
        if (upperAscii(std::string(r.destName)) == PROGRAM_NAME) {
            first = first ? first : &r;
            size += r.installedSize;
        }
    }
    *real = false;
    // A list without KVN.EXE is no error; *real stays false and the matrix uses the pass and fail
    // tests.
    if (!first) {
        return true;
    }
    int disk = Distribution::diskOf(*first, s.set);
    // The disk number comes from the list's own data and readSetFile indexes with it, so it is
    // checked first.
    if (disk < 1 || disk > static_cast<int>(s.disks.size())) {
        *error = std::string(first->sourceName) + ": disk number " + std::to_string(disk) +
                 " in the " + s.format + " set, which has " + std::to_string(s.disks.size());
        return false;
    }
    std::vector<uint8_t> stored;
    if (!readSetFile(s, disk, first->sourceName, &stored, error)) {
        return false;
    }
    // Both branches give at most 1024 bytes, so isDosProgram sees the same amount whether the file
    // is stored plain or compressed. The full size goes to it separately.
    std::string head =
        first->isCompressed
            ? expandedHead(stored)
            : std::string(stored.begin(), stored.begin() + std::min<size_t>(stored.size(), 1024));
    *real = isDosProgram(head, static_cast<uint32_t>(size), false);
    return true;
}

}  // namespace

// The test verb compares --run with this string and names the kept log after it, so changing the
// parts or their order changes both.
std::string MatrixRun::name() const {
    return std::string(pc->name) + "-" + setName(set) + "-" + (mono ? "mono" : "colour") + "-" +
           testWord(test);
}

bool readMatrixDistribution(const std::string& dir, MatrixDistribution* d, std::string* error) {
    d->sets.clear();
    for (int set = 0; set < SET_COUNT; ++set) {
        fs::path setDir = fs::path(dir) / setName(set);
        std::error_code ec;
        // A set that is missing is passed over, but one that is there and cannot be read fails the
        // whole call.
        if (!fs::is_directory(setDir, ec)) {
            continue;
        }
        DiskSet s;
        if (!readDiskSet(setDir.string(), set, &s, error)) {
            return false;
        }
        d->sets.push_back(s);
    }
    if (d->sets.empty()) {
        *error = dir + " holds neither small/ nor large/: give the output folder of kvpack build";
        return false;
    }
    // One set answers for the distribution: the last found, which is the one with the highest set
    // number.
    return holdsRealProgram(d->sets.back(), &d->realProgram, error);
}

std::vector<MatrixRun> matrixRuns(const MatrixDistribution& d) {
    std::vector<MatrixRun> runs;
    std::vector<HardwareTest> tests =
        d.realProgram ? std::vector<HardwareTest>{HardwareTest::Program}
                      : std::vector<HardwareTest>{HardwareTest::Pass, HardwareTest::Fail};
    for (const PeriodPc& pc : periodPcs()) {
        for (const DiskSet& s : d.sets) {
            std::vector<bool> displays =
                pc.colour ? std::vector<bool>{false, true} : std::vector<bool>{true};
            for (bool mono : displays) {
                for (HardwareTest test : tests) {
                    // The run keeps a pointer into the list periodPcs() gives, so that list must
                    // outlive the runs and the results copied from them.
                    runs.push_back({&pc, s.set, mono, test});
                }
            }
        }
    }
    return runs;
}

std::vector<std::string> kinstallArguments(const MatrixRun& run, const DiskSet& set,
                                           const std::string& log) {
    std::vector<std::string> a = {"--pc", run.pc->name};
    if (run.mono) {
        a.push_back("--mono");
    }
    std::string disks = "A=";
    // Three disks give "A=ro:disk1,ro:disk2,ro:disk3". The names must match the links
    // makeRunFolder creates.
    for (size_t k = 0; k < set.disks.size(); ++k) {
        disks += (k ? ",ro:disk" : "ro:disk") + std::to_string(k + 1);
    }
    a.insert(a.end(), {"--floppy", disks});
    // An image has its own geometry; a folder is a disk of the drive's format.
    if (!set.images) {
        a.insert(a.end(), {"--floppy-format", "A=" + set.format});
    }
    a.insert(a.end(), {"--drive", "C=C", "--current-drive", "A"});
    if (run.test != HardwareTest::Program) {
        a.insert(a.end(), {"--hardware-test", testWord(run.test)});
    }
    a.insert(a.end(), {"--headless", "--auto-disks", "--keys", DEFAULT_ANSWERS, "--log", log});
    return a;
}

// A later matching line overwrites an earlier one, so the outcome is that of the last KVN.EXE in
// the log. Lines about other programs are passed over.
ProgramOutcome programOutcome(const std::string& log) {
    ProgramOutcome o;
    for (const std::string& line : linesOf(log)) {
        size_t at = line.find("program ended: ");
        if (at == std::string::npos) {
            continue;
        }
        // "program ended: " is 15 characters long. From "C:\KV\KVN.EXE with exit code 3" the path
        // runs to the first space and the name starts after the last backslash or colon. A path
        // with a space in it would be cut short.
        std::string what = line.substr(at + 15);
        std::string path = what.substr(0, what.find(' '));
        size_t slash = path.find_last_of("\\:");
        if (upperAscii(slash == std::string::npos ? path : path.substr(slash + 1)) !=
            PROGRAM_NAME) {
            continue;
        }
        // "... with exit code 3 (in DOSBox)", or "... stopped ..., ERRORLEVEL 255".
        size_t code = what.find(" with exit code ");
        size_t level = what.rfind(", ERRORLEVEL ");
        o.ran = true;
        // Having no exit code in the line is what marks a stopped program, whatever else the line
        // says.
        o.stopped = code == std::string::npos;
        // The number starts 16 characters after the start of " with exit code ", or 13 after that
        // of ", ERRORLEVEL ". When neither is there, this is the end of the text.
        size_t digits =
            o.stopped ? (level == std::string::npos ? what.size() : level + 13) : code + 16;
        // atoi stops at the first character that is no digit, so "3 (in DOSBox)" gives 3, and the
        // empty text gives 0. The min keeps the pointer inside the string.
        o.code = std::atoi(what.c_str() + std::min(digits, what.size()));
    }
    return o;
}

std::string logEnding(const std::string& log) {
    // An array and not a pointer, so that sizeof gives its length; the 1 taken off below is the
    // closing zero byte.
    static const char WORD[] = "run ended: ";
    size_t at = log.rfind(WORD);
    if (at == std::string::npos) {
        return "";
    }
    at += sizeof WORD - 1;
    // On a last line without a line end find gives npos; the count is then huge and substr cuts it
    // to what is left.
    return log.substr(at, log.find('\n', at) - at);
}

int expectedStatus(const MatrixRun& run, const ProgramOutcome& program) {
    MachineProfile p;
    applyPeriodPc(*run.pc, &p);
    // A segment is 16 bytes: 640K with the PSP at segment 0x1000 leaves 655360 - 65536 = 589824
    // bytes.
    uint64_t freeBytes = uint64_t{p.conventionalKb} * 1024;
    uint64_t below = uint64_t{p.pspSegment} * 16;
    // The threshold is added to the lower part and not compared with a difference, because an
    // unsigned difference would wrap if the PSP lay above the memory. This comes before the test
    // is looked at: too little memory gives 14 for every kind of test.
    if (freeBytes < below + DOS_MEMORY_THRESHOLD) {
        return 14;
    }
    switch (run.test) {
        case HardwareTest::Pass:
            return 0;
        case HardwareTest::Fail:
            return 10;
        case HardwareTest::Program:
            break;
    }
    // asExpected needs a status of 0 or more, so -1 can match no run and this one is reported
    // whatever it ended with.
    if (!program.ran || program.stopped) {
        return -1;
    }
    // HWTEST.BAT goes to the failure page from ERRORLEVEL 3 on.
    return program.code >= 3 ? 10 : 0;
}

std::string endedWords(int status) {
    static const std::map<int, const char*> WORDS = {
        {0, "completed"},
        {1, "a screen differed"},
        {2, "options refused"},
        {3, "an assertion failed"},
        {10, "the test failed"},
        {11, "stopped before copying"},
        {12, "stopped after copying began"},
        {13, "a DOS error, or no destination"},
        {14, "too little memory"},
        {15, "a program could not run"},
        {16, "the command line was refused"},
        {17, "a split file's first piece was missing"},
        {18, "the hand-off failed"},
        {125, "the keys ran out"},
    };
    auto w = WORDS.find(status);
    if (w != WORDS.end()) {
        return w->second;
    }
    // kinstall ended by a signal: the shell's 128 + the signal's number.
    if (status > 128 && status < 128 + 65) {
        return "ended by signal " + std::to_string(status - 128);
    }
    return "exit status " + std::to_string(status);
}

namespace {

// One run under way: its folder, its child and when it began.
struct Underway {
    pid_t pid = -1;
    // The run's place in both the list of runs and the results.
    size_t index = 0;
    std::string dir;
    // Lies inside dir unless a log folder was given; only then does it survive the run.
    std::string log;
    std::chrono::steady_clock::time_point began;
};

// The last lines of a text, without the line end after the last.
std::string tailOf(const std::string& text, size_t lines) {
    std::vector<std::string> all = linesOf(text);
    std::string tail;
    // Of 6 lines with 4 wanted, this starts at index 2. The comparison keeps the unsigned
    // subtraction from wrapping on a shorter text.
    for (size_t k = all.size() > lines ? all.size() - lines : 0; k < all.size(); ++k) {
        tail += (tail.empty() ? "" : "\n") + all[k];
    }
    return tail;
}

// A file that cannot be read gives an empty text, so a child that died before writing its log
// still gets a result: no program ran and no ending is known.
std::string readText(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string ignored;
    readHostFile(path, &bytes, &ignored);
    return std::string(bytes.begin(), bytes.end());
}

// The run's folder: drive C: a copy of the seed, a TMPDIR, links to the disks.
bool makeRunFolder(const DiskSet& set, const std::string& seed, std::string* dir,
                   std::string* error) {
    std::string templ = (fs::temp_directory_path() / "kvpack-test-XXXXXX").string();
    // mkdtemp writes the folder's final name over the X characters in place, so it needs a
    // writable string. The folder is open to its owner only.
    if (!mkdtemp(templ.data())) {
        *error = "cannot make a folder for a run in " + fs::temp_directory_path().string() + ": " +
                 std::strerror(errno);
        return false;
    }
    *dir = templ;
    std::error_code ec;
    // C does not exist yet, so the seed's contents land directly in it and not in a subfolder. The
    // steps after this run only while ec is clear, which keeps the first error for the message.
    fs::copy(seed, fs::path(templ) / "C", fs::copy_options::recursive, ec);
    if (!ec) {
        fs::create_directory(fs::path(templ) / "tmp", ec);
    }
    for (size_t k = 0; !ec && k < set.disks.size(); ++k) {
        // A link's relative target is resolved from the link's own folder, so the set's path is
        // made absolute first.
        fs::create_symlink(fs::absolute(set.disks[k]),
                           fs::path(templ) / ("disk" + std::to_string(k + 1)), ec);
    }
    if (ec) {
        *error = "cannot make the run's folder " + templ + ": " + ec.message();
        // This reuses ec, so the message has to be built before it.
        fs::remove_all(templ, ec);
        return false;
    }
    return true;
}

// kinstall in the run's folder, standard input from /dev/null and its output
// into files there, TMPDIR its own.
pid_t startKinstall(const std::string& kinstall, const std::vector<std::string>& args,
                    const std::string& dir, std::string* why) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // The inherited TMPDIR is dropped because with two entries of one name it would be up to
        // the reader which one counts.
        if (std::strncmp(*e, "TMPDIR=", 7) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back("TMPDIR=" + dir + "/tmp");
    // Pointers are taken only once env is complete: a later push_back could move the strings and
    // leave them dangling. The same holds for words and argv, and all four must live until the
    // spawn returns.
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> words = {kinstall};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions are carried out in the order added. The change of folder comes first so that
    // the relative names stdout and stderr below are made in the run's folder.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // Signals caught by StopSignals go back to their default action in the child, since a handler
    // does not survive exec. No attributes are given, so the child stays in kvpack's process
    // group.
    int rc = posix_spawn(&pid, kinstall.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not promise to set errno.
    if (rc != 0) {
        *why = kinstall + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

void finishRun(const Underway& u, int waitStatus, MatrixResult* r) {
    r->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - u.began).count();
    // A child ended by a signal leaves status at -1, which keeps it from counting as expected.
    if (WIFEXITED(waitStatus)) {
        r->status = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        r->signal = WTERMSIG(waitStatus);
    }
    // The texts are read before the folder is removed at the end, since stderr, and the log too
    // when no log folder is set, lie in it.
    r->errors = tailOf(readText(u.dir + "/stderr"), 4);
    std::string log = readText(u.log);
    r->program = programOutcome(log);
    r->ending = logEnding(log);
    // Comes after programOutcome, because what a real program returned decides which status is
    // right.
    r->expected = expectedStatus(r->run, r->program);
    std::error_code ec;
    fs::remove_all(u.dir, ec);
}

}  // namespace

namespace {

// The type a signal handler may write and the main flow may read; volatile makes the loop read it
// afresh.
volatile sig_atomic_t stopSignal = 0;

void noteStop(int signal) {
    stopSignal = signal;
}

// While the runs go, a signal that would end kvpack is noted instead, so
// that the runs under way are ended and their folders removed first.
class StopSignals {
   public:
    StopSignals() {
        // Cleared before the handlers are set. The other way round, a signal arriving in between
        // would be lost.
        stopSignal = 0;
        struct sigaction note = {};
        note.sa_handler = noteStop;  // no SA_RESTART: a wait comes back at once
        sigemptyset(&note.sa_mask);
        for (size_t k = 0; k < std::size(SIGNALS); ++k) {
            sigaction(SIGNALS[k], &note, &before_[k]);
        }
    }
    // Restoring in the destructor covers each way out of runMatrix, including the early return
    // when waiting fails.
    ~StopSignals() {
        for (size_t k = 0; k < std::size(SIGNALS); ++k) {
            sigaction(SIGNALS[k], &before_[k], nullptr);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

   private:
    static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
    // Holds the earlier action of SIGNALS[k] at the same index.
    struct sigaction before_[std::size(SIGNALS)];
};

}  // namespace

bool runMatrix(const std::vector<MatrixRun>& runs, const MatrixDistribution& d,
               const MatrixSettings& settings, std::vector<MatrixResult>* results, int* stoppedBy,
               std::string* error) {
    // Sized once at the start, so a result can be filled by index whatever the order of endings.
    results->assign(runs.size(), MatrixResult{});
    *stoppedBy = 0;
    StopSignals signals;
    std::map<pid_t, Underway> underway;
    size_t next = 0;
    bool failed = false;
    bool ending = false;  // the runs under way have been told to end
    // After a failure or a signal nothing new starts, but the loop goes on until each child under
    // way has been waited for and its folder removed.
    while ((next < runs.size() && !failed && !stopSignal) || !underway.empty()) {
        // settings.jobs must be at least 1: with 0 nothing would start and the outer loop would
        // not end.
        while (!failed && !stopSignal && next < runs.size() && underway.size() < settings.jobs) {
            size_t i = next++;
            MatrixResult& r = (*results)[i];
            // Set before anything can fail, because the report reads the PC and the name of a run
            // that was not started too.
            r.run = runs[i];
            const DiskSet* set = nullptr;
            for (const DiskSet& s : d.sets) {
                set = s.set == runs[i].set ? &s : set;
            }
            Underway u;
            u.index = i;
            if (!set || !makeRunFolder(*set, settings.cSeed, &u.dir, error)) {
                failed = true;
                break;
            }
            // The path is made absolute because kinstall works in the run's folder and not in
            // kvpack's.
            u.log = settings.logDir.empty()
                        ? u.dir + "/kinstall.log"
                        : (fs::absolute(settings.logDir) / (runs[i].name() + ".log")).string();
            std::error_code ec;
            fs::remove(u.log, ec);  // kinstall appends; the file is this run's alone
            std::string why;
            u.began = std::chrono::steady_clock::now();
            u.pid = startKinstall(settings.kinstall, kinstallArguments(runs[i], *set, u.log), u.dir,
                                  &why);
            // A child that could not be started costs only its own run: the reason goes to its
            // result and the next run is tried.
            if (u.pid < 0) {
                r.errors = why;
                fs::remove_all(u.dir, ec);
                continue;
            }
            r.started = true;
            // A log inside the run's folder goes away with it, so its path is not reported.
            r.log = settings.logDir.empty() ? "" : u.log;
            underway[u.pid] = u;
        }
        if (stopSignal && !ending) {
            for (const auto& [pid, u] : underway) {
                // These pids have not been waited for, so the system cannot have given them to
                // other processes, even if a child has already ended. The ending flag sees to it
                // that SIGTERM is sent once.
                kill(pid, SIGTERM);
            }
            ending = true;
        }
        // Happens when the last start failed or a signal came with nothing running. Without a
        // child waitpid would fail with ECHILD, so the loop's condition is asked again instead.
        if (underway.empty()) {
            continue;
        }
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            // A noted signal interrupts the wait; going round again lets the block above pass it
            // on to the children.
            if (errno == EINTR) {
                continue;
            }
            *error = std::string("waiting for kinstall: ") + std::strerror(errno);
            return false;
        }
        auto u = underway.find(pid);
        // A child this loop did not start, such as one inherited through exec, is reaped and
        // passed over.
        if (u == underway.end()) {
            continue;
        }
        // Called before the erase, since it works on the entry in the map.
        finishRun(u->second, status, &(*results)[u->second.index]);
        underway.erase(u);
    }
    // Also taken when the signal came during the last run: the call then reports the stop even
    // though nothing was left to start.
    if (stopSignal) {
        *stoppedBy = stopSignal;
        *error = "stopped by signal " + std::to_string(stopSignal) +
                 "; the runs under way were ended and their folders removed";
        return false;
    }
    return !failed;
}

std::string matrixReport(const std::vector<MatrixResult>& results, double wallSeconds,
                         unsigned jobs) {
    std::vector<std::vector<std::string>> rows = {
        {"PC", "set", "display", "test", "ended", "status", "seconds"}};
    size_t expected = 0;
    for (const MatrixResult& r : results) {
        std::string test = testWord(r.run.test);
        if (r.run.test == HardwareTest::Program) {
            // Whether it ran is asked first, because the code means nothing for a program the log
            // does not mention.
            test = !r.program.ran      ? "not run"
                   : r.program.stopped ? "stopped"
                                       : "returned " + std::to_string(r.program.code);
        }
        std::string ended = !r.started ? "not started"
                            : r.signal ? "killed by signal " + std::to_string(r.signal)
                                       : endedWords(r.status);
        // A status of 10 where 0 was right reads "10, not 0", a killed run reads "-, not 0", and a
        // run with no right status reads "0, not as expected".
        std::string status = r.status >= 0 ? std::to_string(r.status) : "-";
        if (!r.asExpected()) {
            status += r.expected >= 0 ? ", not " + std::to_string(r.expected) : ", not as expected";
        }
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", r.seconds);
        rows.push_back({r.run.pc->name, setName(r.run.set), r.run.mono ? "mono" : "colour", test,
                        ended, status, seconds});
        // The bool adds 1 for a run that ended as it should and 0 otherwise.
        expected += r.asExpected();
    }
    std::string report = alignedColumns(rows, "", 2);
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  "%zu %s, %zu as expected, %zu not; %.1f s, %u at a time\n", results.size(),
                  results.size() == 1 ? "run" : "runs", expected, results.size() - expected,
                  wallSeconds, jobs);
    report += summary;
    for (const MatrixResult& r : results) {
        if (r.asExpected()) {
            continue;
        }
        report += r.run.name() + ":";
        // An expected status below 0 here means that the program was stopped, or that the log has
        // no end for it.
        if (r.run.test == HardwareTest::Program && r.expected < 0) {
            report += r.program.stopped ? " KVN.EXE did not end by itself" : " KVN.EXE did not run";
        }
        report += "\n";
        if (!r.ending.empty()) {
            report += "  " + r.ending + "\n";
        }
        // The errors can have several lines, so each gets the indent.
        for (const std::string& line : linesOf(r.errors)) {
            report += "  " + line + "\n";
        }
        if (!r.log.empty()) {
            report += "  log: " + r.log + "\n";
        }
    }
    return report;
}

std::string shellWord(const std::string& text) {
    // An empty text is not plain: it has to come out as two quotes, or the shell would drop the
    // word.
    bool plain = !text.empty();
    // Taken as unsigned char because isalnum is undefined for negative values, which bytes above
    // 127 can be in a plain char.
    for (unsigned char c : text) {
        plain = plain && (std::isalnum(c) || std::strchr("_-./:=@%+,", c) != nullptr);
    }
    if (plain) {
        return text;
    }
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped between single quotes, so the quoting is closed, a quote is
        // written after a backslash, and it is opened again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace kvpack
