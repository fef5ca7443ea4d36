// The MCU's port LED settings block and its reader, used by the LED
// operations only.
#pragma once

#include <stdint.h>

namespace poe::led {
// The 8-byte port LED settings block, carried in frame bytes 2 to 9.
inline constexpr int kBlockLen = 8;
struct Block {
    uint8_t bytes[kBlockLen];
};
} // namespace poe::led

// Reads the port LED settings block into block: 0, or POE_MAPPER_ERR_MCU_RESPONSE
// (block untouched) when the exchange fails.
[[nodiscard]] int32_t custom_poe_portLedEnable_get(poe::led::Block &block);
