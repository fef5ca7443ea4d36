// lldpd's side of the LLDP power agent (lldpctl_link.h).
#include "lldpctl_link.h"

#include <errno.h>
#include <fcntl.h>
#include <lldp-const.h>
#include <lldpctl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace poe::lldp {

// A connection to lldpd over a socket of our own, so that a read can be
// bounded in time and the watch's read can be stopped.
struct LldpctlLink::Conn {
    int fd = -1;
    int stop = -1;       // readable: give up the read (the watch's stop pipe)
    int timeout_ms = -1; // the longest a reply may take; -1 waits (the watch)
    lldpctl_conn_t *conn = nullptr;

    // The library's handle is released before the socket its callbacks use is closed. Either may
    // still be unset when connect_to throws half-way, so both are tested.
    ~Conn()
    {
        if (conn != nullptr) {
            lldpctl_release(conn);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
};

namespace {

// How long lldpd may take to answer one request of the agent's.
constexpr int kReplyTimeoutMs = 2000;

// The library's send callback: one send may take only part of the data, so it loops until all of
// it is out. With 100 bytes and a first send of 60, the second starts at offset 60 with 40 left.
ssize_t send_all(lldpctl_conn_t *, const uint8_t *data, size_t length, void *user)
{
    const auto *c = static_cast<const LldpctlLink::Conn *>(user);
    size_t done = 0;
    while (done < length) {
        // MSG_NOSIGNAL turns a write to a socket lldpd has closed into an EPIPE error; without it
        // SIGPIPE would by default end the whole process.
        const ssize_t n = ::send(c->fd, data + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return LLDPCTL_ERR_CALLBACK_FAILURE;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(length);
}

// The library's receive callback: waits for data or the stop pipe, then does a single read, which
// may return fewer bytes than length. lldpd closing the socket is reported as LLDPCTL_ERR_EOF; a
// timeout, a stop or a failed call is LLDPCTL_ERR_CALLBACK_FAILURE.
ssize_t receive(lldpctl_conn_t *, const uint8_t *data, size_t length, void *user)
{
    const auto *c = static_cast<const LldpctlLink::Conn *>(user);
    for (;;) {
        pollfd fds[2] = {{c->fd, POLLIN, 0}, {c->stop, POLLIN, 0}};
        const int r = ::poll(fds, c->stop >= 0 ? 2 : 1, c->timeout_ms);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // The stop pipe is looked at before the socket's data, so a stop wins even while changes
        // keep arriving. Its byte is not read here, so a later receive on this connection fails as
        // well.
        if (r <= 0 || (c->stop >= 0 && (fds[1].revents & POLLIN) != 0)) {
            return LLDPCTL_ERR_CALLBACK_FAILURE;
        }
        // The library hands its own buffer to fill through a const pointer.
        const ssize_t n = ::read(c->fd, const_cast<uint8_t *>(data), length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            return LLDPCTL_ERR_EOF;
        }
        return n < 0 ? static_cast<ssize_t>(LLDPCTL_ERR_CALLBACK_FAILURE) : n;
    }
}

// Opens the socket and wraps it in a library connection. The library gets the Conn's address as
// the callbacks' user pointer, so the Conn lives on the heap, where moving the unique_ptr leaves
// it in place. On a throw its destructor closes what was opened.
std::unique_ptr<LldpctlLink::Conn> connect_to(const std::string &socket, int stop, int timeout_ms)
{
    const std::string path = socket.empty() ? lldpctl_get_default_transport() : socket;
    auto c = std::make_unique<LldpctlLink::Conn>();
    c->stop = stop;
    c->timeout_ms = timeout_ms;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating NUL must fit as well: on Linux sun_path holds 108 bytes, so a path of 107
    // characters passes and one of 108 is refused.
    if (path.size() >= sizeof(addr.sun_path)) {
        throw LldpctlError("lldpd's control socket path is too long: " + path);
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    c->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c->fd < 0 || ::connect(c->fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        throw LldpctlError("cannot reach lldpd at " + path + ": " + std::strerror(errno));
    }
    c->conn = lldpctl_new_name(path.c_str(), send_all, receive, c.get());
    if (c->conn == nullptr) {
        throw LldpctlError("lldpctl_new_name failed");
    }
    return c;
}

// The range is checked before the cast, so a value the enum does not name, such as 4 or a negative
// one, becomes kUnknown.
Priority priority_of(long v)
{
    return v >= 0 && v <= 3 ? static_cast<Priority>(v) : Priority::kUnknown;
}

// The request a neighbour's last frame carried: the 802.3at/bt fields of
// its Power via MDI TLV when it is a PD that sent them, else LLDP-MED's
// power value when it is a PD there.
NeighbourChange change_of(lldpctl_atom_t *interface, lldpctl_atom_t *neighbour, bool present)
{
    NeighbourChange c;
    const char *name = lldpctl_atom_get_str(interface, lldpctl_k_interface_name);
    c.ifname = name != nullptr ? name : "";
    c.present = present;
    if (!present || neighbour == nullptr) {
        return c;
    }
    lldpctl_atom_t *dot3 = lldpctl_atom_get(neighbour, lldpctl_k_port_dot3_power);
    if (dot3 != nullptr) {
        const long role = lldpctl_atom_get_int(dot3, lldpctl_k_dot3_power_devicetype);
        const long type = lldpctl_atom_get_int(dot3, lldpctl_k_dot3_power_type);
        const long requested = lldpctl_atom_get_int(dot3, lldpctl_k_dot3_power_requested);
        // The type must be past OFF, since the requested power belongs to the 802.3at fields. A PD
        // of type 1 asking for 13000 becomes a kDot3 request of 13000 mW; one asking for 0 falls
        // through to the LLDP-MED lookup.
        if (role == LLDP_DOT3_POWER_PD && type > LLDP_DOT3_POWER_8023AT_OFF && requested > 0) {
            c.has_request = true;
            c.request.kind = TlvKind::kDot3;
            c.request.requested_mw = static_cast<uint32_t>(requested);
            c.request.pd_type = static_cast<uint8_t>(type);
            c.request.priority =
                priority_of(lldpctl_atom_get_int(dot3, lldpctl_k_dot3_power_priority));
        }
        lldpctl_atom_dec_ref(dot3);
    }
    if (c.has_request) {
        return c;
    }
    lldpctl_atom_t *med = lldpctl_atom_get(neighbour, lldpctl_k_port_med_power);
    if (med != nullptr) {
        const long role = lldpctl_atom_get_int(med, lldpctl_k_med_power_type);
        const long value = lldpctl_atom_get_int(med, lldpctl_k_med_power_val);
        if (role == LLDP_MED_POW_TYPE_PD && value > 0) {
            c.has_request = true;
            c.request.kind = TlvKind::kMed;
            c.request.requested_mw = static_cast<uint32_t>(value);
            c.request.priority =
                priority_of(lldpctl_atom_get_int(med, lldpctl_k_med_power_priority));
        }
        lldpctl_atom_dec_ref(med);
    }
    return c;
}

} // namespace

// Runs on the watch thread, through on_change. It stands outside the unnamed namespace because the
// class names it as a friend, which opens the private queue and pipe to it.
void queue_change(LldpctlLink &link, NeighbourChange change)
{
    {
        const std::lock_guard<std::mutex> lock(link.mutex_);
        link.queue_.push_back(std::move(change));
    }
    // The byte follows the push, so a poller woken by it finds the change queued. The pipe does
    // not block: when it is full the write fails, which loses nothing because the pipe is already
    // readable.
    const char byte = 1;
    (void)!::write(link.wake_[1], &byte, 1);
}

namespace {

void on_change(lldpctl_change_t type, lldpctl_atom_t *interface, lldpctl_atom_t *neighbour,
               void *data)
{
    auto *link = static_cast<LldpctlLink *>(data);
    queue_change(*link, change_of(interface, neighbour, type != lldpctl_c_deleted));
}

} // namespace

LldpctlLink::LldpctlLink(const std::string &socket) : socket_(socket)
{
    // A link that cannot be made leaves nothing open: poed tries again
    // every few seconds while lldpd is away.
    try {
        // Only the wake pipe is non-blocking: take() reads it until it is empty, and the watch
        // thread must not stall on a full one.
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
            throw LldpctlError(std::string("pipe: ") + std::strerror(errno));
        }
        control_ = connect_to(socket_, -1, kReplyTimeoutMs);
        watcher_ = connect_to(socket_, stop_[0], -1);
        if (lldpctl_watch_callback2(watcher_->conn, on_change, this) != 0) {
            throw LldpctlError(std::string("lldpd refused the watch: ") +
                               lldpctl_strerror(lldpctl_last_error(watcher_->conn)));
        }
        // Started last, once the watch is registered and both pipes exist, so a failure before
        // this point leaves no thread to join.
        thread_ = std::thread([this] { watch(); });
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the raw pipe descriptors
        // have to be closed here.
        close_all();
        throw;
    }
}

LldpctlLink::~LldpctlLink()
{
    // The stop byte makes receive() fail, lldpctl_watch then returns an error and watch() ends.
    // Joining before close_all() keeps the connection and pipes open while the thread still uses
    // them.
    if (thread_.joinable()) {
        const char byte = 1;
        (void)!::write(stop_[1], &byte, 1);
        thread_.join();
    }
    close_all();
}

void LldpctlLink::close_all()
{
    watcher_.reset();
    control_.reset();
    for (int *fd : {&wake_[0], &wake_[1], &stop_[0], &stop_[1]}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

// The thread's body: it keeps calling lldpctl_watch until the first error, which ends it for good.
// The error text is stored before the wake byte goes out, so a poller woken by that byte can read
// the reason.
void LldpctlLink::watch()
{
    for (;;) {
        if (lldpctl_watch(watcher_->conn) < 0) {
            const std::lock_guard<std::mutex> lock(mutex_);
            watch_error_ = lldpctl_strerror(lldpctl_last_error(watcher_->conn));
            break;
        }
    }
    const char byte = 1;
    (void)!::write(wake_[1], &byte, 1);
}

std::string LldpctlLink::watch_error()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return watch_error_;
}

// The pipe is drained before the queue is swapped. In the other order a change queued between the
// two steps would have its byte swallowed and wait unseen for the next one; this way the worst
// case is a wake-up with an empty result.
std::vector<NeighbourChange> LldpctlLink::take()
{
    char buf[64];
    while (::read(wake_[0], buf, sizeof(buf)) > 0) {
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<NeighbourChange> out;
    out.swap(queue_);
    return out;
}

// Asks over the control connection, in the caller's thread, while the watch goes on queuing; a
// neighbour can therefore show up both here and in take(). Throws LldpctlError when the interface
// list cannot be had.
std::vector<NeighbourChange> LldpctlLink::current()
{
    std::vector<NeighbourChange> out;
    lldpctl_atom_t *interfaces = lldpctl_get_interfaces(control_->conn);
    if (interfaces == nullptr) {
        throw LldpctlError(std::string("lldpd's interfaces: ") +
                           lldpctl_strerror(lldpctl_last_error(control_->conn)));
    }
    lldpctl_atom_t *interface = nullptr;
    lldpctl_atom_foreach(interfaces, interface)
    {
        lldpctl_atom_t *port = lldpctl_get_port(interface);
        lldpctl_atom_t *neighbours = lldpctl_atom_get(port, lldpctl_k_port_neighbors);
        lldpctl_atom_t *neighbour = nullptr;
        lldpctl_atom_foreach(neighbours, neighbour)
        {
            out.push_back(change_of(interface, neighbour, true));
        }
        lldpctl_atom_dec_ref(neighbours);
        lldpctl_atom_dec_ref(port);
    }
    lldpctl_atom_dec_ref(interfaces);
    return out;
}

// Returns an empty string on success and the reason otherwise. The fields are set on a local atom
// first and reach lldpd when that atom is set on the port.
std::string LldpctlLink::advertise(const std::string &ifname, const Advert &advert)
{
    lldpctl_conn_t *conn = control_->conn;
    const auto failed = [&](const char *what) {
        return std::string(what) + ": " + lldpctl_strerror(lldpctl_last_error(conn));
    };
    lldpctl_atom_t *interfaces = lldpctl_get_interfaces(conn);
    if (interfaces == nullptr) {
        return failed("no interface list");
    }
    lldpctl_atom_t *port = nullptr;
    lldpctl_atom_t *interface = nullptr;
    lldpctl_atom_foreach(interfaces, interface)
    {
        const char *name = lldpctl_atom_get_str(interface, lldpctl_k_interface_name);
        // The loop runs on after a match: the macro releases each interface as it advances, and a
        // break would skip that release.
        if (port == nullptr && name != nullptr && ifname == name) {
            port = lldpctl_get_port(interface);
        }
    }
    lldpctl_atom_dec_ref(interfaces);
    if (port == nullptr) {
        return "lldpd has no interface " + ifname;
    }
    std::string error;
    // The Power via MDI TLV: a PSE on the signal pairs, its 802.3at fields
    // the answer to a request (or the class allocation without one). A
    // port answered over LLDP-MED keeps the TLV without the 802.3at fields.
    lldpctl_atom_t *dot3 = lldpctl_atom_get(port, lldpctl_k_port_dot3_power);
    const bool at_fields = advert.kind != TlvKind::kMed;
    // The value sent is the class plus one: class 0 gives 1 and class 4 gives 5. An unknown class
    // (-1) and classes 5 to 8 give 1.
    const long pse_class = advert.pd_class >= 0 && advert.pd_class <= 4 ? advert.pd_class + 1 : 1;
    const struct {
        lldpctl_key_t key;
        long value;
    } dot3_fields[] = {
        {lldpctl_k_dot3_power_devicetype, LLDP_DOT3_POWER_PSE},
        {lldpctl_k_dot3_power_supported, 1},
        {lldpctl_k_dot3_power_enabled, 1},
        {lldpctl_k_dot3_power_paircontrol, 0},
        {lldpctl_k_dot3_power_pairs, LLDP_DOT3_POWERPAIRS_SIGNAL},
        {lldpctl_k_dot3_power_class, pse_class},
        {lldpctl_k_dot3_power_type,
         at_fields ? (advert.pd_type == LLDP_DOT3_POWER_8023AT_TYPE1 ? LLDP_DOT3_POWER_8023AT_TYPE1
                                                                     : LLDP_DOT3_POWER_8023AT_TYPE2)
                   : LLDP_DOT3_POWER_8023AT_OFF},
        {lldpctl_k_dot3_power_source, LLDP_DOT3_POWER_SOURCE_PRIMARY},
        {lldpctl_k_dot3_power_priority, static_cast<long>(advert.priority)},
        {lldpctl_k_dot3_power_requested, static_cast<long>(advert.requested_mw)},
        {lldpctl_k_dot3_power_allocated,
         static_cast<long>(advert.kind == TlvKind::kMed ? 0 : advert.allocated_mw)},
    };
    for (const auto &f : dot3_fields) {
        if (dot3 == nullptr || lldpctl_atom_set_int(dot3, f.key, f.value) == nullptr) {
            error = failed("the Power via MDI settings");
            break;
        }
    }
    if (error.empty() && lldpctl_atom_set(port, lldpctl_k_port_dot3_power, dot3) == nullptr) {
        error = failed("the Power via MDI TLV");
    }
    lldpctl_atom_dec_ref(dot3);
    // Sent second, and only if the Power via MDI TLV went through; if this part fails, the first
    // TLV's change has already been made.
    if (error.empty() && advert.kind == TlvKind::kMed) {
        lldpctl_atom_t *med = lldpctl_atom_get(port, lldpctl_k_port_med_power);
        const struct {
            lldpctl_key_t key;
            long value;
        } med_fields[] = {
            {lldpctl_k_med_power_type, LLDP_MED_POW_TYPE_PSE},
            {lldpctl_k_med_power_source, LLDP_MED_POW_SOURCE_PRIMARY},
            {lldpctl_k_med_power_priority, static_cast<long>(advert.priority)},
            {lldpctl_k_med_power_val, static_cast<long>(advert.allocated_mw)},
        };
        for (const auto &f : med_fields) {
            if (med == nullptr || lldpctl_atom_set_int(med, f.key, f.value) == nullptr) {
                error = failed("the LLDP-MED power settings");
                break;
            }
        }
        if (error.empty() && lldpctl_atom_set(port, lldpctl_k_port_med_power, med) == nullptr) {
            error = failed("the LLDP-MED power TLV");
        }
        lldpctl_atom_dec_ref(med);
    }
    lldpctl_atom_dec_ref(port);
    return error;
}

} // namespace poe::lldp
