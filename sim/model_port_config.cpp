// The simulated controller's port configuration commands: the per-port
// setters that carry up to four (port, value) pairs per request and answer
// with one (port, status) pair each, the pair mapping of one port, and the
// two queries that read a port's settings back.
//
// Faults, matched on the port a pair or query names:
//   kRefusePort: the pair of port `position` is refused and its setting left
//                alone; its status byte is `code` when non-zero, else 1.
//   kNamePort:   the pair or reply about port `position` names port `other`
//                instead (a query then carries the data of port `other`).
#include "sim/simulator.h"

namespace poe::sim {
namespace {

constexpr uint8_t kNoPort = 0xFF; // a filler pair or a data end
constexpr uint8_t kAccepted = 0;
constexpr uint8_t kRefused = 1;
constexpr int kPairs = 4;

// Power-up modes: 0 to 3 power by 802.3af/at, 4 to 6 by 802.3bt; the
// controller refuses any other code.
constexpr uint8_t kFirstBtMode = 4;
constexpr uint8_t kLastPowerUpMode = 6;

// Applies one pair's value; false when the controller refuses the value.
using Apply = bool (*)(PortConfig &cfg, uint8_t value);

struct PairCommand {
    uint8_t command;
    Apply apply;
};

constexpr PairCommand kPairCommands[] = {
    {0x00, [](PortConfig &c, uint8_t v) { return c.enable = v, true; }},
    {0x03, [](PortConfig &c, uint8_t) { return ++c.resets, true; }},
    {0x10, [](PortConfig &c, uint8_t v) { return c.detect_mode = v, true; }},
    {0x13,
     [](PortConfig &c, uint8_t v) {
         if (v != kDisconnectDc && v != kDisconnectDcDelayed) {
             return false;
         }
         c.disconnect_type = v;
         return true;
     }},
    {0x15, [](PortConfig &c, uint8_t v) { return c.limit_mode = v, true; }},
    {0x16, [](PortConfig &c, uint8_t v) { return c.power_limit = v, true; }},
    {0x1A, [](PortConfig &c, uint8_t v) { return c.priority = v, true; }},
    {0x1C,
     [](PortConfig &c, uint8_t v) {
         if (v > kLastPowerUpMode) {
             return false;
         }
         c.power_up_mode = v;
         return true;
     }},
};

constexpr uint8_t kPairMapping = 0x0E;
constexpr uint8_t kPortConfigQuery = 0x25;
constexpr uint8_t kPortSettingsQuery = 0x26;

const PairCommand *find_pair_command(uint8_t command)
{
    for (const auto &row : kPairCommands) {
        if (row.command == command) {
            return &row;
        }
    }
    return nullptr;
}

bool faults_port(const Fault &fault, FaultKind kind, uint8_t port)
{
    return fault.kind == kind && fault.position == port;
}

void fill_from(Frame &reply, int first, uint8_t value)
{
    for (int i = first; i < POE_MCU_FRAME_LEN - 1; ++i) {
        reply.data[i] = value;
    }
}

void answer_pairs(State &state, const PairCommand &cmd, const Frame &request, Frame &reply,
                  const Fault &fault)
{
    fill_from(reply, 2, kNoPort);
    for (int i = 0; i < kPairs; ++i) {
        const uint8_t port = request.data[2 + 2 * i];
        const uint8_t value = request.data[3 + 2 * i];
        if (port == kNoPort) {
            continue; // filler: answered with a filler pair
        }
        uint8_t status = kRefused;
        if (faults_port(fault, FaultKind::kRefusePort, port)) {
            status = fault.code != 0 ? static_cast<uint8_t>(fault.code) : kRefused;
        } else if (port < kSimPorts && cmd.apply(state.port_cfg[port], value)) {
            status = kAccepted;
        }
        const bool renamed = faults_port(fault, FaultKind::kNamePort, port);
        reply.data[2 + 2 * i] = renamed ? static_cast<uint8_t>(fault.other) : port;
        reply.data[3 + 2 * i] = status;
    }
}

void answer_pair_mapping(State &state, const Frame &request, Frame &reply, const Fault &fault)
{
    const uint8_t port = request.data[2];
    fill_from(reply, 2, kNoPort);
    reply.data[2] = port;
    reply.data[3] = kRefused;
    if (port >= kSimPorts || faults_port(fault, FaultKind::kRefusePort, port)) {
        return;
    }
    PortConfig &cfg = state.port_cfg[port];
    ++cfg.pair_mappings;
    for (int i = 0; i < 8; ++i) {
        cfg.pair_mapping[i] = request.data[3 + i];
    }
    reply.data[3] = kAccepted;
}

// Both queries: byte 2 names the port the reply is about; bytes the module
// does not read carry 0xFF, and so does the data of a port that does not
// exist.
void answer_query(State &state, const Frame &request, Frame &reply, const Fault &fault)
{
    uint8_t port = request.data[2];
    if (faults_port(fault, FaultKind::kNamePort, port)) {
        port = static_cast<uint8_t>(fault.other);
    }
    fill_from(reply, 2, kNoPort);
    reply.data[2] = port;
    if (port >= kSimPorts) {
        return;
    }
    const PortConfig &cfg = state.port_cfg[port];
    if (request.data[0] == kPortConfigQuery) {
        reply.data[3] = cfg.enable;
        reply.data[5] = cfg.detect_mode;
        reply.data[7] = cfg.disconnect_type;
    } else {
        reply.data[3] = cfg.power_up_mode;
        reply.data[4] = cfg.limit_mode;
        reply.data[5] = cfg.power_limit;
        reply.data[6] = cfg.priority;
    }
}

} // namespace

// The controller counts a port's power limit in 200 mW steps, or in 400 mW
// steps while the port runs a BT mode.
int32_t PortConfig::power_limit_mw() const
{
    const bool bt = power_up_mode >= kFirstBtMode && power_up_mode <= kLastPowerUpMode;
    return power_limit * (bt ? 400 : 200);
}

bool answer_port_config(State &state, const Frame &request, Frame &reply, const Fault &fault)
{
    const uint8_t command = request.data[0];
    if (const PairCommand *cmd = find_pair_command(command)) {
        answer_pairs(state, *cmd, request, reply, fault);
        return true;
    }
    if (command == kPairMapping) {
        answer_pair_mapping(state, request, reply, fault);
        return true;
    }
    if (command == kPortConfigQuery || command == kPortSettingsQuery) {
        answer_query(state, request, reply, fault);
        return true;
    }
    return false;
}

} // namespace poe::sim
