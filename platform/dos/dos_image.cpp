// Disks that are FAT images, the other kind of disk beside host folders:
// mounting on first use, the critical error for an image that cannot be read
// or written, the name services, and the flushes at disk changes and program
// end.  (The handle calls on image files are with the handle table, in
// dos_file.cpp.)
#include <ctime>

#include "platform/dos/dos_internal.h"

namespace dosi {

namespace {

// An image that has not yet mounted is tried again on every call, so that a
// retry after the user mended the file sees it.
fat::Volume* mount(int drive, int disk) {
    Drive& d = drives[drive];
    std::shared_ptr<fat::Volume>& v = d.volumes[static_cast<size_t>(disk)];
    if (!v) {
        std::string why;
        v = fat::Volume::mount(fat::openFileStorage(d.disks[static_cast<size_t>(disk)], &why),
                               &why);
    }
    return v.get();
}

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

int diskIndex(int drive, int disk) {
    return disk < 0 ? drives[drive].inserted : disk;
}

}  // namespace

bool onImage(int drive, int disk) {
    const Drive& d = drives[drive];
    int i = diskIndex(drive, disk);
    return d.present && i >= 0 && i < static_cast<int>(d.imageDisk.size()) &&
           d.imageDisk[static_cast<size_t>(i)];
}

Media onVolume(int drive, int disk, bool writing,
               const std::function<fat::Result(fat::Volume&)>& op, fat::Result* result) {
    int i = diskIndex(drive, disk);
    for (;;) {
        fat::Volume* v = mount(drive, i);
        fat::Result r = v ? op(*v) : fat::Result::Damaged;
        int code = criticalCodeFor(r, v != nullptr, writing);
        if (code < 0) {
            *result = r;
            return Media::Done;
        }
        switch (askCriticalHandler(drive, code, writing)) {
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

int imageCall(int drive, bool writing, const std::function<fat::Result(fat::Volume&)>& op) {
    fat::Result r;
    if (onVolume(drive, -1, writing, op, &r) != Media::Done) {
        return -1;
    }
    if (r != fat::Result::Ok) {
        setError(dosErrorFor(r));
        return -1;
    }
    return 0;
}

int imageStatus(const DosPath& path, DosFileStatus* status) {
    fat::Entry e;
    if (imageCall(path.drive, false, [&](fat::Volume& v) { return v.stat(path.parts, &e); })) {
        return -1;
    }
    status->isDirectory = (e.attributes & fat::ATTR_DIRECTORY) != 0;
    status->readOnly = (e.attributes & fat::ATTR_READONLY) != 0;
    status->size = status->isDirectory ? 0 : e.size;
    return 0;
}

int imageMkdir(const DosPath& path) {
    if (path.parts.empty()) {
        setError(DOSERR_ACCESS_DENIED);
        return -1;
    }
    return imageCall(path.drive, true, [&](fat::Volume& v) { return v.makeDirectory(path.parts); });
}

int imageDirectory(const DosPath& path) {
    fat::Entry e;
    if (imageCall(path.drive, false, [&](fat::Volume& v) { return v.stat(path.parts, &e); })) {
        if (dosLastError() == DOSERR_FILE_NOT_FOUND) {
            setError(DOSERR_PATH_NOT_FOUND);
        }
        return -1;
    }
    if (!(e.attributes & fat::ATTR_DIRECTORY)) {
        setError(DOSERR_PATH_NOT_FOUND);
        return -1;
    }
    return 0;
}

int imageUnlink(const DosPath& path) {
    if (path.parts.empty()) {
        setError(DOSERR_ACCESS_DENIED);
        return -1;
    }
    return imageCall(path.drive, true, [&](fat::Volume& v) { return v.remove(path.parts); });
}

int imageRename(const DosPath& from, const DosPath& to) {
    if (from.parts.empty() || to.parts.empty()) {
        setError(from.parts.empty() ? DOSERR_FILE_NOT_FOUND : DOSERR_PATH_NOT_FOUND);
        return -1;
    }
    return imageCall(from.drive, true,
                     [&](fat::Volume& v) { return v.rename(from.parts, to.parts); });
}

int imageNames(int drive, const std::vector<std::string>& dir, std::set<std::string>* names) {
    std::vector<fat::Entry> entries;
    if (imageCall(drive, false, [&](fat::Volume& v) { return v.list(dir, &entries); })) {
        return -1;
    }
    for (const fat::Entry& e : entries) {
        names->insert(e.name);
    }
    return 0;
}

fat::Volume* mountedVolume(int drive, int disk) {
    Drive& d = drives[drive];
    if (disk < 0 || disk >= static_cast<int>(d.volumes.size())) {
        return nullptr;
    }
    return d.volumes[static_cast<size_t>(disk)].get();
}

void flushImages(int drive, int disk) {
    Drive& d = drives[drive];
    for (size_t i = 0; i < d.volumes.size(); ++i) {
        if (d.volumes[i] && (disk < 0 || static_cast<int>(i) == disk)) {
            d.volumes[i]->flush();
        }
    }
}

void flushAllImages() {
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        if (drives[i].present) {
            flushImages(i, -1);
        }
    }
}

void releaseImage(int drive, int disk) {
    Drive& d = drives[drive];
    if (disk < 0 || disk >= static_cast<int>(d.volumes.size())) {
        return;
    }
    std::shared_ptr<fat::Volume>& v = d.volumes[static_cast<size_t>(disk)];
    if (v && v->openFiles() == 0) {
        v.reset();  // flushes
    }
}

}  // namespace dosi

void dosReleaseImages() {
    dosi::flushAllImages();
    for (int drive = 0; drive < dosi::DRIVE_COUNT; ++drive) {
        for (size_t disk = 0; disk < dosi::drives[drive].volumes.size(); ++disk) {
            dosi::releaseImage(drive, static_cast<int>(disk));
        }
    }
}
