// kinstall's options and machine profile files.
#include "host/options.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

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
        if (v > max) {
            return false;
        }
    }
    *out = v;
    return true;
}

// "40M", "1200K", "2G", "123456" (bytes)
bool parseSize(const std::string& text, uint64_t* out) {
    if (text.empty()) {
        return false;
    }
    uint64_t mult = 1;
    std::string digits = text;
    char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
    if (last == 'K' || last == 'M' || last == 'G') {
        mult = last == 'K' ? 1024ull : last == 'M' ? 1024ull * 1024 : 1024ull * 1024 * 1024;
        digits.pop_back();
    }
    uint64_t v = 0;
    if (!parseUnsigned(digits, 1ull << 40, &v)) {
        return false;
    }
    *out = v * mult;
    return true;
}

bool splitDriveValue(const std::string& value, char* letter, std::string* rest) {
    if (value.size() < 3 || !std::isalpha(static_cast<unsigned char>(value[0])) ||
        value[1] != '=') {
        return false;
    }
    *letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
    *rest = value.substr(2);
    return !rest->empty();
}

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

std::string resolveFolder(const std::string& folder, const std::string& baseDir) {
    if (folder.empty() || folder[0] == '/' || baseDir.empty()) {
        return folder;
    }
    return baseDir + "/" + folder;
}

}  // namespace

const char* usageText() {
    return "usage: kinstall [options] [-- DOS-COMMAND-LINE]\n"
           "Runs a DOS command line (default A:\\INSTALL.BAT) on the emulated PC.\n"
           "  --demo [--demo-set small|large]  the bundled demo distribution, a new C: folder\n"
           "  --demo-images                    the same from its floppy images, onto a new\n"
           "                                   hard-disk image as C: (or the --drive C= given)\n"
           "  --headless --keys SCRIPT | --keys-file FILE   keys from a script, no terminal\n"
           "  --snapshots DIR                  save screens (snap tokens, exit.txt)\n"
           "  --profile FILE                   machine profile, one option a line\n"
           "  --mono  --dos VERSION  --conventional KB  --psp SEG\n"
           "  --ems KB|none|foreign|error  --xms TOTAL[/LARGEST]|none  --extended KB|none\n"
           "  --env NAME=VALUE  --floppy A=DISK1[,DISK2]  --floppy-format A=360K|720K|1.2M|1.44M\n"
           "  --drive C=DISK  --drive-size C=40M  --cluster-size C=BYTES  --current-drive A\n"
           "  (a DISK is a folder or a FAT disk image, whose boot sector gives its geometry)\n"
           "  --hardware-test pass|fail  --heap-limit BYTES  --dos-memory-limit PARAGRAPHS\n"
           "Key script tokens: Enter Esc Tab Space Backspace F3 Left Right Up Down Home End Del,\n"
           "  \"text\", a single character, snap, disk:A=N, eject:A, conventional:KB\n";
}

bool applyOption(const std::string& name, const std::string& value, const std::string& baseDir,
                 RunOptions* o, std::string* error) {
    MachineProfile& p = o->profile;
    auto bad = [&](const char* what) {
        *error = "--" + name + ": " + what + " (got '" + value + "')";
        return false;
    };
    uint64_t v = 0;
    if (name == "headless") {
        o->headless = true;
    } else if (name == "mono") {
        p.mono = true;
    } else if (name == "demo") {
        o->demo = true;
    } else if (name == "help") {
        o->help = true;
    } else if (name == "demo-set") {
        if (value != "small" && value != "large") {
            return bad("expected small or large");
        }
        o->demoSet = value;
    } else if (name == "keys") {
        o->keyScript = value;
        o->haveKeys = true;
    } else if (name == "keys-file") {
        std::ifstream f(resolveFolder(value, baseDir), std::ios::binary);
        if (!f) {
            return bad("cannot read the key file");
        }
        o->keyScript.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        o->haveKeys = true;
    } else if (name == "snapshots") {
        o->snapshotDir = resolveFolder(value, baseDir);
    } else if (name == "profile") {
        return readProfileFile(resolveFolder(value, baseDir), o, error);
    } else if (name == "conventional") {
        if (!parseUnsigned(value, 1024, &v)) {
            return bad("expected KB from 0 to 1024");
        }
        p.conventionalKb = static_cast<unsigned>(v);
    } else if (name == "psp") {
        if (!parseUnsigned(value, 0xFFFF, &v)) {
            return bad("expected a segment such as 0x1000");
        }
        p.pspSegment = static_cast<unsigned>(v);
    } else if (name == "ems") {
        if (value == "none") {
            p.ems = EmsKind::None;
        } else if (value == "foreign") {
            p.ems = EmsKind::Foreign;
        } else if (value == "error") {
            p.ems = EmsKind::BadStatus;
        } else if (parseUnsigned(value, 32768, &v)) {
            p.ems = EmsKind::Manager;
            p.emsFreeKb = static_cast<unsigned>(v);
        } else {
            return bad("expected KB, none, foreign or error");
        }
    } else if (name == "xms") {
        if (value == "none") {
            p.xms = false;
        } else {
            std::string total = value;
            std::string largest;
            size_t slash = value.find('/');
            if (slash != std::string::npos) {
                total = value.substr(0, slash);
                largest = value.substr(slash + 1);
            }
            uint64_t t = 0;
            uint64_t l = 0;
            if (!parseUnsigned(total, 65535, &t) ||
                (!largest.empty() && !parseUnsigned(largest, 65535, &l))) {
                return bad("expected TOTAL[/LARGEST] in KB, or none");
            }
            p.xms = true;
            p.xmsTotalKb = static_cast<unsigned>(t);
            p.xmsLargestKb = largest.empty() ? static_cast<unsigned>(t) : static_cast<unsigned>(l);
        }
    } else if (name == "extended") {
        if (value == "none") {
            p.extended = false;
        } else if (parseUnsigned(value, 65535, &v)) {
            p.extended = true;
            p.extendedKb = static_cast<unsigned>(v);
        } else {
            return bad("expected KB or none");
        }
    } else if (name == "dos") {
        size_t dot = value.find('.');
        uint64_t major = 0;
        uint64_t minor = 0;
        std::string minorText = dot == std::string::npos ? "0" : value.substr(dot + 1);
        if (!parseUnsigned(value.substr(0, dot), 99, &major) || minorText.size() > 2 ||
            !parseUnsigned(minorText, 99, &minor) || major < 2) {
            return bad("expected a version such as 6.22 or 3.30");
        }
        // DOS counts minor versions in hundredths: 3.3 is 3.30.
        if (minorText.size() == 1) {
            minor *= 10;
        }
        p.dosMajor = static_cast<int>(major);
        p.dosMinor = static_cast<int>(minor);
    } else if (name == "env") {
        size_t eq = value.find('=');
        if (eq == 0 || eq == std::string::npos) {
            return bad("expected NAME=VALUE");
        }
        std::string var = value.substr(0, eq);
        for (char& c : var) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        p.env[var] = value.substr(eq + 1);
    } else if (name == "floppy" || name == "drive") {
        char letter = 0;
        std::string rest;
        if (!splitDriveValue(value, &letter, &rest)) {
            return bad("expected LETTER=FOLDER");
        }
        DriveProfile& d = driveFor(p, letter);
        d.floppy = name == "floppy";
        d.disks.clear();
        size_t start = 0;
        while (start <= rest.size()) {
            size_t comma = rest.find(',', start);
            std::string folder =
                rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (folder.empty()) {
                return bad("empty folder name");
            }
            d.disks.push_back(resolveFolder(folder, baseDir));
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
        if (!d.floppy && d.disks.size() != 1) {
            return bad("a hard disk maps onto one folder");
        }
        d.inserted = 0;
        if (d.floppy && d.format.empty()) {
            d.format = "1.44M";
        }
    } else if (name == "floppy-format") {
        char letter = 0;
        std::string fmt;
        if (!splitDriveValue(value, &letter, &fmt) ||
            (fmt != "360K" && fmt != "720K" && fmt != "1.2M" && fmt != "1.44M")) {
            return bad("expected LETTER=360K, 720K, 1.2M or 1.44M");
        }
        DriveProfile& d = driveFor(p, letter);
        d.floppy = true;
        d.format = fmt;
    } else if (name == "drive-size") {
        char letter = 0;
        std::string size;
        if (!splitDriveValue(value, &letter, &size) || !parseSize(size, &v) || v == 0) {
            return bad("expected LETTER=SIZE such as C=40M");
        }
        driveFor(p, letter).capacity = v;
    } else if (name == "cluster-size") {
        char letter = 0;
        std::string size;
        if (!splitDriveValue(value, &letter, &size) || !parseUnsigned(size, 32768, &v) || v < 512 ||
            (v & (v - 1)) != 0) {
            return bad("expected LETTER=BYTES, a power of two from 512 to 32768");
        }
        driveFor(p, letter).clusterSize = static_cast<unsigned>(v);
    } else if (name == "current-drive") {
        if (value.size() != 1 || !std::isalpha(static_cast<unsigned char>(value[0]))) {
            return bad("expected a drive letter");
        }
        p.currentDrive = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
    } else if (name == "hardware-test") {
        if (value == "pass") {
            p.hardwareTestExit = 0;
        } else if (value == "fail") {
            p.hardwareTestExit = 3;
        } else {
            return bad("expected pass or fail");
        }
    } else if (name == "heap-limit") {
        if (!parseSize(value, &v)) {
            return bad("expected bytes");
        }
        p.heapLimit = v;
    } else if (name == "dos-memory-limit") {
        if (!parseUnsigned(value, 0xFFFF, &v)) {
            return bad("expected paragraphs");
        }
        p.dosMemoryLimit = v;
    } else {
        *error = "unknown option --" + name + " (see kinstall --help)";
        return false;
    }
    return true;
}

namespace {
bool isFlag(const std::string& name) {
    return name == "headless" || name == "mono" || name == "demo" || name == "help";
}
bool isKnownOption(const std::string& name) {
    static const char* const names[] = {
        "headless",     "mono",          "demo",          "help",          "demo-set",
        "keys",         "keys-file",     "snapshots",     "profile",       "conventional",
        "psp",          "ems",           "xms",           "extended",      "dos",
        "env",          "floppy",        "drive",         "floppy-format", "drive-size",
        "cluster-size", "current-drive", "hardware-test", "heap-limit",    "dos-memory-limit"};
    for (const char* n : names) {
        if (name == n) {
            return true;
        }
    }
    return false;
}
}  // namespace

bool readProfileFile(const std::string& path, RunOptions* o, std::string* error) {
    std::ifstream f(path);
    if (!f) {
        *error = "cannot read the profile " + path;
        return false;
    }
    std::string baseDir = std::filesystem::path(path).parent_path().string();
    std::string line;
    int lineNo = 0;
    while (std::getline(f, line)) {
        ++lineNo;
        size_t hash = line.find('#');
        if (hash != std::string::npos) {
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
            value = line.substr(line.find_first_not_of(" \t", sp));
        }
        if (name == "profile") {
            *error = path + ":" + std::to_string(lineNo) + ": a profile cannot include another";
            return false;
        }
        if (!isFlag(name) && value.empty()) {
            *error = path + ":" + std::to_string(lineNo) + ": " + name + " needs a value";
            return false;
        }
        std::string why;
        if (!applyOption(name, value, baseDir, o, &why)) {
            *error = path + ":" + std::to_string(lineNo) + ": " + why;
            return false;
        }
    }
    return true;
}

bool parseOptions(const std::vector<std::string>& args, RunOptions* o, std::string* error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            std::string cmd;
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
            o->profile.commandLine = cmd;
            o->commandGiven = true;
            return true;
        }
        if (a == "-h") {
            o->help = true;
            continue;
        }
        if (a.rfind("--", 0) != 0 || a.size() < 3) {
            *error = "unexpected argument '" + a + "' (a DOS command line goes after --)";
            return false;
        }
        std::string name = a.substr(2);
        std::string value;
        size_t eq = name.find('=');
        bool inlineValue = false;
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        if (!isKnownOption(name)) {
            *error = "unknown option --" + name + " (see kinstall --help)";
            return false;
        }
        if (!isFlag(name) && !inlineValue) {
            if (i + 1 >= args.size()) {
                *error = "--" + name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        if (!applyOption(name, value, "", o, error)) {
            return false;
        }
    }
    return true;
}
