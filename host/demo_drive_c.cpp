#include "host/demo_drive_c.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/demo_image.h"

namespace fs = std::filesystem;

namespace {

// Fills a new drive C: folder with the demo's AUTOEXEC.BAT and CONFIG.SYS.
bool seedDriveC(const std::string& demoDir, const fs::path& folder, std::string* error) {
    fs::path seed = fs::path(demoDir) / "c-seed";
    std::error_code ec;
    if (fs::is_directory(seed)) {
        fs::copy(seed, folder, fs::copy_options::recursive, ec);
        if (ec) {
            *error = "cannot fill the demo's C: folder " + folder.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

// Where the demo keeps its drive C: between runs: the user's data folder.
bool demoDataFolder(fs::path* folder, std::string* error) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    fs::path base;
    if (dataHome && dataHome[0] == '/') {
        base = dataHome;
    } else if (home && home[0] == '/') {
        base = fs::path(home) / ".local" / "share";
    } else {
        *error = "neither XDG_DATA_HOME nor HOME is set: give the demo's C: with --drive C=DIR";
        return false;
    }
    *folder = base / "kinstall" / "demo";
    return true;
}

// The demo's kept drive C:, used again by every run on the terminal; made
// from the seed the first time or when asked afresh.
bool keptDemoDriveC(const std::string& demoDir, bool afresh, std::string* folder,
                    std::string* error) {
    fs::path base;
    if (!demoDataFolder(&base, error)) {
        return false;
    }
    fs::path path = base / "C";
    std::error_code ec;
    if (afresh) {
        fs::remove_all(path, ec);
        if (ec) {
            *error = "cannot empty the demo's C: folder " + path.string() + ": " + ec.message();
            return false;
        }
    }
    bool made = !fs::exists(path, ec);
    fs::create_directories(path, ec);
    if (ec) {
        *error = "cannot create the demo's C: folder " + path.string() + ": " + ec.message();
        return false;
    }
    if (made && !seedDriveC(demoDir, path, error)) {
        return false;
    }
    *folder = path.string();
    return true;
}

// The same for a run from the demo's images: a hard-disk image beside the
// kept folder, made and filled by kinstall on first use or when asked afresh.
bool keptDemoImageC(const std::string& demoDir, bool afresh, std::string* image,
                    std::string* error) {
    fs::path base;
    if (!demoDataFolder(&base, error)) {
        return false;
    }
    fs::path path = base / "C.img";
    std::error_code ec;
    if (afresh) {
        fs::remove(path, ec);
    }
    fs::create_directories(base, ec);
    if (!fs::exists(path, ec) && !makeDemoImage(demoDir, path.string(), error)) {
        return false;
    }
    *image = path.string();
    return true;
}

// A C: of its own, from the seed: the temporary folder itself, or an image
// in it.
bool freshDemoC(const std::string& demoDir, bool images, DemoDriveCMade* made, std::string* error) {
    if (!made->temporary.make("kinstall-demo-C-", "for the demo's C:", error)) {
        return false;
    }
    const std::string& folder = made->temporary.path();
    made->disk = images ? folder + "/C.img" : folder;
    return images ? makeDemoImage(demoDir, made->disk, error) : seedDriveC(demoDir, folder, error);
}

}  // namespace

bool makeDemoDriveC(const std::string& demoDir, DemoDriveC how, bool images, bool afresh,
                    DemoDriveCMade* made, std::string* error) {
    switch (how) {
        case DemoDriveC::None:
            return true;
        case DemoDriveC::Kept:
            made->note = "the demo's, kept for the next run; --demo-fresh starts it afresh";
            return images ? keptDemoImageC(demoDir, afresh, &made->disk, error)
                          : keptDemoDriveC(demoDir, afresh, &made->disk, error);
        case DemoDriveC::Fresh:
            return freshDemoC(demoDir, images, made, error);
        case DemoDriveC::Recording:
            // A recording starts where its replays will: on a fresh drive C:.
            made->note = "a fresh one for the recording, left for a look";
            if (!freshDemoC(demoDir, images, made, error)) {
                return false;
            }
            made->temporary.keepOnSignal();
            return true;
    }
    return false;
}
