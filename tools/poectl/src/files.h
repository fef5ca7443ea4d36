// Files poectl writes for others to read: the saved settings, the monitor's
// node_exporter textfile.
#pragma once

#include <string>

namespace poectl {

// The directory path is in: "." for a bare name.
std::string directory_of(const std::string &path);

// Whether a replaced file must survive a power cut once written (the saved
// settings), or is rewritten often enough that its next version will do (the
// textfile of every poll, which would otherwise cost the switch's flash a
// sync a second).
enum class Durable : bool { kNo, kYes };

// Replaces path with text in one step: a new file beside it, renamed over
// it, so that a reader finds the old text or the new one, never a part. The
// file keeps the old one's permissions, or gets those the umask gives a new
// file. Returns what failed, in words, or "".
std::string write_atomically(const std::string &path, const std::string &text, Durable durable);

} // namespace poectl
