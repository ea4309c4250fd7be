// A folder made for one run under the host's temporary folder, removed with
// everything in it when it goes out of scope, unless it is kept.
#pragma once

#include <string>

class TemporaryFolder {
   public:
    TemporaryFolder() = default;
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Makes a new folder named prefix and six random characters.  `purpose`
    // completes the refusal: "cannot create a folder <purpose> under DIR",
    // and what a signal that ends the run says of it: the folder is removed
    // then too (signal_end.h), unless it is kept.
    bool make(const std::string& prefix, const std::string& purpose, std::string* error);
    // "" until made.
    const std::string& path() const { return path_; }
    // Left where it is, for a look.
    void keep();
    // Left where it is by a signal, for a look, though the run's ordinary
    // ways out still remove it.
    void keepOnSignal();

   private:
    std::string path_;
    bool kept_ = false;
    int signalSlot_ = -1;
};
