#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

// Receives the warnings of the functions below (a directory that could not be synced, the
// remains of an interrupted save removed). Standard error until the program routes them into
// its own log; set before other threads use these functions.
using FileWarningSink = std::function<void(const std::string&)>;
void setFileWarningSink(FileWarningSink sink);

// Replaces `path` with `content` so that a crash at any moment leaves either the old or the new
// complete file: write a temporary file beside it, fsync, rename over, fsync the directory.
// A symbolic link is followed: its final target is replaced and the link stays a link.
// `mode` is given to the new file; without it an existing file keeps its mode and a new one is
// owner-only. Throws std::system_error naming the failed step; a failed directory sync after
// the rename is only a warning, as the new file is already in place.
void writeFileAtomically(const std::string& path, const std::string& content,
                         std::optional<mode_t> mode = std::nullopt);

// Removes the temporary files that a save of `path` interrupted by a crash or power cut left
// beside the file it replaces.
void removeStaleTemporaries(const std::string& path);

// Replaces `target` with a copy of `factory`, atomically, when both exist; false when skipped
// (a file whose status cannot be read counts as existing). Throws on a failed copy; the target
// is then left whole.
bool restoreFile(const std::string& factory, const std::string& target);

// True unless the status query says the path does not exist (a failed query counts as existing).
bool fileExists(const std::string& path);
