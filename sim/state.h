// The simulated PoE controller's state. Tests seed it, act through the
// driver, then assert it beside the bus traffic.
#pragma once

#include <stdint.h>

namespace poe::sim {

inline constexpr int kSimPorts = 64;

// Controller-wide settings and readings. Power values are counts of 100 mW,
// as the controller keeps them.
struct SystemState {
    uint32_t reset_count = 0; // system resets received

    // Power budget. A budget write naming another power source, or asking
    // for more than the supply gives, is refused.
    uint8_t power_source = 8;
    uint16_t budget = 0;
    uint16_t guard_band = 0;
    uint16_t supply_limit = 0xFFFF;
    uint16_t allocated = 0; // available = budget - guard band - allocated
    uint8_t pm_mode = 1;    // power-management mode: 1 or 2 accepted
    uint32_t budget_writes = 0;

    // Extended parameters as last written.
    uint8_t prealloc_disable = 0;
    uint8_t staggered = 0;
    uint32_t ext_param_writes = 0;

    // Status reply. A powered-on model reports all zeros until a test seeds
    // it, so that a bare status query has a known reply.
    uint8_t system_mode = 0; // bit 1 clear: semiautomatic
    uint8_t max_ports = 0;
    uint8_t status_reserved = 0;
    uint16_t device_id = 0;
    uint8_t sw_version = 0; // major in the high nibble, minor in the low
    uint8_t mcu_type = 0;
    uint8_t status_bits = 0;        // bit 0 dirty, bit 2 disable pin / port map
    bool reset_since_query = false; // reported in status bit 1, then cleared
    uint8_t ext_version = 0;        // release in the high nibble, build in the low

    // Running from the boot ROM: every command is answered with 0xAF in
    // byte 0 and the boot ROM's version in the status positions.
    bool boot_rom = false;
    uint8_t boot_version = 0x10;
    uint8_t boot_mcu_type = 6;
    uint8_t boot_reserved = 0x5A;
    uint8_t boot_ext = 0x01;

    // LED blocks, frame bytes 2 to 9 of their read replies and write requests.
    uint8_t port_led[8] = {};
    uint8_t system_led[8] = {};
    uint32_t port_led_writes = 0;
    uint32_t system_led_writes = 0;

    // Non-zero: the acknowledgement byte of every setting reply of this part
    // (the setting is not applied); 1 is a refusal, others are odd codes.
    uint8_t forced_ack = 0;
};

// Disconnect types in the MCU's own encoding.
inline constexpr uint8_t kDisconnectDc = 2;
inline constexpr uint8_t kDisconnectDcDelayed = 3;

// Per-port settings written by the port configuration commands (0x00, 0x03,
// 0x0E, 0x10, 0x13, 0x15, 0x16, 0x1A, 0x1C) and read back by the port
// configuration query (0x25) and the port settings query (0x26). Every
// setting is held as the MCU holds it, in the MCU's codes.
struct PortConfig {
    uint8_t enable = 0;
    uint8_t detect_mode = 0;
    uint8_t priority = 0;
    uint8_t limit_mode = 0;
    // In MCU steps of the unit that power_up_mode implies (200 or 400 mW):
    // changing the mode changes what the same byte means.
    uint8_t power_limit = 0;
    uint8_t power_up_mode = 0; // 0 to 6
    uint8_t disconnect_type = kDisconnectDc;
    uint32_t resets = 0; // port resets taken (0x03)
    // Pair mapping: requests taken (0x0E) and data bytes 3 to 10 of the last.
    uint32_t pair_mappings = 0;
    uint8_t pair_mapping[8] = {};

    int32_t power_limit_mw() const;
};

// Per-port powered device and readings.
struct PortDevice {
    // A powered device is plugged in. An enabled port delivers power to it;
    // an enabled port without one searches; a disabled port does neither.
    bool attached = false;
    uint8_t pd_class = 0; // the class the device signs
    // What the port measures while it delivers power.
    uint32_t voltage_mv = 0;
    uint32_t current_ma = 0;
    uint32_t power_mw = 0;
    // Link-layer readings of a powered port: the power status indication and
    // the extended pair indication (non-zero: power on all four pairs).
    uint8_t power_status = 0;
    uint8_t extended_pair = 0;
    // Auto-class result and the power on each pair set, while powered.
    uint8_t auto_class = 0;
    uint32_t auto_class_mw = 0;
    uint32_t alt_a_mw = 0;
    uint32_t alt_b_mw = 0;
    // When 0 or more, the port reports this status instead of the one its
    // device and enable make: a fault (4 or 5, with fault_type), test mode
    // (3), power denied (6), or a code the driver does not know.
    int16_t reported_status = -1;
    uint8_t fault_type = 0;
    // Event counters, each the MCU's 8-bit count.
    uint8_t mps_absent = 0;
    uint8_t overload = 0;
    uint8_t short_current = 0;
    uint8_t power_denied = 0;
    uint8_t invalid_signature = 0;
    // Selection flag of the last status-state request that named the port.
    uint8_t state_flag = 0;
};

// What the simulator's power model has made of a port: no power asked for
// (disabled, nothing attached, or a scripted status), power granted, power
// denied for want of budget, or cut for drawing over the port's limit.
enum class PowerVerdict : uint8_t { kOff, kGranted, kDenied, kCut };

struct PortPower {
    PowerVerdict verdict = PowerVerdict::kOff;
    uint16_t allocation = 0; // counts of 100 mW, while granted
};

// The simulator's power model (sim/README.md). Off, the controller keeps the
// allocated power a test seeds and powers every enabled port with a device;
// on, it allocates, denies and cuts by its rules.
struct PowerModel {
    bool managed = false;
    PortPower port[kSimPorts];
    // The test's record, not the controller's: whether each port delivered
    // at the last decision, and how often it stopped delivering since
    // power-on, whatever the cause (a disable, a reset, a cut, an unplug).
    bool delivering[kSimPorts] = {};
    uint32_t power_losses[kSimPorts] = {};
};

struct State {
    SystemState system;
    PortConfig port_cfg[kSimPorts];
    PortDevice port_dev[kSimPorts];
    PowerModel power;
    // The controller answers nothing, as when its link is lost (a scripted
    // link-down event); a link-up event ends it.
    bool silent = false;

    // Enables port and attaches a class 4 device drawing 15.4 W at 54 V with
    // an auto-class result, so that every port read takes its delivering path.
    void attach_class4_device(int port)
    {
        port_cfg[port].enable = 1;
        PortDevice &d = port_dev[port];
        d.attached = true;
        d.pd_class = 4;
        d.voltage_mv = 54000;
        d.current_ma = 300;
        d.power_mw = 15400;
        d.auto_class = 1;
        d.auto_class_mw = 25000;
    }
};

} // namespace poe::sim
