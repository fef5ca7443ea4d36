// The simulated controller's port status and measurement queries. Each port
// has a powered device or none; what the port reports follows from the
// device and the port's enable setting (and, while the simulator manages
// power, from its power model's verdict), unless a reported status (a fault,
// test mode, a code the driver does not know) is set.
//
// Queries answered: measurement (0x30), status (0x21), counters (0x22),
// status state of four ports (0x28) and auto-class (0x3C). Bytes the driver
// does not read carry 0xFF, and so does the data of a port that does not
// exist.
//
// Faults, matched on the port a query or slot names:
//   kNamePort: the reply (or slot) about port `position` names port `other`
//              instead and carries the data of port `other`.
#include "sim/simulator.h"

namespace poe::sim {
namespace {

constexpr uint8_t kCmdStatus = 0x21;
constexpr uint8_t kCmdCounters = 0x22;
constexpr uint8_t kCmdStatusState = 0x28;
constexpr uint8_t kCmdMeasurement = 0x30;
constexpr uint8_t kCmdAutoClass = 0x3C;

// Port statuses of a port that reports none of its own: switched off,
// looking for a device, powering one.
constexpr uint8_t kPortDisabled = 0;
constexpr uint8_t kPortSearching = 1;
constexpr uint8_t kPortDelivering = 2;
// Statuses the power model gives: a fault (an overload cut), and power
// denied for want of budget.
constexpr uint8_t kPortFault = 4;
constexpr uint8_t kPortDenied = 6;

// The measured voltage counts in steps of 64.45 mV; measured and auto-class
// powers count in steps of 100 mW.
constexpr uint64_t kVoltageStepUv = 64450;
constexpr uint32_t kPowerStepMw = 100;

constexpr uint8_t kNoData = 0xFF;
constexpr int kSlots = 4;
// Bits of a status-state slot: port status, fault type, four-pair power.
constexpr uint8_t kStateStatusMask = 0x0F;
constexpr uint8_t kStateFaultShift = 4;
constexpr uint8_t kStateFaultMask = 0x07;
constexpr uint8_t kStateFourPairs = 0x80;

void fill_from(Frame &reply, int first, uint8_t value)
{
    for (int i = first; i < POE_MCU_FRAME_LEN - 1; ++i) {
        reply.data[i] = value;
    }
}

void put16(Frame &reply, int pos, uint32_t value)
{
    const uint32_t v = value > 0xFFFFu ? 0xFFFFu : value;
    reply.data[pos] = static_cast<uint8_t>(v >> 8);
    reply.data[pos + 1] = static_cast<uint8_t>(v & 0xFFu);
}

// The port a reply about port names, after the fault script.
uint8_t named_port(const Fault &fault, uint8_t port)
{
    if (fault.kind == FaultKind::kNamePort && fault.position == port) {
        return static_cast<uint8_t>(fault.other);
    }
    return port;
}

// What the power model made of the port, while it manages power.
PowerVerdict verdict(const State &state, int port)
{
    return state.power.managed ? state.power.port[port].verdict : PowerVerdict::kOff;
}

bool delivering(const State &state, int port)
{
    if (state.power.managed) {
        return verdict(state, port) == PowerVerdict::kGranted;
    }
    const PortDevice &dev = state.port_dev[port];
    return dev.reported_status < 0 && dev.attached && state.port_cfg[port].enable != 0;
}

uint8_t port_status(const State &state, int port)
{
    const PortDevice &dev = state.port_dev[port];
    if (dev.reported_status >= 0) {
        return static_cast<uint8_t>(dev.reported_status);
    }
    if (state.port_cfg[port].enable == 0) {
        return kPortDisabled;
    }
    switch (verdict(state, port)) {
    case PowerVerdict::kDenied:
        return kPortDenied;
    case PowerVerdict::kCut:
        return kPortFault;
    default:
        return dev.attached ? kPortDelivering : kPortSearching;
    }
}

uint8_t fault_type(const State &state, int port)
{
    const PortDevice &dev = state.port_dev[port];
    if (dev.reported_status >= 0) {
        return dev.fault_type;
    }
    return verdict(state, port) == PowerVerdict::kCut ? kOverloadFaultType : 0;
}

// The voltage in 64.45 mV steps, rounded up: the fewest steps whose reading
// is not below the voltage, so that a test's voltage reads back exactly when
// some step count gives it.
uint32_t voltage_steps(uint32_t mv)
{
    const uint64_t steps = (mv * uint64_t{1000} + kVoltageStepUv - 1) / kVoltageStepUv;
    return steps > 0xFFFFu ? 0xFFFFu : static_cast<uint32_t>(steps);
}

void answer_measurement(const State &state, int port, Frame &reply)
{
    const PortDevice &dev = state.port_dev[port];
    const bool on = delivering(state, port);
    put16(reply, 3, on ? voltage_steps(dev.voltage_mv) : 0);
    put16(reply, 5, on ? dev.current_ma : 0);
    put16(reply, 9, on ? dev.power_mw / kPowerStepMw : 0);
}

void answer_status(const State &state, int port, Frame &reply)
{
    const PortDevice &dev = state.port_dev[port];
    reply.data[3] = port_status(state, port);
    reply.data[4] = fault_type(state, port);
    reply.data[5] = dev.attached ? dev.pd_class : 0;
    const bool on = delivering(state, port);
    reply.data[8] = on ? dev.power_status : 0;
    reply.data[9] = on ? dev.extended_pair : 0;
}

void answer_counters(const State &state, int port, Frame &reply)
{
    const PortDevice &dev = state.port_dev[port];
    reply.data[3] = dev.mps_absent;
    reply.data[4] = dev.overload;
    reply.data[5] = dev.short_current;
    reply.data[6] = dev.power_denied;
    reply.data[7] = dev.invalid_signature;
}

void answer_auto_class(const State &state, int port, Frame &reply)
{
    const PortDevice &dev = state.port_dev[port];
    const bool on = delivering(state, port);
    put16(reply, 3, on ? dev.alt_a_mw / kPowerStepMw : 0);
    put16(reply, 5, on ? dev.alt_b_mw / kPowerStepMw : 0);
    reply.data[7] = on ? dev.auto_class : 0;
    put16(reply, 8, on ? dev.auto_class_mw / kPowerStepMw : 0);
}

uint8_t state_byte(const State &state, int port)
{
    const uint8_t status = port_status(state, port) & kStateStatusMask;
    const uint8_t fault =
        static_cast<uint8_t>((fault_type(state, port) & kStateFaultMask) << kStateFaultShift);
    const uint8_t pairs = state.port_dev[port].extended_pair != 0 ? kStateFourPairs : 0;
    return static_cast<uint8_t>(status | fault | pairs);
}

void answer_status_state(State &state, const Frame &request, Frame &reply, const Fault &fault)
{
    fill_from(reply, 2, kNoData);
    for (int i = 0; i < kSlots; ++i) {
        const uint8_t port = request.data[2 + 2 * i];
        if (port < kSimPorts) {
            state.port_dev[port].state_flag = request.data[3 + 2 * i];
        }
        const uint8_t named = named_port(fault, port);
        reply.data[2 + 2 * i] = named;
        reply.data[3 + 2 * i] = named < kSimPorts ? state_byte(state, named) : kNoData;
    }
}

using Answer = void (*)(const State &state, int port, Frame &reply);

struct PortQueryRow {
    uint8_t command;
    Answer answer;
};

constexpr PortQueryRow kPortQueries[] = {
    {kCmdMeasurement, answer_measurement},
    {kCmdStatus, answer_status},
    {kCmdCounters, answer_counters},
    {kCmdAutoClass, answer_auto_class},
};

} // namespace

bool answer_port_status(State &state, const Frame &request, Frame &reply, const Fault &fault)
{
    const uint8_t command = request.data[0];
    if (command == kCmdStatusState) {
        answer_status_state(state, request, reply, fault);
        return true;
    }
    for (const auto &row : kPortQueries) {
        if (row.command != command) {
            continue;
        }
        const uint8_t port = named_port(fault, request.data[2]);
        fill_from(reply, 2, kNoData);
        reply.data[2] = port;
        if (port < kSimPorts) {
            row.answer(state, port, reply);
        }
        return true;
    }
    return false;
}

} // namespace poe::sim
