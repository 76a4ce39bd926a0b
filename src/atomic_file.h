// Writing a file so that a failed run never leaves a half-written or
// truncated one: a regular file (or a missing one) is written to a temporary
// file beside it and renamed over it; a symbolic link updates the file it
// points to; one of the process's own descriptors (/dev/stdout and the like)
// is written as it is, sharing its offset; a device or FIFO is written
// directly. A replaced file keeps its mode and, where the process may set
// them, its owner and group; a new one gets 0666 less the umask.
#pragma once

#include <functional>
#include <string>

enum class FileStatus { ok, cannot_open, cannot_write };

// Writes the whole content to the descriptor it is given; false when a write
// failed.
using ContentWriter = std::function<bool(int fd)>;

FileStatus write_file_atomically(const std::string& path, const ContentWriter& write_content);

// Why write_file_atomically could not open `path` as things stand, without
// creating or changing anything: empty when it could be created or replaced.
// For checking every output before any work is done.
std::string unwritable_reason(const std::string& path);

// Removes the temporary file of a replacement in progress, if there is one.
// Only async-signal-safe calls, for paths that end the process at once.
void discard_temporary_file() noexcept;
