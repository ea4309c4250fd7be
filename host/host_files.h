// The files a run of kinstall reads and writes on the host, under the one
// rule of platform/hostfile: the small files it reads whole, and the check
// of every file the run will read or write, made before anything runs.
#pragma once

#include <string>

#include "host/options.h"
#include "platform/hostfile/host_file.h"

// Reads a regular file of at most SMALL_FILE_LIMIT bytes (key scripts,
// recordings, profiles, snapshots).  A folder, a FIFO, a device (which could
// block or never end), a larger file or a failed read gives false and why,
// in a few words.
bool readSmallHostFile(const std::string& path, std::string* content, std::string* why);

// The files the options name, as the run would meet them: the log, the
// recording, the page and the picture it writes, the snapshots and pictures
// it would write in their folders, the snapshots it would compare.  False
// with one line naming the option and the file, when one is no file the
// run may read or write (a FIFO, a device, a folder, a snapshot too large).
// A file that merely cannot be created yet is left to the step that makes
// it.
bool checkRunFiles(const RunOptions& options, std::string* error);
