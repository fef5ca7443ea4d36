// The simulated MCU on a byte stream and its control line.
#include "sim/wire.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <type_traits>
#include <utility>

namespace poe::sim {
namespace {

// Bytes the line shows of a reply: all 12, a cut-off start, or none.
int reply_bytes_on_line(const Fault &fault)
{
    switch (fault.kind) {
    case FaultKind::kSendError:
    case FaultKind::kRecvError:
    case FaultKind::kNoReply:
        return 0;
    case FaultKind::kUartByteMissing:
        return fault.position < 0
                   ? 0
                   : (fault.position < POE_MCU_FRAME_LEN ? fault.position : POE_MCU_FRAME_LEN);
    default:
        return POE_MCU_FRAME_LEN;
    }
}

// --- State fields reachable from the control line ----------------------

struct Field {
    const char *name;
    int count; // 0: one value; else the index range (ports, LED block bytes)
    int64_t (*get)(const State &s, int i);
    void (*set)(State &s, int i, int64_t v); // null: read only
};

template <auto Member> constexpr Field system_field(const char *name)
{
    return Field{name, 0,
                 [](const State &s, int) { return static_cast<int64_t>(s.system.*Member); },
                 [](State &s, int, int64_t v) {
                     using T = std::remove_reference_t<decltype(s.system.*Member)>;
                     s.system.*Member = static_cast<T>(v);
                 }};
}

template <auto Member> constexpr Field port_field(const char *name)
{
    return Field{name, kSimPorts,
                 [](const State &s, int i) { return static_cast<int64_t>(s.port_cfg[i].*Member); },
                 [](State &s, int i, int64_t v) {
                     using T = std::remove_reference_t<decltype(s.port_cfg[i].*Member)>;
                     s.port_cfg[i].*Member = static_cast<T>(v);
                 }};
}

template <auto Member> constexpr Field device_field(const char *name)
{
    return Field{name, kSimPorts,
                 [](const State &s, int i) { return static_cast<int64_t>(s.port_dev[i].*Member); },
                 [](State &s, int i, int64_t v) {
                     using T = std::remove_reference_t<decltype(s.port_dev[i].*Member)>;
                     s.port_dev[i].*Member = static_cast<T>(v);
                 }};
}

const Field kFields[] = {
    system_field<&SystemState::reset_count>("reset_count"),
    system_field<&SystemState::power_source>("power_source"),
    system_field<&SystemState::budget>("budget"),
    system_field<&SystemState::guard_band>("guard_band"),
    system_field<&SystemState::supply_limit>("supply_limit"),
    system_field<&SystemState::allocated>("allocated"),
    system_field<&SystemState::pm_mode>("pm_mode"),
    system_field<&SystemState::budget_writes>("budget_writes"),
    system_field<&SystemState::prealloc_disable>("prealloc_disable"),
    system_field<&SystemState::staggered>("staggered"),
    system_field<&SystemState::ext_param_writes>("ext_param_writes"),
    system_field<&SystemState::system_mode>("system_mode"),
    system_field<&SystemState::max_ports>("max_ports"),
    system_field<&SystemState::status_reserved>("status_reserved"),
    system_field<&SystemState::device_id>("device_id"),
    system_field<&SystemState::sw_version>("sw_version"),
    system_field<&SystemState::mcu_type>("mcu_type"),
    system_field<&SystemState::status_bits>("status_bits"),
    system_field<&SystemState::ext_version>("ext_version"),
    system_field<&SystemState::boot_rom>("boot_rom"),
    system_field<&SystemState::port_led_writes>("port_led_writes"),
    system_field<&SystemState::system_led_writes>("system_led_writes"),
    system_field<&SystemState::forced_ack>("forced_ack"),
    Field{"port_led", 8, [](const State &s, int i) { return int64_t{s.system.port_led[i]}; },
          [](State &s, int i, int64_t v) { s.system.port_led[i] = static_cast<uint8_t>(v); }},
    Field{"system_led", 8, [](const State &s, int i) { return int64_t{s.system.system_led[i]}; },
          [](State &s, int i, int64_t v) { s.system.system_led[i] = static_cast<uint8_t>(v); }},
    port_field<&PortConfig::enable>("enable"),
    port_field<&PortConfig::detect_mode>("detect_mode"),
    port_field<&PortConfig::priority>("priority"),
    port_field<&PortConfig::limit_mode>("limit_mode"),
    port_field<&PortConfig::power_limit>("power_limit"),
    port_field<&PortConfig::power_up_mode>("power_up_mode"),
    port_field<&PortConfig::disconnect_type>("disconnect_type"),
    port_field<&PortConfig::resets>("resets"),
    port_field<&PortConfig::pair_mappings>("pair_mappings"),
    Field{"power_limit_mw", kSimPorts,
          [](const State &s, int i) { return int64_t{s.port_cfg[i].power_limit_mw()}; }, nullptr},
    device_field<&PortDevice::attached>("attached"),
    device_field<&PortDevice::pd_class>("pd_class"),
    device_field<&PortDevice::voltage_mv>("voltage_mv"),
    device_field<&PortDevice::current_ma>("current_ma"),
    device_field<&PortDevice::power_mw>("power_mw"),
    device_field<&PortDevice::power_status>("power_status"),
    device_field<&PortDevice::extended_pair>("extended_pair"),
    device_field<&PortDevice::auto_class>("auto_class"),
    device_field<&PortDevice::auto_class_mw>("auto_class_mw"),
    device_field<&PortDevice::alt_a_mw>("alt_a_mw"),
    device_field<&PortDevice::alt_b_mw>("alt_b_mw"),
    device_field<&PortDevice::reported_status>("reported_status"),
    device_field<&PortDevice::fault_type>("fault_type"),
    device_field<&PortDevice::mps_absent>("mps_absent"),
    device_field<&PortDevice::overload>("overload"),
    device_field<&PortDevice::short_current>("short_current"),
    device_field<&PortDevice::power_denied>("power_denied"),
    device_field<&PortDevice::invalid_signature>("invalid_signature"),
    Field{"power_managed", 0, [](const State &s, int) { return int64_t{s.power.managed}; },
          [](State &s, int, int64_t v) { s.power.managed = v != 0; }},
    // 0 no power asked for, 1 granted, 2 denied, 3 cut.
    Field{"power_verdict", kSimPorts,
          [](const State &s, int i) { return static_cast<int64_t>(s.power.port[i].verdict); },
          nullptr},
    Field{"allocation", kSimPorts,
          [](const State &s, int i) { return int64_t{s.power.port[i].allocation}; }, nullptr},
    Field{"power_losses", kSimPorts,
          [](const State &s, int i) { return int64_t{s.power.power_losses[i]}; }, nullptr},
};

const Field *find_field(const std::string &name)
{
    for (const auto &f : kFields) {
        if (name == f.name) {
            return &f;
        }
    }
    return nullptr;
}

struct FaultName {
    const char *name;
    FaultKind kind;
};

constexpr FaultName kFaultNames[] = {
    {"none", FaultKind::kNone},
    {"send-error", FaultKind::kSendError},
    {"recv-error", FaultKind::kRecvError},
    {"no-reply", FaultKind::kNoReply},
    {"bad-checksum", FaultKind::kBadChecksum},
    {"wrong-command", FaultKind::kWrongCommand},
    {"wrong-sequence", FaultKind::kWrongSequence},
    {"uart-byte-missing", FaultKind::kUartByteMissing},
    {"refuse-port", FaultKind::kRefusePort},
    {"name-port", FaultKind::kNamePort},
    {"boot-rom", FaultKind::kBootRom},
    {"stray-byte", FaultKind::kStrayByte},
    {"late-reply", FaultKind::kLateReply},
    {"stray-prefix", FaultKind::kStrayPrefix},
};

bool parse_int(const std::string &text, int64_t &out)
{
    if (text.empty()) {
        return false;
    }
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (end == nullptr || *end != '\0') {
        return false;
    }
    out = v;
    return true;
}

std::string error(const std::string &why)
{
    return "error " + why;
}

// "fault <kind> [code=N] [pos=N] [other=N] [count=N]"
std::string fault_command(Controller &c, const std::vector<std::string> &words, bool always)
{
    if (words.size() < 2) {
        return error("fault needs a kind");
    }
    Fault fault;
    bool known = false;
    for (const auto &n : kFaultNames) {
        if (words[1] == n.name) {
            fault.kind = n.kind;
            known = true;
        }
    }
    if (!known) {
        return error("unknown fault kind " + words[1]);
    }
    int64_t count = 1;
    for (size_t i = 2; i < words.size(); ++i) {
        const auto eq = words[i].find('=');
        int64_t v = 0;
        if (eq == std::string::npos || !parse_int(words[i].substr(eq + 1), v)) {
            return error("bad fault argument " + words[i]);
        }
        const std::string key = words[i].substr(0, eq);
        if (key == "code") {
            fault.code = static_cast<int32_t>(v);
        } else if (key == "pos") {
            fault.position = static_cast<int>(v);
        } else if (key == "other") {
            fault.other = static_cast<int>(v);
        } else if (key == "count") {
            count = v;
        } else {
            return error("bad fault argument " + words[i]);
        }
    }
    if (always) {
        c.fault_always(fault);
    } else {
        c.fault_next(fault, static_cast<int>(count));
    }
    return "ok";
}

// "get <field> [index]" and "set <field> [index] <value>"
std::string field_command(Controller &c, const std::vector<std::string> &words, bool set)
{
    const size_t args = set ? 2 : 1;
    if (words.size() < 2) {
        return error("which field?");
    }
    const Field *f = find_field(words[1]);
    if (f == nullptr) {
        return error("unknown field " + words[1]);
    }
    const size_t want = 1 + (f->count > 0 ? 1 : 0) + args;
    if (words.size() != want) {
        return error(f->count > 0 ? "field needs an index" : "field takes no index");
    }
    int64_t index = 0;
    if (f->count > 0 && (!parse_int(words[2], index) || index < 0 || index >= f->count)) {
        return error("bad index " + words[2]);
    }
    const int i = static_cast<int>(index);
    if (!set) {
        return std::to_string(f->get(c.state(), i));
    }
    int64_t value = 0;
    if (f->set == nullptr) {
        return error("field is read only");
    }
    if (!parse_int(words.back(), value)) {
        return error("bad value " + words.back());
    }
    f->set(c.state(), i, value);
    return "ok";
}

} // namespace

void WireLink::receive(const uint8_t *data, size_t len, uint64_t now_us, std::vector<uint8_t> &out)
{
    for (size_t i = 0; i < len; ++i) {
        if (have_ > 0 && now_us - last_us_ > kResyncGapUs) {
            have_ = 0;
            ++resyncs_;
        }
        last_us_ = now_us;
        partial_.data[have_++] = data[i];
        if (have_ == POE_MCU_FRAME_LEN) {
            have_ = 0;
            take_frame(now_us, out);
        }
    }
}

void WireLink::due(uint64_t now_us, std::vector<uint8_t> &out)
{
    size_t n = 0;
    for (; n < delayed_.size() && delayed_[n].due_us <= now_us; ++n) {
        out.insert(out.end(), delayed_[n].bytes.begin(), delayed_[n].bytes.end());
    }
    delayed_.erase(delayed_.begin(), delayed_.begin() + static_cast<std::ptrdiff_t>(n));
}

uint64_t WireLink::next_due_us() const
{
    return delayed_.empty() ? Controller::kNever : delayed_.front().due_us;
}

void WireLink::take_frame(uint64_t now_us, std::vector<uint8_t> &out)
{
    const Fault fault = controller_.take_request(partial_);
    // A reply held back from the request before goes out now, after this
    // request came in: the host, which gave up on it after its byte timeout,
    // finds it ahead of the reply it waits for.
    out.insert(out.end(), late_.begin(), late_.end());
    late_.clear();
    Frame reply;
    if (!controller_.reply(reply)) {
        return; // silent: a refused checksum, or a fault without a reply
    }
    const int n = reply_bytes_on_line(fault);
    if (fault.kind == FaultKind::kLateReply) {
        late_.assign(reply.data, reply.data + n);
        return;
    }
    std::vector<uint8_t> bytes;
    if (fault.kind == FaultKind::kStrayPrefix && fault.position > 0) {
        bytes.insert(bytes.end(), static_cast<size_t>(fault.position), kStrayByteValue);
    }
    bytes.insert(bytes.end(), reply.data, reply.data + n);
    if (fault.kind == FaultKind::kStrayByte) {
        bytes.push_back(kStrayByteValue);
    }
    const uint64_t delay_us = controller_.reply_delay_us();
    if (delay_us > 0) {
        // The delay is the same for every reply, so the due times ascend.
        delayed_.push_back(Held{now_us + delay_us, std::move(bytes)});
        return;
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::string control(Controller &c, const WireLink &link, const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    if (words.empty()) {
        return error("empty command");
    }
    const std::string &cmd = words[0];
    if (cmd == "ping") {
        return "pong";
    }
    if (cmd == "reset") {
        // A power cycle: the controller comes back with its reset bit set,
        // as after any reset, so that a host that polls its status sees it.
        c.reset();
        c.state().system.reset_since_query = true;
        return "ok";
    }
    if (cmd == "count") {
        return std::to_string(c.exchange_count());
    }
    if (cmd == "checksum-errors") {
        return std::to_string(c.checksum_errors());
    }
    if (cmd == "resyncs") {
        return std::to_string(link.resyncs());
    }
    if (cmd == "last") {
        int64_t k = 1;
        if (words.size() > 1 && !parse_int(words[1], k)) {
            return error("bad index " + words[1]);
        }
        const auto &ex = c.exchanges();
        if (k < 1 || static_cast<uint64_t>(k) > c.exchange_count()) {
            return error("no such exchange");
        }
        if (static_cast<size_t>(k) > ex.size()) {
            return error("exchange no longer kept (the record keeps the latest " +
                         std::to_string(ex.size()) + ")");
        }
        const Exchange &e = ex[ex.size() - static_cast<size_t>(k)];
        return hex(e.request) + " | " + (e.answered ? hex(e.reply) : std::string("-"));
    }
    if (cmd == "fault" || cmd == "fault-always") {
        return fault_command(c, words, cmd == "fault-always");
    }
    if (cmd == "clear-faults") {
        c.clear_faults();
        return "ok";
    }
    if (cmd == "get" || cmd == "set") {
        return field_command(c, words, cmd == "set");
    }
    if (cmd == "time") {
        return std::to_string(c.now_us() / 1000);
    }
    if (cmd == "advance") {
        int64_t ms = 0;
        if (words.size() != 2 || !parse_int(words[1], ms) || ms < 0) {
            return error("advance needs a time in ms");
        }
        c.advance_us(static_cast<uint64_t>(ms) * 1000);
        return "ok";
    }
    if (cmd == "reply-delay") {
        int64_t ms = 0;
        if (words.size() != 2 || !parse_int(words[1], ms) || ms < 0) {
            return error("reply-delay needs a time in ms");
        }
        c.set_reply_delay_us(static_cast<uint64_t>(ms) * 1000);
        return "ok";
    }
    if (cmd == "fields") {
        std::string all;
        for (const auto &f : kFields) {
            all += all.empty() ? "" : " ";
            all += f.name;
        }
        return all;
    }
    return error("unknown command " + cmd);
}

} // namespace poe::sim
