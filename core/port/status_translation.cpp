// The port status translation table.
#include "port/status_translation.h"

#include "driver/core.h"

namespace poe {
namespace {

// Where a port status takes its status code from.
enum class CodeFrom : uint8_t {
    kNone,  // the status code is left as it was
    kValue, // the row's own code
    kFault, // the fault type's code
};

struct PortStatusRow {
    uint8_t mcu_status;
    uint8_t oper_status;
    CodeFrom code_from;
    uint8_t status_code; // for kValue
};

// Indexed by the MCU's port status; statuses past the table leave both
// fields as they were.
constexpr PortStatusRow kPortStatusRows[] = {
    {kMcuPortDisabled, 0, CodeFrom::kValue, 0},   {kMcuPortSearching, 1, CodeFrom::kValue, 1},
    {kMcuPortDelivering, 3, CodeFrom::kValue, 3}, {kMcuPortTest, 4, CodeFrom::kNone, 0},
    {kMcuPortFault, 5, CodeFrom::kFault, 0},      {kMcuPortOtherFault, 6, CodeFrom::kFault, 0},
    {kMcuPortDenied, 2, CodeFrom::kValue, 2},
};

// Status code of each fault type of the two fault statuses, indexed by the
// fault type; fault types past the table leave the status code as it was.
constexpr uint8_t kFaultStatusCodes[] = {4, 5, 8, 9, 6, 12, 7, 11, 10};

constexpr bool rows_in_status_order()
{
    for (uint32_t i = 0; i < sizeof(kPortStatusRows) / sizeof(kPortStatusRows[0]); ++i) {
        if (kPortStatusRows[i].mcu_status != i) {
            return false;
        }
    }
    return true;
}
static_assert(rows_in_status_order(), "a row's index is its port status");
static_assert(sizeof(kPortStatusRows) / sizeof(kPortStatusRows[0]) == 7,
              "port statuses 0 to 6 are translated");
static_assert(sizeof(kFaultStatusCodes) == 9, "fault types 0 to 8 are translated");

} // namespace

StatusFields translate_port_status(uint32_t status, uint32_t fault_type)
{
    StatusFields out{kNotWritten, kNotWritten};
    if (status >= sizeof(kPortStatusRows) / sizeof(kPortStatusRows[0])) {
        return out;
    }
    const PortStatusRow &row = kPortStatusRows[status];
    out.oper_status = row.oper_status;
    if (row.code_from == CodeFrom::kValue) {
        out.status_code = row.status_code;
    } else if (row.code_from == CodeFrom::kFault && fault_type < sizeof(kFaultStatusCodes)) {
        out.status_code = kFaultStatusCodes[fault_type];
    }
    return out;
}

} // namespace poe
