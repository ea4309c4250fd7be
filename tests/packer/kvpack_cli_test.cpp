// kvpack as its users run it: the help, each verb's exit status, and the
// file list judged by the installer's own record checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files/file.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"
#include "tools/packer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Result of one run of the built kvpack program, with its two output streams kept apart because
// the tests check which of them a message goes to. The status is -1 until a run fills it in, a
// value that no case expects.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program through the shell inside dir, so args may hold several words and relative
// paths. Standard error goes by way of a file in dir, which each run replaces. When the time runs
// out, timeout exits with 124, which is none of the program's own statuses. This function shares
// its name with the library's namespace without harm, since a name before "::" is looked up among
// namespaces and types alone.
ToolRun kvpack(const std::string& dir, const std::string& args) {
    std::string errFile = dir + "/.stderr";
    ToolRun r;
    // A kvpack that waited on a FIFO for good is ended, and fails the test.
    r.out = kvtest::runCommand("cd " + kvtest::shellQuote(dir) + " && timeout 120 " +
                                   kvtest::shellQuote(std::string(KV_BINARY_DIR) + "/kvpack") +
                                   " " + args + " </dev/null 2>" + kvtest::shellQuote(errFile),
                               &r.status);
    r.err = kvtest::readHostFile(errFile);
    return r;
}

// One 40-byte record as the installer reads it from the disk.
std::string record(const std::string& source, const std::string& dest, uint8_t compressed = 0) {
    std::string r(40, '\0');
    // A field is 14 bytes and starts out as NULs, so a shorter name is ended by them. A name of 14
    // or more characters fills the field and leaves no NUL, which one case below relies on.
    r.replace(0, std::min<size_t>(source.size(), 14), source.substr(0, 14));
    r.replace(14, std::min<size_t>(dest.size(), 14), dest.substr(0, 14));
    // Bytes 28 and 32 are the low bytes of two numbers that the listing shows as 5 and 7. The last
    // two bytes are the disks in the small and the large set, shown as 1 and 2.
    r[28] = 5;
    r[32] = 7;
    r[37] = static_cast<char>(compressed);
    r[38] = 1;
    r[39] = 2;
    return r;
}

Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Fixture that gives every test its own temporary folder, where the program is run and its files
// are put. tmp is declared before dir because members are initialised in that order and dir takes
// its path from tmp.
class Kvpack : public ::testing::Test {
   protected:
    kvtest::TempDir tmp;
    std::string dir = tmp.path();
    void put(const std::string& name, const std::string& bytes) {
        kvtest::writeHostFile(dir + "/" + name, bytes);
    }
};

TEST_F(Kvpack, HelpNamesEveryVerbAndTheExitStatuses) {
    for (const char* flag : {"--help", "-h", "list --help"}) {
        SCOPED_TRACE(flag);
        ToolRun r = kvpack(dir, flag);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The leading newline ties a match to the start of a line, so a verb mentioned in the
        // middle of another line does not count.
        for (const char* line :
             {"\n  build MANIFEST DIR [--images] ", "\n  check MANIFEST DIR ", "\n  verify DIR ",
              "\n  list KV.001 [--force] ", "\n  compress IN OUT ", "\n  expand STREAM OUT ",
              "\n  disk IMAGE SIZE ", "\n  0  done\n", "\n  1  the work failed",
              "\n  2  usage, or input refused"}) {
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        }
        size_t start = 0;
        // Measures each line up to its newline and moves on to the character after it. No line may
        // pass 79 characters, so the help does not wrap on a terminal of 80 columns.
        for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
            EXPECT_LT(nl - start, 80u) << r.out.substr(start, nl - start);
        }
    }
}

// 0 done, 1 the work failed, 2 usage or refused input: for every verb.
TEST_F(Kvpack, EveryVerbEndsWithItsStatus) {
    put("a.txt", std::string(3000, 'a'));
    put("good.man", "plain A.TXT A.TXT a.txt\n");
    put("mistake.man", "plain A.TXT A.TXT a.txt\nplain B.TXT B.TXT b.txt\n");
    std::string big;
    // Thirty plain files need thirty records, over the list's 25. Each line of this manifest is
    // right by itself, so the build ends with 1, the work failed, and not with 2 for refused
    // input.
    for (int k = 0; k < 30; ++k) {
        big += "plain F" + std::to_string(k) + ".TXT F" + std::to_string(k) + ".TXT a.txt\n";
    }
    put("big.man", big);
    put("notastream", std::string(100, '\xFF'));
    // The check, verify and list cases read this folder, so it has to exist before the table is
    // run.
    ASSERT_EQ(kvpack(dir, "build good.man built").status, 0);
    struct Case {
        const char* args;
        int status;
        const char* says;  // on stderr, or on stdout for a difference
    } cases[] = {
        {"", 2, "no verb given"},
        {"pack good.man out", 2, "unknown verb pack"},
        {"build good.man", 2, "build takes MANIFEST DIR [--images]"},
        {"build good.man out --force", 2, "build takes no option --force"},
        {"build mistake.man out", 2, "mistake.man:2: cannot read the host file b.txt"},
        {"build missing.man out", 2, "cannot read the manifest missing.man"},
        {"build big.man out", 1, "KV.001 holds at most 25"},
        {"build good.man a.txt/out", 1, "cannot create"},
        {"build good.man out", 0, ""},
        {"build good.man images --images", 0, ""},
        {"check mistake.man built", 2, "mistake.man:2:"},
        {"check good.man a.txt", 1, "a.txt/small/disk1 lacks a file of the packer's"},
        {"check good.man built", 0, ""},
        {"check good.man", 2, "check takes MANIFEST DIR"},
        {"verify a.txt", 1, "holds neither"},
        {"verify built", 0, ""},
        {"verify built images", 2, "verify takes DIR"},
        {"list built/small/disk1/KV.001", 0, ""},
        {"list a.txt", 1, "is not a file list the installer takes"},
        {"list missing", 1, "cannot read missing"},
        {"list built", 2, "cannot read built: it is a folder"},
        {"list", 2, "list takes KV.001 [--force]"},
        {"compress a.txt a.z", 0, ""},
        {"compress missing a.z", 1, "cannot read missing"},
        {"compress a.txt built/nothere/a.z", 1, "cannot write"},
        {"compress a.txt", 2, "compress takes IN OUT"},
        {"expand a.z a.back", 0, ""},
        {"expand notastream x.out", 1, "damaged"},
        {"expand missing x.out", 1, "cannot read missing"},
        {"expand a.z", 2, "expand takes STREAM OUT"},
        {"disk c.img 8M", 0, ""},
        {"disk c.img 8M", 1, "exists already"},
        {"disk smallest.img 4M", 0, ""},
        {"disk largest.img 2047M", 0, ""},
        {"disk d.img lots", 2, "not a size of a hard-disk image: lots"},
        {"disk d.img 3M", 2, "not a size of a hard-disk image: 3M"},
        {"disk d.img 2048M", 2, "not a size"},
        {"disk d.img", 2, "disk takes IMAGE SIZE"},
    };
    // The cases share one folder and run in order, as some depend on earlier ones: a.z is
    // compressed before it is expanded, and the second "disk c.img 8M" fails because the first
    // made the file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun r = kvpack(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err << r.out;
        if (c.status == 0) {
            // Success must leave standard error empty. For the other statuses both streams are
            // searched, since check prints a difference on standard output.
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE((r.err + r.out).find(c.says), std::string::npos) << r.err << r.out;
        }
        // A message that a verb "takes" certain arguments must come with the usage text. The
        // status is tested as well because "not a file list the installer takes" has the same word
        // but ends with 1, and needs no usage text.
        if (c.status == 2 && r.err.find("takes") != std::string::npos) {
            EXPECT_NE(r.err.find("usage: kvpack build"), std::string::npos) << r.err;
        }
    }
    // This file is the result of the compress and expand cases in the table, so the two verbs are
    // also shown to undo each other.
    EXPECT_EQ(kvtest::readHostFile(dir + "/a.back"), std::string(3000, 'a'));
    // Four cases named d.img, with bad sizes or none, and none of them may have left a file.
    EXPECT_FALSE(fs::exists(dir + "/d.img"));

    // verify reads the list as the installer does, and refuses what it refuses.
    std::string list = kvtest::readHostFile(dir + "/built/small/disk1/KV.001");
    ASSERT_EQ(list.size(), 40u);
    // The installed name begins at byte 14. Six bytes replace the six of "A.TXT" and its NUL, so
    // the list stays 40 bytes long. The length is passed explicitly because a plain literal would
    // end at its first NUL.
    list.replace(14, 6, std::string("..\\A\0\0", 6));
    put("built/small/disk1/KV.001", list);
    ToolRun r = kvpack(dir, "verify built/small");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("record 1: its installed name \"..\\A\" holds a folder separator"),
              std::string::npos)
        << r.err;
}

// The installer's own checks judge a file list; each fault names its record.
TEST(FileListReading, FaultsAreTheInstallersWithTheirRecord) {
    // Each case gives the raw bytes of a list and the exact faults in order; a record may have one
    // for each of its names. The name of 14 letters is reported without its last, as the field's
    // final byte is kept for the NUL. In the control character case the B is a separate string,
    // because "\x01B" would be read as the single character 1B.
    struct Case {
        const char* what;
        std::string image;
        std::vector<std::string> faults;
    } cases[] = {
        {"good", record("A.TX_", "A.TXT", 1) + record("B", "B"), {}},
        {"empty", "", {}},
        {"a path out of the folder",
         record("A.TXT", "A.TXT") + record("A.TXT", "..\\CONFIG.SYS"),
         {"record 2: its installed name \"..\\CONFIG.SYS\" holds a folder separator"}},
        {"both names",
         record("CON", "A:B"),
         {"record 1: its name on the disk \"CON\" is the name of a device",
          "record 1: its installed name \"A:B\" names a drive"}},
        {"a control character",
         record(std::string("A\x01") + "B", "B"),
         {"record 1: its name on the disk \"A\\x01B\" holds a control character"}},
        {"no NUL in the field",
         record(std::string(14, 'N'), "B"),
         {"record 1: its name on the disk \"NNNNNNNNNNNNN\" has more than 8 characters before "
          "its dot"}},
        {"two dots",
         record("A.B.C", "B"),
         {"record 1: its name on the disk \"A.B.C\" has a second dot"}},
        {"an empty name", record("A", ""), {"record 1: its installed name \"\" is empty"}},
        {"a byte too many",
         record("A", "A") + "x",
         {"it is 41 bytes, not a whole number of 40-byte records: 1 byte after the last whole "
          "record"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvpack::FileListReading reading = kvpack::readFileList(bytesOf(c.image), c.image.size());
        EXPECT_EQ(reading.faults, c.faults);
        // Records are returned even when they have faults, and a partial one is not counted: 41
        // bytes give 41 / 40 = 1 record.
        EXPECT_EQ(reading.records.size(), c.image.size() / 40);
        EXPECT_EQ(reading.ignoredBytes, 0u);
        std::vector<FileListEntry> records;
        std::string error;
        // Both readers must agree: the parser succeeds exactly when the reading has no faults, and
        // otherwise its error holds at least the first of them.
        EXPECT_EQ(kvpack::parseFileList(bytesOf(c.image), &records, &error), c.faults.empty());
        if (!c.faults.empty()) {
            EXPECT_NE(error.find(c.faults.front()), std::string::npos) << error;
        }
    }
    // The installer reads 1,000 bytes and no more: the rest is named, not judged.
    std::string list;
    for (int k = 0; k < 26; ++k) {
        list += record("F" + std::to_string(k), "F" + std::to_string(k));
    }
    list += "tail";
    kvpack::FileListReading reading = kvpack::readFileList(bytesOf(list), list.size());
    EXPECT_TRUE(reading.faults.empty());
    EXPECT_EQ(reading.records.size(), 25u);
    // The list is 26 * 40 + 4 = 1,044 bytes, so 44 lie beyond the first 1,000. They include a
    // partial record, which is no fault there, unlike the odd byte in the case above.
    EXPECT_EQ(reading.ignoredBytes, 44u);
}

TEST_F(Kvpack, ListRefusesWhatIsNoFileListAndForceShowsIt) {
    // The second record has a terminal escape sequence in its disk name and, in its installed
    // name, the bytes 82 and 90, which are é and É in the PC's character set. The first is a
    // fault; the letters are allowed.
    put("KV.001", record("A.TX_", "A.TXT", 1) + record("B\x1B[2J", "\x82T\x90.TXT"));
    ToolRun refused = kvpack(dir, "list KV.001");
    EXPECT_EQ(refused.status, 1);
    // A refused list prints no table at all, not even the record that has no fault.
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("KV.001 is not a file list the installer takes:\n"
                               "  record 2: its name on the disk \"B\\x1B[2J\" holds a control "
                               "character\n"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;

    // The option may stand before the file name. It changes the status to 0 and prints the table,
    // but the fault is still reported on standard error, as checked below.
    ToolRun forced = kvpack(dir, "list --force KV.001");
    EXPECT_EQ(forced.status, 0);
    // The escape never reaches the terminal; the PC's letters come as UTF-8,
    // in a column of 13 characters.
    EXPECT_EQ(forced.out.find('\x1B'), std::string::npos);
    EXPECT_NE(forced.out.find("\n1   A.TX_         A.TXT                  5          7 no    yes "
                              "      1     2\n"),
              std::string::npos)
        << forced.out;
    // The column is padded by characters, not bytes: é and É take two bytes each in UTF-8, so
    // counting bytes would push the numbers out of line with the row above.
    EXPECT_NE(forced.out.find("\n2   B\\x1B[2J      éTÉ.TXT                5          7 no    no "
                              "       1     2\n"),
              std::string::npos)
        << forced.out;
    EXPECT_NE(forced.err.find("record 2: its name on the disk"), std::string::npos) << forced.err;

    std::string many;
    for (int k = 0; k < 26; ++k) {
        many += record("F" + std::to_string(k), "F" + std::to_string(k));
    }
    put("MANY", many);
    ToolRun ignored = kvpack(dir, "list MANY");
    // Bytes past the limit are no fault, so the list is accepted without --force. The 26th record,
    // F25, is left out of the table, and its 40 bytes are mentioned on standard error.
    EXPECT_EQ(ignored.status, 0);
    EXPECT_NE(ignored.out.find("\n25  F24 "), std::string::npos) << ignored.out;
    EXPECT_EQ(ignored.out.find("F25"), std::string::npos) << ignored.out;
    EXPECT_NE(ignored.err.find("the 40 after them are never read"), std::string::npos)
        << ignored.err;

    ASSERT_EQ(mkfifo((dir + "/FIFO").c_str(), 0644), 0);
    ToolRun fifo = kvpack(dir, "list FIFO");  // refused, not waited on
    EXPECT_EQ(fifo.status, 2);
    EXPECT_NE(fifo.err.find("cannot read FIFO: it is a FIFO, not a regular file"),
              std::string::npos)
        << fifo.err;
}

// A path that is no file for a verb is refused with the usage status: a FIFO
// is never waited on, /dev/zero never read, and a FIFO or a device node in
// the place of an output is still there afterwards.  A link is followed to
// the file it leads to, which takes the output; the link stays.
TEST_F(Kvpack, APathThatIsNoFileIsRefusedAndNeverReplaced) {
    put("a.txt", std::string(3000, 'a'));
    put("good.man", "plain A.TXT A.TXT a.txt\n");
    // Makes a good stream first, so that the expand cases below can fail for nothing but their
    // output path.
    ASSERT_EQ(kvpack(dir, "compress a.txt a.z").status, 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    std::string noDevice;
    // Making a device node can fail, commonly for lack of privileges. The reason is kept in
    // noDevice, and the cases that need the node are then skipped with it.
    bool haveDevice = kvtest::makeDeviceNode(dir + "/device", &noDevice);
    fs::create_symlink("nothing", dir + "/dangling");
    fs::create_directories(dir + "/folder");
    fs::create_directories(dir + "/imgs/small");
    // The FIFO stands where one image of the small set belongs. The check further down that no
    // large folder exists shows that the build was refused before any image was written.
    ASSERT_EQ(mkfifo((dir + "/imgs/small/disk1.img").c_str(), 0644), 0);
    fs::create_directories(dir + "/sets");
    ASSERT_EQ(mkfifo((dir + "/sets/large").c_str(), 0644), 0);
    // A marker in the set that could have been written. It has to survive the build refused over
    // the other set, so both places must be examined before either is emptied.
    kvtest::makeHostFile(dir + "/sets/small/disk1/KEEP", "kept");
    const std::string fifo = ": it is a FIFO, not a regular file";
    const std::string device = ": it is a device, not a regular file";
    struct Case {
        const char* args;
        std::string says;
        bool needsDevice;
    } cases[] = {
        {"expand a.z fifo", "cannot write fifo" + fifo, false},
        {"expand a.z device", "cannot write device" + device, true},
        {"expand a.z dangling", "cannot write dangling: it is a link that leads nowhere", false},
        {"expand a.z folder", "cannot write folder: it is a folder", false},
        {"expand fifo out", "cannot read fifo" + fifo, false},
        {"expand /dev/zero out", "cannot read /dev/zero" + device, false},
        {"compress /dev/zero out", "cannot read /dev/zero" + device, false},
        {"compress fifo out", "cannot read fifo" + fifo, false},
        {"compress a.txt fifo", "cannot write fifo" + fifo, false},
        {"compress a.txt device", "cannot write device" + device, true},
        {"list /dev/zero", "cannot read /dev/zero" + device, false},
        {"build fifo out", "cannot read the manifest fifo" + fifo, false},
        {"build good.man imgs --images", "cannot write imgs/small/disk1.img" + fifo, false},
        {"build good.man sets", "cannot write sets/large: it is a FIFO, not a folder", false},
        {"disk fifo 8M", "cannot write fifo" + fifo, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        if (c.needsDevice && !haveDevice) {
            std::printf("skipped: %s\n", noDevice.c_str());
            continue;
        }
        ToolRun r = kvpack(dir, c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        // The whole of standard error is compared, so there is one line with the reason and no
        // usage text, although the status is 2.
        EXPECT_EQ(r.err, "kvpack: " + c.says + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(kvtest::hostKind(dir + "/fifo"), "FIFO");
    EXPECT_EQ(kvtest::hostKind(dir + "/device"), haveDevice ? "device" : "none");
    EXPECT_EQ(kvtest::hostKind(dir + "/dangling"), "link");
    EXPECT_EQ(kvtest::hostKind(dir + "/imgs/small/disk1.img"), "FIFO");
    EXPECT_FALSE(kvtest::hostExists(dir + "/imgs/large"));  // no image was made
    // Several refused cases named "out" as their output; none may have created it, not even as an
    // empty file.
    EXPECT_FALSE(kvtest::hostExists(dir + "/out"));
    EXPECT_EQ(kvtest::hostKind(dir + "/sets/large"), "FIFO");
    EXPECT_EQ(kvtest::readHostFile(dir + "/sets/small/disk1/KEEP"), "kept");  // not emptied

    // Through links, the outputs replace the files the links lead to.
    put("expanded.bin", "old");
    put("compressed.z", "old");
    // The link targets are relative and so are resolved from the folder that holds the links,
    // where the two old files lie.
    fs::create_symlink("expanded.bin", dir + "/to-expanded");
    fs::create_symlink("compressed.z", dir + "/to-compressed");
    // The names are noted before the two runs and compared afterwards, so a temporary file left
    // beside an output would show up as an extra entry.
    std::set<std::string> before;
    for (const auto& entry : fs::directory_iterator(dir)) {
        before.insert(entry.path().filename().string());
    }
    EXPECT_EQ(kvpack(dir, "expand a.z to-expanded").status, 0);
    EXPECT_EQ(kvpack(dir, "compress a.txt to-compressed").status, 0);
    EXPECT_EQ(kvtest::hostKind(dir + "/to-expanded"), "link");
    EXPECT_EQ(kvtest::hostKind(dir + "/to-compressed"), "link");
    EXPECT_EQ(kvtest::readHostFile(dir + "/expanded.bin"), std::string(3000, 'a'));
    EXPECT_EQ(kvtest::readHostFile(dir + "/compressed.z"), kvtest::readHostFile(dir + "/a.z"));
    std::set<std::string> after;
    for (const auto& entry : fs::directory_iterator(dir)) {
        after.insert(entry.path().filename().string());
    }
    // The test's own helper writes .stderr in this folder on each run, so it is taken out of both
    // sets and the comparison covers just what the program left.
    after.erase(".stderr");
    before.erase(".stderr");
    EXPECT_EQ(after, before);  // nothing left beside
}

}  // namespace
