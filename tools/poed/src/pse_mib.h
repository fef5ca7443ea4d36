// POWER-ETHERNET-MIB as this switch serves it, without net-snmp: the
// objects' values from the monitor's readings, the checks of a SET, the
// Counter32 columns accumulated from the controller's 8-bit counters, the
// notifications with their rate limit, and the agent's state file. The
// net-snmp glue (snmp_agent.cpp) only moves these values in and out of
// PDUs, so that this part builds and is tested on any target.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor.h"

namespace poed {

using Oid = std::vector<uint32_t>;

// powerEthernetMIB (mib-2 105) and the parts served.
inline const Oid kPowerEthernetMib = {1, 3, 6, 1, 2, 1, 105};
inline const Oid kPethObjects = {1, 3, 6, 1, 2, 1, 105, 1};
inline const Oid kPsePortEntry = {1, 3, 6, 1, 2, 1, 105, 1, 1, 1};
inline const Oid kMainPseEntry = {1, 3, 6, 1, 2, 1, 105, 1, 3, 1, 1};
inline const Oid kNotificationControlEntry = {1, 3, 6, 1, 2, 1, 105, 1, 4, 1, 1};
inline const Oid kPortOnOffNotification = {1, 3, 6, 1, 2, 1, 105, 0, 1};
inline const Oid kUsageOnNotification = {1, 3, 6, 1, 2, 1, 105, 0, 2};
inline const Oid kUsageOffNotification = {1, 3, 6, 1, 2, 1, 105, 0, 3};

// The one PSE of the switch is group 1; its ports are 1..N (the driver's
// port p is MIB port p + 1).
inline constexpr uint32_t kGroup = 1;

// Columns of pethPsePortEntry.
enum PortColumn : uint32_t {
    kAdminEnable = 3,
    kPowerPairsControlAbility = 4,
    kPowerPairs = 5,
    kDetectionStatus = 6,
    kPowerPriority = 7,
    kMpsAbsentCounter = 8,
    kType = 9,
    kPowerClassifications = 10,
    kInvalidSignatureCounter = 11,
    kPowerDeniedCounter = 12,
    kOverLoadCounter = 13,
    kShortCounter = 14,
};
// Columns of pethMainPseEntry and pethNotificationControlEntry.
enum MainColumn : uint32_t {
    kMainPower = 2,
    kMainOperStatus = 3,
    kMainConsumptionPower = 4,
    kMainUsageThreshold = 5,
};
inline constexpr uint32_t kNotificationControlEnable = 2;

inline constexpr int32_t kTrue = 1;
inline constexpr int32_t kFalse = 2;
inline constexpr size_t kMaxTypeLength = 255;

// The controller's five event counters, in the snapshot's order (MPS absent,
// overload, short, denied, bad signature), and the MIB column of each.
inline constexpr uint32_t kCounterColumns[5] = {kMpsAbsentCounter, kOverLoadCounter, kShortCounter,
                                                kPowerDeniedCounter, kInvalidSignatureCounter};

enum class Syntax : uint8_t { kInteger, kGauge, kCounter, kString };

struct Value {
    Syntax syntax = Syntax::kInteger;
    int64_t number = 0; // INTEGER, Integer32, Gauge32, Counter32
    std::string text;   // OCTET STRING
};

struct Instance {
    Oid oid;
    Value value;
};

// One port's Counter32 columns: each counter's total and the controller's
// reading it was last brought up to date with.
struct PortCounters {
    uint32_t total[5] = {};
    uint32_t last[5] = {};
};

// What the agent keeps across its restarts (the state file).
struct AgentState {
    unsigned usage_threshold = 90; // percent
    bool notifications = true;     // pethNotificationControlEnable of group 1
    PortCounters counters[poectl::monitor::kMaxPorts];
    std::string type[poectl::monitor::kMaxPorts]; // pethPsePortType
};

// The state file: "key value" lines, Type strings in hex (they are any
// octets a manager wrote). Throws std::runtime_error("FILE:LINE: ...").
std::string state_text(const AgentState &s, unsigned port_count);
AgentState parse_state(std::string_view text, const std::string &name, unsigned port_count);

// Brings a port's counters up to date with the controller's readings. A
// reading below the last one means the controller started again from 0
// (a reset, a clear-on-read): the reading is all new counts. The totals are
// unsigned 32-bit sums, so they wrap at 2^32 as Counter32 does, and never
// go back otherwise. Returns whether a total changed.
bool accumulate(PortCounters &c, const uint32_t reading[5]);
// After a controller reset its counters start again from 0.
void restart_from_zero(PortCounters &c);

// What the agent knows of a port beyond the snapshot: its priority code as
// last read or set, and an enable set through SNMP that the next poll has
// not shown yet.
struct PortSettings {
    std::optional<uint8_t> priority_code;
    std::optional<bool> enable_set;
};

// The values served, built after each poll.
struct MibInputs {
    const poectl::monitor::Snapshot *known = nullptr;
    const AgentState *state = nullptr;
    const PortSettings *settings = nullptr; // port_count entries
    // The names poe.conf gives the ports: a port's label is its
    // pethPsePortType until a manager sets one.
    const std::vector<poectl::PortName> *names = nullptr;
};

// pethPsePortDetectionStatus of an operStatus (0 to 6).
int32_t detection_status(uint32_t oper);
// pethMainPseConsumptionPower: the delivering ports' measured power, in W.
uint32_t consumption_w(const poectl::monitor::Snapshot &known);
uint32_t budget_w(const poectl::monitor::Snapshot &known);
// pethMainPseOperStatus: on 1, off 2, faulty 3.
int32_t main_oper_status(const poectl::monitor::Snapshot &known);

// Every instance served, in the order of their OIDs.
std::vector<Instance> build_instances(const MibInputs &in);

// The lexicographic order of OIDs, as GETNEXT walks them.
bool oid_less(const Oid &a, const Oid &b);
bool oid_starts_with(const Oid &oid, const Oid &prefix);
std::string oid_text(const Oid &oid);

// A SET of one varbind, understood and checked against the MIB. Only these
// objects are writable; every other OID in the subtree is refused.
enum class SetError : uint8_t {
    kNone,
    kNotWritable, // a read-only column, or no write access to the device
    kNoCreation,  // a writable column of a row that does not exist
    kWrongType,
    kWrongLength,
    kWrongValue,
};
enum class SetTarget : uint8_t { kAdminEnable, kPriority, kType, kThreshold, kNotifications };
struct SetRequest {
    SetTarget target = SetTarget::kAdminEnable;
    unsigned port = 0;  // the driver's port, for the port columns
    int64_t number = 0; // the value, checked
    std::string text;
};
struct SetCheck {
    SetError error = SetError::kNone;
    SetRequest request;
};
// value is the varbind's value; port_count bounds the rows.
SetCheck check_set(const Oid &oid, const Value &value, unsigned port_count);

// The notifications of one poll, and their rate limit: a kind of
// notification for one object (a port, or the PSE) is sent at most once in
// kNotifyHoldMs. A change within the hold is kept back and sent when the
// hold ends if the object's state still differs from what was last sent,
// so that the manager ends up told the state the switch is in.
inline constexpr uint64_t kNotifyHoldMs = 5000;

struct Notification {
    Oid trap;
    std::vector<Instance> varbinds;
    std::string what; // for the log: "port 3 on", "usage on"
};

class Notifier {
  public:
    // now_ms on the monitor's clock. threshold_percent is the usage
    // threshold. The first poll gives no port notification (there is no
    // change yet); usage already over the threshold is told at once.
    std::vector<Notification> step(const poectl::monitor::Snapshot &known, uint64_t now_ms,
                                   unsigned threshold_percent);

  private:
    struct Tracked {
        bool known = false;
        bool sent_state = false; // what the manager was told last
        bool have_sent = false;
        uint64_t sent_ms = 0;
    };
    bool usage_state(const poectl::monitor::Snapshot &known, unsigned threshold,
                     bool previous) const;
    bool decide(Tracked &t, bool now_state, uint64_t now_ms, bool announce_first);

    bool started_ = false;
    Tracked port_[poectl::monitor::kMaxPorts];
    bool port_state_[poectl::monitor::kMaxPorts] = {};
    Tracked usage_;
    bool usage_now_ = false;
};

} // namespace poed
