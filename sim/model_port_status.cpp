// The simulated controller's port status and measurement queries.
#include "sim/simulator.h"

namespace poe::sim {

bool answer_port_status(State &state, const Frame &request, Frame &reply, const Fault &fault)
{
    (void)state;
    (void)request;
    (void)reply;
    (void)fault;
    return false;
}

} // namespace poe::sim
