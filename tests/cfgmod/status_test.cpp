// The updates learn whether the system file is there from a status query of
// their own: only "file not found" means there is none.  A query that fails
// otherwise leaves the file as it was, instead of writing a new one over it.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cfg_test.h"
#include "platform/pc/events.h"

using cfgtest::CfgMachine;

namespace {

using Names = std::vector<std::string>;

class FailedStatusQuery : public CfgMachine {};

TEST_F(FailedStatusQuery, LeavesBothFilesAsTheyWere) {
    const std::string autoexec = "PROMPT $P$G\r\nPATH C:\\DOS\r\nSET TEMP=C:\\TEMP\r\nLH MOUSE\r\n";
    const std::string config = "FILES=20\r\n";
    const struct {
        const char* file;
        const std::string* text;
        std::function<void()> update;
    } cases[] = {
        {"AUTOEXEC.BAT", &autoexec, [] { updateAutoexec("C:\\KVNIMBRA", 0, "", 0); }},
        {"CONFIG.SYS", &config, [] { updateConfigSys(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        for (const auto& name : files()) {
            remove(name);
        }
        put(c.file, *c.text);
        dosClearFaults();
        machineEventsClear();
        dosFailNth('C', DosOp::Status, 1);
        c.update();
        dosClearFaults();
        EXPECT_EQ(get(c.file), *c.text);
        EXPECT_EQ(files(), Names{c.file});
        // The machine's record tells of the failed query.
        bool recorded = false;
        for (const MachineEvent& e : machineEvents()) {
            recorded = recorded || (e.kind == EventKind::FileOp && e.op == FileOp::Status &&
                                    e.text == std::string("C:\\") + c.file && e.code != 0);
        }
        EXPECT_TRUE(recorded);
    }
}

TEST_F(FailedStatusQuery, AFolderUnderTheNameIsNoFileToReplace) {
    std::filesystem::create_directories(host("AUTOEXEC.BAT"));
    EXPECT_EQ(updateAutoexec("C:\\KVNIMBRA", 0, "", 0), 1);
    EXPECT_TRUE(std::filesystem::is_directory(host("AUTOEXEC.BAT")));
    EXPECT_EQ(files(), Names{"AUTOEXEC.BAT"});
}

TEST_F(FailedStatusQuery, ANameNotFoundIsStillNoFile) {
    EXPECT_EQ(updateAutoexec("C:\\KVNIMBRA", 0, "", 0), 1);
    EXPECT_EQ(updateConfigSys(), 1);
    EXPECT_EQ(files(), (Names{"AUTOEXEC.BAT", "CONFIG.SYS"}));
}

}  // namespace
