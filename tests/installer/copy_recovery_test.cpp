// The copy driver's recovery from a damaged piece, called in-process, where
// a fault can be injected while the user is asked for the disk.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/error.h"
#include "files/file.h"
#include "installer/kinstall.h"
#include "platform/dos/control.h"
#include "platform/pc/program_state.h"
#include "screen/screen.h"
#include "tests/support/host_files.h"
#include "tests/support/installer_state.h"
#include "tests/support/machine_setup.h"
#include "tests/support/test_machine.h"
#include "tools/lzw_encoder.h"

namespace {

namespace fs = std::filesystem;
using namespace kvtest;

FileListEntry piece(const char* source, uint32_t size, uint8_t continuation) {
    FileListEntry e;
    std::memset(&e, 0, sizeof e);
    std::strcpy(e.sourceName, source);
    std::strcpy(e.destName, "X");
    e.sourceSize = size;
    e.installedSize = 30000;
    e.isContinuation = continuation;
    e.isCompressed = 1;
    e.diskSmallSet = 1;
    e.diskLargeSet = 1;
    return e;
}

std::string stream(uint32_t seed) {
    std::vector<uint8_t> plain(30000);
    for (uint8_t& b : plain) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    std::vector<uint8_t> s = kvpack::lzwEncode(plain.data(), plain.size());
    return std::string(s.begin(), s.end());
}

TEST(CopyRecovery, AFileThatCannotBeCutBackIsADestinationThatCannotBeWritten) {
    TempDir tmp;
    std::string bad = tmp.sub("bad");
    std::string good = tmp.sub("good");
    std::string c = tmp.sub("c");
    std::string one = stream(1);
    std::string two = stream(2);
    writeHostFile(bad + "/X1.Z", one);
    writeHostFile(bad + "/X2.Z", two.substr(0, two.size() * 9 / 10));
    writeHostFile(good + "/X1.Z", one);
    writeHostFile(good + "/X2.Z", two);
    MachineProfile p;
    p.drives = {floppyDrive({bad, good}), hardDisk(c)};
    p.currentDrive = 'C';
    ASSERT_TRUE(booted(p));
    HookedKeys keys;
    machineSetFrontEnd(&keys);
    freshInstaller();
    distribution->fileList[0] = piece("X1.Z", uint32_t(one.size()), 0);
    distribution->fileList[1] = piece("X2.Z", uint32_t(two.size()), 1);
    distribution->fileCount = 2;
    // At the missing-file prompt the good disk goes in, and from then on no
    // file on C: can be opened.
    keys.onWait = [](int wait) {
        if (wait == 1) {
            dosInsertDisk('A', 1);
            dosFailNth('C', DosOp::Open, 1, true);
        }
    };
    keys.type({ENTER});
    EXPECT_EQ(copyAllFiles(24, 5), 1);
    EXPECT_EQ(keys.waits, 1);
    dosClearFaults();
    machineSetFrontEnd(nullptr);
    // Never appended to again: the piece is not copied a second time.
    EXPECT_LT(fs::file_size(c + "/KVNIMBRA/X"), 60000u);
}

}  // namespace
