// Pieces of the controller-wide model shared with the LED model.
#pragma once

#include <stdint.h>

#include "sim/simulator.h"

namespace poe::sim {

// Acknowledgement byte the controller gives a setting before judging its
// values: 0 when it goes on to judge them, else the refusal or forced code.
uint8_t setting_ack(const SystemState &sys, const Fault &fault);

inline constexpr uint8_t kAckAccepted = 0;
inline constexpr uint8_t kAckRefused = 1;

} // namespace poe::sim
