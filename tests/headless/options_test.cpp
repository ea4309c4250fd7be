/*
 * Checks how key scripts turn into tokens, and how command lines, profile files and a recording's
 * profile words turn into RunOptions. The MACHINE table pairs options with a check of what each
 * sets. machineFromTable parses the table as one command line, and its checks run once on that
 * result and once more after profileWords and applyProfileWords have carried the settings through
 * text. Refusals are tested by a false return together with a part of the message left in err.
 */
#include "host/options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/frontends/headless.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"

namespace {

TEST(KeyScript, TokensBecomeKeysAndEvents) {
    std::vector<ScriptToken> t;
    std::string err;
    ASSERT_TRUE(parseKeyScript("snap Enter \"C:\\T X\" y F3 disk:a=2 eject:A conventional:512 Del",
                               &t, &err))
        << err;
    // A quoted string gives one token for each character: snap and Enter are 0 and 1, the six
    // characters of C:\T X are 2 to 7, and y, F3, the two disk events, conventional and Del are 8
    // to 13.
    ASSERT_EQ(t.size(), 14u);
    EXPECT_EQ(t[0].kind, ScriptToken::Snap);
    EXPECT_EQ(t[1].biosKey, 0x1C0D);
    std::string typed;
    for (int i = 2; i < 8; ++i) {
        // The cast keeps the low byte, the character, and drops whatever scan code the key may
        // carry.
        typed += static_cast<char>(t[i].biosKey);
    }
    EXPECT_EQ(typed, "C:\\T X");
    EXPECT_EQ(t[8].biosKey, 'y');
    EXPECT_EQ(t[9].biosKey, 0x3D00);
    EXPECT_EQ(t[10].kind, ScriptToken::InsertDisk);
    // The script says "a": drive letters are accepted in either case and stored as capitals. The
    // disk number stays as written, counted from 1.
    EXPECT_EQ(t[10].drive, 'A');
    EXPECT_EQ(t[10].number, 2);
    EXPECT_EQ(t[11].kind, ScriptToken::EjectDisk);
    EXPECT_EQ(t[12].kind, ScriptToken::Conventional);
    EXPECT_EQ(t[12].number, 512);
    EXPECT_EQ(t[13].biosKey, 0x5300);
}

TEST(KeyScript, Utf8TextTypesItsCodePageBytes) {
    std::vector<ScriptToken> t;
    std::string err;
    // As the terminal types them: the byte, no scan code.
    ASSERT_TRUE(parseKeyScript("\"CAFé\" ä ü \"ñ½░\"", &t, &err)) << err;
    std::vector<uint16_t> keys;
    for (const ScriptToken& k : t) {
        keys.push_back(k.biosKey);
    }
    // Each character becomes one key, however many UTF-8 bytes it takes: é is 0x82 and ░ is 0xB0.
    // Comparing whole 16-bit words also catches a byte that was sign-extended, such as 0xFF82.
    EXPECT_EQ(keys, (std::vector<uint16_t>{'C', 'A', 'F', 0x82, 0x84, 0x81, 0xA4, 0xAB, 0xB0}));
    // In order: a bare code page byte, which is not valid UTF-8; a character the code page lacks,
    // quoted and bare; a UTF-8 sequence cut short by the closing quote; and the glyph of a control
    // character.
    for (const char* bad : {"\"CAF\x82\"", "\"€\"", "€", "\"\xc3\"", "\"☺\""}) {
        EXPECT_FALSE(parseKeyScript(bad, &t, &err)) << bad;
        EXPECT_NE(err.find("key script"), std::string::npos) << err;
    }
}

TEST(KeyScript, BadTokensAreNamed) {
    // Disk numbers start at 1, so disk:A=0 is refused. Key names, unlike drive letters, must match
    // in case: "enter" is no key.
    const char* bad[] = {"Enter Bogus",   "disk:A",         "disk:A=0", "eject:AB",
                         "\"open string", "conventional:x", "enter"};
    for (const char* script : bad) {
        std::vector<ScriptToken> t;
        std::string err;
        EXPECT_FALSE(parseKeyScript(script, &t, &err)) << script;
        EXPECT_NE(err.find("key script"), std::string::npos) << err;
    }
}

// Finds a drive by its letter. The reference points into p.drives, so it holds only while that
// profile lives and its drives are not changed.
const DriveProfile& driveOf(const MachineProfile& p, char letter) {
    for (const DriveProfile& d : p.drives) {
        if (d.letter == letter) {
            return d;
        }
    }
    // Static because a reference to it is returned. A missing drive is recorded as a failure, and
    // the caller's checks then run on this blank drive instead of reading out of bounds.
    static const DriveProfile none;
    ADD_FAILURE() << "no drive " << letter << ":";
    return none;
}

// A machine given option by option, and what each option sets.  `inWords`:
// the setting is one a recording's profile line keeps (no host folder, no
// value with a blank).
struct MachineOption {
    // The words as typed, the option first and then its value; args[0] also labels failures.
    std::vector<std::string> args;
    bool inWords;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*sets)(const MachineProfile&);
};

// The entries are parsed together, so they must not contradict each other or give a drive's
// folders twice. They name only drives A and C, and two tests count on exactly two drives: an
// entry for a third letter would change both. The first --env entry gives its name in small
// letters and looks it up in capitals, so names are folded while values are kept.
const MachineOption MACHINE[] = {
    {{"--mono"}, true, [](const MachineProfile& p) { EXPECT_TRUE(p.mono); }},
    {{"--dos", "3.3"},
     true,
     [](const MachineProfile& p) {
         // "3.3" means DOS 3.30: a single digit after the point counts as tens.
         EXPECT_EQ(p.dosMajor, 3);
         EXPECT_EQ(p.dosMinor, 30);
     }},
    {{"--conventional", "512"},
     true,
     [](const MachineProfile& p) { EXPECT_EQ(p.conventionalKb, 512u); }},
    {{"--psp", "0x0800"}, true, [](const MachineProfile& p) { EXPECT_EQ(p.pspSegment, 0x800u); }},
    {{"--ems", "1024"},
     true,
     [](const MachineProfile& p) {
         EXPECT_EQ(p.ems, EmsKind::Manager);
         EXPECT_EQ(p.emsFreeKb, 1024u);
     }},
    {{"--xms", "3072/1024"},
     true,
     [](const MachineProfile& p) {
         // The value is the total, then the largest free block after the slash.
         EXPECT_TRUE(p.xms);
         EXPECT_EQ(p.xmsTotalKb, 3072u);
         EXPECT_EQ(p.xmsLargestKb, 1024u);
     }},
    {{"--extended", "none"}, true, [](const MachineProfile& p) { EXPECT_FALSE(p.extended); }},
    {{"--env", "kvnimbra=D:\\X"},
     true,
     [](const MachineProfile& p) { EXPECT_EQ(p.env.at("KVNIMBRA"), "D:\\X"); }},
    {{"--env", "GREETING=hello world"},
     false,
     [](const MachineProfile& p) { EXPECT_EQ(p.env.at("GREETING"), "hello world"); }},
    {{"--floppy", "A=/host/disk1,/host/disk2"},
     false,
     [](const MachineProfile& p) {
         EXPECT_TRUE(driveOf(p, 'A').floppy);
         EXPECT_EQ(driveOf(p, 'A').disks, (std::vector<std::string>{"/host/disk1", "/host/disk2"}));
     }},
    {{"--floppy-format", "A=360K"},
     true,
     [](const MachineProfile& p) { EXPECT_EQ(driveOf(p, 'A').format, "360K"); }},
    {{"--drive", "C=/host/c"},
     false,
     [](const MachineProfile& p) {
         EXPECT_EQ(driveOf(p, 'C').disks, std::vector<std::string>{"/host/c"});
     }},
    {{"--drive-size", "C=40M"},
     true,
     [](const MachineProfile& p) { EXPECT_EQ(driveOf(p, 'C').capacity, 40ull << 20); }},
    {{"--hardware-test", "fail"},
     true,
     [](const MachineProfile& p) { EXPECT_EQ(p.hardwareTestExit, 3); }},
    {{"--current-drive", "C"},
     true,
     [](const MachineProfile& p) { EXPECT_EQ(p.currentDrive, 'C'); }},
    {{"--heap-limit", "65536"},
     true,
     [](const MachineProfile& p) { EXPECT_EQ(p.heapLimit, 65536u); }},
};

// The whole table as one command line, with `more` after it.
RunOptions machineFromTable(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args;
    for (const MachineOption& m : MACHINE) {
        args.insert(args.end(), m.args.begin(), m.args.end());
    }
    // The extra words go last because everything after a "--" among them belongs to the DOS
    // command line.
    args.insert(args.end(), more.begin(), more.end());
    RunOptions o;
    std::string err;
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
    EXPECT_TRUE(parseOptions(args, &o, &err)) << err;
    return o;
}

TEST(Options, MachineSettings) {
    RunOptions o = machineFromTable(
        {"--headless", "--keys", "Enter", "--", "A:\\KINSTALN.EXE", "BATCH", "file", "START"});
    for (const MachineOption& m : MACHINE) {
        SCOPED_TRACE(m.args[0]);
        // Each check runs on the profile that all the options built together, so it also shows
        // that no later entry undid an earlier one.
        m.sets(o.profile);
    }
    // The four options about drives give two: --floppy and --floppy-format meet in A, --drive and
    // --drive-size in C.
    EXPECT_EQ(o.profile.drives.size(), 2u);
    EXPECT_TRUE(o.headless);
    // The words after "--" are joined by single blanks, and the "--" itself is not kept.
    EXPECT_EQ(o.profile.commandLine, "A:\\KINSTALN.EXE BATCH file START");
}

TEST(Options, FloppyDisksCarryTheirWriteProtectMark) {
    RunOptions o;
    std::string err;
    ASSERT_TRUE(parseOptions({"--floppy", "A=ro:d1,d2,ro:/abs/d3"}, &o, &err)) << err;
    ASSERT_EQ(o.profile.drives.size(), 1u);
    const DriveProfile& a = o.profile.drives[0];
    // The ro: mark is cut from the folder name and holds for that one disk, not for those after
    // it. The two lists run in parallel, one mark for each disk.
    EXPECT_EQ(a.disks, (std::vector<std::string>{"d1", "d2", "/abs/d3"}));
    EXPECT_EQ(a.writeProtected, (std::vector<bool>{true, false, true}));
}

// Key scripts and profiles are small regular files: anything else is refused
// with a message rather than read for ever, waited on or thrown about.
TEST(Options, KeyFilesAndProfilesThatAreNoSmallFilesAreRefused) {
    alarm(60);  // a FIFO that blocks would otherwise hang the test
    kvtest::TempDir dir;
    std::string fifo = dir.path() + "/fifo";
    // Nobody writes to this FIFO, so a plain open for reading would wait without end.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string big = dir.path() + "/big";
    // One byte over the limit, while the file below is exactly 1 MiB and must still be taken: the
    // limit is inclusive.
    kvtest::writeHostFile(big, std::string(1024 * 1024 + 1, 'x'));
    std::string fits = dir.path() + "/fits";
    kvtest::writeHostFile(fits, std::string(1024 * 1024, ' '));
    // /dev/zero would never come to an end. /proc/self/mem counts as a regular file, but reading
    // it from the start fails, so it gets past a check of the file type and exercises the read
    // error itself.
    const struct {
        const char* file;
        std::string path;
        const char* says;
    } cases[] = {
        {"a folder", dir.path(), "it is a folder"},
        {"a device", "/dev/zero", "it is a device, not a regular file"},
        {"a FIFO", fifo, "it is a FIFO, not a regular file"},
        {"a file over 1 MiB", big, "it is larger than 1 MiB"},
        {"a failing read", "/proc/self/mem", "Input/output error"},
        {"nothing", dir.path() + "/none", "No such file"},
    };
    for (const auto& c : cases) {
        for (const char* option : {"--keys-file", "--profile"}) {
            SCOPED_TRACE(std::string(option) + " on " + c.file);
            RunOptions o;
            std::string err;
            EXPECT_FALSE(parseOptions({option, c.path}, &o, &err));
            EXPECT_NE(err.find(c.says), std::string::npos) << err;
            // The message must also name the path, so that the user can tell which file was
            // refused.
            EXPECT_NE(err.find(c.path), std::string::npos) << err;
        }
    }
    RunOptions o;
    std::string err;
    EXPECT_TRUE(parseOptions({"--keys-file", fits}, &o, &err)) << err;
    EXPECT_EQ(o.keyScript.size(), 1024u * 1024);
    // Cancels the timer; left running, it would end the whole test program during some later test.
    alarm(0);
}

// Values that would wrap or contradict themselves, and a drive given twice in
// one source, are refused with a message naming the option.
TEST(Options, BadValuesAreRefusedNotWrapped) {
    // 17179869185G is 2^64 + 2^30 bytes and would wrap to 1 GiB in 64 bits. 1025G and
    // 1099511627777 lie just above the limit of 2^40. The letters of --floppy and --drive share
    // one set, in either case, so A and a clash, as do a floppy and a hard disk both called A.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--drive-size", "C=17179869185G"}, "--drive-size"},
        {{"--drive-size", "C=1025G"}, "--drive-size"},
        {{"--drive-size", "C=18446744073709551615"}, "--drive-size"},
        {{"--heap-limit", "17179869185G"}, "--heap-limit"},
        {{"--heap-limit", "1099511627777"}, "--heap-limit"},
        {{"--xms", "100/5000"}, "--xms: the largest block cannot be larger than the total"},
        {{"--drive", "C=/a", "--drive", "C=/b"}, "--drive: drive C: is given twice on the command"},
        {{"--floppy", "A=/a", "--floppy", "a=/b"}, "--floppy: drive A: is given twice"},
        {{"--floppy", "A=/a", "--drive", "A=/b"}, "--drive: drive A: is given twice"},
    };
    for (const auto& c : cases) {
        RunOptions o;
        std::string err;
        EXPECT_FALSE(parseOptions(c.args, &o, &err)) << c.args[1];
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    RunOptions o;
    std::string err;
    // The largest values allowed: 1024G and 1099511627776 are both 2^40, and an XMS block may be
    // as large as the total.
    ASSERT_TRUE(parseOptions(
        {"--drive-size", "C=1024G", "--heap-limit", "1099511627776", "--xms", "5000/5000"}, &o,
        &err))
        << err;
    // --drive-size alone is enough to create the drive's entry, even with no folder given.
    EXPECT_EQ(o.profile.drives[0].capacity, 1ull << 40);
    EXPECT_EQ(o.profile.heapLimit, 1ull << 40);
}

TEST(Options, ADriveTwiceInAProfileIsRefusedTheCommandLineOverridesIt) {
    kvtest::TempDir dir;
    kvtest::writeHostFile(dir.path() + "/twice.profile", "floppy A=d1\ndrive C=c\nfloppy A=d2\n");
    kvtest::writeHostFile(dir.path() + "/once.profile", "floppy A=d1\ndrive C=c\n");
    RunOptions o;
    std::string err;
    EXPECT_FALSE(parseOptions({"--profile", dir.path() + "/twice.profile"}, &o, &err));
    // The message gives the profile's line and writes the option with its dashes, although the
    // profile has it without them.
    EXPECT_NE(err.find("twice.profile:3: --floppy: drive A: is given twice in the profile"),
              std::string::npos)
        << err;
    RunOptions o2;
    // Each reading of a profile is a source of its own, so naming the same file twice is not a
    // drive given twice. Across sources the later one wins: the second reading takes C back from
    // /mine, and the last option takes A from the profile.
    ASSERT_TRUE(parseOptions({"--profile", dir.path() + "/once.profile", "--drive", "C=/mine",
                              "--profile", dir.path() + "/once.profile", "--floppy", "A=/a"},
                             &o2, &err))
        << err;
    ASSERT_EQ(o2.profile.drives.size(), 2u);
    EXPECT_EQ(o2.profile.drives[0].disks, std::vector<std::string>{"/a"});
    // A relative folder in a profile is taken from the folder the profile is in.
    EXPECT_EQ(o2.profile.drives[1].disks, std::vector<std::string>{dir.path() + "/c"});
}

TEST(Options, CurrentDriveMustBeADriveOfThePc) {
    const struct {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{"--floppy", "A=/a", "--drive", "C=/c", "--current-drive", "Z"}, false},
        {{"--floppy", "A=/a", "--current-drive", "c"}, false},
        {{"--floppy", "A=/a", "--drive", "C=/c", "--current-drive", "c"}, true},
        {{"--drive", "C=/c"}, true},  // not given: the machine's own choice
    };
    for (const auto& c : cases) {
        RunOptions o;
        std::string err;
        // Parsing accepts even the bad cases: a drive may still be given after --current-drive, so
        // only checkRunOptions, run on the finished options, can judge the letter.
        ASSERT_TRUE(parseOptions(c.args, &o, &err)) << err;
        EXPECT_EQ(checkRunOptions(o, &err), c.ok) << c.args.back();
        if (!c.ok) {
            EXPECT_NE(err.find("--current-drive: the PC has no drive"), std::string::npos) << err;
        }
    }
}

TEST(Options, EnvironmentValuesAreUtf8TextOfTheCodePage) {
    RunOptions o;
    std::string err;
    ASSERT_TRUE(parseOptions({"--env", "KVNIMBRA=C:\\CAFé\\KäSE"}, &o, &err)) << err;
    // The variable's value is stored as the PC sees it, one byte for each character: é becomes
    // 0x82 and ä 0x84.
    EXPECT_EQ(o.profile.env.at("KVNIMBRA"), "C:\\CAF\x82\\K\x84SE");
}

TEST(Options, TheDosCommandLineIsInTheCodePage) {
    RunOptions o;
    std::string err;
    ASSERT_TRUE(parseOptions({"--", "echo", "café", "½"}, &o, &err)) << err;
    // The blanks come from joining the words; é and ½ become the single bytes 0x82 and 0xAB.
    EXPECT_EQ(o.profile.commandLine, "echo caf\x82 \xab");
}

TEST(Options, RefusalsSayWhat) {
    struct Case {
        std::vector<std::string> args;
        // Only a part of the message is compared, enough to show that it names the option or the
        // reason. The bytes e2 82 ac are € in UTF-8, readable but not in the code page; a lone
        // 0x82 is a code page byte and not UTF-8. Both must be refused.
        const char* mentions;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--conventional", "2000"}, "--conventional"},
        {{"--conventional"}, "needs a value"},
        {{"--ems", "lots"}, "--ems"},
        {{"--xms", "1/x"}, "--xms"},
        {{"--dos", "six"}, "--dos"},
        {{"--floppy", "A"}, "--floppy"},
        {{"--floppy-format", "A=100K"}, "--floppy-format"},
        {{"--drive", "C=/a,/b"}, "one folder"},
        {{"--drive", "C=ro:/a"}, "only a floppy disk can be write-protected"},
        {{"--floppy", "A=ro:"}, "empty folder name"},
        {{"--hardware-test", "maybe"}, "pass or fail"},
        {{"--profile", "/nonexistent/profile"}, "cannot read the profile"},
        {{"stray"}, "unexpected argument"},
        {{"--"}, "nothing after --"},
        {{"--env", "KVNIMBRA=C:\\\xe2\x82\xac"}, "--env"},
        {{"--", "echo", "\xe2\x82\xac"}, "code page 437"},
        {{"--", "echo", "caf\x82"}, "code page 437"},
        {{"--env", "KVNIMBRA=C:\\CAF\x82"}, "--env"},
    };
    for (const Case& c : cases) {
        RunOptions o;
        std::string err;
        EXPECT_FALSE(parseOptions(c.args, &o, &err)) << c.args[0];
        EXPECT_NE(err.find(c.mentions), std::string::npos) << err;
    }
}

TEST(Options, ProfileFileWithRelativeFoldersAndOverrides) {
    kvtest::TempDir dir;
    {
        // The stream lives in a block of its own so that the file is flushed and closed before it
        // is parsed.
        std::ofstream f(dir.path() + "/m.profile");
        // A profile has one option to a line, without dashes and with a blank before the value;
        // lines starting with # are comments.
        f << "# a machine\nconventional 600\nfloppy A=disk1,disk2\nmono\nenv PATH=C:\\DOS\n";
    }
    RunOptions o;
    std::string err;
    ASSERT_TRUE(
        parseOptions({"--profile", dir.path() + "/m.profile", "--conventional", "300"}, &o, &err))
        << err;
    // The profile said 600; the option after it on the command line replaces that and leaves the
    // profile's other settings alone.
    EXPECT_EQ(o.profile.conventionalKb, 300u);
    EXPECT_TRUE(o.profile.mono);
    ASSERT_EQ(o.profile.drives.size(), 1u);
    EXPECT_EQ(o.profile.drives[0].disks[1], dir.path() + "/disk2");
    {
        std::ofstream f(dir.path() + "/bad.profile");
        // The second line lacks its value, and the message must point to that line of the file.
        f << "conventional 600\nfloppy\n";
    }
    RunOptions o2;
    EXPECT_FALSE(parseOptions({"--profile", dir.path() + "/bad.profile"}, &o2, &err));
    EXPECT_NE(err.find("bad.profile:2"), std::string::npos) << err;
}

// The usage is made from the same table as parsing: every option it lists is
// known, and those it shows with a value refuse to go without one.
TEST(Options, UsageListsWhatTheParserTakes) {
    std::istringstream usage(usageText());
    std::string line;
    int listed = 0;
    while (std::getline(usage, line)) {
        // True unless the line starts with two blanks and two dashes, so headings and continued
        // help text are skipped.
        if (line.rfind("  --", 0) != 0) {
            continue;
        }
        // Takes the name with its dashes up to the next blank. If there is no blank, the count
        // becomes huge and substr takes the rest of the line.
        std::string option = line.substr(2, line.find(' ', 2) - 2);
        // "--name ARG" takes a value; a flag's help stands two blanks off.
        size_t after = 2 + option.size();
        // For "  --name ARG" the name is 6 long and after is 8: a blank stands there and A at 9,
        // so a value is expected. With two blanks the second test fails and the option counts as a
        // flag.
        bool takesValue = line.size() > after + 1 && line[after] == ' ' && line[after + 1] != ' ';
        RunOptions o;
        std::string err;
        // Parsed with nothing behind it, a flag must succeed and an option that needs a value must
        // fail, but neither may be unknown.
        bool ok = parseOptions({option}, &o, &err);
        EXPECT_EQ(err.find("unknown option"), std::string::npos) << option;
        EXPECT_EQ(ok, !takesValue) << option << ": " << err;
        ++listed;
    }
    // Keeps the test from passing on an empty loop, should the layout of the usage change so that
    // no line matches.
    EXPECT_GE(listed, 25);
}

}  // namespace

namespace {

// A recording's profile line names the machine and no host folder, and
// applied to fresh options gives the same machine back.
TEST(Options, ProfileWordsNameTheMachineAndReadBack) {
    RunOptions o = machineFromTable();
    o.demo = true;
    o.demoSet = "small";
    o.demoImages = true;
    std::string words = profileWords(o);
    // The folders in the table start with /host, so this one search covers both the floppy and the
    // hard disk.
    EXPECT_EQ(words.find("/host"), std::string::npos) << words;
    EXPECT_EQ(words.find("hello"), std::string::npos) << "a value with blanks stays out";
    // The demo set comes first and demo-images last, with the machine's settings between them.
    EXPECT_EQ(words.rfind("demo-set=small ", 0), 0u) << words;
    EXPECT_EQ(words.substr(words.rfind(' ')), " demo-images") << words;
    RunOptions back;
    std::string err;
    ASSERT_TRUE(applyProfileWords(words, &back, &err)) << err;
    EXPECT_EQ(back.demoSet, "small");
    EXPECT_TRUE(back.demoImages);
    for (const MachineOption& m : MACHINE) {
        // Entries marked false were left out of the words on purpose, so their checks would fail
        // here.
        if (m.inWords) {
            SCOPED_TRACE(m.args[0]);
            m.sets(back.profile);
        }
    }
    const MachineProfile& b = back.profile;
    EXPECT_EQ(b.env.count("GREETING"), 0u);
    // Both drives survive without their folders, because the floppy format and the drive size are
    // kept in the words.
    ASSERT_EQ(b.drives.size(), 2u);
    EXPECT_TRUE(driveOf(b, 'A').disks.empty());
    EXPECT_TRUE(driveOf(b, 'C').disks.empty());
}

// Which machine and which keys (the demo, its set and images, a recording)
// are read apart from the settings, from the command line and the profiles
// it names alike, so that the machine they pick can go under the settings.
TEST(Options, ChoicesAreReadApartFromTheSettingsWhereverTheyStand) {
    kvtest::TempDir dir;
    std::string profile = dir.path() + "/m.profile";
    kvtest::writeHostFile(profile, "mono\ndemo-set small\ndemo\n");
    GivenOptions given;
    std::string err;
    ASSERT_TRUE(readOptions({"--conventional", "300", "--profile", profile, "--replay", "r.keys",
                             "--demo-images", "--", "A:\\GO.BAT"},
                            &given, &err))
        << err;
    // Turns each option into name=value so that whole lists can be compared; a flag has an empty
    // value and shows as "demo=".
    auto names = [](const std::vector<GivenOption>& options) {
        std::vector<std::string> n;
        for (const GivenOption& g : options) {
            n.push_back(g.name + "=" + g.value);
        }
        return n;
    };
    // The order is that of reading, with the profile's lines taken in where --profile stands: its
    // demo-set and demo come before the replay given after it. --profile itself appears in neither
    // list.
    EXPECT_EQ(
        names(given.choices),
        (std::vector<std::string>{"demo-set=small", "demo=", "replay=r.keys", "demo-images="}));
    EXPECT_EQ(names(given.settings), (std::vector<std::string>{"conventional=300", "mono="}));
    // Each option remembers where it was given, as a prefix for messages, and the folder its
    // relative paths start from.
    EXPECT_EQ(given.choices[0].where, profile + ":2: ");
    EXPECT_EQ(given.choices[0].baseDir, dir.path());
    EXPECT_EQ(given.commandLine, "A:\\GO.BAT");
    RunOptions o;
    // Puts both lists into one RunOptions, after which the result no longer shows which list an
    // option came from.
    ASSERT_TRUE(applyGivenOptions(given, &o, &err)) << err;
    EXPECT_TRUE(o.demo);
    EXPECT_TRUE(o.demoImages);
    EXPECT_EQ(o.demoSet, "small");
    EXPECT_EQ(o.replayFile, "r.keys");
    EXPECT_EQ(o.profile.conventionalKb, 300u);
}

TEST(Options, ProfileWordsRefuseHostFoldersAndOtherOptions) {
    // The first = ends the name, so "drive=C=/etc" is the option drive with the value C=/etc.
    // Options that name host files are refused even when well formed; the others lack a value, are
    // unknown or have a bad value.
    const char* bad[] = {"drive=C=/etc", "floppy=A=/tmp",    "profile=/x.profile",
                         "keys-file=/k", "log=/tmp/x",       "dos",
                         "nonsense",     "conventional=lots"};
    for (const char* words : bad) {
        RunOptions o;
        std::string err;
        EXPECT_FALSE(applyProfileWords(words, &o, &err)) << words;
        // The message must start with "profile: ", not merely contain it.
        EXPECT_EQ(err.rfind("profile: ", 0), 0u) << err;
    }
}

}  // namespace
