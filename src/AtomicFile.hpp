#pragma once

#include <string>

// Replaces `path` with `content` so that a crash at any moment leaves either the old or the new
// complete file: write a temporary file beside it, fsync, rename over, fsync the directory.
// Throws std::system_error naming the failed step.
void writeFileAtomically(const std::string& path, const std::string& content);

// Replaces `target` with a copy of `factory`, atomically, when both exist; false when skipped
// (a file whose status cannot be read counts as existing). Throws on a failed copy; the target
// is then left whole.
bool restoreFile(const std::string& factory, const std::string& target);
