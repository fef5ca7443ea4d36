// Callers that are being killed. A process with a fatal signal pending never
// reads what its request returns, and a silent MCU would hold it for every
// try of every exchange the operation has left (77 s for the power limits of
// 48 ports over I2C). So an exchange started for it sends nothing and fails
// with POE_MAPPER_ERR_MCU_RESPONSE, and an operation that meets a failure
// while its caller is being killed goes on to no further exchange: it ends
// with POE_MAPPER_ERR_MCU_RESPONSE, after the lines it prints for any failed
// exchange. A caller that is not being killed sees none of this.
#pragma once

#include "platform/platform.h"

namespace poe {

[[nodiscard]] inline bool caller_killed()
{
    return poe_plat_fatal_signal_pending() != 0;
}

} // namespace poe
