// Files poectl writes for others to read: the saved settings, the monitor's
// node_exporter textfile.
#pragma once

#include <stdexcept>
#include <string>

namespace poectl {

// A file poectl was asked to write cannot be: the directory may not be
// written, the disk is full. Not bad input (exit status 2) but a failure of
// the command (1); nothing is sent once it is known.
class FileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The directory path is in: "." for a bare name.
std::string directory_of(const std::string &path);

// Whether a replaced file must survive a power cut once written (the saved
// settings), or is rewritten often enough that its next version will do (the
// textfile of every poll, which would otherwise cost the switch's flash a
// sync a second).
enum class Durable : bool { kNo, kYes };

// Why write_atomically would refuse path, in words, or "". Only a regular
// file or nothing is replaced. A symbolic link is refused, not followed:
// the rename would put a file in the link's place, and following it would
// let whoever may write the link's directory (the textfile directory of a
// node_exporter, say) point a poectl that runs as root at any file of the
// system. A device or a directory is never replaced by a file.
std::string why_not_replaceable(const std::string &path);
// path, once why_not_replaceable has nothing against it; UsageError else.
std::string replaceable(const std::string &path);

// Replaces path with text in one step: a new file beside it, renamed over
// it, so that a reader finds the old text or the new one, never a part. The
// file keeps the old one's owner, group and permissions, or gets those the
// umask gives a new file; when the owner cannot be kept (poectl runs as
// another user), the old file is left as it was. Returns what failed, in
// words, or "".
std::string write_atomically(const std::string &path, const std::string &text, Durable durable);

} // namespace poectl
