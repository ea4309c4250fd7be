// The demo's drive C: as a hard-disk image: made and filled from the demo's
// seed by kinstall itself, and what an installation left on it, read back
// with the same FAT code for the closing lines.
#pragma once

#include <string>
#include <vector>

// A new hard-disk image at path (an MBR and one FAT16 partition of 32M) with
// the seed's files (AUTOEXEC.BAT, CONFIG.SYS) copied in, dated as on the host.
bool makeDemoImage(const std::string& demoDir, const std::string& path, std::string* error);

// Lines that say where drive C: is and what the installation directory holds.
std::vector<std::string> demoImageLines(const std::string& image, const std::string& destination,
                                        const std::string& note);
