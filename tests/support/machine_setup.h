// Booting the emulated PC for a test: drives on host folders and the boot.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/control.h"
#include "platform/pc/machine.h"

namespace kvtest {

DriveProfile hardDisk(const std::string& folder, char letter = 'C');
DriveProfile floppyDrive(const std::vector<std::string>& disks, const std::string& format = "1.44M",
                         char letter = 'A');

// Boots the machine; a failure carries the reason (use with ASSERT_TRUE).
::testing::AssertionResult booted(const MachineProfile& profile);

}  // namespace kvtest
