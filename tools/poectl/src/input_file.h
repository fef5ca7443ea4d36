// Text files poectl and the simulator read: the saved settings (apply,
// monitor --restore), scenario files and batch input. Each is read whole
// before a word of it is used, so the reader bounds what it takes: a file
// of the system (/dev/zero, a FIFO with no writer, a terminal) would
// otherwise exhaust the memory or wait for ever.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace poectl {

// The most an input file may hold, and its longest line. The largest
// settings file poectl save writes is under 4 KiB with lines under 100
// bytes; hand-written scenarios with thousands of events stay far below.
inline constexpr size_t kMaxInputBytes = size_t{1} << 20; // 1 MiB
inline constexpr size_t kMaxInputLine = 4096;

struct InputFile {
    std::string path;
    // How messages name the file: "ports.conf", "the scenario soak.scn".
    std::string named;
    // What it must be, for the message that refuses a directory or a
    // device: "a settings file", "a file".
    std::string_view kind;
    // "-" is the standard input, which may then also be a pipe.
    bool stdin_allowed = false;
};

// The whole text of a regular file (or of a pipe on the standard input),
// at most kMaxInputBytes with no line longer than kMaxInputLine. Anything
// else is refused with UsageError in words: a directory, a device, a FIFO,
// a socket, a file too large, a line too long, a file that cannot be read.
// A FIFO or a device is refused without waiting on it and without reading.
std::string read_input(const InputFile &file);

// "a directory", "a character device", ...: what a file that is not a
// regular one is, for a message.
std::string_view file_type(mode_t mode);

// text with every control character, DEL and byte from 0x80 up written as
// \xHH, except the newlines that separate messages: a file's words quoted
// in a message reach the terminal as text, never as an escape sequence that
// retitles or reprograms it.
std::string printable(std::string_view text);

} // namespace poectl
