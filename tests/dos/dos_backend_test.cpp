// The DOS calls on a drive that is a host folder and on one that is a FAT
// image give the same results; what only images have (the image file
// itself, damaged media, flushes) is checked against mtools and fsck.fat.
#include <functional>
#include <random>
#include <sstream>

#include "platform/dos/control.h"
#include "platform/dos/fat/fat_format.h"
#include "platform/pc/events.h"
#include "tests/dos/dos_fixture.h"
#include "tests/support/disk_images.h"
#include "tests/support/image_tools.h"

namespace dostest {
namespace {

using kvtest::pattern;

using kvtest::floppyImage;
using kvtest::hardDiskImage;

// A 1.44M floppy image holding KV.001 with the data.
std::string floppyWithFile(const std::string& path, const std::string& data) {
    // The file is written through the FAT layer alone, without a booted machine. On the blank
    // image it takes the first root entry and its data starts at cluster 2, and the tests that
    // spoil single bytes of the image count on both places.
    floppyImage(path);
    std::string err;
    auto v = fat::Volume::mount(fat::openFileStorage(path, &err), &err);
    int f = 0;
    uint32_t done = 0;
    EXPECT_EQ(v->create({"KV.001"}, 0, &f), fat::Result::Ok);
    EXPECT_EQ(v->write(f, 0, data.data(), static_cast<uint32_t>(data.size()), &done),
              fat::Result::Ok);
    // The file is closed before the path goes back, because callers go on to read the image as
    // plain bytes from the host.
    v->close(f);
    return path;
}

// A: two disks, a folder and a 1.44M image; C: a folder of 40M (2K
// clusters); D: a 16M hard-disk image (2K clusters too).
class BackendTest : public ::testing::Test {
   protected:
    kvtest::TempDir tmp;
    // The machine is given a pointer to this object, so TearDown detaches it while the member
    // still exists.
    kvtest::ScriptedKeys keys;
    std::string cDir, dImage, aDir, aImage;
    void SetUp() override {
        cDir = tmp.sub("c");
        aDir = tmp.sub("a1");
        dImage = hardDiskImage(tmp.path() + "/d.img", 16ull * 1024 * 1024);
        aImage = floppyImage(tmp.path() + "/a2.img");
        // The front end goes in before the boot, so the machine has it from the start.
        machineSetFrontEnd(&keys);
        MachineProfile p;
        DriveProfile a, c, d;
        a.letter = 'A';
        a.floppy = true;
        // The order matters: dosInsertDisk('A', 0) puts the folder in the drive and
        // dosInsertDisk('A', 1) the image.
        a.disks = {aDir, aImage};
        a.format = "1.44M";
        c.letter = 'C';
        c.disks = {cDir};
        // The folder has no size of its own, so a capacity is set that gives it the same 2K
        // clusters as the image on D:. The "space" operation compares bytes taken, which would
        // differ with other cluster sizes.
        c.capacity = 40ull * 1024 * 1024;
        d.letter = 'D';
        d.disks = {dImage};
        p.drives = {a, c, d};
        p.currentDrive = 'C';
        std::string err;
        // A fatal failure here makes gtest skip the test body, so the tests can take a booted
        // machine for granted.
        ASSERT_TRUE(machineBoot(p, &err)) << err;
    }
    void TearDown() override {
        // Armed faults, the critical-error handler and the front end belong to the machine and not
        // to the fixture; left in place they would reach into the next test.
        dosClearFaults();
        dosSetCriticalHandler(nullptr);
        machineSetFrontEnd(nullptr);
    }
    // The hard-disk image has a partition table, and its file system starts at sector 63, byte
    // 32256. The mtools and fsck.fat calls on D: need that offset; the floppy images start with
    // their file system and take none.
    std::string dImg() const { return kvtest::mtoolsImage(dImage, 63 * 512); }
};

// One operation: given the drive ("C:"), what the DOS calls gave.
struct Op {
    const char* name;
    // Runs the calls on the drive and returns a log of their results. Logs of two drives are
    // compared as strings, so nothing that depends on the drive letter may go into one.
    std::function<std::string(const std::string& drive)> run;
};

// Gives "5 " for a result of 5 and "-1/e2 " for a failure with error 2. The error is fetched at
// once, so the call to be logged has to be the last DOS call made before this one.
std::string result(int value) {
    return std::to_string(value) + (value < 0 ? "/e" + std::to_string(dosLastError()) : "") + " ";
}

// Returns the log of the create and the close, with an entry for each write that fell short; full
// writes leave no trace. The handle number is part of it, so both drives must hand out the same
// handles. It carries on after a failure, which the fault tests use to push more calls through.
// Empty data makes no write: the file is just created and closed.
std::string writeAll(const std::string& path, const std::string& data, unsigned piece) {
    int h = dosCreate(path.c_str(), 0);
    std::string r = result(h);
    for (size_t at = 0; at < data.size(); at += piece) {
        // The last piece may be smaller: 10 bytes in pieces of 3 go out as 3, 3, 3 and 1.
        size_t n = std::min<size_t>(piece, data.size() - at);
        int w = dosWrite(h, data.data() + at, static_cast<unsigned>(n));
        if (w != static_cast<int>(n)) {
            r += "short " + result(w);
        }
    }
    return r + result(dosClose(h));
}

// Returns the content, or the failed open in angle brackets, such as "<-1/e2 >". The fault test
// tells a file that did not open by that leading bracket.
std::string readAll(const std::string& path, unsigned piece) {
    int h = dosOpen(path.c_str(), DOS_READ);
    if (h < 0) {
        return "<" + result(h) + ">";
    }
    std::string s;
    std::vector<char> buf(piece);
    int n;
    // End of file (0) and a read error (-1) both end the loop, so an error shows up as content
    // that is too short.
    while ((n = dosRead(h, buf.data(), piece)) > 0) {
        s.append(buf.data(), static_cast<size_t>(n));
    }
    dosClose(h);
    return s;
}

// Gives "file ro 2 " for a read-only file of two bytes, "dir " and a size for a directory, and the
// error in the form of result() when the query fails.
std::string status(const std::string& path) {
    DosFileStatus st{};
    int r = dosFileStatus(path.c_str(), &st);
    return r < 0 ? result(r)
                 : std::string(st.isDirectory ? "dir " : "file ") + (st.readOnly ? "ro " : "") +
                       std::to_string(st.size) + " ";
}

// Each result goes into the log in the order of the calls (a chain of <<
// is evaluated left to right, a chain of + is not).
const std::vector<Op>& operations() {
    // The list is built once and shared. The operations run one after the other on the same drive
    // and leave files behind, some of which the tests inspect afterwards, so a new one needs names
    // that no other uses.
    static const std::vector<Op> ops = {
        {"create write seek read",
         [](const std::string& d) {
             std::ostringstream o;
             std::string p = d + "\\DATA.BIN";
             int h = dosCreate(p.c_str(), 0);
             o << result(h) << result(dosWrite(h, "hello world", 11))
               << result(static_cast<int>(dosSeek(h, 6, DOS_SEEK_SET)));
             // Zero-filled and larger than the five bytes read, so it can go into the log as a
             // string.
             char buf[16] = {};
             o << result(dosRead(h, buf, 5)) << buf << " ";
             // Five back from the end of 11 bytes is position 6. The seek to -100 lies before the
             // start of the file, and the second close gets a handle that is already closed; both
             // drives must answer these alike too.
             o << result(static_cast<int>(dosSeek(h, -5, DOS_SEEK_END)))
               << result(static_cast<int>(dosSeek(h, -100, DOS_SEEK_SET))) << result(dosClose(h))
               << result(dosClose(h));
             // On a handle opened for reading, the write should be refused; then one read takes
             // all 11 bytes and the next stands at the end of the file.
             h = dosOpen(p.c_str(), DOS_READ);
             o << result(dosWrite(h, "x", 1)) << result(dosRead(h, buf, sizeof buf))
               << result(dosRead(h, buf, sizeof buf)) << result(dosClose(h));
             // The reverse: a handle opened for writing should refuse the read. The one byte
             // written replaces the first, so the file then reads "Jello world", fetched as 7
             // bytes and then 4.
             h = dosOpen(p.c_str(), DOS_WRITE);
             o << result(dosRead(h, buf, 1)) << result(dosWrite(h, "J", 1)) << result(dosClose(h));
             o << readAll(p, 7);
             return o.str();
         }},
        {"missing names",
         [](const std::string& d) {
             std::ostringstream o;
             // DOS tells a missing file (error 2) from a missing directory on the way to it (error
             // 3). The log holds the error numbers, so a drive that mixes them up is caught. The
             // open of the root directory is there as a name that exists but is no file.
             o << result(dosOpen((d + "\\MISSING.BIN").c_str(), DOS_READ))
               << result(dosOpen((d + "\\NODIR\\MISSING.BIN").c_str(), DOS_READ))
               << result(dosCreate((d + "\\NODIR\\NEW.BIN").c_str(), 0))
               << result(dosOpen((d + "\\").c_str(), DOS_READ))
               << result(dosUnlink((d + "\\MISSING.BIN").c_str()))
               << result(dosRename((d + "\\MISSING.BIN").c_str(), (d + "\\X").c_str()));
             return o.str();
         }},
        {"create empties, write of nothing cuts",
         [](const std::string& d) {
             std::ostringstream o;
             std::string p = d + "\\T.BIN";
             o << writeAll(p, "0123456789", 3);
             // In DOS a write of zero bytes sets the file's length to the current position: at 4,
             // "0123456789" becomes "0123".
             int h = dosOpen(p.c_str(), DOS_READWRITE);
             o << result(static_cast<int>(dosSeek(h, 4, DOS_SEEK_SET)))
               << result(dosWrite(h, "", 0)) << result(dosClose(h)) << readAll(p, 100) << " ";
             // Creating a name that exists empties the file, so the status after it should show
             // size 0.
             h = dosCreate(p.c_str(), 0);
             o << result(dosClose(h)) << status(p);
             return o.str();
         }},
        {"directories",
         [](const std::string& d) {
             std::ostringstream o;
             // DOS drive numbers count from 1 here: A is 1, C is 3, D is 4.
             int drive = d[0] - 'A' + 1;
             // The text goes into the log as it comes back, so the logs can match between two
             // drives just because it holds no drive letter.
             char cwd[80] = {};
             // The second mkdir repeats the first and the third lacks its parent. REL.TXT is then
             // written without a backslash after the drive, which makes it relative to the current
             // directory, and the status by full path shows that it landed in SUB. The way back to
             // the root keeps later operations from starting in SUB. The last three calls use a
             // file as a directory and a directory as a file.
             o << result(dosMkdir((d + "\\KVNIMBRA").c_str()))
               << result(dosMkdir((d + "\\KVNIMBRA").c_str()))
               << result(dosMkdir((d + "\\NONE\\SUB").c_str()))
               << result(dosMkdir((d + "\\KVNIMBRA\\SUB").c_str()))
               << result(dosChdir((d + "\\KVNIMBRA\\SUB").c_str()))
               << result(dosGetCurDir(drive, cwd, sizeof cwd)) << cwd << " "
               << writeAll(d + "REL.TXT", "relative", 100) << result(dosChdir((d + "\\").c_str()))
               << status(d + "\\KVNIMBRA\\SUB\\REL.TXT") << status(d + "\\KVNIMBRA")
               << status(d + "\\") << status(d + "\\KVNIMBRA\\NONE")
               << result(dosChdir((d + "\\KVNIMBRA\\SUB\\REL.TXT").c_str()))
               << result(dosUnlink((d + "\\KVNIMBRA").c_str()))
               << result(dosOpen((d + "\\KVNIMBRA").c_str(), DOS_READ));
             return o.str();
         }},
        {"rename and delete",
         [](const std::string& d) {
             std::ostringstream o;
             // The renames go from refused to allowed: onto a name that is taken, into a directory
             // that does not exist, within the root, and into another directory. Reading the file
             // at its new place and asking for the old name shows that it moved and was not
             // copied.
             o << writeAll(d + "\\OLD.TXT", "old", 10) << writeAll(d + "\\TAKEN", "t", 1)
               << result(dosMkdir((d + "\\SUB").c_str()))
               << result(dosRename((d + "\\OLD.TXT").c_str(), (d + "\\TAKEN").c_str()))
               << result(dosRename((d + "\\OLD.TXT").c_str(), (d + "\\NODIR\\X").c_str()))
               << result(dosRename((d + "\\OLD.TXT").c_str(), (d + "\\NEW.TXT").c_str()))
               << result(dosRename((d + "\\NEW.TXT").c_str(), (d + "\\SUB\\MOVED.TXT").c_str()))
               << readAll(d + "\\SUB\\MOVED.TXT", 2) << status(d + "\\NEW.TXT")
               << result(dosUnlink((d + "\\SUB\\MOVED.TXT").c_str()))
               << status(d + "\\SUB\\MOVED.TXT");
             return o.str();
         }},
        {"read-only",
         [](const std::string& d) {
             std::ostringstream o;
             std::string p = d + "\\RO.TXT";
             // In DOS the attribute binds later calls, not the handle that the create returned, so
             // the two bytes can still be written. After the close, the open for writing, the
             // create and the delete meet a read-only file.
             int h = dosCreate(p.c_str(), DOS_ATTR_READONLY);
             o << result(h) << result(dosWrite(h, "ro", 2)) << result(dosClose(h)) << status(p)
               << result(dosOpen(p.c_str(), DOS_WRITE)) << result(dosCreate(p.c_str(), 0))
               << result(dosUnlink(p.c_str())) << readAll(p, 10);
             return o.str();
         }},
        {"file time",
         [](const std::string& d) {
             std::ostringstream o;
             int h = dosCreate((d + "\\DATED.TXT").c_str(), 0);
             // DOS packs the date as years since 1980, month and day, so 14, 7 and 15 stand for
             // 1994-07-15. The time holds hours, minutes and seconds halved: 12:34 and 28 for 56
             // seconds. The hard-disk test looks for this date and time in the listing by mtools.
             unsigned date = (14 << 9) | (7 << 5) | 15, time = (12 << 11) | (34 << 5) | 28;
             // The time is set after the write and before the close, so neither may stamp the file
             // with the present time.
             o << result(h) << result(dosWrite(h, "x", 1)) << result(dosSetFileTime(h, date, time))
               << result(dosClose(h));
             // A fresh open reads the time back from the disk rather than from the handle that set
             // it.
             h = dosOpen((d + "\\DATED.TXT").c_str(), DOS_READ);
             unsigned gd = 0, gt = 0;
             o << result(h) << result(dosGetFileTime(h, &gd, &gt)) << gd << " " << gt << " "
               << result(dosClose(h));
             return o.str();
         }},
        {"temporary names",
         [](const std::string& d) {
             std::ostringstream o;
             char t1[32];
             std::snprintf(t1, sizeof t1, "%s\\INSTL1XXXXXX", d.c_str());
             // The name is filled in over the template, and the log skips its first two
             // characters, the drive letter and colon. The file is really created, so the second
             // call with the same template finds the first name taken.
             o << (dosMakeTempName(t1) ? t1 + 2 : "null") << " " << writeAll(t1, "", 1);
             char t2[32];
             std::snprintf(t2, sizeof t2, "%s\\INSTL1XXXXXX", d.c_str());
             o << (dosMakeTempName(t2) ? t2 + 2 : "null");
             return o.str();
         }},
        {"text streams",
         [](const std::string& d) {
             std::ostringstream o;
             std::string p = d + "\\AUTOEXEC.BAT";
             // The file gets a Ctrl-Z (1A), the DOS end-of-text mark, before it is opened for
             // appending. Reading it line by line as text and then as raw bytes puts into the log
             // both where the appended line went and what became of the mark and the line ends.
             DosStream* s = dosFopen(p.c_str(), "w");
             o << result(dosFprintf(s, "@ECHO OFF\nPATH %s\n", "C:\\DOS"))
               << result(dosFputs("\x1a", s)) << result(dosFclose(s));
             s = dosFopen(p.c_str(), "a");
             o << result(dosFputs("SET KVNIMBRA=C:\\KVNIMBRA\n", s)) << result(dosFclose(s));
             s = dosFopen(p.c_str(), "r");
             char line[80];
             while (dosFgets(line, sizeof line, s)) {
                 o << line;
             }
             o << result(dosFclose(s)) << readAll(p, 5);
             return o.str();
         }},
        {"long file in odd pieces",
         [](const std::string& d) {
             std::ostringstream o;
             // 4097 is one more than a multiple of the sector and cluster sizes, so each write
             // starts one byte further into a sector than the last. The file takes 36 full pieces
             // and one of 2508 bytes.
             std::string data = pattern(150000, 3);
             o << writeAll(d + "\\LONG.BIN", data, 4097);
             // The log gets a verdict in place of 150000 bytes, which keeps a failure message
             // readable.
             o << (readAll(d + "\\LONG.BIN", 999) == data ? "same " : "differs ");
             int h = dosOpen((d + "\\LONG.BIN").c_str(), DOS_READ);
             char mid[5000];
             // 70001 is byte 369 of its sector and of its 2K cluster, so the read of 5000 bytes
             // starts and ends inside clusters and has to follow the chain between them.
             o << result(static_cast<int>(dosSeek(h, 70001, DOS_SEEK_SET)));
             int n = dosRead(h, mid, sizeof mid);
             o << result(n) << result(dosClose(h))
               << (n == 5000 && std::string(mid, 5000) == data.substr(70001, 5000) ? "same"
                                                                                   : "differs");
             return o.str();
         }},
        {"space",
         [](const std::string& d) {
             std::ostringstream o;
             int drive = d[0] - 'A' + 1;
             DiskFree before, after;
             dosGetDiskFree(drive, &before);
             // 10000 bytes take 5 clusters of 2K or 20 of 512 bytes, 10240 bytes either way. The
             // file lies in the root directory, which has a fixed size on these images and takes
             // no cluster for the new entry.
             o << writeAll(d + "\\SPACE.BIN", pattern(10000, 4), 512);
             dosGetDiskFree(drive, &after);
             o << (before.availClusters - after.availClusters) * after.sectorsPerCluster *
                      after.bytesPerSector
               << " " << result(dosUnlink((d + "\\SPACE.BIN").c_str()));
             // After the delete the difference should be back to 0, with no cluster lost.
             dosGetDiskFree(drive, &after);
             o << before.availClusters - after.availClusters;
             return o.str();
         }},
    };
    return ops;
}

TEST_F(BackendTest, HardDiskFolderAndImageGiveTheSameResults) {
    for (const Op& op : operations()) {
        std::string folder = op.run("C:");
        std::string image = op.run("D:");
        EXPECT_EQ(image, folder) << op.name;
    }
    // The image is flushed before fsck.fat and mtools open its file from outside.
    dosProgramEnd();
    EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(dImage, 63 * 512)), "");
    // Equal logs could hide a mistake that both drives share when writing and reading. Here mtools
    // reads the image without the DOS calls, and its bytes are compared with the host files in the
    // folder.
    EXPECT_EQ(kvtest::mtype(dImg(), "::AUTOEXEC.BAT"), readHostFile(cDir + "/AUTOEXEC.BAT"));
    EXPECT_EQ(kvtest::mtype(dImg(), "::LONG.BIN"), readHostFile(cDir + "/LONG.BIN"));
    std::string listing = kvtest::mdir(dImg());
    // Size 1 is the single "x" that was written, and the date and time are those packed by the
    // "file time" operation.
    EXPECT_NE(listing.find("DATED    TXT         1 1994-07-15  12:34"), std::string::npos)
        << listing;
}

// The two disks of A: share one format, so even the space answers match, and
// a disk filled up gives the same short write.
TEST_F(BackendTest, FloppyFolderAndImageGiveTheSameResults) {
    // A copy, since the shared list must stay as it is for the other test.
    std::vector<Op> ops = operations();
    // First, while both disks are empty: a folder's directories take no
    // clusters from the space it reports, an image's do.
    ops.insert(ops.begin(), {"full disk", [](const std::string& d) {
                                 DiskFree f;
                                 dosGetDiskFree(1, &f);
                                 std::string r = std::to_string(f.totalClusters) + " " +
                                                 std::to_string(f.availClusters) + " " +
                                                 std::to_string(f.sectorsPerCluster) + " ";
                                 int h = dosCreate((d + "\\HUGE.BIN").c_str(), 0);
                                 // More than the disk holds: 2847 clusters of 512 bytes are
                                 // 1457664 bytes. After the first 60000 there is room for at most
                                 // 1397664 of the remaining 1940000.
                                 std::string huge = pattern(2000000, 5);
                                 r += result(dosWrite(h, huge.data(), 60000));
                                 r += result(dosWrite(h, huge.data(), 2000000 - 60000));
                                 // Another byte on a disk that is already full. The empty file
                                 // created next needs a directory entry but no cluster, so it is a
                                 // separate question whether that still works.
                                 r += result(dosWrite(h, "x", 1)) + result(dosClose(h));
                                 int after = dosCreate((d + "\\AFTER.TXT").c_str(), 0);
                                 r += result(after) + result(dosClose(after));
                                 dosGetDiskFree(1, &f);
                                 r += std::to_string(f.availClusters) + " ";
                                 // The delete gives the space back for the operations that follow.
                                 return r + result(dosUnlink((d + "\\HUGE.BIN").c_str()));
                             }});
    for (const Op& op : ops) {
        // The disks change places around each operation, so files written by one have to last
        // through the swaps to the next. Both runs use the letter A:, and the logs differ just
        // where the disks do.
        ASSERT_TRUE(dosInsertDisk('A', 0));
        std::string folder = op.run("A:");
        ASSERT_TRUE(dosInsertDisk('A', 1));
        std::string image = op.run("A:");
        EXPECT_EQ(image, folder) << op.name;
    }
    // Taking the image out of the drive flushes it before fsck.fat reads it.
    dosInsertDisk('A', 0);
    EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(aImage)), "");
}

// A file reaches the image when it is closed, when its disk leaves the
// drive, and when the program ends, whichever comes first.
TEST_F(BackendTest, WritesReachTheImageByCloseDiskChangeOrProgramEnd) {
    const std::string img = kvtest::mtoolsImage(aImage);
    struct Case {
        const char* name;
        // The event that must bring the file to the image; only the close makes use of the handle.
        std::function<void(int handle)> point;
    };
    const Case cases[] = {
        {"close", [](int h) { dosClose(h); }},
        {"disk change", [](int) { dosInsertDisk('A', 0); }},
        {"eject", [](int) { dosEjectDisk('A'); }},
        {"program end", [](int) { dosProgramEnd(); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(dosInsertDisk('A', 1));
        std::string name = "F" + std::to_string(++n) + ".TXT";
        int h = dosCreate(("A:\\" + name).c_str(), 0);
        // DOS keeps handles 0 to 4 for the standard devices, so the first free one for a file is
        // 5.
        ASSERT_GE(h, 5);
        // The seed changes with the round, so data left from an earlier round cannot pass for this
        // one.
        std::string data = pattern(3000, static_cast<uint32_t>(n));
        ASSERT_EQ(dosWrite(h, data.data(), 3000), 3000);
        // Before the event the image must not list the file yet; otherwise the check after it
        // would prove nothing. The search is for "F1" and not "F1.TXT", because the listing pads
        // the name and shows no dot.
        EXPECT_EQ(kvtest::mdir(img).find(name.substr(0, 2)), std::string::npos) << c.name;
        c.point(h);
        EXPECT_EQ(kvtest::mtype(img, "::" + name), data) << c.name;
        EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(aImage, 0, false)), "") << c.name;
        // Gets the drive and the handle ready for the next round. The close is not checked, since
        // in the first case the handle is closed already.
        dosInsertDisk('A', 1);
        dosClose(h);
    }
    EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(aImage)), "");
}

// Files that mtools put on the image are there for DOS, and a disk changed
// on the host while out of the drive is read afresh when it goes back in.
TEST_F(BackendTest, TheImageIsReadAfreshWhenItsDiskGoesBackIn) {
    writeHostFile(tmp.path() + "/KV.001", "list");
    ASSERT_TRUE(kvtest::mcopyIn(kvtest::mtoolsImage(aImage), tmp.path() + "/KV.001", "::KV.001"));
    ASSERT_TRUE(dosInsertDisk('A', 1));
    EXPECT_EQ(dosReadFile("A:\\KV.001"), "list");
    // The image is out of the drive while mtools adds the second file. A directory remembered from
    // the first mount would not show it.
    ASSERT_TRUE(dosInsertDisk('A', 0));
    writeHostFile(tmp.path() + "/KV.002", "second");
    ASSERT_TRUE(kvtest::mcopyIn(kvtest::mtoolsImage(aImage), tmp.path() + "/KV.002", "::KV.002"));
    ASSERT_TRUE(dosInsertDisk('A', 1));
    EXPECT_EQ(dosReadFile("A:\\KV.002"), "second");
}

// The members are static because DOS takes a plain function as its handler. Their content outlives
// a test, so each user clears the calls and sets the answers first.
struct Critical {
    static std::vector<std::pair<int, int>> calls;
    static std::vector<int> answers;  // given in turn; fail after the last
    static int handler(int code, int ax) {
        calls.push_back({code, ax});
        // The call just recorded picks its own answer: with two retries listed, the third call
        // gets fail. That fallback also ends a retry that would otherwise go on for ever.
        size_t i = calls.size() - 1;
        return i < answers.size() ? answers[i] : CRIT_FAIL;
    }
};
std::vector<std::pair<int, int>> Critical::calls;
std::vector<int> Critical::answers;

// A damaged image fails the DOS call with the error of unreadable media,
// after the critical-error handler has been asked as for a bad floppy.
TEST_F(BackendTest, DamagedImagesRaiseTheCriticalError) {
    struct Case {
        const char* name;
        // Changes the bytes of a good image holding KV.001 with a single "x".
        std::function<void(std::string& bytes)> spoil;
        int code;
        const char* cause;  // why the image did not mount, in the record of the error
    };
    // On a 1.44M disk the root directory follows the boot sector and two tables of 9 sectors: 1 +
    // 18 = 19. The entry of KV.001 is the first there. Its size starts at byte 28, so a 1 in byte
    // 30 adds 65536 and makes the size 65537, while the chain has one cluster of 512 bytes.
    const size_t root = 19 * 512;
    const Case cases[] = {
        {"no boot sector", [](std::string& b) { b[11] = b[12] = 0; }, CRIT_ERR_GENERAL,
         "its sectors are 0 bytes, not 512"},
        {"sectors of 1024 bytes",
         [](std::string& b) {
             // The sector size is stored low byte first in bytes 11 and 12, so 0 and 4 mean
             // 0x0400, or 1024.
             b[11] = 0;
             b[12] = 4;
         },
         CRIT_ERR_GENERAL, "its sectors are 1024 bytes, not 512"},
        {"chain loop",
         [](std::string& b) {
             // A FAT12 entry takes a byte and a half. That of cluster 2 is byte 3 of the table and
             // the low half of byte 4; the high half belongs to cluster 3 and is kept. Both copies
             // of the table are changed, so neither holds the good chain.
             for (int copy = 0; copy < 2; ++copy) {
                 b[512 + copy * 9 * 512 + 3] = 0x02;  // cluster 2 leads to itself
                 b[512 + copy * 9 * 512 + 4] = static_cast<char>(
                     (static_cast<uint8_t>(b[512 + copy * 9 * 512 + 4]) & 0xF0) | 0x00);
             }
         },
         CRIT_ERR_READ_FAULT, ""},
        {"size past the chain", [=](std::string& b) { b[root + 30] = 1; }, CRIT_ERR_READ_FAULT, ""},
    };
    std::string good = floppyWithFile(tmp.path() + "/good.img", "x");
    for (const Case& c : cases) {
        // Each case starts from the good bytes, and the image file is written while the folder
        // disk is in the drive.
        std::string bytes = readHostFile(good);
        c.spoil(bytes);
        writeHostFile(aImage, bytes);
        ASSERT_TRUE(dosInsertDisk('A', 1));
        dosSetCriticalHandler(Critical::handler);
        Critical::calls.clear();
        Critical::answers = {CRIT_RETRY, CRIT_RETRY};
        char buf[4];
        int h = dosOpen("A:\\KV.001", DOS_READ);
        // An image that does not mount fails at the open. With a bad chain or size the image still
        // mounts, and the error may come at the open or at the read; the checks below hold for
        // both.
        if (h >= 0) {
            EXPECT_EQ(dosRead(h, buf, 4), -1) << c.name;
            dosClose(h);
        } else {
            EXPECT_EQ(h, -1) << c.name;
        }
        // DOS numbers the errors of critical failures from 19 up in the order of their codes, so a
        // read fault, code 11, becomes error 30. If the open succeeded, the close in between must
        // leave the error as it was.
        EXPECT_EQ(dosLastError(), 19 + c.code) << c.name;
        ASSERT_EQ(Critical::calls.size(), 3u) << c.name;  // two retries, then fail
        EXPECT_EQ(Critical::calls[0], std::make_pair(c.code, 0)) << c.name;
        const MachineEvent* raised = nullptr;
        for (const MachineEvent& e : machineEvents()) {
            // Goes through all events and keeps the last of this kind, the one raised by this
            // case.
            raised = e.kind == EventKind::CriticalError ? &e : raised;
        }
        ASSERT_NE(raised, nullptr) << c.name;
        EXPECT_EQ(raised->detail,
                  *c.cause ? "the image " + aImage + " is no disk the PC can read: " + c.cause : "")
            << c.name;
        // Ignore: the status query reports nothing found, as for a missing disk.
        Critical::calls.clear();
        Critical::answers = {CRIT_IGNORE};
        DosFileStatus st;
        // An image that does not mount has no entry to find. Where just the chain or the size is
        // damaged, the directory can still be read and the query succeeds.
        EXPECT_EQ(dosFileStatus("A:\\KV.001", &st), c.code == CRIT_ERR_GENERAL ? -1 : 0) << c.name;
        // The image leaves the drive, so the next case can write its file anew.
        dosInsertDisk('A', 0);
    }
}

// What the critical-error handler does at each call, and the answer it gives
// (fail after the last).
struct Steps {
    static std::vector<int> codes;
    static std::vector<std::function<int()>> steps;
    static int handler(int code, int) {
        codes.push_back(code);
        size_t i = codes.size() - 1;
        // The step runs while the failed DOS call is still waiting for the answer, so a disk
        // change made by a step happens in the middle of that read.
        return i < steps.size() ? steps[i]() : CRIT_FAIL;
    }
};
std::vector<int> Steps::codes;
std::vector<std::function<int()>> Steps::steps;

// The user mends the disk at the floppy-error prompt (the image's file
// replaced, mended where it lies, or put back by a disk change) and answers
// retry: the retry reads the disk as it is now in the drive, and the file
// open on it reads on where it stopped.
TEST_F(BackendTest, ARetryReadsTheDiskNowInTheDrive) {
    const std::string data = pattern(5000, 7);  // clusters 2 to 11
    std::string good = floppyWithFile(tmp.path() + "/good.img", data);
    const std::string whole = readHostFile(good);
    const std::string image = aImage;
    auto replaced = [=] {
        // The rename puts a new file under the old path. A host file still open from before keeps
        // showing the old one, so the retry has to open the path again to see the whole copy.
        writeHostFile(image + ".new", whole);
        std::rename((image + ".new").c_str(), image.c_str());
    };
    // The data area starts at sector 33, after the boot sector, 18 table sectors and 14 of root
    // directory. Clusters 2 and 3 are sectors 33 and 34, and a length of 35 sectors ends right
    // behind them.
    auto cut = [=] { ASSERT_EQ(truncate(image.c_str(), 35 * 512), 0); };  // past cluster 3
    auto damaged = [=] {
        std::string b = whole;
        // The directory entry still names cluster 2 as the start, so the first 512 bytes can be
        // read; the way on to cluster 3 is what is missing. As the damage is there before the disk
        // goes in, this case needs no spoiling later.
        b[512 + 3] = b[512 + 9 * 512 + 3] = 0;  // cluster 2 free in both tables
        b[512 + 4] = b[512 + 9 * 512 + 4] = static_cast<char>(b[512 + 4] & 0xF0);
        writeHostFile(image, b);
    };
    auto mendedInPlace = [=] { writeHostFile(image, whole); };
    struct Case {
        const char* name;
        std::function<void()> before;  // before the disk goes in
        std::function<void()> spoil;   // once the file is open and partly read
        std::vector<std::function<int()>> steps;
        // The critical errors expected, in order. The list is compared whole, so an extra prompt
        // fails the case as well.
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"cut off, replaced by a whole copy",
         [] {},
         cut,
         {[=] {
             replaced();
             return CRIT_RETRY;
         }},
         {CRIT_ERR_READ_FAULT}},
        {"cut off, a whole copy put in by a disk change",
         [] {},
         cut,
         {[=] {
             dosEjectDisk('A');
             replaced();
             dosInsertDisk('A', 1);
             return CRIT_RETRY;
         }},
         {CRIT_ERR_READ_FAULT}},
        {"a damaged table, mended where it lies",
         damaged,
         [] {},
         {[=] {
             mendedInPlace();
             return CRIT_RETRY;
         }},
         {CRIT_ERR_READ_FAULT}},
        {"cut off, another disk in the drive at the retry",
         [] {},
         cut,
         {[=] {
              // The first retry finds the folder disk in the drive, which counts as not ready
              // rather than as a read fault; the second finds the image back in its place.
              dosInsertDisk('A', 0);
              replaced();
              return CRIT_RETRY;
          },
          [] {
              dosInsertDisk('A', 1);
              return CRIT_RETRY;
          }},
         {CRIT_ERR_READ_FAULT, CRIT_ERR_NOT_READY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the damage of the case before, with the image out of the drive.
        writeHostFile(image, whole);
        c.before();
        ASSERT_TRUE(dosInsertDisk('A', 1));
        dosSetCriticalHandler(Steps::handler);
        Steps::codes.clear();
        Steps::steps = c.steps;
        std::string got(5000, '\0');
        int h = dosOpen("A:\\KV.001", DOS_READ);
        ASSERT_GE(h, 5);
        // Takes exactly cluster 2, so the file position is past the start when the disk goes bad.
        EXPECT_EQ(dosRead(h, got.data(), 512), 512);
        c.spoil();
        // The error falls inside this one call, which must still deliver all the remaining 4488
        // bytes (5000 - 512) after the retry.
        EXPECT_EQ(dosRead(h, got.data() + 512, 4488), 4488);
        // Compared as a truth value, so a failure does not print 5000 bytes twice.
        EXPECT_TRUE(got == data) << "the file does not read as it was written";
        EXPECT_EQ(dosClose(h), 0);
        EXPECT_EQ(Steps::codes, c.codes);
        dosSetCriticalHandler(nullptr);
        dosInsertDisk('A', 0);
    }
}

// Every flush that wrote to an image ends with the image synced to the
// host's disk, and one that wrote nothing syncs nothing.
TEST_F(BackendTest, EveryFlushThatWroteSyncsTheImage) {
    struct Case {
        const char* name;
        std::function<void(int handle)> flush;
    };
    const Case cases[] = {
        {"close", [](int h) { dosClose(h); }},
        {"disk change", [](int) { dosInsertDisk('A', 0); }},
        {"program end", [](int) { dosProgramEnd(); }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(dosInsertDisk('A', 1));
        int h = dosCreate("A:\\F.TXT", 0);
        ASSERT_GE(h, 5);
        ASSERT_EQ(dosWrite(h, "data", 4), 4);
        // This also sets the operation counts back to zero, so the count below covers the flush
        // alone and not the create and the write.
        dosClearFaults();
        c.flush(h);
        EXPECT_EQ(dosOpCount('A', DosOp::Sync), 1) << c.name;
        // By now nothing is waiting to be written, so another flush must leave the count at 1.
        dosProgramEnd();
        EXPECT_EQ(dosOpCount('A', DosOp::Sync), 1) << c.name;
        // Puts the image back for the next round and frees the handle in the cases where the event
        // did not close it.
        dosInsertDisk('A', 1);
        dosClose(h);
    }
}

// The host cannot sync the image at a close: the close raises the write
// fault as for a host write that failed, and a retry syncs it again.
TEST_F(BackendTest, AFailedSyncOfTheImageIsAWriteFault) {
    struct Case {
        const char* name;
        bool persistent;  // every sync from the first fails
        std::vector<int> answers;
        int closed;  // what the close gives
        int syncs;   // syncs tried
    };
    const Case cases[] = {
        {"fail", false, {CRIT_FAIL}, -1, 1},
        {"retry", false, {CRIT_RETRY}, 0, 2},
        {"retry, and it fails again", true, {CRIT_RETRY, CRIT_FAIL}, -1, 3},
    };
    for (const Case& c : cases) {
        int h = dosCreate("D:\\F.TXT", 0);
        ASSERT_GE(h, 5);
        ASSERT_EQ(dosWrite(h, "data", 4), 4);
        dosSetCriticalHandler(Critical::handler);
        Critical::calls.clear();
        Critical::answers = c.answers;
        // The counts start again here, so the first sync after this line, the one made by the
        // close, is the one that fails.
        dosClearFaults();
        dosFailNth('D', DosOp::Sync, 1, c.persistent);
        EXPECT_EQ(dosClose(h), c.closed) << c.name;
        if (c.closed < 0) {
            EXPECT_EQ(dosLastError(), DOSERR_WRITE_FAULT) << c.name;
        }
        // As many calls as answers: each answer was asked for, and the handler's fallback did not
        // come into play.
        ASSERT_EQ(Critical::calls.size(), c.answers.size()) << c.name;
        for (const auto& call : Critical::calls) {
            // The second value holds the drive counted from 0 in its low byte, 3 for D, and the
            // bit 0x100 for a write. The read errors on A: in the test above therefore give 0.
            EXPECT_EQ(call, std::make_pair(int{CRIT_ERR_WRITE_FAULT}, 0x100 | 3)) << c.name;
        }
        EXPECT_EQ(dosOpCount('D', DosOp::Sync), c.syncs) << c.name;
        dosClearFaults();
        dosSetCriticalHandler(nullptr);
        // The data had been written to the image file before the sync failed, so mtools finds it
        // even where the close gave an error.
        EXPECT_EQ(kvtest::mtype(dImg(), "::F.TXT"), "data") << c.name;
    }
}

// What an image could not write or sync when its disk went back into the
// drive stays owed: the mount is kept, and the next flush tries it again.
TEST_F(BackendTest, AnImageSyncThatFailedIsTriedAgainAtTheNextFlush) {
    ASSERT_TRUE(dosInsertDisk('A', 1));
    int h = dosCreate("A:\\F.TXT", 0);
    ASSERT_GE(h, 5);
    ASSERT_EQ(dosWrite(h, "data", 4), 4);
    dosSetCriticalHandler(Critical::handler);
    Critical::calls.clear();
    Critical::answers = {CRIT_FAIL};
    dosClearFaults();
    // The fault stays on, so the syncs tried during the disk change fail like that of the close.
    dosFailNth('A', DosOp::Sync, 1, true);
    EXPECT_EQ(dosClose(h), -1);
    ASSERT_TRUE(dosInsertDisk('A', 1));  // flushed as it leaves, read afresh as it comes back
    // One sync from the close, one as the disk leaves the drive and one as it comes back.
    EXPECT_EQ(dosOpCount('A', DosOp::Sync), 3);
    // Ends the fault and sets the count to zero. The first program end then makes the sync still
    // owed, and the second finds nothing left to do.
    dosClearFaults();
    dosProgramEnd();
    EXPECT_EQ(dosOpCount('A', DosOp::Sync), 1);
    dosProgramEnd();
    EXPECT_EQ(dosOpCount('A', DosOp::Sync), 1);
    EXPECT_EQ(kvtest::mtype(kvtest::mtoolsImage(aImage), "::F.TXT"), "data");
}

// DOS refuses a create in a full root directory, on an image as it would.
TEST_F(BackendTest, AFullRootDirectoryRefusesTheCreate) {
    ASSERT_TRUE(dosInsertDisk('A', 1));
    // A 1.44M disk has 224 root entries, 14 sectors of 16 each. The files are empty and take no
    // clusters, so the create after them is refused for want of an entry and not of space.
    for (int i = 0; i < 224; ++i) {
        int h = dosCreate(("A:\\F" + std::to_string(i)).c_str(), 0);
        ASSERT_GE(h, 5) << i;
        // Closing each file keeps the loop from running out of handles first.
        dosClose(h);
    }
    EXPECT_EQ(dosCreate("A:\\ONEMORE", 0), -1);
    // Error 5 is "access denied", the DOS answer to a full root directory; the mkdir gives it too.
    EXPECT_EQ(dosLastError(), 5);
    EXPECT_EQ(dosMkdir("A:\\ONEMORE"), -1);
    EXPECT_EQ(dosLastError(), 5);
    EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(aImage)), "");
}

}  // namespace
}  // namespace dostest

namespace dostest {
namespace {

// Injected faults on an image drive: whatever fails, the image stays one
// that fsck.fat accepts, without even a lost cluster.
TEST_F(BackendTest, InjectedFaultsLeaveASoundImage) {
    struct Fault {
        const char* name;
        // Arms the fault for one round; the counts start again with the dosClearFaults at the end
        // of the round before.
        std::function<void()> arm;
    };
    const Fault faults[] = {
        {"write 1", [] { dosFailNth('D', DosOp::Write, 1); }},
        {"write 4", [] { dosFailNth('D', DosOp::Write, 4); }},
        {"write 4 on", [] { dosFailNth('D', DosOp::Write, 4, true); }},
        {"create 2", [] { dosFailNth('D', DosOp::Create, 2); }},
        {"close 3", [] { dosFailNth('D', DosOp::Close, 3); }},
        {"rename 1", [] { dosFailNth('D', DosOp::Rename, 1); }},
        {"delete 1", [] { dosFailNth('D', DosOp::Delete, 1); }},
        {"full after 20000", [] { dosFullAfter('D', 20000); }},
        {"full after 0", [] { dosFullAfter('D', 0); }},
    };
    int round = 0;
    for (const Fault& f : faults) {
        // A directory for each round, so files left by an earlier fault are not taken for those of
        // this one.
        std::string dir = "D:\\R" + std::to_string(++round);
        f.arm();
        // The results of the calls in this round are not checked, since each fault strikes at a
        // different place. What counts is the state of the image afterwards.
        dosMkdir(dir.c_str());
        for (int i = 0; i < 5; ++i) {
            // This name hides the fixture's temporary directory inside the loop.
            std::string tmp = dir + "\\T" + std::to_string(i);
            // The sizes are 3000, 10000, 17000, 24000 and 31000 bytes, so each file after the
            // first takes several writes and more than one cluster. Writing under one name and
            // renaming to another brings creates, closes and renames into the reach of the faults.
            writeAll(tmp, pattern(3000 + 7000 * i, static_cast<uint32_t>(i)), 4096);
            dosRename(tmp.c_str(), (dir + "\\F" + std::to_string(i)).c_str());
        }
        dosUnlink((dir + "\\F1").c_str());
        // The faults end before the flush, so what is still waiting can reach the image before
        // fsck.fat looks at it.
        dosClearFaults();
        dosProgramEnd();
        EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(dImage, 63 * 512)), "") << f.name;
        // What DOS reads back is what the image holds.
        for (int i = 0; i < 5; ++i) {
            std::string name = "F" + std::to_string(i);
            std::string viaDos = readAll(dir + "\\" + name, 4096);
            // A file that does not open has nothing to compare: F1 is normally deleted, and others
            // may be lost to the fault.
            if (viaDos.rfind("<", 0) != 0) {
                EXPECT_EQ(kvtest::mtype(dImg(), "::R" + std::to_string(round) + "/" + name), viaDos)
                    << f.name << " " << name;
            }
        }
    }
}

}  // namespace
}  // namespace dostest

namespace dostest {
namespace {

// The disk-free answer of a floppy image comes from its boot sector, whatever
// format the drive was given.
TEST(ImageGeometry, DiskFreeComesFromTheBootSector) {
    struct Case {
        const char* format;
        unsigned clusters;
        unsigned sectorsPerCluster;
    };
    // The clusters are what remains after the boot sector, the tables and the root directory. For
    // 360K that is 720 sectors less 1, 4 and 7, so 708, or 354 clusters of two sectors; for 160K
    // it is 320 less 1, 2 and 4, so 313.
    const Case cases[] = {{"160K", 313, 1},   {"180K", 351, 1},  {"320K", 315, 2},
                          {"360K", 354, 2},   {"720K", 713, 2},  {"1.2M", 2371, 1},
                          {"1.44M", 2847, 1}, {"2.88M", 2863, 2}};
    kvtest::TempDir tmp;
    kvtest::ScriptedKeys keys;
    machineSetFrontEnd(&keys);
    for (const Case& c : cases) {
        std::string image = floppyImage(tmp.path() + "/" + c.format + ".img", c.format);
        MachineProfile p;
        DriveProfile a;
        a.letter = 'A';
        a.floppy = true;
        // The same for every image: an answer taken from the drive's format would give 2847
        // clusters for each of them.
        a.format = "1.44M";
        a.disks = {image};
        p.drives = {a};
        std::string err;
        ASSERT_TRUE(machineBoot(p, &err)) << err;
        // One byte takes one whole cluster, and the entry in the root directory takes none, so
        // exactly one cluster fewer is free.
        ASSERT_TRUE(dosWriteFile("A:\\ONE.TXT", "x"));
        DiskFree f;
        dosGetDiskFree(1, &f);
        EXPECT_EQ(f.totalClusters, c.clusters) << c.format;
        EXPECT_EQ(f.availClusters, c.clusters - 1) << c.format;
        EXPECT_EQ(f.sectorsPerCluster, c.sectorsPerCluster) << c.format;
        EXPECT_EQ(f.bytesPerSector, 512u) << c.format;
    }
    // The key source lives in this function, so the machine must let go of it before the function
    // returns.
    machineSetFrontEnd(nullptr);
}

}  // namespace
}  // namespace dostest

namespace dostest {
namespace {

// A host alias names an entry of a folder: an image has none to name.
TEST(ImageGeometry, AnImageTakesNoAliases) {
    kvtest::TempDir tmp;
    MachineProfile p;
    DriveProfile c;
    c.letter = 'C';
    c.disks = {hardDiskImage(tmp.path() + "/c.img", 8ull * 1024 * 1024)};
    c.aliases = {{"KV.001", "kv.001"}};
    p.drives = {c};
    std::string err;
    // The boot has to refuse the whole profile rather than pass over the alias, and the message
    // must name the alias so the user can find it.
    EXPECT_FALSE(machineBoot(p, &err));
    EXPECT_NE(err.find("alias KV.001"), std::string::npos) << err;
}

}  // namespace
}  // namespace dostest
