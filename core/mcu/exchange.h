// The one exchange with the PoE MCU: build a 12-byte request, send it over
// I2C or the UART, read the reply and check that it belongs to the request,
// retrying the whole exchange. Nothing else touches the bus.
#pragma once

#include <stdint.h>

#include "mcu/commands.h"
#include "poe/poe_types.h"

extern "C" {
// Sum of bytes 0 to 10 modulo 256; byte 11 is neither read nor written.
uint32_t custom_poe_CheckSum_calc(const uint8_t *frame);
}

namespace poe {

// Ends a byte list; any value of 256 or more does.
inline constexpr uint32_t kListEnd = 0xFFFFFFFFu;
// Frame positions 1 to 10 can carry list values.
inline constexpr int kMaxListValues = 10;
// Tries of one exchange before it fails.
inline constexpr int kExchangeTries = 16;
// Byte 0 of the boot ROM's answer to the controller status query.
inline constexpr uint8_t kBootRomReply = 0xAF;
// Acknowledgement byte of a setting's reply: 0 accepted, 1 refused. What
// another value means is up to each operation.
inline constexpr uint8_t kAckAccepted = 0;
inline constexpr uint8_t kAckRefused = 1;

// Runs one exchange. list holds byte 1 and the data bytes of the request,
// read up to the first value of 256 or more and never past its tenth value.
// With a null response only the request is sent. Returns 0, the driver's
// result of the last try, or POE_MAPPER_ERR_MCU_RESPONSE. Takes the bus lock.
// Byte 0 of the reply must echo the command.
// A try whose request went out and whose reply was not taken leaves the
// line unsettled: the next exchange first lets it go quiet and drops what
// arrives. Byte 1 is sent as given, unless the rotating sequence byte is on
// (g_poeSeqRotate) and it is the sequence byte (g_powerMgtSeqNum): each
// exchange then carries a fresh number, and the reply must echo it.
// For a caller being killed (mcu/killed.h) it ends before the next try, or
// in the wait for the lock, with POE_MAPPER_ERR_MCU_RESPONSE and no line.
[[nodiscard]] int32_t mcu_exchange(poe_mcu_frame_t *response, uint32_t command,
                                   const uint32_t *list);

// The same for a frame whose byte 1 is the caller's own (the raw
// pass-through): it goes out as given, also with the rotating sequence
// byte on.
[[nodiscard]] int32_t mcu_raw_exchange(poe_mcu_frame_t *response, uint32_t command,
                                       const uint32_t *list);

// The status query's own exchange (command kCmdStatusGet, byte 1 and no
// data). A controller running from its boot ROM answers it with
// kBootRomReply in byte 0 instead of the echo, and only here is that answer
// taken, so that the status operation can report it. Any other exchange,
// a raw status frame included, still needs its echo.
[[nodiscard]] int32_t mcu_status_exchange(poe_mcu_frame_t *response, uint32_t byte1);

// The request frames sent whole since the module loaded, by command code
// (byte 0), every try counted: what the bus carried for every caller. Each
// count wraps at 2^32. Copies the 256 counts into counts under the bus
// lock, so that no exchange is half counted; false when a caller being
// killed did not get the lock (counts untouched).
inline constexpr uint32_t kCommandCodes = 256;
[[nodiscard]] bool copy_exchange_counts(uint32_t (&counts)[kCommandCodes]);

// Accessors for reply fields; 16-bit values travel high byte first.
constexpr uint8_t byte_at(const poe_mcu_frame_t &f, int i)
{
    return f.data[i];
}
constexpr uint16_t be16(const poe_mcu_frame_t &f, int i)
{
    return static_cast<uint16_t>((f.data[i] << 8) | f.data[i + 1]);
}

} // namespace poe

// poe_mcu_req_send(response, command, byte1, data...): the byte list is
// packed here and always closed with the terminator, so a caller cannot
// forget it or run past the frame.
template <typename... Data>
[[nodiscard]] int32_t poe_mcu_req_send(poe_mcu_frame_t *response, uint32_t command, uint32_t byte1,
                                       Data... data)
{
    static_assert(sizeof...(Data) < poe::kMaxListValues, "at most 9 data bytes follow byte 1");
    const uint32_t list[] = {byte1, static_cast<uint32_t>(data)..., poe::kListEnd};
    return poe::mcu_exchange(response, command, list);
}
