// Decoding of one port's slot in the reply to the four-port status-state
// query.
#pragma once

#include <stdint.h>

#include "poe/poe_types.h"

// Decodes slot (0 to 3; any other number reads the positions of slot 0) of
// reply into entry port of states. Returns 0, POE_MAPPER_ERR_FAILED when the
// slot names another port (the entry is left alone), or -1 when reply or
// states is null.
[[nodiscard]] int32_t poe_parsePortStatusStateGet(uint32_t port, const uint8_t *reply,
                                                  poe_portStatusState_t *states, uint32_t slot);
