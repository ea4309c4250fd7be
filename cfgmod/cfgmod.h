// CFGMOD: line-by-line rewriting of C:\AUTOEXEC.BAT and C:\CONFIG.SYS through
// temporary files.  What the rest of the program calls; the steps and the
// line-filter engine they are built on are in steps.h and filter.h.
#pragma once

int updateAutoexec(const char* destDir, int userNameFlag, const char* userName, int schedulerFlag);
int updateConfigSys();
