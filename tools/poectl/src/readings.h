// The readings of the controller as typed records, whichever way the driver
// returns them. A driver with the read family (poe/poe_read.h) returns each
// reading in its request block; an older one returns some of them only as
// lines in the kernel log. Both are a Source: one function per reading,
// each returning the same record. A session picks its source once, at the
// first reading (the read family when the driver answers its version query,
// else the kernel log), and every reader - the commands, the monitor, the
// SNMP and LLDP agents - asks the session's Readings:
//
//     const readings::PortList<readings::PortStatus> st = s.readings().port_status(ports);
//     for (const auto &[port, rec] : st.value.ports) { ... rec.power.power_mw ... }
//
// Only the kernel-log source reads /dev/kmsg, and only it knows the driver's
// line formats (kmsg.cpp); with the read family no reading opens the log.
#pragma once

#include <stdint.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "outcome.h"
#include "parse.h"

namespace poectl {

class Session;

namespace readings {

// The values are the driver's record fields as its kernel-log lines print
// them (signed 32-bit decimals), so that both sources give the same numbers.

struct PortPower {
    int32_t power_mw = 0;
    int32_t current_ma = 0;
    int32_t voltage_mv = 0;
};

// The compact status: the state and the MCU's status code.
struct PortState {
    int32_t oper_status = 0; // 0 to 6: disabled, searching, denied, delivering, test, fault, other
    int32_t status_code = 0; // 0 to 12
};

struct PortStatus {
    PortPower power;
    PortState state;
    int32_t pd_class = -1; // while delivering, else -1
};

// The event counters; each counts with a change of the port's state.
struct PortCounters {
    int32_t mps_absent = 0;
    int32_t overload = 0;
    int32_t short_current = 0;
    int32_t power_denied = 0;
    int32_t invalid_signature = 0;
};

// The link-layer power data (LLDP's power via MDI fields), powers in mW.
struct PortL2 {
    int32_t priority = 0;
    int32_t pd_class = -1;
    int32_t auto_class_pd = 0;
    int32_t alt_a_power_mw = 0;
    int32_t alt_b_power_mw = 0;
    int32_t auto_class_power_mw = 0;
    int32_t power_status = 0; // 1 or 2
    int32_t extended_pair = 0;
    int32_t max_available_power_mw = 0;
    int32_t dual_class = 0;
};

struct PortDisconnect {
    int32_t type = 0; // 0 DC, 1 DC DELAYED
};

// Every setting of a port, from the read family's settings reading: two
// exchanges a port where the per-setting getters make eight.
struct PortSettings {
    int32_t enable = 0;          // 1 enabled, 0 disabled
    int32_t detect_mode = 0;     // the MCU's detection mode code
    int32_t disconnect_type = 0; // 0 DC, 1 DC DELAYED
    int32_t priority = 0;        // the MCU's priority code
    int32_t limit_mode = 0;      // the MCU's limit mode code
    int32_t power_limit_mw = 0;
    int32_t power_up_mode = 0; // 0 to 3 802.3af/at, 4 to 6 802.3bt
};

// The controller's power, in mW. A value the source could not read is
// empty: the kernel-log source has the guard band and the available power
// only from the driver's log level 3 on.
struct Power {
    std::optional<uint32_t> budget_mw;
    std::optional<uint32_t> guard_band_mw;
    std::optional<uint32_t> allocated_mw;
    std::optional<uint32_t> available_mw;
    // What a value that was not read shows as in text.
    std::string unread;
};

struct Firmware {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t release = 0; // the high nibble of the extension byte
    uint32_t build = 0;   // its low nibble
};

// The controller status of one status query. The state is always there
// when the query ran (a failed query reports 2); the firmware, the MCU and
// the status bits come from an answer of the firmware (not of its boot
// ROM): the kernel-log source has them only from log level 3 on.
struct ControllerStatus {
    uint32_t oper_status = 2; // 0 answered, 1 its boot ROM answered, 2 no valid answer
    std::optional<Firmware> firmware;
    std::optional<uint32_t> mcu_type;
    std::optional<uint32_t> info_bitmap; // the status bit the driver keeps: disable pin / port map
    // Every status bit as the controller sent it (bit 0 configuration not
    // saved, bit 1 reset since the previous query, bit 2 as info_bitmap):
    // from the read family only.
    std::optional<uint32_t> status_bits;
};

// The 12-byte reply of a raw exchange; empty when the source could not get
// it (the kernel-log source has it only from log level 4 on).
struct RawReply {
    std::optional<std::array<uint8_t, 12>> reply;
};

// One reading and how its request went. outcome says whether the request
// ran and its status; problems lists, in words, what was asked for and not
// read (a port without a record, a kernel log that could not be read).
template <typename T> struct Reading {
    Outcome outcome;
    T value{};
    std::vector<std::string> problems;
};

// The records of the ports read in full, by port.
template <typename Rec> struct Ports {
    std::map<unsigned, Rec> ports;
    // The source also returns ports the operation failed on (the kernel
    // log prints every port the pass reached): their values are not valid
    // when the status is not 0.
    bool includes_failed = false;
};
template <typename Rec> using PortList = Reading<Ports<Rec>>;

// The per-port settings the controller returns in the request block itself,
// alike through both sources: each port's value as the getter returns it.
enum class PortValue : uint8_t {
    kEnable,      // the enable code: 1 enabled, 0 disabled
    kDetectMode,  // the MCU's detection mode code
    kPriority,    // the MCU's priority code
    kLimitMode,   // the MCU's limit mode code
    kPowerLimit,  // mW
    kPowerUpMode, // 0 to 3 802.3af/at, 4 to 6 802.3bt
};
// The records of every selected port once the getter ran (a getter that
// failed part-way leaves later ports at 0: check the outcome's status).
PortList<int32_t> port_values(Session &s, PortValue which, const PortSet &ports);

// One way to the readings. Stateless: the session gives the requests.
class Source {
  public:
    virtual ~Source() = default;
    virtual PortList<PortPower> port_power(Session &s, const PortSet &ports) const = 0;
    virtual PortList<PortStatus> port_status(Session &s, const PortSet &ports) const = 0;
    virtual PortList<PortState> port_state(Session &s, const PortSet &ports) const = 0;
    virtual PortList<PortCounters> port_counters(Session &s, const PortSet &ports) const = 0;
    virtual PortList<PortL2> port_l2(Session &s, const PortSet &ports) const = 0;
    virtual PortList<PortDisconnect> port_disconnect(Session &s, const PortSet &ports) const = 0;
    // Empty when the source has no such reading (the kernel log): the
    // caller reads the settings one getter at a time.
    virtual std::optional<PortList<PortSettings>> port_settings(Session &s,
                                                                const PortSet &ports) const = 0;
    virtual Reading<Power> power(Session &s) const = 0;
    virtual Reading<ControllerStatus> controller_status(Session &s) const = 0;
    // At most 11 bytes: command, byte 1 and nine data bytes.
    virtual Reading<RawReply> raw(Session &s, const std::vector<uint8_t> &request) const = 0;
    // Whether a raw exchange's reply comes back whatever the log level, so
    // that a poller may use it every poll.
    virtual bool raw_reply_unlogged() const = 0;
};

const Source &read_family();
const Source &kernel_log();

// The session's source, bound to the session.
class Readings {
  public:
    Readings(Session &s, const Source &source) : s_(s), source_(source) {}

    PortList<PortPower> port_power(const PortSet &ports) const
    {
        return source_.port_power(s_, ports);
    }
    PortList<PortStatus> port_status(const PortSet &ports) const
    {
        return source_.port_status(s_, ports);
    }
    PortList<PortState> port_state(const PortSet &ports) const
    {
        return source_.port_state(s_, ports);
    }
    PortList<PortCounters> port_counters(const PortSet &ports) const
    {
        return source_.port_counters(s_, ports);
    }
    PortList<PortL2> port_l2(const PortSet &ports) const
    {
        return source_.port_l2(s_, ports);
    }
    PortList<PortDisconnect> port_disconnect(const PortSet &ports) const
    {
        return source_.port_disconnect(s_, ports);
    }
    std::optional<PortList<PortSettings>> port_settings(const PortSet &ports) const
    {
        return source_.port_settings(s_, ports);
    }
    PortList<int32_t> port_values(PortValue which, const PortSet &ports) const
    {
        return readings::port_values(s_, which, ports);
    }
    Reading<Power> power() const
    {
        return source_.power(s_);
    }
    Reading<ControllerStatus> controller_status() const
    {
        return source_.controller_status(s_);
    }
    Reading<RawReply> raw(const std::vector<uint8_t> &request) const
    {
        return source_.raw(s_, request);
    }
    bool raw_reply_unlogged() const
    {
        return source_.raw_reply_unlogged();
    }
    const Source &source() const
    {
        return source_;
    }

  private:
    Session &s_;
    const Source &source_;
};

} // namespace readings
} // namespace poectl
