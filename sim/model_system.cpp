// The simulated controller's controller-wide commands: power budget and
// guard band, allocated power, power-management mode, extended parameters,
// status, system reset, and the boot ROM's answer to every command.
#include "sim/model_system.h"

namespace poe::sim {
namespace {

// Frames carry 16-bit values high byte first: bytes 0x01 0xF4 read as 256 + 244 = 500.
uint16_t be16_of(const Frame &f, int i)
{
    return static_cast<uint16_t>((f.data[i] << 8) | f.data[i + 1]);
}

void put_be16(Frame &f, int i, uint16_t v)
{
    f.data[i] = static_cast<uint8_t>(v >> 8);
    f.data[i + 1] = static_cast<uint8_t>(v & 0xFF);
}

// Byte 0 is overwritten too, so the reply no longer names the command asked; bytes 1 to 6 keep
// what the caller put there.
void answer_boot_rom(const SystemState &sys, Frame &reply)
{
    reply.data[0] = 0xAF;
    reply.data[7] = sys.boot_version;
    reply.data[8] = sys.boot_mcu_type;
    reply.data[9] = sys.boot_reserved;
    reply.data[10] = sys.boot_ext;
}

void answer_budget_set(SystemState &sys, const Frame &req, Frame &reply, uint8_t ack)
{
    // Counted before any check, so refused requests show in the count too.
    ++sys.budget_writes;
    reply.data[2] = sys.power_source;
    const uint16_t budget = be16_of(req, 3);
    const uint16_t guard = be16_of(req, 5);
    // A guard band equal to the budget passes and leaves nothing to allocate. Budget and guard
    // band are stored together or not at all, so a refusal keeps the old pair.
    if (ack == kAckAccepted &&
        (req.data[2] != sys.power_source || budget > sys.supply_limit || guard > budget)) {
        ack = kAckRefused;
    }
    if (ack == kAckAccepted) {
        sys.budget = budget;
        sys.guard_band = guard;
    }
    reply.data[3] = ack;
}

void answer_status(SystemState &sys, Frame &reply)
{
    reply.data[2] = sys.system_mode;
    reply.data[3] = sys.max_ports;
    reply.data[4] = sys.status_reserved;
    put_be16(reply, 5, sys.device_id);
    reply.data[7] = sys.sw_version;
    reply.data[8] = sys.mcu_type;
    reply.data[9] = static_cast<uint8_t>(sys.status_bits | (sys.reset_since_query ? 0x02 : 0));
    reply.data[10] = sys.ext_version;
    // The reset bit tells of a reset since the previous status query only.
    sys.reset_since_query = false;
}

// Worked out in int so that an overdrawn budget shows as 0 instead of wrapping: 1000 - 100 - 950
// gives -50, reported as 0.
uint16_t available(const SystemState &sys)
{
    const int left = sys.budget - sys.guard_band - sys.allocated;
    return static_cast<uint16_t>(left > 0 ? left : 0);
}

} // namespace

// The refusal fault wins over the forced code. Its position is not looked at here, unlike in the
// per-port commands, so it refuses whichever setting is being answered.
uint8_t setting_ack(const SystemState &sys, const Fault &fault)
{
    if (fault.kind == FaultKind::kRefusePort) {
        return kAckRefused;
    }
    return sys.forced_ack;
}

bool answer_system(State &state, const Frame &request, Frame &reply, const Fault &fault)
{
    SystemState &sys = state.system;
    // Tested ahead of the switch, so in this state no command changes a setting or moves a
    // counter.
    if (sys.boot_rom || fault.kind == FaultKind::kBootRom) {
        answer_boot_rom(sys, reply);
        return true;
    }
    const uint8_t ack = setting_ack(sys, fault);
    switch (request.data[0]) {
    case 0x09: // system reset; byte 2 must ask for it
        // A refused or forced code goes back without looking at byte 2. An accepted reset only
        // counts itself and raises the reset flag here; budget, mode and the other settings keep
        // their values.
        reply.data[2] = ack != kAckAccepted ? ack : (request.data[2] == 1 ? 0 : kAckRefused);
        if (reply.data[2] == kAckAccepted) {
            ++sys.reset_count;
            sys.reset_since_query = true;
        }
        return true;
    case 0x0B: // extended parameters: pre-allocation disable, staggered power-up
        ++sys.ext_param_writes;
        reply.data[2] = ack;
        if (ack == kAckAccepted) {
            sys.prealloc_disable = request.data[2];
            sys.staggered = request.data[3];
        }
        return true;
    case 0x17: // power-management mode
        // Only modes 1 and 2 are taken; any other is refused and the current mode stays.
        reply.data[2] = ack != kAckAccepted
                            ? ack
                            : (request.data[2] == 1 || request.data[2] == 2 ? 0 : kAckRefused);
        if (reply.data[2] == kAckAccepted) {
            sys.pm_mode = request.data[2];
        }
        return true;
    case 0x18:
        answer_budget_set(sys, request, reply, ack);
        return true;
    case 0x20:
        answer_status(sys, reply);
        return true;
    case 0x23:
        put_be16(reply, 2, sys.allocated);
        put_be16(reply, 4, available(sys));
        return true;
    case 0x27: // byte 1 0: the mode; otherwise the budget of that power source
        if (request.data[1] == 0) {
            reply.data[2] = sys.pm_mode;
        } else {
            reply.data[2] = sys.power_source;
            put_be16(reply, 3, sys.budget);
            put_be16(reply, 5, sys.guard_band);
        }
        return true;
    case 0x2B:
        // The values sit one byte later than in the 0x0B request, which carries them in bytes 2
        // and 3.
        reply.data[3] = sys.prealloc_disable;
        reply.data[4] = sys.staggered;
        return true;
    default:
        // The reply is still untouched here, so the caller can offer the request elsewhere.
        return false;
    }
}

} // namespace poe::sim
