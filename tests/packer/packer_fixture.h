// What the packer's tests share: a folder for the manifest and its files, an
// emulated PC for the checks that run the installer's copy, and a manifest
// laid out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "tests/support/host_files.h"
#include "tests/support/test_machine.h"
#include "tools/packer.h"

namespace kvpacktest {

class PackerFixture : public ::testing::Test {
   protected:
    kvtest::TempDir tmp;
    kvtest::ScriptedKeys keys;
    std::filesystem::path root{tmp.path()};
    void SetUp() override { machineSetFrontEnd(&keys); }
    void TearDown() override { machineSetFrontEnd(nullptr); }

    // The manifest written as root/MANIFEST, read and laid out.
    bool plan(const std::string& manifest, kvpack::Distribution* d, std::string* error) {
        kvtest::writeHostFile((root / "MANIFEST").string(), manifest);
        std::vector<kvpack::ManifestEntry> entries;
        return kvpack::readManifest((root / "MANIFEST").string(), &entries, error) &&
               kvpack::planDistribution(entries, root.string(), d, error);
    }
};

}  // namespace kvpacktest
