// The two readings sources: the read family's blocks, and the kernel log's
// lines for a driver without the family.
#include "readings.h"

#include <memory>

#include "kmsg.h"
#include "poe/poe_read.h"
#include "session.h"

namespace poectl::readings {
namespace {

// Packs the port set into the first two argument words and leaves the others zero. The getters
// answer for port p in word 2 + p, which is where port_values() looks.
poe_ioctl_req_t port_block(const PortSet &ports)
{
    poe_ioctl_req_t b{};
    b.args[0] = ports.words[0];
    b.args[1] = ports.words[1];
    return b;
}

// Each value as the driver's line prints it: a signed 32-bit decimal.
int32_t printed(uint32_t v)
{
    // A value above INT32_MAX comes out negative, so 0xffffffff reads as -1. That keeps a reading
    // from the read family equal to the same one parsed from a log line.
    return static_cast<int32_t>(v);
}

// ---------------------------------------------------------------------------
// The read family: one block per reading, a record per port.

PortPower from_record(const poe_rd_port_power_t &r)
{
    return {printed(r.power.mWatt), printed(r.power.mAmpere), printed(r.power.mVoltage)};
}

PortStatus from_record(const poe_rd_port_status_t &r)
{
    const auto &st = r.status;
    // pdClass goes in without printed(): braces refuse a narrowing conversion, so this would not
    // compile if its type could hold values the member cannot.
    return {{printed(st.power.mWatt), printed(st.power.mAmpere), printed(st.power.mVoltage)},
            {printed(st.operStatus), printed(st.statusCode)},
            st.pdClass};
}

PortState from_record(const poe_rd_port_state_t &r)
{
    return {printed(r.state.operStatus), printed(r.state.statusCode)};
}

PortCounters from_record(const poe_rd_port_counters_t &r)
{
    const auto &c = r.counters;
    // Filled by position, as in KernelLog::port_counters(), which passes v[1] to v[5] in the same
    // order. Reordering the members of PortCounters means changing both places.
    return {printed(c.mpsAbsent), printed(c.overload), printed(c.shortCurrent),
            printed(c.powerDenied), printed(c.invalidSignature)};
}

PortL2 from_record(const poe_rd_port_l2data_t &r)
{
    const auto &l = r.l2;
    return {
        printed(l.pri),      l.pdClass,           l.autoClassPD,          l.altAPower,
        l.altBPower,         l.autoClassPower,    printed(l.powerStatus), printed(l.extendedPair),
        l.maxAvailablePower, printed(l.dualClass)};
}

PortDisconnect from_record(const poe_rd_port_disconnect_t &r)
{
    return {r.type};
}

PortSettings from_record(const poe_rd_port_settings_t &r)
{
    const auto &v = r.settings;
    return {printed(v.enable),       printed(v.detect_mode), printed(v.disconnect_type),
            printed(v.priority),     printed(v.limit_mode),  printed(v.power_limit_mw),
            printed(v.power_up_mode)};
}

// The MCU's port status of a record the driver could not decode, or -1.
template <typename Rec> int64_t undecoded_status(const Rec &)
{
    // Fallback for record types without a status to report; -1 makes read_ports() list the port as
    // not read. The two overloads below are not templates, so they are preferred for their own
    // record types.
    return -1;
}
int64_t undecoded_status(const poe_rd_port_status_t &r)
{
    // The "no such case" answer is -1 and not 0 because read_ports() accepts 0 as a status to
    // report.
    return r.status.operStatus == POE_RD_OPER_UNDECODED ? int64_t{r.status.statusCode} : -1;
}
int64_t undecoded_status(const poe_rd_port_state_t &r)
{
    return r.state.operStatus == POE_RD_OPER_UNDECODED ? int64_t{r.state.statusCode} : -1;
}

// Sends one block for the whole port set, then sorts each port asked for into one of three groups:
// a filled record becomes a reading, a status the driver could not decode gets a problem line of
// its own, and the rest share a single "not read" line. Only filled ports enter the map, so a
// caller must expect gaps in it. The from_record() overload for the record type does the
// conversion, so a new reading needs one.
template <typename Rec, typename Req>
PortList<Rec> read_ports(Session &s, uint32_t cmd, const PortSet &ports)
{
    PortList<Rec> out;
    // The largest block is over 3 KiB: not on the stack.
    const auto req = std::make_unique<Req>();
    // make_unique() value-initialises the block, so a record the driver leaves untouched still has
    // filled at 0 and is not mistaken for a reading of zeroes.
    req->set.ports[0] = ports.words[0];
    req->set.ports[1] = ports.words[1];
    out.outcome = s.read(cmd, req.get(), sizeof(Req));
    // Only a request that has not run ends here. One that ran without being ok() still has its
    // records examined, so the ports that were filled are not lost.
    if (!out.outcome.ran) {
        return out;
    }
    PortSet unread;
    for (unsigned p : ports.list()) {
        if (req->port[p].filled == 1) {
            out.value.ports[p] = from_record(req->port[p]);
        } else if (const int64_t status = undecoded_status(req->port[p]); status >= 0) {
            out.problems.push_back("port " + std::to_string(p) + ": unknown status " +
                                   std::to_string(status));
        } else {
            unread.add(p);
        }
    }
    if (!unread.empty()) {
        out.problems.push_back("not read: port " + format_ports(unread));
    }
    return out;
}

// Gets its readings from the blocks the driver fills in, without looking at the kernel log. It has
// no fields and works only on the Session passed to each call, which is why read_family() can
// share one const object.
class ReadFamily final : public Source {
  public:
    PortList<PortPower> port_power(Session &s, const PortSet &ports) const override
    {
        return read_ports<PortPower, poe_rd_port_power_req_t>(s, POE_RD_IOC_PORT_POWER, ports);
    }
    PortList<PortStatus> port_status(Session &s, const PortSet &ports) const override
    {
        return read_ports<PortStatus, poe_rd_port_status_req_t>(s, POE_RD_IOC_PORT_STATUS, ports);
    }
    PortList<PortState> port_state(Session &s, const PortSet &ports) const override
    {
        return read_ports<PortState, poe_rd_port_state_req_t>(s, POE_RD_IOC_PORT_STATE, ports);
    }
    PortList<PortCounters> port_counters(Session &s, const PortSet &ports) const override
    {
        PortList<PortCounters> r = read_ports<PortCounters, poe_rd_port_counters_req_t>(
            s, POE_RD_IOC_PORT_COUNTERS, ports);
        // read_ports() turns each requested port into a reading or a problem, so after a good
        // outcome both are empty only when the port set itself was empty.
        if (r.outcome.ok() && r.value.ports.empty() && r.problems.empty()) {
            r.problems.push_back("no counters were read");
        }
        return r;
    }
    PortList<PortL2> port_l2(Session &s, const PortSet &ports) const override
    {
        return read_ports<PortL2, poe_rd_port_l2data_req_t>(s, POE_RD_IOC_PORT_L2DATA, ports);
    }
    PortList<PortDisconnect> port_disconnect(Session &s, const PortSet &ports) const override
    {
        return read_ports<PortDisconnect, poe_rd_port_disconnect_req_t>(
            s, POE_RD_IOC_PORT_DISCONNECT, ports);
    }

    // A driver older than the settings reading answers ENOTTY: the outcome
    // has not run, and the caller reads the getters instead.
    std::optional<PortList<PortSettings>> port_settings(Session &s,
                                                        const PortSet &ports) const override
    {
        // The optional is engaged here even when the driver does not know the request; nullopt is
        // KernelLog's answer. A caller therefore has to check both the optional and outcome.ran
        // before using the settings.
        return read_ports<PortSettings, poe_rd_port_settings_req_t>(s, POE_RD_IOC_PORT_SETTINGS,
                                                                    ports);
    }

    Reading<Power> power(Session &s) const override
    {
        Reading<Power> r;
        poe_rd_power_t p{};
        r.outcome = s.read(POE_RD_IOC_POWER, &p, sizeof(p));
        r.value.unread = "not read";
        // Each flag covers one pair of values, so the budget and guard band can be shown while the
        // allocated and available power stay unset, or the other way round. Testing the flags
        // keeps the zeroes of the initial record from passing as readings.
        if (r.outcome.ran && (p.filled & POE_RD_POWER_BUDGET) != 0) {
            r.value.budget_mw = p.budget_mw;
            r.value.guard_band_mw = p.guard_band_mw;
        }
        if (r.outcome.ran && (p.filled & POE_RD_POWER_ALLOCATED) != 0) {
            r.value.allocated_mw = p.allocated_mw;
            r.value.available_mw = p.available_mw;
        }
        return r;
    }

    Reading<ControllerStatus> controller_status(Session &s) const override
    {
        Reading<ControllerStatus> r;
        poe_rd_status_t st{};
        r.outcome = s.read(POE_RD_IOC_STATUS, &st, sizeof(st));
        if (!r.outcome.ran) {
            return r;
        }
        // The state is taken whenever the request ran, with no flag to test; version, MCU type and
        // status bits need both flags below.
        r.value.oper_status = st.oper_status;
        // The firmware's answer: the boot ROM's has no status bits, and its
        // version is the boot loader's.
        if ((st.filled & POE_RD_STATUS_VERSION) != 0 && (st.filled & POE_RD_STATUS_SYSTEM) != 0) {
            r.value.firmware = Firmware{st.fw_major, st.fw_minor, st.fw_release, st.fw_build};
            r.value.mcu_type = st.mcu_type;
            // Only the disable-pin bit is kept here, while status_bits carries the whole word.
            r.value.info_bitmap = st.status_bits & POE_RD_STATUS_DISABLE_PIN;
            r.value.status_bits = st.status_bits;
        }
        return r;
    }

    Reading<RawReply> raw(Session &s, const std::vector<uint8_t> &request) const override
    {
        Reading<RawReply> r;
        poe_rd_raw_t raw{};
        raw.request_len = static_cast<uint32_t>(request.size());
        // cmd_raw() refuses more than 11 bytes before it gets here; the second bound keeps the
        // copy inside the record whatever a caller passes.
        for (size_t i = 0; i < request.size() && i < POE_RD_RAW_BYTES; ++i) {
            raw.request[i] = request[i];
        }
        r.outcome = s.read(POE_RD_IOC_RAW, &raw, sizeof(raw));
        // The frame is the last POE_MCU_FRAME_LEN bytes of the reply: if the reply is two bytes
        // longer than a frame, copying starts at index 2. The lower bound keeps the unsigned
        // subtraction below from wrapping, and the upper one keeps the index within
        // POE_RD_RAW_BYTES. A length outside them leaves reply unset although the outcome is ok.
        if (r.outcome.ok() && raw.reply_len >= POE_MCU_FRAME_LEN &&
            raw.reply_len <= POE_RD_RAW_BYTES) {
            std::array<uint8_t, POE_MCU_FRAME_LEN> reply{};
            for (size_t i = 0; i < reply.size(); ++i) {
                reply[i] = raw.reply[raw.reply_len - POE_MCU_FRAME_LEN + i];
            }
            r.value.reply = reply;
        }
        return r;
    }

    bool raw_reply_unlogged() const override
    {
        return true;
    }
};

// ---------------------------------------------------------------------------
// The kernel log: the records a request wrote, matched against the driver's
// line formats.

PortPower from_line(const std::vector<int64_t> &v)
{
    // Needs at least three numbers, in the order mW, mA, mV. The status line starts with the same
    // three, so its conversion reuses this one.
    return {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2])};
}

// Declared without a general body on purpose of the calls below: log_ports() works only for types
// with a specialisation here, and using it with another type does not build.
template <typename Rec> Rec port_from_line(const std::vector<int64_t> &v);

template <> PortPower port_from_line(const std::vector<int64_t> &v)
{
    return from_line(v);
}
// The class stands between the two parts of the state in the line, hence the indexes 3 and 5, then
// 4.
template <> PortStatus port_from_line(const std::vector<int64_t> &v)
{
    // mW, mA, mV, operStatus, class, statusCode
    return {from_line(v),
            {static_cast<int32_t>(v[3]), static_cast<int32_t>(v[5])},
            static_cast<int32_t>(v[4])};
}
template <> PortState port_from_line(const std::vector<int64_t> &v)
{
    return {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1])};
}
template <> PortL2 port_from_line(const std::vector<int64_t> &v)
{
    PortL2 l;
    // The pointers stand in the order of the numbers in the log line, which must hold ten of them.
    // A field inserted out of order shifts the ones after it without any compile error.
    int32_t *const fields[] = {&l.priority,       &l.pd_class,       &l.auto_class_pd,
                               &l.alt_a_power_mw, &l.alt_b_power_mw, &l.auto_class_power_mw,
                               &l.power_status,   &l.extended_pair,  &l.max_available_power_mw,
                               &l.dual_class};
    for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i) {
        *fields[i] = static_cast<int32_t>(v[i]);
    }
    return l;
}
template <> PortDisconnect port_from_line(const std::vector<int64_t> &v)
{
    return {static_cast<int32_t>(v[0])};
}

// Runs a getter and builds the readings from the lines it logged; the returned block is not used.
// The third argument of request() is true here, as in the other calls whose resp.log is then read.
// collect() matches the lines to the getter's number and the port set, and port_from_line() turns
// each port's numbers into its type.
template <typename Rec> PortList<Rec> log_ports(Session &s, uint32_t nr, const PortSet &ports)
{
    PortList<Rec> out;
    out.value.includes_failed = true;
    out.outcome = s.request(nr, port_block(ports), true);
    // A nonzero handler result returns with no readings and no problem line, so the outcome is the
    // caller's only word of the failure.
    if (out.outcome.resp.handler != 0) {
        return out;
    }
    if (!out.outcome.resp.log_problem.empty()) {
        out.problems.push_back(out.outcome.resp.log_problem);
    }
    const kmsg::Readings r = kmsg::collect(nr, ports, out.outcome.resp.log);
    out.problems.insert(out.problems.end(), r.problems.begin(), r.problems.end());
    for (const auto &[p, values] : r.ports) {
        out.value.ports[p] = port_from_line<Rec>(values);
    }
    return out;
}

class KernelLog final : public Source {
  public:
    PortList<PortPower> port_power(Session &s, const PortSet &ports) const override
    {
        return log_ports<PortPower>(s, POE_NR_PORT_POWER_GET, ports);
    }
    PortList<PortStatus> port_status(Session &s, const PortSet &ports) const override
    {
        return log_ports<PortStatus>(s, POE_NR_PORT_STATUS_GET, ports);
    }
    PortList<PortState> port_state(Session &s, const PortSet &ports) const override
    {
        return log_ports<PortState>(s, POE_NR_PORT_STATUS_STATE_GET, ports);
    }
    PortList<PortL2> port_l2(Session &s, const PortSet &ports) const override
    {
        return log_ports<PortL2>(s, POE_NR_PORT_L2DATA_GET, ports);
    }
    PortList<PortDisconnect> port_disconnect(Session &s, const PortSet &ports) const override
    {
        return log_ports<PortDisconnect>(s, POE_NR_PORT_DISCONNECT_TYPE_GET, ports);
    }

    // The counters reach the log only at level 4, as operation lines.
    PortList<PortCounters> port_counters(Session &s, const PortSet &ports) const override
    {
        PortList<PortCounters> out;
        // Unlike log_ports(), this goes on after a failure: counters that did reach the log are
        // kept, and the o.ok() tests further down hold back the messages about missing ones.
        out.outcome = s.request(POE_NR_PORT_STATS_GET, port_block(ports), true);
        const Outcome &o = out.outcome;
        for (const auto &v : kmsg::find_tagged(kmsg::lines::kPortCounters, o.resp.log)) {
            // A usable line is the port and its five counters. The size is tested before v[0] is
            // touched, and the sign before the cast, since -1 would turn into a huge port number.
            // Lines for ports not asked for are skipped.
            if (v.size() != 6 || v[0] < 0 || !ports.has(static_cast<unsigned>(v[0]))) {
                continue;
            }
            // emplace() leaves an existing entry alone; assigning through ports[p] would let the
            // last line win.
            const auto p = static_cast<unsigned>(v[0]);
            // The first line of a port counts: a second one is another
            // reader's.
            out.value.ports.emplace(
                p, PortCounters{static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                                static_cast<int32_t>(v[3]), static_cast<int32_t>(v[4]),
                                static_cast<int32_t>(v[5])});
        }
        if (!o.resp.log_problem.empty()) {
            out.problems.push_back(o.resp.log_problem);
        }
        PortSet missing;
        for (unsigned p : ports.list()) {
            if (out.value.ports.count(p) == 0) {
                missing.add(p);
            }
        }
        // When nothing arrived, one message with the remedy replaces the list of ports. The list
        // is for a partial result: with ports 0 to 3 asked for and lines for 0 and 2, it names 1
        // and 3.
        if (o.ok() && out.value.ports.empty()) {
            out.problems.push_back(
                "no counters reached the kernel log: the control device does not return them, "
                "and the driver logs them only at log level 4 or more (poectl log level 4)");
        } else if (o.ok() && !missing.empty()) {
            out.problems.push_back("no counters for port " + format_ports(missing) +
                                   " in the kernel log");
        }
        return out;
    }

    std::optional<PortList<PortSettings>> port_settings(Session & /*s*/,
                                                        const PortSet & /*ports*/) const override
    {
        // No request is made, so there is no outcome to hand back; nullopt says this source has no
        // such reading.
        return std::nullopt;
    }

    // The control device returns the budget and the allocated power; the
    // guard band and the available power only reach the log, from level 3.
    Reading<Power> power(Session &s) const override
    {
        Reading<Power> r;
        r.value.unread = "? (logged from log level 3 on)";
        r.outcome = s.request(POE_NR_POWER_GET, poe_ioctl_req_t{}, true);
        const Outcome &o = r.outcome;
        // Asks for ok(), where ReadFamily::power() is content with ran: this block has no flags to
        // tell which of its values were filled.
        if (!o.ok()) {
            return r;
        }
        r.value.budget_mw = o.resp.block.args[0];
        r.value.allocated_mw = o.resp.block.args[1];
        if (!o.resp.log_problem.empty()) {
            r.problems.push_back(o.resp.log_problem);
        }
        const auto budget = kmsg::find_tagged(kmsg::lines::kPowerBudget, o.resp.log);
        const auto allocated = kmsg::find_tagged(kmsg::lines::kPowerAllocated, o.resp.log);
        // The last matching line counts, the reverse of the rule for the port counters. Its second
        // number is the guard band; the budget was already taken from the block. The allocated
        // line below is used the same way, for the available power. Without such lines both values
        // stay unset and the rest of the reading still stands.
        if (!budget.empty() && budget.back().size() == 2) {
            r.value.guard_band_mw = static_cast<uint32_t>(budget.back()[1]);
        }
        if (!allocated.empty() && allocated.back().size() == 2) {
            r.value.available_mw = static_cast<uint32_t>(allocated.back()[1]);
        }
        return r;
    }

    // The block has the state; the firmware version and the MCU type reach
    // the log, from level 3.
    Reading<ControllerStatus> controller_status(Session &s) const override
    {
        Reading<ControllerStatus> r;
        r.outcome = s.request(POE_NR_STATUS_GET, poe_ioctl_req_t{}, true);
        const Outcome &o = r.outcome;
        if (!o.ran) {
            return r;
        }
        r.value.oper_status = o.resp.block.args[0];
        if (!o.resp.log_problem.empty()) {
            r.problems.push_back(o.resp.log_problem);
        }
        const auto version = kmsg::find_tagged(kmsg::lines::kStatusVersion, o.resp.log);
        const auto mcu = kmsg::find_tagged(kmsg::lines::kStatusMcu, o.resp.log);
        if (!version.empty() && version.back().size() == 5) {
            const auto &v = version.back();
            // One number packs the release above the low four bits and the build in them: 0x12
            // gives release 1, build 2.
            const auto ext = static_cast<uint32_t>(v[3]);
            r.value.firmware = Firmware{static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[2]),
                                        ext >> 4, ext & 15u};
        }
        // The bitmap is kept whole here, while ReadFamily reduces it to one bit. This source does
        // not set status_bits, so code that shows them must cope with their absence.
        if (!mcu.empty() && mcu.back().size() == 3) {
            r.value.mcu_type = static_cast<uint32_t>(mcu.back()[0]);
            r.value.info_bitmap = static_cast<uint32_t>(mcu.back()[2]);
        }
        return r;
    }

    // The reply goes only to the log, byte by byte at level 4.
    Reading<RawReply> raw(Session &s, const std::vector<uint8_t> &request) const override
    {
        Reading<RawReply> r;
        poe_ioctl_req_t b{};
        // Word 0 is the byte count and each request byte takes a word of its own after it, hence
        // the bound on i + 1. The request 20 00 is sent as 2, 0x20, 0.
        b.args[0] = static_cast<uint32_t>(request.size());
        for (size_t i = 0; i < request.size() && i + 1 < POE_IOCTL_ARG_WORDS; ++i) {
            b.args[1 + i] = request[i];
        }
        r.outcome = s.request(POE_NR_DBG_RAW, b, true);
        // Each reply byte is a log line of its own, and the last POE_MCU_FRAME_LEN of them are
        // taken as the frame, with the byte in the line's second number. Fewer lines leave reply
        // unset, which is how cmd_raw() knows to print its note about the log level. The outcome
        // is not tested, so bytes logged by a failed request are still returned.
        const auto bytes = kmsg::find_tagged(kmsg::lines::kRawReplyByte, r.outcome.resp.log);
        if (bytes.size() >= POE_MCU_FRAME_LEN) {
            std::array<uint8_t, POE_MCU_FRAME_LEN> reply{};
            for (size_t i = 0; i < reply.size(); ++i) {
                reply[i] = static_cast<uint8_t>(bytes[bytes.size() - POE_MCU_FRAME_LEN + i][1]);
            }
            r.value.reply = reply;
        }
        return r;
    }

    bool raw_reply_unlogged() const override
    {
        return false;
    }
};

} // namespace

// Reads one setting for a set of ports through a getter that answers in the block itself, so it
// needs neither a Source nor the log. This makes it usable where port_settings() gives nothing.
PortList<int32_t> port_values(Session &s, PortValue which, const PortSet &ports)
{
    // Indexed by PortValue, so the rows must follow the order of its enumerators. The check below
    // compares only the count, with kPowerUpMode as the last one: two swapped rows would compile
    // and return one setting under the other's name.
    static constexpr uint32_t kGetters[] = {
        POE_NR_PORT_ENABLE_GET,     POE_NR_PORT_DETECT_MODE_GET, POE_NR_PORT_PRIORITY_GET,
        POE_NR_PORT_LIMIT_MODE_GET, POE_NR_PORT_POWER_LIMIT_GET, POE_NR_PORT_POWER_MODE_GET,
    };
    static_assert(sizeof(kGetters) / sizeof(kGetters[0]) ==
                      static_cast<size_t>(PortValue::kPowerUpMode) + 1,
                  "a getter per value");
    PortList<int32_t> out;
    out.outcome = s.request(kGetters[static_cast<size_t>(which)], port_block(ports));
    // Once the request ran, each port asked for gets an entry, with no check per port; a caller
    // must look at the outcome to know whether the values stand.
    if (out.outcome.ran) {
        for (unsigned p : ports.list()) {
            // Words 0 and 1 hold the port set, so the value of port 3 is in word 5.
            out.value.ports[p] = static_cast<int32_t>(out.outcome.resp.block.args[2 + p]);
        }
    }
    return out;
}

const Source &read_family()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. kernel_log() works the same way.
    static const ReadFamily source;
    return source;
}

const Source &kernel_log()
{
    static const KernelLog source;
    return source;
}

} // namespace poectl::readings
