// Words for the driver's numbers.
#include "names.h"

#include <iterator>

#include "poe/poe_ioctl.h"

namespace poectl {
namespace {

// One row of a lookup table. The tables of Named are searched by code, not indexed, so their codes
// may be negative or have gaps, as in 0, 1, 5, 6. The names are string literals, so views handed
// out from a table stay valid for the whole run.
struct Named {
    int32_t code;
    std::string_view name;
};

constexpr Named kStatusNames[] = {
    {POE_MAPPER_OK, "POE_MAPPER_OK"},
    {POE_MAPPER_ERR_FAILED, "POE_MAPPER_ERR_FAILED"},
    {POE_MAPPER_ERR_LINK_INIT, "POE_MAPPER_ERR_LINK_INIT"},
    {POE_MAPPER_ERR_INIT, "POE_MAPPER_ERR_INIT"},
    {POE_MAPPER_ERR_NULL_POINTER, "POE_MAPPER_ERR_NULL_POINTER"},
    {POE_MAPPER_ERR_MCU_RESPONSE, "POE_MAPPER_ERR_MCU_RESPONSE"},
};

// The handler's own results besides 0 and 1024: negated Linux errors.
constexpr Named kHandlerNames[] = {
    {-1, "EPERM: the command needs write access to the control device"},
    {-12, "ENOMEM: the driver could not allocate the request's scratch"},
    {-14, "EFAULT: the request block was not readable or writable"},
    {-25, "ENOTTY: not a command of the control device"},
};

// Operational status in words. The driver maps the MCU's port status onto
// these numbers: disabled 0, searching 1, power denied 6, delivering 2, test
// mode 3, fault 4 and other fault 5 give 0 to 6.
constexpr std::string_view kOperStatus[] = {
    "disabled", "searching", "denied", "delivering", "test", "fault", "other-fault",
};

// Only the count is checked. The order matters too, since oper_status_name() uses the status
// itself as the index.
static_assert(std::size(kOperStatus) == kOperStatusCount, "a word per state");

// Detailed status codes 4 to 12 come from the MCU's fault type; this is the
// fault type each one was made from.
constexpr int kFaultTypeOfCode[] = {-1, -1, -1, -1, 0, 1, 4, 6, 2, 3, 8, 7, 5};

constexpr Named kControllerStates[] = {
    {0, "answered"},
    {1, "running from its boot ROM"},
    {2, "no valid answer"},
};

constexpr Named kMcuTypes[] = {
    {0, "ST Micro ST32F100"},
    {1, "Nuvoton M0516"},
    {5, "Nuvoton M0518"},
    {6, "Nuvoton NUC029ZPoE"},
};

// The command values' names, command 1 first.
constexpr std::string_view kIoctlNames[] = {
    "POE_IOC_REGISTER",
    "POE_IOC_SMI_INIT",
    "POE_IOC_INIT",
    "POE_IOC_LIMIT_MODE_SET",
    "POE_IOC_LIMIT_MODE_GET",
    "POE_IOC_LEGACY_SET",
    "POE_IOC_LEGACY_GET",
    "POE_IOC_EXT_PARAM_SET",
    "POE_IOC_EXT_PARAM_GET",
    "POE_IOC_POWER_GET",
    "POE_IOC_POWER_SET",
    "POE_IOC_STATUS_GET",
    "POE_IOC_LED_MODE_SET",
    "POE_IOC_PORT_ENABLE_SET",
    "POE_IOC_PORT_ENABLE_GET",
    "POE_IOC_PORT_DETECT_MODE_SET",
    "POE_IOC_PORT_DETECT_MODE_GET",
    "POE_IOC_PORT_PRIORITY_SET",
    "POE_IOC_PORT_PRIORITY_GET",
    "POE_IOC_PORT_LIMIT_MODE_SET",
    "POE_IOC_PORT_LIMIT_MODE_GET",
    "POE_IOC_PORT_POWER_LIMIT_SET",
    "POE_IOC_PORT_POWER_LIMIT_GET",
    "POE_IOC_PORT_POWER_MODE_SET",
    "POE_IOC_PORT_POWER_MODE_GET",
    "POE_IOC_PORT_RESET",
    "POE_IOC_PORT_POWER_GET",
    "POE_IOC_PORT_STATUS_GET",
    "POE_IOC_PORT_STATUS_STATE_GET",
    "POE_IOC_PORT_STATS_GET",
    "POE_IOC_PORT_LED_ENABLE_SET",
    "POE_IOC_SYSTEM_LED_ACTION_SET",
    "POE_IOC_PORT_LED_MODE_SET",
    "POE_IOC_PORT_L2DATA_GET",
    "POE_IOC_LOG_DEBUG_ON",
    "POE_IOC_SET_KERNEL_LEVEL",
    "POE_IOC_DBG_RAW",
    "POE_IOC_PORT_DISCONNECT_TYPE_SET",
    "POE_IOC_PORT_DISCONNECT_TYPE_GET",
};
// Ties the table to the command range, so a command added at the end without a name stops the
// build. Two swapped names would still compile, so keep the rows in command order.
static_assert(std::size(kIoctlNames) == POE_IOCTL_LAST, "one name per command");

// Linear search for the first row with this code. An empty view means no match, so a row must
// never have an empty name.
template <size_t N> std::string_view find(const Named (&table)[N], int32_t code)
{
    for (const Named &n : table) {
        if (n.code == code) {
            return n.name;
        }
    }
    return {};
}

} // namespace

std::string_view status_name(int32_t code)
{
    return find(kStatusNames, code);
}

// A code outside the table is still printed, as the bare number marked as a link driver error.
std::string status_text(int32_t code)
{
    const std::string_view name = status_name(code);
    if (!name.empty()) {
        return std::string(name) + " (" + std::to_string(code) + ")";
    }
    return std::to_string(code) + " (link driver error)";
}

std::string handler_text(long result)
{
    // Tested first because this positive result has no row in kHandlerNames, which holds only
    // negated errors.
    if (result == POE_MAPPER_ERR_FAILED) {
        return "POE_MAPPER_ERR_FAILED (1024): a port of 48 or more was selected";
    }
    const std::string_view name = find(kHandlerNames, static_cast<int32_t>(result));
    if (!name.empty()) {
        return std::to_string(result) + " (" + std::string(name) + ")";
    }
    // Success ends up here as well: 0 has no row, so the text is just "0".
    return std::to_string(result);
}

std::string_view oper_status_name(uint32_t oper_status)
{
    if (oper_status < std::size(kOperStatus)) {
        return kOperStatus[oper_status];
    }
    return "unknown";
}

// Gives -1 when the code has no fault type, either from the first four entries or from the bounds
// check. Code 6 gives 4 and code 13 gives -1. Test for -1 rather than zero, since code 4 gives the
// real fault type 0.
int fault_type_of_code(uint32_t status_code)
{
    return status_code < std::size(kFaultTypeOfCode) ? kFaultTypeOfCode[status_code] : -1;
}

// The detailed code counts only in the states "fault" (5) and "other-fault" (6). Status 5 with
// code 9 gives 3, while status 3 with code 9 gives -1.
int port_fault_type(uint32_t oper_status, uint32_t status_code)
{
    return oper_status == 5 || oper_status == 6 ? fault_type_of_code(status_code) : -1;
}

std::string fault_name(int fault_type)
{
    return fault_type == kOverloadFaultType ? "overload"
                                            : "fault type " + std::to_string(fault_type);
}

// Takes a controller's status, whose numbers differ from a port's: 2 is "no valid answer" here but
// "searching" in oper_status_name().
std::string_view controller_state_name(uint32_t oper_status)
{
    const std::string_view name = find(kControllerStates, static_cast<int32_t>(oper_status));
    return name.empty() ? std::string_view("unknown") : name;
}

// Empty for a code not in the table, such as 2, so the caller has to handle the unknown case.
std::string_view mcu_type_name(uint32_t code)
{
    return find(kMcuTypes, static_cast<int32_t>(code));
}

// Modes 0 to 3 and 4 to 6 form the two families; from 7 up the result is empty.
std::string_view power_up_mode_family(uint32_t mode)
{
    if (mode <= 3) {
        return "af/at";
    }
    if (mode <= 6) {
        return "bt";
    }
    return "";
}

std::string_view disconnect_type_name(uint32_t code)
{
    return code == 0 ? "dc" : code == 1 ? "dc-delayed" : "";
}

std::string_view ioctl_name(uint32_t nr)
{
    // Must come before the lookup: the subtraction below is unsigned, so a number under the first
    // command would wrap to a huge index.
    if (nr < POE_IOCTL_FIRST || nr > POE_IOCTL_LAST) {
        return {};
    }
    return kIoctlNames[nr - POE_IOCTL_FIRST];
}

} // namespace poectl
