#include "priority.h"

namespace poectl {
namespace {

// Higher codes are served first, so critical has the highest.
constexpr PriorityName kRows[] = {
    {"critical", 1, 3},
    {"high", 2, 2},
    {"low", 3, 1},
};

} // namespace

std::span<const PriorityName> priority_names()
{
    return kRows;
}

std::optional<PriorityName> priority_by_name(std::string_view name)
{
    for (const PriorityName &r : kRows) {
        if (r.name == name) {
            return r;
        }
    }
    return std::nullopt;
}

std::optional<PriorityName> priority_by_mib_value(uint32_t mib_value)
{
    for (const PriorityName &r : kRows) {
        if (r.mib_value == mib_value) {
            return r;
        }
    }
    return std::nullopt;
}

PriorityName priority_of_code(uint8_t code)
{
    const PriorityName *best = nullptr;
    const PriorityName *lowest = &kRows[0];
    for (const PriorityName &r : kRows) {
        if (r.code <= code && (best == nullptr || r.code > best->code)) {
            best = &r;
        }
        lowest = r.code < lowest->code ? &r : lowest;
    }
    return best != nullptr ? *best : *lowest;
}

bool priority_code_named(uint8_t code)
{
    for (const PriorityName &r : kRows) {
        if (r.code == code) {
            return true;
        }
    }
    return false;
}

} // namespace poectl
