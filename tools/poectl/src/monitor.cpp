// poectl monitor: the poll through poectl's reading functions and the
// command that runs it, prints the events, restores saved settings after a
// controller reset and writes the node_exporter textfile.
#include "monitor.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "commands.h"
#include "files.h"
#include "poe/poe_read.h"

namespace poectl::monitor {
namespace {

constexpr uint32_t kDeliveringState = 3;
// The status query (command 0x20).
constexpr uint8_t kStatusQuery = 0x20;
// Status reply byte 9, bit 1: the controller reset since the previous query.
constexpr size_t kStatusBitsByte = 9;
constexpr uint8_t kResetSinceQuery = 0x02;
// operStatus of the status command: 1 boot ROM, 2 no valid answer.
constexpr uint32_t kControllerBootRom = 1;
constexpr uint32_t kControllerNoAnswer = 2;

} // namespace

Poller::Poller(Session &s, unsigned port_count, unsigned power_reads_per_poll)
    : s_(s), port_count_(port_count < kMaxPorts ? port_count : kMaxPorts),
      power_reads_(power_reads_per_poll)
{
}

// The status reply's bytes come through the read family's raw exchange, the
// one reading that carries the reset indication; without the family (or
// without write access, which the raw exchange needs) the status command
// tells an answer, a boot-ROM answer and none apart. The raw exchange needs
// the firmware's echo, so a controller in its boot ROM, or a silent one,
// fails it only after every try: while the firmware was not seen answering,
// the status command (one exchange, which takes the boot ROM's answer)
// comes first, and the raw query follows once it says the firmware answers.
void Poller::read_status(Snapshot &snap)
{
    if (raw_status_ < 0) {
        raw_status_ = s_.has_read_family() ? 1 : 0;
    }
    if (!firmware_answered_ || raw_status_ == 0) {
        const Outcome o = s_.request(POE_NR_STATUS_GET, poe_ioctl_req_t{});
        firmware_answered_ = false;
        if (!o.ok() || o.resp.block.args[0] == kControllerNoAnswer) {
            snap.link = Link::kLost;
            return;
        }
        if (o.resp.block.args[0] == kControllerBootRom) {
            snap.link = Link::kBootRom;
            return;
        }
        firmware_answered_ = true;
        if (raw_status_ == 0) {
            return;
        }
    }
    poe_rd_raw_t raw{};
    raw.request_len = 2;
    raw.request[0] = kStatusQuery;
    const Outcome o = s_.read(POE_RD_IOC_RAW, &raw, sizeof(raw));
    if (o.resp.handler != 0) {
        // No raw exchange here after all (a read-only open): the status
        // command from the next poll on.
        raw_status_ = 0;
        return;
    }
    if (o.ok() && raw.reply_len > kStatusBitsByte) {
        snap.reset_indicated = (raw.reply[kStatusBitsByte] & kResetSinceQuery) != 0;
        return;
    }
    // The firmware's echo did not come: the status command tells a boot ROM
    // from no answer.
    firmware_answered_ = false;
    const Outcome status = s_.request(POE_NR_STATUS_GET, poe_ioctl_req_t{});
    if (status.ok() && status.resp.block.args[0] == kControllerBootRom) {
        snap.link = Link::kBootRom;
    } else {
        snap.link = Link::kLost;
    }
}

void Poller::read_ports(Snapshot &snap, bool &changed)
{
    kmsg::Readings state;
    const Outcome o =
        read_port_readings(s_, POE_NR_PORT_STATUS_STATE_GET, PortSet::all(port_count_), state);
    if (!o.ran) {
        return;
    }
    PortSet status_ports;
    std::vector<unsigned> delivering;
    for (const auto &[p, v] : state.ports) {
        if (p >= port_count_ || v.size() < 2) {
            continue;
        }
        PortSnapshot &ps = snap.port[p];
        ps.state_read = true;
        ps.oper = static_cast<uint32_t>(v[0]);
        ps.code = static_cast<uint32_t>(v[1]);
        const bool moved = !known_[p] || oper_[p] != ps.oper || code_[p] != ps.code;
        // At the first poll only the delivering ports need their power and
        // class; after it, every port whose state changed does.
        if ((first_ && ps.oper == kDeliveringState) || (!first_ && moved)) {
            status_ports.add(p);
        } else if (ps.oper == kDeliveringState) {
            delivering.push_back(p);
        }
        changed = changed || (known_[p] && moved);
        known_[p] = true;
        oper_[p] = ps.oper;
        code_[p] = ps.code;
    }
    if (!status_ports.empty()) {
        kmsg::Readings status;
        (void)read_port_readings(s_, POE_NR_PORT_STATUS_GET, status_ports, status);
        for (const auto &[p, v] : status.ports) {
            if (p < port_count_ && v.size() == 6) {
                PortSnapshot &ps = snap.port[p];
                ps.power_read = true;
                ps.power_mw = static_cast<uint32_t>(v[0]);
                ps.current_ma = static_cast<uint32_t>(v[1]);
                ps.voltage_mv = static_cast<uint32_t>(v[2]);
                ps.pd_class = static_cast<int32_t>(v[4]);
            }
        }
    }
    // The delivering ports that kept their state, a few a poll in turn, so
    // that the share of the bus stays the same however many deliver.
    PortSet power_ports;
    const size_t n = delivering.size();
    size_t start = 0;
    while (start < n && delivering[start] < next_power_port_) {
        ++start;
    }
    for (size_t i = 0; i < n && i < power_reads_; ++i) {
        const unsigned p = delivering[(start + i) % n];
        power_ports.add(p);
        next_power_port_ = p + 1;
    }
    if (!power_ports.empty()) {
        kmsg::Readings power;
        (void)read_port_readings(s_, POE_NR_PORT_POWER_GET, power_ports, power);
        for (const auto &[p, v] : power.ports) {
            if (p < port_count_ && v.size() == 3) {
                PortSnapshot &ps = snap.port[p];
                ps.power_read = true;
                ps.power_mw = static_cast<uint32_t>(v[0]);
                ps.current_ma = static_cast<uint32_t>(v[1]);
                ps.voltage_mv = static_cast<uint32_t>(v[2]);
            }
        }
    }
    // A counter counts only with a change of state: the ports that changed,
    // and every port at the start.
    PortSet counter_ports = first_ ? PortSet::all(port_count_) : PortSet{};
    for (unsigned p = 0; !first_ && p < port_count_; ++p) {
        if (status_ports.has(p)) {
            counter_ports.add(p);
        }
    }
    read_counters(snap, counter_ports);
}

void Poller::read_counters(Snapshot &snap, const PortSet &ports)
{
    if (ports.empty()) {
        return;
    }
    kmsg::Readings counters;
    (void)read_port_readings(s_, POE_NR_PORT_STATS_GET, ports, counters);
    for (const auto &[p, v] : counters.ports) {
        if (p < port_count_ && v.size() == 5) {
            PortSnapshot &ps = snap.port[p];
            ps.counters_read = true;
            for (size_t i = 0; i < 5; ++i) {
                ps.counters[i] = static_cast<uint32_t>(v[i]);
            }
        }
    }
}

void Poller::read_power(Snapshot &snap)
{
    if (s_.has_read_family()) {
        poe_rd_power_t p{};
        const Outcome o = s_.read(POE_RD_IOC_POWER, &p, sizeof(p));
        const uint32_t both = POE_RD_POWER_BUDGET | POE_RD_POWER_ALLOCATED;
        if (o.ok() && (p.filled & both) == both) {
            snap.power_read = true;
            snap.budget_mw = p.budget_mw;
            snap.guard_band_mw = p.guard_band_mw;
            snap.allocated_mw = p.allocated_mw;
        }
        return;
    }
    const Outcome o = s_.request(POE_NR_POWER_GET, poe_ioctl_req_t{});
    if (o.ok()) {
        snap.power_read = true;
        snap.budget_mw = o.resp.block.args[0];
        snap.allocated_mw = o.resp.block.args[1];
    }
}

Snapshot Poller::poll(uint64_t now_ms)
{
    Snapshot snap;
    snap.time_ms = now_ms;
    snap.port_count = port_count_;
    read_status(snap);
    if (snap.link != Link::kUp) {
        return snap;
    }
    bool changed = false;
    read_ports(snap, changed);
    ++since_power_;
    if (first_ || changed || snap.reset_indicated || since_power_ >= kPowerRefreshPolls) {
        read_power(snap);
        since_power_ = 0;
    }
    first_ = false;
    return snap;
}

} // namespace poectl::monitor

namespace poectl {
namespace {

struct MonitorArgs {
    uint64_t interval_ms = 1000;
    bool json = false;
    uint64_t count = 0;  // 0: no bound
    uint64_t for_ms = 0; // 0: no bound
    unsigned warn_percent = 90;
    std::string restore;
    std::string prometheus;
};

constexpr std::string_view kMonitorUsage =
    "usage: poectl monitor [--interval S] [--count N] [--for S] [--json]\n"
    "         [--warn-percent P] [--restore FILE] [--prometheus FILE]";

// Seconds with up to three decimals, as ms: "1", "0.25", "90".
uint64_t parse_seconds_ms(const std::string &text, std::string_view what)
{
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    const bool digits = !whole.empty() && whole.size() <= 7 &&
                        whole.find_first_not_of("0123456789") == std::string::npos &&
                        frac.size() <= 3 &&
                        frac.find_first_not_of("0123456789") == std::string::npos &&
                        (dot == std::string::npos || !frac.empty());
    if (!digits) {
        throw UsageError("bad " + std::string(what) + " \"" + text +
                         "\": give seconds, with up to three decimals (0.5, 2, 90)");
    }
    frac.resize(3, '0');
    const uint64_t ms = std::stoull(whole) * 1000 + std::stoull(frac);
    if (ms == 0) {
        throw UsageError("bad " + std::string(what) + " \"" + text + "\": it must be above 0");
    }
    return ms;
}

MonitorArgs parse_monitor_args(const Args &args)
{
    MonitorArgs m;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        const auto value = [&]() -> const std::string & {
            if (i + 1 >= args.size()) {
                throw UsageError(a + " needs a value\n" + std::string(kMonitorUsage));
            }
            return args[++i];
        };
        if (a == "--json" || a == "-j") {
            m.json = true;
        } else if (a == "--interval") {
            m.interval_ms = parse_seconds_ms(value(), "interval");
        } else if (a == "--for") {
            m.for_ms = parse_seconds_ms(value(), "duration of --for");
        } else if (a == "--count") {
            m.count = parse_u32(value(), "poll count");
            if (m.count == 0) {
                throw UsageError("bad poll count 0: give 1 or more");
            }
        } else if (a == "--warn-percent") {
            m.warn_percent = parse_u32(value(), "warning percentage", 100);
        } else if (a == "--restore") {
            m.restore = value();
        } else if (a == "--prometheus") {
            m.prometheus = replaceable(value());
        } else {
            throw UsageError("unknown monitor option " + a + "\n" + std::string(kMonitorUsage));
        }
    }
    return m;
}

json::Value restore_json(const std::string &path, const ApplyReport &r)
{
    json::Value v = json::Value::object();
    v.set("file", path);
    v.set("requests", static_cast<unsigned long>(r.request_count));
    v.set("failed", static_cast<unsigned long>(r.failed));
    json::Value diffs = json::Value::array();
    for (const Difference &d : r.differences) {
        json::Value row = json::Value::object();
        row.set("where", d.where);
        row.set("setting", d.setting);
        row.set("file", d.file_value);
        row.set("controller", d.read_value);
        diffs.push(std::move(row));
    }
    v.set("differences", std::move(diffs));
    json::Value problems = json::Value::array();
    for (const std::string &p : r.problems) {
        problems.push(p);
    }
    v.set("problems", std::move(problems));
    return v;
}

} // namespace

int cmd_monitor(Session &s, const Command &c, const Args &args)
{
    const MonitorArgs m = parse_monitor_args(args);
    if (s.options().simulated && m.count == 0 && m.for_ms == 0) {
        throw UsageError("monitor --sim needs --count or --for: the simulator's clock does not "
                         "wait, so an unbounded run never ends");
    }
    if (s.is_dry_run()) {
        return kExitOk;
    }
    // Read when the monitor starts, not before: a save chained before it
    // may write the file. A faulty file stops it before the first poll.
    settings::Settings saved;
    if (!m.restore.empty()) {
        saved = load_settings(s, c.name, m.restore);
    }
    const bool json = m.json || s.options().json;
    Backend &backend = s.backend();
    const std::unique_ptr<monitor::Clock> clock =
        monitor::make_clock(backend, s.options().simulated);
    // The delivering ports read per poll scale with the interval, so the
    // bus share does not.
    const uint64_t reads = m.interval_ms * monitor::kPowerReadsPerSecond / 1000;
    monitor::Poller poller(s, s.options().port_count,
                           static_cast<unsigned>(reads == 0   ? 1
                                                 : reads > 64 ? 64
                                                              : reads));
    monitor::EventEngine engine(m.warn_percent);
    monitor::Snapshot known;
    uint64_t resets = 0;
    const uint64_t start = clock->now_ms();
    int rc = kExitOk;
    for (uint64_t polls = 1;; ++polls) {
        const uint64_t t0 = clock->now_ms();
        const monitor::Snapshot snap = poller.poll(t0);
        std::vector<monitor::Event> events = engine.step(snap);
        bool reset = false;
        for (const monitor::Event &e : events) {
            reset = reset || e.kind == monitor::EventKind::kReset;
        }
        resets += reset ? 1 : 0;
        const auto print = [&](const monitor::Event &e) {
            const std::string time = clock->stamp(e.time_ms);
            s.out() << (json ? monitor::event_json(e, time).line() : monitor::event_text(e, time));
        };
        for (const monitor::Event &e : events) {
            print(e);
        }
        if (reset && !m.restore.empty()) {
            // The reset took the controller's settings; the saved ones go
            // back at once, and what does not read back is reported.
            const ApplyReport r = apply_settings(s, m.restore, saved);
            monitor::Event e;
            e.time_ms = clock->now_ms();
            e.kind = monitor::EventKind::kRestored;
            e.extra = restore_json(m.restore, r);
            print(e);
        }
        s.out().flush();
        monitor::merge_readings(known, snap);
        if (!m.prometheus.empty()) {
            const std::string error = write_atomically(
                m.prometheus, monitor::prometheus_text(known, resets), Durable::kNo);
            if (!error.empty()) {
                s.err() << "poectl: monitor: " << error << "\n";
                rc = kExitFailed;
            }
        }
        if (m.count != 0 && polls >= m.count) {
            break;
        }
        const uint64_t next = t0 + m.interval_ms;
        if (m.for_ms != 0 && next - start >= m.for_ms) {
            break;
        }
        const uint64_t now = clock->now_ms();
        if (next > now) {
            clock->wait_ms(next - now);
        }
    }
    return rc;
}

} // namespace poectl
