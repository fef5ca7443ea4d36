// The simulated controller's LED blocks: the port LED settings block (0x42
// read, 0x41 write) and the system LED block (0x44 read, 0x43 write).
#include "sim/model_system.h"

namespace poe::sim {
namespace {

constexpr int kBlockFirstByte = 2;
constexpr int kBlockLen = 8;

void read_block(const uint8_t (&block)[kBlockLen], Frame &reply)
{
    for (int k = 0; k < kBlockLen; ++k) {
        reply.data[kBlockFirstByte + k] = block[k];
    }
}

void write_block(uint8_t (&block)[kBlockLen], const Frame &request, Frame &reply, uint8_t ack)
{
    reply.data[2] = ack;
    if (ack != kAckAccepted) {
        return;
    }
    for (int k = 0; k < kBlockLen; ++k) {
        block[k] = request.data[kBlockFirstByte + k];
    }
}

} // namespace

bool answer_led(State &state, const Frame &request, Frame &reply, const Fault &fault)
{
    SystemState &sys = state.system;
    switch (request.data[0]) {
    case 0x41:
        ++sys.port_led_writes;
        write_block(sys.port_led, request, reply, setting_ack(sys, fault));
        return true;
    case 0x42:
        read_block(sys.port_led, reply);
        return true;
    case 0x43:
        ++sys.system_led_writes;
        write_block(sys.system_led, request, reply, setting_ack(sys, fault));
        return true;
    case 0x44:
        read_block(sys.system_led, reply);
        return true;
    default:
        return false;
    }
}

} // namespace poe::sim
