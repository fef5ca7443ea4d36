/*
 * Turns the monitor's snapshot and the agent's saved state into the rows a GET is answered with,
 * and a SET's OID and value into a request or an SNMP error. It also adds controller counter
 * readings to 32-bit totals, decides which changes are worth a notification, and writes and reads
 * the text of the state file. Apart from the counters handed to it and the memory kept in
 * Notifier, the code works on its arguments alone and sends nothing itself. Ports are 0-based here
 * and 1-based in OIDs, so conversions add or subtract one at the OID boundary.
 */
#include "pse_mib.h"

#include <algorithm>
#include <stdexcept>

#include "input_file.h"
#include "names.h"
#include "priority.h"

namespace poed {
namespace {

using poectl::monitor::kMaxPorts;
using poectl::monitor::Link;
using poectl::monitor::Snapshot;

// operStatus (the driver's port state) to pethPsePortDetectionStatus:
// disabled 1, searching 2, deliveringPower 3, fault 4, test 5, otherFault 6.
// A port denied power for want of budget is searching: it has a valid
// device and is powered as soon as the budget has room (its denials count
// in pethPsePortPowerDeniedCounter).
constexpr int32_t kDetectionOfOper[] = {
    1, // disabled
    2, // searching
    2, // denied
    3, // delivering
    5, // test
    4, // fault
    6, // other fault
};

// pethMainPseOperStatus.
constexpr int32_t kOn = 1;
constexpr int32_t kOff = 2;
constexpr int32_t kFaulty = 3;
// pethPsePortPowerPairs: signal 1.
constexpr int32_t kSignalPairs = 1;
// pethPsePortPowerClassifications: class0 1 .. class4 5.
constexpr int32_t kHighestClass = 4;

Value integer(int64_t v)
{
    return Value{Syntax::kInteger, v, {}};
}
Value gauge(uint32_t v)
{
    return Value{Syntax::kGauge, v, {}};
}
Value counter(uint32_t v)
{
    return Value{Syntax::kCounter, v, {}};
}

// Works on a copy, so the shared entry prefixes stay as they are.
Oid with(const Oid &base, std::initializer_list<uint32_t> tail)
{
    Oid o = base;
    o.insert(o.end(), tail);
    return o;
}

// Masks to the low four bits, so state_text can pass a whole byte for its second digit: 0x4a gives
// '4' from the shifted value and 'a' from the byte itself.
char hex_digit(unsigned v)
{
    return "0123456789abcdef"[v & 15];
}

// Accepts just the lower-case digits that hex_digit writes; -1 marks everything else, upper case
// included.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

// Compares number by number, and a prefix sorts before its extensions: 1.3 comes before 1.3.0, and
// 1.3.9 before 1.3.10.
bool oid_less(const Oid &a, const Oid &b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// The size test must come first: it keeps std::equal from reading past the end of a shorter oid.
// An OID counts as starting with itself.
bool oid_starts_with(const Oid &oid, const Oid &prefix)
{
    return oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

std::string oid_text(const Oid &oid)
{
    std::string s;
    for (const uint32_t n : oid) {
        s += '.';
        s += std::to_string(n);
    }
    return s;
}

// A reading below the last one is taken as a count begun again from zero, so it is added whole:
// after last 250, a reading of 255 adds 5, but a reading of 3 adds 3.
bool accumulate(PortCounters &c, const uint32_t reading[5])
{
    bool changed = false;
    for (int i = 0; i < 5; ++i) {
        const uint32_t add = reading[i] >= c.last[i] ? reading[i] - c.last[i] : reading[i];
        c.total[i] += add; // wraps at 2^32, as Counter32
        // A fall to zero adds nothing and still counts as a change, because last has moved: from
        // last 7, a reading of 0 gives add 0 but returns true.
        changed = changed || add != 0 || c.last[i] != reading[i];
        c.last[i] = reading[i];
    }
    return changed;
}

// Keeps the totals and forgets the last readings, for a source known to have started over. Without
// it, a new count that has already passed the old one would be added short: last 4 and a new
// reading of 6 would add 2 instead of 6.
void restart_from_zero(PortCounters &c)
{
    for (uint32_t &l : c.last) {
        l = 0;
    }
}

// A state beyond the table reads as otherFault (6), so an unexpected code never indexes past its
// end.
int32_t detection_status(uint32_t oper)
{
    return oper < std::size(kDetectionOfOper) ? kDetectionOfOper[oper] : 6;
}

// Sums in milliwatts and divides once, so fractions of a watt on several ports are not lost: two
// ports at 1500 mW give 3 W, not 2. Ports that were not read or are not delivering add nothing,
// whatever power_mw they hold.
uint32_t consumption_w(const Snapshot &known)
{
    uint64_t mw = 0;
    for (unsigned p = 0; p < known.port_count && p < kMaxPorts; ++p) {
        if (known.port[p].state_read && known.port[p].oper == poectl::kPortDelivering) {
            mw += known.port[p].power_mw;
        }
    }
    return static_cast<uint32_t>(mw / 1000);
}

uint32_t budget_w(const Snapshot &known)
{
    return known.budget_mw / 1000;
}

// The link is tested first, since the other fields say nothing current while the controller does
// not answer. A budget not read yet counts as on; off needs a budget that was read and is zero.
int32_t main_oper_status(const Snapshot &known)
{
    if (known.link != Link::kUp) {
        return kFaulty;
    }
    return known.power_read && known.budget_mw == 0 ? kOff : kOn;
}

namespace {

// The manager's text, else the label poe.conf gives the port (in.names is
// 0-based, like p).
std::string port_type(const MibInputs &in, unsigned p)
{
    // Without a name list the stored text is returned even when empty, which also keeps the lookup
    // below from dereferencing a null pointer.
    if (!in.state->type[p].empty() || in.names == nullptr) {
        return in.state->type[p];
    }
    const poectl::PortName *n = poectl::find_port_name(*in.names, p);
    return n != nullptr ? n->label : std::string();
}

} // namespace

// Builds the whole table afresh from known, state and settings; known and state must not be null.
// A row whose value is not known yet is left out rather than filled with a guess, so the number of
// rows can differ from one call to the next.
std::vector<Instance> build_instances(const MibInputs &in)
{
    const Snapshot &k = *in.known;
    const AgentState &st = *in.state;
    std::vector<Instance> out;
    const unsigned n = std::min<unsigned>(k.port_count, kMaxPorts);
    // Twelve columns a port and some room for the five rows at the end; only a hint, the vector
    // grows if more are added.
    out.reserve(n * 12 + 8);
    // Column by column, each column's rows in port order: the OID order.
    for (uint32_t col = kAdminEnable; col <= kShortCounter; ++col) {
        for (unsigned p = 0; p < n; ++p) {
            const poectl::monitor::PortSnapshot &ps = k.port[p];
            const PortSettings &set = in.settings[p];
            Value v;
            switch (col) {
            case kAdminEnable: {
                // The controller reports a port switched off as disabled;
                // an enable set through SNMP shows before the next poll.
                if (!ps.state_read && !set.enable_set) {
                    // Here continue moves on to the next port and skips the push_back below the
                    // switch, while break leads to it.
                    continue;
                }
                // Every state but 0 counts as enabled, so a port that is searching, denied or at
                // fault still shows kTrue.
                const bool on = set.enable_set ? *set.enable_set : ps.oper != 0;
                v = integer(on ? kTrue : kFalse);
                break;
            }
            case kPowerPairsControlAbility:
                v = integer(kFalse);
                break;
            case kPowerPairs:
                v = integer(kSignalPairs);
                break;
            case kDetectionStatus:
                if (!ps.state_read) {
                    continue;
                }
                v = integer(detection_status(ps.oper));
                break;
            case kPowerPriority:
                if (!set.priority_code) {
                    continue;
                }
                v = integer(poectl::priority_of_code(*set.priority_code).mib_value);
                break;
            case kType:
                v = Value{Syntax::kString, 0, port_type(in, p)};
                break;
            case kPowerClassifications:
                // Known while the port delivers; the MIB's classes stop at 4,
                // and the 802.3bt classes 5 to 8 are reported as class4.
                if (!ps.state_read || ps.oper != poectl::kPortDelivering || ps.pd_class < 0) {
                    continue;
                }
                // Class 0 gives 1, class 4 gives 5, and class 6 is capped to 4 and gives 5 as
                // well.
                v = integer(1 + std::min<int32_t>(ps.pd_class, kHighestClass));
                break;
            default: {
                int i = 0;
                // The search has no other stop than a match, so a column without a case of its own
                // must be in kCounterColumns. Its position there is also its index in total.
                while (kCounterColumns[i] != col) {
                    ++i;
                }
                v = counter(st.counters[p].total[i]);
                break;
            }
            }
            out.push_back(Instance{with(kPsePortEntry, {col, kGroup, p + 1}), v});
        }
    }
    // These rows come after the port table and in this sequence to keep the OID order; a new row
    // belongs at its sorted place, not simply at the end.
    out.push_back(Instance{with(kMainPseEntry, {kMainPower, kGroup}), gauge(budget_w(k))});
    out.push_back(
        Instance{with(kMainPseEntry, {kMainOperStatus, kGroup}), integer(main_oper_status(k))});
    out.push_back(
        Instance{with(kMainPseEntry, {kMainConsumptionPower, kGroup}), gauge(consumption_w(k))});
    out.push_back(
        Instance{with(kMainPseEntry, {kMainUsageThreshold, kGroup}), integer(st.usage_threshold)});
    out.push_back(Instance{with(kNotificationControlEntry, {kNotificationControlEnable, kGroup}),
                           integer(st.notifications ? kTrue : kFalse)});
    return out;
}

// Only checks and translates: nothing is changed here, and the caller carries out the request. The
// first failing test decides the error, in the order column, row, type, length or value, so a
// wrong type on a port that does not exist is answered with kNoCreation.
SetCheck check_set(const Oid &oid, const Value &value, unsigned port_count)
{
    SetCheck c;
    // Returns c as filled so far: a failure after the row test already carries a port, so error
    // has to be looked at before request.
    const auto fail = [&](SetError e) {
        c.error = e;
        return c;
    };
    const auto truth = [&]() -> std::optional<bool> {
        if (value.number == kTrue || value.number == kFalse) {
            return value.number == kTrue;
        }
        return std::nullopt;
    };
    if (oid_starts_with(oid, kPsePortEntry) && oid.size() > kPsePortEntry.size()) {
        const uint32_t col = oid[kPsePortEntry.size()];
        const bool writable = col == kAdminEnable || col == kPowerPriority || col == kType;
        if (!writable) {
            // The index columns, the read-only ones and PowerPairs: this
            // PSE cannot choose the pairs it powers.
            return fail(SetError::kNotWritable);
        }
        // Exactly three numbers must follow the entry: column, group and port. The size is tested
        // first so that the reads after it stay inside the OID. With port_count 8, index 8 passes
        // while 0 and 9 fail.
        const bool row =
            oid.size() == kPsePortEntry.size() + 3 && oid[kPsePortEntry.size() + 1] == kGroup &&
            oid[kPsePortEntry.size() + 2] >= 1 && oid[kPsePortEntry.size() + 2] <= port_count;
        if (!row) {
            return fail(SetError::kNoCreation);
        }
        c.request.port = oid[kPsePortEntry.size() + 2] - 1;
        if (col == kType) {
            if (value.syntax != Syntax::kString) {
                return fail(SetError::kWrongType);
            }
            if (value.text.size() > kMaxTypeLength) {
                return fail(SetError::kWrongLength);
            }
            c.request.target = SetTarget::kType;
            c.request.text = value.text;
            return c;
        }
        if (value.syntax != Syntax::kInteger) {
            return fail(SetError::kWrongType);
        }
        if (col == kAdminEnable) {
            const auto on = truth();
            if (!on) {
                return fail(SetError::kWrongValue);
            }
            c.request.target = SetTarget::kAdminEnable;
            c.request.number = *on ? 1 : 0;
            return c;
        }
        // The range is tested before the cast because cutting to 32 bits could turn a bad value
        // into a valid one: 4294967297 would become 1.
        const auto row_of = value.number >= 0 && value.number <= UINT32_MAX
                                ? poectl::priority_by_mib_value(static_cast<uint32_t>(value.number))
                                : std::nullopt;
        if (!row_of) {
            return fail(SetError::kWrongValue);
        }
        c.request.target = SetTarget::kPriority;
        // The request carries the driver's code, not the MIB's number; build_instances translates
        // the other way.
        c.request.number = row_of->code;
        return c;
    }
    const bool main = oid_starts_with(oid, kMainPseEntry) && oid.size() > kMainPseEntry.size();
    const bool control = oid_starts_with(oid, kNotificationControlEntry) &&
                         oid.size() > kNotificationControlEntry.size();
    if (!main && !control) {
        return fail(SetError::kNotWritable);
    }
    // Exactly one of the two flags is true from here on, so the one test of main picks the entry
    // and, further down, the target.
    const Oid &entry = main ? kMainPseEntry : kNotificationControlEntry;
    const uint32_t col = oid[entry.size()];
    if ((main && col != kMainUsageThreshold) || (control && col != kNotificationControlEnable)) {
        return fail(SetError::kNotWritable);
    }
    // These rows have no port index: just the column and the group follow the entry.
    if (oid.size() != entry.size() + 2 || oid[entry.size() + 1] != kGroup) {
        return fail(SetError::kNoCreation);
    }
    if (value.syntax != Syntax::kInteger) {
        return fail(SetError::kWrongType);
    }
    if (main) {
        // The same range as parse_state accepts; a wider one would let a threshold be saved that
        // the next start refuses to load.
        if (value.number < 1 || value.number > 99) {
            return fail(SetError::kWrongValue);
        }
        c.request.target = SetTarget::kThreshold;
        c.request.number = value.number;
        return c;
    }
    const auto on = truth();
    if (!on) {
        return fail(SetError::kWrongValue);
    }
    c.request.target = SetTarget::kNotifications;
    c.request.number = *on ? 1 : 0;
    return c;
}

// Compares with the state last told, or first seen, not with the previous poll's. The first sight
// is recorded silently unless announce_first is set and the state is on. A port told on that goes
// off and comes back within the hold causes no message; if it is still off at the first step after
// the hold, off is told then. now_ms must not run backwards, since the unsigned difference would
// wrap.
bool Notifier::decide(Tracked &t, bool s, uint64_t now_ms, bool announce_first)
{
    if (!t.known) {
        t.known = true;
        t.sent_state = s;
        if (announce_first && s) {
            t.have_sent = true;
            t.sent_ms = now_ms;
            return true;
        }
        return false;
    }
    if (s == t.sent_state) {
        return false;
    }
    // Until something has been sent, sent_ms holds no real time, so the first change is told at
    // once. sent_state is left alone when holding back, which is what makes the next step try
    // again.
    if (t.have_sent && now_ms - t.sent_ms < kNotifyHoldMs) {
        return false; // held back: told when the hold ends, if still so
    }
    t.sent_state = s;
    t.have_sent = true;
    t.sent_ms = now_ms;
    return true;
}

// Answers with the previous state when there is no usable budget or the use sits exactly on the
// threshold, so neither case causes a notification.
bool Notifier::usage_state(const Snapshot &known, unsigned threshold, bool previous) const
{
    if (!known.power_read || known.budget_mw == 0) {
        return previous;
    }
    // In mW, as the readings are: the watts served are rounded down.
    uint64_t used = 0;
    for (unsigned p = 0; p < known.port_count && p < kMaxPorts; ++p) {
        if (known.port[p].state_read && known.port[p].oper == poectl::kPortDelivering) {
            used += known.port[p].power_mw;
        }
    }
    // Both sides are scaled by 100 instead of dividing, so nothing is rounded. With a budget of
    // 100000 mW and a threshold of 90 the limit is 9000000: 90001 mW is over, 89999 mW is under,
    // and 90000 mW keeps the previous state.
    const uint64_t limit = static_cast<uint64_t>(known.budget_mw) * threshold;
    if (used * 100 > limit) {
        return true;
    }
    if (used * 100 < limit) {
        return false;
    }
    return previous;
}

std::vector<Notification> Notifier::step(const Snapshot &known, uint64_t now_ms,
                                         unsigned threshold_percent)
{
    std::vector<Notification> out;
    // Returning here leaves the tracked states untouched, so a port that changed during the outage
    // is told once the link is up again.
    if (known.link != Link::kUp) {
        return out; // nothing is known of the ports while it does not answer
    }
    for (unsigned p = 0; p < known.port_count && p < kMaxPorts; ++p) {
        const poectl::monitor::PortSnapshot &ps = known.port[p];
        if (!ps.state_read) {
            continue;
        }
        const bool on = ps.oper == poectl::kPortDelivering;
        // Ports already delivering at the first step are not announced; only later changes are.
        // Off means any state but delivering, and the varbind tells which: a port at fault sends
        // 4.
        if (decide(port_[p], on, now_ms, false)) {
            Notification n;
            n.trap = kPortOnOffNotification;
            n.varbinds.push_back(Instance{with(kPsePortEntry, {kDetectionStatus, kGroup, p + 1}),
                                          integer(detection_status(ps.oper))});
            // The log text uses the 0-based port while the varbind's index is one higher: "port 0
            // on" goes with index 1.
            n.what = "port " + std::to_string(p) + (on ? " on" : " off");
            out.push_back(std::move(n));
        }
    }
    usage_now_ = usage_state(known, threshold_percent, usage_now_);
    // Unlike the ports, use that is already above the threshold at the first sight is announced.
    if (known.power_read && decide(usage_, usage_now_, now_ms, true)) {
        Notification n;
        n.trap = usage_now_ ? kUsageOnNotification : kUsageOffNotification;
        n.varbinds.push_back(Instance{with(kMainPseEntry, {kMainConsumptionPower, kGroup}),
                                      gauge(consumption_w(known))});
        n.what = std::string("usage ") + (usage_now_ ? "on" : "off");
        out.push_back(std::move(n));
    }
    started_ = true;
    return out;
}

std::string state_text(const AgentState &s, unsigned port_count)
{
    std::string out = "# poed's SNMP state: written by the agent, read at its start.\n";
    // Appended piece by piece: GCC 12's -Wrestrict misreads "x" + string.
    const auto line = [&out](std::initializer_list<std::string_view> words) {
        for (const std::string_view w : words) {
            out += w;
        }
    };
    // The views point into temporary strings, which live until the end of this call; line must
    // therefore copy them at once and keep none.
    line({"usage_threshold ", std::to_string(s.usage_threshold), "\n"});
    line({"notifications ", s.notifications ? "on" : "off", "\n"});
    for (unsigned p = 0; p < port_count && p < kMaxPorts; ++p) {
        line({"counters ", std::to_string(p)});
        for (int i = 0; i < 5; ++i) {
            // The last reading is saved beside the total so that counting goes on across a restart
            // of the daemon: from 12/4, a first reading of 6 adds 2 and makes 14.
            line({" ", std::to_string(s.counters[p].total[i]), "/",
                  std::to_string(s.counters[p].last[i])});
        }
        out += '\n';
        // Written in hex because parse_state splits at spaces and newlines, which the text may
        // contain: "a b" becomes 612062. An empty text gets no line, since the parser wants three
        // words.
        if (!s.type[p].empty()) {
            line({"type ", std::to_string(p), " "});
            for (const char ch : s.type[p]) {
                const auto u = static_cast<unsigned char>(ch);
                out += hex_digit(u >> 4);
                out += hex_digit(u);
            }
            out += "\n";
        }
    }
    return out;
}

// Settings without a line keep their defaults, and of repeated lines the last one wins. A single
// bad line throws, and no partial state is returned. port_count must be from 1 to kMaxPorts, as
// port_count - 1 is the highest port accepted.
AgentState parse_state(std::string_view text, const std::string &name, unsigned port_count)
{
    AgentState s;
    unsigned n = 0;
    // The digit test refuses signs and blanks that stoull would take, and ten digits, enough for
    // UINT32_MAX, cannot overflow 64 bits.
    const auto number = [&](std::string_view w, uint64_t max) -> uint64_t {
        if (w.empty() || w.size() > 10 || w.find_first_not_of("0123456789") != w.npos) {
            throw std::runtime_error("bad number '" + poectl::printable(w) + "'");
        }
        const uint64_t v = std::stoull(std::string(w));
        if (v > max) {
            throw std::runtime_error(std::string(w) + " is out of range");
        }
        return v;
    };
    while (!text.empty()) {
        ++n;
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline is still read; emptying text then ends the loop.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string_view> w;
        for (size_t i = 0; i < line.size();) {
            // The min turns "no more spaces" into the end of the line, and the test below drops
            // the empty words between repeated spaces.
            const size_t e = std::min(line.find(' ', i), line.size());
            if (e > i) {
                w.push_back(line.substr(i, e - i));
            }
            i = e + 1;
        }
        try {
            if (w.size() == 2 && w[0] == "usage_threshold") {
                // number checks only the upper bound, so zero needs the test that follows.
                s.usage_threshold = static_cast<unsigned>(number(w[1], 99));
                if (s.usage_threshold == 0) {
                    throw std::runtime_error("the threshold is 1 to 99");
                }
            } else if (w.size() == 2 && w[0] == "notifications" &&
                       (w[1] == "on" || w[1] == "off")) {
                s.notifications = w[1] == "on";
            } else if (w.size() == 7 && w[0] == "counters") {
                const auto p = static_cast<unsigned>(number(w[1], port_count - 1));
                for (int i = 0; i < 5; ++i) {
                    const size_t slash = w[2 + i].find('/');
                    if (slash == std::string_view::npos) {
                        throw std::runtime_error("write TOTAL/LAST");
                    }
                    s.counters[p].total[i] =
                        static_cast<uint32_t>(number(w[2 + i].substr(0, slash), UINT32_MAX));
                    // With nothing after the slash, or with a second slash, number throws, so
                    // "12/" and "1/2/3" are both refused.
                    s.counters[p].last[i] =
                        static_cast<uint32_t>(number(w[2 + i].substr(slash + 1), UINT32_MAX));
                }
            } else if (w.size() == 3 && w[0] == "type") {
                const auto p = static_cast<unsigned>(number(w[1], port_count - 1));
                const std::string_view h = w[2];
                // An even length is required before the loop, which reads two digits at a time.
                if (h.size() % 2 != 0 || h.size() > 2 * kMaxTypeLength) {
                    throw std::runtime_error("bad hex string");
                }
                std::string t;
                for (size_t i = 0; i < h.size(); i += 2) {
                    const int hi = hex_value(h[i]);
                    const int lo = hex_value(h[i + 1]);
                    if (hi < 0 || lo < 0) {
                        throw std::runtime_error("bad hex string");
                    }
                    t += static_cast<char>(hi * 16 + lo);
                }
                s.type[p] = t;
            } else {
                // Known words with the wrong number of values end here too, such as a counters
                // line with four pairs.
                throw std::runtime_error("unknown line '" + poectl::printable(line) + "'");
            }
        } catch (const std::exception &e) {
            // Puts the file name and line number, counted from 1 with comments and blank lines
            // included, before every message thrown above.
            throw std::runtime_error(name + ":" + std::to_string(n) + ": " + e.what());
        }
    }
    return s;
}

} // namespace poed
