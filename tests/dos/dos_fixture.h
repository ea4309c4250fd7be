// A booted machine over temporary folders: C: a hard disk of 40 MB, A: a
// floppy drive with two disks, and a folder beside them that no DOS path may
// reach.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos/control.h"
#include "platform/pc/machine.h"
#include "tests/support/disk_images.h"
#include "tests/support/host_files.h"
#include "tests/support/image_tools.h"
#include "tests/support/machine_setup.h"
#include "tests/support/test_machine.h"

namespace dostest {

// Where the files of a folder a test names live instead: a FAT image that
// the tests reach through mtools (its own tools, not ours).  Empty: nowhere.
struct ImageRoute {
    std::string folder;
    std::string image;  // mtools's image argument, with the partition offset
};
inline std::vector<ImageRoute>& imageRoutes() {
    static std::vector<ImageRoute> routes;
    return routes;
}
// The file on an image that a host path under a routed folder names
// ("::A/B.TXT"), and that image.
inline bool routed(const std::string& path, std::string* dos, std::string* image = nullptr) {
    for (const ImageRoute& r : imageRoutes()) {
        if (path.compare(0, r.folder.size() + 1, r.folder + "/") == 0) {
            *dos = "::" + path.substr(r.folder.size() + 1);
            if (image) {
                *image = r.image;
            }
            return true;
        }
    }
    return false;
}
inline std::string readHostFile(const std::string& path) {
    std::string dos, image;
    if (!routed(path, &dos, &image)) {
        return kvtest::readHostFile(path);
    }
    dosProgramEnd();  // what DOS wrote, on the image
    int rc = 0;
    std::string bytes = kvtest::shell("mtype -i " + image + " " + kvtest::shellQuote(dos), &rc);
    return rc == 0 ? bytes : "";
}
inline void writeHostFile(const std::string& path, const std::string& bytes) {
    std::string dos, image;
    if (!routed(path, &dos, &image)) {
        kvtest::writeHostFile(path, bytes);
        return;
    }
    dosReleaseImages();  // DOS reads the image afresh after mtools changed it
    std::string staged = path + ".staged";
    kvtest::writeHostFile(staged, bytes);
    kvtest::shell("mcopy -o -i " + image + " " + kvtest::shellQuote(staged) + " " +
                  kvtest::shellQuote(dos));
    std::remove(staged.c_str());
}
inline void makeHostDir(const std::string& path) {
    std::string dos, image;
    if (!routed(path, &dos, &image)) {
        std::filesystem::create_directories(path);
        return;
    }
    dosReleaseImages();
    kvtest::shell("mmd -i " + image + " " + kvtest::shellQuote(dos));
}
inline bool hostExists(const std::string& path) {
    std::string dos, image;
    if (!routed(path, &dos, &image)) {
        return kvtest::hostExists(path);
    }
    dosProgramEnd();
    int rc = 0;
    kvtest::shell("mdir -b -i " + image + " " + kvtest::shellQuote(dos), &rc);
    return rc == 0;
}

// Writes a whole file through DOS handles; false when any step fails.
inline bool dosWriteFile(const char* path, const std::string& content) {
    int h = dosCreate(path, DOS_ATTR_NORMAL);
    if (h < 0) {
        return false;
    }
    int n = dosWrite(h, content.data(), static_cast<unsigned>(content.size()));
    return dosClose(h) == 0 && n == static_cast<int>(content.size());
}
inline std::string dosReadFile(const char* path) {
    int h = dosOpen(path, DOS_READ);
    if (h < 0) {
        return "<no file>";
    }
    std::string s;
    char buf[4096];
    int n;
    while ((n = dosRead(h, buf, sizeof buf)) > 0) {
        s.append(buf, static_cast<size_t>(n));
    }
    dosClose(h);
    return s;
}

class DosTest : public ::testing::Test {
   protected:
    kvtest::TempDir tmp;
    kvtest::ScriptedKeys keys;
    std::string cDir, disk1, disk2, outside;

    void SetUp() override {
        cDir = tmp.sub("c");
        disk1 = tmp.sub("disk1");
        disk2 = tmp.sub("disk2");
        outside = tmp.sub("outside");
        machineSetFrontEnd(&keys);
        boot(profile());
    }
    void TearDown() override {
        dosClearFaults();
        machineSetFrontEnd(nullptr);
    }

    virtual MachineProfile profile() {
        MachineProfile p;
        DriveProfile c = kvtest::hardDisk(cDir);
        c.capacity = 40ull * 1024 * 1024;
        p.drives = {kvtest::floppyDrive({disk1, disk2}), c};
        p.currentDrive = 'C';
        return p;
    }

    void boot(const MachineProfile& p) { ASSERT_TRUE(kvtest::booted(p)); }
};

}  // namespace dostest

namespace dostest {

// The same machine with its disks either folders or FAT images: C: a
// FAT16 hard-disk image of 16M (2K clusters, as the folder's 40M), the two
// disks of A: 1.44M floppy images.  Host paths under cDir, disk1 and disk2
// then name files on the images.
enum class Backend { Folder, Image };

class DosOnBothBackends : public DosTest, public ::testing::WithParamInterface<Backend> {
   protected:
    std::string cImage, aImages[2];
    bool onImages() const { return GetParam() == Backend::Image; }
    void SetUp() override {
        if (onImages()) {
            cImage = kvtest::hardDiskImage(tmp.path() + "/c.img", 16ull * 1024 * 1024);
            for (int i = 0; i < 2; ++i) {
                aImages[i] =
                    kvtest::floppyImage(tmp.path() + "/a" + std::to_string(i + 1) + ".img");
            }
            ASSERT_FALSE(HasFailure());
        }
        DosTest::SetUp();
        if (onImages()) {
            imageRoutes() = {{cDir, kvtest::mtoolsImage(cImage, 63 * 512)},
                             {disk1, kvtest::mtoolsImage(aImages[0])},
                             {disk2, kvtest::mtoolsImage(aImages[1])}};
        }
    }
    void TearDown() override {
        DosTest::TearDown();
        if (onImages()) {
            dosProgramEnd();
            EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(cImage, 63 * 512)), "");
            EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(aImages[0])), "");
            EXPECT_EQ(kvtest::joined(kvtest::fsckFindings(aImages[1])), "");
            imageRoutes().clear();
        }
    }
    MachineProfile profile() override {
        MachineProfile p = DosTest::profile();
        if (onImages()) {
            for (DriveProfile& d : p.drives) {
                if (d.letter == 'C') {
                    d.disks = {cImage};
                } else if (d.letter == 'A') {
                    d.disks = {aImages[0], aImages[1]};
                }
            }
        }
        return p;
    }
};

inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Folder ? "Folder" : "Image";
}

}  // namespace dostest
