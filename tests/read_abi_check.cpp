// The read family's two spellings: the installed header (<linux/types.h>,
// _IOWR) and the core's (read_abi.h, which includes no kernel header). Both
// must give the same sizes, offsets and command values; the user-space
// suite compiles this on x86-64 and on MIPS, so a drift on either target
// fails the build.
#include <cstddef>

#include "driver/read_abi.h"
#include "poe/poe_read.h"

namespace {

namespace rd = poe::rd;

// Compares offset and size. The size is needed as well, because a narrower field followed by
// padding would keep the offsets equal. The message joins the names, as in
// "poe_rd_version_t.result". It needs the same field name on both sides; pairs whose names differ
// are written out below.
#define SAME_FIELD(uapi, core, field)                                                              \
    static_assert(offsetof(uapi, field) == offsetof(core, field) &&                                \
                      sizeof(uapi::field) == sizeof(core::field),                                  \
                  #uapi "." #field)

// The type, the numbers and the constants a caller compares with.
static_assert(POE_READ_TYPE == rd::kType, "type letter");
static_assert(POE_READ_INTERFACE_VERSION == rd::kInterfaceVersion, "interface version");
// A number past the last one is refused as an unknown command, so both sides have to agree where
// the family ends.
static_assert(POE_RD_NR_LAST == rd::kNrLast, "last number");
static_assert(POE_RD_VERSION_TEXT_LEN == rd::kVersionTextLen, "version text");
// The header's record count is compared with the size of the port tables the operations fill, not
// with a constant of the read family, because a block has one record for each table entry.
static_assert(POE_RD_PORTS == POE_PORT_TABLE_SIZE, "port records");
// Two separate limits: the room in the block's request and reply buffers, and the largest request
// count that is accepted, which is smaller than that room.
static_assert(POE_RD_RAW_BYTES == rd::kRawBytes, "raw buffers");
static_assert(POE_RD_RAW_REQUEST_MAX == rd::kRawRequestMax, "raw request");
// The version query reports the link as one of these values: 0 before a link exists, 1 for I2C and
// 2 for UART.
static_assert(POE_RD_LINK_NONE == rd::kLinkNone && POE_RD_LINK_I2C == rd::kLinkI2c &&
                  POE_RD_LINK_UART == rd::kLinkUart,
              "links");
// These are bits of one filled word. If both readings succeed it is 3; if the budget read fails
// and the allocation read succeeds it is 2.
static_assert(POE_RD_POWER_BUDGET == rd::kPowerBudget &&
                  POE_RD_POWER_ALLOCATED == rd::kPowerAllocated,
              "power filled bits");
// Stands in operStatus for a status the driver can't decode. A caller compares with it, so a
// different value on one side would make the marker look like a real status.
static_assert(POE_RD_OPER_UNDECODED == rd::kOperUndecoded, "undecoded status");
static_assert(POE_RD_STATUS_VERSION == rd::kStatusVersion &&
                  POE_RD_STATUS_SYSTEM == rd::kStatusSystem,
              "status filled bits");

// The command values: _IOWR of the installed header against the core's.
static_assert(POE_RD_IOC_VERSION == rd::kVersionCmd, "version");
// The block's size is part of a command value, so these comparisons also fail when a block grows
// or shrinks on one side alone.
static_assert(POE_RD_IOC_PORT_POWER == rd::kPortPowerCmd, "port power");
static_assert(POE_RD_IOC_PORT_STATUS == rd::kPortStatusCmd, "port status");
static_assert(POE_RD_IOC_PORT_STATE == rd::kPortStateCmd, "port state");
static_assert(POE_RD_IOC_PORT_COUNTERS == rd::kPortCountersCmd, "port counters");
static_assert(POE_RD_IOC_PORT_L2DATA == rd::kPortL2DataCmd, "port l2 data");
static_assert(POE_RD_IOC_PORT_DISCONNECT == rd::kPortDisconnectCmd, "port disconnect");
static_assert(POE_RD_IOC_POWER == rd::kPowerCmd, "power");
static_assert(POE_RD_IOC_RAW == rd::kRawCmd, "raw");
static_assert(POE_RD_IOC_STATUS == rd::kStatusCmd, "status");
static_assert(POE_RD_IOC_PORT_SETTINGS == rd::kPortSettingsCmd, "port settings");
static_assert(POE_RD_IOC_EXCHANGE_COUNTS == rd::kExchangeCountsCmd, "exchange counts");
// The number of counters in the exchange counts block, one for each command code.
static_assert(POE_RD_COMMAND_CODES == rd::kCommandCodes, "command codes");
// Takes the number and then the type letter back out of the installed value with the kernel's
// macros. This checks the position of the fields inside the word as well as the word as a whole.
static_assert(_IOC_NR(POE_RD_IOC_STATUS) == rd::kNrStatus, "numbers");
static_assert(_IOC_TYPE(POE_RD_IOC_STATUS) == rd::type_of(rd::kStatusCmd), "type field");

// The blocks and the records inside them.
static_assert(sizeof(poe_rd_version_t) == sizeof(rd::Version), "version block");
SAME_FIELD(poe_rd_version_t, rd::Version, result);
SAME_FIELD(poe_rd_version_t, rd::Version, interface_version);
// The version text is an array inside the block. The size comparison covers its whole length, on
// which the offsets of the four fields after it depend.
SAME_FIELD(poe_rd_version_t, rd::Version, driver_version);
SAME_FIELD(poe_rd_version_t, rd::Version, product);
SAME_FIELD(poe_rd_version_t, rd::Version, port_count);
SAME_FIELD(poe_rd_version_t, rd::Version, link);
SAME_FIELD(poe_rd_version_t, rd::Version, device_id);

// The head shared by the port blocks: the result, the two words of the port set and the reserved
// word, which takes the head to 16 bytes, where the records begin.
static_assert(sizeof(poe_rd_ports_t) == sizeof(rd::Ports), "port head");
SAME_FIELD(poe_rd_ports_t, rd::Ports, result);
SAME_FIELD(poe_rd_ports_t, rd::Ports, ports);
SAME_FIELD(poe_rd_ports_t, rd::Ports, reserved);

// The core's port records hold the operations' own types, so from here on the installed values are
// compared with those types and not with a copy of them in the read family.
static_assert(sizeof(poe_rd_measurement_t) == sizeof(poe_portPower_t), "measurement");
SAME_FIELD(poe_rd_measurement_t, poe_portPower_t, mWatt);
SAME_FIELD(poe_rd_measurement_t, poe_portPower_t, mVoltage);
SAME_FIELD(poe_rd_measurement_t, poe_portPower_t, mAmpere);

static_assert(sizeof(poe_rd_status_values_t) == sizeof(poe_portStatus_t), "port status");
SAME_FIELD(poe_rd_status_values_t, poe_portStatus_t, pdClass);
SAME_FIELD(poe_rd_status_values_t, poe_portStatus_t, operStatus);
SAME_FIELD(poe_rd_status_values_t, poe_portStatus_t, statusCode);
// The measurement is nested in the status values. Its inner fields are compared above, so its
// place and size are enough here.
SAME_FIELD(poe_rd_status_values_t, poe_portStatus_t, power);

static_assert(sizeof(poe_rd_state_values_t) == sizeof(poe_portStatusState_t), "port state");
SAME_FIELD(poe_rd_state_values_t, poe_portStatusState_t, operStatus);
SAME_FIELD(poe_rd_state_values_t, poe_portStatusState_t, statusCode);

// Equal total size matters besides the fields: a field added at the end of the operation's type
// would leave the offsets below unchanged and still move the next record.
static_assert(sizeof(poe_rd_counter_values_t) == sizeof(poe_portStats_t), "port counters");
SAME_FIELD(poe_rd_counter_values_t, poe_portStats_t, mpsAbsent);
SAME_FIELD(poe_rd_counter_values_t, poe_portStats_t, overload);
SAME_FIELD(poe_rd_counter_values_t, poe_portStats_t, shortCurrent);
SAME_FIELD(poe_rd_counter_values_t, poe_portStats_t, powerDenied);
SAME_FIELD(poe_rd_counter_values_t, poe_portStats_t, invalidSignature);

// The widths are mixed here. From the command value the block is 3344 bytes, which is a head of 16
// and 64 records of 52. Thirteen fields of four bytes would already need 52 without the filled
// flag, so the size of each field counts.
static_assert(sizeof(poe_rd_l2_values_t) == sizeof(poe_portL2Data_t), "port l2 data");
// The spare fields are compared like the others, since they keep the named fields behind them in
// place.
SAME_FIELD(poe_rd_l2_values_t, poe_portL2Data_t, spare0);
SAME_FIELD(poe_rd_l2_values_t, poe_portL2Data_t, pdClass);
SAME_FIELD(poe_rd_l2_values_t, poe_portL2Data_t, spare1);
SAME_FIELD(poe_rd_l2_values_t, poe_portL2Data_t, pri);
SAME_FIELD(poe_rd_l2_values_t, poe_portL2Data_t, spare2);
SAME_FIELD(poe_rd_l2_values_t, poe_portL2Data_t, autoClassPD);
SAME_FIELD(poe_rd_l2_values_t, poe_portL2Data_t, altAPower);
SAME_FIELD(poe_rd_l2_values_t, poe_portL2Data_t, altBPower);
SAME_FIELD(poe_rd_l2_values_t, poe_portL2Data_t, autoClassPower);
SAME_FIELD(poe_rd_l2_values_t, poe_portL2Data_t, maxAvailablePower);
SAME_FIELD(poe_rd_l2_values_t, poe_portL2Data_t, powerStatus);
SAME_FIELD(poe_rd_l2_values_t, poe_portL2Data_t, extendedPair);
SAME_FIELD(poe_rd_l2_values_t, poe_portL2Data_t, dualClass);

static_assert(sizeof(poe_rd_settings_values_t) == sizeof(poe_portSettings_t), "port settings");
SAME_FIELD(poe_rd_settings_values_t, poe_portSettings_t, enable);
// The installed header spells this name with underscores and the operation's type in camel case,
// so SAME_FIELD can't be used. The offset is compared directly, here and for the other renamed
// settings.
static_assert(offsetof(poe_rd_settings_values_t, detect_mode) ==
                  offsetof(poe_portSettings_t, detectMode),
              "detect mode");
static_assert(offsetof(poe_rd_settings_values_t, disconnect_type) ==
                  offsetof(poe_portSettings_t, disconnectType),
              "disconnect type");
SAME_FIELD(poe_rd_settings_values_t, poe_portSettings_t, priority);
static_assert(offsetof(poe_rd_settings_values_t, limit_mode) ==
                  offsetof(poe_portSettings_t, limitMode),
              "limit mode");
// The installed name carries the unit, milliwatts; the operation's field is named without it.
static_assert(offsetof(poe_rd_settings_values_t, power_limit_mw) ==
                  offsetof(poe_portSettings_t, powerLimit),
              "power limit");
static_assert(offsetof(poe_rd_settings_values_t, power_up_mode) ==
                  offsetof(poe_portSettings_t, powerUpMode),
              "power-up mode");

// A port block: the head, then 64 records of filled and the values, the
// values at the core's offset.
template <typename Uapi, typename Core, typename Values> constexpr bool same_port_block()
{
    // The block's size, the start of the records, the room they take together and the size of one
    // value must all agree. The offset of the value within a record is compared separately for
    // each kind below.
    return sizeof(Uapi) == sizeof(Core) && offsetof(Uapi, port) == offsetof(Core, port) &&
           sizeof(Uapi::port) == sizeof(Core::port) &&
           sizeof(Values) == sizeof(typename Core::Record);
}
static_assert(same_port_block<poe_rd_port_power_req_t, rd::PortPowerBlock, poe_rd_measurement_t>(),
              "power block");
static_assert(
    same_port_block<poe_rd_port_status_req_t, rd::PortStatusBlock, poe_rd_status_values_t>(),
    "status block");
static_assert(same_port_block<poe_rd_port_state_req_t, rd::PortStateBlock, poe_rd_state_values_t>(),
              "state block");
static_assert(
    same_port_block<poe_rd_port_counters_req_t, rd::PortCountersBlock, poe_rd_counter_values_t>(),
    "counters block");
static_assert(same_port_block<poe_rd_port_l2data_req_t, rd::PortL2DataBlock, poe_rd_l2_values_t>(),
              "l2 block");
// This record's value is a bare 32-bit number and not a struct, so the scalar type itself is
// passed as Values.
static_assert(same_port_block<poe_rd_port_disconnect_req_t, rd::PortDisconnectBlock, __s32>(),
              "disconnect block");
static_assert(
    same_port_block<poe_rd_port_settings_req_t, rd::PortSettingsBlock, poe_rd_settings_values_t>(),
    "settings block");
// The value behind filled has its own name in each installed record, such as power or status, and
// is called value in the core's template, so those offsets are written out by hand.
SAME_FIELD(poe_rd_port_power_t, rd::PortRecord<poe_portPower_t>, filled);
static_assert(offsetof(poe_rd_port_power_t, power) ==
                  offsetof(rd::PortRecord<poe_portPower_t>, value),
              "power record");
static_assert(offsetof(poe_rd_port_status_t, status) ==
                  offsetof(rd::PortRecord<poe_portStatus_t>, value),
              "status record");
static_assert(offsetof(poe_rd_port_state_t, state) ==
                  offsetof(rd::PortRecord<poe_portStatusState_t>, value),
              "state record");
static_assert(offsetof(poe_rd_port_counters_t, counters) ==
                  offsetof(rd::PortRecord<poe_portStats_t>, value),
              "counters record");
static_assert(offsetof(poe_rd_port_l2data_t, l2) ==
                  offsetof(rd::PortRecord<poe_portL2Data_t>, value),
              "l2 record");
static_assert(offsetof(poe_rd_port_disconnect_t, type) == offsetof(rd::PortRecord<int32_t>, value),
              "disconnect record");

static_assert(offsetof(poe_rd_port_settings_t, settings) ==
                  offsetof(rd::PortRecord<poe_portSettings_t>, value),
              "settings record");

static_assert(sizeof(poe_rd_exchange_counts_t) == sizeof(rd::ExchangeCounts), "exchange counts");
SAME_FIELD(poe_rd_exchange_counts_t, rd::ExchangeCounts, result);
SAME_FIELD(poe_rd_exchange_counts_t, rd::ExchangeCounts, reserved);
// The field is the whole array of counters, so the size comparison also covers the number of
// command codes.
SAME_FIELD(poe_rd_exchange_counts_t, rd::ExchangeCounts, count);

// Eight words of 32 bits, 32 bytes in all, which is the size encoded in the power command's value.
static_assert(sizeof(poe_rd_power_t) == sizeof(rd::Power), "power");
SAME_FIELD(poe_rd_power_t, rd::Power, result);
SAME_FIELD(poe_rd_power_t, rd::Power, filled);
SAME_FIELD(poe_rd_power_t, rd::Power, budget_mw);
SAME_FIELD(poe_rd_power_t, rd::Power, guard_band_mw);
SAME_FIELD(poe_rd_power_t, rd::Power, allocated_mw);
SAME_FIELD(poe_rd_power_t, rd::Power, available_mw);
SAME_FIELD(poe_rd_power_t, rd::Power, consumed_mw);
SAME_FIELD(poe_rd_power_t, rd::Power, reserved);

// The sizes add up to 76 bytes: three 32-bit words for the result and the two lengths, and two
// buffers of 32 bytes.
static_assert(sizeof(poe_rd_raw_t) == sizeof(rd::Raw), "raw");
SAME_FIELD(poe_rd_raw_t, rd::Raw, result);
SAME_FIELD(poe_rd_raw_t, rd::Raw, request_len);
SAME_FIELD(poe_rd_raw_t, rd::Raw, request);
// reply_len stands between the two buffers, so a change in the length of request would move it and
// the reply together.
SAME_FIELD(poe_rd_raw_t, rd::Raw, reply_len);
SAME_FIELD(poe_rd_raw_t, rd::Raw, reply);

static_assert(sizeof(poe_rd_status_t) == sizeof(rd::Status), "status");
SAME_FIELD(poe_rd_status_t, rd::Status, result);
SAME_FIELD(poe_rd_status_t, rd::Status, filled);
SAME_FIELD(poe_rd_status_t, rd::Status, oper_status);
SAME_FIELD(poe_rd_status_t, rd::Status, fw_major);
SAME_FIELD(poe_rd_status_t, rd::Status, fw_minor);
SAME_FIELD(poe_rd_status_t, rd::Status, fw_release);
SAME_FIELD(poe_rd_status_t, rd::Status, fw_build);
SAME_FIELD(poe_rd_status_t, rd::Status, mcu_type);
SAME_FIELD(poe_rd_status_t, rd::Status, mcu_reserved);
SAME_FIELD(poe_rd_status_t, rd::Status, system_mode);
SAME_FIELD(poe_rd_status_t, rd::Status, max_ports);
SAME_FIELD(poe_rd_status_t, rd::Status, device_id);
SAME_FIELD(poe_rd_status_t, rd::Status, status_bits);
// A caller has to leave this word 0. If its offset differed between the two sides, the driver
// would test another field instead.
SAME_FIELD(poe_rd_status_t, rd::Status, reserved);

#undef SAME_FIELD

} // namespace
