// Both updates over real AUTOEXEC.BAT and CONFIG.SYS files written by others.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cfg_test.h"

using cfgtest::CfgMachine;
using cfgtest::dosText;
using cfgtest::lines;

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The corpus lies in the shared folder beside the repository, or where
// KV_CORPUS_DIR says; `why` says why it was not found.  A KV_CORPUS_DIR that
// names no folder is a mistake to be told, not a clone without the corpus.
struct CorpusPlace {
    // Empty when no corpus was found; callers test this before they use the path.
    fs::path dir;
    std::string why;
    bool wrongVariable = false;
};

CorpusPlace findCorpus() {
    // A variable that is set ends the search either way: a wrong folder is reported and never
    // replaced by the shared one, which would hide the mistake.
    if (const char* env = std::getenv("KV_CORPUS_DIR")) {
        if (fs::is_directory(env)) {
            return {env, ""};
        }
        return {{}, std::string("KV_CORPUS_DIR=") + env + " is not a folder", true};
    }
    // The path is made absolute first, since a relative one would run out of parents before it
    // reached the folders above the repository.
    for (fs::path p = fs::absolute(KV_SOURCE_DIR); !p.empty(); p = p.parent_path()) {
        fs::path candidate = p / "shared" / "corpus" / "dos-config";
        if (fs::is_directory(candidate)) {
            return {candidate, ""};
        }
        // The parent of a root folder is that root itself, so the loop's test for an empty path
        // would never end the walk.
        if (p == p.parent_path()) {
            break;
        }
    }
    return {{},
            std::string("the real AUTOEXEC.BAT and CONFIG.SYS files are not here: no "
                        "shared/corpus/dos-config in a folder above ") +
                KV_SOURCE_DIR + ", and KV_CORPUS_DIR does not name a folder of them"};
}

fs::path corpusDir() {
    return findCorpus().dir;
}

// Why the corpus tests cannot run here, or "" when they can.
std::string whyNoCorpus(const std::vector<fs::path>& paths, const std::string& extension) {
    CorpusPlace place = findCorpus();
    if (place.dir.empty()) {
        return place.why;
    }
    // The folder exists at this point, so an empty list means that it holds no file with this
    // extension.
    return paths.empty() ? "no *" + extension + " file in " + place.dir.string() : "";
}

// This has to be a macro: FAIL and GTEST_SKIP return from the function they stand in, and from a
// helper they would leave only the helper while the test ran on. The wrong variable is tested
// first because `why` is filled in that case too and would turn the failure into a skip.
#define SKIP_WITHOUT_CORPUS(why)          \
    do {                                  \
        if (findCorpus().wrongVariable) { \
            FAIL() << (why);              \
        }                                 \
        if (!(why).empty()) {             \
            GTEST_SKIP() << (why);        \
        }                                 \
    } while (false)

std::vector<fs::path> corpusFiles(const std::string& extension) {
    std::vector<fs::path> out;
    fs::path dir = corpusDir();
    if (dir.empty()) {
        return out;
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        // The comparison is case-sensitive, so a file ending in ".BAT" is not taken for ".bat".
        if (entry.path().extension() == extension) {
            out.push_back(entry.path());
        }
    }
    // A directory is listed in no fixed order; sorting makes every run go through the files in the
    // same one.
    std::sort(out.begin(), out.end());
    return out;
}

bool matches(const std::string& keyword, const std::string& line) {
    // matchKeyword gives 0 for a match. lines() has cut off the line end, so it is put back to
    // hand over a line as it would be read from a file.
    return matchKeyword(keyword.c_str(), (line + "\n").c_str()) == 0;
}

// A CONFIG.SYS line that sets the value, in the forms DOS reads: after "!",
// "?" or a menu number and "?", and the HIGH form.
bool setsValue(const std::string& name, const std::string& line) {
    size_t at = line.find_first_not_of(" \t");
    std::string command = at == std::string::npos ? "" : line.substr(at);
    if (!command.empty() && command[0] == '!') {
        command = command.substr(1);
    } else {
        size_t digits = command.find_first_not_of("0123456789");
        // With no digits the position is 0, so "?FILES=40" loses its "?" as "12?FILES=40" loses
        // "12?". Digits without a "?" after them stay, and "1!FILES=40" then does not match. The
        // npos test must come first, because an empty command or one of digits only has no such
        // position.
        if (digits != std::string::npos && command[digits] == '?') {
            command = command.substr(digits + 1);
        }
    }
    return matches(name + "=", command) || matches(name + "HIGH=", command);
}

bool isOurVariable(const std::string& line) {
    for (const char* name : {"KVNIMBRA", "KVT_EMS", "KVT_EXT", "KVT_USER"}) {
        if (matches(std::string("SET ") + name + "=", line)) {
            return true;
        }
    }
    return false;
}

// Changes ASCII letters only and keeps the length, so a position found in the result is also valid
// in the original string.
std::string upperCase(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

bool isSchedulerLine(const std::string& line) {
    size_t start = line.find_first_not_of(" \t\v\f");
    if (start == std::string::npos) {
        return false;
    }
    size_t end = line.find_first_of(" \t\v\f", start);
    std::string word = upperCase(line.substr(start, end == std::string::npos ? end : end - start));
    // Only the end of the first word counts: "D:\OLD\KVTSCHED /A" is a scheduler line,
    // "KVTSCHED.EXE" is not. The length test keeps size() - 8 from wrapping round for shorter
    // words.
    return word.size() >= 8 && word.compare(word.size() - 8, 8, "KVTSCHED") == 0;
}

int firstPathLine(const Lines& text) {
    for (const char* keyword : {"PATH=", "SET PATH="}) {
        for (size_t i = 0; i < text.size(); ++i) {
            if (matches(keyword, text[i])) {
                return int(i);
            }
        }
    }
    return -1;
}

// Bytes a text stream writes: CR LF line ends, no Ctrl-Z, no CR of its own.
void expectDosText(const std::string& bytes, const std::string& what) {
    EXPECT_EQ(bytes.find('\x1a'), std::string::npos) << what;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            // ASSERT leaves only this function, so one broken line end is reported once per text
            // and the calling test goes on.
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << what << " at " << i;
        }
        if (bytes[i] == '\r') {
            ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << what << " at " << i;
        }
    }
}

class Corpus : public CfgMachine {};

TEST_F(Corpus, AutoexecFiles) {
    auto paths = corpusFiles(".bat");
    SKIP_WITHOUT_CORPUS(whyNoCorpus(paths, ".bat"));
    const std::string dirName = "C:\\KVNIMBRA";
    for (const auto& path : paths) {
        SCOPED_TRACE(path.filename().string());
        for (const auto& name : files()) {
            remove(name);
        }
        programStateResetAll();  // each file an installation of its own
        std::string original = kvtest::readHostFile(path.string());
        put("AUTOEXEC.BAT", original);
        // Both flags are 0, so the update drops KVT_USER and scheduler lines and adds neither. The
        // default machine has 1024 KB of EMS, which gives the "set KVT_EMS=500" looked for further
        // down.
        EXPECT_EQ(updateAutoexec(dirName.c_str(), 0, "", 0), 1);
        std::string updated = get("AUTOEXEC.BAT");
        EXPECT_EQ(get("AUTOEXEC.KVN"), original);
        EXPECT_TRUE(tempFiles().empty());
        expectDosText(updated, "AUTOEXEC.BAT");

        Lines before = lines(dosText(original));
        Lines after = lines(dosText(updated));
        int pathBefore = firstPathLine(before);
        int pathAfter = firstPathLine(after);
        ASSERT_GE(pathAfter, 0);
        std::string pathLine = upperCase(after[size_t(pathAfter)]);
        size_t at = pathLine.find(dirName);
        ASSERT_NE(at, std::string::npos) << after[size_t(pathAfter)];
        // A path that already held the directory, in whatever case, must not get it a second time.
        EXPECT_EQ(pathLine.find(dirName, at + 1), std::string::npos) << after[size_t(pathAfter)];

        int kvnimbra = 0;
        for (const auto& line : after) {
            if (matches("SET KVNIMBRA=", line)) {
                ++kvnimbra;
                EXPECT_EQ(line, "set KVNIMBRA=" + dirName);
            }
            EXPECT_FALSE(matches("SET KVT_USER=", line)) << line;
        }
        EXPECT_EQ(kvnimbra, 1);

        // Every other line survives unchanged and in order: the original
        // without our variables and scheduler lines, the new text without
        // the lines the update added, the first PATH line without the
        // directory added to it.
        Lines kept;
        for (size_t i = 0; i < before.size(); ++i) {
            if (!isOurVariable(before[i]) && !isSchedulerLine(before[i])) {
                kept.push_back(before[i]);
            }
        }
        Lines rest;
        for (size_t i = 0; i < after.size(); ++i) {
            const std::string& line = after[i];
            if (line == "set KVNIMBRA=" + dirName || line == "set KVT_EMS=500") {
                continue;
            }
            // The added directory is taken out again to compare the rest. In "PATH
            // C:\KVNIMBRA;C:\DOS" it starts at 5, and 11 characters and the ";" are erased,
            // leaving "PATH C:\DOS". Without a PATH line before, the whole line is new and is left
            // out. This needs the directory on the edited line itself, so it does not fit a file
            // whose path line would pass 127 characters.
            if (int(i) == pathAfter) {
                if (pathBefore < 0) {
                    EXPECT_EQ(line, "PATH " + dirName);
                    continue;
                }
                std::string restored = line;
                size_t pos = upperCase(restored).find(dirName);
                bool withSeparator = restored.compare(pos + dirName.size(), 1, ";") == 0;
                restored.erase(pos, dirName.size() + (withSeparator ? 1 : 0));
                rest.push_back(restored);
                continue;
            }
            rest.push_back(line);
        }
        EXPECT_EQ(rest, kept);
    }
}

// With C:\FREEDOS\BIN as the destination the SET PATH line of this file
// would become 129 characters, and a PC would lose the end of the path.
TEST_F(Corpus, LongSetPathLineKeepsItsWholePath) {
    CorpusPlace place = findCorpus();
    SKIP_WITHOUT_CORPUS(place.why);
    fs::path file = place.dir / "autoexec-009.bat";
    if (!fs::exists(file)) {
        GTEST_SKIP() << "no corpus file " << file;
    }
    std::string original = kvtest::readHostFile(file.string());
    put("AUTOEXEC.BAT", original);
    // This directory has 14 characters and takes 15 with its ";", so the old line has 114.
    // C:\KVNIMBRA takes 12 and would give 126, which still fits; the longer destination is what
    // brings out the limit here.
    EXPECT_EQ(updateAutoexec("C:\\FREEDOS\\BIN", 0, "", 0), 1);
    Lines before = lines(dosText(original));
    Lines after = lines(dosText(get("AUTOEXEC.BAT")));
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_LE(after[i].size(), 127u) << after[i];
    }
    auto setPath = std::find_if(before.begin(), before.end(),
                                [](const std::string& l) { return l.rfind("SET PATH=", 0) == 0; });
    ASSERT_NE(setPath, before.end());
    auto kept = std::find(after.begin(), after.end(), *setPath);
    ASSERT_NE(kept, after.end()) << "the SET PATH line is as it was";
    // Checked before the next line is read, since the kept line could be the last one.
    ASSERT_NE(kept + 1, after.end());
    // The order matters: %PATH% stands for the path set so far, so this line has to come after the
    // SET PATH line.
    EXPECT_EQ(*(kept + 1), "PATH C:\\FREEDOS\\BIN;%PATH%");
}

TEST_F(Corpus, ConfigFiles) {
    auto paths = corpusFiles(".sys");
    SKIP_WITHOUT_CORPUS(whyNoCorpus(paths, ".sys"));
    for (const auto& path : paths) {
        SCOPED_TRACE(path.filename().string());
        for (const auto& name : files()) {
            remove(name);
        }
        programStateResetAll();  // each file an installation of its own
        std::string original = kvtest::readHostFile(path.string());
        put("CONFIG.SYS", original);
        EXPECT_EQ(updateConfigSys(), 1);
        std::string updated = get("CONFIG.SYS");
        EXPECT_EQ(get("CONFIG.KVN"), original);
        EXPECT_TRUE(tempFiles().empty());
        expectDosText(updated, "CONFIG.SYS");

        Lines before = lines(dosText(original));
        Lines after = lines(dosText(updated));
        // Stops the test before the iterator arithmetic below, which would run past the end of a
        // shorter result.
        ASSERT_GE(after.size(), before.size());
        // The update may only append: the old lines must all stand at the front, unchanged and in
        // order.
        EXPECT_EQ(Lines(after.begin(), after.begin() + long(before.size())), before);
        bool hadBuffers = false;
        bool hadFiles = false;
        for (const auto& line : before) {
            hadBuffers = hadBuffers || setsValue("BUFFERS", line);
            hadFiles = hadFiles || setsValue("FILES", line);
        }
        Lines added;
        if (!hadBuffers) {
            added.push_back("buffers=30");
        }
        if (!hadFiles) {
            added.push_back("files=10");
        }
        // Everything after the old lines must be exactly the missing settings, buffers first, so a
        // needless or doubled line fails as well.
        EXPECT_EQ(Lines(after.begin() + long(before.size()), after.end()), added);
    }
}

}  // namespace
