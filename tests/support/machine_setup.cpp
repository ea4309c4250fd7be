/*
 * Fills in drive descriptions and turns the boot's true-or-false result into a gtest assertion
 * that carries the boot's error text.
 */
#include "tests/support/machine_setup.h"

namespace kvtest {

DriveProfile hardDisk(const std::string& folder, char letter) {
    DriveProfile drive;
    drive.letter = letter;
    drive.disks = {folder};
    return drive;
}

DriveProfile floppyDrive(const std::vector<std::string>& disks, const std::string& format,
                         char letter) {
    DriveProfile drive;
    drive.letter = letter;
    drive.floppy = true;
    drive.disks = disks;
    // Counts from 0, so the first folder in disks is in the drive at boot.
    drive.inserted = 0;
    drive.format = format;
    return drive;
}

::testing::AssertionResult booted(const MachineProfile& profile) {
    std::string error;
    if (machineBoot(profile, &error)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << error;
}

}  // namespace kvtest
