// What the machine's event record tells of the updates of C:\AUTOEXEC.BAT
// and C:\CONFIG.SYS that the installer's pages do not: an update that
// stopped and left the file as it was, and why.  For kinstall's closing
// lines and the installation log.
#pragma once

#include <string>
#include <vector>

#include "platform/pc/events.h"

// One line for each system file whose update began and stopped, such as
// "C:\AUTOEXEC.BAT was left unchanged: writing C:\INSTL1AA.AAA failed (the
// disk is full)".  Nothing when every update went through or none ran.
std::vector<std::string> systemFileNotes(const std::vector<MachineEvent>& events);
