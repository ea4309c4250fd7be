// The closing note on AUTOEXEC.BAT and CONFIG.SYS, read from the machine's
// event record of a real update stopped in each of the ways it can stop.
#include "host/system_file_notes.h"

#include <sys/stat.h>

#include <functional>

#include "tests/cfgmod/cfg_test.h"

namespace {

using Notes = std::vector<std::string>;

// Fixture on a test machine whose C: drive holds the two system files. The notes are derived from
// the machine's event record alone, so a test must start that record afresh just before the update
// it wants to read about.
class SystemFileNotes : public cfgtest::CfgMachine {
   protected:
    // Runs both updates from the same starting files with the faults set by arm in force, and
    // returns the notes on them. The rows of a table share one machine, so files, faults, events
    // and program state are put back on each call.
    Notes notesAfter(const std::function<void()>& arm) {
        for (const auto& name : files()) {
            ::chmod(host(name).c_str(), 0644);
            // The read-only case leaves AUTOEXEC.KVN behind, so the mode is restored above before
            // the file is removed.
            remove(name);
        }
        put("AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
        put("CONFIG.SYS", "FILES=20\r\n");
        dosClearFaults();
        // Comes after the files are written, so a full disk or failing call hits the update and
        // not the preparation; an arm may also remove the files again.
        arm();
        // Events of the preparation, and of arm itself, must not be read as part of the update.
        machineEventsClear();
        programStateResetAll();
        updateAutoexec("C:\\KVNIMBRA", 0, "", 0);
        updateConfigSys();
        dosClearFaults();
        return systemFileNotes(machineEvents());
    }
};

// Calls are counted over the update: with the second rename failing, the first has already moved
// AUTOEXEC.BAT to AUTOEXEC.KVN, so "left unchanged" holds because the old file is moved back.
// Where one call fails just once, CONFIG.SYS goes through and has no note.
TEST_F(SystemFileNotes, EachWayAnUpdateStopsIsNamed) {
    const struct {
        const char* what;
        std::function<void()> arm;
        Notes notes;
    } cases[] = {
        {"both went through", [] {}, {}},
        {"C: full at once",
         [] { dosFullAfter('C', 0); },
         {"C:\\AUTOEXEC.BAT was left unchanged: writing C:\\INSTL1AA.AAA failed (the disk is full)",
          "C:\\CONFIG.SYS was left unchanged: writing C:\\INSTL3AA.AAA failed (the disk is full)"}},
        {"status unreadable",
         [] { dosFailNth('C', DosOp::Status, 1); },
         {"C:\\AUTOEXEC.BAT was left unchanged: reading the status of C:\\AUTOEXEC.BAT failed "
          "(access denied)"}},
        {"read-only old backup",
         [this] {
             put("AUTOEXEC.KVN", "old");
             makeReadOnly("AUTOEXEC.KVN");
         },
         {"C:\\AUTOEXEC.BAT was left unchanged: renaming C:\\AUTOEXEC.BAT to C:\\AUTOEXEC.KVN "
          "failed (access denied)"}},
        {"the second rename fails and the old file goes back",
         [] { dosFailNth('C', DosOp::Rename, 2); },
         {"C:\\AUTOEXEC.BAT was left unchanged: renaming C:\\INSTL2AA.AAA to C:\\AUTOEXEC.BAT "
          "failed (access denied)"}},
        {"the host cannot sync",
         [] { dosFailNth('C', DosOp::Sync, 1, true); },
         {"C:\\AUTOEXEC.BAT was left unchanged: renaming C:\\AUTOEXEC.BAT to C:\\AUTOEXEC.KVN "
          "failed (write fault)",
          "C:\\CONFIG.SYS was left unchanged: renaming C:\\CONFIG.SYS to C:\\CONFIG.KVN failed "
          "(write fault)"}},
        {"the new text cannot be synced and the old file goes back",
         [] { dosFailNth('C', DosOp::Sync, 3); },
         {"C:\\AUTOEXEC.BAT was left unchanged: renaming C:\\INSTL2AA.AAA to C:\\AUTOEXEC.BAT "
          "failed (write fault)"}},
        {"no system files, C: full",
         [this] {
             // With no old file there is no backup to rename, so the expected notes name a write
             // to the system file itself instead of to an INSTL name.
             remove("AUTOEXEC.BAT");
             remove("CONFIG.SYS");
             dosFullAfter('C', 10);
         },
         {"C:\\AUTOEXEC.BAT was left unchanged: writing C:\\AUTOEXEC.BAT failed (the disk is full)",
          "C:\\CONFIG.SYS was left unchanged: writing C:\\CONFIG.SYS failed (the disk is full)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(notesAfter(c.arm), c.notes);
    }
}

// An empty event record gives an empty list, not a note that nothing happened.
TEST_F(SystemFileNotes, NoUpdateNoNote) {
    machineEventsClear();
    EXPECT_TRUE(systemFileNotes(machineEvents()).empty());
}

}  // namespace
