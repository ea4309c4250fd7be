// Random key scripts against the whole installation of the demo, from
// A:\INSTALL.BAT on: keys, text with characters beyond ASCII, disk changes
// and ejects, in any order.  Each script runs in a child process, so that a
// crash or a sanitizer report (the sanitizer build stops at the first) shows
// as the child's end; the parent names the seed and the script of a failure.
// Seeded and bounded: KV_SCRIPT_SEED and KV_SCRIPT_RUNS choose other runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "installer/kinstall.h"
#include "platform/dos/control.h"
#include "platform/dos/program.h"
#include "platform/frontends/headless.h"
#include "platform/pc/cp437.h"
#include "platform/programs/outside_programs.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"

namespace {

namespace fs = std::filesystem;

const std::string DEMO = std::string(KV_BINARY_DIR) + "/demo";

unsigned long envNumber(const char* name, unsigned long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

// One random script: mostly Enter (to get on), the editing and moving keys,
// typed text of ASCII, path characters and code-page characters above 0x7F,
// the disk changes and ejects of drive A, now and then F3 or Esc.
std::string randomScript(std::mt19937& rng) {
    static const char* const KEYS[] = {"Esc",  "Tab",  "Space", "Backspace", "Left", "Right", "Up",
                                       "Down", "Home", "End",   "Del",       "y",    "n",     "x"};
    static const char* const TEXTS[] = {"A:\\", "C:\\KVN", "D:\\X", "C:\\AUTOEXEC.BAT\\X",
                                        "..",   "\\",      "C:",    "C:\\A\\B\\C\\D\\E\\F"};
    std::uniform_int_distribution<int> length(5, 90);
    std::uniform_int_distribution<int> pick(0, 99);
    std::string script;
    int n = length(rng);
    for (int i = 0; i < n; ++i) {
        int p = pick(rng);
        std::string token;
        if (p < 40) {
            token = "Enter";
        } else if (p < 62) {
            token = KEYS[rng() % (sizeof KEYS / sizeof KEYS[0])];
        } else if (p < 72) {
            // A field emptied (mostly) and typed anew: the destination.
            for (int k = static_cast<int>(rng() % 14); k > 0; --k) {
                token += "Backspace ";
            }
            token += std::string("\"") + TEXTS[rng() % (sizeof TEXTS / sizeof TEXTS[0])] + "\"";
        } else if (p < 82) {
            std::string text;
            int chars = 1 + static_cast<int>(rng() % 14);
            for (int k = 0; k < chars; ++k) {
                unsigned c = rng() % 3 == 0 ? 0x80 + rng() % 0x80 : 0x20 + rng() % 0x5F;
                if (c == '"') {
                    c = '\'';
                }
                text += static_cast<char>(c);
            }
            token = "\"" + cp437ToUtf8(text) + "\"";  // scripts are UTF-8
        } else if (p < 90) {
            token = "disk:A=" + std::to_string(1 + rng() % 2);
        } else if (p < 94) {
            token = "eject:A";
        } else if (p < 97) {
            token = "F3";
        } else {
            token = "conventional:" + std::to_string(rng() % 700);
        }
        script += (script.empty() ? "" : " ") + token;
    }
    return script;
}

// Every file under a folder with its bytes: what must not change.
std::map<std::string, std::string> contents(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        out[e.path().string()] =
            e.is_regular_file() ? kvtest::readHostFile(e.path().string()) : std::string("<folder>");
    }
    return out;
}

// Runs the script on the machine in a child process; "" when it ended as a
// run may end (the program's end, a halt for want of keys), else what went wrong.
std::string runScript(const MachineProfile& profile, const std::string& script) {
    std::vector<ScriptToken> tokens;
    std::string error;
    if (!parseKeyScript(script, &tokens, &error)) {
        return "the script does not parse: " + error;
    }
    pid_t pid = fork();
    if (pid < 0) {
        return "fork failed";
    }
    if (pid == 0) {
        std::string why;
        if (!machineBoot(profile, &why)) {
            _exit(10);
        }
        registerProgram("KINSTALN", installerMain);
        registerOutsidePrograms();
        HeadlessFrontEnd frontEnd(tokens, "", false);
        machineSetFrontEnd(&frontEnd);
        try {
            shellRun(profile.commandLine);
        } catch (const MachineHalt&) {
            // the script is used up while the program waits for a key
        } catch (...) {
            _exit(11);
        }
        _exit(0);
    }
    // A run is short; one still going after a minute hangs.
    for (int waited = 0; waited < 60000; waited += 2) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                return "";
            }
            return WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                       : "exit status " + std::to_string(WEXITSTATUS(status));
        }
        usleep(2000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return "still running after a minute (a hang)";
}

// The runs go in parts that the test runner can run side by side.
constexpr unsigned long PARTS = 6;

class RandomScripts : public ::testing::TestWithParam<unsigned long> {};

TEST_P(RandomScripts, NoCrashNoHangNothingOutsideTheDrivesDisksUnchanged) {
    ASSERT_TRUE(fs::exists(DEMO + "/large/disk1/KV.001")) << "the demo is built with the project";
    kvtest::TempDir tmp;
    for (const char* set : {"small", "large"}) {
        fs::copy(DEMO + "/" + set, tmp.path() + "/" + set, fs::copy_options::recursive);
    }
    const auto disksBefore = contents(tmp.path() + "/small");
    const auto largeBefore = contents(tmp.path() + "/large");
    const std::string c = tmp.path() + "/c";

    const unsigned long seed = envNumber("KV_SCRIPT_SEED", 20261222);
    const unsigned long runs = envNumber("KV_SCRIPT_RUNS", 300);
    for (unsigned long run = GetParam(); run < runs; run += PARTS) {
        std::mt19937 rng(static_cast<std::mt19937::result_type>(seed + run));
        std::string script = randomScript(rng);
        std::string set = run % 2 ? "large" : "small";
        fs::remove_all(c);
        fs::copy(DEMO + "/c-seed", c, fs::copy_options::recursive);

        MachineProfile p;
        DriveProfile a;
        a.letter = 'A';
        a.floppy = true;
        a.disks = {tmp.path() + "/" + set + "/disk1", tmp.path() + "/" + set + "/disk2"};
        a.writeProtected = {true, true};
        a.format = set == "small" ? "360K" : "1.44M";
        DriveProfile cd;
        cd.letter = 'C';
        cd.disks = {c};
        cd.capacity = rng() % 4 == 0 ? 600 * 1024 : 40ull * 1024 * 1024;
        p.drives = {a, cd};
        p.currentDrive = 'A';
        p.pspSegment = 0x0C00;
        p.xms = true;
        p.xmsTotalKb = 3072;
        p.xmsLargestKb = 2048;
        p.extended = true;
        p.extendedKb = 3072;
        p.env["PATH"] = "C:\\DOS";

        std::string failure = runScript(p, script);
        std::vector<std::string> top;
        for (const auto& e : fs::directory_iterator(tmp.path())) {
            top.push_back(e.path().filename().string());
        }
        std::sort(top.begin(), top.end());
        if (failure.empty() && top != std::vector<std::string>{"c", "large", "small"}) {
            failure = "a file outside the drives' folders";
        }
        if (failure.empty() && (contents(tmp.path() + "/small") != disksBefore ||
                                contents(tmp.path() + "/large") != largeBefore)) {
            failure = "a distribution disk changed";
        }
        if (!failure.empty()) {
            ADD_FAILURE() << failure << "\n  seed " << seed + run << " (KV_SCRIPT_SEED=" << seed
                          << ", run " << run << "), " << set << " disks, C: of " << cd.capacity
                          << " bytes\n  script: " << script;
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, RandomScripts, ::testing::Range(0ul, PARTS));

}  // namespace
