// Placeholder until the drive layer lands.
#include "platform/dos.h"

bool dosBootDrives(const std::vector<DriveProfile>&, std::string*) { return true; }
void dosSetEnv(const char*, const char*) {}
void dosSetDrive(int) {}
