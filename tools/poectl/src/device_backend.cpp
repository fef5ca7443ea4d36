// The device back end: real ioctls on the control device, and the records
// the request wrote to the kernel log read back from /dev/kmsg.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "backend.h"

namespace poectl {
namespace {

std::string errno_text(int err)
{
    return std::strerror(err);
}

class DeviceBackend : public Backend {
  public:
    explicit DeviceBackend(std::string path) : path_(std::move(path)) {}
    ~DeviceBackend() override
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    DeviceBackend(const DeviceBackend &) = delete;
    DeviceBackend &operator=(const DeviceBackend &) = delete;

    Response issue(uint32_t nr, const poe_ioctl_req_t &block, bool read_log) override
    {
        open_device();
        Response r;
        r.block = block;
        int kfd = -1;
        if (read_log) {
            kfd = open_kmsg(r.log_problem);
        }
        const int rc = ::ioctl(fd_, POE_IOCTL_CMD(nr), &r.block);
        // The handler's positive result (1024) comes back as the call's
        // value; its negated errors come back through errno.
        r.handler = rc >= 0 ? rc : -errno;
        if (kfd >= 0) {
            read_records(kfd, r);
            ::close(kfd);
        }
        return r;
    }

    long read(uint32_t cmd, void *block, size_t size) override
    {
        (void)size; // the command value carries it
        open_device();
        const int rc = ::ioctl(fd_, cmd, block);
        return rc >= 0 ? rc : -errno;
    }

    std::string describe() const override
    {
        return "device " + path_;
    }

    bool read_only() const override
    {
        return read_only_;
    }

  private:
    void open_device()
    {
        if (fd_ >= 0) {
            return;
        }
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ >= 0) {
            return;
        }
        const int err = errno;
        // A node the user may only read still serves every reading; the
        // driver refuses a change to it, and the session says why.
        if (err == EACCES || err == EPERM || err == EROFS) {
            fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ >= 0) {
                read_only_ = true;
                return;
            }
        }
        std::string hint;
        if (err == ENOENT) {
            hint = " (is the poe module loaded, and the node made with the major listed for "
                   "poeDev in /proc/devices?)";
        } else if (err == EACCES || err == EPERM) {
            hint = " (the control device needs read access, and write access for the commands "
                   "that change anything)";
        } else if (err == EBUSY) {
            hint = " (another user holds it)";
        } else if (err == ENXIO || err == ENODEV) {
            hint = " (the node names no loaded driver: is the major the one in /proc/devices?)";
        }
        throw BackendError("cannot open " + path_ + ": " + errno_text(err) + hint);
    }

    // Opens the log positioned after its last record, so that only records
    // written from now on are read.
    static int open_kmsg(std::string &problem)
    {
        const int kfd = ::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (kfd < 0) {
            const int err = errno;
            problem = "cannot read the kernel log /dev/kmsg: " + errno_text(err) +
                      (err == EACCES || err == EPERM
                           ? " (reading it needs CAP_SYSLOG while kernel.dmesg_restrict is 1)"
                           : "");
            return -1;
        }
        if (::lseek(kfd, 0, SEEK_END) < 0) {
            problem = "cannot seek in /dev/kmsg: " + errno_text(errno);
            ::close(kfd);
            return -1;
        }
        return kfd;
    }

    static void read_records(int kfd, Response &r)
    {
        // The caller field is "T<thread id>" when the kernel records callers.
        std::string self = "T";
        self += std::to_string(static_cast<long>(::syscall(SYS_gettid)));
        char buf[8192];
        const auto next = [&](std::string &record) {
            for (;;) {
                const ssize_t n = ::read(kfd, buf, sizeof(buf));
                if (n > 0) {
                    record.assign(buf, static_cast<size_t>(n));
                    return 0;
                }
                if (n == 0) {
                    return EAGAIN;
                }
                if (errno != EINTR) {
                    return errno;
                }
            }
        };
        kmsg::ReadResult got = kmsg::read_records(next, self);
        r.log = std::move(got.messages);
        if (got.lost && r.log_problem.empty()) {
            r.log_problem = "kernel log records were lost (the log wrapped before they were "
                            "read)";
        }
    }

    std::string path_;
    int fd_ = -1;
    bool read_only_ = false;
};

} // namespace

std::unique_ptr<Backend> make_device_backend(const std::string &path)
{
    return std::make_unique<DeviceBackend>(path);
}

} // namespace poectl
