// The LLDP power agent in poed (lldp_hook.h).
#include "lldp_hook.h"

#include <poll.h>

#include <chrono>

#include "files.h"
#include "lldp_state.h"

namespace poe::lldp {
namespace {

AgentConfig config_of(const poectl::PoeConf &conf)
{
    AgentConfig c;
    c.port_count = kMaxPorts;
    for (const poectl::PortName &p : conf.ports) {
        if (p.port < kMaxPorts) {
            c.ifname[p.port] = p.interface;
        }
    }
    return c;
}

uint64_t host_ms()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

LldpHook::LldpHook(const poectl::PoeConf &conf)
    : config_(config_of(conf)), socket_(conf.lldpd_socket), state_path_(conf.lldp_state),
      textfile_(conf.lldp_textfile)
{
}

LldpHook::~LldpHook() = default;

void LldpHook::connect(poectl::Session &s)
{
    const uint64_t now = host_ms();
    if (link_ || now < next_connect_ms_) {
        return;
    }
    next_connect_ms_ = now + kReconnectMs;
    std::vector<NeighbourChange> known;
    try {
        auto link = std::make_unique<LldpctlLink>(socket_);
        known = link->current();
        link_ = std::move(link);
    } catch (const LldpctlError &e) {
        if (connect_error_ != e.what()) {
            s.err() << "poed: lldp: " << e.what() << "; trying again every " << kReconnectMs / 1000
                    << " s\n";
            connect_error_ = e.what();
        }
        return;
    }
    if (!connect_error_.empty()) {
        s.err() << "poed: lldp: connected to lldpd\n";
        connect_error_.clear();
    }
    forward_.link = link_.get();
    // What this lldpd knows is all there is: a port it has no neighbour on
    // has none (a restarted lldpd learns them again within a frame).
    for (unsigned p = 0; p < kMaxPorts; ++p) {
        if (config_.ifname[p].empty()) {
            continue;
        }
        bool seen = false;
        for (const NeighbourChange &c : known) {
            seen = seen || c.ifname == config_.ifname[p];
        }
        if (!seen) {
            known.push_back(NeighbourChange{config_.ifname[p], false, false, Request{}});
        }
    }
    for (const NeighbourChange &c : known) {
        agent_->neighbour(c, clock_->now_ms());
    }
    agent_->advertise_again();
    // The grants an earlier poed left, once the neighbours are known: a
    // port whose device is still there keeps its power while it is
    // answered again, one whose device went is released.
    if (!adopted_) {
        adopted_ = true;
        for (const auto &[port, st] : poectl::read_lldp_state_file(state_path_)) {
            if (st.has_limit && port < kMaxPorts && st.interface == config_.ifname[port]) {
                PortSettings own;
                own.limit_mode = static_cast<uint8_t>(st.own_limit_mode);
                own.limit_mw = st.own_limit_mw;
                agent_->adopt(port, st.limit_mw, own);
            }
        }
    }
}

void LldpHook::emit(poectl::Session &s, const std::vector<AgentEvent> &events)
{
    for (const AgentEvent &e : events) {
        const std::string time = clock_->stamp(e.time_ms);
        s.out() << (s.options().json ? event_json(e, time).line() : event_text(e, time));
    }
    s.out().flush();
    write_files(s);
}

void LldpHook::write_files(poectl::Session &s)
{
    std::map<unsigned, poectl::LldpPortState> ports;
    for (unsigned p = 0; p < kMaxPorts; ++p) {
        const PortView v = agent_->view(p);
        if (!v.managed || (v.tlv == TlvKind::kNone && !v.negotiated)) {
            continue;
        }
        poectl::LldpPortState st{config_.ifname[p], std::string(tlv_name(v.tlv)), v.requested_mw,
                                 v.allocated_mw};
        if (v.negotiated) {
            st.has_limit = true;
            st.limit_mw = v.limit_mw;
            st.own_limit_mode = v.own.limit_mode;
            st.own_limit_mw = v.own.limit_mw;
        }
        ports[p] = st;
    }
    const auto write = [&](const std::string &path, const std::string &text, std::string &last) {
        if (path.empty() || text == last) {
            return;
        }
        const std::string error = poectl::write_atomically(path, text, poectl::Durable::kNo);
        if (!error.empty()) {
            s.err() << "poed: lldp: " << error << "\n";
            return;
        }
        last = text;
    };
    // The earlier run's file holds its grants until they were taken back.
    if (adopted_) {
        write(state_path_, poectl::lldp_state_text(ports), written_state_);
    }
    write(textfile_, agent_->prometheus_text(), written_textfile_);
}

void LldpHook::polled(poectl::Session &s, const poectl::monitor::Snapshot &snap,
                      const poectl::monitor::Snapshot &known,
                      const std::vector<poectl::monitor::Event> &events)
{
    (void)events;
    if (!agent_) {
        control_ = std::make_unique<SessionPortControl>(s);
        agent_ = std::make_unique<Agent>(config_, *control_, forward_);
        clock_ = poectl::monitor::make_clock(s.backend(), s.options().simulated);
    }
    if (link_ && !link_->watch_error().empty()) {
        s.err() << "poed: lldp: lldpd's watch ended (" << link_->watch_error()
                << "); connecting again\n";
        forward_.link = nullptr;
        link_.reset();
        next_connect_ms_ = 0;
    }
    connect(s);
    known_ = known;
    emit(s, agent_->step(known, snap, clock_->now_ms()));
}

void LldpHook::service(poectl::Session &s)
{
    if (!agent_ || !link_) {
        return; // the first poll's step, or the next connection, takes the news
    }
    const std::vector<NeighbourChange> changes = link_->take();
    if (changes.empty()) {
        return;
    }
    for (const NeighbourChange &c : changes) {
        agent_->neighbour(c, clock_->now_ms());
    }
    // Answered now, not at the next poll: the decision needs no fresh
    // reading, and the request waits no longer than its exchanges.
    poectl::monitor::Snapshot none;
    none.port_count = known_.port_count;
    emit(s, agent_->step(known_, none, clock_->now_ms()));
}

void LldpHook::idle(poectl::Session &s, uint64_t ms)
{
    const uint64_t end = host_ms() + ms;
    for (;;) {
        service(s);
        const uint64_t now = host_ms();
        if (now >= end) {
            return;
        }
        pollfd fds[1] = {{link_ ? link_->fd() : -1, POLLIN, 0}};
        // Without a connection there is nothing to wait on but the time.
        (void)::poll(fds, 1, static_cast<int>(end - now));
        if ((fds[0].revents & POLLIN) == 0) {
            return;
        }
    }
}

} // namespace poe::lldp
