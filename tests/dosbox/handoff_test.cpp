// The files of a hand-off to DOSBox, made without running it: mount lines,
// the configuration, the start-up batch, the helper's data and what comes back.
#include "platform/dosbox/handoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/program.h"
#include "platform/dosbox/kvrun_image.h"
#include "platform/pc/console.h"
#include "tests/support/host_files.h"

namespace {

using namespace dosbox;

struct PathCase {
    const char* name;
    const char* host;
    bool accepted;
};

// A path is refused when it is not absolute or when it holds a double quote, a percent sign, <, >,
// | or a control character, 0x7F included. Blanks, semicolons, ampersands and bytes above 0x7F
// pass. LineBreak shows what is at stake: written out as it stands, its second half would become
// an imgmount command of its own.
const PathCase PATH_CASES[] = {
    {"Plain", "/home/user/dos/c", true},
    {"Blank", "/home/user/my disks/c", true},
    {"Utf8", "/home/user/caf\xC3\xA9", true},
    {"SemicolonAndAmpersand", "/tmp/a;b&c", true},
    {"Relative", "dos/c", false},
    {"Empty", "", false},
    {"Quote", "/tmp/a\"b", false},
    {"Percent", "/tmp/50%off", false},
    {"Redirection", "/tmp/a>b", false},
    {"Input", "/tmp/a<b", false},
    {"Pipe", "/tmp/a|b", false},
    {"LineBreak", "/tmp/a\nimgmount d /etc", false},
    {"CarriageReturn", "/tmp/a\rb", false},
    {"Tab", "/tmp/a\tb", false},
    {"Delete", "/tmp/a\x7F", false},
};

class HostPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(HostPaths, AreQuotedOrRefusedWithAReason) {
    const PathCase& c = GetParam();
    // Primed so that a refusal which still writes its output shows up: on false the result stays
    // as it was and only the reason is filled in.
    std::string quoted = "untouched";
    std::string why;
    EXPECT_EQ(quoteHostPath(c.host, &quoted, &why), c.accepted) << why;
    if (c.accepted) {
        EXPECT_EQ(quoted, std::string("\"") + c.host + "\"");
        EXPECT_TRUE(why.empty());
    } else {
        EXPECT_EQ(quoted, "untouched");
        EXPECT_FALSE(why.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostPaths, ::testing::ValuesIn(PATH_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct MountCase {
    const char* name;
    Mount mount;
    const char* line;
};

// The numbers of the hard disk image are sectors per track, heads and cylinders, in the order
// imgmount takes them after the 512 bytes of a sector: 63 * 16 * 65 * 512 is 33546240 bytes, just
// under 32 MiB. Folders go through mount and images through imgmount.
const MountCase MOUNT_CASES[] = {
    {"HardDiskFolder", {'C', MountKind::Folder, "/d/c"}, "mount C \"/d/c\""},
    {"FloppyFolder", {'A', MountKind::FloppyFolder, "/d/a"}, "mount A \"/d/a\" -t floppy"},
    {"FloppyImage", {'B', MountKind::FloppyImage, "/d/b.img"}, "imgmount B \"/d/b.img\" -t floppy"},
    {"HardDiskImage",
     {'D', MountKind::HardDiskImage, "/d/hd.img", 63, 16, 65},
     "imgmount D \"/d/hd.img\" -t hdd -fs fat -size 512,63,16,65"},
};

class MountLines : public ::testing::TestWithParam<MountCase> {};

TEST_P(MountLines, MountEachKindAsWhatItIs) {
    std::string line;
    std::string why;
    ASSERT_TRUE(mountLine(GetParam().mount, &line, &why)) << why;
    EXPECT_EQ(line, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Cases, MountLines, ::testing::ValuesIn(MOUNT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

Plan twoDrives() {
    Plan s;
    s.privateLetter = 'Y';
    s.privateFolder = "/tmp/kv/run";
    s.captures = "/tmp/kv/capture";
    s.mounts = {{'A', MountKind::FloppyFolder, "/d/a"}, {'C', MountKind::Folder, "/d/c"}};
    return s;
}

TEST(Config, TurnsOffWhatReachesTheHostAndStartsTheBatch) {
    std::string text;
    std::string why;
    ASSERT_TRUE(configText(twoDrives(), &text, &why)) << why;
    // Each setting is sought between two line breaks, so only a whole line counts; nosound=true
    // behind a comment sign would not pass.
    for (const char* line :
         {"nosound=true", "mpu401=none", "mididevice=none", "sbtype=none", "gus=false",
          "pcspeaker=false", "joysticktype=none", "serial1=disabled", "serial2=disabled",
          "serial3=disabled", "serial4=disabled", "ipx=false", "cycles=fixed 20000",
          "captures=/tmp/kv/capture", "keyboardlayout=none"}) {
        EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
    }
    size_t autoexec = text.find("[autoexec]\n");
    ASSERT_NE(autoexec, std::string::npos);
    // Comparing up to the end of the text also proves that [autoexec] is the last section. The
    // private drive has to be mounted before the last line, since START.BAT lies on it.
    EXPECT_EQ(text.substr(autoexec),
              "[autoexec]\n@echo off\nmount Y \"/tmp/kv/run\"\nmount A \"/d/a\" -t floppy\n"
              "mount C \"/d/c\"\nY:\\START.BAT\n");
}

TEST(Config, RefusesADriveItCannotQuote) {
    Plan s = twoDrives();
    // Put between quotes as it stands, this path would close the quote after /d/c and add a line
    // that mounts the host's /etc as D. One bad mount refuses the whole configuration, not just
    // its own line.
    s.mounts[1].host = "/d/c\"\nmount D \"/etc";
    std::string text = "untouched";
    std::string why;
    EXPECT_FALSE(configText(s, &text, &why));
    EXPECT_EQ(text, "untouched");
    EXPECT_NE(why.find("cannot be given the host path"), std::string::npos) << why;
}

TEST(StartBatch, ProbesEachDriveRunsTheHelperAndKeepsTheErrorlevel) {
    std::string b = startBatch('Y', {'A', 'C'});
    // rfind at position 0 matches at the start only, so this checks how the batch begins. A drive
    // without its NUL device jumps past the helper; for C, the label noC writes the letter to
    // NODRIVE.TXT.
    EXPECT_EQ(b.rfind("@echo off\r\nif not exist A:\\NUL goto noA\r\n"
                      "if not exist C:\\NUL goto noC\r\nY:\\KVRUN.COM Y:\\RUN.DAT\r\n",
                      0),
              0u)
        << b;
    // Every exit code has its line, in ascending order, and none redirects.
    size_t at = 0;
    for (int code = 0; code <= 255; ++code) {
        std::string line = "if errorlevel " + std::to_string(code) +
                           " set KVRUNEXIT=" + std::to_string(code) + "\r\n";
        size_t found = b.find(line, at);
        ASSERT_NE(found, std::string::npos) << code;
        at = found + line.size();
    }
    // 39 is the echo line with its CR LF, 31, and "goto end", 8. The blank before > is echoed too,
    // so readExitCode has to accept a number with a blank behind it.
    EXPECT_EQ(b.substr(at, 39), "echo %KVRUNEXIT% >Y:\\EXIT.TXT\r\ngoto end");
    EXPECT_NE(b.find(":noC\r\necho C >Y:\\NODRIVE.TXT\r\ngoto end\r\n"), std::string::npos);
    EXPECT_EQ(b.substr(b.size() - 12), ":end\r\nexit\r\n");
}

Start aStart() {
    Start s;
    s.program = "C:\\KVNIMBRA\\KVN.EXE";
    s.tail = " HWTESTN.kv";
    s.environment = {"KVNIMBRA=C:\\KVNIMBRA", "PATH=C:\\KVNIMBRA;C:\\DOS"};
    s.directories = {"C:\\KVNIMBRA"};
    s.currentDrive = 2;
    s.screen = std::string(SCREEN_BYTES, '\x07');
    s.cursorColumn = 4;
    s.cursorRow = 9;
    s.cursorShape = CURSOR_NORMAL;
    return s;
}

TEST(HelperData, CarriesEverythingAsTheHelperReadsIt) {
    std::string d;
    std::string why;
    ASSERT_TRUE(helperData(aStart(), 'Y', &d, &why)) << why;
    // The lengths are given because a literal would otherwise end at its first zero byte. 34 is
    // the 6 bytes of KVRUN1 and two names of 14 with their zeros. After the cells come column 4,
    // row 9 and the cursor's last and first lines, 7 and 6; then one directory, drive 2 (C,
    // counted from A as 0), the program, and the tail behind its length 0x0B. The last of the 46
    // bytes is the extra zero that ends the environment.
    std::string expected = std::string("KVRUN1Y:\\SCREEN.OUT\0Y:\\NOEXEC.OUT\0", 34) +
                           std::string(SCREEN_BYTES, '\x07') + "\x04\x09\x07\x06" + "\x01" +
                           std::string("C:\\KVNIMBRA\0", 12) + "\x02" +
                           std::string("C:\\KVNIMBRA\\KVN.EXE\0", 20) + "\x0B HWTESTN.kv" +
                           std::string("KVNIMBRA=C:\\KVNIMBRA\0PATH=C:\\KVNIMBRA;C:\\DOS\0\0", 46);
    EXPECT_EQ(d, expected);
}

struct TailCase {
    const char* name;
    std::string tail;
    bool accepted;
};

// DOS gives a program its tail in 128 bytes: the count, the characters and a closing CR, which
// leaves room for 126 characters. So a blank and 125 letters pass, and one letter more is refused.
// Shell signs have to come through unchanged, while a CR would end the tail early.
const TailCase TAIL_CASES[] = {
    {"Empty", "", true},
    {"LeadingBlanksKept", "   a  b ", true},
    {"ShellSigns", " 50% <in >out |pipe & %PATH% \"q\"", true},
    {"Longest", " " + std::string(125, 'x'), true},
    {"TooLong", " " + std::string(126, 'x'), false},
    {"CarriageReturn", " a\rb", false},
    {"LineFeed", " a\nexit", false},
};

class Tails : public ::testing::TestWithParam<TailCase> {};

TEST_P(Tails, GoAsTheyStandOrAreRefused) {
    Start s = aStart();
    s.tail = GetParam().tail;
    std::string d;
    std::string why;
    ASSERT_EQ(helperData(s, 'Y', &d, &why), GetParam().accepted) << why;
    if (GetParam().accepted) {
        // The tail has a count byte before it and no zero after it, so the environment starts
        // right behind; an empty tail is a single zero byte.
        std::string counted = std::string(1, static_cast<char>(s.tail.size())) + s.tail;
        EXPECT_NE(d.find(std::string("KVN.EXE\0", 8) + counted + "KVNIMBRA="), std::string::npos);
    } else {
        EXPECT_FALSE(why.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Tails, ::testing::ValuesIn(TAIL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HelperData, RefusesAnEnvironmentLargerThanTheHelperReads) {
    Start s = aStart();
    // This variable alone is longer than DATA_MAX, so the data passes the limit whatever else it
    // holds. The same name with 4000 letters is then accepted, so it is the size that was refused.
    s.environment.push_back("BIG=" + std::string(DATA_MAX, 'x'));
    std::string d;
    std::string why;
    EXPECT_FALSE(helperData(s, 'Y', &d, &why));
    EXPECT_NE(why.find("environment"), std::string::npos) << why;
    s.environment.back() = "BIG=" + std::string(4000, 'x');
    EXPECT_TRUE(helperData(s, 'Y', &d, &why)) << why;
}

TEST(HelperData, AnEmptyEnvironmentStillEnds) {
    Start s = aStart();
    s.environment.clear();
    std::string d;
    std::string why;
    ASSERT_TRUE(helperData(s, 'Y', &d, &why));
    EXPECT_EQ(d.substr(d.size() - 12), std::string(" HWTESTN.kv\0", 12));
}

std::string screenBack(int col, int row, int start, int end, int mode, int cols, int rows) {
    std::string b(SCREEN_BYTES, 'x');
    // The cursor's last line is stored before its first, the reverse of the parameters but the
    // same order as in the helper's input.
    for (int v : {col, row, end, start, mode, cols, rows}) {
        b += static_cast<char>(v);
    }
    return b;
}

struct BackCase {
    const char* name;
    std::string bytes;
    bool read;
    bool fits;
    int shape;
};

const BackCase BACK_CASES[] = {
    {"ColourText", screenBack(20, 10, 6, 7, 3, 80, 25), true, true, CURSOR_NORMAL},
    {"MonoText", screenBack(0, 0, 11, 12, 7, 80, 25), true, true, CURSOR_NORMAL},
    {"ModeSetWithoutClear", screenBack(0, 0, 6, 7, 0x83, 80, 25), true, true, CURSOR_NORMAL},
    {"HiddenCursor", screenBack(0, 0, 0x20, 0, 3, 80, 25), true, true, CURSOR_HIDDEN},
    {"SolidCursor", screenBack(0, 0, 0, 7, 3, 80, 25), true, true, CURSOR_SOLID},
    {"FortyColumns", screenBack(0, 0, 6, 7, 1, 40, 25), true, false, CURSOR_NORMAL},
    {"FiftyRows", screenBack(0, 0, 6, 7, 3, 80, 50), true, false, CURSOR_NORMAL},
    {"Graphics", screenBack(0, 0, 6, 7, 0x13, 40, 25), true, false, CURSOR_NORMAL},
    {"CursorOffTheScreen", screenBack(80, 0, 6, 7, 3, 80, 25), true, false, CURSOR_NORMAL},
    {"CutShort", std::string(SCREEN_BYTES, 'x'), false, false, CURSOR_NORMAL},
};

class ScreensBack : public ::testing::TestWithParam<BackCase> {};

TEST_P(ScreensBack, ComeBackOnlyAsEightyByTwentyFiveText) {
    const BackCase& c = GetParam();
    ScreenBack s;
    ASSERT_EQ(readScreenBack(c.bytes, &s), c.read);
    if (c.read) {
        EXPECT_EQ(fitsThePc(s), c.fits);
        EXPECT_EQ(s.shape, c.shape);
        EXPECT_EQ(s.cells, std::string(SCREEN_BYTES, 'x'));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreensBack, ::testing::ValuesIn(BACK_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExitCodes, AreReadFromTheBatchFilesEcho) {
    // -1 lies outside 0 to 255 and so can mean "no usable code". Blanks around the number are
    // skipped, but 256 is refused, and so is 0003, though its value is 3.
    const std::pair<const char*, int> cases[] = {
        {"0\r\n", 0}, {"3\r\n", 3}, {"255 \r\n", 255}, {"  7\r\n", 7}, {"256\r\n", -1},
        {"\r\n", -1}, {"", -1},     {"x3\r\n", -1},    {"3x\r\n", -1}, {"0003\r\n", -1},
    };
    for (const auto& [text, code] : cases) {
        EXPECT_EQ(readExitCode(text), code) << text;
    }
}

// ---- which programs are real DOS programs -----------------------------------

std::string mzHeader(unsigned lastPage, unsigned pages, unsigned relocations,
                     unsigned headerParagraphs, unsigned table) {
    std::string h(64, '\0');
    h[0] = 'M';
    h[1] = 'Z';
    auto word = [&h](size_t at, unsigned v) {
        h[at] = static_cast<char>(v & 0xFF);
        h[at + 1] = static_cast<char>(v >> 8);
    };
    word(2, lastPage);
    word(4, pages);
    word(6, relocations);
    word(8, headerParagraphs);
    word(24, table);
    return h;
}

struct KindCase {
    const char* name;
    std::string head;
    bool com;
    bool dos;
};

// An image is counted in pages of 512 bytes, with lastPage bytes used in the last one and 0
// meaning a full page; the header is counted in paragraphs of 16, and a relocation takes 4 bytes
// from offset 28 on. ExeWithRelocations fits: its table ends at 36 in a header of 64 and an image
// of 1536. ExeHeaderPastImage has a header of 128 in an image of 100, and ExeTablePastHeader ends
// its table at 44, past a header of 32.
const KindCase KIND_CASES[] = {
    {"ComFile", "\xB8\x03\x4C\xCD\x21", true, true},
    {"ComFileHoldingAnExe", mzHeader(400, 1, 0, 2, 0x1C), true, true},
    {"Exe", mzHeader(400, 1, 0, 2, 0x1C), false, true},
    {"ExeWithRelocations", mzHeader(0, 3, 2, 4, 0x1C), false, true},
    {"ExeOfWholePages", mzHeader(0, 1, 0, 2, 0x1C), false, true},
    {"ExeWithoutMz", "\xB8\x03\x4C\xCD\x21", false, false},
    {"MzAndText", "MZ this is no program of this machine", false, false},
    {"ExeNoPages", mzHeader(0, 0, 0, 2, 0x1C), false, false},
    {"ExeHeaderPastImage", mzHeader(100, 1, 0, 8, 0x1C), false, false},
    {"ExeTablePastHeader", mzHeader(400, 1, 4, 2, 0x1C), false, false},
    {"ExeCutShort", std::string("MZ\x90\x01\x01\x00", 6), false, false},
    {"EmptyCom", "", true, false},
    {"StandIn", programFileImage("KVN"), false, false},
    {"StandInAsCom", programFileImage("KVN"), true, false},
};

class ProgramKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(ProgramKinds, TellRealDosProgramsFromTheStandIns) {
    const KindCase& c = GetParam();
    EXPECT_EQ(isDosProgram(c.head, static_cast<uint32_t>(c.head.size()), c.com), c.dos);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramKinds, ::testing::ValuesIn(KIND_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Helper, IsTheProgramItsSourceAssemblesTo) {
    std::string built = kvtest::readHostFile(std::string(KV_BINARY_DIR) + "/dosprog/KVRUN.COM");
    if (built.empty()) {
        GTEST_SKIP() << "nasm is not installed (scripts/deps.sh test installs it)";
    }
    std::string carried(reinterpret_cast<const char*>(KVRUN_IMAGE), KVRUN_IMAGE_SIZE);
    // Compared inside EXPECT_TRUE so that a mismatch prints the advice and not the two binaries.
    EXPECT_TRUE(built == carried) << "kvrun.asm changed: run platform/dosbox/kvrun-image.sh";
}

}  // namespace
