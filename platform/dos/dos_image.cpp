// A disk that is a FAT image file: its files, directories and free space are
// those of the fat::Volume inside it, mounted on the first call that needs
// it.
//
// What holds between calls:
// - The geometry comes from the image's boot sector, whatever format the
//   drive was given.  An image that does not mount (no usable boot sector)
//   is tried again on every call, so that a retry after the user mended the
//   file sees it; the critical error it raises carries the reason in the
//   machine's record.
// - File data goes to the image at once, into clusters the file owns; the
//   volume keeps the table and the directory entries it changed in memory
//   and writes them when a file closes, when the disk leaves the drive and
//   when the program ends.  Each such flush ends with the image synced to
//   the host's disk, when anything was written since the last sync; a sync
//   that fails is a write fault, as a host write that fails is.
// - A mount is let go only when no file on it is open and it owes the host
//   nothing, as the disk goes back into its drive: what happened to the
//   image file while the disk was out is then read afresh.
// - An image that cannot be read (damaged structures, a host read error) or
//   written raises the critical error as a bad floppy does; retry waits for
//   the disk to be in its drive and runs the operation again on the image
//   file as it is then (the user may have mended or replaced it meanwhile):
//   the volume is mounted afresh, unless it still holds changes it could not
//   write, and the open files are opened again by their names.
//
// A kill at any host write leaves at worst clusters that no directory entry
// reaches: a flush writes the table with only formerly free entries changed
// (new chains that nothing reaches yet), then the directory sectors, then
// the whole table, and a cluster freed is never handed out again before the
// flush that frees it on the image.  Only a disk too full to move a file
// onto fresh clusters can be left with a chain longer than its file.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "platform/dos/dos_internal.h"
#include "platform/dos/fat/fat_volume.h"

namespace dosi {

namespace {

// Larger than any image whose files are read aside whole.
constexpr size_t IMAGE_LIMIT = 64u << 20;

int criticalCodeFor(fat::Result r, bool mounted, bool writing) {
    if (!mounted) {
        return CRIT_ERR_GENERAL;  // no boot sector DOS can use: an unformatted disk
    }
    switch (r) {
        case fat::Result::WriteProtected:
            return CRIT_ERR_WRITE_PROTECT;
        case fat::Result::Damaged:
            return CRIT_ERR_READ_FAULT;
        case fat::Result::IoError:
            return writing ? CRIT_ERR_WRITE_FAULT : CRIT_ERR_READ_FAULT;
        default:
            return -1;
    }
}

int dosErrorFor(fat::Result r) {
    switch (r) {
        case fat::Result::NotFound:
            return DOSERR_FILE_NOT_FOUND;
        case fat::Result::PathNotFound:
            return DOSERR_PATH_NOT_FOUND;
        default:
            return DOSERR_ACCESS_DENIED;
    }
}

// The image file as the volume reads and writes it, and its sync.  The
// second descriptor, opened beside the volume's own, is told of every host
// write error on the file since then.
class ImageFile final : public fat::Storage {
   public:
    ImageFile(std::unique_ptr<fat::Storage> file, int syncFd)
        : file_(std::move(file)), syncFd_(syncFd) {}
    ~ImageFile() override {
        if (syncFd_ >= 0) {
            ::close(syncFd_);
        }
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool read(uint64_t offset, void* buffer, size_t count) override {
        return file_->read(offset, buffer, count);
    }
    bool write(uint64_t offset, const void* buffer, size_t count) override {
        written_ = true;
        return file_->write(offset, buffer, count);
    }
    uint64_t size() const override { return file_->size(); }
    bool writable() const override { return file_->writable(); }

    // What was written since the last sync reaches the host's disk; false
    // when the host could not put it there.
    bool sync(int drive) {
        if (!written_) {
            return true;
        }
        if (!hostSync(drive, syncFd_)) {
            return false;
        }
        written_ = false;
        return true;
    }

   private:
    std::unique_ptr<fat::Storage> file_;
    int syncFd_;
    bool written_ = false;
};

class ImageDisk final : public Disk {
   public:
    using Disk::Disk;

    int open(const DosPath& path, int access, int* file) override;
    int create(const DosPath& path, unsigned attributes, int* file) override;
    int status(const DosPath& path, DosFileStatus* out) override;
    int directory(const DosPath& path) override;
    int names(const std::vector<std::string>& dir, std::set<std::string>* out) override;
    int makeDirectory(const DosPath& path) override;
    int remove(const DosPath& path) override;
    int rename(const DosPath& from, const DosPath& to) override;

    int read(int file, uint64_t pos, void* buffer, unsigned count) override;
    int write(int file, uint64_t pos, const void* buffer, unsigned count) override;
    int setSize(int file, uint64_t size) override;
    int64_t size(int file) override {
        int n = numberOf(file);
        return n >= 0 ? volume_->fileSize(n) : 0;
    }
    int fileTime(int file, unsigned* date, unsigned* time) override;
    int setFileTime(int file, unsigned date, unsigned time) override;
    void settle(int) override {}  // the volume writes a file at its close
    int close(int file) override;
    void drop(int file) override;

    bool freeSpace(DiskFree* info) override;
    bool flush() override { return !volume_ || flushImage(*volume_) == fat::Result::Ok; }
    void forget() override;

    std::string hostPath(const std::vector<std::string>&) override { return ""; }
    std::string imagePath() const override { return host_; }
    bool reaches(const std::vector<std::string>&, std::vector<std::string>*) override {
        return false;  // an image holds no links
    }
    AsideRead readAside(const std::vector<std::string>& parts, size_t limit,
                        std::string* text) override;

   private:
    enum class Media { Done, Failed, Ignored };

    // A file DOS has open on the disk, as it is opened again on a fresh mount.
    struct OpenFile {
        bool used = false;
        fat::Path path;
        bool writing = false;
        bool timeSet = false;
        uint16_t date = 0;
        uint16_t time = 0;
        int number = -1;  // the volume's; -1 when the volume now mounted lacks it
    };

    // The mounted volume's number for a file DOS has open, or -1.
    int numberOf(int file) const {
        return volume_ && file >= 0 && file < static_cast<int>(files_.size()) ? files_[file].number
                                                                              : -1;
    }
    // Runs op on the file's number, on the volume the caller just mounted: a
    // file that volume lacks is unreadable media.
    template <class Op>
    fat::Result onFile(int file, Op&& op) {
        int n = numberOf(file);
        return n < 0 ? fat::Result::Damaged : op(n);
    }
    int keepOpen(const fat::Path& path, bool writing, int number) {
        size_t slot = 0;
        while (slot < files_.size() && files_[slot].used) {
            ++slot;
        }
        if (slot == files_.size()) {
            files_.emplace_back();
        }
        files_[slot] = OpenFile{true, path, writing, false, 0, 0, number};
        return static_cast<int>(slot);
    }
    void letGo(int file) {
        if (file >= 0 && file < static_cast<int>(files_.size())) {
            files_[file] = OpenFile();
        }
    }

    fat::Volume* mount() {
        if (!volume_) {
            std::string why;
            std::unique_ptr<fat::Storage> file = fat::openFileStorage(host_, &why);
            if (!file) {
                unusable_ = "the image " + host_ + " cannot be opened";
            } else {
                auto image = std::make_unique<ImageFile>(
                    std::move(file), ::open(host_.c_str(), O_RDONLY | O_CLOEXEC));
                ImageFile* kept = image.get();
                volume_ = fat::Volume::mount(std::move(image), &why);
                image_ = volume_ ? kept : nullptr;
                unusable_ =
                    volume_ ? "" : "the image " + host_ + " is no disk the PC can read: " + why;
            }
            for (OpenFile& f : files_) {
                f.number = -1;
                if (f.used && volume_ &&
                    volume_->open(f.path, f.writing, &f.number) != fat::Result::Ok) {
                    f.number = -1;
                }
                if (f.number >= 0 && f.timeSet) {
                    volume_->setFileTime(f.number, f.date, f.time);
                }
            }
        }
        return volume_.get();
    }

    // Lets the volume go, so that the next call mounts the image file as it
    // is then.  A volume that could not write or sync what it holds stays:
    // a fresh one would not know it is owed to the host.
    void remount() {
        if (volume_ && flushImage(*volume_) != fat::Result::Ok) {
            return;
        }
        volume_.reset();
        image_ = nullptr;
    }

    // The disk's place in its drive, for waiting until it is in.
    int place() const {
        const Drive& d = drives[drive_];
        for (size_t i = 0; i < d.disks.size(); ++i) {
            if (d.disks[i].get() == this) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // The volume's flush, and then the image's sync.
    fat::Result flushImage(fat::Volume& v) { return synced(v.flush()); }
    fat::Result synced(fat::Result r) {
        if (r == fat::Result::Ok && image_ && !image_->sync(drive_)) {
            return fat::Result::IoError;
        }
        return r;
    }

    // Runs op on the mounted volume, raising the critical error while the
    // media fails it and the handler answers retry.  Done gives op's result;
    // Failed and Ignored set the DOS error.  A template, so that the read and
    // write path builds no callable of its own.
    template <class Op>
    Media onVolume(bool writing, Op&& op, fat::Result* result) {
        for (;;) {
            fat::Volume* v = mount();
            fat::Result r = v ? op(*v) : fat::Result::Damaged;
            int code = criticalCodeFor(r, v != nullptr, writing);
            if (code < 0) {
                *result = r;
                return Media::Done;
            }
            switch (askCriticalHandler(drive_, code, writing, v ? "" : unusable_, host_)) {
                case CRIT_RETRY: {
                    Ready ready = awaitReady(drive_, place(), writing);
                    if (ready != Ready::Yes) {
                        return ready == Ready::Ignore ? Media::Ignored : Media::Failed;
                    }
                    remount();
                    continue;
                }
                case CRIT_IGNORE:
                    setError(DOSERR_WRITE_PROTECT + code);
                    return Media::Ignored;
                case CRIT_ABORT:
                    dosExit(0);
                default:
                    setError(DOSERR_WRITE_PROTECT + code);
                    return Media::Failed;
            }
        }
    }

    // A name service: 0, or -1 with the DOS error set.
    template <class Op>
    int call(bool writing, Op&& op) {
        fat::Result r = fat::Result::Ok;
        if (onVolume(writing, op, &r) != Media::Done) {
            return -1;
        }
        return r == fat::Result::Ok ? 0 : failWith(dosErrorFor(r));
    }

    std::unique_ptr<fat::Volume> volume_;
    ImageFile* image_ = nullptr;   // the volume's storage
    std::vector<OpenFile> files_;  // by DOS's number for the file
    std::string unusable_;         // why the image did not mount, the last time it was tried
};

int ImageDisk::open(const DosPath& path, int access, int* file) {
    if (path.parts.empty()) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    bool writing = access != DOS_READ;
    return call(writing, [&](fat::Volume& v) {
        int n = -1;
        fat::Result r = v.open(path.parts, writing, &n);
        if (r == fat::Result::Ok) {
            *file = keepOpen(path.parts, writing, n);
        }
        return r;
    });
}

int ImageDisk::create(const DosPath& path, unsigned attributes, int* file) {
    if (path.parts.empty()) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    uint8_t kept = static_cast<uint8_t>(attributes & 0x07);
    return call(true, [&](fat::Volume& v) {
        int n = -1;
        fat::Result r = v.create(path.parts, kept, &n);
        if (r == fat::Result::Ok) {
            *file = keepOpen(path.parts, true, n);
        }
        return r;
    });
}

int ImageDisk::status(const DosPath& path, DosFileStatus* out) {
    fat::Entry e;
    if (call(false, [&](fat::Volume& v) { return v.stat(path.parts, &e); })) {
        return -1;
    }
    out->isDirectory = (e.attributes & fat::ATTR_DIRECTORY) != 0;
    out->readOnly = (e.attributes & fat::ATTR_READONLY) != 0;
    out->size = out->isDirectory ? 0 : e.size;
    return 0;
}

int ImageDisk::directory(const DosPath& path) {
    fat::Entry e;
    if (call(false, [&](fat::Volume& v) { return v.stat(path.parts, &e); })) {
        if (dosLastError() == DOSERR_FILE_NOT_FOUND) {
            setError(DOSERR_PATH_NOT_FOUND);
        }
        return -1;
    }
    return (e.attributes & fat::ATTR_DIRECTORY) ? 0 : failWith(DOSERR_PATH_NOT_FOUND);
}

int ImageDisk::names(const std::vector<std::string>& dir, std::set<std::string>* out) {
    std::vector<fat::Entry> entries;
    if (call(false, [&](fat::Volume& v) { return v.list(dir, &entries); })) {
        return -1;
    }
    for (const fat::Entry& e : entries) {
        out->insert(e.name);
    }
    return 0;
}

int ImageDisk::makeDirectory(const DosPath& path) {
    if (path.parts.empty()) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    return call(true, [&](fat::Volume& v) { return v.makeDirectory(path.parts); });
}

int ImageDisk::remove(const DosPath& path) {
    if (path.parts.empty()) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    return call(true, [&](fat::Volume& v) { return v.remove(path.parts); });
}

int ImageDisk::rename(const DosPath& from, const DosPath& to) {
    if (from.parts.empty() || to.parts.empty()) {
        return failWith(from.parts.empty() ? DOSERR_FILE_NOT_FOUND : DOSERR_PATH_NOT_FOUND);
    }
    return call(true, [&](fat::Volume& v) { return v.rename(from.parts, to.parts); });
}

int ImageDisk::read(int file, uint64_t pos, void* buffer, unsigned count) {
    uint32_t done = 0;
    uint32_t at = pos > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(pos);
    fat::Result r = fat::Result::Ok;
    Media m = onVolume(
        false,
        [&](fat::Volume& v) {
            return onFile(file, [&](int n) { return v.read(n, at, buffer, count, &done); });
        },
        &r);
    if (m != Media::Done) {
        return m == Media::Ignored ? 0 : -1;
    }
    return r == fat::Result::Ok ? static_cast<int>(done) : failWith(DOSERR_READ_FAULT);
}

int ImageDisk::write(int file, uint64_t pos, const void* buffer, unsigned count) {
    if (pos > 0xFFFFFFFFu) {
        return 0;  // past what a FAT file can hold
    }
    uint32_t at = static_cast<uint32_t>(pos);
    uint32_t done = 0;
    fat::Result r = fat::Result::Ok;
    Media m = onVolume(
        true,
        [&](fat::Volume& v) {
            return onFile(file, [&](int n) { return v.write(n, at, buffer, count, &done); });
        },
        &r);
    if (m != Media::Done) {
        return m == Media::Ignored ? 0 : -1;
    }
    if (r == fat::Result::DiskFull) {
        return 0;
    }
    return r == fat::Result::Ok ? static_cast<int>(done) : failWith(DOSERR_WRITE_FAULT);
}

int ImageDisk::setSize(int file, uint64_t size) {
    if (size > 0xFFFFFFFFu) {
        return 0;  // past what a FAT file can hold
    }
    uint32_t to = static_cast<uint32_t>(size);
    fat::Result r = fat::Result::Ok;
    Media m = onVolume(
        true,
        [&](fat::Volume& v) { return onFile(file, [&](int n) { return v.truncate(n, to); }); }, &r);
    if (m != Media::Done) {
        return m == Media::Ignored ? 0 : -1;
    }
    if (r == fat::Result::DiskFull) {
        return 0;
    }
    return r == fat::Result::Ok ? 0 : failWith(DOSERR_WRITE_FAULT);
}

int ImageDisk::fileTime(int file, unsigned* date, unsigned* time) {
    int n = numberOf(file);
    if (n < 0) {
        return failWith(DOSERR_READ_FAULT);  // the disk now in the drive lacks it
    }
    uint16_t d = 0, t = 0;
    volume_->fileTime(n, &d, &t);
    *date = d;
    *time = t;
    return 0;
}

// Kept beside the volume too, for a fresh mount that opens the file again.
int ImageDisk::setFileTime(int file, unsigned date, unsigned time) {
    OpenFile& f = files_[file];
    f.timeSet = true;
    f.date = static_cast<uint16_t>(date);
    f.time = static_cast<uint16_t>(time);
    if (int n = numberOf(file); n >= 0) {
        volume_->setFileTime(n, f.date, f.time);
    }
    return 0;
}

// Closing the file on its volume writes it to the image.
int ImageDisk::close(int file) {
    bool closed = false;
    fat::Result r = fat::Result::Ok;
    auto op = [&](fat::Volume& v) {
        if (closed) {
            return flushImage(v);  // a retry after the file was let go
        }
        closed = true;
        int n = numberOf(file);
        letGo(file);
        return n < 0 ? flushImage(v) : synced(v.close(n));
    };
    Media m = onVolume(true, op, &r);
    if (!closed) {
        drop(file);
    }
    return m == Media::Done && r == fat::Result::Ok ? 0 : -1;
}

void ImageDisk::drop(int file) {
    if (int n = numberOf(file); n >= 0) {
        volume_->close(n);
    }
    letGo(file);
}

bool ImageDisk::freeSpace(DiskFree* info) {
    fat::Geometry g;
    uint32_t freeClusters = 0;
    fat::Result r = fat::Result::Ok;
    auto query = [&](fat::Volume& v) {
        g = v.geometry();
        freeClusters = v.freeClusters();
        return fat::Result::Ok;
    };
    if (onVolume(false, query, &r) != Media::Done) {
        return false;
    }
    // The 16-bit counts of the call clip what a large volume has.
    info->totalClusters = g.clusterCount > MAX_CLUSTERS ? MAX_CLUSTERS : g.clusterCount;
    info->availClusters = freeClusters > info->totalClusters ? info->totalClusters : freeClusters;
    info->bytesPerSector = SECTOR_BYTES;
    info->sectorsPerCluster = g.sectorsPerCluster;
    return true;
}

// A volume that could not write or sync what it holds stays, as at a retry.
void ImageDisk::forget() {
    if (volume_ && volume_->openFiles() == 0 && flush()) {
        volume_.reset();
        image_ = nullptr;
    }
}

// From the mounted volume, which holds what is not yet written back, or else
// from the image file as it lies.  Nothing here mounts the disk's own
// volume or raises a critical error.
AsideRead ImageDisk::readAside(const std::vector<std::string>& parts, size_t limit,
                               std::string* text) {
    text->clear();
    fat::Volume* volume = volume_.get();
    std::unique_ptr<fat::Volume> own;
    if (!volume) {
        std::ifstream f(host_, std::ios::binary);
        std::vector<uint8_t> bytes;
        char buf[65536];
        while (f && bytes.size() < IMAGE_LIMIT) {
            f.read(buf, sizeof buf);
            bytes.insert(bytes.end(), buf, buf + f.gcount());
        }
        if (!f.is_open() || f.bad()) {
            return AsideRead::Unreadable;
        }
        std::string why;
        own = fat::Volume::mount(fat::memoryStorage(std::move(bytes)), &why);
        volume = own.get();
    }
    int file = -1;
    fat::Result opened = volume ? volume->open(parts, false, &file) : fat::Result::Damaged;
    if (opened == fat::Result::NotFound || opened == fat::Result::PathNotFound) {
        return AsideRead::NoFile;
    }
    if (opened != fat::Result::Ok) {
        return AsideRead::Unreadable;
    }
    char buf[4096];
    uint32_t done = 0;
    fat::Result r = fat::Result::Ok;
    while (text->size() < limit &&
           (r = volume->read(file, static_cast<uint32_t>(text->size()), buf, sizeof buf, &done)) ==
               fat::Result::Ok &&
           done > 0) {
        text->append(buf, done);
    }
    volume->close(file);
    return r == fat::Result::Ok ? AsideRead::Text : AsideRead::Unreadable;
}

}  // namespace

std::unique_ptr<Disk> makeImageDisk(int drive, const std::string& image) {
    return std::make_unique<ImageDisk>(drive, image);
}

}  // namespace dosi
