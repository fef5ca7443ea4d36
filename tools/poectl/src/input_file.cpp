/*
 * Reads a whole file, or the standard input, into memory under fixed limits. read_input checks the
 * type by path, opens, checks the type again on the descriptor, reads up to the cap and lastly
 * checks the line lengths, so a caller gets either the complete text or a UsageError. The helpers
 * above it word the refusals and close the descriptor. printable stands apart and makes text fit
 * to show in a message.
 */
#include "input_file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "parse.h"

namespace poectl {

// A regular file is not tested for and would come out as "a special file", so rule it out before
// asking.
std::string_view file_type(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a special file";
}

namespace {

// Closes the descriptor on every way out of read_input, the throwing ones included, but leaves one
// it does not own open, as the standard input is.
class Descriptor {
  public:
    explicit Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~Descriptor()
    {
        if (owned_ && fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor a second time.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const
    {
        return fd_;
    }

  private:
    int fd_;
    bool owned_;
};

std::string cannot_read(const std::string &named, int err)
{
    return "cannot read " + named + ": " + std::strerror(err);
}

std::string too_large(const std::string &named, std::string_view kind)
{
    return named + " holds more than the 1 MiB that " + std::string(kind) + " may hold";
}

// Lines are counted from 1, and the length leaves out the newline: 4096 bytes and a newline pass,
// 4097 do not. A last line without a newline is checked too.
void check_lines(const std::string &text, const std::string &named)
{
    size_t start = 0;
    for (int line = 1; start < text.size(); ++line) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end - start > kMaxInputLine) {
            throw UsageError(named + ", line " + std::to_string(line) + ": longer than the " +
                             std::to_string(kMaxInputLine) + " bytes a line may hold");
        }
        start = end + 1;
    }
}

} // namespace

std::string read_input(const InputFile &file)
{
    const bool from_stdin = file.stdin_allowed && file.path == "-";
    const std::string named = from_stdin ? std::string("the standard input") : file.named;
    struct stat st {};
    int fd = STDIN_FILENO;
    if (from_stdin) {
        if (::fstat(fd, &st) != 0) {
            throw UsageError(cannot_read(named, errno));
        }
        // A terminal is a character device and is refused here, rather than waiting for someone to
        // type.
        if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) {
            throw UsageError(named + " is " + std::string(file_type(st.st_mode)) +
                             ", not a file or a pipe");
        }
    } else {
        // Looked at before it is opened: opening a FIFO waits for a writer,
        // and opening a device may act on it.
        if (::stat(file.path.c_str(), &st) != 0) {
            throw UsageError(cannot_read(named, errno));
        }
        if (!S_ISREG(st.st_mode)) {
            throw UsageError(named + " is " + std::string(file_type(st.st_mode)) + ", not " +
                             std::string(file.kind));
        }
        // O_NONBLOCK: should the path be swapped for a FIFO meanwhile, the
        // open does not wait for it, and the check below refuses it.
        fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            throw UsageError(cannot_read(named, errno));
        }
    }
    // Taken over before the second check, so that a refusal there still closes the file.
    const Descriptor d(fd, !from_stdin);
    if (!from_stdin && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        throw UsageError(named + " is " + std::string(file_type(st.st_mode)) + ", not " +
                         std::string(file.kind));
    }
    // Refuses a large file before any of it is read; the loop below enforces the same limit on the
    // bytes that really arrive.
    if (S_ISREG(st.st_mode) && st.st_size > static_cast<off_t>(kMaxInputBytes)) {
        throw UsageError(too_large(named, file.kind));
    }
    // A regular file may grow while it is read, and a pipe has no size: the
    // cap holds for what is read.
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(d.get(), buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // poll waits without a time limit, which keeps the loop from spinning. Its result can be
        // ignored, since the next read reports the end or the error itself.
        if (n < 0 && errno == EAGAIN) {
            // A standard input left non-blocking by whoever made it.
            pollfd p{d.get(), POLLIN, 0};
            (void)::poll(&p, 1, -1);
            continue;
        }
        if (n < 0) {
            throw UsageError(cannot_read(named, errno));
        }
        if (n == 0) {
            break;
        }
        // Tested before the append, so text never grows past the cap; exactly 1 MiB is still
        // accepted.
        if (text.size() + static_cast<size_t>(n) > kMaxInputBytes) {
            throw UsageError(too_large(named, file.kind));
        }
        text.append(buf, static_cast<size_t>(n));
    }
    check_lines(text, named);
    return text;
}

// Works byte by byte: 0x1b becomes \x1b, and a two-byte UTF-8 character such as c3 a9 becomes
// \xc3\xa9. A backslash passes unchanged, so the result is for reading and cannot be decoded
// without doubt.
std::string printable(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, a byte from 0x80 up would be negative and c >> 4 would index
        // outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n' || (c >= 0x20 && c < 0x7f)) {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

} // namespace poectl
