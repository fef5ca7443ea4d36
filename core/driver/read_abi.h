// The read family's blocks and command values as the core spells them. The
// installed header poe/poe_read.h is the interface; it is written for user
// space and C modules with <linux/types.h> and _IOWR, which the core cannot
// include (it includes no kernel header). The layouts here are the records
// of poe_types.h the operations fill, and tests/read_abi_check.cpp holds
// both spellings to the same sizes, offsets and values on every target.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "poe/poe_types.h"

namespace poe::rd {

// The type letter: 'Y' is listed for no other driver.
inline constexpr uint32_t kType = 'Y';
inline constexpr uint32_t kInterfaceVersion = 1;

// Read-and-write in the direction bits (0xC0000000 on x86-64 and on MIPS),
// the size from bit 16 (14 bits on x86-64, 13 on MIPS): the same value on
// both for every block below 8 KiB.
inline constexpr uint32_t kSizeLimit = 8191;
constexpr uint32_t command(uint32_t nr, size_t size)
{
    return 0xC0000000u | static_cast<uint32_t>(size) << 16 | kType << 8 | nr;
}
constexpr uint32_t type_of(uint32_t cmd)
{
    return (cmd >> 8) & 0xFFu;
}

enum Nr : uint32_t {
    kNrVersion = 1,
    kNrPortPower = 2,
    kNrPortStatus = 3,
    kNrPortState = 4,
    kNrPortCounters = 5,
    kNrPortL2Data = 6,
    kNrPortDisconnect = 7,
    kNrPower = 8,
    kNrRaw = 9,
    kNrStatus = 10,
    kNrPortSettings = 11,
    kNrExchangeCounts = 12,
};
inline constexpr uint32_t kNrLast = kNrExchangeCounts;

inline constexpr uint32_t kVersionTextLen = 32;
inline constexpr uint32_t kLinkNone = 0;
inline constexpr uint32_t kLinkI2c = 1;
inline constexpr uint32_t kLinkUart = 2;

struct Version {
    int32_t result;
    uint32_t interface_version;
    char driver_version[kVersionTextLen];
    uint32_t product;
    uint32_t port_count;
    uint32_t link;
    uint32_t device_id;
};

// The operStatus of a port record whose MCU port status is not decoded.
inline constexpr uint32_t kOperUndecoded = 0xFFFFFFFFu;

struct Ports {
    int32_t result;
    uint32_t ports[2];
    uint32_t reserved;
};

template <typename Rec> struct PortRecord {
    uint32_t filled;
    Rec value;
};

template <typename Rec> struct PortBlock {
    using Record = Rec;
    Ports set;
    PortRecord<Rec> port[POE_PORT_TABLE_SIZE];
};

using PortPowerBlock = PortBlock<poe_portPower_t>;
using PortStatusBlock = PortBlock<poe_portStatus_t>;
using PortStateBlock = PortBlock<poe_portStatusState_t>;
using PortCountersBlock = PortBlock<poe_portStats_t>;
using PortL2DataBlock = PortBlock<poe_portL2Data_t>;
using PortDisconnectBlock = PortBlock<int32_t>;
using PortSettingsBlock = PortBlock<poe_portSettings_t>;

inline constexpr uint32_t kPowerBudget = 1;
inline constexpr uint32_t kPowerAllocated = 2;

struct Power {
    int32_t result;
    uint32_t filled;
    uint32_t budget_mw;
    uint32_t guard_band_mw;
    uint32_t allocated_mw;
    uint32_t available_mw;
    uint32_t consumed_mw;
    uint32_t reserved;
};

inline constexpr uint32_t kRawBytes = 32;
// Command, byte 1 and the nine data bytes: the checksum is the driver's.
inline constexpr uint32_t kRawRequestMax = POE_MCU_FRAME_LEN - 1;

struct Raw {
    int32_t result;
    uint32_t request_len;
    uint8_t request[kRawBytes];
    uint32_t reply_len;
    uint8_t reply[kRawBytes];
};

inline constexpr uint32_t kStatusVersion = 1;
inline constexpr uint32_t kStatusSystem = 2;

struct Status {
    int32_t result;
    uint32_t filled;
    uint32_t oper_status;
    uint32_t fw_major;
    uint32_t fw_minor;
    uint32_t fw_release;
    uint32_t fw_build;
    uint32_t mcu_type;
    uint32_t mcu_reserved;
    uint32_t system_mode;
    uint32_t max_ports;
    uint32_t device_id;
    uint32_t status_bits;
    uint32_t reserved;
};

inline constexpr uint32_t kCommandCodes = 256;

struct ExchangeCounts {
    int32_t result;
    uint32_t reserved;
    uint32_t count[kCommandCodes];
};

inline constexpr uint32_t kVersionCmd = command(kNrVersion, sizeof(Version));
inline constexpr uint32_t kPortPowerCmd = command(kNrPortPower, sizeof(PortPowerBlock));
inline constexpr uint32_t kPortStatusCmd = command(kNrPortStatus, sizeof(PortStatusBlock));
inline constexpr uint32_t kPortStateCmd = command(kNrPortState, sizeof(PortStateBlock));
inline constexpr uint32_t kPortCountersCmd = command(kNrPortCounters, sizeof(PortCountersBlock));
inline constexpr uint32_t kPortL2DataCmd = command(kNrPortL2Data, sizeof(PortL2DataBlock));
inline constexpr uint32_t kPortDisconnectCmd =
    command(kNrPortDisconnect, sizeof(PortDisconnectBlock));
inline constexpr uint32_t kPowerCmd = command(kNrPower, sizeof(Power));
inline constexpr uint32_t kRawCmd = command(kNrRaw, sizeof(Raw));
inline constexpr uint32_t kStatusCmd = command(kNrStatus, sizeof(Status));
inline constexpr uint32_t kPortSettingsCmd = command(kNrPortSettings, sizeof(PortSettingsBlock));
inline constexpr uint32_t kExchangeCountsCmd = command(kNrExchangeCounts, sizeof(ExchangeCounts));

} // namespace poe::rd
