// Small writes that follow each other reach the host as fewer, larger writes:
// every DOS call still sees each byte, size and position as written, and
// every point where the host or another program could look puts them there.
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <random>

#include "platform/pc/program_state.h"
#include "tests/dos/dos_fixture.h"

namespace dostest {
namespace {

std::string pieceText(int i) {
    return std::string(static_cast<size_t>(100 + i), static_cast<char>('a' + i % 26));
}

// Writes ten small pieces through h and returns what they make.
std::string writePieces(int h) {
    std::string all;
    for (int i = 0; i < 10; ++i) {
        std::string piece = pieceText(i);
        EXPECT_EQ(dosWrite(h, piece.data(), static_cast<unsigned>(piece.size())),
                  static_cast<int>(piece.size()));
        all += piece;
    }
    return all;
}

TEST_F(DosTest, WrittenBytesAreSeenByEveryCallBeforeTheClose) {
    struct Case {
        const char* name;
        bool givesSize;  // or the contents
        std::function<std::string(int handle)> observe;
    };
    const Case cases[] = {
        {"seek to the end", true,
         [](int h) { return std::to_string(dosSeek(h, 0, DOS_SEEK_END)); }},
        {"seek from here", true, [](int h) { return std::to_string(dosSeek(h, 0, DOS_SEEK_CUR)); }},
        {"status of the name", true,
         [](int) {
             DosFileStatus st = {};
             return dosFileStatus("C:\\G.BIN", &st) == 0 ? std::to_string(st.size) : "fail";
         }},
        {"another handle's end", true,
         [](int) {
             int other = dosOpen("C:\\G.BIN", DOS_READ);
             long end = dosSeek(other, 0, DOS_SEEK_END);
             dosClose(other);
             return std::to_string(end);
         }},
        {"another handle reads", false, [](int) { return dosReadFile("C:\\G.BIN"); }},
        {"the same handle reads back", false,
         [](int h) {
             dosSeek(h, 0, DOS_SEEK_SET);
             std::string s(4096, '\0');
             int n = dosRead(h, s.data(), static_cast<unsigned>(s.size()));
             s.resize(n > 0 ? static_cast<size_t>(n) : 0);
             return s;
         }},
    };
    for (const Case& c : cases) {
        int h = dosCreate("C:\\G.BIN", 0);
        ASSERT_GE(h, 5);
        std::string all = writePieces(h);
        EXPECT_EQ(c.observe(h), c.givesSize ? std::to_string(all.size()) : all) << c.name;
        EXPECT_EQ(dosClose(h), 0) << c.name;
        EXPECT_EQ(readHostFile(cDir + "/G.BIN"), all) << c.name;
    }
}

TEST_F(DosTest, WrittenBytesReachTheHostAtEveryPointTheHostLooks) {
    struct Case {
        const char* name;
        std::function<void(int handle)> point;
    };
    const Case cases[] = {
        {"close", [](int h) { dosClose(h); }},
        {"seek", [](int h) { dosSeek(h, 0, DOS_SEEK_CUR); }},
        {"program end", [](int) { dosProgramEnd(); }},
        {"program start", [](int) { programStateResetAll(); }},
        {"host path", [](int) { dosHostPath("C:\\G.BIN"); }},
        {"disk free",
         [](int) {
             DiskFree f;
             dosGetDiskFree(3, &f);
         }},
        {"file time",
         [](int h) {
             unsigned date, time;
             dosGetFileTime(h, &date, &time);
         }},
    };
    for (const Case& c : cases) {
        int h = dosCreate("C:\\G.BIN", 0);
        ASSERT_GE(h, 5);
        std::string all = writePieces(h);
        c.point(h);
        EXPECT_EQ(readHostFile(cDir + "/G.BIN"), all) << c.name;
        dosClose(h);
    }
}

TEST_F(DosTest, CreateEmptiesAFileAnotherHandleIsStillWriting) {
    int h = dosCreate("C:\\G.BIN", 0);
    writePieces(h);
    int again = dosCreate("C:\\G.BIN", 0);
    ASSERT_GE(again, 5);
    EXPECT_EQ(dosSeek(h, 0, DOS_SEEK_END), 0);  // both handles see the emptied file
    EXPECT_EQ(dosWrite(again, "new", 3), 3);
    dosClose(again);
    dosClose(h);
    EXPECT_EQ(readHostFile(cDir + "/G.BIN"), "new");
}

// Writes, reads, seeks and truncations through two handles on one file, of
// sizes below and above what is held back, against a plain model.
TEST_F(DosTest, MixedOperationsOnTwoHandlesMatchAModel) {
    std::mt19937 rng(13);
    int handles[2] = {dosCreate("C:\\M.BIN", 0), dosOpen("C:\\M.BIN", DOS_READWRITE)};
    ASSERT_GE(handles[0], 5);
    ASSERT_GE(handles[1], 5);
    std::string model;
    size_t pos[2] = {0, 0};
    std::string data(300000, '\0');
    for (char& c : data) {
        c = static_cast<char>(rng());
    }
    for (int step = 0; step < 400; ++step) {
        int which = static_cast<int>(rng() % 2);
        int h = handles[which];
        size_t& p = pos[which];
        unsigned kind = rng() % 10;
        unsigned count = rng() % 3 == 0 ? rng() % 200000 : rng() % 5000;
        if (kind < 5) {
            size_t from = rng() % (data.size() - count);
            ASSERT_EQ(dosWrite(h, data.data() + from, count), static_cast<int>(count)) << step;
            if (count) {
                if (p > model.size()) {
                    model.resize(p, '\0');
                }
                model.replace(p, std::min<size_t>(count, model.size() - p), data, from, count);
                p += count;
            } else {
                model.resize(p, '\0');
            }
        } else if (kind < 8) {
            std::string got(count, '\0');
            int n = dosRead(h, got.data(), count);
            size_t want = p >= model.size() ? 0 : std::min<size_t>(count, model.size() - p);
            ASSERT_EQ(n, static_cast<int>(want)) << step;
            EXPECT_EQ(got.substr(0, want), model.substr(p < model.size() ? p : 0, want)) << step;
            p += want;
        } else if (kind == 8) {
            long to = static_cast<long>(rng() % (model.size() + 1000));
            ASSERT_EQ(dosSeek(h, to, DOS_SEEK_SET), to) << step;
            p = static_cast<size_t>(to);
        } else {
            ASSERT_EQ(dosSeek(h, 0, DOS_SEEK_END), static_cast<long>(model.size())) << step;
            p = model.size();
        }
    }
    EXPECT_EQ(dosClose(handles[0]), 0);
    EXPECT_EQ(dosClose(handles[1]), 0);
    EXPECT_EQ(readHostFile(cDir + "/M.BIN"), model);
}

TEST_F(DosTest, ShortWritesOfAFullDiskStayExactWhileOtherFilesAreWritten) {
    MachineProfile p = profile();
    p.drives[1].capacity = 64 * 512;
    p.drives[1].clusterSize = 512;
    boot(p);
    int a = dosCreate("C:\\A.BIN", 0);
    int b = dosCreate("C:\\B.BIN", 0);
    std::string block(1000, 'x');
    unsigned total = 0;
    for (int i = 0; i < 40; ++i) {
        int h = i % 2 ? b : a;
        int n = dosWrite(h, block.data(), static_cast<unsigned>(block.size()));
        ASSERT_GE(n, 0);
        total += static_cast<unsigned>(n);
    }
    EXPECT_EQ(total, 64u * 512);  // every cluster, no byte more
    long aSize = dosSeek(a, 0, DOS_SEEK_END);
    long bSize = dosSeek(b, 0, DOS_SEEK_END);
    EXPECT_EQ(dosClose(a), 0);
    EXPECT_EQ(dosClose(b), 0);
    EXPECT_EQ(static_cast<long>(readHostFile(cDir + "/A.BIN").size()), aSize);
    EXPECT_EQ(static_cast<long>(readHostFile(cDir + "/B.BIN").size()), bSize);
    EXPECT_EQ(aSize + bSize, 64 * 512);
}

TEST_F(DosTest, InjectedFaultsCountEveryDosWriteNotEveryHostWrite) {
    int h = dosCreate("C:\\F.BIN", 0);
    dosClearFaults();
    dosFailNth('C', DosOp::Write, 3);
    std::string expected;
    for (int i = 0; i < 6; ++i) {
        std::string piece = pieceText(i);
        int n = dosWrite(h, piece.data(), static_cast<unsigned>(piece.size()));
        if (i == 2) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(dosLastError(), DOSERR_WRITE_FAULT);
        } else {
            EXPECT_EQ(n, static_cast<int>(piece.size())) << i;
            expected += piece;
        }
    }
    EXPECT_EQ(dosOpCount('C', DosOp::Write), 6);
    EXPECT_EQ(dosClose(h), 0);
    EXPECT_EQ(dosOpCount('C', DosOp::Close), 1);
    EXPECT_EQ(readHostFile(cDir + "/F.BIN"), expected);
}

// A write that a full drive takes nothing of, past the end of its file,
// leaves the file and the drive's free space as they were.
TEST_F(DosTest, AWriteThatFitsNothingTakesNoSpace) {
    int h = dosCreate("C:\\F.BIN", 0);
    ASSERT_GE(h, 5);
    DiskFree before;
    dosGetDiskFree(3, &before);
    dosFullAfter('C', 0);
    EXPECT_EQ(dosSeek(h, 100000, DOS_SEEK_SET), 100000);
    EXPECT_EQ(dosWrite(h, "0123456789", 10), 0);
    DiskFree after;
    dosGetDiskFree(3, &after);
    EXPECT_EQ(after.availClusters, before.availClusters);
    EXPECT_EQ(dosSeek(h, 0, DOS_SEEK_END), 0);
    EXPECT_EQ(dosClose(h), 0);
    EXPECT_EQ(readHostFile(cDir + "/F.BIN"), "");
}

// The host refuses bytes DOS already reported written (here a file size
// limit; a host disk filled by someone else does the same): the program
// learns it from the next write and from the close.
TEST_F(DosTest, HeldBytesTheHostRefusesFailTheNextWriteAndTheClose) {
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    int h = dosCreate("C:\\F.BIN", 0);
    std::string piece(600, 'p');
    EXPECT_EQ(dosWrite(h, piece.data(), 600), 600);
    EXPECT_EQ(dosWrite(h, piece.data(), 600), 600);
    EXPECT_EQ(dosSeek(h, 0, DOS_SEEK_CUR), 1200);  // the host refuses here
    EXPECT_EQ(dosWrite(h, piece.data(), 600), -1);
    EXPECT_EQ(dosLastError(), DOSERR_WRITE_FAULT);
    EXPECT_EQ(dosClose(h), -1);
    EXPECT_EQ(dosLastError(), DOSERR_WRITE_FAULT);

    // A write too large to hold back is short at once, as the host takes it.
    h = dosCreate("C:\\G.BIN", 0);
    std::string big(200000, 'b');
    EXPECT_EQ(dosWrite(h, big.data(), static_cast<unsigned>(big.size())), 1000);
    EXPECT_EQ(dosClose(h), 0);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(readHostFile(cDir + "/G.BIN"), std::string(1000, 'b'));
}

// The host refuses bytes DOS reported written, and the program sets the
// file's date before or after: the cut-off file keeps the time it was last
// written, never the date set for the whole one.
TEST_F(DosTest, AFileCutOffByTheHostKeepsTheTimeItWasLastWritten) {
    struct Case {
        const char* what;
        bool dateFirst;  // the date is set before the writes
        rlim_t limit;    // the host takes no more of a file than this
        int closed;      // what the close gives
        bool dated;      // the file has the date set
    };
    const Case cases[] = {
        {"date set after the writes, nothing refused", false, RLIM_INFINITY, 0, true},
        {"date set after the writes the host refused", false, 1000, -1, false},
        {"date set before the writes the host refused", true, 1000, -1, false},
    };
    // 14 March 1994, 13:45:58
    const unsigned date = ((1994 - 1980) << 9) | (3 << 5) | 14;
    const unsigned time = (13 << 11) | (45 << 5) | (58 / 2);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int h = dosCreate("C:\\KVN.HLP", 0);
        ASSERT_GE(h, 5);
        struct rlimit limit = old;
        limit.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        if (c.dateFirst) {
            EXPECT_EQ(dosSetFileTime(h, date, time), 0);
        }
        std::string piece(600, 'p');
        EXPECT_EQ(dosWrite(h, piece.data(), 600), 600);
        EXPECT_EQ(dosWrite(h, piece.data(), 600), 600);
        if (!c.dateFirst) {
            EXPECT_EQ(dosSetFileTime(h, date, time), 0);
        }
        EXPECT_EQ(dosClose(h), c.closed);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        struct stat st;
        ASSERT_EQ(stat((cDir + "/KVN.HLP").c_str(), &st), 0);
        struct tm tm;
        localtime_r(&st.st_mtime, &tm);
        EXPECT_EQ(tm.tm_year + 1900 == 1994 && tm.tm_mon + 1 == 3 && tm.tm_mday == 14, c.dated);
    }
}

}  // namespace
}  // namespace dostest
