// The simulated controller's port configuration commands.
#include "sim/simulator.h"

namespace poe::sim {

bool answer_port_config(State &state, const Frame &request, Frame &reply, const Fault &fault)
{
    (void)state;
    (void)request;
    (void)reply;
    (void)fault;
    return false;
}

} // namespace poe::sim
