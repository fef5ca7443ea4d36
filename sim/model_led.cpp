// The simulated controller's LED block commands.
#include "sim/simulator.h"

namespace poe::sim {

bool answer_led(State &state, const Frame &request, Frame &reply, const Fault &fault)
{
    (void)state;
    (void)request;
    (void)reply;
    (void)fault;
    return false;
}

} // namespace poe::sim
