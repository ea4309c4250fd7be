/*
 * Makes one uniquely named folder and arranges its removal by two routes: the destructor for
 * ordinary ways out, and an entry with the signal ending for a run cut short. make() sets up both,
 * keep() calls off both, and keepOnSignal() calls off the signal's alone.
 */
#include "host/temporary_folder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/pc/signal_end.h"

namespace fs = std::filesystem;

namespace {

// The variable the host's temporary folder comes from, as the library looks
// for it, to name it when it is no folder.
std::string temporaryFolderNamed() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            return value;
        }
    }
    return "/tmp";
}

}  // namespace

TemporaryFolder::~TemporaryFolder() {
    // The signal's entry goes before the removal starts, so that a signal arriving meanwhile does
    // not work on the same tree.
    keepOnSignal();
    if (!path_.empty() && !kept_) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}

bool TemporaryFolder::make(const std::string& prefix, const std::string& purpose,
                           std::string* error) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        *error = "cannot create a folder " + purpose + " under " + temporaryFolderNamed() + ": " +
                 ec.message();
        return false;
    }
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    // mkdtemp writes its six characters over the X's in place, so pattern holds the real name
    // afterwards.
    if (!mkdtemp(pattern.data())) {
        *error = "cannot create a folder " + purpose + " under " + base.string();
        return false;
    }
    path_ = pattern;
    signalSlot_ =
        signalEndAddFolder(path_, "The folder " + path_ + " made " + purpose + " was removed.",
                           "The folder " + path_ + " made " + purpose +
                               " could not be removed whole: what is left is there.");
    return true;
}

void TemporaryFolder::keep() {
    kept_ = true;
    keepOnSignal();
}

void TemporaryFolder::keepOnSignal() {
    // The destructor comes here even after keep() or a failed make(), so the slot may already be
    // -1.
    signalEndDropFolder(signalSlot_);
    signalSlot_ = -1;
}
