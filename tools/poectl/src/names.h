// Words for the numbers the driver returns: status codes, the handler's
// results, the controller's and the ports' states.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

namespace poectl {

// "POE_MAPPER_ERR_MCU_RESPONSE" for 1032; empty for a code without a name
// (the SDK driver's own failure values that some operations pass on).
std::string_view status_name(int32_t code);
// "POE_MAPPER_ERR_MCU_RESPONSE (1032)", "POE_MAPPER_OK (0)", "-110 (link driver error)".
std::string status_text(int32_t code);

// The handler's result of one request (0, 1024, or a negated Linux error
// number) in words.
std::string handler_text(long result);

// The port operational states (operStatus), 0 to 6.
inline constexpr uint32_t kPortDisabled = 0;
inline constexpr uint32_t kPortSearching = 1;
inline constexpr uint32_t kPortDenied = 2;
inline constexpr uint32_t kPortDelivering = 3;
inline constexpr uint32_t kPortTest = 4;
inline constexpr uint32_t kPortFault = 5;
inline constexpr uint32_t kPortOtherFault = 6;
inline constexpr uint32_t kOperStatusCount = 7;
// Port operational status (0 to 6) in words.
std::string_view oper_status_name(uint32_t oper_status);
// The MCU's fault type of a port in one of the two fault states (operStatus
// 5 and 6), or -1 for a port without a fault.
int port_fault_type(uint32_t oper_status, uint32_t status_code);
// The fault type a detailed status code from 4 to 12 was made from, or -1.
int fault_type_of_code(uint32_t status_code);
// The fault type of a port cut for drawing over its limit (its overload
// counter counts it).
inline constexpr int kOverloadFaultType = 1;
// A fault's name. The names are poectl's own: the controller's fault types
// come without any. Type 1, the one the simulator cuts a device drawing over
// its port's limit with (the overload counter counts it), is "overload";
// the others are "fault type N".
std::string fault_name(int fault_type);

// Controller operStatus of the status command: 0 answered, 1 boot ROM,
// 2 no valid answer.
std::string_view controller_state_name(uint32_t oper_status);

// MCU type codes of the status reply.
std::string_view mcu_type_name(uint32_t code);

// Power-up mode: "af/at" for 0 to 3, "bt" for 4 to 6, "" otherwise.
std::string_view power_up_mode_family(uint32_t mode);

// Disconnect type: "dc" for 0, "dc-delayed" for 1, "" otherwise.
std::string_view disconnect_type_name(uint32_t code);

// "POE_IOC_PORT_PRIORITY_SET" for command 18; empty outside 1 to 39.
std::string_view ioctl_name(uint32_t nr);

} // namespace poectl
