#pragma once

#include <string>

// Replaces `path` with `content` so that a crash at any moment leaves either the old or the new
// complete file: write a temporary file beside it, fsync, rename over, fsync the directory.
// Throws std::system_error naming the failed step.
void writeFileAtomically(const std::string& path, const std::string& content);
