// kinstall's options and machine profile files.
#include "host/options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "host/host_files.h"
#include "host/run_end.h"
#include "platform/pc/cp437.h"
#include "platform/pc/drive_rules.h"
#include "platform/pc/period_pc.h"
#include "platform/pc/text.h"

namespace {

// Reads a decimal number, or a hexadecimal one after 0x, and writes *out only on success. The text
// is digits alone: a sign, a blank or an empty text is refused, and so is a bare "0x", whose x is
// then taken for a decimal digit.
bool parseUnsigned(const std::string& text, uint64_t max, uint64_t* out) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    int base = 10;
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    }
    uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        } else {
            return false;
        }
        v = v * base + d;
        // The bound is tested after each digit, not once at the end. v is then never above max
        // when it is multiplied, and with the largest bound passed here, 2^40, the next step stays
        // far inside 64 bits and cannot wrap round to a small number.
        if (v > max) {
            return false;
        }
    }
    *out = v;
    return true;
}

// The largest size an option takes: 1024G.
constexpr uint64_t MAX_SIZE = 1ull << 40;

// "40M", "1200K", "2G", "123456" (bytes), at most MAX_SIZE.
bool parseSize(const std::string& text, uint64_t* out) {
    if (text.empty()) {
        return false;
    }
    uint64_t mult = 1;
    std::string digits = text;
    char last = upperAscii(text.back());
    // The suffix is one letter in either case. A lone "M" leaves no digits, which parseUnsigned
    // refuses.
    if (last == 'K' || last == 'M' || last == 'G') {
        mult = last == 'K' ? 1024ull : last == 'M' ? 1024ull * 1024 : 1024ull * 1024 * 1024;
        digits.pop_back();
    }
    uint64_t v = 0;
    // Dividing the limit by the multiplier keeps the product below within MAX_SIZE without a
    // second test. For "40M" the multiplier is 1048576 and the bound is 2^40 / 2^20 = 1048576; 40
    // passes and the result is 41943040. "1024G" is just allowed, "1025G" is not.
    if (!parseUnsigned(digits, MAX_SIZE / mult, &v)) {
        return false;
    }
    *out = v * mult;
    return true;
}

// Splits "C=40M" into the drive letter and "40M". The outputs are written only when the value has
// a letter, the equals sign and at least one character after it, so callers may read them only
// after true.
bool splitDriveValue(const std::string& value, char* letter, std::string* rest) {
    if (value.size() < 3 || !driveLetterOf(value[0]) || value[1] != '=') {
        return false;
    }
    *letter = driveLetterOf(value[0]);
    *rest = value.substr(2);
    return !rest->empty();
}

// Joins a relative folder to the folder of the source that named it: "disks/1" in the profile
// machines/at.cfg becomes "machines/disks/1". The command line has an empty baseDir, so its
// folders stay relative to the working directory. Absolute and empty paths pass through unchanged.
std::string resolveFolder(const std::string& folder, const std::string& baseDir) {
    if (folder.empty() || folder[0] == '/' || baseDir.empty()) {
        return folder;
    }
    return baseDir + "/" + folder;
}

// One option as its parser sees it.
struct OptionUse {
    const std::string& name;
    const std::string& value;
    const std::string& baseDir;  // relative folders are taken from here
    RunOptions& options;
    std::string* error;

    // Being const does not protect the profile: options is a reference, so parsers change the
    // machine through a const OptionUse.
    MachineProfile& profile() const { return options.profile; }
    std::string folder(const std::string& given) const { return resolveFolder(given, baseDir); }
    // Returns false every time, so a parser can refuse a value with a single "return u.bad(...)".
    // The message has no place in it; applyOptions puts the file and line in front.
    bool bad(const char* what) const {
        *error = "--" + name + ": " + what + " (got '" + value + "')";
        return false;
    }
};

const char WRITE_PROTECT_MARK[] = "ro:";

// Serves both --floppy and --drive. The value is a comma-separated list, so a folder name cannot
// hold a comma itself. "A=d1,ro:d2" gives disks {d1, d2} and writeProtected {false, true}; the two
// lists run in parallel and must grow together.
bool parseDriveFolders(const OptionUse& u, bool floppy) {
    char letter = 0;
    std::string rest;
    if (!splitDriveValue(u.value, &letter, &rest)) {
        return u.bad("expected LETTER=FOLDER");
    }
    // The reference points into the profile's vector of drives and holds only until another drive
    // is added, so nothing in this function may call driveFor again while d is in use.
    DriveProfile& d = driveFor(u.profile(), letter);
    d.floppy = floppy;
    // The lists are emptied first because a later source replaces the drive's disks and does not
    // add to them. The drive's format and size are left alone, as their own options may already
    // have set them.
    d.disks.clear();
    d.writeProtected.clear();
    size_t start = 0;
    // The test is <= so that a trailing comma gets one more round: in "A=d1," start ends up equal
    // to the size, the folder comes out empty, and the value is refused instead of the comma being
    // ignored.
    while (start <= rest.size()) {
        size_t comma = rest.find(',', start);
        std::string folder =
            rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // A disk's write-protect tab, as the folder's mark.
        bool locked = folder.rfind(WRITE_PROTECT_MARK, 0) == 0;
        if (locked) {
            if (!floppy) {
                return u.bad("only a floppy disk can be write-protected");
            }
            folder.erase(0, std::strlen(WRITE_PROTECT_MARK));
        }
        // Tested after the mark is removed, so "ro:" with nothing behind it is refused too.
        if (folder.empty()) {
            return u.bad("empty folder name");
        }
        d.disks.push_back(u.folder(folder));
        d.writeProtected.push_back(locked);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (!diskCountAllowed(d.floppy, d.disks.size())) {
        return u.bad("a hard disk maps onto one folder");
    }
    // A format no option gives is settled once all are applied (settleDrives).
    d.inserted = 0;
    return true;
}

// Takes "3072/2048" as total and largest block in KB. With "3072" or "3072/" the largest block is
// the whole total, while "/2048" is refused because the total is empty. The profile is changed
// only once both numbers have passed.
bool parseXms(const OptionUse& u) {
    MachineProfile& p = u.profile();
    if (u.value == "none") {
        p.xms = false;
        return true;
    }
    std::string total = u.value;
    std::string largest;
    size_t slash = u.value.find('/');
    if (slash != std::string::npos) {
        total = u.value.substr(0, slash);
        largest = u.value.substr(slash + 1);
    }
    uint64_t t = 0;
    uint64_t l = 0;
    if (!parseUnsigned(total, 65535, &t) ||
        (!largest.empty() && !parseUnsigned(largest, 65535, &l))) {
        return u.bad("expected TOTAL[/LARGEST] in KB, or none");
    }
    // One free block cannot exceed all the free memory, so "2048/3072" is refused and does not
    // reach the machine.
    if (!largest.empty() && l > t) {
        return u.bad("the largest block cannot be larger than the total");
    }
    p.xms = true;
    p.xmsTotalKb = static_cast<unsigned>(t);
    p.xmsLargestKb = largest.empty() ? static_cast<unsigned>(t) : static_cast<unsigned>(l);
    return true;
}

// "6.22" gives 6 and 22, "5" gives 5 and 0, and "3.05" gives 3 and 5. A version ending in its dot,
// such as "6.", is refused because the minor part is empty.
bool parseDosVersion(const OptionUse& u) {
    size_t dot = u.value.find('.');
    uint64_t major = 0;
    uint64_t minor = 0;
    // The minor part stays text until its length has been looked at: "3.3" and "3.03" both read as
    // the number 3, and only the count of digits tells 30 hundredths from 3.
    std::string minorText = dot == std::string::npos ? "0" : u.value.substr(dot + 1);
    if (!parseUnsigned(u.value.substr(0, dot), 99, &major) || minorText.size() > 2 ||
        !parseUnsigned(minorText, 99, &minor) || major < 2) {
        return u.bad("expected a version such as 6.22 or 3.30");
    }
    // DOS counts minor versions in hundredths: 3.3 is 3.30.
    if (minorText.size() == 1) {
        minor *= 10;
    }
    u.profile().dosMajor = static_cast<int>(major);
    u.profile().dosMinor = static_cast<int>(minor);
    return true;
}

// The PC's memory, DOS version and display now; its drives where the
// options leave them open (settleDrives).
bool parsePeriodPc(const OptionUse& u) {
    const PeriodPc* pc = periodPcNamed(u.value);
    if (!pc) {
        return u.bad(("expected " + periodPcNames()).c_str());
    }
    applyPeriodPc(*pc, &u.profile());
    // The name is kept besides the applied values: settleDrives looks the PC up again for its
    // drive defaults, and profileWords writes it into a recording.
    u.options.pc = pc->name;
    return true;
}

using OptionParser = bool (*)(const OptionUse&);

// The kind decides the way an option takes after it is read. Reading::take queues a Choice apart
// from the others and checks Disks for a repeated drive; an Include is never queued, as
// readOptions reads its file on the spot.
enum class OptionKind {
    Setting,  // applied in the order given
    Disks,    // a setting that gives a drive its disks: once in each source
    Choice,   // which machine and keys the settings go over: applied before them
    Include,  // a profile file, read in where it stands
};

// A new option needs only a row here. A null argument makes it a flag, which takes no following
// word from the command line, and every row but an Include must have a parser or applyOptions
// refuses it.
struct OptionRow {
    const char* name;      // without the leading dashes
    const char* argument;  // what the value looks like in the usage; nullptr for a flag
    const char* help;      // the usage line
    OptionParser parse;    // nullptr for an Include
    OptionKind kind = OptionKind::Setting;
};

// Every option kinstall knows, in the order the usage lists them.  Parsing,
// profile files and the usage are all made from this table.
const OptionRow OPTIONS[] = {
    {"demo", nullptr, "the bundled demo distribution (see below)",
     [](const OptionUse& u) {
         u.options.demo = true;
         return true;
     },
     OptionKind::Choice},
    {"demo-images", nullptr, "the demo from its floppy images, onto a C: image",
     [](const OptionUse& u) {
         u.options.demo = true;
         // Sets demo as well, so --demo-images works without --demo beside it.
         u.options.demoImages = true;
         return true;
     },
     OptionKind::Choice},
    {"demo-fresh", nullptr, "the demo's kept drive C: made afresh from its seed",
     [](const OptionUse& u) {
         u.options.demoFresh = true;
         return true;
     }},
    {"demo-set", "small|large", "which disk set of the demo (default large)",
     [](const OptionUse& u) {
         if (u.value != "small" && u.value != "large") {
             return u.bad("expected small or large");
         }
         u.options.demoSet = u.value;
         return true;
     },
     OptionKind::Choice},
    {"headless", nullptr, "no terminal: keys from --keys or --keys-file",
     [](const OptionUse& u) {
         u.options.headless = true;
         return true;
     }},
    {"keys", "SCRIPT", "the keys to type (tokens below)",
     [](const OptionUse& u) {
         // Shares keyScript with --keys-file, so of the two the one applied last wins. haveKeys is
         // separate from the text because an empty script was still given.
         u.options.keyScript = u.value;
         u.options.haveKeys = true;
         return true;
     }},
    {"keys-file", "FILE", "the keys to type, from a file",
     [](const OptionUse& u) {
         std::string why;
         // The file is read while the options are applied, so a missing key file stops the run
         // before any machine is booted. The message is built here, and not by bad(), because it
         // has to carry the host's reason.
         if (!readSmallHostFile(u.folder(u.value), &u.options.keyScript, &why)) {
             *u.error = "--keys-file: cannot read the key file " + u.value + ": " + why;
             return false;
         }
         u.options.haveKeys = true;
         return true;
     }},
    {"auto-disks", nullptr, "headless: the disk each media prompt names goes in",
     [](const OptionUse& u) {
         u.options.autoDisks = true;
         return true;
     }},
    {"snapshots", "DIR", "save screens (snap tokens, exit.txt)",
     [](const OptionUse& u) {
         u.options.snapshotDir = u.folder(u.value);
         return true;
     }},
    {"record", "FILE", "terminal: keys and disk changes as a key script",
     [](const OptionUse& u) {
         u.options.recordFile = u.folder(u.value);
         return true;
     }},
    {"replay", "FILE", "headless: replay a recording on its machine",
     [](const OptionUse& u) {
         u.options.replayFile = u.folder(u.value);
         return true;
     },
     OptionKind::Choice},
    {"expect", "DIR", "with --replay: the snapshots to match",
     [](const OptionUse& u) {
         u.options.expectDir = u.folder(u.value);
         return true;
     }},
    {"html", "OUT.html", "headless: the screens and keys as one web page",
     [](const OptionUse& u) {
         u.options.htmlFile = u.folder(u.value);
         return true;
     }},
    {"log", "FILE", "append the installation log to FILE",
     [](const OptionUse& u) {
         u.options.logFile = u.folder(u.value);
         return true;
     }},
    {"screenshots", "DIR", "PNG pictures (shot tokens; Ctrl-F6 in the terminal)",
     [](const OptionUse& u) {
         u.options.screenshotDir = u.folder(u.value);
         return true;
     }},
    {"render", "SNAP.txt", "draw a snapshot as a PNG picture (with --output)",
     [](const OptionUse& u) {
         u.options.renderFile = u.folder(u.value);
         return true;
     }},
    {"output", "OUT.png", "where --render writes the picture",
     [](const OptionUse& u) {
         u.options.outputFile = u.folder(u.value);
         return true;
     }},
    {"profile", "FILE", "machine profile, one option a line", nullptr, OptionKind::Include},
    {"pc", "xt|at|386|486", "a PC of its time, options after it override (below)", parsePeriodPc},
    {"mono", nullptr, "a monochrome display",
     [](const OptionUse& u) {
         u.profile().mono = true;
         return true;
     }},
    {"dos", "VERSION", "the DOS version, such as 6.22 or 3.30", parseDosVersion},
    {"conventional", "KB", "conventional memory",
     [](const OptionUse& u) {
         uint64_t v = 0;
         if (!parseUnsigned(u.value, 1024, &v)) {
             return u.bad("expected KB from 0 to 1024");
         }
         u.profile().conventionalKb = static_cast<unsigned>(v);
         return true;
     }},
    {"psp", "SEG", "the running program's PSP segment",
     [](const OptionUse& u) {
         uint64_t v = 0;
         if (!parseUnsigned(u.value, 0xFFFF, &v)) {
             return u.bad("expected a segment such as 0x1000");
         }
         u.profile().pspSegment = static_cast<unsigned>(v);
         return true;
     }},
    {"ems", "KB|none|foreign|error", "EMS free, none, a foreign or a failing driver",
     [](const OptionUse& u) {
         MachineProfile& p = u.profile();
         uint64_t v = 0;
         if (u.value == "none") {
             p.ems = EmsKind::None;
         } else if (u.value == "foreign") {
             p.ems = EmsKind::Foreign;
         } else if (u.value == "error") {
             p.ems = EmsKind::BadStatus;
         } else if (parseUnsigned(u.value, 32768, &v)) {
             // The free KB is set only for a real manager; the three words above leave an earlier
             // number in place, where the kind decides whether it counts.
             p.ems = EmsKind::Manager;
             p.emsFreeKb = static_cast<unsigned>(v);
         } else {
             return u.bad("expected KB, none, foreign or error");
         }
         return true;
     }},
    {"xms", "TOTAL[/LARGEST]|none", "XMS free, and its largest block", parseXms},
    {"extended", "KB|none", "extended memory the BIOS reports",
     [](const OptionUse& u) {
         uint64_t v = 0;
         if (u.value == "none") {
             u.profile().extended = false;
         } else if (parseUnsigned(u.value, 65535, &v)) {
             u.profile().extended = true;
             u.profile().extendedKb = static_cast<unsigned>(v);
         } else {
             return u.bad("expected KB or none");
         }
         return true;
     }},
    {"env", "NAME=VALUE", "an environment variable",
     [](const OptionUse& u) {
         size_t eq = u.value.find('=');
         // Only the first equals sign divides, so a value may contain more of them. "NAME=" is
         // accepted and sets an empty value; "=VALUE" has no name and is refused.
         if (eq == 0 || eq == std::string::npos) {
             return u.bad("expected NAME=VALUE");
         }
         // Typed as UTF-8; the PC's environment holds code page 437.
         std::string value;
         if (!utf8ToCp437(u.value.substr(eq + 1), &value)) {
             return u.bad("the value holds a character that code page 437 lacks, or is not UTF-8");
         }
         // Names are stored in upper case, so "path=" and "PATH=" set the same variable and the
         // later one stands.
         u.profile().env[upperAscii(u.value.substr(0, eq))] = value;
         return true;
     }},
    {"floppy", "A=[ro:]DISK1[,[ro:]DISK2]", "a floppy drive: folders or FAT images, ro: protected",
     [](const OptionUse& u) { return parseDriveFolders(u, true); }, OptionKind::Disks},
    {"floppy-format", "A=360K|720K|1.2M|1.44M", "a floppy drive's format",
     [](const OptionUse& u) {
         char letter = 0;
         std::string fmt;
         if (!splitDriveValue(u.value, &letter, &fmt) || !floppyFormatNamed(fmt)) {
             return u.bad("expected LETTER=360K, 720K, 1.2M or 1.44M");
         }
         DriveProfile& d = driveFor(u.profile(), letter);
         // A format alone is enough to give the PC the drive, with no disks in it. Order does not
         // matter: --floppy keeps a format set before it, and this keeps the disks.
         d.floppy = true;
         d.format = fmt;
         return true;
     }},
    {"drive", "C=DISK", "a hard disk on a folder or a FAT disk image",
     [](const OptionUse& u) { return parseDriveFolders(u, false); }, OptionKind::Disks},
    {"drive-size", "C=40M", "a hard disk's size (else the host's)",
     [](const OptionUse& u) {
         char letter = 0;
         std::string size;
         uint64_t v = 0;
         // Zero is refused because a capacity of 0 means that no size was given: settleDrives
         // would replace it and profileWords would leave it out.
         if (!splitDriveValue(u.value, &letter, &size) || !parseSize(size, &v) || v == 0) {
             return u.bad("expected LETTER=SIZE such as C=40M, at most 1024G");
         }
         driveFor(u.profile(), letter).capacity = v;
         return true;
     }},
    {"cluster-size", "C=BYTES", "a hard disk's cluster",
     [](const OptionUse& u) {
         char letter = 0;
         std::string size;
         uint64_t v = 0;
         // The cluster is read by parseUnsigned, so it takes plain bytes and no K suffix. The
         // bound of 32768 also keeps the cast to unsigned below from losing anything.
         if (!splitDriveValue(u.value, &letter, &size) || !parseUnsigned(size, 32768, &v) ||
             !clusterSizeAllowed(v)) {
             return u.bad("expected LETTER=BYTES, a power of two from 512 to 32768");
         }
         driveFor(u.profile(), letter).clusterSize = static_cast<unsigned>(v);
         return true;
     }},
    {"current-drive", "A", "the drive current at start",
     [](const OptionUse& u) {
         if (u.value.size() != 1 || !driveLetterOf(u.value[0])) {
             return u.bad("expected a drive letter");
         }
         u.profile().currentDrive = driveLetterOf(u.value[0]);
         // Marks the letter as asked for. Whether the PC has that drive cannot be told yet, since
         // its drive may come later in the options; checkRunOptions looks once all are applied.
         u.options.currentDriveGiven = true;
         return true;
     }},
    {"hardware-test", "pass|fail", "what the backup program's test finds",
     [](const OptionUse& u) {
         if (u.value == "pass") {
             u.profile().hardwareTestExit = 0;
         } else if (u.value == "fail") {
             // profileWords writes any exit code other than 0 as "fail", and reading that word
             // back gives 3 again.
             u.profile().hardwareTestExit = 3;
         } else {
             return u.bad("expected pass or fail");
         }
         return true;
     }},
    {"heap-limit", "BYTES", "bytes the program heap may give",
     [](const OptionUse& u) {
         uint64_t v = 0;
         if (!parseSize(u.value, &v)) {
             return u.bad("expected bytes, at most 1024G");
         }
         u.profile().heapLimit = v;
         return true;
     }},
    {"dos-memory-limit", "PARAGRAPHS", "paragraphs DOS may give",
     [](const OptionUse& u) {
         uint64_t v = 0;
         if (!parseUnsigned(u.value, 0xFFFF, &v)) {
             return u.bad("expected paragraphs");
         }
         u.profile().dosMemoryLimit = v;
         return true;
     }},
    {"size-check", "on|off", "installed files against the list's sizes (on)",
     [](const OptionUse& u) {
         // The installer reads its setting from the PC's environment.
         if (u.value == "off") {
             // The switch lives only in the environment, so a recording carries it as an env word
             // and needs no word of its own for it.
             u.profile().env["KVSIZECHECK"] = "OFF";
         } else if (u.value == "on") {
             u.profile().env.erase("KVSIZECHECK");
         } else {
             return u.bad("expected on or off");
         }
         return true;
     }},
    {"dosbox", "PATH", "the DOSBox that runs real DOS programs (dosbox)",
     [](const OptionUse& u) {
         u.options.dosboxBinary = u.folder(u.value);
         return true;
     }},
    {"no-dosbox", nullptr, "real DOS programs are not run (exit status 15)",
     [](const OptionUse& u) {
         u.options.noDosbox = true;
         return true;
     }},
    {"dosbox-timeout", "SECONDS", "a DOS program's time in DOSBox (60; 0: no limit)",
     [](const OptionUse& u) {
         uint64_t v = 0;
         if (!parseUnsigned(u.value, 86400, &v)) {
             return u.bad("expected seconds from 0 to 86400");
         }
         u.options.dosboxTimeout = static_cast<unsigned>(v);
         return true;
     }},
    {"help", nullptr, "this list",
     [](const OptionUse& u) {
         u.options.help = true;
         return true;
     }},
};

// The match is exact and minds upper and lower case, with no abbreviations. The row returned
// belongs to the static table and stays valid for the whole run; nullptr means an unknown name.
const OptionRow* optionNamed(const std::string& name) {
    for (const OptionRow& row : OPTIONS) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

bool isFlag(const OptionRow& row) {
    return row.argument == nullptr;
}

// Puts the option table, the fixed help and the tables of PCs and exit statuses into one text. The
// option lines come from OPTIONS, so they follow it by themselves; the key and demo paragraphs are
// written by hand and must be kept in step with the code.
std::string makeUsage() {
    auto shown = [](const OptionRow& row) {
        std::string s = std::string("--") + row.name;
        if (row.argument) {
            s += std::string(" ") + row.argument;
        }
        return s;
    };
    // Longer names put their help on a line of its own, so the usage fits 80 columns.
    const size_t width = 24;
    std::string text =
        "usage: kinstall [options] [-- DOS-COMMAND-LINE]\n"
        "Runs a DOS command line (default A:\\INSTALL.BAT) on the emulated PC.\n";
    for (const OptionRow& row : OPTIONS) {
        std::string s = shown(row);
        if (s.size() > width) {
            text += "  " + s + "\n" + std::string(width + 2, ' ');
        } else {
            text += "  " + s + std::string(width - s.size(), ' ');
        }
        text += std::string("  ") + row.help + "\n";
    }
    text +=
        "Key scripts: tokens separated by blanks; # starts a comment to the line's end.\n"
        "  Enter Esc Tab Space Backspace F1 F2 F3 F4 Left Right Up Down Home End Del\n"
        "  key:0xHHHH       any BIOS key word (scan code, ASCII): key:0x3F00 is F5\n"
        "  x  \"some text\"   characters typed (UTF-8: the PC's own characters too)\n"
        "  snap             save the screen as NN.txt in the --snapshots folder\n"
        "  shot             save a picture as shot-NN.png in the --screenshots folder\n"
        "  disk:A=N eject:A put disk N of the drive's set in, or empty the drive\n"
        "  conventional:KB  change the conventional memory from here on\n"
        "  profile: WORDS   a line of its own: the machine (--replay applies it)\n"
        "The demo (the default of ./run): drive A: holds the large set, two 1.44M disks\n"
        "  (small: two 360K disks); DOS 6.22, 640K conventional, XMS 3072/2048K, 3072K\n"
        "  extended, PATH=C:\\DOS.  Its drive C: is kept in $XDG_DATA_HOME/kinstall/demo/C\n"
        "  (else ~/.local/share/kinstall/demo/C) and used again next run; headless runs\n"
        "  and --record get a fresh one from the seed; --drive C=DIR picks any folder.\n"
        "Without --demo: DOS 6.22, 640K, no EMS, XMS or extended memory, only the drives\n"
        "  given.\n"
        "The PCs of --pc; the options after it go over it, and its drives are those the\n"
        "  options leave open (a floppy drive's format, drive C:'s size):\n";
    text += periodPcTable();
    text +=
        "Keys on the terminal, besides the PC's own:\n"
        "  Ctrl-F4   the next disk of the set in drive A: (after the last, the first)\n"
        "  Ctrl-F5   drive A: emptied\n"
        "  Alt-1..9  that disk of the set in drive A:\n"
        "  Ctrl-F6   a picture of the screen, with --screenshots DIR\n"
        "  Ctrl-C    ends kinstall at once\n"
        "  The drive line, in the terminal's title (and below the screen when there is\n"
        "  room), names the disk in A:.  80x24 will do: row 1 then goes to the title.\n"
        "Exit status:\n";
    text += exitStatusTable();
    return text;
}

}  // namespace

const char* usageText() {
    // Built on the first call and kept, which is what lets the function return a bare pointer that
    // callers need not free.
    static const std::string text = makeUsage();
    return text.c_str();
}

// Finds the drive or adds it with default values, so options about one drive can come in any order
// and meet in the same entry. The reference is lost when a further drive is added, because the
// vector may move its entries.
DriveProfile& driveFor(MachineProfile& p, char letter) {
    for (DriveProfile& d : p.drives) {
        if (d.letter == letter) {
            return d;
        }
    }
    DriveProfile d;
    d.letter = letter;
    p.drives.push_back(d);
    return p.drives.back();
}

// Must run after all the options: only then is it certain that no --floppy-format or --drive-size
// is coming. What it fills in looks like a given value afterwards, so a second call, even with
// another PC, leaves it alone.
void settleDrives(RunOptions* o) {
    const PeriodPc* pc = periodPcNamed(o->pc);
    for (DriveProfile& d : o->profile.drives) {
        if (d.floppy && d.format.empty()) {
            // With no PC chosen the general default is used, so each floppy drive leaves here with
            // a format.
            d.format = pc ? pc->floppyFormat : DEFAULT_FLOPPY_FORMAT;
        }
        // Only drive C: takes the PC's disk size. Other hard disks, and C: without a PC, keep
        // capacity 0, the mark for a size not given.
        if (pc && !d.floppy && d.letter == 'C' && d.capacity == 0) {
            d.capacity = periodPcHardDiskBytes(*pc);
        }
    }
}

// Checks only a current drive that was asked for; the profile's default letter passes even if
// there is no such drive. It is meaningful only when the list of drives is complete, and
// parseOptions does not call it.
bool checkRunOptions(const RunOptions& o, std::string* error) {
    if (!o.currentDriveGiven) {
        return true;
    }
    for (const DriveProfile& d : o.profile.drives) {
        if (d.letter == o.profile.currentDrive) {
            return true;
        }
    }
    *error = std::string("--current-drive: the PC has no drive ") + o.profile.currentDrive + ":";
    return false;
}

namespace {

std::string unknownOption(const std::string& name) {
    return "unknown option --" + name + " (see kinstall --help)";
}

// What one source of options (the command line, one reading of a profile
// file, a recording's profile line) has read so far.
struct Reading {
    GivenOptions& given;
    std::string baseDir;
    const char* source;          // "on the command line", "in the profile"
    std::set<char> drives = {};  // the drives this source gave their disks

    // Files an option under its group.  One source may give a drive its disks
    // once; the next source overrides them.  A value that names no drive is
    // left for the option's own refusal.
    bool take(const OptionRow& row, const std::string& name, const std::string& value,
              const std::string& where, std::string* error) {
        char letter = 0;
        std::string rest;
        // The order of the tests matters: a letter enters the set only for a Disks option whose
        // value can be split. --floppy and --drive share the set, so A: given once by each in the
        // same source is refused as well.
        if (row.kind == OptionKind::Disks && splitDriveValue(value, &letter, &rest) &&
            !drives.insert(letter).second) {
            *error = where + "--" + name + ": drive " + letter + ": is given twice " + source;
            return false;
        }
        // The option is stored with its base folder and its place, because it is applied after its
        // source has been read, when neither could be found out any more.
        GivenOption g{name, value, baseDir, where};
        (row.kind == OptionKind::Choice ? given.choices : given.settings).push_back(std::move(g));
        return true;
    }
};

}  // namespace

// Queues the options of a profile and applies none, so the values themselves are judged later by
// applyOptions. A line such as "drive C=disks/c  # mine" gives the name "drive" and the value
// "C=disks/c".
bool readProfileFile(const std::string& path, GivenOptions* given, std::string* error) {
    std::string text;
    std::string why;
    if (!readSmallHostFile(path, &text, &why)) {
        *error = "cannot read the profile " + path + ": " + why;
        return false;
    }
    std::istringstream f(text);
    // The profile's own folder is the base for the folders it names, so a profile works from any
    // working directory. A bare file name has an empty parent, which resolveFolder treats as the
    // working directory.
    Reading reading{*given, std::filesystem::path(path).parent_path().string(), "in the profile"};
    std::string line;
    int lineNo = 0;
    while (std::getline(f, line)) {
        // Blank and comment lines are counted too, so the number in a message is the one an editor
        // shows.
        ++lineNo;
        size_t hash = line.find('#');
        if (hash != std::string::npos) {
            // The comment is cut before anything else is looked at, so a # ends the line even
            // inside a value; a folder with # in its name cannot be given in a profile.
            line.erase(hash);
        }
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos) {
            continue;
        }
        line = line.substr(b);
        line.erase(line.find_last_not_of(" \t\r") + 1);
        size_t sp = line.find_first_of(" \t");
        std::string name = line.substr(0, sp);
        std::string value;
        if (sp != std::string::npos) {
            // The line has lost its trailing blanks, so a blank found in it is followed by some
            // other character and this search cannot fail.
            value = line.substr(line.find_first_not_of(" \t", sp));
        }
        std::string where = path + ":" + std::to_string(lineNo) + ": ";
        const OptionRow* row = optionNamed(name);
        // Without this refusal a profile naming itself would be read without end. It also keeps
        // each queued option tied to one file and line.
        if (row && row->kind == OptionKind::Include) {
            *error = where + "a profile cannot include another";
            return false;
        }
        if ((!row || !isFlag(*row)) && value.empty()) {
            *error = where + name + " needs a value";
            return false;
        }
        if (!row) {
            *error = where + unknownOption(name);
            return false;
        }
        if (!reading.take(*row, name, value, where, error)) {
            return false;
        }
    }
    return true;
}

// Sorts the arguments into choices and settings and converts the DOS command line, but touches no
// RunOptions. Nothing is applied until all has been read, so a choice late on the line can still
// go before the settings.
bool readOptions(const std::vector<std::string>& args, GivenOptions* given, std::string* error) {
    Reading reading{*given, "", "on the command line"};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            std::string cmd;
            // Everything after -- belongs to DOS, even words that look like options. The words are
            // joined with single blanks, so the host shell's quotes and wider gaps are gone.
            for (size_t k = i + 1; k < args.size(); ++k) {
                if (!cmd.empty()) {
                    cmd += ' ';
                }
                cmd += args[k];
            }
            if (cmd.empty()) {
                *error = "nothing after --: give a DOS command line such as A:\\INSTALL.BAT";
                return false;
            }
            // The PC reads its command line in its own code page, as it does
            // every name given from the host.
            if (!utf8ToCp437(cmd, &given->commandLine)) {
                *error =
                    "the DOS command line after -- is not UTF-8 text of characters the PC's "
                    "code page 437 has";
                return false;
            }
            given->commandGiven = true;
            return true;
        }
        if (a == "-h") {
            given->settings.push_back(GivenOption{"help", "", "", ""});
            continue;
        }
        if (a.rfind("--", 0) != 0 || a.size() < 3) {
            *error = "unexpected argument '" + a + "' (a DOS command line goes after --)";
            return false;
        }
        std::string name = a.substr(2);
        std::string value;
        // Only the first equals sign parts name and value: "--env=PATH=C:\DOS" gives "env" and
        // "PATH=C:\DOS", the same as "--env" followed by "PATH=C:\DOS".
        size_t eq = name.find('=');
        bool inlineValue = false;
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        const OptionRow* row = optionNamed(name);
        if (!row) {
            *error = unknownOption(name);
            return false;
        }
        if (!isFlag(*row) && !inlineValue) {
            if (i + 1 >= args.size()) {
                *error = "--" + name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, so "--log --mono" logs to a file
            // called --mono. The increment keeps the loop from reading it a second time as an
            // option.
            value = args[++i];
        }
        // The profile's options are queued at this point in the list, so settings after --profile
        // go over the file's and settings before it are overridden by them.
        bool read = row->kind == OptionKind::Include ? readProfileFile(value, given, error)
                                                     : reading.take(*row, name, value, "", error);
        if (!read) {
            return false;
        }
    }
    return true;
}

// Applies the options in order, so of two that set the same field the last one stands. It stops at
// the first refusal and leaves the earlier ones applied; after false, the RunOptions should not be
// used.
bool applyOptions(const std::vector<GivenOption>& given, RunOptions* o, std::string* error) {
    for (const GivenOption& g : given) {
        const OptionRow* row = optionNamed(g.name);
        if (!row || !row->parse) {
            *error = g.where + unknownOption(g.name);
            return false;
        }
        std::string why;
        if (!row->parse(OptionUse{g.name, g.value, g.baseDir, *o, &why})) {
            *error = g.where + why;
            return false;
        }
    }
    return true;
}

// The last step, once choices and settings are applied. A command line replaces the profile's only
// when one was given, so the default survives otherwise.
void completeOptions(const GivenOptions& given, RunOptions* o) {
    if (given.commandGiven) {
        o->profile.commandLine = given.commandLine;
        o->commandGiven = true;
    }
    settleDrives(o);
}

// All choices go before all settings, wherever they stood: "--mono --demo-set small" sets the disk
// set first. A bad choice is therefore reported before a bad setting that came earlier on the
// line.
bool applyGivenOptions(const GivenOptions& given, RunOptions* o, std::string* error) {
    if (!applyOptions(given.choices, o, error) || !applyOptions(given.settings, o, error)) {
        return false;
    }
    completeOptions(given, o);
    return true;
}

// Everything is read before the first option is applied, so an unknown option or an unreadable
// profile leaves *o as it was; only a refused value can leave it half filled.
bool parseOptions(const std::vector<std::string>& args, RunOptions* o, std::string* error) {
    GivenOptions given;
    return readOptions(args, &given, error) && applyGivenOptions(given, o, error);
}

namespace {

// The options a profile line may carry: the machine, none of the host.
bool describesMachine(const std::string& name) {
    // Each word profileWords can write has to be in this list, or a recording could not be read
    // back. The options that name host folders, such as floppy, drive and log, are left out.
    static const char* const NAMES[] = {
        "pc",         "demo-set",        "demo-images",   "mono",
        "dos",        "conventional",    "psp",           "ems",
        "xms",        "extended",        "env",           "floppy-format",
        "drive-size", "cluster-size",    "current-drive", "hardware-test",
        "heap-limit", "dos-memory-limit"};
    for (const char* n : NAMES) {
        if (name == n) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string profileWords(const RunOptions& o) {
    const MachineProfile& p = o.profile;
    std::vector<std::string> w;
    // The PC first: the words after it say what the run had over it.
    if (!o.pc.empty()) {
        w.push_back("pc=" + o.pc);
    }
    if (o.demo) {
        w.push_back("demo-set=" + o.demoSet);
    }
    char buf[64];
    // The minor version needs its two digits: version 3.05 written as "3.5" would be read back by
    // parseDosVersion as 3.50.
    std::snprintf(buf, sizeof buf, "dos=%d.%02d", p.dosMajor, p.dosMinor);
    w.push_back(buf);
    if (p.mono) {
        w.push_back("mono");
    }
    w.push_back("conventional=" + std::to_string(p.conventionalKb));
    std::snprintf(buf, sizeof buf, "psp=0x%04X", p.pspSegment);
    w.push_back(buf);
    switch (p.ems) {
        case EmsKind::None:
            w.push_back("ems=none");
            break;
        case EmsKind::Foreign:
            w.push_back("ems=foreign");
            break;
        case EmsKind::BadStatus:
            w.push_back("ems=error");
            break;
        case EmsKind::Manager:
            w.push_back("ems=" + std::to_string(p.emsFreeKb));
            break;
    }
    // The largest block is written even when it equals the total, which parseXms accepts, since it
    // refuses only a larger one.
    w.push_back(p.xms ? "xms=" + std::to_string(p.xmsTotalKb) + "/" + std::to_string(p.xmsLargestKb)
                      : "xms=none");
    w.push_back(p.extended ? "extended=" + std::to_string(p.extendedKb) : "extended=none");
    w.push_back(std::string("hardware-test=") + (p.hardwareTestExit == 0 ? "pass" : "fail"));
    // A limit of 0 writes no word, and neither does the one for DOS memory below; reading the line
    // back then leaves the limit as it was.
    if (p.heapLimit) {
        w.push_back("heap-limit=" + std::to_string(p.heapLimit));
    }
    if (p.dosMemoryLimit) {
        w.push_back("dos-memory-limit=" + std::to_string(p.dosMemoryLimit));
    }
    w.push_back(std::string("current-drive=") + p.currentDrive);
    for (const auto& [name, value] : p.env) {
        // A word has no blanks, and # would start a comment: such a value stays out.
        if (value.find_first_of(" \t#") == std::string::npos) {
            w.push_back("env=" + name + "=" + value);
        }
    }
    // Only the shape of the drives is written, never their folders, which belong to the host.
    // Sizes go out in plain bytes, so 40M becomes 41943040, which parseSize reads without a
    // suffix.
    for (const DriveProfile& d : p.drives) {
        std::string letter(1, d.letter);
        if (d.floppy && !d.format.empty()) {
            w.push_back("floppy-format=" + letter + "=" + d.format);
        }
        if (!d.floppy && d.capacity) {
            w.push_back("drive-size=" + letter + "=" + std::to_string(d.capacity));
        }
        if (!d.floppy && d.clusterSize) {
            w.push_back("cluster-size=" + letter + "=" + std::to_string(d.clusterSize));
        }
    }
    if (o.demo && o.demoImages) {
        w.push_back("demo-images");
    }
    std::string out;
    for (const std::string& word : w) {
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

// Reads a line made by profileWords. The base folder is empty because none of the options let
// through names a folder. None of them gives a drive its disks either, so a repeated word is not
// refused and the later one stands.
bool readProfileWords(const std::string& words, GivenOptions* given, std::string* error) {
    Reading reading{*given, "", "in the profile"};
    size_t i = 0;
    while (i < words.size()) {
        size_t b = words.find_first_not_of(" \t\r\n", i);
        if (b == std::string::npos) {
            break;
        }
        size_t e = words.find_first_of(" \t\r\n", b);
        std::string word = words.substr(b, e == std::string::npos ? std::string::npos : e - b);
        // The next round starts at the blank after the word, or at the end of the text, so the
        // position always moves forward and the loop ends.
        i = e == std::string::npos ? words.size() : e;
        // The first equals sign ends the name: "floppy-format=A=360K" gives "floppy-format" and
        // "A=360K", the form its parser expects.
        size_t eq = word.find('=');
        std::string name = word.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
        const OptionRow* row = optionNamed(name);
        if (!row || !describesMachine(name)) {
            *error = "profile: '" + word + "' does not describe the machine";
            return false;
        }
        // Only a missing equals sign is caught here. A word such as "dos=" goes on with an empty
        // value, and its parser refuses it when it is applied.
        if (!isFlag(*row) && eq == std::string::npos) {
            *error = "profile: " + name + " needs a value";
            return false;
        }
        if (!reading.take(*row, name, value, "profile: ", error)) {
            return false;
        }
    }
    return true;
}

// Puts the words over what *o already holds and settles the drives at the end. No command line can
// come from the words, so the one in *o stays. If a word cannot be read, *o is not touched.
bool applyProfileWords(const std::string& words, RunOptions* o, std::string* error) {
    GivenOptions given;
    return readProfileWords(words, &given, error) && applyGivenOptions(given, o, error);
}
