// The hand-off of one real DOS program to DOSBox and back.
//
// Each run gets a private folder of its own (removed afterwards): DOSBox's
// configuration, a HOME for it (so that nothing of the user's ~/.dosbox is
// read or written), and the private drive with the start-up batch, the KVRUN
// helper and its data.  Drives DOSBox must not change go to it as copies: a
// write-protected floppy (DOSBox 0.74 mounts nothing read-only), and a bare
// FAT16 volume, which it mounts only with a partition table in front (the
// copy has one; what the program changed is written back sector by sector).
#include "platform/dosbox/dosbox.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/dos/control.h"
#include "platform/dos/dos.h"
#include "platform/dos/fat/fat_volume.h"
#include "platform/dosbox/handoff.h"
#include "platform/dosbox/kvrun_image.h"
#include "platform/dosbox/process.h"
#include "platform/dosbox/scan.h"
#include "platform/pc/console.h"
#include "platform/pc/cp437.h"
#include "platform/pc/drive_rules.h"
#include "platform/pc/events.h"
#include "platform/pc/machine.h"
#include "platform/pc/signal_end.h"
#include "platform/pc/text.h"

// Runs a DOS program of the emulated PC in an external DOSBox process and carries its effects back
// into the PC. registerDosbox stores the settings and hooks in runInDosbox, which plans the
// drives, writes the hand-off files, scans the mounted disks, runs the process, then takes back
// disks, screen and exit code. Drive holds what each step needs to know about a disk, from
// planDrive through takeDisksBack, and Workspace ties the private folder's life to the call. A
// failure before the program has run comes back as a NotRun result with a reason, on which the
// shell stops its batch. Order matters: the first scan must precede the run, and write-back must
// precede the second scan.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using namespace dosbox;

const char ENGINE[] = "DOSBox";
const char INSTALL_HINT[] = "apt-get install dosbox";

// A partitioned copy of a bare volume: the volume starts on the second track.
constexpr uint64_t COPY_VOLUME_SECTOR = 63;
// With 63 sectors a track, a cylinder of the copy is 16 * 63 = 1008 sectors, or 516096 bytes. The
// partition entry and the mount geometry both derive from these constants, so they must change
// together.
constexpr unsigned COPY_HEADS = 16;
constexpr unsigned COPY_SECTORS = 63;
constexpr uint64_t SECTOR = 512;
// What the log keeps of DOSBox's own output.
enum { OUTPUT_LINES_MAX = 60 };

// Set by registerDosbox and read during a run; outcomeOf also takes the time limit for its message
// from here.
DosboxSettings settings;

// One drive of the PC as DOSBox gets it.
struct Drive {
    char letter = 0;
    std::string host;  // the PC's disk: folder or image
    bool image = false;
    Mount mount;               // what DOSBox mounts (the disk, or a copy of it)
    // takeDisksBack scans such a copy too, but only to say that something was written there.
    bool discarded = false;    // a copy whose changes go nowhere (write-protected)
    bool writtenBack = false;  // a copy of a bare volume, written back after
    DriveScan before;          // of what DOSBox mounts
};

// The private folder, removed with everything in it, by a signal that ends
// the run as well.
struct Workspace {
    // Stays empty until made() is called, and the destructor then has no folder to remove.
    std::string root;
    int signalSlot = -1;
    void made(const std::string& path) {
        root = path;
        signalSlot = signalEndAddFolder(
            root, "",
            "DOSBox's folder " + root + " could not be removed whole: what is left is there.");
    }
    // Each return of runInDosbox after the folder is made passes through here, so refusals clean
    // up as well. The error_code form of remove_all keeps a failed removal from throwing out of a
    // destructor.
    ~Workspace() {
        signalEndDropFolder(signalSlot);
        if (!root.empty()) {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    }
};

// Remarks that are not file operations go into the event record this way, under the program's
// path.
void note(const std::string& program, const std::string& text) {
    MachineEvent e;
    e.kind = EventKind::ProgramNote;
    e.text = program;
    e.detail = text;
    eventRecord(std::move(e));
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush comes before the state is tested, so that a full disk shows up as false here
    // instead of being lost when the stream closes. A file that did not open also ends as false.
    return static_cast<bool>(f.flush());
}

// The whole of a small file; false when it is not there.
bool readSmallFile(const std::string& path, std::string* bytes, size_t limit = 64 * 1024) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return false;
    }
    bytes->clear();
    char buffer[4096];
    // The last read usually comes up short and sets the stream's fail state; gcount still gives
    // the bytes it got, which are appended before the loop ends.
    while (f && bytes->size() < limit) {
        f.read(buffer, sizeof buffer);
        bytes->append(buffer, static_cast<size_t>(f.gcount()));
    }
    return true;
}

// The file in the private folder, whatever case DOSBox gave its name.
std::string privateFile(const std::string& folder, const char* name) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // Only the found name is put in upper case, so the name asked for must already be upper
        // case to match.
        if (upperAscii(entry.path().filename().string()) == name) {
            return entry.path().string();
        }
    }
    return "";
}

// Gives the absolute path with symbolic links resolved, or an empty string when the path does not
// resolve, which planDrive reports as a disk that is gone.
std::string realPath(const std::string& path) {
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : std::string();
}

// Low byte first, as the PC stores words: 0x1234 becomes 34 12. The string must already reach past
// at + 1, since nothing here makes it longer.
void putWord(std::string& b, size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void putLong(std::string& b, size_t at, uint32_t v) {
    putWord(b, at, v & 0xFFFF);
    putWord(b, at + 2, v >> 16);
}

// A CHS address as a partition entry holds it (cylinders past 1023 clipped).
void putChs(std::string& b, size_t at, uint64_t lba) {
    // Sectors count from 1, cylinders and heads from 0. The volume's start, sector 63, gives
    // cylinder 0, head 1, sector 1.
    uint64_t cylinder = lba / (COPY_HEADS * COPY_SECTORS);
    unsigned head = static_cast<unsigned>(lba / COPY_SECTORS % COPY_HEADS);
    unsigned sector = static_cast<unsigned>(lba % COPY_SECTORS) + 1;
    // The entry has ten bits for the cylinder. From sector 1024 * 1008 = 1032192 on, the highest
    // address that fits is stored, and the sector numbers at entry + 8 and entry + 12 carry the
    // true position.
    if (cylinder > 1023) {
        cylinder = 1023;
        head = COPY_HEADS - 1;
        sector = COPY_SECTORS;
    }
    b[at] = static_cast<char>(head);
    // The cylinder's top two bits share the byte with the sector. Cylinder 300 with sector 5 gives
    // 0x40 | 5 = 0x45 here and 300 & 0xFF = 44 in the next byte.
    b[at + 1] = static_cast<char>(sector | ((cylinder >> 2) & 0xC0));
    b[at + 2] = static_cast<char>(cylinder & 0xFF);
}

// The copy of a bare volume with a partition table in front of it.
bool partitionedCopy(const std::string& volume, const std::string& copy, Mount* mount,
                     std::string* why) {
    std::error_code ec;
    uint64_t bytes = fs::file_size(volume, ec);
    if (ec || bytes < SECTOR) {
        *why = "cannot read the disk image " + volume;
        return false;
    }
    uint64_t sectors = bytes / SECTOR;
    uint64_t cylinder = uint64_t{COPY_HEADS} * COPY_SECTORS;
    // Rounded up to whole cylinders, counting the 63 sectors in front. A volume of 40000 sectors
    // needs 40063, which makes 40 cylinders of 1008.
    uint64_t cylinders = (COPY_VOLUME_SECTOR + sectors + cylinder - 1) / cylinder;
    std::string mbr(SECTOR, '\0');
    // The first of the four partition entries starts at byte 446 of the boot record; the other
    // three stay zero, which marks them unused.
    size_t entry = 446;
    putChs(mbr, entry + 1, COPY_VOLUME_SECTOR);
    // Type 0x04 is FAT16 with fewer than 65536 sectors, 0x06 the larger FAT16. Both describe the
    // volume's own size, without the track in front.
    mbr[entry + 4] = static_cast<char>(sectors < 65536 ? 0x04 : 0x06);
    putChs(mbr, entry + 5, COPY_VOLUME_SECTOR + sectors - 1);
    putLong(mbr, entry + 8, static_cast<uint32_t>(COPY_VOLUME_SECTOR));
    putLong(mbr, entry + 12, static_cast<uint32_t>(sectors));
    mbr[510] = static_cast<char>(0x55);
    mbr[511] = static_cast<char>(0xAA);
    std::ifstream in(volume, std::ios::binary);
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out.write(mbr.data(), static_cast<std::streamsize>(mbr.size()));
    // Seeking past the end leaves sectors 1 to 62 as zeros and puts the volume's first sector at
    // byte 63 * 512 = 32256, the same shift writeBack uses when it reads the copy.
    out.seekp(static_cast<std::streamoff>(COPY_VOLUME_SECTOR * SECTOR));
    out << in.rdbuf();
    out.flush();
    if (!in || !out) {
        *why = "cannot copy the disk image " + volume + " for DOSBox";
        return false;
    }
    // The stream must be closed before the file is resized by path, so that no buffered data is
    // still on its way. The resize pads the image to the full cylinder count given to the mount.
    out.close();
    fs::resize_file(copy, cylinders * cylinder * SECTOR, ec);
    if (ec) {
        *why = "cannot copy the disk image " + volume + " for DOSBox";
        return false;
    }
    mount->kind = MountKind::HardDiskImage;
    mount->host = copy;
    mount->sectorsPerTrack = COPY_SECTORS;
    mount->heads = COPY_HEADS;
    mount->cylinders = static_cast<unsigned>(cylinders);
    return true;
}

// What changed in the copy goes back into the bare volume, block by block.
bool writeBack(const std::string& copy, const std::string& volume, std::string* why) {
    int from = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    int to = open(volume.c_str(), O_RDWR | O_CLOEXEC);
    bool ok = from >= 0 && to >= 0;
    std::vector<char> a(64 * 1024);
    std::vector<char> b(a.size());
    // The bare volume sets the pace: the loop ends when reading it gives 0 bytes, so the padding
    // behind the volume in the copy is never read back and the volume keeps its size.
    for (off_t at = 0; ok;) {
        ssize_t n = pread(to, b.data(), b.size(), at);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // The same stretch is read from the copy, 32256 bytes further on. A shorter answer means
        // that the copy no longer covers the volume, and the write-back stops there.
        ssize_t m = pread(from, a.data(), static_cast<size_t>(n),
                          at + static_cast<off_t>(COPY_VOLUME_SECTOR * SECTOR));
        if (m != n) {
            ok = false;
            break;
        }
        // Only blocks of up to 64 KB that differ are written. After a failure, the blocks already
        // written stay in the volume, and the caller gets the reason to note.
        if (std::memcmp(a.data(), b.data(), static_cast<size_t>(n)) != 0 &&
            pwrite(to, a.data(), static_cast<size_t>(n), at) != n) {
            ok = false;
            break;
        }
        at += n;
    }
    if (from >= 0) {
        close(from);
    }
    // An error can surface only at close, so the close of the written file counts towards success.
    if (to >= 0 && close(to) != 0) {
        ok = false;
    }
    if (!ok) {
        *why = "what DOSBox wrote could not all be put back into " + volume;
    }
    return ok;
}

// How DOSBox gets one drive of the PC.  False (with the reason) when it
// cannot get it as it is.
bool planDrive(const DriveProfile& p, const std::string& copies, Drive* d, std::string* why) {
    // The letter is set before any early return, because planDrives marks it as taken even for an
    // empty drive.
    d->letter = driveLetterOf(p.letter);
    // A floppy drive asks which of its disks is inserted, negative for none; other drives use
    // their first disk. A disk number outside the list leaves host empty, which planDrives takes
    // as an empty drive.
    int disk = p.floppy ? dosInsertedDisk(p.letter) : 0;
    if (disk < 0 || static_cast<size_t>(disk) >= p.disks.size()) {
        return true;  // an empty floppy drive: nothing to mount
    }
    d->host = realPath(p.disks[static_cast<size_t>(disk)]);
    struct stat st;
    if (d->host.empty() || stat(d->host.c_str(), &st) != 0) {
        *why = std::string("drive ") + p.letter + ": " + p.disks[static_cast<size_t>(disk)] +
               " is gone";
        return false;
    }
    d->image = S_ISREG(st.st_mode);
    // The list of write-protect flags may be shorter than the list of disks; a disk without a flag
    // counts as writable.
    bool locked = p.floppy && static_cast<size_t>(disk) < p.writeProtected.size() &&
                  p.writeProtected[static_cast<size_t>(disk)];
    d->mount.letter = d->letter;
    d->mount.host = d->host;
    std::error_code ec;
    // Drive A: gets copies/A.img for an image and copies/A for a folder. The name is used only for
    // a protected floppy or a bare volume.
    std::string copy = copies + "/" + std::string(1, d->letter) + (d->image ? ".img" : "");
    if (locked) {
        if (d->image) {
            fs::copy_file(d->host, copy, ec);
        } else {
            fs::copy(d->host, copy, fs::copy_options::recursive | fs::copy_options::skip_symlinks,
                     ec);
        }
        if (ec) {
            *why = std::string("cannot copy write-protected drive ") + p.letter + ": for DOSBox";
            return false;
        }
        // Only the mount is turned to the copy. The host field keeps naming the PC's own disk.
        d->mount.host = copy;
        d->discarded = true;
    }
    if (p.floppy) {
        d->mount.kind = d->image ? MountKind::FloppyImage : MountKind::FloppyFolder;
        return true;
    }
    if (!d->image) {
        d->mount.kind = MountKind::Folder;
        return true;
    }
    std::string reason;
    std::unique_ptr<fat::Storage> storage = fat::openFileStorage(d->host, &reason);
    fat::Geometry g;
    if (!storage || !fat::readGeometry(*storage, &g, &reason)) {
        *why = std::string("drive ") + p.letter + ": " + reason;
        return false;
    }
    // An offset of 0 means that the volume starts at the image's first sector, with no partition
    // table before it. The mount then points to the copy, and takeDisksBack has to return the
    // changes.
    if (g.volumeOffset == 0) {
        d->writtenBack = true;
        return partitionedCopy(d->host, copy, &d->mount, why);
    }
    // A geometry outside the usual CHS limits falls back to 63 sectors and 16 heads, which also
    // keeps the division below from meeting a zero.
    unsigned sectors = g.sectorsPerTrack >= 1 && g.sectorsPerTrack <= 63 ? g.sectorsPerTrack : 63;
    unsigned heads = g.heads >= 1 && g.heads <= 255 ? g.heads : 16;
    uint64_t cylinder = uint64_t{sectors} * heads * SECTOR;
    d->mount.kind = MountKind::HardDiskImage;
    d->mount.sectorsPerTrack = sectors;
    d->mount.heads = heads;
    // Rounded up so that a partial last cylinder is still within reach. With 63 sectors and 16
    // heads, an image of 33554432 bytes gives 66 cylinders, since 65 hold only 33546240.
    d->mount.cylinders = static_cast<unsigned>((storage->size() + cylinder - 1) / cylinder);
    return true;
}

// The scan looks at what DOSBox mounts, not at the PC's disk, so the scans before and after the
// run compare the same folder or image even when it is a copy.
DriveScan scanMounted(const Drive& d) {
    return d.mount.kind == MountKind::Folder || d.mount.kind == MountKind::FloppyFolder
               ? scanFolder(d.letter, d.mount.host)
               : scanImage(d.letter, d.mount.host);
}

std::string dateText(uint16_t date, uint16_t time) {
    char buf[32];
    // The date packs years since 1980, month and day into 7, 4 and 5 bits; the time packs hours,
    // minutes and two-second steps into 5, 6 and 5. Date 0x1C5C with time 0x645C reads 1994-02-28
    // 12:34:56.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9),
                  (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                  (time & 0x1F) * 2);
    return buf;
}

// The changes as file operations in the event record, as if the program had
// made them on the PC.
void recordChanges(const Drive& d, const std::vector<Change>& changes, const std::string& program) {
    for (const Change& c : changes) {
        MachineEvent e;
        e.kind = EventKind::FileOp;
        e.drive = d.letter;
        e.text = c.dosPath;
        // A file in a folder is named by its host path, a file in an image by the image that holds
        // it. The image named is the PC's own, even when DOSBox worked on a copy.
        e.host = d.image ? "" : c.state.host;
        e.image = d.image ? d.host : "";
        switch (c.kind) {
            case ChangeKind::FolderMade:
                e.op = FileOp::Mkdir;
                eventRecord(e);
                continue;
            case ChangeKind::FolderRemoved:
                // The removal of a directory goes in as a note, not as a file operation.
                note(program, "directory removed: " + c.dosPath);
                continue;
            case ChangeKind::Deleted:
                e.op = FileOp::Delete;
                eventRecord(e);
                continue;
            case ChangeKind::Made:
                e.op = FileOp::Create;
                eventRecord(e);
                break;
            // A rewritten file gets no Create, but shares the time and close events below with a
            // new one.
            case ChangeKind::Written:
                break;
        }
        if (c.state.date != 0) {
            // The time event is a copy, so that its detail does not carry over into the close
            // event made from e afterwards.
            MachineEvent time = e;
            time.op = FileOp::SetTime;
            time.detail = dateText(c.state.date, c.state.time);
            eventRecord(std::move(time));
        }
        e.op = FileOp::Close;
        e.answer = 1;  // written
        // This is the file's size after the run, not the number of bytes the program wrote.
        e.bytes = c.state.size;
        eventRecord(std::move(e));
    }
}

// What DOSBox said, line by line, for the log.
void recordOutput(const std::string& program, const std::string& output) {
    int lines = 0;
    int more = 0;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        std::string line = trimRight(output.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            // Blank lines are neither kept nor counted. Output with 75 non-blank lines gives 60
            // notes and then "... and 15 more lines".
            if (lines < OUTPUT_LINES_MAX) {
                note(program, std::string(ENGINE) + ": " + line);
                ++lines;
            } else {
                ++more;
            }
        }
        start = end + 1;
    }
    if (more > 0) {
        note(program, std::string(ENGINE) + ": ... and " + std::to_string(more) + " more lines");
    }
}

// Serves as the reason when DOSBox ended without an exit code. Line ends at the close of the
// output are dropped first, or the text after the last one would be empty.
std::string lastLine(const std::string& output) {
    std::string text = trimRight(output);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    size_t nl = text.find_last_of('\n');
    std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
    return trimRight(line);
}

// DOSBox's environment: the host's, with a HOME of its own and SDL's dummy
// audio (and video, without a window).
std::vector<std::string> engineEnvironment(const std::string& home, bool window) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string var = *e;
        // The host's own values are left out before new ones are added, so that no variable stands
        // twice. With a window, the host's SDL_VIDEODRIVER is kept.
        bool replaced = var.rfind("HOME=", 0) == 0 || var.rfind("SDL_AUDIODRIVER=", 0) == 0 ||
                        (!window && var.rfind("SDL_VIDEODRIVER=", 0) == 0);
        if (!replaced) {
            env.push_back(var);
        }
    }
    env.push_back("HOME=" + home);
    env.push_back("SDL_AUDIODRIVER=dummy");
    if (!window) {
        env.push_back("SDL_VIDEODRIVER=dummy");
    }
    return env;
}

// The shell prints this reason, records it and ends the batch, without touching the errorlevel.
ForeignRun notRun(const std::string& why) {
    ForeignRun r;
    r.outcome = ForeignRun::Outcome::NotRun;
    r.why = why;
    return r;
}

void takeScreenBack(const std::string& folder, const std::string& program) {
    std::string bytes;
    ScreenBack screen;
    std::string file = privateFile(folder, SCREEN_NAME);
    // A missing, unreadable or malformed screen file costs only the screen: the PC keeps the one
    // it had, and the program's exit code still counts.
    if (file.empty() || !readSmallFile(file, &bytes) || !readScreenBack(bytes, &screen)) {
        note(program, "its screen did not come back from DOSBox");
        return;
    }
    if (!fitsThePc(screen)) {
        note(program, "it left the screen in video mode " + std::to_string(screen.mode) + " (" +
                          std::to_string(screen.columns) + " by " + std::to_string(screen.rows) +
                          "), which the PC's 80 by 25 text screen cannot show");
        return;
    }
    // The copy has the fixed length of the PC's text screen, which is why the screen's mode and
    // size are checked first.
    std::memcpy(videoMemoryMutable(), screen.cells.data(), SCREEN_BYTES);
    // The window is set to the full screen before the cursor is placed, because conGotoXY counts
    // from the window's corner. The helper's position counts from 0, the console's from 1, hence
    // the added ones.
    conWindow(1, 1, SCREEN_COLS, SCREEN_ROWS);
    conGotoXY(screen.column + 1, screen.row + 1);
    conSetCursorType(screen.shape);
    if (machineFrontEnd() != nullptr) {
        machineFrontEnd()->refresh();
    }
}

// The drives DOSBox gets, and the letter of its private drive.  False (with
// the reason) when a drive cannot go over as it is, or no letter is free.
bool planDrives(const std::string& program, const std::string& copies, std::vector<Drive>* drives,
                char* privateLetter, std::string* why) {
    bool taken[26] = {};
    for (const DriveProfile& p : machineProfile().drives) {
        Drive d;
        if (!planDrive(p, copies, &d, why)) {
            return false;
        }
        // Marked before the check for an empty drive, so that the private drive cannot take the
        // letter of a floppy drive with no disk in it.
        taken[d.letter - 'A'] = true;
        if (d.host.empty()) {
            note(program, std::string("drive ") + d.letter + ": is empty and is not in DOSBox");
            continue;
        }
        drives->push_back(std::move(d));
    }
    *privateLetter = 0;
    // The search runs from Y down to D and takes the first free letter: with Y in use it gives X.
    // Z is left out because DOSBox keeps its own drive there, and A to C are not tried.
    for (char l = 'Y'; l >= 'D' && *privateLetter == 0; --l) {
        *privateLetter = taken[l - 'A'] ? 0 : l;
    }
    if (*privateLetter == 0) {
        *why = "it needs a drive letter the PC does not use";
        return false;
    }
    return true;
}

// The program's start as the PC stands now: environment, directories, screen.
Start startOf(const std::string& path, const std::string& tail, const std::vector<Drive>& drives) {
    Start start;
    start.program = path;
    start.tail = tail;
    start.environment = dosEnvironmentStrings();
    for (const Drive& d : drives) {
        char dir[128] = "";
        // A drive standing in its root directory gives an empty string and is not listed. The
        // drive number counts from 1 for A:, as 0 means the current drive.
        if (dosGetCurDir(d.letter - 'A' + 1, dir, sizeof dir) == 0 && dir[0] != '\0') {
            start.directories.push_back(std::string(1, d.letter) + ":\\" + dir);
        }
    }
    start.currentDrive = dosGetDrive();
    start.screen.assign(reinterpret_cast<const char*>(videoMemory()), SCREEN_BYTES);
    int col = 1;
    int row = 1;
    consoleCursorScreenPos(&col, &row);
    // The console counts from 1 and the hand-off from 0; takeScreenBack adds the one again on the
    // way back.
    start.cursorColumn = col - 1;
    start.cursorRow = row - 1;
    start.cursorShape = consoleCursorShape();
    return start;
}

// The private folder's files: configuration, start-up batch, helper, its data.
bool writeHandOff(const std::string& root, const std::string& run, const Plan& plan,
                  const std::vector<char>& letters, const Start& start, std::string* why) {
    std::string config;
    std::string data;
    // Both texts are built before the first file is written, and either step can refuse with its
    // own reason.
    if (!configText(plan, &config, why) || !helperData(start, plan.privateLetter, &data, why)) {
        return false;
    }
    std::string helper(reinterpret_cast<const char*>(KVRUN_IMAGE), KVRUN_IMAGE_SIZE);
    // The configuration goes beside the run folder, not into it, so it does not appear on the
    // private drive. The batch, the helper and its data do.
    if (!writeFile(root + "/dosbox.conf", config) ||
        !writeFile(run + "/" + BATCH_NAME, startBatch(plan.privateLetter, letters)) ||
        !writeFile(run + "/" + HELPER_NAME, helper) || !writeFile(run + "/" + DATA_NAME, data)) {
        *why = "its files cannot be written in " + root;
        return false;
    }
    return true;
}

void noteForeignNames(const std::string& program, const Drive& d) {
    // Uses the names found by the scan before the run, so it must be called after that scan.
    if (d.before.foreignNames.empty()) {
        return;
    }
    std::string names;
    for (const std::string& n : d.before.foreignNames) {
        names += (names.empty() ? "" : ", ") + cp437ToUtf8(n);
    }
    note(program, std::string("drive ") + d.letter + ": holds names outside ASCII (" + names +
                      "), which DOSBox shows as the host's UTF-8 bytes, not as the PC's code page "
                      "437 names");
}

// After DOSBox: the bare volumes get their changes back, the PC reads its
// disks afresh, and what changed on each drive goes in the record.
void takeDisksBack(const std::string& program, std::vector<Drive>* drives) {
    for (Drive& d : *drives) {
        std::string lost;
        // A failed write-back is noted and the work goes on, so that the other drives still get
        // their changes back.
        if (d.writtenBack && !writeBack(d.mount.host, d.host, &lost)) {
            note(program, lost);
        }
    }
    // This stands after the write-back, so that the PC's fresh reading of its disks finds the
    // volumes with the changes already in them.
    dosDisksChangedOutside();
    for (Drive& d : *drives) {
        std::vector<Change> changes = changesBetween(d.before, scanMounted(d));
        if (!d.discarded) {
            recordChanges(d, changes, program);
        } else if (!changes.empty()) {
            note(program, std::string("drive ") + d.letter +
                              ": is write-protected; what the program wrote there (" +
                              changes.front().dosPath + (changes.size() > 1 ? " and more" : "") +
                              ") was not kept");
        }
    }
}

// What the run came to, from the files the start-up batch and the helper
// left in the private folder.
ForeignRun outcomeOf(const std::string& program, const std::string& run, const ProcessRun& ran) {
    // The files are checked in the order in which a start can fail: a drive not mounted, then the
    // program not started, then the exit code.
    std::string text;
    std::string noDrive = privateFile(run, NODRIVE_NAME);
    if (!noDrive.empty() && readSmallFile(noDrive, &text)) {
        return notRun("DOSBox could not mount drive " + trimRight(trimLeft(text)) + ": for " +
                      program);
    }
    std::string noExec = privateFile(run, NOEXEC_NAME);
    if (!noExec.empty() && readSmallFile(noExec, &text) && text.size() >= 2) {
        // The helper's error is a word with its low byte first: the bytes 02 00 give DOS error 2.
        unsigned error = static_cast<unsigned char>(text[0]) |
                         static_cast<unsigned>(static_cast<unsigned char>(text[1])) << 8;
        return notRun("DOSBox could not start " + program + " (DOS error " + std::to_string(error) +
                      ")");
    }
    std::string exitFile = privateFile(run, EXIT_NAME);
    // Stays -1 when no exit file came back, so that a real exit code of 0 can be told from no
    // answer.
    int code = -1;
    if (!exitFile.empty() && readSmallFile(exitFile, &text)) {
        code = readExitCode(text);
    }
    MachineEvent end;
    end.kind = EventKind::ProgramEnd;
    end.text = program;
    end.host = ENGINE;
    ForeignRun result;
    // An exit code outranks the time limit: if the program ended and DOSBox was stopped only
    // afterwards, the program's own code counts.
    if (code >= 0) {
        takeScreenBack(run, program);
        result.outcome = ForeignRun::Outcome::Ended;
        result.code = code;
    } else if (ran.timedOut) {
        // 255: every IF ERRORLEVEL line of a batch file takes it for a failure.
        result.outcome = ForeignRun::Outcome::Stopped;
        result.code = 255;
        end.detail = "was stopped after " + std::to_string(settings.timeoutSeconds) +
                     " s in DOSBox, the time limit of --dosbox-timeout";
        // The batch goes on after a stop, so the reason is also written to the PC's standard
        // output.
        std::string line = program + " " + end.detail + "\r\n";
        dosStdWrite(1, line.data(), line.size());
    } else {
        std::string last = lastLine(ran.output);
        // This returns before the end event is recorded; ProgramEnd is kept for programs that
        // ended or were stopped at the limit.
        return notRun("DOSBox ended before " + program + " did" +
                      (last.empty() ? std::string() : " (DOSBox: " + last + ")"));
    }
    end.code = result.code;
    eventRecord(std::move(end));
    return result;
}

}  // namespace

DosboxSettings dosboxSettingsFor(bool enabled, const std::string& binary, unsigned timeoutSeconds,
                                 bool headless) {
    DosboxSettings s;
    s.enabled = enabled;
    // An empty name leaves the default binary of DosboxSettings in place.
    if (!binary.empty()) {
        s.binary = binary;
    }
    s.timeoutSeconds = timeoutSeconds;
    const char* display = std::getenv("DISPLAY");
    // A window needs a non-empty DISPLAY and no headless run; otherwise engineEnvironment gives
    // SDL its dummy video driver.
    s.window = !headless && display != nullptr && display[0] != '\0';
    return s;
}

// The settings are stored before the runner is set, since runInDosbox reads them on its first
// call. The runner is set even when DOSBox is turned off, so that the refusal can name the switch.
void registerDosbox(const DosboxSettings& s) {
    settings = s;
    setForeignProgramRunner(&runInDosbox);
}

ForeignRun runInDosbox(const std::string& path, const std::string& tail) {
    if (!settings.enabled) {
        return notRun(path + " is a DOS program: it runs in DOSBox, which --no-dosbox turned off");
    }
    std::string binary = findExecutable(settings.binary);
    if (binary.empty()) {
        return notRun(path + " is a DOS program, and running it needs DOSBox (" + INSTALL_HINT +
                      (settings.binary == "dosbox"
                           ? ""
                           : "; --dosbox " + settings.binary + " is no program") +
                      ")");
    }
    // Everything the PC holds back goes to the disks before DOSBox reads them.
    dosProgramEnd();

    const std::string refused = path + " cannot be handed to DOSBox: ";
    Workspace work;
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR counts only as an absolute path; otherwise the folder goes under /tmp. mkdtemp
    // replaces the six X's in place, so pattern then holds the folder's real name.
    std::string pattern =
        std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kinstall-dosbox-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        return notRun(refused + "no private folder under " +
                      fs::path(pattern).parent_path().string());
    }
    // From here on the folder is removed at each return and on an ending signal, so this comes
    // directly after its making.
    work.made(pattern);
    std::string run = work.root + "/run";
    std::string copies = work.root + "/copies";
    std::string home = work.root + "/home";
    std::error_code ec;
    for (const std::string& dir : {run, copies, home, work.root + "/capture"}) {
        fs::create_directory(dir, ec);
    }

    std::vector<Drive> drives;
    Plan plan;
    std::string why;
    if (!planDrives(path, copies, &drives, &plan.privateLetter, &why)) {
        return notRun(refused + why);
    }
    plan.privateFolder = run;
    plan.captures = work.root + "/capture";
    std::vector<char> letters;
    // Mounts and letters are filled in the same loop, so they keep the same drives in the same
    // order; empty drives are in neither.
    for (const Drive& d : drives) {
        plan.mounts.push_back(d.mount);
        letters.push_back(d.letter);
    }
    if (!writeHandOff(work.root, run, plan, letters, startOf(path, tail, drives), &why)) {
        return notRun(refused + why);
    }
    // Taken after the copies are made and just before the run, so that what differs afterwards is
    // put down to the program.
    for (Drive& d : drives) {
        d.before = scanMounted(d);
        noteForeignNames(path, d);
    }

    MachineEvent begin;
    begin.kind = EventKind::ProgramStart;
    begin.text = path;
    begin.detail = trimRight(trimLeft(tail));
    begin.host = ENGINE;
    eventRecord(begin);
    // The screen is brought up to date first, because the call below does not return until DOSBox
    // has ended or been stopped.
    if (machineFrontEnd() != nullptr) {
        machineFrontEnd()->refresh();
    }
    ProcessRun ran =
        runProcess(binary, {binary, "-conf", work.root + "/dosbox.conf"},
                   engineEnvironment(home, settings.window), work.root, settings.timeoutSeconds);
    // Nothing has run at this point, so the disks need no write-back and no second scan.
    if (!ran.started) {
        return notRun(path + " is a DOS program, and DOSBox (" + binary +
                      ") could not be started: " + ran.whyNotStarted);
    }
    recordOutput(path, ran.output);
    char cost[64];
    std::snprintf(cost, sizeof cost, "DOSBox ran %.2f s", ran.seconds);
    note(path, cost);
    // The disks come back before the outcome is judged, so what the program wrote is kept even
    // when it was stopped or gave no exit code, and its file events stand before the end event.
    takeDisksBack(path, &drives);
    return outcomeOf(path, run, ran);
}
