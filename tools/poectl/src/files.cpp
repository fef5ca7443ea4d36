#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "input_file.h"
#include "parse.h"

namespace poectl {

std::string directory_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string why_not_replaceable(const std::string &path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return ""; // a new file; a directory that is missing is reported as such
    }
    if (S_ISLNK(st.st_mode)) {
        return path + " is a symbolic link: poectl writes no file through a link; give the path "
                      "of the file it points to";
    }
    if (!S_ISREG(st.st_mode)) {
        return path + " is " + std::string(file_type(st.st_mode)) + ", not a file";
    }
    return "";
}

std::string replaceable(const std::string &path)
{
    const std::string why = why_not_replaceable(path);
    if (!why.empty()) {
        throw UsageError(why);
    }
    return path;
}

std::string write_atomically(const std::string &path, const std::string &text, Durable durable)
{
    // Checked here too, as the path may have changed since the command's
    // arguments were: a link put in place after this check is replaced by
    // the rename, its target left alone.
    std::string refused = why_not_replaceable(path);
    if (!refused.empty()) {
        return refused;
    }
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        return "cannot create " + tmp + ": " + std::strerror(errno);
    }
    // mkstemp makes the file private, and the caller's.
    struct stat old {};
    struct stat made {};
    mode_t mode = 0;
    int err = 0;
    if (::lstat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
        // Before the mode: a change of owner clears the set-id bits. The
        // group of a new file may be the directory's already (set-group-ID).
        if (::fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            const int why = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return "cannot keep the owner and group of " + path + " (uid " +
                   std::to_string(old.st_uid) + ", gid " + std::to_string(old.st_gid) +
                   "): " + std::strerror(why) + "; " + path + " is left as it was";
        }
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    err = ::fchmod(fd, mode) == 0 ? 0 : errno;
    for (size_t done = 0; err == 0 && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR) {
            err = errno;
        } else if (n > 0) {
            done += static_cast<size_t>(n);
        }
    }
    if (err == 0 && durable == Durable::kYes && ::fsync(fd) != 0) {
        err = errno;
    }
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(tmp.c_str());
        return "cannot write " + path + ": " + std::strerror(err);
    }
    if (durable == Durable::kYes) {
        // The rename itself survives a power cut once the directory is written.
        const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return "";
}

} // namespace poectl
