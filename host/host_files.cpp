// The files a run of kinstall reads and writes on the host.
#include "host/host_files.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Whether a name is PREFIX, digits, SUFFIX: the names the run numbers.
bool numberedName(const std::string& name, const std::string& prefix, const std::string& suffix) {
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix)) {
        return false;
    }
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    return true;
}

bool snapshotName(const std::string& name) {
    return name == "exit.txt" || numberedName(name, "", ".txt");
}

bool pictureName(const std::string& name) {
    return numberedName(name, "shot-", ".png");
}

bool endsWithTxt(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0;
}

bool refusedFile(const char* option, const char* verb, const std::string& path,
                 const hostfile::Fault& fault, std::string* error) {
    *error = std::string(option) + ": cannot " + verb + " " + path + ": " + fault.why;
    return false;
}

// A file the run writes: refused only when it is no file to write; one that
// cannot be made is said by the step that makes it.
bool checkOutput(const char* option, const std::string& path, std::string* error,
                 hostfile::Devices devices = hostfile::Devices::Refused) {
    hostfile::Fault fault;
    if (path.empty() || hostfile::checkWritable(path, &fault, devices) || !fault.refused) {
        return true;
    }
    return refusedFile(option, "write", path, fault, error);
}

// Each name in the folder that the run would write (or, to read, compare)
// must be a file it may take.
bool checkFolder(const char* option, const std::string& folder, bool (*ours)(const std::string&),
                 bool reads, std::string* error) {
    if (folder.empty()) {
        return true;
    }
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (!ours(name)) {
            continue;
        }
        std::string path = entry.path().string();
        hostfile::Fault fault;
        if (reads && !hostfile::checkReadable(path, hostfile::SMALL_FILE_LIMIT, &fault)) {
            return refusedFile(option, "read", path, fault, error);
        }
        if (!reads && !hostfile::checkWritable(path, &fault) && fault.refused) {
            return refusedFile(option, "write", path, fault, error);
        }
    }
    return true;  // a folder not made yet holds nothing in the way
}

}  // namespace

bool readSmallHostFile(const std::string& path, std::string* content, std::string* why) {
    hostfile::Fault fault;
    if (!hostfile::readFile(path, hostfile::SMALL_FILE_LIMIT, content, &fault)) {
        *why = fault.why;
        return false;
    }
    return true;
}

bool checkRunFiles(const RunOptions& o, std::string* error) {
    // The log is lines written as the run goes, which a terminal or
    // /dev/null takes as well as a file.
    return checkOutput("--log", o.logFile, error, hostfile::Devices::WrittenInPlace) &&
           checkOutput("--record", o.recordFile, error) &&
           checkOutput("--html", o.htmlFile, error) &&
           checkOutput("--output", o.outputFile, error) &&
           checkFolder("--snapshots", o.snapshotDir, snapshotName, false, error) &&
           checkFolder("--screenshots", o.screenshotDir, pictureName, false, error) &&
           checkFolder("--expect", o.expectDir, endsWithTxt, true, error);
}
