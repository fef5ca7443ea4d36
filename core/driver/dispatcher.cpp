// poe_ioctl: the control device's request dispatcher. It refuses a command
// that changes anything to a file opened without write access, copies the
// 516-byte block in, checks that it can be written back, builds one
// operation's arguments from it, runs the operation through g_poeOpsFun (or
// one of the three direct functions), stores the status in the result word,
// writes results back and copies the block out.
#include "driver/globals.h"
#include "driver/log.h"
#include "driver/ops_table.h"
#include "driver/ports.h"
#include "driver/read_family.h"
#include "poe/poe_ioctl.h"
#include "driver/read_abi.h"
#include "driver/core.h"

namespace poe {
namespace {

// The port pass prints lines for ports below this bound whatever the
// product's port count.
constexpr uint32_t kPrintedPorts = 48;

// Per-request scratch, allocated zero-filled for each request: the largest
// record array (64 link-layer records) does not belong on a kernel stack.
struct Scratch {
    poe_ioctl_req_t block;
    int32_t values[POE_PORT_TABLE_SIZE];
    PortRecords records;
    poe_power_t power;
    poe_status_t status;
    poe_smi_if_t smi;
    uint32_t out;
    RawBuffers raw;
};

poe_portmask_t ports_of(poe_ioctl_req_t &b)
{
    return poe_portmask_t{{POE_IOCTL_WORD(b, 4), POE_IOCTL_WORD(b, 8), 0}};
}

using PortTableOp = int32_t (*)(poe_portmask_t, int32_t *);

// How a value-table command fills its table from the block and returns it.
enum class TableRule : uint8_t {
    kUniform,  // W12 for every selected port
    kBits,     // bit p of W12 (p < 32) or W16 (p >= 32) for all 64 ports
    kReadback, // cleared table, copied to bytes 12 to 267 afterwards
    kPrinted,  // cleared table, printed by the port pass
};

struct TableCommand {
    PortTableOp poe_mapper_ops_t::*slot;
    uint32_t nr;
    TableRule rule;
};

constexpr TableCommand kTableCommands[] = {
    {&poe_mapper_ops_t::portEnable_set, POE_NR_PORT_ENABLE_SET, TableRule::kBits},
    {&poe_mapper_ops_t::portEnable_get, POE_NR_PORT_ENABLE_GET, TableRule::kReadback},
    {&poe_mapper_ops_t::portDetectMode_set, POE_NR_PORT_DETECT_MODE_SET, TableRule::kUniform},
    {&poe_mapper_ops_t::portDetectMode_get, POE_NR_PORT_DETECT_MODE_GET, TableRule::kReadback},
    {&poe_mapper_ops_t::portPriority_set, POE_NR_PORT_PRIORITY_SET, TableRule::kUniform},
    {&poe_mapper_ops_t::portPriority_get, POE_NR_PORT_PRIORITY_GET, TableRule::kReadback},
    {&poe_mapper_ops_t::portLimitMode_set, POE_NR_PORT_LIMIT_MODE_SET, TableRule::kUniform},
    {&poe_mapper_ops_t::portLimitMode_get, POE_NR_PORT_LIMIT_MODE_GET, TableRule::kReadback},
    {&poe_mapper_ops_t::portPowerLimit_set, POE_NR_PORT_POWER_LIMIT_SET, TableRule::kUniform},
    {&poe_mapper_ops_t::portPowerLimit_get, POE_NR_PORT_POWER_LIMIT_GET, TableRule::kReadback},
    {&poe_mapper_ops_t::portPowerMode_set, POE_NR_PORT_POWER_MODE_SET, TableRule::kUniform},
    {&poe_mapper_ops_t::portPowerMode_get, POE_NR_PORT_POWER_MODE_GET, TableRule::kReadback},
    {&poe_mapper_ops_t::portDisconnectType_set, POE_NR_PORT_DISCONNECT_TYPE_SET, TableRule::kBits},
    {&poe_mapper_ops_t::portDisconnectType_get, POE_NR_PORT_DISCONNECT_TYPE_GET,
     TableRule::kPrinted},
};

// The row of a command table that serves command nr, or null.
template <typename Row, uint32_t N> const Row *find_row(const Row (&rows)[N], uint32_t nr)
{
    for (const Row &row : rows) {
        if (row.nr == nr) {
            return &row;
        }
    }
    return nullptr;
}

// Runs a value-table command. Returns false when its slot is empty.
[[nodiscard]] bool run_table_command(const TableCommand &cmd, Scratch &s)
{
    const PortTableOp op = load_slot(g_poeOpsFun.*cmd.slot);
    if (op == nullptr) {
        return false;
    }
    poe_ioctl_req_t &b = s.block;
    const poe_portmask_t ports = ports_of(b);
    for (uint32_t p = 0; p < POE_PORT_TABLE_SIZE; ++p) {
        if (cmd.rule == TableRule::kUniform && port_selected(ports, p)) {
            s.values[p] = static_cast<int32_t>(POE_IOCTL_WORD(b, 12));
        } else if (cmd.rule == TableRule::kBits) {
            const uint32_t w = p < 32 ? POE_IOCTL_WORD(b, 12) : POE_IOCTL_WORD(b, 16);
            s.values[p] = static_cast<int32_t>((w >> (p % 32)) & 1u);
        }
    }
    b.result = op(ports, s.values);
    if (cmd.rule == TableRule::kReadback) {
        for (uint32_t p = 0; p < POE_PORT_TABLE_SIZE; ++p) {
            POE_IOCTL_WORD(b, 12 + 4 * p) = static_cast<uint32_t>(s.values[p]);
        }
    }
    return true;
}

// The per-port lines of the port pass, one printer per record type.
void print_power(const Scratch &s, uint32_t p)
{
    const poe_portPower_t &r = s.records.power[p];
    poe_log_plain("Port[%d].mW = %dmW, mA = %dmA, mV = %dmV\r\n", static_cast<int>(p),
                  static_cast<int>(r.mWatt), static_cast<int>(r.mAmpere),
                  static_cast<int>(r.mVoltage));
}

void print_status(const Scratch &s, uint32_t p)
{
    const poe_portStatus_t &r = s.records.status[p];
    poe_log_plain(
        "Port[%d].mW = %dmW,mA = %dmA,mV = %dmV, operStatus = %d,class = %d,statusCode = %d\r\n",
        static_cast<int>(p), static_cast<int>(r.power.mWatt), static_cast<int>(r.power.mAmpere),
        static_cast<int>(r.power.mVoltage), static_cast<int>(r.operStatus),
        static_cast<int>(r.pdClass), static_cast<int>(r.statusCode));
}

void print_status_state(const Scratch &s, uint32_t p)
{
    const poe_portStatusState_t &r = s.records.state[p];
    poe_log_plain("Port[%d].operStatus = %d, statusCode = %d\r\n", static_cast<int>(p),
                  static_cast<int>(r.operStatus), static_cast<int>(r.statusCode));
}

void print_l2data(const Scratch &s, uint32_t p)
{
    const poe_portL2Data_t &r = s.records.l2[p];
    poe_log_plain("poePortL2Data[%d]:pri = %d, pdClass = %d,autoClassPD = %d,altAPower = "
                  "%d,altBPower = %d,autoClassPower = %d,powerStatus = %d,extendedPair = "
                  "%d,maxAvailablePower = %d,dualClass = %d\r\n",
                  static_cast<int>(p), static_cast<int>(r.pri), static_cast<int>(r.pdClass),
                  static_cast<int>(r.autoClassPD), static_cast<int>(r.altAPower),
                  static_cast<int>(r.altBPower), static_cast<int>(r.autoClassPower),
                  static_cast<int>(r.powerStatus), static_cast<int>(r.extendedPair),
                  static_cast<int>(r.maxAvailablePower), static_cast<int>(r.dualClass));
}

void print_disconnect_type(const Scratch &s, uint32_t p)
{
    poe_log_plain("disconnectionType[%d]:disconnectionType = %d\r\n", static_cast<int>(p),
                  static_cast<int>(s.values[p]));
}

// Commands whose selected ports are visited after the call; a null printer
// only applies the printing bound.
struct PortPassCommand {
    void (*print)(const Scratch &s, uint32_t port);
    uint32_t nr;
};

constexpr PortPassCommand kPortPassCommands[] = {
    {print_power, POE_NR_PORT_POWER_GET},
    {print_status, POE_NR_PORT_STATUS_GET},
    {print_status_state, POE_NR_PORT_STATUS_STATE_GET},
    {nullptr, POE_NR_PORT_STATS_GET},
    {nullptr, POE_NR_PORT_LED_MODE_SET},
    {print_l2data, POE_NR_PORT_L2DATA_GET},
    {print_disconnect_type, POE_NR_PORT_DISCONNECT_TYPE_GET},
};

// Visits the selected ports in ascending order. Returns false when a port at
// or above the printing bound ends the request.
[[nodiscard]] bool port_pass(const PortPassCommand &cmd, Scratch &s)
{
    const poe_portmask_t ports = ports_of(s.block);
    for (uint32_t p = 0; p < POE_PORT_TABLE_SIZE; ++p) {
        if (!port_selected(ports, p)) {
            continue;
        }
        if (p >= kPrintedPorts) {
            poe_log_plain(POE_PORT_RANGE_TEXT, static_cast<int>(p),
                          static_cast<int>(kPrintedPorts - 1));
            return false;
        }
        if (cmd.print != nullptr) {
            cmd.print(s, p);
        }
    }
    return true;
}

// Calls slot fn with args when it is filled; false when it is empty.
template <typename Fn, typename... Args>
[[nodiscard]] bool call_slot(Fn poe_mapper_ops_t::*slot, int32_t &result, Args... args)
{
    const Fn op = load_slot(g_poeOpsFun.*slot);
    if (op == nullptr) {
        return false;
    }
    result = op(args...);
    return true;
}

// Calls getter slot fn with args and the one value it reads, which then goes
// to the block word at byte offset `at`; false when the slot is empty.
template <typename Fn, typename... Args>
[[nodiscard]] bool call_getter_slot(Fn poe_mapper_ops_t::*slot, Scratch &s, uint32_t at,
                                    Args... args)
{
    if (!call_slot(slot, s.block.result, args..., &s.out)) {
        return false;
    }
    POE_IOCTL_WORD(s.block, at) = s.out;
    return true;
}

// Runs every command other than the value-table ones. Returns false when
// the command's slot is empty and nothing ran.
[[nodiscard]] bool run_command(uint32_t nr, Scratch &s)
{
    poe_ioctl_req_t &b = s.block;
    int32_t &r = b.result;
    using O = poe_mapper_ops_t;
    switch (nr) {
    case POE_NR_REGISTER:
        r = poe_mapper_register(&g_poeOpsFun);
        return true;
    case POE_NR_SMI_INIT:
        s.smi.commMode = POE_IOCTL_WORD(b, 8);
        s.smi.devId = POE_IOCTL_WORD(b, 12);
        return call_slot(&O::smi_init, r, POE_IOCTL_WORD(b, 4), &s.smi);
    case POE_NR_INIT:
        return call_slot(&O::init, r, POE_IOCTL_WORD(b, 4));
    case POE_NR_LIMIT_MODE_SET:
        return call_slot(&O::limitMode_set, r, POE_IOCTL_WORD(b, 4));
    case POE_NR_LIMIT_MODE_GET:
        return call_getter_slot(&O::limitMode_get, s, 4);
    case POE_NR_LEGACY_SET:
        return call_slot(&O::legacyEnable_set, r, POE_IOCTL_WORD(b, 4));
    case POE_NR_LEGACY_GET:
        return call_getter_slot(&O::legacyEnable_get, s, 4);
    case POE_NR_EXT_PARAM_SET:
        return call_slot(&O::extParamEnable_set, r, POE_IOCTL_WORD(b, 4), POE_IOCTL_WORD(b, 8));
    case POE_NR_EXT_PARAM_GET:
        return call_getter_slot(&O::extParamEnable_get, s, 8, POE_IOCTL_WORD(b, 4));
    case POE_NR_POWER_GET:
        if (!call_slot(&O::power_get, r, &s.power)) {
            return false;
        }
        POE_IOCTL_WORD(b, 4) = s.power.power;
        POE_IOCTL_WORD(b, 8) = s.power.allocated;
        POE_IOCTL_WORD(b, 12) = s.power.consumed;
        return true;
    case POE_NR_POWER_SET:
        return call_slot(&O::power_set, r, POE_IOCTL_WORD(b, 4), POE_IOCTL_WORD(b, 8));
    case POE_NR_STATUS_GET:
        if (!call_slot(&O::status_get, r, &s.status)) {
            return false;
        }
        POE_IOCTL_WORD(b, 4) = s.status.operStatus;
        return true;
    case POE_NR_LED_MODE_SET:
        return call_slot(&O::ledModeSet, r, POE_IOCTL_WORD(b, 4));
    case POE_NR_PORT_RESET:
        return call_slot(&O::portReset_set, r, ports_of(b));
    case POE_NR_PORT_POWER_GET:
        return call_slot(&O::portPower_get, r, ports_of(b), s.records.power);
    case POE_NR_PORT_STATUS_GET:
        return call_slot(&O::portStatus_get, r, ports_of(b), s.records.status);
    case POE_NR_PORT_STATUS_STATE_GET:
        return call_slot(&O::portStatusState_get, r, ports_of(b), s.records.state);
    case POE_NR_PORT_STATS_GET:
        return call_slot(&O::portStats_get, r, ports_of(b), s.records.stats);
    case POE_NR_PORT_LED_ENABLE_SET:
        return call_slot(&O::portLedEnable_set, r, POE_IOCTL_WORD(b, 4));
    case POE_NR_SYSTEM_LED_ACTION_SET:
        return call_slot(&O::kelo_systemLedAction_set, r, POE_IOCTL_WORD(b, 4));
    case POE_NR_PORT_LED_MODE_SET:
        return call_slot(&O::kelo_portLedMode_set, r, ports_of(b), POE_IOCTL_WORD(b, 12));
    case POE_NR_PORT_L2DATA_GET:
        return call_slot(&O::portL2Data_get, r, ports_of(b), s.records.l2);
    case POE_NR_LOG_DEBUG_ON:
        r = poe_log_debug_on(POE_IOCTL_WORD(b, 4) & 0xFFu);
        return true;
    case POE_NR_SET_KERNEL_LEVEL:
        r = poe_set_kernel_level(POE_IOCTL_WORD(b, 4));
        return true;
    case POE_NR_DBG_RAW: {
        // The command-byte buffer holds 32 bytes: a longer count is cut.
        RawBuffers &raw = s.raw;
        raw.take_count(POE_IOCTL_WORD(b, 4));
        // A count of 0 would send an all-zero frame: the port enable command
        // turning port 0 off. It is refused with nothing sent.
        if (raw.len == 0 && load_slot(g_poeOpsFun.dbg_raw_set) != nullptr) {
            r = POE_MAPPER_ERR_FAILED;
            return true;
        }
        for (uint32_t i = 0; i < raw.len; ++i) {
            raw.request[i] = static_cast<uint8_t>(POE_IOCTL_WORD(b, 8 + 4 * i) & 0xFFu);
        }
        return call_slot(&O::dbg_raw_set, r, raw.request, &raw.len, raw.reply, &raw.reply_len);
    }
    default:
        return false;
    }
}

// Runs the request on the copied block. Returns false when a port pass
// ended the request (the block is then not copied back).
[[nodiscard]] bool dispatch(uint32_t nr, Scratch &s)
{
    const TableCommand *cmd = find_row(kTableCommands, nr);
    const bool ran = cmd != nullptr ? run_table_command(*cmd, s) : run_command(nr, s);
    // An empty slot sends the block back exactly as it came.
    const PortPassCommand *pass = find_row(kPortPassCommands, nr);
    if (ran && pass != nullptr) {
        return port_pass(*pass, s);
    }
    return true;
}

// The commands that leave the controller, the driver's state and its
// settings as they were. Only these may come through a file opened without
// write access: any other command of the device changes something (it sends
// a setting or raw bytes, resets, brings the link up, fills the table or
// moves the log level), and one added later is refused to such a file until
// it is listed here.
constexpr uint32_t kReadCommands[] = {
    POE_NR_LIMIT_MODE_GET,
    POE_NR_LEGACY_GET,
    POE_NR_EXT_PARAM_GET,
    POE_NR_POWER_GET,
    POE_NR_STATUS_GET,
    POE_NR_PORT_ENABLE_GET,
    POE_NR_PORT_DETECT_MODE_GET,
    POE_NR_PORT_PRIORITY_GET,
    POE_NR_PORT_LIMIT_MODE_GET,
    POE_NR_PORT_POWER_LIMIT_GET,
    POE_NR_PORT_POWER_MODE_GET,
    POE_NR_PORT_POWER_GET,
    POE_NR_PORT_STATUS_GET,
    POE_NR_PORT_STATUS_STATE_GET,
    POE_NR_PORT_STATS_GET,
    POE_NR_PORT_L2DATA_GET,
    POE_NR_PORT_DISCONNECT_TYPE_GET,
};

bool is_command(unsigned int cmd)
{
    return cmd - POE_IOCTL_CMD(POE_IOCTL_FIRST) < POE_IOCTL_LAST;
}

// A value that is no command of the device needs no access: it is refused
// as unknown.
bool needs_write_access(unsigned int cmd)
{
    if (!is_command(cmd)) {
        return false;
    }
    for (const uint32_t nr : kReadCommands) {
        if (cmd == POE_IOCTL_CMD(nr)) {
            return false;
        }
    }
    return true;
}

} // namespace
} // namespace poe

extern "C" long poe_ioctl(void *file, unsigned int cmd, unsigned long arg, int writable)
{
    (void)file;
    // The read family is told apart by its type letter.
    if (poe::rd::type_of(cmd) == poe::rd::kType) {
        return poe::read_family_ioctl(cmd, arg, writable != 0);
    }
    if (writable == 0 && poe::needs_write_access(cmd)) {
        return -POE_EPERM;
    }
    using poe::Scratch;
    auto *s = static_cast<Scratch *>(poe_plat_zalloc(sizeof(Scratch)));
    if (s == nullptr) {
        return -POE_ENOMEM;
    }
    long rc = 0;
    if (poe_plat_copy_from_user(&s->block, arg, sizeof(s->block)) != 0) {
        rc = -POE_EFAULT;
    } else if (!poe::is_command(cmd)) {
        rc = -POE_ENOTTY;
    } else if (poe_plat_copy_to_user(arg, &s->block, sizeof(s->block)) != 0) {
        // The write-back probe: the bytes just read go back before the
        // operation runs, so that nothing acts on the controller for a caller
        // who would only be told EFAULT. It is the same user copy over the
        // same range as the copy-out at the end, so it fails where that
        // would, also on a read-only mapping that only a write fault reveals
        // (an address-range check passes it), and it leaves the memory as it
        // was. The kernel's fault-in-for-write helpers would store zeros in
        // the block instead, and are named differently across the kernels
        // the module builds for.
        rc = -POE_EFAULT;
    } else if (!poe::dispatch(cmd - POE_IOCTL_BASE, *s)) {
        rc = POE_MAPPER_ERR_FAILED;
    } else if (poe_plat_copy_to_user(arg, &s->block, sizeof(s->block)) != 0) {
        rc = -POE_EFAULT;
    }
    poe_plat_free(s);
    return rc;
}
