// The packer's checks that run the installer's own copy routines on an
// emulated PC: the disks of a set in a floppy drive, the destination a
// temporary hard disk.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "files/file.h"
#include "platform/dos/control.h"
#include "platform/dos/fat/fat_format.h"
#include "platform/dos/fat/fat_volume.h"
#include "platform/hostfile/host_file.h"
#include "platform/pc/machine.h"
#include "platform/pc/program_state.h"
#include "tools/packer.h"

namespace kvpack {

namespace fs = std::filesystem;

namespace {

// Owns a fresh folder on the host and deletes it with its contents when it goes out of scope. An
// empty path() means that the folder could not be made, so callers test it before use. Copying is
// ruled out because two owners would both delete the same folder.
class TemporaryFolder {
   public:
    TemporaryFolder() {
        std::string templ = (fs::temp_directory_path() / "kvpack-XXXXXX").string();
        // mkdtemp replaces the X characters in the string's own buffer, so templ holds the real
        // name only after the call succeeds.
        if (mkdtemp(templ.data())) {
            path_ = templ;
        }
    }
    ~TemporaryFolder() {
        // The overload that takes an error code reports a failed removal there instead of throwing
        // out of the destructor.
        std::error_code ec;
        if (!path_.empty()) {
            fs::remove_all(path_, ec);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }

   private:
    std::string path_;
};

DriveProfile hardDisk(char letter, const std::string& folder) {
    DriveProfile d;
    d.letter = letter;
    d.disks = {folder};
    return d;
}

// Sets up the emulated PC that the dos calls and copy routines then work on. They take no machine
// argument, so each check must boot with its own drives before using them. The program state is
// reset only once the machine is up.
bool boot(const std::vector<DriveProfile>& drives, std::string* error) {
    MachineProfile p;
    p.drives = drives;
    p.currentDrive = 'C';
    dosClearFaults();
    if (!machineBoot(p, error)) {
        return false;
    }
    programStateResetAll();
    return true;
}

// Meant for positive results only: runCopy's -1 comes with its own message. Any code other than
// COPY_DAMAGED_SOURCE is reported as a write failure.
const char* copyFailure(int result) {
    return result == COPY_DAMAGED_SOURCE ? "the stream is damaged"
                                         : "the destination could not be written";
}

// The copy routines end the program (dosExit) in a few cases; a check
// reports that as a failure instead of ending the tool.
int runCopy(const FileListEntry& r, std::string* error) {
    // Both routines read from drive A and write to drive C, and their result is passed on as it
    // is, with 0 taken as success by the callers. A caught exit becomes -1 with the error already
    // filled in, so callers must not overwrite the message for a negative result.
    try {
        if (r.isCompressed) {
            return copyCompressedFile("A:\\", r.sourceName, "C:\\", r.destName, r.isContinuation,
                                      nullptr);
        }
        return copyPlainFile("A:\\", r.sourceName, "C:\\", r.destName, nullptr);
    } catch (const ProgramExit& e) {
        *error = std::string(r.sourceName) + ": the copy ended the program with exit code " +
                 std::to_string(e.code);
        return -1;
    }
}

uint64_t hostSize(const fs::path& p) {
    // A file that is missing or cannot be measured counts as 0 bytes, so callers can ask about an
    // output that does not exist yet.
    std::error_code ec;
    uint64_t n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

bool checkCapacity(const fs::path& disk, const DiskGeometry& g, std::ostringstream& report,
                   std::string* error) {
    uint64_t clusters = 0;
    unsigned entries = 0;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(disk, ec)) {
        ++entries;
        if (item.is_regular_file()) {
            // Each file takes whole clusters, so its size is rounded up: with 1,024-byte clusters,
            // 1,025 bytes take 2 and an empty file takes none. Subfolders count as entries but add
            // no clusters.
            clusters += (item.file_size() + g.clusterBytes - 1) / g.clusterBytes;
        }
    }
    // A folder that cannot be opened gives an empty iteration, so the failure shows up here and
    // not inside the loop.
    if (ec) {
        *error = "cannot read " + disk.string();
        return false;
    }
    report << disk.string() << ": " << entries << " files, " << clusters << " of " << g.clusters
           << " clusters\n";
    // Either limit can be the one that is hit: many tiny files may use up the root directory while
    // clusters are still free. The report line is already written, so it shows the numbers that
    // broke the limit.
    if (clusters > g.clusters || entries > g.rootEntries) {
        *error = disk.string() + " holds more than a " + g.name + " disk";
        return false;
    }
    return true;
}

// An image of the set's format, with what its files take.
bool checkImage(const fs::path& disk, const DiskGeometry& g, std::ostringstream& report,
                std::string* error) {
    std::string why;
    auto v = fat::Volume::mount(fat::openFileStorage(disk.string(), &why), &why);
    if (!v) {
        *error = disk.string() + ": " + why;
        return false;
    }
    const fat::Geometry& geo = v->geometry();
    // The image must match the format named for the set, not merely be mountable. Sectors are
    // taken as 512 bytes, so 2 sectors per cluster match a clusterBytes of 1,024.
    if (geo.clusterCount != g.clusters || geo.sectorsPerCluster * 512 != g.clusterBytes) {
        *error = disk.string() + " is not a " + g.name + " disk";
        return false;
    }
    std::vector<fat::Entry> entries;
    if (v->list({}, &entries) != fat::Result::Ok) {
        *error = disk.string() + ": the root directory cannot be read";
        return false;
    }
    report << disk.string() << ": " << entries.size() << " files, "
           << geo.clusterCount - v->freeClusters() << " of " << g.clusters << " clusters\n";
    return true;
}

// Reads the list through the emulated DOS from the set's first disk, as the copies do, so boot
// must have run with the set in drive A.
bool readFileList(std::vector<FileListEntry>* records, std::string* error) {
    std::vector<uint8_t> image;
    dosInsertDisk('A', 0);
    int h = dosOpen("A:\\KV.001", DOS_READ);
    if (h < 0) {
        *error = "no KV.001 on disk 1";
        return false;
    }
    char buf[4096];
    int n;
    while ((n = dosRead(h, buf, sizeof buf)) > 0) {
        image.insert(image.end(), buf, buf + n);
    }
    // The loop ends on 0 at the end of the file or on a negative value for a failed read. n keeps
    // that value, so the handle can be closed before the two cases are told apart.
    dosClose(h);
    if (n < 0) {
        *error = "KV.001 on disk 1 cannot be read";
        return false;
    }
    return parseFileList(image, records, error);
}

// Checks a set from the outside in: the disks found, what each holds, then the copying of each
// record in KV.001 to a temporary drive C. Records run in list order because a continuation
// appends to what earlier records wrote. The first fault stops the check with its message in
// error, while report keeps the lines gathered so far.
bool verifySet(const fs::path& setDir, int set, std::ostringstream& report, std::string* error) {
    DiskSet disks;
    if (!readDiskSet(setDir.string(), set, &disks, error)) {
        return false;
    }
    DiskGeometry g;
    floppyGeometry(disks.format, &g);
    for (const std::string& disk : disks.disks) {
        if (!(disks.images ? checkImage(disk, g, report, error)
                           : checkCapacity(disk, g, report, error))) {
            return false;
        }
    }
    TemporaryFolder dest;
    DriveProfile floppy;
    floppy.letter = 'A';
    floppy.floppy = true;
    // An image gives its own geometry; a folder takes the drive's format.
    floppy.format = disks.images ? "" : g.name;
    floppy.disks = disks.disks;
    if (dest.path().empty() || !boot({floppy, hardDisk('C', dest.path())}, error)) {
        return false;
    }
    std::vector<FileListEntry> records;
    if (!readFileList(&records, error)) {
        return false;
    }
    // Maps each destination name to the size it should have after all the records, which may come
    // from several pieces.
    std::map<std::string, uint64_t> expected;
    for (const FileListEntry& r : records) {
        int disk = Distribution::diskOf(r, set);
        std::string name = r.sourceName;
        // The list counts disks from 1 and dosInsertDisk from 0. This range check keeps disk - 1
        // within the disks given to the floppy drive.
        if (disk < 1 || disk > static_cast<int>(disks.disks.size())) {
            *error = name + ": disk number " + std::to_string(disk) + " in the " + g.name +
                     " set, which has " + std::to_string(disks.disks.size()) + " disks";
            return false;
        }
        dosInsertDisk('A', disk - 1);
        DosFileStatus st;
        std::string dosPath = "A:\\" + name;
        if (dosFileStatus(dosPath.c_str(), &st) != 0 || st.isDirectory) {
            *error =
                name + " is not on disk " + std::to_string(disk) + " of the " + g.name + " set";
            return false;
        }
        // Comparing the source size before copying tells a wrong file on the disk apart from a
        // copy that goes wrong.
        if (st.size != r.sourceSize) {
            *error = name + " is " + std::to_string(st.size) + " bytes, KV.001 says " +
                     std::to_string(r.sourceSize);
            return false;
        }
        fs::path out = fs::path(dest.path()) / r.destName;
        // Only a compressed continuation adds to its output; any other record is expected to write
        // the file anew, so nothing is subtracted for it. If 1,000 bytes are there and a
        // continuation brings the file to 1,500, written is 500.
        bool appends = r.isCompressed && r.isContinuation;
        uint64_t before = appends ? hostSize(out) : 0;
        int result = runCopy(r, error);
        if (result < 0) {
            return false;
        }
        if (result != 0) {
            *error = name + ": " + copyFailure(result);
            return false;
        }
        uint64_t written = hostSize(out) - before;
        if (written != r.installedSize) {
            *error = name + " gives " + std::to_string(written) + " bytes, KV.001 says " +
                     std::to_string(r.installedSize);
            return false;
        }
        // A fresh record restarts the total and a continuation adds to it: 1,000 followed by a
        // continuation of 500 gives 1,500.
        expected[r.destName] = (appends ? expected[r.destName] : 0) + r.installedSize;
        report << g.name << " disk " << disk << ": " << name << " -> " << r.destName << ", "
               << written << " bytes\n";
    }
    // The sizes above were taken right after each copy. Measuring again at the end also catches a
    // later copy that changed a file finished earlier.
    for (const auto& [name, size] : expected) {
        uint64_t got = hostSize(fs::path(dest.path()) / name);
        if (got != size) {
            *error = name + " is " + std::to_string(got) + " bytes once installed, expected " +
                     std::to_string(size);
            return false;
        }
    }
    return true;
}

}  // namespace

// Fills s with the set's disk paths in order and its format. set must be a valid index into
// DEFAULT_FORMAT. On failure s may be partly filled and should not be used.
bool readDiskSet(const std::string& setDir, int set, DiskSet* s, std::string* error) {
    fs::path dir(setDir);
    s->set = set;
    s->disks.clear();
    // A set of folders, or of images when there are no folders.
    s->images = !fs::is_directory(dir / diskFileName(1, false)) &&
                fs::is_regular_file(dir / diskFileName(1, true));
    for (int disk = 1; disk <= DISK_NUMBER_MAX; ++disk) {
        fs::path p = dir / diskFileName(disk, s->images);
        // Numbering must run without gaps from 1: with disks 1, 2 and 4 present, the set has two
        // disks.
        if (s->images ? !fs::is_regular_file(p) : !fs::is_directory(p)) {
            break;
        }
        s->disks.push_back(p.string());
    }
    if (s->disks.empty()) {
        *error = "missing disk folder " + (dir / diskFileName(1, false)).string();
        return false;
    }
    // The format comes from the format file if there is one, then from the geometry of the first
    // image, then from the default. source follows that choice so that a fault names the place the
    // format came from.
    fs::path formatFile = dir / SET_FORMAT_FILE;
    std::string source = formatFile.string();  // what tells the format
    std::error_code ec;
    if (fs::exists(formatFile, ec)) {
        std::vector<uint8_t> text;
        if (!readHostFile(formatFile.string(), &text, error)) {
            return false;
        }
        s->format.assign(text.begin(), text.end());
        // Cuts trailing blanks and line ends. If the text holds nothing else, find_last_not_of
        // returns npos, and adding 1 wraps to 0, so the whole string is erased.
        s->format.erase(s->format.find_last_not_of(" \t\r\n") + 1);
    } else if (s->images) {
        std::string why;
        auto v = fat::Volume::mount(fat::openFileStorage(s->disks.front(), &why), &why);
        const FloppyFormat* f = v ? fat::floppyFormatOf(v->geometry()) : nullptr;
        if (!f) {
            *error = s->disks.front() + ": " + (v ? "not a floppy image" : why);
            return false;
        }
        s->format = f->name;
        source = s->disks.front();
    } else {
        // A set from before the format was written down has the set's first format.
        s->format = DEFAULT_FORMAT[set];
        source = dir.string();
    }
    // Whatever told the format, it still has to be one that this set accepts; an empty fault means
    // that it is.
    std::string fault = setFormatFault(set, s->format);
    if (!fault.empty()) {
        *error = source + ": " + fault;
        return false;
    }
    return true;
}

// The stream's folder is drive A and the output's drive C, each file reached
// through an 8.3 alias whatever its own name, so the decompressing copy reads
// and writes the host files themselves.  The output comes into being under a
// fresh name beside its final one and takes that name once it is complete.
bool expandStream(const std::string& streamPath, const std::string& outPath, std::string* error,
                  bool* refused) {
    hostfile::Fault fault;
    std::string target;
    // Used only after a hostfile check has filled in fault. Other failures leave *refused
    // untouched, so a caller that passes it should set it beforehand.
    auto refusal = [&](const std::string& message) {
        *error = message + ": " + fault.why;
        if (refused) {
            *refused = fault.refused;
        }
        return false;
    };
    if (!hostfile::checkReadable(streamPath, HOST_FILE_LIMIT, &fault)) {
        return refusal("cannot read " + streamPath);
    }
    if (!hostfile::finalName(outPath, &target, &fault)) {
        return refusal("cannot write " + outPath);
    }
    std::error_code ec;
    // Resolving links first makes the parent folder and file name those of the real file, which is
    // what drive A and its alias need.
    fs::path in = fs::canonical(streamPath, ec);
    struct stat inSt;
    if (ec || stat(in.c_str(), &inSt) != 0) {
        *error = "cannot read " + streamPath;
        return false;
    }
    fs::path out = fs::absolute(target, ec);
    if (ec) {
        *error = "cannot write " + outPath;
        return false;
    }
    struct stat outSt;
    // Comparing device and inode finds the same file under another spelling or a hard link, which
    // comparing paths would miss. If the output does not exist yet, stat fails and there is
    // nothing to compare.
    if (stat(out.c_str(), &outSt) == 0 && outSt.st_dev == inSt.st_dev &&
        outSt.st_ino == inSt.st_ino) {
        *error = outPath + " is the stream itself";
        return false;
    }
    fs::path outDir = out.parent_path();
    // The process number keeps two runs at the same time from sharing a name. The file stays in
    // the output's own folder, so the later rename does not cross file systems.
    std::string partName = "." + out.filename().string() + ".kvpack-" + std::to_string(getpid());
    fs::path part = outDir / partName;
    DriveProfile source = hardDisk('A', in.parent_path().string());
    source.aliases = {{"STREAM.Z", in.filename().string()}};
    DriveProfile destination = hardDisk('C', outDir.string());
    destination.aliases = {{"OUT.BIN", partName}};
    if (!boot({source, destination}, error)) {
        return false;
    }
    // The zeroed record leaves isContinuation clear, so the stream is expanded as a complete file
    // and not appended.
    FileListEntry r{};
    std::snprintf(r.sourceName, sizeof r.sourceName, "STREAM.Z");
    std::snprintf(r.destName, sizeof r.destName, "OUT.BIN");
    r.isCompressed = 1;
    int result = runCopy(r, error);
    // Judged again just before the rename, which would replace whatever
    // took the name meanwhile.
    if (result == 0 && (!hostfile::finalName(out.string(), &target, &fault) ||
                        std::rename(part.c_str(), out.c_str()) != 0)) {
        *error = "cannot write " + outPath + (fault.why.empty() ? "" : ": " + fault.why);
        // Turns the failed rename into a negative result, so the cleanup below removes the part
        // file but keeps the message just written.
        result = -1;
    }
    if (result != 0) {
        // Runs for every failed copy, so no half-written output stays behind; if the part was
        // never created, unlink does nothing.
        unlink(part.c_str());
        if (result > 0) {
            *error = streamPath + ": " + copyFailure(result);
        }
        return false;
    }
    return true;
}

// Accepts either a folder with both sets or a single set's own folder. The report is also handed
// over when a set fails its check, but not when dir is rejected before any check begins.
bool verifyDistribution(const std::string& dir, std::string* report, std::string* error) {
    std::ostringstream r;
    fs::path root(dir);
    bool ok = true;
    fs::path small = root / setName(SMALL_SET);
    fs::path large = root / setName(LARGE_SET);
    if (fs::is_directory(small) && fs::is_directory(large)) {
        // The large set is checked only if the small one passes, so error holds the first fault.
        ok = verifySet(small, SMALL_SET, r, error) && verifySet(large, LARGE_SET, r, error);
    } else if (fs::is_directory(root / diskFileName(1, false)) ||
               fs::is_regular_file(root / diskFileName(1, true))) {
        // The set is told by its folder's name, so a path such as "." must be made absolute first.
        // Normalizing can leave a trailing slash, as in /sets/small/, whose filename is empty; the
        // parent path then ends in small.
        std::string name = fs::absolute(root).lexically_normal().filename().string();
        if (name.empty()) {
            name = fs::absolute(root).lexically_normal().parent_path().filename().string();
        }
        int set = setNamed(name);
        if (set < 0) {
            *error = dir + ": a disk set folder is named small or large";
            return false;
        }
        ok = verifySet(root, set, r, error);
    } else {
        *error = dir + " holds neither small/ and large/ nor disk1/ (or disk1.img)";
        return false;
    }
    *report = r.str();
    return ok;
}

}  // namespace kvpack
