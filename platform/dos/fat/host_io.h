// Reads and writes at a position of a host file, going on after a partial
// transfer or an interrupted call, so that a short count means the host had
// no more to give or take.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace dosi {

// Bytes read (short at the end of the file); -1 when the host failed before
// any byte came.
ssize_t hostReadAt(int fd, void* buffer, size_t count, uint64_t pos);
// Bytes written, short only when the host refuses the rest.
size_t hostWriteAt(int fd, const void* buffer, size_t count, uint64_t pos);

}  // namespace dosi
