// Translation of the MCU's port status and fault type into the operational
// status and status code that the port status records carry. The per-port
// status query and the four-port status-state query report the same port
// status, so both read it through this one table.
#pragma once

#include <stdint.h>

#include "driver/read_abi.h"

namespace poe {

// Port status codes of the MCU (status query byte 3, low nibble of a
// status-state slot).
inline constexpr uint8_t kMcuPortDisabled = 0;
inline constexpr uint8_t kMcuPortSearching = 1;
inline constexpr uint8_t kMcuPortDelivering = 2; // powers the device; its class is valid
inline constexpr uint8_t kMcuPortTest = 3;
inline constexpr uint8_t kMcuPortFault = 4;      // the fault type says which
inline constexpr uint8_t kMcuPortOtherFault = 5; // the fault type says which
inline constexpr uint8_t kMcuPortDenied = 6;

// A translated field that the port status leaves as it was.
inline constexpr int32_t kNotWritten = -1;

// What a port status and fault type make of a record's two fields; each is
// kNotWritten or the value to store.
struct StatusFields {
    int32_t oper_status;
    int32_t status_code;
};

// Translates port status status with fault type fault_type (read only for
// the two fault statuses).
StatusFields translate_port_status(uint32_t status, uint32_t fault_type);

// Whether the translation knows port status status; the others leave
// a record's fields as they were, and are no reading.
constexpr bool port_status_known(uint32_t status)
{
    return status <= kMcuPortDenied;
}

// Gives a read-family record of a port whose status is not known the
// explicit unknown state: POE_RD_OPER_UNDECODED, and the status as the MCU
// sent it in the status code.
template <typename Record> void mark_status_undecoded(Record &rec, uint32_t status)
{
    rec.operStatus = rd::kOperUndecoded;
    rec.statusCode = status;
}

// Whether the port delivers power, so the reply's class byte is valid.
constexpr bool port_delivers_power(uint32_t status)
{
    return status == kMcuPortDelivering;
}

} // namespace poe
