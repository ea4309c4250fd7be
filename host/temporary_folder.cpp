#include "host/temporary_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

TemporaryFolder::~TemporaryFolder() {
    if (!path_.empty() && !kept_) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}

bool TemporaryFolder::make(const std::string& prefix, const std::string& purpose,
                           std::string* error) {
    fs::path base = fs::temp_directory_path();
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        *error = "cannot create a folder " + purpose + " under " + base.string();
        return false;
    }
    path_ = pattern;
    return true;
}
