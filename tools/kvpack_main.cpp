// kvpack: builds and checks Kestrove Nimbra distributions.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/fat/fat_format.h"
#include "platform/hostfile/host_file.h"
#include "tools/install_matrix.h"
#include "tools/lzw_encoder.h"
#include "tools/packer.h"

namespace {

// These are the exit statuses the help text lists. DONE must stay 0, because callers of
// planManifest take any other value as a reason to stop.
enum Status { DONE = 0, FAILED = 1, USAGE = 2 };

// An option a verb takes: a flag, or one with a value after it.
struct VerbOption {
    // Includes the dashes, as main compares it with the whole word.
    const char* name;
    bool takesValue;
};

// What a verb is given: its words, and its options with their values (a
// flag's value is empty; an option given twice has both).
struct Call {
    std::vector<std::string> args;
    // Keyed by the option's name with its dashes. main makes an entry only by adding a value, so
    // no list here is empty.
    std::map<std::string, std::vector<std::string>> options;
    bool has(const char* name) const { return options.count(name) != 0; }
    std::string value(const char* name) const {
        auto o = options.find(name);
        // The last value given wins. An option not given and a flag both yield an empty text, so
        // has() is the way to tell them apart.
        return o == options.end() ? "" : o->second.back();
    }
};

struct Verb {
    const char* name;
    const char* synopsis;  // the words after the verb
    const char* help;      // one line
    // The exact number of words the verb needs, options not counted. main checks it before run is
    // called, so a verb may index args up to it.
    size_t args;
    std::vector<VerbOption> options;
    // Returns the exit status of the process.
    int (*run)(const Call&);
};

int fail(const std::string& message) {
    std::fprintf(stderr, "kvpack: %s\n", message.c_str());
    return FAILED;
}

// Differs from fail in the status alone: 2 tells a script that the input has to change, 1 that the
// work went wrong.
int refuse(const std::string& message) {
    std::fprintf(stderr, "kvpack: %s\n", message.c_str());
    return USAGE;
}

// A path that is no file for the verb is refused input; one the host could
// not read or write is work that failed.
int faulted(const std::string& message, bool refused) {
    return refused ? refuse(message) : fail(message);
}

// The distribution a manifest lays out; its files are named relative to it.
// A manifest with a mistake is refused input; one that cannot be laid out is
// work that failed.
int planManifest(const std::string& manifest, kvpack::Distribution* d) {
    std::vector<kvpack::ManifestEntry> entries;
    // "dist/kv.txt" gives "dist". A bare "kv.txt" has no parent, and the empty text is turned into
    // "." below.
    std::string base = std::filesystem::path(manifest).parent_path().string();
    std::string error;
    if (!kvpack::readManifest(manifest, &entries, &error)) {
        return refuse(error);
    }
    if (!kvpack::planDistribution(entries, base.empty() ? "." : base, d, &error)) {
        return fail(error);
    }
    return DONE;
}

int build(const Call& c) {
    kvpack::Distribution d;
    // planManifest has already printed its message, so its status is passed on as it is.
    if (int status = planManifest(c.args[0], &d)) {
        return status;
    }
    std::string error;
    bool written;
    // Starts as false because the image writer sets it in only one of its failures; the others
    // then count as work that failed.
    bool refused = false;
    if (c.has("--images")) {
        // Set before writing, since the images are stamped with this time when they are formatted.
        // It comes from the manifest, so a repeated build of an unchanged one gives the same
        // stamp.
        d.listTime = kvpack::hostFileTime(c.args[0]);
        written = kvpack::writeDistributionImages(d, c.args[1], &error, &refused);
    } else {
        written = kvpack::writeDistribution(d, c.args[1], &error, &refused);
    }
    if (!written) {
        return faulted(error, refused);
    }
    std::fputs(
        kvpack::fileListTable(d.records, d.formats[kvpack::SMALL_SET], d.formats[kvpack::LARGE_SET])
            .c_str(),
        stdout);
    std::fputs(kvpack::describeDistribution(d).c_str(), stdout);
    return DONE;
}

int check(const Call& c) {
    kvpack::Distribution d;
    if (int status = planManifest(c.args[0], &d)) {
        return status;
    }
    std::string difference;
    if (!kvpack::distributionWritten(d, c.args[1], &difference)) {
        // The difference is this verb's result and not an error message, so it goes to standard
        // output without the kvpack prefix.
        std::printf("%s\n", difference.c_str());
        return FAILED;
    }
    return DONE;
}

int verify(const Call& c) {
    std::string report;
    std::string error;
    bool ok = kvpack::verifyDistribution(c.args[0], &report, &error);
    // Printed before ok is looked at, so that what was found up to a failure is shown as well.
    std::fputs(report.c_str(), stdout);
    if (!ok) {
        return fail(error);
    }
    std::puts("every record decodes to its installed size");
    return DONE;
}

// The first bytes of a file the installer would read, and the file's size,
// under the rule of platform/hostfile: a regular file, of any size, as the
// installer reads only its head.
bool readListFile(const std::string& path, std::vector<uint8_t>* head, uint64_t* size,
                  hostfile::Fault* fault) {
    int fd = hostfile::openToRead(path, size, fault);
    if (fd < 0) {
        return false;
    }
    // The buffer has the most the installer reads. Whatever lies beyond it shows only in *size.
    head->resize(FILE_LIST_BYTES);
    size_t got = 0;
    // A read may return fewer bytes than asked before the file's end, so it is repeated until the
    // buffer is full or a read gives 0.
    while (got < head->size()) {
        ssize_t n = ::read(fd, head->data() + got, head->size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fault->refused = false;
            // errno is turned into words before the close, which could change it.
            fault->why = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    // Cut to what was read, so that the zeros resize put in are not taken for records of a short
    // file.
    head->resize(got);
    return true;
}

int list(const Call& c) {
    const std::string& path = c.args[0];
    std::vector<uint8_t> head;
    uint64_t size = 0;
    hostfile::Fault fault;
    if (!readListFile(path, &head, &size, &fault)) {
        return faulted("cannot read " + path + ": " + fault.why, fault.refused);
    }
    // The size goes along with the head because the head alone cannot show how much of a long file
    // is ignored.
    kvpack::FileListReading reading = kvpack::readFileList(head, size);
    // Faults end the verb with status 1 unless --force is given. With it the table is printed, the
    // faults follow on stderr, and the status is 0.
    if (!reading.faults.empty() && !c.has("--force")) {
        std::fprintf(stderr, "kvpack: %s is not a file list the installer takes:\n", path.c_str());
        // A file that is no list at all has a fault in nearly every record.
        constexpr size_t SHOWN_MAX = 10;
        for (size_t k = 0; k < reading.faults.size() && k < SHOWN_MAX; ++k) {
            std::fprintf(stderr, "  %s\n", reading.faults[k].c_str());
        }
        // 25 faults give ten lines and then "and 15 more".
        if (reading.faults.size() > SHOWN_MAX) {
            std::fprintf(stderr, "  and %zu more\n", reading.faults.size() - SHOWN_MAX);
        }
        std::fprintf(stderr, "(kvpack list %s --force shows what is there)\n", path.c_str());
        return FAILED;
    }
    std::fputs(kvpack::fileListTable(reading.records).c_str(), stdout);
    // Faults are left at this point only under --force. They go to stderr, so that the table on
    // standard output can be piped on its own.
    for (const std::string& fault : reading.faults) {
        std::fprintf(stderr, "kvpack: %s: the installer refuses it: %s\n", path.c_str(),
                     fault.c_str());
    }
    if (reading.ignoredBytes > 0) {
        std::fprintf(stderr,
                     "kvpack: %s: the installer reads only the first %d bytes (%d records); "
                     "the %llu after them are never read\n",
                     path.c_str(), FILE_LIST_BYTES, FILE_LIST_MAX,
                     static_cast<unsigned long long>(reading.ignoredBytes));
    }
    return DONE;
}

int compress(const Call& c) {
    std::vector<uint8_t> data;
    std::string error;
    bool refused = false;
    hostfile::Fault fault;
    // The output is judged before the work, which can be long.
    if (!hostfile::checkWritable(c.args[1], &fault)) {
        return faulted("cannot write " + c.args[1] + ": " + fault.why, fault.refused);
    }
    // The write is on the right of the ||, so an input that cannot be read leaves the output
    // untouched. error and refused are shared, as only one of the two calls can have failed.
    if (!kvpack::readHostFile(c.args[0], &data, &error, &refused) ||
        !kvpack::writeHostFile(c.args[1], kvpack::lzwEncode(data.data(), data.size()), &error,
                               &refused)) {
        return faulted(error, refused);
    }
    return DONE;
}

int expand(const Call& c) {
    std::string error;
    bool refused = false;
    // The stream is the first word and the output the second; whether a failure counts as refused
    // input is left to expandStream.
    if (!kvpack::expandStream(c.args[0], c.args[1], &error, &refused)) {
        return faulted(error, refused);
    }
    return DONE;
}

int disk(const Call& c) {
    uint64_t bytes = fat::parseSize(c.args[1]);
    // makeHardDiskImage checks the same bounds, but its failure would end with status 1; a wrong
    // size is the caller's mistake and gets 2.
    if (bytes < fat::DISK_MIN_BYTES || bytes > fat::DISK_MAX_BYTES) {
        return refuse("not a size of a hard-disk image: " + c.args[1] +
                      " (4M to 2047M, such as 32M)");
    }
    std::string error;
    hostfile::Fault fault;
    // Only a refused name stops here. Any other fault is left to makeHardDiskImage, which meets it
    // again and reports it as work that failed.
    if (!hostfile::checkWritable(c.args[0], &fault) && fault.refused) {
        return refuse("cannot write " + c.args[0] + ": " + fault.why);
    }
    if (!kvpack::makeHardDiskImage(c.args[0], bytes, &error)) {
        return fail(error);
    }
    return DONE;
}

// The kinstall beside this kvpack, and the demo's drive C: seed it was built with.
std::string besideKvpack(const char* name) {
    std::error_code ec;
    // Linux's link to the running binary. argv[0] would not do, as it may be a bare name found
    // through PATH. An unreadable link gives an empty text.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? "" : (self.parent_path() / name).string();
}

#ifndef KV_DEMO_DIR
// The build can define the folder on the compiler's command line; this fallback lets the source
// compile without it.
#define KV_DEMO_DIR ""
#endif

bool jobsOf(const std::string& text, unsigned* jobs) {
    // stoul alone would also take "-1", "+4" or "8x", so only digits pass. Four of them at most
    // keep the value at 9999 or below, where stoul cannot throw.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != text.npos) {
        return false;
    }
    *jobs = static_cast<unsigned>(std::stoul(text));
    // "0" passes the check above and is turned down here, because runMatrix needs at least one run
    // at a time.
    return *jobs >= 1;
}

// One line a run: kvpack test of that run alone, which needs nothing of the others.
int emitJobs(const Call& c, const std::vector<kvpack::MatrixRun>& runs,
             const kvpack::MatrixSettings& settings) {
    namespace fs = std::filesystem;
    // The paths are made absolute so that a line works from any folder, and quoted because they
    // may hold spaces.
    std::string common = " --kinstall " + kvpack::shellWord(fs::absolute(settings.kinstall)) +
                         " --c-seed " + kvpack::shellWord(fs::absolute(settings.cSeed));
    if (!settings.logDir.empty()) {
        common += " --log-dir " + kvpack::shellWord(fs::absolute(settings.logDir));
    }
    std::string head = kvpack::shellWord(besideKvpack("kvpack")) + " test " +
                       kvpack::shellWord(fs::absolute(c.args[0])) + " --run ";
    for (const kvpack::MatrixRun& run : runs) {
        // The run's options come after its name, so a line reads kvpack test DIST --run
        // xt-small-mono-pass --kinstall PATH --c-seed DIR. --jobs is left out, as one run has no
        // use for it.
        std::printf("%s%s%s\n", head.c_str(), run.name().c_str(), common.c_str());
    }
    return DONE;
}

int test(const Call& c) {
    kvpack::MatrixSettings settings;
    settings.kinstall = c.has("--kinstall") ? c.value("--kinstall") : besideKvpack("kinstall");
    settings.cSeed = c.has("--c-seed") ? c.value("--c-seed") : std::string(KV_DEMO_DIR) + "/c-seed";
    settings.logDir = c.value("--log-dir");
    // hardware_concurrency may return 0 when the number is not known; the max turns that into one
    // run at a time.
    settings.jobs = std::max(1u, std::thread::hardware_concurrency());
    if (c.has("--jobs") && !jobsOf(c.value("--jobs"), &settings.jobs)) {
        return refuse("--jobs takes a number of runs at a time from 1 to 9999, not " +
                      c.value("--jobs"));
    }
    // Asked before anything is made, so that a missing binary is one refusal and not a failed
    // start in each run.
    if (access(settings.kinstall.c_str(), X_OK) != 0) {
        return refuse("no kinstall to run at " + settings.kinstall +
                      (c.has("--kinstall") ? "" : " (beside kvpack): give --kinstall PATH"));
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(settings.cSeed, ec)) {
        return refuse("no folder " + settings.cSeed + " for drive C: to start as" +
                      (c.has("--c-seed") ? "" : " (the demo's): give --c-seed DIR"));
    }
    kvpack::MatrixDistribution d;
    std::string error;
    if (!kvpack::readMatrixDistribution(c.args[0], &d, &error)) {
        return fail(error);
    }
    std::vector<kvpack::MatrixRun> runs = kvpack::matrixRuns(d);
    if (c.has("--run")) {
        std::vector<kvpack::MatrixRun> chosen;
        // The runs are taken in the order the options were given, not in the table's. One unknown
        // name refuses the whole call before any run starts.
        for (const std::string& name : c.options.at("--run")) {
            auto run = std::find_if(runs.begin(), runs.end(),
                                    [&](const kvpack::MatrixRun& r) { return r.name() == name; });
            if (run == runs.end()) {
                return refuse("no run " + name + " in the test of " + c.args[0] +
                              " (--emit-jobs names every run)");
            }
            chosen.push_back(*run);
        }
        runs = chosen;
    }
    // Comes before the log folder is made, so listing the jobs writes nothing to the disk.
    if (c.has("--emit-jobs")) {
        return emitJobs(c, runs, settings);
    }
    // create_directories returns false for a folder that already exists, which is why that is
    // asked first.
    if (!settings.logDir.empty() && !std::filesystem::is_directory(settings.logDir, ec) &&
        !std::filesystem::create_directories(settings.logDir, ec)) {
        return fail("cannot create the log folder " + settings.logDir);
    }
    std::vector<kvpack::MatrixResult> results;
    auto began = std::chrono::steady_clock::now();
    int stoppedBy = 0;
    bool ran = kvpack::runMatrix(runs, d, settings, &results, &stoppedBy, &error);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (stoppedBy) {
        // Ended by the signal, as it would have been, once the runs are cleared away.
        fail(error);
        // runMatrix has put the earlier handlers back by now. Setting the default action and
        // raising the signal again makes the parent see a death by signal and not an ordinary exit
        // status.
        std::signal(stoppedBy, SIG_DFL);
        std::raise(stoppedBy);
    }
    if (!ran) {
        return fail(error);
    }
    // Three runs with 8 jobs allowed are reported as 3 at a time.
    unsigned atATime = std::min<unsigned>(settings.jobs, static_cast<unsigned>(runs.size()));
    std::fputs(kvpack::matrixReport(results, seconds, atATime).c_str(), stdout);
    bool all = std::all_of(results.begin(), results.end(),
                           [](const kvpack::MatrixResult& r) { return r.asExpected(); });
    // One run that did not end as expected is enough for status 1, even though the report was
    // printed in full.
    return all ? DONE : FAILED;
}

// main's dispatch, the usage lines and the help all read this table, so a new verb needs its entry
// here and nothing else to be found. The options of each entry are what main accepts; the synopsis
// is only printed and must be kept in step by hand.
const Verb VERBS[] = {
    {"build",
     "MANIFEST DIR [--images]",
     "the disk sets of a manifest: folders or images",
     2,
     {{"--images", false}},
     build},
    {"check", "MANIFEST DIR", "whether DIR holds exactly what build makes", 2, {}, check},
    {"verify", "DIR", "every record of DIR's disk sets decodes whole", 1, {}, verify},
    {"list",
     "KV.001 [--force]",
     "a file list, judged as the installer judges it",
     1,
     {{"--force", false}},
     list},
    {"compress", "IN OUT", "one file to one compressed stream", 2, {}, compress},
    {"expand", "STREAM OUT", "one stream to one file, the installer's way", 2, {}, expand},
    {"disk", "IMAGE SIZE", "a blank hard-disk image, 4M to 2047M (32M)", 2, {}, disk},
    {"test",
     "DIST [OPTIONS]",
     "DIST installed on each period PC (below)",
     1,
     {{"--kinstall", true},
      {"--c-seed", true},
      {"--jobs", true},
      {"--log-dir", true},
      {"--run", true},
      {"--emit-jobs", false}},
     test},
};

std::string helpText() {
    std::string text =
        "usage: kvpack VERB ARGUMENTS      (kvpack --help or -h: this text)\n"
        "Lays the files of a distribution out on the installer's disks and checks them.\n"
        "\n";
    for (const Verb& v : VERBS) {
        std::string words = std::string(v.name) + " " + v.synopsis;
        // The help starts at one column: "build MANIFEST DIR [--images]" has 29 characters and
        // gets 2 spaces. Words of 31 or more get one space, which also keeps the subtraction from
        // wrapping.
        text += "  " + words + std::string(words.size() < 31 ? 31 - words.size() : 1, ' ') +
                v.help + "\n";
    }
    text +=
        "\n"
        "A manifest has one entry a line, # starts a comment, host files are named\n"
        "relative to the manifest's folder:\n"
        "  plain NAME INSTALLED FILE            copied byte for byte\n"
        "  compressed NAME INSTALLED FILE [PIECE2 ...]\n"
        "                                       stored compressed; PIECE2 ... name the\n"
        "                                       pieces where it is split over disks\n"
        "  extra NAME FILE                      on disk 1, not in the file list\n"
        "  label DISK LABEL                     the volume label of disk 1, 2 ...\n"
        "  format small|large FORMAT            the set's floppy format (360K, 1.44M)\n"
        "  disk small|large N                   the set's disk N begins here\n"
        "  large-disk-2                         the large set's disk 2 begins here\n"
        "A set has as many disks as its files fill, two at least.\n"
        "\n"
        "kvpack test DIST runs the installation of DIST (the output folder of build)\n"
        "headless with the kinstall beside kvpack, on every period PC (kinstall --help\n"
        "lists them) from each disk set, on each display, with the hardware test passing\n"
        "and failing (a real DOS KVN.EXE: as it returns), each on a fresh drive C:, the\n"
        "default answer on every page and each disk put in as a prompt asks, and prints\n"
        "a row a run; status 0 when each ended as it should (0, 10 for a failed test, 14\n"
        "on too little memory):\n"
        "  --kinstall PATH  the kinstall to run (the one beside kvpack)\n"
        "  --c-seed DIR     what each drive C: starts as (the demo's)\n"
        "  --jobs N         runs at a time (the number of cores)\n"
        "  --log-dir DIR    each run's log kept there as NAME.log\n"
        "  --run NAME       only that run (xt-small-mono-pass; again for more)\n"
        "  --emit-jobs      one shell command a run instead, each a test of its own\n"
        "\n"
        "Exit status:\n"
        "  0  done\n"
        "  1  the work failed: a check found a difference or a fault, a file could not\n"
        "     be read or written, the files do not fit the disks, a run of test did not\n"
        "     end as it should\n"
        "  2  usage, or input refused: a manifest with a mistake (its line is named),\n"
        "     a size that is not one, a path that is no regular file to read or write\n"
        "     (a folder, a FIFO, a device)\n";
    return text;
}

int usage(const std::string& why) {
    std::fprintf(stderr, "kvpack: %s\n", why.c_str());
    // The first line starts with this word, and the later ones with seven spaces, so that the
    // verbs line up beneath each other.
    const char* lead = "usage: ";
    for (const Verb& v : VERBS) {
        std::fprintf(stderr, "%skvpack %s %s\n", lead, v.name, v.synopsis);
        lead = "       ";
    }
    std::fprintf(stderr, "%skvpack --help   what each verb does, and the exit statuses\n", lead);
    return USAGE;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    // Looked for before the verb is read, so --help or -h anywhere prints the text, even where it
    // stands as the value of another option.
    for (const std::string& w : words) {
        if (w == "--help" || w == "-h") {
            std::fputs(helpText().c_str(), stdout);
            return DONE;
        }
    }
    if (words.empty()) {
        return usage("no verb given");
    }
    for (const Verb& v : VERBS) {
        if (words[0] != v.name) {
            continue;
        }
        Call c;
        for (size_t i = 1; i < words.size(); ++i) {
            // The whole word must match, so "--jobs=4" is not found and is turned down as an
            // unknown option; "--jobs 4" is the form that works.
            auto option = std::find_if(v.options.begin(), v.options.end(),
                                       [&](const VerbOption& o) { return words[i] == o.name; });
            if (option != v.options.end()) {
                // Checked before the value is read, since words[++i] on the last word would go
                // past the end.
                if (option->takesValue && i + 1 == words.size()) {
                    return usage(words[i] + " needs a value");
                }
                // The value is taken as it stands, even with a dash in front, and ++i keeps the
                // loop from reading it again as a word of its own.
                c.options[option->name].push_back(option->takesValue ? words[++i] : "");
            } else if (words[i].size() > 1 && words[i][0] == '-') {
                return usage(std::string(v.name) + " takes no option " + words[i]);
            } else {
                // A single "-" comes here too, since only words longer than one character count as
                // options.
                c.args.push_back(words[i]);
            }
        }
        // Counted after the whole line was read, so options may stand before, between or after the
        // words. A wrong option is reported ahead of a wrong count.
        if (c.args.size() != v.args) {
            return usage(std::string(v.name) + " takes " + v.synopsis);
        }
        return v.run(c);
    }
    return usage("unknown verb " + words[0]);
}
