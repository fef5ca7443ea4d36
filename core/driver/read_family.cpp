// The read family: each command copies its sized block in, checks it, runs
// the same operation as its 'R' counterpart through the same table slot, and
// copies the readings back in the block. Nothing is printed here: the
// operations write their own lines, as they do for the 'R' commands, and
// there is no port pass, so a port past the product is refused only by the
// operation's range test.
//
// The operation's own signature does not say which ports it read in full,
// nor what the power read and the status query only log: for those the
// command checks the slot as the 'R' command does and then runs the routine
// that the slot's operation wraps, with those outputs asked for.
#include "driver/read_family.h"

#include "driver/globals.h"
#include "driver/ops_table.h"
#include "driver/ports.h"
#include "driver/read_abi.h"
#include "driver/version.h"
#include "mcu/exchange.h"
#include "mcu/link.h"
#include "port/readings.h"
#include "system/power_read.h"
#include "system/status_read.h"
#include "driver/core.h"

namespace poe {
namespace {

static_assert(RawBuffers::kBytes == rd::kRawBytes, "the raw block holds the raw buffers");
static_assert(kCommandCodes == rd::kCommandCodes, "a count per command code");

union ReadBlock {
    rd::Version version;
    rd::PortPowerBlock power;
    rd::PortStatusBlock status;
    rd::PortStateBlock state;
    rd::PortCountersBlock counters;
    rd::PortL2DataBlock l2;
    rd::PortDisconnectBlock disconnect;
    rd::Power controller;
    rd::Raw raw;
    rd::Status status_query;
    rd::PortSettingsBlock settings;
    rd::ExchangeCounts counts;
};

// Per-request scratch, allocated zero-filled: the records as the operation
// fills them, cleared like the 'R' commands' record arrays.
struct ReadScratch {
    ReadBlock block;
    PortRecords records;
    poe_power_t power;
    PowerExtras extras;
    RawBuffers raw;
    poe_status_t status;
    StatusExtras status_extras;
};

// What a command's block may hold before anything runs.
using Check = bool (*)(const ReadBlock &b);
// Runs the command; false when its table slot is empty.
using Runner = bool (*)(ReadScratch &s);

bool no_fields(const ReadBlock & /*b*/)
{
    return true;
}

// Every port-reading block starts with the same head.
bool ports_reserved_zero(const ReadBlock &b)
{
    return b.power.set.reserved == 0;
}

bool power_reserved_zero(const ReadBlock &b)
{
    return b.controller.reserved == 0;
}

bool counts_reserved_zero(const ReadBlock &b)
{
    return b.counts.reserved == 0;
}

bool status_reserved_zero(const ReadBlock &b)
{
    return b.status_query.reserved == 0;
}

// A count of 0 would send an all-zero frame (the port enable command,
// turning port 0 off); one above what an exchange sends would lose bytes.
bool raw_length_sendable(const ReadBlock &b)
{
    return b.raw.request_len >= 1 && b.raw.request_len <= rd::kRawRequestMax;
}

bool run_version(ReadScratch &s)
{
    rd::Version &v = s.block.version;
    v.result = POE_MAPPER_OK;
    v.interface_version = rd::kInterfaceVersion;
    // A long `git describe` (far from a tag, and dirty) is cut, never the
    // build: the project version comes first and always fits.
    constexpr char kText[] = POE_VERSION_STRING;
    for (uint32_t i = 0; i + 1 < rd::kVersionTextLen; ++i) {
        v.driver_version[i] = i < sizeof(kText) ? kText[i] : '\0';
    }
    v.driver_version[rd::kVersionTextLen - 1] = '\0';
    // The port count is set only by a bring-up that went through; before
    // one the exchange has no link to talk over.
    const LinkState link = link_state();
    const bool i2c = link.comm_mode != 0;
    v.product = link.product;
    v.port_count = link.ports;
    v.link = link.ports == 0 ? rd::kLinkNone : i2c ? rd::kLinkI2c : rd::kLinkUart;
    v.device_id = link.ports != 0 && i2c ? link.dev_id : 0;
    return true;
}

// A port reading: the operation's records go to the selected ports' entries
// with their filled flags; the entries of other ports are cleared.
template <typename Rec, typename Slot>
bool run_port_read(rd::PortBlock<Rec> &req, Slot poe_mapper_ops_t::*slot,
                   int32_t (*read)(poe_portmask_t, Rec *, uint64_t *), Rec *records)
{
    if (load_slot(g_poeOpsFun.*slot) == nullptr) {
        return false;
    }
    const poe_portmask_t ports = {{req.set.ports[0], req.set.ports[1], 0}};
    uint64_t filled = 0;
    req.set.result = read(ports, records, &filled);
    for (uint32_t p = 0; p < POE_PORT_TABLE_SIZE; ++p) {
        rd::PortRecord<Rec> &out = req.port[p];
        out = rd::PortRecord<Rec>{};
        if (port_selected(ports, p)) {
            out.filled = static_cast<uint32_t>((filled >> p) & 1u);
            out.value = records[p];
        }
    }
    return true;
}

bool run_port_power(ReadScratch &s)
{
    return run_port_read(s.block.power, &poe_mapper_ops_t::portPower_get, read_port_power,
                         s.records.power);
}

bool run_port_status(ReadScratch &s)
{
    return run_port_read(s.block.status, &poe_mapper_ops_t::portStatus_get, read_port_status,
                         s.records.status);
}

bool run_port_state(ReadScratch &s)
{
    return run_port_read(s.block.state, &poe_mapper_ops_t::portStatusState_get,
                         read_port_status_state, s.records.state);
}

bool run_port_counters(ReadScratch &s)
{
    return run_port_read(s.block.counters, &poe_mapper_ops_t::portStats_get, read_port_stats,
                         s.records.stats);
}

bool run_port_l2data(ReadScratch &s)
{
    return run_port_read(s.block.l2, &poe_mapper_ops_t::portL2Data_get, read_port_l2data,
                         s.records.l2);
}

bool run_port_disconnect(ReadScratch &s)
{
    return run_port_read(s.block.disconnect, &poe_mapper_ops_t::portDisconnectType_get,
                         read_port_disconnect_type, s.records.values);
}

// No operation reads the settings this way; the reading runs once the
// operations table is registered, as every port reading does, and the
// priority read's slot stands for that.
bool run_port_settings(ReadScratch &s)
{
    return run_port_read(s.block.settings, &poe_mapper_ops_t::portPriority_get, read_port_settings,
                         s.records.settings);
}

// Needs no table: the counts are the exchange's own.
bool run_exchange_counts(ReadScratch &s)
{
    rd::ExchangeCounts &out = s.block.counts;
    out.result = copy_exchange_counts(out.count) ? POE_MAPPER_OK : POE_MAPPER_ERR_MCU_RESPONSE;
    return true;
}

bool run_power(ReadScratch &s)
{
    if (load_slot(g_poeOpsFun.power_get) == nullptr) {
        return false;
    }
    rd::Power &out = s.block.controller;
    out.result = read_controller_power(&s.power, &s.extras);
    out.filled = (s.extras.budget_read ? rd::kPowerBudget : 0u) |
                 (s.extras.allocated_read ? rd::kPowerAllocated : 0u);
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
    rd::Raw &raw = s.block.raw;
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

bool run_status(ReadScratch &s)
{
    if (load_slot(g_poeOpsFun.status_get) == nullptr) {
        return false;
    }
    rd::Status &out = s.block.status_query;
    const StatusExtras &x = s.status_extras;
    out.result = read_controller_status(&s.status, &s.status_extras);
    out.oper_status = s.status.operStatus;
    out.filled =
        (x.version_read ? rd::kStatusVersion : 0u) | (x.system_read ? rd::kStatusSystem : 0u);
    // A field not decoded is 0: the operation leaves the caller's record
    // as it was after a failure, and the scratch record starts cleared.
    const poe_fwVersion_t &fw = s.status.fwVersion;
    out.fw_major = fw.major;
    out.fw_minor = fw.minor;
    out.fw_release = static_cast<uint32_t>(fw.ext[0] >> 4);
    out.fw_build = static_cast<uint32_t>(fw.ext[0] & 0x0Fu);
    out.mcu_type = s.status.mcuType;
    out.mcu_reserved = s.status.reserved;
    out.system_mode = x.system_mode;
    out.max_ports = x.max_ports;
    out.device_id = x.device_id;
    out.status_bits = x.status_bits;
    return true;
}

struct ReadCommand {
    uint32_t cmd;
    uint32_t size;
    bool needs_write; // acts on the controller: the file must be open for writing
    Check check;
    Runner run;
};

constexpr ReadCommand kReadCommands[] = {
    {rd::kVersionCmd, sizeof(rd::Version), false, no_fields, run_version},
    {rd::kPortPowerCmd, sizeof(rd::PortPowerBlock), false, ports_reserved_zero, run_port_power},
    {rd::kPortStatusCmd, sizeof(rd::PortStatusBlock), false, ports_reserved_zero, run_port_status},
    {rd::kPortStateCmd, sizeof(rd::PortStateBlock), false, ports_reserved_zero, run_port_state},
    {rd::kPortCountersCmd, sizeof(rd::PortCountersBlock), false, ports_reserved_zero,
     run_port_counters},
    {rd::kPortL2DataCmd, sizeof(rd::PortL2DataBlock), false, ports_reserved_zero, run_port_l2data},
    {rd::kPortDisconnectCmd, sizeof(rd::PortDisconnectBlock), false, ports_reserved_zero,
     run_port_disconnect},
    {rd::kPowerCmd, sizeof(rd::Power), false, power_reserved_zero, run_power},
    {rd::kRawCmd, sizeof(rd::Raw), true, raw_length_sendable, run_raw},
    {rd::kStatusCmd, sizeof(rd::Status), false, status_reserved_zero, run_status},
    {rd::kPortSettingsCmd, sizeof(rd::PortSettingsBlock), false, ports_reserved_zero,
     run_port_settings},
    {rd::kExchangeCountsCmd, sizeof(rd::ExchangeCounts), false, counts_reserved_zero,
     run_exchange_counts},
};

constexpr bool commands_well_formed()
{
    uint32_t nr = 0;
    for (const ReadCommand &c : kReadCommands) {
        // Numbered 1, 2, ... in order, each value carrying its block's size.
        if ((c.cmd & 0xFFu) != ++nr || c.cmd != rd::command(nr, c.size) ||
            c.size > rd::kSizeLimit || c.size > sizeof(ReadBlock)) {
            return false;
        }
    }
    return nr == rd::kNrLast;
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
    } else if (!c->check(s->block)) {
        // A reserved field not zero, or a raw count no exchange can send:
        // refused before anything is written back or sent.
        rc = -POE_EINVAL;
    } else if (poe_plat_copy_to_user(arg, &s->block, c->size) != 0) {
        // The bytes just read go back before anything is sent: a block that
        // cannot be written back makes nothing act on the controller.
        rc = -POE_EFAULT;
    } else if (!c->run(*s)) {
        // No operations table is registered (command 1 not issued yet): the
        // block went back as it came, and nothing ran.
        rc = -POE_ENODEV;
    } else if (poe_plat_copy_to_user(arg, &s->block, c->size) != 0) {
        rc = -POE_EFAULT;
    }
    poe_plat_free(s);
    return rc;
}

} // namespace poe
