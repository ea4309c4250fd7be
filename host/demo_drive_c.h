// Where the demo's drive C: comes from when the options give none: kept in
// the user's data folder from run to run, or made afresh from the demo's seed
// for one run.  As a folder, or as a hard-disk image with the demo's images.
#pragma once

#include <string>

#include "host/temporary_folder.h"

enum class DemoDriveC {
    None,       // not the demo, or drive C: given
    Kept,       // the user's data folder, used again by the next run
    Fresh,      // a temporary one, removed at the end: scripted runs leave nothing
    Recording,  // a temporary one for a recording, left for a look after the run
};

struct DemoDriveCMade {
    std::string disk;           // the folder or image drive C: is on
    std::string note;           // what the closing lines say after it
    TemporaryFolder temporary;  // where a fresh one is
};

// Makes drive C: the way `how` says (not None), from the seed in demoDir;
// `afresh` makes the kept one again.  A fresh one is removed when `made`
// goes, unless its temporary is kept.
bool makeDemoDriveC(const std::string& demoDir, DemoDriveC how, bool images, bool afresh,
                    DemoDriveCMade* made, std::string* error);
