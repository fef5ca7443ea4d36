/*
 * Turns a power value that cannot be sent as asked into the sentence the user reads, and an
 * acceptable one into an empty string, so a caller tests the result with empty(). The port checks
 * take step and range from limit_range(), so both follow the power-up mode in the same way. Range
 * and step are separate questions: 51100 mW in mode 3 passes limit_above_range() and is refused by
 * limit_off_step().
 */
#include "power_checks.h"

namespace poectl::power {

LimitRange limit_range(uint32_t mode)
{
    // A mode outside 4 to 6, an unknown larger one included, gets the 200 mW step: mode 3 gives a
    // maximum of 51000 mW, mode 4 gives 102000 mW.
    const bool bt = mode >= kFirstBtMode && mode <= kLastPowerUpMode;
    const uint32_t step = bt ? kBtLimitStepMw : kLimitStepMw;
    return {step, step * kMaxLimitSteps, bt};
}

std::string ports_words(const PortSet &ports)
{
    return (ports.list().size() == 1 ? "port " : "ports ") + format_ports(ports);
}

std::string mode_words(uint32_t mode)
{
    return "power-up mode " + std::to_string(mode) +
           (limit_range(mode).bt ? " (802.3bt)" : " (802.3af/at)");
}

std::string limit_above_range(const PortSet &ports, uint32_t mode, uint32_t mw)
{
    const LimitRange r = limit_range(mode);
    // Compares whole steps, not milliwatts: in mode 3, 51199 mW is 255 steps and passes, 51200 mW
    // is 256 and is refused.
    if (mw / r.step_mw <= kMaxLimitSteps) {
        return {};
    }
    const bool one = ports.list().size() == 1;
    return ports_words(ports) + (one ? " is in " : " are in ") + mode_words(mode) +
           (one ? ": its" : ": their") + " limit is 0 to " + std::to_string(r.max_mw) +
           " mW, in steps of " + std::to_string(r.step_mw) + " mW";
}

std::string limit_off_step(const PortSet &ports, uint32_t mode, uint32_t mw, std::string_view hint)
{
    const LimitRange r = limit_range(mode);
    if (mw % r.step_mw == 0) {
        return {};
    }
    const uint32_t below = mw / r.step_mw * r.step_mw;
    // Near the top only the lower value is offered: 51100 mW in mode 3 lies between 51000 and
    // 51200, and 51200 is over max_mw.
    const uint32_t above = below + r.step_mw;
    return std::to_string(mw) + " mW would be sent as " + std::to_string(below) + " mW to " +
           ports_words(ports) + ", in " + mode_words(mode) + " with steps of " +
           std::to_string(r.step_mw) + " mW: write " + std::to_string(below) +
           (above <= r.max_mw ? " or " + std::to_string(above) : std::string()) + " mW" +
           std::string(hint);
}

std::string budget_off_step(std::string_view what, uint32_t mw, std::string_view hint)
{
    if (mw % kBudgetStepMw == 0) {
        return {};
    }
    const uint32_t below = mw / kBudgetStepMw * kBudgetStepMw;
    return "the " + std::string(what) + " " + std::to_string(mw) + " mW would be sent as " +
           std::to_string(below) + " mW (steps of " + std::to_string(kBudgetStepMw) +
           " mW): write " + std::to_string(below) + " or " + std::to_string(below + kBudgetStepMw) +
           " mW" + std::string(hint);
}

std::string guard_above_budget(uint32_t budget_mw, uint32_t guard_mw)
{
    // Both sides are cut to counts of 100 mW first: a guard band of 1050 mW against a budget of
    // 1000 mW is 10 counts each and passes.
    if (guard_mw / kBudgetStepMw <= budget_mw / kBudgetStepMw) {
        return {};
    }
    return "the guard band (" + std::to_string(guard_mw) + " mW) is larger than the budget (" +
           std::to_string(budget_mw) + " mW): no power would be left for the ports";
}

} // namespace poectl::power
