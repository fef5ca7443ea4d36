// The simulated controller's controller-wide commands (budget, mode, extended parameters, status,
// reset).
#include "sim/simulator.h"

namespace poe::sim {

bool answer_system(State &state, const Frame &request, Frame &reply, const Fault &fault)
{
    (void)state;
    (void)request;
    (void)reply;
    (void)fault;
    return false;
}

} // namespace poe::sim
