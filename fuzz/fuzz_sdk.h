// A switch chip SDK whose MCU is the fuzz input: every reply, every driver
// result and every UART byte is taken from one byte stream. Once the stream
// is used up the MCU is silent, so every exchange ends after its tries.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace poe::fuzz {

// Makes data the MCU's stream for the calls that follow.
void sdk_reset(const uint8_t *data, size_t size);
// Bytes of the stream not used yet, and taking one (0 when used up).
size_t sdk_left();
uint8_t sdk_take();

// Starts counting frames and misuse afresh, keeping the stream's position.
void sdk_count_from_here();
// Request frames sent since the reset or the restart of the count.
long sdk_frames_sent();
// A frame whose checksum was wrong, or a bus call outside the bus lock.
bool sdk_misuse_seen();

} // namespace poe::fuzz
