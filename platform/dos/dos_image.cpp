// A disk that is a FAT image file: its files, directories and free space are
// those of the fat::Volume inside it, mounted on the first call that needs
// it.
//
// What holds between calls:
// - The geometry comes from the image's boot sector, whatever format the
//   drive was given.  An image that does not mount (no usable boot sector)
//   is tried again on every call, so that a retry after the user mended the
//   file sees it.
// - File data goes to the image at once, into clusters the file owns; the
//   volume keeps the table and the directory entries it changed in memory
//   and writes them when a file closes, when the disk leaves the drive and
//   when the program ends.
// - A mount is let go only when no file on it is open, as the disk goes back
//   into its drive: what happened to the image file while the disk was out
//   is then read afresh.
// - An image that cannot be read (damaged structures, a host read error) or
//   written raises the critical error as a bad floppy does; retry runs the
//   operation again.
//
// A kill at any host write leaves at worst clusters that no directory entry
// reaches: a flush writes the table with only formerly free entries changed
// (new chains that nothing reaches yet), then the directory sectors, then
// the whole table, and a cluster freed is never handed out again before the
// flush that frees it on the image.  Only a disk too full to move a file
// onto fresh clusters can be left with a chain longer than its file.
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
    // A volume stays mounted while a file on it is open.
    int64_t size(int file) override { return volume_ ? volume_->fileSize(file) : 0; }
    int fileTime(int file, unsigned* date, unsigned* time) override;
    int setFileTime(int file, unsigned date, unsigned time) override;
    void settle(int) override {}  // the volume writes a file at its close
    int close(int file) override;
    void drop(int file) override;

    bool freeSpace(DiskFree* info) override;
    bool flush() override { return !volume_ || volume_->flush() == fat::Result::Ok; }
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

    fat::Volume* mount() {
        if (!volume_) {
            std::string why;
            volume_ = fat::Volume::mount(fat::openFileStorage(host_, &why), &why);
        }
        return volume_.get();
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
            switch (askCriticalHandler(drive_, code, writing)) {
                case CRIT_RETRY:
                    continue;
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
};

int ImageDisk::open(const DosPath& path, int access, int* file) {
    if (path.parts.empty()) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    bool writing = access != DOS_READ;
    return call(writing, [&](fat::Volume& v) { return v.open(path.parts, writing, file); });
}

int ImageDisk::create(const DosPath& path, unsigned attributes, int* file) {
    if (path.parts.empty()) {
        return failWith(DOSERR_ACCESS_DENIED);
    }
    uint8_t kept = static_cast<uint8_t>(attributes & 0x07);
    return call(true, [&](fat::Volume& v) { return v.create(path.parts, kept, file); });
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
        false, [&](fat::Volume& v) { return v.read(file, at, buffer, count, &done); }, &r);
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
        true, [&](fat::Volume& v) { return v.write(file, at, buffer, count, &done); }, &r);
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
        true, [&](fat::Volume& v) { return v.truncate(file, to); }, &r);
    if (m != Media::Done) {
        return m == Media::Ignored ? 0 : -1;
    }
    if (r == fat::Result::DiskFull) {
        return 0;
    }
    return r == fat::Result::Ok ? 0 : failWith(DOSERR_WRITE_FAULT);
}

int ImageDisk::fileTime(int file, unsigned* date, unsigned* time) {
    uint16_t d = 0, t = 0;
    volume_->fileTime(file, &d, &t);
    *date = d;
    *time = t;
    return 0;
}

int ImageDisk::setFileTime(int file, unsigned date, unsigned time) {
    volume_->setFileTime(file, static_cast<uint16_t>(date), static_cast<uint16_t>(time));
    return 0;
}

// Closing the file on its volume writes it to the image.
int ImageDisk::close(int file) {
    bool closed = false;
    fat::Result r = fat::Result::Ok;
    auto op = [&](fat::Volume& v) {
        if (closed) {
            return v.flush();  // a retry after the file was let go
        }
        closed = true;
        return v.close(file);
    };
    Media m = onVolume(true, op, &r);
    if (!closed && volume_) {
        volume_->close(file);
    }
    return m == Media::Done && r == fat::Result::Ok ? 0 : -1;
}

void ImageDisk::drop(int file) {
    if (volume_) {
        volume_->close(file);
    }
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

void ImageDisk::forget() {
    if (volume_ && volume_->openFiles() == 0) {
        volume_.reset();  // flushes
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
