// poectl monitor: the poll through poectl's reading functions and the
// command that runs it, prints the events, restores saved settings after a
// controller reset and writes the node_exporter textfile.
#include "monitor.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "commands.h"
#include "files.h"
#include "names.h"
#include "readings.h"

namespace poectl::monitor {
namespace {

// The status query (command 0x20).
constexpr uint8_t kStatusQuery = 0x20;
// Status reply byte 9, bit 1: the controller reset since the previous query.
constexpr size_t kStatusBitsByte = 9;
constexpr uint8_t kResetSinceQuery = 0x02;
// operStatus of the status command: 1 boot ROM, 2 no valid answer.
constexpr uint32_t kControllerBootRom = 1;
constexpr uint32_t kControllerNoAnswer = 2;

PollHook *g_hook = nullptr;

// What a reset leaves in each setting besides the enable, in the values
// the settings reading gives: detection mode 0, disconnect type 0 (DC),
// priority 0, limit mode 0, no power limit, power-up mode 0 (802.3af).
struct DefaultRow {
    int32_t readings::PortSettings::*field;
    int32_t value;
};
constexpr DefaultRow kPowerOnDefaults[] = {
    {&readings::PortSettings::detect_mode, 0},    {&readings::PortSettings::disconnect_type, 0},
    {&readings::PortSettings::priority, 0},       {&readings::PortSettings::limit_mode, 0},
    {&readings::PortSettings::power_limit_mw, 0}, {&readings::PortSettings::power_up_mode, 0},
};

} // namespace

bool configured_beyond_enable(const readings::PortSettings &settings)
{
    bool configured = false;
    for (const DefaultRow &r : kPowerOnDefaults) {
        configured = configured || settings.*r.field != r.value;
    }
    return configured;
}

void set_poll_hook(PollHook *hook)
{
    g_hook = hook;
}

PollPlan plan_poll(const BusBudget &budget, unsigned port_count, uint64_t interval_ms)
{
    const unsigned ports = port_count < kMaxPorts ? port_count : kMaxPorts;
    // Frames of every poll but the power reads: the status query, the
    // status-state query four ports a frame, the controller's two power
    // frames spread over their refresh.
    const unsigned state_frames = (ports + 3) / 4;
    const double fixed =
        1.0 + state_frames + 2.0 / kPowerRefreshPolls +
        static_cast<double>(ports * kSettingsFramesPerPort) / kSettingsRefreshPolls;
    const double frame_ms = 1000.0 * budget.clocks_per_exchange / budget.hz;
    const auto allowed = [&](uint64_t ms) {
        return static_cast<double>(ms) * budget.percent / 100.0 / frame_ms;
    };
    constexpr uint64_t kStepMs = 100;
    PollPlan plan;
    plan.interval_ms = interval_ms == 0 ? kStepMs : interval_ms;
    while (allowed(plan.interval_ms) < fixed + 1.0) {
        plan.interval_ms = (plan.interval_ms / kStepMs + 1) * kStepMs;
    }
    const double room = allowed(plan.interval_ms) - fixed;
    plan.power_reads = room >= ports ? ports : static_cast<unsigned>(room);
    plan.power_reads = plan.power_reads == 0 ? 1 : plan.power_reads;
    plan.share_percent =
        (fixed + plan.power_reads) * frame_ms * 100.0 / static_cast<double>(plan.interval_ms);
    plan.state_stale_ms = plan.interval_ms;
    const unsigned rounds = ports == 0 ? 1 : (ports + plan.power_reads - 1) / plan.power_reads;
    plan.power_stale_ms = plan.interval_ms * rounds;
    plan.controller_power_stale_ms = plan.interval_ms * kPowerRefreshPolls;
    return plan;
}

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
        raw_status_ = s_.readings().raw_reply_unlogged() ? 1 : 0;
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
    const readings::Reading<readings::RawReply> raw = s_.readings().raw({kStatusQuery, 0x00});
    const Outcome &o = raw.outcome;
    if (o.resp.handler != 0) {
        // No raw exchange here after all (a read-only open): the status
        // command from the next poll on.
        raw_status_ = 0;
        return;
    }
    if (o.ok() && raw.value.reply) {
        snap.reset_indicated = ((*raw.value.reply)[kStatusBitsByte] & kResetSinceQuery) != 0;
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
    const readings::Readings rd = s_.readings();
    const readings::PortList<readings::PortState> state = rd.port_state(PortSet::all(port_count_));
    if (!state.outcome.ran) {
        return;
    }
    PortSet status_ports;
    std::vector<unsigned> delivering;
    for (const auto &[p, st] : state.value.ports) {
        if (p >= port_count_) {
            continue;
        }
        PortSnapshot &ps = snap.port[p];
        ps.state_read = true;
        ps.oper = static_cast<uint32_t>(st.oper_status);
        ps.code = static_cast<uint32_t>(st.status_code);
        const bool moved = !known_[p] || oper_[p] != ps.oper || code_[p] != ps.code;
        // At the first poll only the delivering ports need their power and
        // class; after it, every port whose state changed does.
        if ((first_ && ps.oper == kPortDelivering) || (!first_ && moved)) {
            status_ports.add(p);
        } else if (ps.oper == kPortDelivering) {
            delivering.push_back(p);
        }
        changed = changed || (known_[p] && moved);
        known_[p] = true;
        oper_[p] = ps.oper;
        code_[p] = ps.code;
    }
    const auto take_power = [](PortSnapshot &ps, const readings::PortPower &pw) {
        ps.power_read = true;
        ps.power_mw = static_cast<uint32_t>(pw.power_mw);
        ps.current_ma = static_cast<uint32_t>(pw.current_ma);
        ps.voltage_mv = static_cast<uint32_t>(pw.voltage_mv);
    };
    if (!status_ports.empty()) {
        for (const auto &[p, st] : rd.port_status(status_ports).value.ports) {
            if (p < port_count_) {
                take_power(snap.port[p], st.power);
                snap.port[p].pd_class = st.pd_class;
            }
        }
    }
    read_settings(snap, status_ports);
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
        for (const auto &[p, pw] : rd.port_power(power_ports).value.ports) {
            if (p < port_count_) {
                take_power(snap.port[p], pw);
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

// The settings of the ports that turned dark, for their events' reasons:
// two frames a port, only when a port turns dark (and at the start for a
// standing denial or fault), through the read family's settings reading.
// A driver without it leaves them unread, and the reasons say so.
void Poller::read_settings(Snapshot &snap, const PortSet &changed)
{
    // Every port reading disabled at once where one did not: all their
    // settings are read (below, with the metrics'), to see a reset that left
    // them at their power-on defaults. A reset the status reply told of is
    // read so already.
    bool all_off = port_count_ > 0;
    for (unsigned p = 0; p < port_count_; ++p) {
        all_off = all_off && snap.port[p].state_read && snap.port[p].oper == kPortDisabled;
    }
    all_settings_due_ = all_settings_due_ || (was_on_ && all_off);
    if (all_settings_due_) {
        return;
    }
    PortSet dark;
    for (unsigned p = 0; p < port_count_; ++p) {
        const PortSnapshot &ps = snap.port[p];
        if (!ps.state_read || ps.oper == kPortDelivering) {
            continue;
        }
        const bool standing =
            ps.oper == kPortDenied || ps.oper == kPortFault || ps.oper == kPortOtherFault;
        if (first_ ? standing : changed.has(p)) {
            dark.add(p);
        }
    }
    if (dark.empty()) {
        return;
    }
    const std::optional<readings::PortList<readings::PortSettings>> r =
        s_.readings().port_settings(dark);
    if (!r || !r->outcome.ok()) {
        return;
    }
    take_settings(snap, r->value);
}

void Poller::read_counters(Snapshot &snap, const PortSet &ports)
{
    if (ports.empty()) {
        return;
    }
    for (const auto &[p, n] : s_.readings().port_counters(ports).value.ports) {
        if (p < port_count_) {
            PortSnapshot &ps = snap.port[p];
            ps.counters_read = true;
            const int32_t counts[5] = {n.mps_absent, n.overload, n.short_current, n.power_denied,
                                       n.invalid_signature};
            for (size_t i = 0; i < 5; ++i) {
                ps.counters[i] = static_cast<uint32_t>(counts[i]);
            }
        }
    }
}

void Poller::read_power(Snapshot &snap)
{
    const readings::Reading<readings::Power> r = s_.readings().power();
    if (r.outcome.ok() && r.value.budget_mw && r.value.allocated_mw) {
        snap.power_read = true;
        snap.budget_mw = *r.value.budget_mw;
        snap.guard_band_mw = r.value.guard_band_mw.value_or(0);
        snap.allocated_mw = *r.value.allocated_mw;
        const uint64_t used = uint64_t{snap.guard_band_mw} + snap.allocated_mw;
        snap.available_mw = r.value.available_mw.value_or(
            snap.budget_mw > used ? static_cast<uint32_t>(snap.budget_mw - used) : 0);
    }
}

void Poller::take_settings(Snapshot &snap,
                           const readings::Ports<readings::PortSettings> &read) const
{
    for (const auto &[p, v] : read.ports) {
        if (p < port_count_) {
            PortSnapshot &ps = snap.port[p];
            ps.settings_read = true;
            ps.enable = v.enable;
            ps.limit_mode = v.limit_mode;
            ps.power_limit_mw = v.power_limit_mw;
            ps.priority = v.priority;
            ps.configured = configured_beyond_enable(v);
        }
    }
}

// Every port's settings for the metrics: through the read family's
// settings reading (two frames a port), or else the three getters (four).
void Poller::read_all_settings(Snapshot &snap)
{
    const readings::Readings rd = s_.readings();
    const PortSet all = PortSet::all(port_count_);
    if (const std::optional<readings::PortList<readings::PortSettings>> r = rd.port_settings(all)) {
        if (!r->outcome.ok()) {
            return;
        }
        take_settings(snap, r->value);
        return;
    }
    const readings::PortList<int32_t> enable = rd.port_values(readings::PortValue::kEnable, all);
    const readings::PortList<int32_t> priority =
        rd.port_values(readings::PortValue::kPriority, all);
    const readings::PortList<int32_t> limit_mode =
        rd.port_values(readings::PortValue::kLimitMode, all);
    const readings::PortList<int32_t> limit = rd.port_values(readings::PortValue::kPowerLimit, all);
    // A getter that failed part-way leaves later ports at 0: only a whole
    // reading of all of them is taken.
    if (!enable.outcome.ok() || !priority.outcome.ok() || !limit_mode.outcome.ok() ||
        !limit.outcome.ok()) {
        return;
    }
    // What these getters cannot read counts as at its default.
    readings::Ports<readings::PortSettings> read;
    for (unsigned p = 0; p < port_count_ && p < kMaxPorts; ++p) {
        const auto e = enable.value.ports.find(p);
        const auto pr = priority.value.ports.find(p);
        const auto m = limit_mode.value.ports.find(p);
        const auto l = limit.value.ports.find(p);
        if (e == enable.value.ports.end() || pr == priority.value.ports.end() ||
            m == limit_mode.value.ports.end() || l == limit.value.ports.end()) {
            continue;
        }
        readings::PortSettings &v = read.ports[p];
        v.enable = e->second;
        v.priority = pr->second;
        v.limit_mode = m->second;
        v.power_limit_mw = l->second;
    }
    take_settings(snap, read);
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
    ++since_settings_;
    // Every port's settings read in this poll cover the dark ports' too;
    // settings_due_: the poll after a reset that the status reply did not
    // tell of.
    all_settings_due_ =
        first_ || snap.reset_indicated || settings_due_ || since_settings_ >= kSettingsRefreshPolls;
    settings_due_ = false;
    bool changed = false;
    was_on_ = false;
    for (unsigned p = 0; p < port_count_; ++p) {
        was_on_ = was_on_ || (known_[p] && oper_[p] != kPortDisabled);
    }
    read_ports(snap, changed);
    ++since_power_;
    if (first_ || changed || snap.reset_indicated || since_power_ >= kPowerRefreshPolls) {
        read_power(snap);
        since_power_ = 0;
    }
    if (all_settings_due_) {
        read_all_settings(snap);
        since_settings_ = 0;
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
    bool journal = false; // lines led by their journal priority, as under systemd
    // --bus-budget: the poll fitted to a share of the link.
    std::optional<monitor::BusBudget> budget;
};

constexpr std::string_view kMonitorUsage =
    "usage: poectl monitor [--interval DURATION] [--count N] [--for DURATION] [--json]\n"
    "         [--warn-percent P] [--restore FILE] [--prometheus FILE] [--journal]";

// A duration in whole milliseconds, the monitor's clock: "1s", "250ms",
// "2m"; a bare number is seconds ("0.5", "90"), as it always was.
uint64_t parse_duration_ms(const std::string &text, std::string_view what)
{
    const uint64_t us = parse_duration_us(text, what);
    if (us % 1000 != 0) {
        throw UsageError("bad " + std::string(what) + " \"" + text +
                         "\": the monitor counts whole milliseconds");
    }
    if (us == 0) {
        throw UsageError("bad " + std::string(what) + " \"" + text + "\": it must be above 0");
    }
    return us / 1000;
}

monitor::BusBudget &budget_of(MonitorArgs &m)
{
    if (!m.budget) {
        m.budget = monitor::BusBudget{};
    }
    return *m.budget;
}

// The plan of a budgeted poll, in words: what it reads, its share of the
// bus and how old each kind of reading may grow.
std::string plan_text(const monitor::BusBudget &b, const monitor::PollPlan &p, unsigned ports)
{
    char text[400];
    std::snprintf(text, sizeof(text),
                  "monitor: bus budget %u %% of %u Hz at %u clock cycles an exchange: every "
                  "%.1f s the status, %u status-state frames and the power of %u delivering "
                  "ports, %.2f %% of the bus; states at most %.1f s old, a delivering port's "
                  "power %.1f s, the controller's power %.1f s",
                  b.percent, b.hz, b.clocks_per_exchange, static_cast<double>(p.interval_ms) / 1000,
                  (ports + 3) / 4, p.power_reads, p.share_percent,
                  static_cast<double>(p.state_stale_ms) / 1000,
                  static_cast<double>(p.power_stale_ms) / 1000,
                  static_cast<double>(p.controller_power_stale_ms) / 1000);
    return text;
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
            m.interval_ms = parse_duration_ms(value(), "interval");
        } else if (a == "--for") {
            m.for_ms = parse_duration_ms(value(), "duration of --for");
        } else if (a == "--count") {
            m.count = parse_u32(value(), "poll count");
            if (m.count == 0) {
                throw UsageError("bad poll count 0: give 1 or more");
            }
        } else if (a == "--warn-percent") {
            m.warn_percent = parse_u32(value(), "warning percentage", 100);
        } else if (a == "--restore") {
            m.restore = value();
        } else if (a == "--journal") {
            m.journal = true;
        } else if (a == "--prometheus") {
            m.prometheus = replaceable(value());
        } else if (a == "--bus-budget") {
            budget_of(m).percent = parse_u32(value(), "bus budget (percent of the bus)", 100, 1);
        } else if (a == "--bus-hz") {
            budget_of(m).hz = parse_u32(value(), "bus clock (Hz)", 10000000, 1000);
        } else if (a == "--bus-clocks") {
            budget_of(m).clocks_per_exchange =
                parse_u32(value(), "bus clock cycles an exchange", 100000, 1);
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
    v.set("differences", differences_json(r.differences));
    json::Value problems = json::Value::array();
    for (const std::string &p : r.problems) {
        problems.push(p);
    }
    v.set("problems", std::move(problems));
    return v;
}

// Set by SIGHUP: read the --restore file again.
volatile std::sig_atomic_t g_reload = 0;

extern "C" void on_sighup(int /*signal*/)
{
    g_reload = 1;
}

// Reads the settings file again into saved; false, with why, when it does
// not read (saved then keeps the copy read before).
bool reread(Session &s, const Command &c, const std::string &path, settings::Settings &saved,
            std::string &why)
{
    try {
        saved = load_settings(s, c.name, path);
        return true;
    } catch (const std::exception &e) {
        why = "reading " + path + " again: " + e.what() + "; the copy read before is used";
        return false;
    }
}

} // namespace

int cmd_monitor(Session &s, const Command &c, const Args &args)
{
    MonitorArgs m = parse_monitor_args(args);
    if (s.options().simulated && m.count == 0 && m.for_ms == 0) {
        throw UsageError("monitor --sim needs --count or --for: the simulator's clock does not "
                         "wait, so an unbounded run never ends");
    }
    // A textfile that cannot be written would fail at every poll: the
    // directory is checked before the first one. AT_EACCESS: the rights of
    // the user the monitor runs as.
    if (!m.prometheus.empty()) {
        const std::string dir = directory_of(m.prometheus);
        if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0) {
            throw UsageError("--prometheus " + m.prometheus + ": cannot write in " + dir + ": " +
                             std::strerror(errno));
        }
    }
    if (s.is_dry_run()) {
        return kExitOk;
    }
    // Read when the monitor starts, not before: a save chained before it
    // may write the file. A faulty file stops it before the first poll.
    settings::Settings saved;
    if (!m.restore.empty()) {
        saved = load_settings(s, c.name, m.restore);
        // SIGHUP (systemctl reload) reads the file again.
        struct sigaction sa {};
        sa.sa_handler = on_sighup;
        sigemptyset(&sa.sa_mask);
        (void)::sigaction(SIGHUP, &sa, nullptr);
    }
    const bool json = m.json || s.options().json;
    Backend &backend = s.backend();
    const std::unique_ptr<monitor::Clock> clock =
        monitor::make_clock(backend, s.options().simulated);
    // The delivering ports read per poll scale with the interval, so the
    // bus share does not; with a budget the plan decides them, and the
    // interval where the asked one leaves no room.
    uint64_t reads = m.interval_ms * monitor::kPowerReadsPerSecond / 1000;
    if (m.budget) {
        const monitor::PollPlan plan =
            monitor::plan_poll(*m.budget, s.options().port_count, m.interval_ms);
        m.interval_ms = plan.interval_ms;
        reads = plan.power_reads;
        s.err() << "poectl: " << plan_text(*m.budget, plan, s.options().port_count) << "\n";
    }
    monitor::Poller poller(s, s.options().port_count,
                           static_cast<unsigned>(reads == 0   ? 1
                                                 : reads > 64 ? 64
                                                              : reads));
    monitor::EventEngine engine(m.warn_percent);
    monitor::Snapshot known;
    uint64_t resets = 0;
    const uint64_t start = clock->now_ms();
    int rc = kExitOk;
    const bool journal = m.journal || monitor::stdout_is_journal();
    // Every JSON event has its number, counted from 1 at the start, so that
    // a line lost on the way shows as a gap.
    unsigned long seq = 0;
    for (uint64_t polls = 1;; ++polls) {
        const uint64_t t0 = clock->now_ms();
        const monitor::Snapshot snap = poller.poll(t0);
        if (monitor::g_hook != nullptr) {
            engine.set_warn_percent(monitor::g_hook->warn_percent(m.warn_percent));
        }
        std::vector<monitor::Event> events = engine.step(snap);
        bool reset = false;
        for (const monitor::Event &e : events) {
            reset = reset || e.kind == monitor::EventKind::kReset;
        }
        resets += reset ? 1 : 0;
        if (reset) {
            // What the engine compares the next settings read with: the
            // settings the restore below gives, or the defaults.
            poller.reread_settings();
        }
        const auto print = [&](monitor::Event e) {
            if (e.port >= 0) {
                if (const PortName *n = port_name(s.options(), static_cast<unsigned>(e.port))) {
                    e.name = n->label;
                    e.interface = n->interface;
                }
            }
            const std::string time = clock->stamp(e.time_ms);
            if (json) {
                json::Value v = monitor::event_json(e, time);
                v.set("seq", ++seq);
                s.out() << v.line();
            } else if (journal) {
                s.out() << monitor::journal_prefixed(monitor::event_text(e, time),
                                                     monitor::event_severity(e));
            } else {
                s.out() << monitor::event_text(e, time);
            }
        };
        for (const monitor::Event &e : events) {
            print(e);
        }
        const bool reload = g_reload != 0;
        g_reload = 0;
        if (reload && !m.restore.empty()) {
            // SIGHUP: the file is read again for the next reset; a file
            // that does not read leaves the copy before in place.
            std::string why;
            if (!reread(s, c, m.restore, saved, why)) {
                s.err() << "poectl: monitor: " << why << "\n";
                rc = kExitFailed;
            }
        }
        if (reset && !m.restore.empty()) {
            // The reset took the controller's settings. As at boot: the
            // file is read again (it may have changed since the start), the
            // controller gets its init, and the settings go back; what does
            // not read back is reported. A restore that leaves settings
            // behind is an error, and the monitor's exit status says so.
            std::string why;
            const bool reread_ok = reread(s, c, m.restore, saved, why);
            const Outcome init = s.request(POE_NR_INIT, block_of({s.options().product}));
            ApplyReport r = apply_settings(s, m.restore, saved);
            if (!init.ok()) {
                r.problems.insert(r.problems.begin(), "init: " + init.text());
            }
            if (!reread_ok) {
                r.problems.insert(r.problems.begin(), why);
            }
            monitor::Event e;
            e.time_ms = clock->now_ms();
            e.kind = monitor::EventKind::kRestored;
            e.extra = restore_json(m.restore, r);
            print(e);
            if (!r.problems.empty()) {
                rc = kExitFailed;
            }
        }
        s.out().flush();
        monitor::merge_readings(known, snap);
        if (!m.prometheus.empty()) {
            const std::string error = write_atomically(
                m.prometheus, monitor::prometheus_text(known, resets, s.options().port_names),
                Durable::kNo);
            if (!error.empty()) {
                s.err() << "poectl: monitor: " << error << "\n";
                rc = kExitFailed;
            }
        }
        if (monitor::g_hook != nullptr) {
            monitor::g_hook->polled(s, snap, known, events);
        }
        if (m.count != 0 && polls >= m.count) {
            break;
        }
        const uint64_t next = t0 + m.interval_ms;
        if (m.for_ms != 0 && next - start >= m.for_ms) {
            break;
        }
        uint64_t now = clock->now_ms();
        if (next > now && monitor::g_hook != nullptr) {
            monitor::g_hook->idle(s, next - now);
            now = clock->now_ms();
        }
        if (next > now) {
            clock->wait_ms(next - now);
        }
    }
    return rc;
}

namespace {

const std::vector<Command> kRows = {
    {"monitor",
     "[OPTIONS]",
     "an event for each change of the ports and the controller",
     "Prints one timestamped line per change (UTC; with --sim, seconds on the\n"
     "simulator's clock): a port starts delivering (class, power), stops delivering,\n"
     "is denied or faults (the fault's name); allocated power reaches the warning\n"
     "share of the budget or falls below it; the controller resets (the status\n"
     "reply's indication or a boot-ROM answer); its link is lost or comes back.\n"
     "  --interval DURATION  poll every DURATION (default 1s): 250ms, 1s, 2m; a bare\n"
     "                      number is seconds (0.5)\n"
     "  --count N           stop after N polls\n"
     "  --for DURATION      stop after DURATION (--sim needs --count or --for)\n"
     "  --json, -j          one JSON object per line\n"
     "  --warn-percent P    the warning share (default 90) of the power the ports can\n"
     "                      get: the budget less the guard band\n"
     "  --restore FILE      after a reset, as boot does: read FILE (poectl save) again,\n"
     "                      send the controller's init (3) and FILE's settings, and\n"
     "                      report what was sent and what does not read back; a\n"
     "                      restore that leaves settings behind is an err event and\n"
     "                      makes the exit status 1. SIGHUP reads FILE again\n"
     "  --journal           lead each text line with its journal priority (<3> err,\n"
     "                      <4> warning, <5> notice, <6> info); done without asking\n"
     "                      when standard output is the journal (JOURNAL_STREAM)\n"
     "  --prometheus FILE   write a node_exporter textfile after each poll, atomically\n"
     "                      (a directory it cannot write in is refused at start)\n"
     "  --bus-budget P      fit the poll to P % of the MCU link: the power of\n"
     "                      delivering ports rotates faster or slower, the interval\n"
     "                      grows where it leaves no room; says the share and how old\n"
     "                      each kind of reading may be, on standard error\n"
     "  --bus-hz HZ         with --bus-budget: the link's clock (default 100000)\n"
     "  --bus-clocks N      with --bus-budget: clock cycles a frame takes (default 238)\n"
     "A poll reads the controller status (the raw status query through the read\n"
     "family, for its reset indication; else command 12), the status state (four\n"
     "ports a frame), the port status and counters of each port whose state changed,\n"
     "and the power of up to 7 delivering ports a second in turn: 20 exchanges a\n"
     "second on a 48-port switch, under 5 % of a 100 kHz I2C bus. The controller's\n"
     "power is read after a change, a reset and every 60 polls; the ports' enable\n"
     "state, priority and power limit, for the metrics, at the start, after a reset\n"
     "and every 600 polls. docs/monitor.md has the events and the metrics.\n",
     {POE_NR_STATUS_GET, POE_NR_PORT_STATUS_STATE_GET, POE_NR_PORT_STATUS_GET,
      POE_NR_PORT_POWER_GET, POE_NR_PORT_STATS_GET, POE_NR_POWER_GET, POE_NR_PORT_ENABLE_GET,
      POE_NR_PORT_PRIORITY_GET, POE_NR_PORT_LIMIT_MODE_GET, POE_NR_PORT_POWER_LIMIT_GET},
     cmd_monitor},
};

} // namespace

const std::vector<Command> &monitor_commands()
{
    return kRows;
}

} // namespace poectl
