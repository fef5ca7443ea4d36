// The read family: each command copies its sized block in, runs the same
// operation as its 'R' counterpart through the same table slot, and copies
// the readings back in the block. Nothing is printed here: the operations
// write their own lines, as they do for the 'R' commands, and there is no
// port pass, so a port past the product is refused only by the operation's
// range test.
//
// The operation's own signature does not say which ports it read in full,
// nor the guard band and available power the power read only logs: for
// those the command checks the slot as the 'R' command does and then runs
// the routine that the slot's operation wraps, with those outputs asked for.
#include "driver/read_family.h"

#include "driver/globals.h"
#include "driver/ops_table.h"
#include "driver/ports.h"
#include "driver/version.h"
#include "mcu/link.h"
#include "poe/poe_read.h"
#include "port/readings.h"
#include "system/power_read.h"
#include "driver/core.h"

namespace poe {
namespace {

static_assert(RawBuffers::kBytes == POE_RD_RAW_BYTES, "the raw block holds the raw buffers");

union ReadBlock {
    poe_rd_version_t version;
    poe_rd_port_power_req_t power;
    poe_rd_port_status_req_t status;
    poe_rd_port_state_req_t state;
    poe_rd_port_counters_req_t counters;
    poe_rd_port_l2data_req_t l2;
    poe_rd_port_disconnect_req_t disconnect;
    poe_rd_power_t controller;
    poe_rd_raw_t raw;
};

// Per-request scratch, allocated zero-filled: the records as the operation
// fills them, cleared like the 'R' commands' record arrays.
struct ReadScratch {
    ReadBlock block;
    PortRecords records;
    poe_power_t power;
    PowerExtras extras;
    RawBuffers raw;
};

// Each runner returns false when its table slot is empty: the block then
// goes back as it came, as for the 'R' commands before registration.
using Runner = bool (*)(ReadScratch &s);

bool run_version(ReadScratch &s)
{
    poe_rd_version_t &v = s.block.version;
    v.result = POE_MAPPER_OK;
    v.interface_version = POE_READ_INTERFACE_VERSION;
    // A long `git describe` (far from a tag, and dirty) is cut, never the
    // build: the project version comes first and always fits.
    constexpr char kText[] = POE_VERSION_STRING;
    for (uint32_t i = 0; i + 1 < POE_RD_VERSION_TEXT_LEN; ++i) {
        v.driver_version[i] = i < sizeof(kText) ? kText[i] : '\0';
    }
    v.driver_version[POE_RD_VERSION_TEXT_LEN - 1] = '\0';
    // The port count is set only by a bring-up that went through; before
    // one the exchange has no link to talk over.
    const LinkState link = link_state();
    const bool i2c = link.comm_mode != 0;
    v.product = link.product;
    v.port_count = link.ports;
    v.link = link.ports == 0 ? POE_RD_LINK_NONE : i2c ? POE_RD_LINK_I2C : POE_RD_LINK_UART;
    v.device_id = link.ports != 0 && i2c ? link.dev_id : 0;
    return true;
}

// A port reading: the operation's records go to the selected ports' entries
// with their filled flags; the entries of other ports are cleared.
template <typename Req, typename Rec, typename Out, typename Slot>
bool run_port_read(Req &req, Slot poe_mapper_ops_t::*slot,
                   int32_t (*read)(poe_portmask_t, Rec *, uint64_t *), Rec *records,
                   Rec Out::*field)
{
    if (load_slot(g_poeOpsFun.*slot) == nullptr) {
        return false;
    }
    const poe_portmask_t ports = {{req.set.ports[0], req.set.ports[1], 0}};
    uint64_t filled = 0;
    req.set.result = read(ports, records, &filled);
    for (uint32_t p = 0; p < POE_PORT_TABLE_SIZE; ++p) {
        Out &out = req.port[p];
        out = Out{};
        if (port_selected(ports, p)) {
            out.filled = static_cast<uint32_t>((filled >> p) & 1u);
            out.*field = records[p];
        }
    }
    return true;
}

bool run_port_power(ReadScratch &s)
{
    return run_port_read(s.block.power, &poe_mapper_ops_t::portPower_get, read_port_power,
                         s.records.power, &poe_rd_port_power_t::power);
}

bool run_port_status(ReadScratch &s)
{
    return run_port_read(s.block.status, &poe_mapper_ops_t::portStatus_get, read_port_status,
                         s.records.status, &poe_rd_port_status_t::status);
}

bool run_port_state(ReadScratch &s)
{
    return run_port_read(s.block.state, &poe_mapper_ops_t::portStatusState_get,
                         read_port_status_state, s.records.state, &poe_rd_port_state_t::state);
}

bool run_port_counters(ReadScratch &s)
{
    return run_port_read(s.block.counters, &poe_mapper_ops_t::portStats_get, read_port_stats,
                         s.records.stats, &poe_rd_port_counters_t::counters);
}

bool run_port_l2data(ReadScratch &s)
{
    return run_port_read(s.block.l2, &poe_mapper_ops_t::portL2Data_get, read_port_l2data,
                         s.records.l2, &poe_rd_port_l2data_t::l2);
}

bool run_port_disconnect(ReadScratch &s)
{
    return run_port_read(s.block.disconnect, &poe_mapper_ops_t::portDisconnectType_get,
                         read_port_disconnect_type, s.records.values,
                         &poe_rd_port_disconnect_t::type);
}

bool run_power(ReadScratch &s)
{
    if (load_slot(g_poeOpsFun.power_get) == nullptr) {
        return false;
    }
    poe_rd_power_t &out = s.block.controller;
    out.result = read_controller_power(&s.power, &s.extras);
    out.filled = (s.extras.budget_read ? POE_RD_POWER_BUDGET : 0u) |
                 (s.extras.allocated_read ? POE_RD_POWER_ALLOCATED : 0u);
    out.budget_mw = s.power.power;
    out.guard_band_mw = s.extras.guard_band_mw;
    out.allocated_mw = s.power.allocated;
    out.available_mw = s.extras.available_mw;
    out.consumed_mw = s.power.consumed;
    return true;
}

bool run_raw(ReadScratch &s)
{
    const auto op = load_slot(g_poeOpsFun.dbg_raw_set);
    if (op == nullptr) {
        return false;
    }
    poe_rd_raw_t &raw = s.block.raw;
    RawBuffers &buf = s.raw;
    buf.take_count(raw.request_len);
    for (uint32_t i = 0; i < buf.len; ++i) {
        buf.request[i] = raw.request[i];
    }
    raw.result = op(buf.request, &buf.len, buf.reply, &buf.reply_len);
    raw.reply_len = buf.reply_len;
    for (uint32_t i = 0; i < RawBuffers::kBytes; ++i) {
        raw.reply[i] = buf.reply[i];
    }
    return true;
}

struct ReadCommand {
    uint32_t cmd;
    uint32_t size;
    bool needs_write; // acts on the controller: the file must be open for writing
    Runner run;
};

constexpr ReadCommand kReadCommands[] = {
    {POE_RD_IOC_VERSION, sizeof(poe_rd_version_t), false, run_version},
    {POE_RD_IOC_PORT_POWER, sizeof(poe_rd_port_power_req_t), false, run_port_power},
    {POE_RD_IOC_PORT_STATUS, sizeof(poe_rd_port_status_req_t), false, run_port_status},
    {POE_RD_IOC_PORT_STATE, sizeof(poe_rd_port_state_req_t), false, run_port_state},
    {POE_RD_IOC_PORT_COUNTERS, sizeof(poe_rd_port_counters_req_t), false, run_port_counters},
    {POE_RD_IOC_PORT_L2DATA, sizeof(poe_rd_port_l2data_req_t), false, run_port_l2data},
    {POE_RD_IOC_PORT_DISCONNECT, sizeof(poe_rd_port_disconnect_req_t), false, run_port_disconnect},
    {POE_RD_IOC_POWER, sizeof(poe_rd_power_t), false, run_power},
    {POE_RD_IOC_RAW, sizeof(poe_rd_raw_t), true, run_raw},
};

constexpr bool commands_well_formed()
{
    uint32_t nr = 0;
    for (const ReadCommand &c : kReadCommands) {
        // Numbered 1, 2, ... in order, each value carrying its block's size.
        if ((c.cmd & 0xFFu) != ++nr || c.cmd != POE_READ_CMD(nr, c.size) ||
            c.size > POE_READ_SIZE_LIMIT || c.size > sizeof(ReadBlock)) {
            return false;
        }
    }
    return nr == POE_RD_NR_LAST;
}
static_assert(commands_well_formed(), "read commands numbered in order with their sizes");

const ReadCommand *find_command(unsigned int cmd)
{
    for (const ReadCommand &c : kReadCommands) {
        if (c.cmd == cmd) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace

long read_family_ioctl(unsigned int cmd, unsigned long arg, bool writable)
{
    // An unknown number or a size that is not the block's: nothing is read.
    const ReadCommand *c = find_command(cmd);
    if (c == nullptr) {
        return -POE_ENOTTY;
    }
    if (c->needs_write && !writable) {
        return -POE_EPERM;
    }
    auto *s = static_cast<ReadScratch *>(poe_plat_zalloc(sizeof(ReadScratch)));
    if (s == nullptr) {
        return -POE_ENOMEM;
    }
    long rc = 0;
    if (poe_plat_copy_from_user(&s->block, arg, c->size) != 0) {
        rc = -POE_EFAULT;
    } else if (poe_plat_copy_to_user(arg, &s->block, c->size) != 0) {
        // The bytes just read go back before anything is sent: a block that
        // cannot be written back makes nothing act on the controller.
        rc = -POE_EFAULT;
    } else {
        (void)c->run(*s);
        if (poe_plat_copy_to_user(arg, &s->block, c->size) != 0) {
            rc = -POE_EFAULT;
        }
    }
    poe_plat_free(s);
    return rc;
}

} // namespace poe
