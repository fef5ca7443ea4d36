// The reasons of dark ports and the power a port may draw (reason.h).
#include "reason.h"

#include <iterator>
#include <vector>

#include "names.h"
#include "parse.h"
#include "table.h"

namespace poectl {
namespace {

// The PSE's allocation by class (IEEE 802.3 clauses 33 and 145), in mW.
constexpr uint32_t kClassPowerMw[] = {15400, 4000, 7000, 15400, 30000, 45000, 60000, 75000, 90000};

// The limit mode codes of the firmware this driver is written for: 1 holds
// a port to its power limit setting, every other code (0 at power-on) to
// its device's class. A firmware that counts otherwise changes this row.
constexpr int64_t kLimitModeByPortLimit = 1;

std::string watts(uint32_t mw)
{
    return watts_number(mw) + " W";
}

PortReason plain(std::string_view cause, std::string text)
{
    PortReason r;
    r.cause = cause;
    r.text = std::move(text);
    return r;
}

// What a port asks for, and from what: its power limit, or its class's
// allocation (a class the controller reports only while the port delivers).
struct Asked {
    std::optional<uint32_t> mw;
    std::string source; // "its power limit", "class 4"
};

Asked asked(const PortFacts &f)
{
    Asked a;
    if (!f.limit_mode) {
        return a;
    }
    if (limit_basis(*f.limit_mode) == LimitBasis::kPortLimit) {
        if (f.power_limit_mw && *f.power_limit_mw >= 0) {
            a.mw = static_cast<uint32_t>(*f.power_limit_mw);
            a.source = "its power limit";
        }
        return a;
    }
    a.mw = class_power_mw(f.pd_class);
    if (a.mw) {
        a.source = "class " + std::to_string(f.pd_class);
    }
    return a;
}

PortReason denied(const PortFacts &f)
{
    PortReason r = plain("denied", "denied: ");
    r.available_mw = f.available_mw;
    const Asked a = asked(f);
    r.asked_mw = a.mw;
    if (a.mw) {
        r.asks = "asks " + watts(*a.mw) + " (" + a.source + ")";
    } else if (!f.limit_mode) {
        r.asks = "its limit mode was not read";
    } else if (limit_basis(*f.limit_mode) == LimitBasis::kPortLimit) {
        r.asks = "its power limit was not read";
    } else {
        r.asks = "asks its class's allocation (class not reported while denied)";
    }
    r.text += r.asks + ", ";
    r.text += f.available_mw ? watts(*f.available_mw) + " available" : "available power not read";
    // More than the controller has left explains the denial; anything
    // else (a smaller ask, a higher priority holding the budget, a cause of
    // the firmware's own) the status reply does not tell.
    r.explained = a.mw && f.available_mw && *a.mw > *f.available_mw;
    if (!r.explained) {
        r.text += "; " + std::string(kNotReported);
    }
    return r;
}

PortReason fault(const PortFacts &f)
{
    const auto oper = static_cast<uint32_t>(f.state->oper_status);
    const int type = port_fault_type(oper, static_cast<uint32_t>(f.state->status_code));
    PortReason r = plain("fault", "fault: ");
    if (type < 0) {
        r.fault = "status code " + std::to_string(f.state->status_code);
        r.text += r.fault + "; " + std::string(kNotReported);
        return r;
    }
    r.fault = fault_name(type);
    r.text += r.fault;
    if (type != kOverloadFaultType) {
        return r;
    }
    // A cut port measures nothing: the draw that tripped it is gone from
    // the replies, and so is the class it was held to.
    const Asked a = asked(f);
    r.limit_mw = a.mw;
    if (a.mw) {
        r.text += ", draw above the " + watts(*a.mw) + " limit (" + a.source +
                  "); draw not reported by the controller";
    } else if (f.limit_mode && limit_basis(*f.limit_mode) == LimitBasis::kClass) {
        r.text += ", draw above its class's allocation; class and draw not reported by the "
                  "controller";
    } else {
        r.text += "; limit not read, draw not reported by the controller";
    }
    return r;
}

} // namespace

std::optional<uint32_t> class_power_mw(int32_t pd_class)
{
    if (pd_class < 0 || static_cast<size_t>(pd_class) >= std::size(kClassPowerMw)) {
        return std::nullopt;
    }
    return kClassPowerMw[pd_class];
}

LimitBasis limit_basis(int64_t limit_mode)
{
    return limit_mode == kLimitModeByPortLimit ? LimitBasis::kPortLimit : LimitBasis::kClass;
}

std::optional<uint32_t> max_draw_mw(const std::optional<int64_t> &limit_mode,
                                    const std::optional<int64_t> &power_limit_mw, int32_t pd_class)
{
    if (!limit_mode) {
        return std::nullopt;
    }
    if (limit_basis(*limit_mode) == LimitBasis::kPortLimit) {
        if (!power_limit_mw || *power_limit_mw < 0) {
            return std::nullopt;
        }
        return static_cast<uint32_t>(*power_limit_mw);
    }
    return class_power_mw(pd_class);
}

std::optional<PortReason> port_reason(const PortFacts &f)
{
    if (f.controller_silent) {
        return plain("no-answer", "the controller is not answering");
    }
    if (!f.state) {
        return plain("not-read", "the port's status was not read");
    }
    switch (f.state->oper_status) {
    case kPortDelivering:
        return std::nullopt;
    case kPortDisabled:
        if (f.enable && *f.enable == 0) {
            return plain("disabled", "disabled by the operator");
        }
        if (!f.enable) {
            return plain("disabled", "disabled; its enable setting was not read");
        }
        // Enabled, and yet the controller holds it off.
        return plain("not-reported", "disabled although enabled; " + std::string(kNotReported));
    case kPortSearching:
        return plain("searching", "searching, no device seen");
    case kPortDenied:
        return denied(f);
    case kPortTest:
        return plain("test", "in test mode");
    case kPortFault:
    case kPortOtherFault:
        return fault(f);
    default:
        break;
    }
    return plain("not-reported", std::string(kNotReported));
}

json::Value reason_json(const std::optional<PortReason> &reason)
{
    if (!reason) {
        return json::Value();
    }
    json::Value v = json::Value::object();
    v.set("cause", reason->cause);
    v.set("text", reason->text);
    if (reason->cause == "denied") {
        v.set("asked_mw", reason->asked_mw ? json::Value(*reason->asked_mw) : json::Value());
        v.set("available_mw",
              reason->available_mw ? json::Value(*reason->available_mw) : json::Value());
    } else if (reason->cause == "fault") {
        v.set("fault", reason->fault);
        v.set("limit_mw", reason->limit_mw ? json::Value(*reason->limit_mw) : json::Value());
    }
    return v;
}

std::string reasons_text(const std::map<unsigned, std::optional<PortReason>> &reasons)
{
    std::vector<std::pair<std::string, PortSet>> rows;
    for (const auto &[port, reason] : reasons) {
        if (!reason) {
            continue;
        }
        auto it = rows.begin();
        while (it != rows.end() && it->first != reason->text) {
            ++it;
        }
        if (it == rows.end()) {
            rows.emplace_back(reason->text, PortSet{});
            it = rows.end() - 1;
        }
        it->second.add(port);
    }
    if (rows.empty()) {
        return "";
    }
    TextTable t({{"Ports", true}, {"Not delivering", true}});
    for (const auto &[text, ports] : rows) {
        t.add({format_ports(ports), text});
    }
    // Appended piece by piece: GCC 12's -Wrestrict misreads "\n" + string
    // at -O2.
    std::string out(1, '\n');
    out += t.render();
    return out;
}

std::string watts_number(uint32_t mw)
{
    const uint64_t tenths = (static_cast<uint64_t>(mw) + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

} // namespace poectl
