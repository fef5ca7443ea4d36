// The monitor's event engine, its event lines, its clocks and its
// node_exporter textfile: everything of the monitor that needs no back end.
#include <time.h>

#include <chrono>
#include <cstdio>

#include "monitor.h"

#include <cstdlib>

#include <unistd.h>

#include <sys/stat.h>
#include "names.h"

namespace poectl::monitor {
namespace {

// Pairs an event kind with the word event_name gives for it. The view points at a string literal,
// so it stays valid for the whole run.
struct EventRow {
    EventKind kind;
    std::string_view name;
};
// Searched by kind, not indexed by it, so the order of rows is free. A kind added to the enum
// needs a row here, or its JSON line carries "unknown" as the event.
constexpr EventRow kEventNames[] = {
    {EventKind::kDelivering, "delivering"}, {EventKind::kStopped, "stopped"},
    {EventKind::kDenied, "denied"},         {EventKind::kFault, "fault"},
    {EventKind::kPowerHigh, "power-high"},  {EventKind::kPowerNormal, "power-normal"},
    {EventKind::kReset, "reset"},           {EventKind::kLinkLost, "link-lost"},
    {EventKind::kLinkBack, "link-back"},    {EventKind::kRestored, "restored"},
    {EventKind::kCleared, "cleared"},       {EventKind::kBudget, "budget"},
};

// "25.5 W": mW rounded to a tenth of a watt.
std::string watts(uint32_t mw)
{
    // Adding 50 rounds to the nearest tenth: 25450 mW gives 25500 / 100 = 255 and "25.5 W", while
    // 25449 gives 254 and "25.4 W". The widening keeps the addition from wrapping at the top of
    // the 32-bit range.
    const uint64_t tenths = (static_cast<uint64_t>(mw) + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " W";
}

// A value in base units with up to three decimals: "25.5", "0.3", "54".
std::string milli(uint64_t v)
{
    // Integer arithmetic throughout, so that no floating-point rounding reaches the metrics. One
    // function serves mW, mA and mV alike, since each is a thousandth of the unit printed.
    std::string out = std::to_string(v / 1000);
    uint64_t frac = v % 1000;
    // 25500 leaves 500, which prints as ".500" and is trimmed to ".5"; 5 prints as ".005" and
    // keeps its zeros, because only trailing ones go. The trimming needs no length check: frac is
    // not 0 here, so a nonzero digit stops it before the point. A whole value skips the block and
    // gets no point at all.
    if (frac != 0) {
        char buf[8];
        std::snprintf(buf, sizeof(buf), ".%03u", static_cast<unsigned>(frac));
        std::string f = buf;
        while (f.back() == '0') {
            f.pop_back();
        }
        out += f;
    }
    return out;
}

// Turns the back end's monotonic milliseconds into UTC stamps by remembering one moment on both
// clocks and measuring every stamp from it.
class HostClock final : public Clock {
  public:
    explicit HostClock(Backend &b) : b_(b) {}
    uint64_t now_ms() override
    {
        // Not a plain getter: each call takes a new pair, so a change of the host's wall clock
        // shows in the stamps from the next poll on. A call between two stamps of the same poll
        // would move the base they share.
        pair();
        return mono_ms_;
    }
    void wait_ms(uint64_t ms) override
    {
        b_.wait_ms(ms);
    }
    // The wall clock at the event: the monotonic time only orders polls.
    // The two clocks are paired once a poll (at now_ms), so that the stamps
    // of one poll follow its monotonic times and never run backwards, as
    // two readings of the wall clock taken apart could.
    std::string stamp(uint64_t ms) override
    {
        // A stamp asked for before the first now_ms has no pair to measure from, so one is taken
        // here.
        if (!paired_) {
            pair();
        }
        // Signed, because the event may lie before the pair as well as after it. With the pair at
        // monotonic 5000 and a time of 4800 the offset is -200, and the stamp is 200 ms before the
        // paired wall time; an unsigned difference would wrap.
        const int64_t offset = static_cast<int64_t>(ms) - static_cast<int64_t>(mono_ms_);
        const auto since = wall_ms_ + offset;
        const time_t secs = static_cast<time_t>(since / 1000);
        struct tm tm_utc {};
        gmtime_r(&secs, &tm_utc);
        // Room for seven ints of up to 11 characters each, the separators and the terminator, so
        // that no field value can cut the stamp short.
        char buf[96];
        std::snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                      tm_utc.tm_year + 1900, tm_utc.tm_mon + 1, tm_utc.tm_mday, tm_utc.tm_hour,
                      tm_utc.tm_min, tm_utc.tm_sec, static_cast<int>(since % 1000));
        return buf;
    }

  private:
    void pair()
    {
        // The two readings are taken back to back: whatever time passes between them becomes a
        // constant error in every stamp made from this pair.
        mono_ms_ = b_.now_ms();
        wall_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        paired_ = true;
    }

    // Held by reference and not owned: the back end must outlive the clock. The same goes for
    // SimClock.
    Backend &b_;
    bool paired_ = false;
    // mono_ms_ and wall_ms_ describe the same moment and are only set together, in pair.
    uint64_t mono_ms_ = 0;
    int64_t wall_ms_ = 0;
};

// Needs no pairing: the back end's time is itself what is printed, so the same ms gives the same
// stamp whenever it is asked for.
class SimClock final : public Clock {
  public:
    explicit SimClock(Backend &b) : b_(b) {}
    uint64_t now_ms() override
    {
        return b_.now_ms();
    }
    void wait_ms(uint64_t ms) override
    {
        b_.wait_ms(ms);
    }
    std::string stamp(uint64_t ms) override
    {
        char buf[32];
        // The remainder is padded to three digits: 12000 prints as "+12.000" and 12005 as
        // "+12.005".
        std::snprintf(buf, sizeof(buf), "+%llu.%03u", static_cast<unsigned long long>(ms / 1000),
                      static_cast<unsigned>(ms % 1000));
        return buf;
    }

  private:
    Backend &b_;
};

} // namespace

// A linear search over a dozen rows. The fallback is reached only by a kind that has no row in
// kEventNames.
std::string_view event_name(EventKind kind)
{
    for (const EventRow &r : kEventNames) {
        if (r.kind == kind) {
            return r.name;
        }
    }
    return "unknown";
}

std::string fault_name(uint32_t status_code)
{
    const int type = fault_type_of_code(status_code);
    // A code that maps to no fault type is shown by its number, so the event still tells what the
    // controller reported. The qualified call is needed: an unqualified fault_name would find this
    // function and recurse.
    return type < 0 ? "status code " + std::to_string(status_code) : poectl::fault_name(type);
}

// Works in a fixed order: link, reset, ports, budget, power share. Events leave in that order, so
// a reset comes before the ports it took down. Each part compares the snapshot with the stored
// state first and overwrites that state afterwards; swapping the two would hide the change. Call
// it once for each poll, in time order.
std::vector<Event> EventEngine::step(const Snapshot &s)
{
    std::vector<Event> out;
    // Returns a reference into out so that the caller can fill in the details. The next add may
    // reallocate the vector, so a reference must not be used past it.
    const auto add = [&](EventKind kind, int port = -1) -> Event & {
        Event e;
        e.time_ms = s.time_ms;
        e.kind = kind;
        e.port = port;
        out.push_back(std::move(e));
        return out.back();
    };
    const bool first = !started_;
    started_ = true;
    // Nothing else in the snapshot is looked at without an answer. The stored port states, budget
    // and settings stay as they were, so the first answered poll after an outage is compared with
    // the last one before it, and a port that changed meanwhile is reported then. A long outage
    // gives one event, since link_ is already kLost on the polls that follow.
    if (s.link == Link::kLost) {
        if (link_ != Link::kLost) {
            add(EventKind::kLinkLost);
        }
        link_ = Link::kLost;
        return out;
    }
    if (link_ == Link::kLost && !first) {
        add(EventKind::kLinkBack);
    }
    // A settings read of every port: whether each is at every power-on
    // default, and whether any is configured beyond its enable.
    const unsigned ports = s.port_count < kMaxPorts ? s.port_count : kMaxPorts;
    // Stays true only if each port's settings were read in this poll; a read of a few ports proves
    // nothing about the rest. Starting from ports > 0 keeps a snapshot without ports from passing
    // as a complete read.
    bool settings_read = ports > 0;
    bool all_default = true;
    bool configured = false;
    for (unsigned p = 0; p < ports; ++p) {
        const PortSnapshot &ps = s.port[p];
        settings_read = settings_read && ps.settings_read;
        // Both conditions are needed. If an operator disables every port while one still has a
        // priority set, that port is configured, all_default turns false and no reset is reported.
        all_default = all_default && ps.enable == 0 && !ps.configured;
        configured = configured || ps.configured;
    }
    // Taken after a possible link-back event, so that a larger size below means exactly that the
    // chain added a reset.
    const size_t before = out.size();
    // One reset is reported a poll at most, under the first sign that applies, with direct signs
    // ahead of those inferred from lost values. The boot ROM counts only on entering it: a
    // controller that stays there does not add a boot-rom event at each poll.
    if (s.link == Link::kBootRom && link_ != Link::kBootRom) {
        add(EventKind::kReset).detail = "boot-rom";
    } else if (s.reset_indicated) {
        add(EventKind::kReset).detail = "status-reply";
    } else if (s.power_read && budget_mw_ != 0 && s.budget_mw == 0) {
        // The controller forgot the budget init gave it: it came back from a
        // reset that its status reply did not report.
        add(EventKind::kReset).detail = "defaults";
    } else if (settings_read && configured_ && all_default) {
        // Every port lost what it was given, not only its enable: the
        // controller came back from a reset.
        add(EventKind::kReset).detail = "settings";
    }
    // Updated after the comparison above, and only from a real reading: a poll that did not read
    // the power must not replace the known budget with the snapshot's 0. Once 0 is stored, further
    // readings of 0 no longer count as a reset.
    if (s.power_read) {
        budget_mw_ = s.budget_mw;
    }
    if (settings_read) {
        // Replaced only by a complete read. Clearing it after a reset keeps the next read, which
        // may find every port at its defaults, from reporting the same reset again as "settings".
        configured_ = configured;
    } else if (out.size() != before) {
        // A reset took the settings the last read saw; the poll after it
        // reads them again.
        configured_ = false;
    }
    // Set only now, because the link-back and boot-ROM checks above need the previous value.
    link_ = s.link;
    // A reset puts every port's enable back to the power-on default: a
    // port disabled with it was not disabled by the operator.
    bool reset_now = false;
    // All resets of this step are already in out, as the loop over the ports adds none, so
    // whichever source was reported counts.
    for (const Event &e : out) {
        reset_now = reset_now || e.kind == EventKind::kReset;
    }

    // Compares each port with its stored state, stores the new one, then reports. The bound on
    // kMaxPorts protects the fixed arrays should port_count be larger.
    for (unsigned p = 0; p < s.port_count && p < kMaxPorts; ++p) {
        const PortSnapshot &now = s.port[p];
        // A port the poll did not cover keeps its stored state, and its next reading is compared
        // with that.
        if (!now.state_read) {
            continue;
        }
        // A change of the status code alone also counts, which is how one fault replacing another
        // is noticed. A port never seen before has nothing to differ from, so it is not changed.
        const bool changed = known_[p] && (oper_[p] != now.oper || code_[p] != now.code);
        const bool was_delivering = known_[p] && oper_[p] == kPortDelivering;
        const auto faulted = [](uint32_t oper) {
            return oper == kPortFault || oper == kPortOtherFault;
        };
        // What a change ends: a denial, or a fault (also one fault for another).
        std::string ended;
        // Has to be worked out before oper_ and code_ are overwritten below, since it names the
        // old state. A change from one fault to another ends the first, so it gives a cleared
        // event and then a fault event.
        if (changed && oper_[p] == kPortDenied) {
            ended = "denied";
        } else if (changed && faulted(oper_[p])) {
            ended = "fault: " + fault_name(code_[p]);
        }
        // The remembered class survives a denial or fault, where the device is still plugged in,
        // and is dropped once the port searches or is disabled, when another device may come next.
        // A port that delivered to class 4 and is then denied with pd_class -1 can still have its
        // reason worked out for class 4.
        if (!known_[p] || now.oper == kPortDisabled || now.oper == kPortSearching) {
            class_[p] = -1;
        }
        // A class of -1 means it was not read, so it does not erase one learned earlier.
        if (now.oper == kPortDelivering && now.pd_class >= 0) {
            class_[p] = now.pd_class;
        }
        known_[p] = true;
        oper_[p] = now.oper;
        code_[p] = now.code;
        const bool standing = now.oper == kPortDenied || faulted(now.oper);
        // The first snapshot has no predecessor, so it reports standing denials and faults and
        // leaves out ports that deliver or sit idle. From then on only a change is reported. The
        // stored state was updated above either way, which makes the first snapshot the base for
        // the second.
        if (first ? !standing : !changed) {
            continue;
        }
        // Comes before the event for the new state, so the log reads as the old trouble ending and
        // then what followed. A port going from denied to searching gets this event alone.
        if (!ended.empty()) {
            add(EventKind::kCleared, static_cast<int>(p)).detail = ended;
        }
        // What the reason of a dark port rests on: the state, the
        // settings read with the change, and the power the controller had.
        PortFacts facts;
        facts.state =
            readings::PortState{static_cast<int32_t>(now.oper), static_cast<int32_t>(now.code)};
        facts.pd_class = now.pd_class >= 0 ? now.pd_class : class_[p];
        // Without a reading the three fields keep the defaults of PortFacts, so the zeros of an
        // unread snapshot are not taken for real settings.
        if (now.settings_read) {
            facts.enable = now.enable;
            facts.limit_mode = now.limit_mode;
            facts.power_limit_mw = now.power_limit_mw;
        }
        if (s.power_read) {
            // Summed in 64 bits and floored at 0, because allocation and guard band together can
            // exceed the budget. A 60000 mW budget with 7000 reserved and 48000 allocated leaves
            // 5000; with 55000 allocated it leaves 0 rather than a wrapped huge number.
            const uint64_t used = uint64_t{s.guard_band_mw} + s.allocated_mw;
            facts.available_mw = s.budget_mw > used ? static_cast<uint32_t>(s.budget_mw - used) : 0;
        }
        // One new state gives one event here. A port that goes from delivering straight to a fault
        // or denial is reported as that, not also as stopped; the last branch takes only what
        // remains, such as disabled or searching after delivering. A port that was not delivering
        // and becomes disabled or searching gets no event from this chain.
        if (now.oper == kPortDelivering) {
            Event &e = add(EventKind::kDelivering, static_cast<int>(p));
            e.pd_class = now.pd_class;
            e.power_read = now.power_read;
            e.power_mw = now.power_mw;
        } else if (now.oper == kPortFault || now.oper == kPortOtherFault) {
            Event &e = add(EventKind::kFault, static_cast<int>(p));
            e.detail = fault_name(now.code);
            e.reason = port_reason(facts);
        } else if (now.oper == kPortDenied) {
            Event &e = add(EventKind::kDenied, static_cast<int>(p));
            e.reason = port_reason(facts);
            // Copied into the event so that its text can show the sum behind the denial. Without a
            // reading power_known stays false and the text says so instead of printing zeros.
            if (s.power_read) {
                e.power_known = true;
                e.allocated_mw = s.allocated_mw;
                e.budget_mw = s.budget_mw;
                e.guard_band_mw = s.guard_band_mw;
            }
        } else if (was_delivering) {
            Event &e = add(EventKind::kStopped, static_cast<int>(p));
            e.detail = std::string(oper_status_name(now.oper));
            e.reason = port_reason(facts);
            // Replaces the reason drawn from the settings alone, which show only that the port is
            // disabled and not that the reset did it.
            if (reset_now && now.oper == kPortDisabled) {
                e.reason->cause = "reset";
                e.reason->text = "disabled by the controller's reset";
            }
        }
    }

    // A budget that changes under the monitor (a reset leaves it 0, which
    // sheds every port) is worth a line; the first reading is the start.
    if (s.power_read) {
        // A budget lost in a reset gives two events in one step: the reset found above and this
        // one with the figures. budget_known_ is what tells a first reading from a change, since 0
        // is a valid budget.
        if (budget_known_ &&
            (s.budget_mw != last_budget_mw_ || s.guard_band_mw != last_guard_band_mw_)) {
            Event &e = add(EventKind::kBudget);
            e.power_known = true;
            e.budget_mw = s.budget_mw;
            e.guard_band_mw = s.guard_band_mw;
            e.allocated_mw = s.allocated_mw;
            // Keeps the old figures as text, so it must be built before last_budget_mw_ and
            // last_guard_band_mw_ are replaced below.
            e.detail =
                watts(last_budget_mw_) + " budget, " + watts(last_guard_band_mw_) + " guard band";
        }
        budget_known_ = true;
        last_budget_mw_ = s.budget_mw;
        last_guard_band_mw_ = s.guard_band_mw;
    }
    // The ports can only get the budget less the guard band: the share is
    // of that, so a 60 W budget with a 7 W guard band warns at 90 % of 53 W.
    const uint32_t usable = s.budget_mw > s.guard_band_mw ? s.budget_mw - s.guard_band_mw : 0;
    // With nothing usable there is no share to compute, and high_ keeps its value: a warning that
    // stood when the budget fell to 0 is ended only by a later reading with a usable budget.
    if (s.power_read && usable > 0) {
        // Compares cross products, so no division rounds the threshold. For 53000 mW usable at 90
        // % the limit is 47700 mW: 47700 is already high, 47699 is not. The 64-bit factors keep
        // the products from wrapping.
        const bool high = static_cast<uint64_t>(s.allocated_mw) * 100 >=
                          static_cast<uint64_t>(usable) * warn_percent_;
        // Only crossing the threshold gives an event, not staying on one side of it. high_ starts
        // false, so a first reading already over it is reported as power-high.
        if (high != high_) {
            Event &e = add(high ? EventKind::kPowerHigh : EventKind::kPowerNormal);
            e.allocated_mw = s.allocated_mw;
            e.budget_mw = s.budget_mw;
            e.guard_band_mw = s.guard_band_mw;
            e.warn_percent = warn_percent_;
        }
        high_ = high;
    }
    return out;
}

// What the ports could still get when a port was denied.
uint32_t available_mw(const Event &e)
{
    // The same sum as in step, here from the figures stored in the event. It means something only
    // where power_known is set; callers check that first.
    const uint64_t used = uint64_t{e.guard_band_mw} + e.allocated_mw;
    return e.budget_mw > used ? static_cast<uint32_t>(e.budget_mw - used) : 0;
}

// Ranks by what an operator must act on. The switch has no default, so a compiler that warns about
// unhandled enum values can point at a new kind; until it gets a case it ranks as info.
Severity event_severity(const Event &e)
{
    constexpr Severity kErr{"err", 3};
    constexpr Severity kWarning{"warning", 4};
    constexpr Severity kNotice{"notice", 5};
    constexpr Severity kInfo{"info", 6};
    switch (e.kind) {
    case EventKind::kFault:
    case EventKind::kLinkLost:
        return kErr;
    case EventKind::kDenied:
    case EventKind::kPowerHigh:
    case EventKind::kReset:
        return kWarning;
    case EventKind::kBudget:
        // A budget of nothing sheds every port.
        return e.budget_mw == 0 ? kWarning : kNotice;
    case EventKind::kRestored: {
        // A restore that left settings behind is an error: the ports run
        // otherwise than the file says.
        const json::Value *problems = e.extra.get("problems");
        return problems != nullptr && !problems->items().empty() ? kErr : kNotice;
    }
    case EventKind::kStopped:
    case EventKind::kLinkBack:
    case EventKind::kCleared:
        return kNotice;
    case EventKind::kDelivering:
    case EventKind::kPowerNormal:
        break;
    }
    return kInfo;
}

// Each line needs its own prefix, as the journal makes one entry of each line. "a\nb\n" at level 3
// becomes "<3>a\n<3>b\n", so the extra lines of a restored event keep its priority.
std::string journal_prefixed(const std::string &text, const Severity &severity)
{
    // Appended piece by piece: GCC 12's -Wrestrict misreads "<" + string
    // at -O2.
    std::string prefix(1, '<');
    prefix += std::to_string(severity.level);
    prefix += '>';
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Takes the newline along with its line. A last line without one ends at the end of the
        // text and gets none added; empty text gives an empty result.
        const size_t stop = end == std::string::npos ? text.size() : end + 1;
        out += prefix + text.substr(start, stop - start);
        start = stop;
    }
    return out;
}

bool stdout_is_journal()
{
    // The variable alone is not enough: it is inherited by child processes and stays set when
    // standard output is redirected to a file or pipe. Only a match with the device and inode
    // actually open on descriptor 1 counts.
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) {
        return false;
    }
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0) {
        return false;
    }
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    // The value has the form "device:inode" in decimal. One that does not parse counts as no
    // journal, so the output then goes without prefixes.
    if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) {
        return false;
    }
    return dev == static_cast<unsigned long long>(st.st_dev) &&
           ino == static_cast<unsigned long long>(st.st_ino);
}

// Keys common to all events come first, then those of the kind. A port is left out where it is -1,
// for events about the whole controller.
json::Value event_json(const Event &e, const std::string &time)
{
    json::Value v = json::Value::object();
    v.set("time", time);
    v.set("event", event_name(e.kind));
    v.set("severity", event_severity(e).name);
    if (e.port >= 0) {
        v.set("port", e.port);
        // A port poe.conf names carries its name beside the number.
        if (!e.name.empty()) {
            v.set("name", e.name);
        }
        if (!e.interface.empty()) {
            v.set("interface", e.interface);
        }
    }
    switch (e.kind) {
    case EventKind::kDelivering:
        // Both keys are present in each delivering event; a value that was not read is an empty
        // json::Value, so it cannot be mistaken for class -1 or for 0 mW.
        v.set("class", e.pd_class >= 0 ? json::Value(e.pd_class) : json::Value());
        v.set("power_mw", e.power_read ? json::Value(e.power_mw) : json::Value());
        break;
    case EventKind::kStopped:
        v.set("status", e.detail);
        if (e.reason) {
            v.set("reason", reason_json(e.reason));
        }
        break;
    case EventKind::kFault:
        v.set("fault", e.detail);
        if (e.reason) {
            v.set("reason", reason_json(e.reason));
        }
        break;
    case EventKind::kCleared:
        v.set("ended", e.detail);
        break;
    case EventKind::kBudget:
        v.set("power_budget_mw", e.budget_mw);
        v.set("guard_band_mw", e.guard_band_mw);
        v.set("before", e.detail);
        break;
    case EventKind::kDenied:
        // The power keys are missing, not zero, where the controller's power was not read with the
        // denial.
        if (e.power_known) {
            v.set("power_budget_mw", e.budget_mw);
            v.set("guard_band_mw", e.guard_band_mw);
            v.set("allocated_mw", e.allocated_mw);
            v.set("available_mw", available_mw(e));
        }
        if (e.reason) {
            v.set("reason", reason_json(e.reason));
        }
        break;
    case EventKind::kReset:
        v.set("source", e.detail);
        break;
    case EventKind::kPowerHigh:
    case EventKind::kPowerNormal:
        v.set("allocated_mw", e.allocated_mw);
        v.set("power_budget_mw", e.budget_mw);
        v.set("guard_band_mw", e.guard_band_mw);
        v.set("warn_percent", e.warn_percent);
        break;
    case EventKind::kRestored:
        v.merge(e.extra);
        break;
    // Link-lost and link-back carry nothing beyond the common keys.
    default:
        break;
    }
    return v;
}

std::string event_text(const Event &e, const std::string &time)
{
    std::string out = time + " ";
    // Built for every event but used only in the cases about a port, so the "port -1" of a
    // controller event is never printed. The name from poe.conf wins over the interface; only one
    // of them is shown.
    std::string port = "port " + std::to_string(e.port);
    if (!e.name.empty() || !e.interface.empty()) {
        port += " (" + (!e.name.empty() ? e.name : e.interface) + ")";
    }
    switch (e.kind) {
    case EventKind::kDelivering:
        out += port + " delivering: class " +
               (e.pd_class >= 0 ? std::to_string(e.pd_class) : std::string("unknown")) + ", " +
               (e.power_read ? watts(e.power_mw) : std::string("power not read"));
        break;
    case EventKind::kStopped:
        out += port + " stopped delivering: " + (e.reason ? e.reason->text : e.detail);
        break;
    case EventKind::kDenied:
        // Grows by what is known: the reason's demand, then the power left, then a note where the
        // cause is not explained. With a 60 W budget, 7 W guard band and 48 W allocated the middle
        // part reads "5.0 W available (the 60.0 W budget less the 7.0 W guard band and the 48.0 W
        // allocated)".
        out += port + " denied power";
        if (e.reason) {
            out += ": " + e.reason->asks;
        }
        if (e.power_known) {
            out += std::string(e.reason ? ", " : ": ") + watts(available_mw(e)) +
                   " available (the " + watts(e.budget_mw) + " budget less the " +
                   watts(e.guard_band_mw) + " guard band and the " + watts(e.allocated_mw) +
                   " allocated)";
        } else if (e.reason) {
            out += ", available power not read";
        }
        if (e.reason && !e.reason->explained) {
            out += "; " + std::string(kNotReported);
        }
        break;
    case EventKind::kCleared:
        out += port + " cleared: " + e.detail + " ended";
        break;
    case EventKind::kBudget:
        out += "power budget now " + watts(e.budget_mw) + ", guard band " + watts(e.guard_band_mw) +
               " (before: " + e.detail + ")";
        break;
    case EventKind::kFault:
        out += port + " " + (e.reason ? e.reason->text : "fault: " + e.detail);
        break;
    case EventKind::kPowerHigh:
    case EventKind::kPowerNormal:
        // The subtraction cannot wrap for events made by step, which adds these two kinds only
        // where the budget exceeds the guard band. Without a guard band the sentence is shortened
        // to the budget itself.
        out += "allocated power " + watts(e.allocated_mw) +
               (e.kind == EventKind::kPowerHigh ? " reached " : " is below ") +
               std::to_string(e.warn_percent) + " % of the " +
               (e.guard_band_mw == 0
                    ? watts(e.budget_mw) + " budget"
                    : watts(e.budget_mw - e.guard_band_mw) + " the ports can get (the " +
                          watts(e.budget_mw) + " budget less the " + watts(e.guard_band_mw) +
                          " guard band)");
        break;
    case EventKind::kReset:
        // The source strings must match those step sets. Any source other than the three tested is
        // worded as the status reply's.
        out += e.detail == "boot-rom"   ? "controller reset: it answers from its boot ROM"
               : e.detail == "defaults" ? "controller reset: its power budget is back to the "
                                          "power-on default"
               : e.detail == "settings"
                   ? "controller reset: every port's settings are back to the power-on defaults"
                   : "controller reset: the status reply says so";
        break;
    case EventKind::kLinkLost:
        out += "controller link lost: no valid answer";
        break;
    case EventKind::kLinkBack:
        out += "controller link back";
        break;
    case EventKind::kRestored: {
        const json::Value *file = e.extra.get("file");
        const json::Value *req = e.extra.get("requests");
        const json::Value *failed = e.extra.get("failed");
        const json::Value *problems = e.extra.get("problems");
        // Each value is looked up in extra and may be missing; an empty name or 0 then stands in
        // its place.
        out += "restored the settings of " + (file ? file->as_string() : std::string()) + ": " +
               std::to_string(req ? req->as_int() : 0) + " requests, " +
               std::to_string(failed ? failed->as_int() : 0) + " failed";
        if (problems != nullptr) {
            for (const json::Value &p : problems->items()) {
                // Each problem gets a line of its own with the stamp repeated, so one event can
                // span several lines. The last newline is added at the return.
                out += "\n" + time + "   not restored: " + p.as_string();
            }
        }
        break;
    }
    }
    return out + "\n";
}

// The clock keeps a reference to backend, which must therefore outlive the returned object.
std::unique_ptr<Clock> make_clock(Backend &backend, bool simulated)
{
    if (simulated) {
        return std::make_unique<SimClock>(backend);
    }
    return std::make_unique<HostClock>(backend);
}

// Overwrites only what the poll read, so known holds the latest value of each reading even though
// one poll covers just some of them. Time, link and port count are taken every time, so a lost
// link shows while the older readings stay.
void merge_readings(Snapshot &known, const Snapshot &s)
{
    known.time_ms = s.time_ms;
    known.link = s.link;
    known.port_count = s.port_count;
    if (s.power_read) {
        known.power_read = true;
        known.budget_mw = s.budget_mw;
        known.guard_band_mw = s.guard_band_mw;
        known.allocated_mw = s.allocated_mw;
        known.available_mw = s.available_mw;
    }
    for (unsigned p = 0; p < kMaxPorts; ++p) {
        const PortSnapshot &n = s.port[p];
        PortSnapshot &k = known.port[p];
        // Handled before the power reading below: the zeros set here for a dark port are the base,
        // and figures read in the same poll still replace them.
        if (n.state_read) {
            k.state_read = true;
            k.oper = n.oper;
            k.code = n.code;
            if (n.oper != kPortDelivering) {
                // A port that does not deliver draws nothing and has no class.
                k.power_read = true;
                k.pd_class = -1;
                k.power_mw = k.current_ma = k.voltage_mv = 0;
            }
        }
        if (n.power_read) {
            k.power_read = true;
            k.power_mw = n.power_mw;
            k.current_ma = n.current_ma;
            k.voltage_mv = n.voltage_mv;
            // A power reading can come without a class; the one already known then stays.
            if (n.pd_class >= 0) {
                k.pd_class = n.pd_class;
            }
        }
        if (n.counters_read) {
            k.counters_read = true;
            for (int i = 0; i < 5; ++i) {
                k.counters[i] = n.counters[i];
            }
        }
        if (n.settings_read) {
            k.settings_read = true;
            k.enable = n.enable;
            k.limit_mode = n.limit_mode;
            k.power_limit_mw = n.power_limit_mw;
            k.priority = n.priority;
        }
    }
}

// Writes the text exposition format one family at a time, each family's HELP and TYPE lines ahead
// of its samples. Readings that were never taken are left out instead of being written as 0, which
// would look like a measurement.
std::string prometheus_text(const Snapshot &known, uint64_t resets,
                            const std::vector<PortName> &names)
{
    std::string out;
    const auto family = [&](const char *name, const char *type, const char *help) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    const auto sample = [&](const std::string &name, const std::string &labels,
                            const std::string &value) {
        out += name + (labels.empty() ? "" : "{" + labels + "}") + " " + value + "\n";
    };
    family("poe_controller_up", "gauge",
           "1 when the controller answered the last status query, 0 when it did not");
    sample("poe_controller_up", "", known.link == Link::kLost ? "0" : "1");
    family("poe_controller_boot_rom", "gauge",
           "1 when the controller answered from its boot ROM, not its firmware");
    sample("poe_controller_boot_rom", "", known.link == Link::kBootRom ? "1" : "0");
    family("poe_controller_resets_total", "counter",
           "Controller resets this monitor has seen since it started");
    sample("poe_controller_resets_total", "", std::to_string(resets));
    // Stays true after the first reading, so these families do not come and go between polls that
    // skip the controller's power.
    if (known.power_read) {
        family("poe_power_budget_watts", "gauge", "Power budget of the controller");
        sample("poe_power_budget_watts", "", milli(known.budget_mw));
        family("poe_power_guard_band_watts", "gauge", "Guard band kept free of the budget");
        sample("poe_power_guard_band_watts", "", milli(known.guard_band_mw));
        family("poe_power_allocated_watts", "gauge", "Power allocated to the delivering ports");
        sample("poe_power_allocated_watts", "", milli(known.allocated_mw));
        family("poe_power_available_watts", "gauge",
               "Power the controller can still give: the budget less the guard band and the "
               "allocation");
        sample("poe_power_available_watts", "", milli(known.available_mw));
    }
    // What the delivering ports draw, from the power last read of each:
    // beside the allocation, which counts what the controller holds back
    // for them.
    uint64_t consumed_mw = 0;
    bool consumed_known = true;
    for (unsigned p = 0; p < known.port_count && p < kMaxPorts; ++p) {
        const PortSnapshot &ps = known.port[p];
        if (ps.state_read && ps.oper == kPortDelivering) {
            // One delivering port without a reading makes the sum too low, so the whole family is
            // then left out. With no port delivering the sum is known and is 0.
            consumed_known = consumed_known && ps.power_read;
            consumed_mw += ps.power_mw;
        }
    }
    if (consumed_known) {
        family("poe_power_consumed_watts", "gauge",
               "Power the delivering ports draw, from each one's last power reading");
        sample("poe_power_consumed_watts", "", milli(static_cast<uint32_t>(consumed_mw)));
    }
    // The port by number, and by the name and interface poe.conf gives it:
    // a label value escapes backslash, quote and line end.
    const auto escaped = [](const std::string &v) {
        std::string out;
        for (char ch : v) {
            if (ch == '\\' || ch == '"') {
                out += '\\';
                out += ch;
            } else if (ch == '\n') {
                out += "\\n";
            } else {
                out += ch;
            }
        }
        return out;
    };
    // Gives labels such as port="3",name="ap",interface="lan3". Name and interface are added only
    // where set, so a port without an entry in names has its number alone.
    const auto port_label = [&](unsigned p) {
        std::string l = "port=\"" + std::to_string(p) + "\"";
        if (const PortName *n = find_port_name(names, p)) {
            if (!n->label.empty()) {
                l += ",name=\"" + escaped(n->label) + "\"";
            }
            if (!n->interface.empty()) {
                l += ",interface=\"" + escaped(n->interface) + "\"";
            }
        }
        return l;
    };
    struct PortGauge {
        const char *name;
        const char *help;
        // A pointer to member lets one loop print all three fields. They are in mW, mV and mA, so
        // milli turns each into its base unit: 54000 mV prints as 54.
        uint32_t PortSnapshot::*field;
    };
    static constexpr PortGauge kGauges[] = {
        {"poe_port_power_watts", "Power the port delivers", &PortSnapshot::power_mw},
        {"poe_port_voltage_volts", "Voltage at the port", &PortSnapshot::voltage_mv},
        {"poe_port_current_amperes", "Current the port delivers", &PortSnapshot::current_ma},
    };
    for (const PortGauge &g : kGauges) {
        family(g.name, "gauge", g.help);
        for (unsigned p = 0; p < known.port_count && p < kMaxPorts; ++p) {
            if (known.port[p].power_read) {
                sample(g.name, port_label(p), milli(known.port[p].*g.field));
            }
        }
    }
    family("poe_port_class", "gauge", "Class of the powered device; -1 while not delivering");
    for (unsigned p = 0; p < known.port_count && p < kMaxPorts; ++p) {
        if (known.port[p].state_read) {
            sample("poe_port_class", port_label(p), std::to_string(known.port[p].pd_class));
        }
    }
    // Every state of every port, 1 for the one it is in and 0 for the
    // others, so that a series does not vanish when the port's state
    // changes and a rate or an alert over it stays whole.
    family("poe_port_state", "gauge", "1 for the state the port is in, 0 for each other state");
    for (unsigned p = 0; p < known.port_count && p < kMaxPorts; ++p) {
        if (known.port[p].state_read) {
            // Compares with each known status, so exactly one sample is 1 while oper is below
            // kOperStatusCount; a value beyond it would leave them all at 0.
            for (uint32_t st = 0; st < kOperStatusCount; ++st) {
                sample("poe_port_state",
                       port_label(p) + ",state=\"" + std::string(oper_status_name(st)) + "\"",
                       st == known.port[p].oper ? "1" : "0");
            }
        }
    }
    struct SettingGauge {
        const char *name;
        const char *help;
        int32_t PortSnapshot::*field;
        // True where the field is in thousandths and goes through milli; codes and flags are
        // printed as they are.
        bool milli;
    };
    static constexpr SettingGauge kSettingGauges[] = {
        {"poe_port_enabled", "1 when PoE is enabled on the port, 0 when it is disabled",
         &PortSnapshot::enable, false},
        {"poe_port_priority",
         "The port's priority code: 1 critical, 2 high, 3 low (POWER-ETHERNET-MIB's order)",
         &PortSnapshot::priority, false},
        {"poe_port_power_limit_watts", "The port's power limit", &PortSnapshot::power_limit_mw,
         true},
    };
    for (const SettingGauge &g : kSettingGauges) {
        family(g.name, "gauge", g.help);
        for (unsigned p = 0; p < known.port_count && p < kMaxPorts; ++p) {
            const PortSnapshot &ps = known.port[p];
            const int32_t v = ps.*g.field;
            // A limit is never below 0; one read so is no reading in watts.
            if (ps.settings_read && !(g.milli && v < 0)) {
                sample(g.name, port_label(p),
                       g.milli ? milli(static_cast<uint32_t>(v)) : std::to_string(v));
            }
        }
    }
    // The order must be that of PortSnapshot::counters, because the index alone ties a name to its
    // count.
    static constexpr const char *kCounterNames[] = {"mps_absent", "overload", "short",
                                                    "power_denied", "invalid_signature"};
    family("poe_port_events_total", "counter",
           "The controller's event counters of the port; they start again at a reset");
    for (unsigned p = 0; p < known.port_count && p < kMaxPorts; ++p) {
        if (known.port[p].counters_read) {
            for (int i = 0; i < 5; ++i) {
                sample("poe_port_events_total",
                       port_label(p) + ",event=\"" + kCounterNames[i] + "\"",
                       std::to_string(known.port[p].counters[i]));
            }
        }
    }
    return out;
}

} // namespace poectl::monitor
