// What a drive holds, looked at from the host before and after DOSBox had it,
// so that the event record can name the files a program made, wrote and
// deleted.  A folder's file counts as changed when its size or modification
// time did (DOSBox leaves both as the host gives them); an image's when its
// entry or its bytes did (DOSBox 0.74 dates nothing it writes on an image).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dosbox {

struct FileState {
    bool directory = false;
    uint64_t size = 0;
    uint64_t signature = 0;  // what changes when the file does
    uint16_t date = 0;       // DOS date and time
    uint16_t time = 0;
    std::string host;  // the host path of a folder's file, "" on an image
};

struct DriveScan {
    char letter = 0;
    std::string image;                       // the image file, "" for a folder
    std::map<std::string, FileState> files;  // by DOS path: "C:\KVNIMBRA\KVN.EXE"
    // Host names outside ASCII, which DOSBox shows as their UTF-8 bytes.
    std::vector<std::string> foreignNames;
    bool complete = true;  // false: too many entries, or an image that cannot be read
};

// Bounded: at most this many entries, this deep.
enum { SCAN_ENTRIES_MAX = 100000, SCAN_DEPTH_MAX = 32 };

DriveScan scanFolder(char letter, const std::string& folder);
DriveScan scanImage(char letter, const std::string& image);

enum class ChangeKind { Made, Written, Deleted, FolderMade, FolderRemoved };
struct Change {
    ChangeKind kind = ChangeKind::Written;
    std::string dosPath;
    FileState state;  // after (before, for what was removed)
};
std::vector<Change> changesBetween(const DriveScan& before, const DriveScan& after);

}  // namespace dosbox
