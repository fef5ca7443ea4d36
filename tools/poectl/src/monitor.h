// poectl monitor: polls the controller at an interval and reports each
// change as one timestamped event. Three parts, each usable on its own: the
// event engine compares plain snapshots and knows nothing of the back end;
// the poller fills a snapshot through poectl's reading functions; the clock
// is the host's for a device and the simulator's for --sim.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "json.h"
#include "parse.h"
#include "poe_conf.h"
#include "readings.h"
#include "reason.h"
#include "session.h"

namespace poectl::monitor {

inline constexpr unsigned kMaxPorts = 64;

// Whether the controller answered the status query, and how.
enum class Link : uint8_t {
    kUp,      // it answered
    kBootRom, // it answered from its boot ROM: its firmware is not running
    kLost,    // no valid answer
};

struct PortSnapshot {
    bool state_read = false; // the status state covered the port in this poll
    uint32_t oper = 0;       // operStatus, 0 to 6
    uint32_t code = 0;       // statusCode, 0 to 12
    // Read in this poll for a port whose state changed or that delivers.
    bool power_read = false;
    int32_t pd_class = -1; // known only where the port status was read, else -1
    uint32_t power_mw = 0;
    uint32_t current_ma = 0;
    uint32_t voltage_mv = 0;
    // The event counters, read where the state changed (each counts only
    // with a change of state) and at the first poll.
    bool counters_read = false;
    uint32_t counters[5] = {}; // MPS absent, overload, short, power denied, invalid signature
    // The port's settings: read where a port turned dark in this poll, and
    // at the first poll for a port denied or in fault, for the reason its
    // event names (enable, limit mode, power limit); and for every port at
    // the first poll, after a reset, every kSettingsRefreshPolls polls and
    // when every port reads disabled at once, for the metrics (enable,
    // priority, power limit) and to see a reset by the settings it left.
    // configured: a setting other than the enable (detection mode,
    // disconnect type, priority, limit mode, power limit, power-up mode;
    // without the read family priority, limit mode and power limit) is off
    // the controller's power-on default.
    bool settings_read = false;
    int32_t enable = 0;
    int32_t limit_mode = 0;
    int32_t power_limit_mw = 0;
    int32_t priority = 0;
    bool configured = false;
};

struct Snapshot {
    uint64_t time_ms = 0;
    Link link = Link::kUp;
    // The status reply says the controller reset since the previous query.
    bool reset_indicated = false;
    // The controller's power, when it was read in this poll.
    bool power_read = false;
    uint32_t budget_mw = 0;
    uint32_t guard_band_mw = 0;
    uint32_t allocated_mw = 0;
    uint32_t available_mw = 0; // what the ports can still be given
    unsigned port_count = 0;
    PortSnapshot port[kMaxPorts];
};

// Whether a setting of the port other than its enable is off the power-on
// default it has after any reset of the controller: detection mode 0, DC
// disconnect, priority 0, limit mode 0, power limit 0, power-up mode 0
// (802.3af); a reset also leaves every port disabled.
bool configured_beyond_enable(const readings::PortSettings &settings);

enum class EventKind : uint8_t {
    kDelivering,  // a port starts delivering: class and power
    kStopped,     // a port stops delivering, for another reason than below
    kDenied,      // a port is denied power
    kFault,       // a port faults: the fault's name
    kPowerHigh,   // allocated power reaches the warning share of the budget
    kPowerNormal, // and falls below it again
    kReset,       // the controller reset: source "status-reply", "boot-rom", "defaults"
                  // (the budget) or "settings"
    kLinkLost,    // the controller stopped answering
    kLinkBack,    // and answers again
    kRestored,    // the saved settings were sent again after a reset
    kCleared,     // a port's denial or fault ended: what ended
    kBudget,      // the budget or guard band changed (a reset leaves the budget 0)
};

struct Event {
    uint64_t time_ms = 0;
    EventKind kind = EventKind::kDelivering;
    int port = -1;
    int32_t pd_class = -1; // kDelivering; -1 when not read
    uint32_t power_mw = 0; // kDelivering
    bool power_read = false;
    std::string detail; // kStopped: the new status; kFault: the fault; kReset: the source
    // kPowerHigh, kPowerNormal; kDenied where power_known: the power the
    // controller had when it denied the port.
    bool power_known = false;
    uint32_t allocated_mw = 0;
    uint32_t budget_mw = 0;
    uint32_t guard_band_mw = 0; // the share is of the budget less this
    unsigned warn_percent = 0;
    json::Value extra; // kRestored: what was sent and what differs
    // kDenied, kFault, kStopped: why the port is dark now.
    std::optional<PortReason> reason;
    // The port's name and interface from poe.conf, "" where none.
    std::string name;
    std::string interface;
};

// The event name of JSON and text: "delivering", "power-high".
std::string_view event_name(EventKind kind);
// The fault of a statusCode from 4 to 12, by name: "overload".
std::string fault_name(uint32_t status_code);

// Compares each snapshot with the one before. The first snapshot is the
// start: of the ports it reports those denied or in fault (a standing
// fault reaches the log after a restart), a reset it indicates and
// allocated power already over the threshold. A denial or fault that ends
// is a cleared event.
class EventEngine {
  public:
    explicit EventEngine(unsigned warn_percent) : warn_percent_(warn_percent) {}
    std::vector<Event> step(const Snapshot &s);
    void set_warn_percent(unsigned warn_percent)
    {
        warn_percent_ = warn_percent;
    }

  private:
    unsigned warn_percent_;
    bool started_ = false;
    Link link_ = Link::kUp;
    bool high_ = false;
    // The budget and guard band of the last reading, for the budget event.
    bool budget_known_ = false;
    uint32_t last_budget_mw_ = 0;
    uint32_t last_guard_band_mw_ = 0;
    bool known_[kMaxPorts] = {};
    uint32_t oper_[kMaxPorts] = {};
    uint32_t code_[kMaxPorts] = {};
    // The class of the device a port delivered to, until the port loses
    // it (searching or disabled): the controller reports no class once the
    // port is denied or cut, and the device is the same one.
    int32_t class_[kMaxPorts] = {};
    // The last budget read: one that drops from a programmed value to the
    // power-on default (0) is a reset the status reply did not report.
    uint32_t budget_mw_ = 0;
    // The last settings read had a port configured beyond its enable: a
    // read with every port back at every power-on default is then a reset.
    // A disable leaves the other settings as they are, so that disabling
    // every port is no reset.
    bool configured_ = false;
};

// How much an event matters, as syslog ranks it: a NOC routes on this.
struct Severity {
    std::string_view name; // "err", "warning", "notice", "info"
    int level;             // syslog's: 3 err, 4 warning, 5 notice, 6 info
};
Severity event_severity(const Event &e);
// The text of events with each line led by its journal priority ("<3>"):
// systemd reads it from a service's standard output (SyslogLevelPrefix=).
std::string journal_prefixed(const std::string &text, const Severity &severity);
// Whether standard output is the journal's stream, as systemd tells a
// service in JOURNAL_STREAM (the device and inode of the stream).
bool stdout_is_journal();

// One event as a JSON line's object, and as a line of text; time is the
// clock's stamp of the event's time.
json::Value event_json(const Event &e, const std::string &time);
std::string event_text(const Event &e, const std::string &time);

// Where the monitor's time comes from.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual uint64_t now_ms() = 0;
    virtual void wait_ms(uint64_t ms) = 0;
    // The time of an event as printed.
    virtual std::string stamp(uint64_t ms) = 0;
};

// The back end's clock: the host's monotonic clock with wall-clock stamps
// (UTC, ISO 8601) for a device; for --sim the simulator's clock, stamped as
// seconds since the simulated switch powered up ("+12.000").
std::unique_ptr<Clock> make_clock(Backend &backend, bool simulated);

// The delivering ports whose power one poll reads: at the default interval
// a 48-port switch with every port delivering stays under 5 % of a 100 kHz
// bus (1 status, 12 status-state and 7 power exchanges a second).
inline constexpr unsigned kPowerReadsPerSecond = 7;
// The controller's power is read again after this many polls without a
// change, to follow settings changed by someone else.
inline constexpr unsigned kPowerRefreshPolls = 60;
// The ports' settings (enable, priority, limit mode and limit) are read
// again after this many polls, for the metrics, so that a change made by
// another program shows within ten minutes at the default interval and the
// poll stays within its share of the bus.
inline constexpr unsigned kSettingsRefreshPolls = 600;
// Frames of one reading of a port's settings, at most: two through the
// read family's settings reading, five through the getters of a driver
// without it (the limit takes two).
inline constexpr unsigned kSettingsFramesPerPort = 5;

// The share of the MCU link the poller may take (poe.conf's bus_budget_percent,
// bus_hz and bus_clocks_per_exchange).
struct BusBudget {
    unsigned percent = 5;
    uint32_t hz = 100000;
    uint32_t clocks_per_exchange = 238;
};

// What the poller reads within a budget, and what that costs and leaves.
struct PollPlan {
    uint64_t interval_ms = 1000; // the asked interval, or longer if the budget needs it
    unsigned power_reads = 0;    // delivering ports whose power one poll reads
    // The steady share of the bus, in percent: the status query, the
    // status-state frames and the power reads every poll, the controller's
    // power every kPowerRefreshPolls polls.
    double share_percent = 0;
    // How old a reading may be with every port delivering.
    uint64_t state_stale_ms = 0;            // the ports' states, and the status of a change
    uint64_t power_stale_ms = 0;            // one delivering port's power
    uint64_t controller_power_stale_ms = 0; // without a change
};

// Fits the steady poll of port_count ports to the budget: as many power
// reads a poll as the budget leaves after the status and state frames (at
// least 1, at most every port), and an interval stretched in steps of
// 100 ms where the asked one leaves no room for one power read.
PollPlan plan_poll(const BusBudget &budget, unsigned port_count, uint64_t interval_ms);

// Fills snapshots: the controller status every poll; while it answers, the
// status state of every port, the port status (power and class) of each
// port whose state changed, the power of delivering ports in turn, and the
// controller's power after a change. Every port's settings (two exchanges a
// port through the read family, else four getters) at the first poll, at
// the poll after a reset, every kSettingsRefreshPolls polls, and when every
// port reads disabled at once where some port was not: a reset the status
// reply does not tell of (someone else's status query took its
// indication) leaves them all at their power-on defaults.
class Poller {
  public:
    Poller(Session &s, unsigned port_count, unsigned power_reads_per_poll);
    Snapshot poll(uint64_t now_ms);
    // The next poll reads every port's settings: after a reset and the
    // restore that follows it, what the engine compares with has changed.
    void reread_settings()
    {
        settings_due_ = true;
    }

  private:
    void read_status(Snapshot &snap);
    void read_ports(Snapshot &snap, bool &changed);
    void read_power(Snapshot &snap);
    void read_counters(Snapshot &snap, const PortSet &ports);
    void read_settings(Snapshot &snap, const PortSet &changed);
    void read_all_settings(Snapshot &snap);
    // The settings of the ports read, into their snapshots.
    void take_settings(Snapshot &snap, const readings::Ports<readings::PortSettings> &read) const;

    Session &s_;
    unsigned port_count_;
    unsigned power_reads_;
    int raw_status_ = -1; // the status reply's bytes through the read family: unknown yet
    // The firmware answered the previous status reading: only then is the
    // raw status query, which needs the firmware's echo, tried first.
    bool firmware_answered_ = false;
    bool first_ = true;
    bool settings_due_ = false;
    // Some port was not disabled at the previous poll.
    bool was_on_ = false;
    unsigned since_power_ = 0;
    unsigned since_settings_ = 0;
    bool all_settings_due_ = false; // every port's settings are read in this poll
    unsigned next_power_port_ = 0;
    bool known_[kMaxPorts] = {};
    uint32_t oper_[kMaxPorts] = {};
    uint32_t code_[kMaxPorts] = {};
};

// Carries into known what s read: the states, and the power, class,
// counters and controller power where s read them.
void merge_readings(Snapshot &known, const Snapshot &s);

// The node_exporter textfile of the readings known after a poll, with the
// resets this monitor has seen; each port's samples carry the name and
// interface poe.conf gives it as labels.
std::string prometheus_text(const Snapshot &known, uint64_t resets,
                            const std::vector<PortName> &names = {});

// What runs beside the monitor in its process and takes its readings from
// the same poll (the SNMP agent): the monitor hands it each poll and the
// time between polls. No hook is set in poectl itself.
class PollHook {
  public:
    virtual ~PollHook() = default;
    // After each poll, once its events are out and merged into known.
    virtual void polled(Session &s, const Snapshot &snap, const Snapshot &known,
                        const std::vector<Event> &events) = 0;
    // Up to ms of the host's time until the next poll, to serve requests;
    // the monitor's clock waits for whatever is left of the interval.
    virtual void idle(Session &s, uint64_t ms) = 0;
    // The warning percentage, which the hook may have changed.
    virtual unsigned warn_percent(unsigned current) const
    {
        return current;
    }
};
void set_poll_hook(PollHook *hook);

} // namespace poectl::monitor
