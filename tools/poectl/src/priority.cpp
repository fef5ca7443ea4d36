#include "priority.h"

#include <iterator>

namespace poectl {
namespace {

// Listed from the most important down; the last row is the least.
constexpr PriorityName kRows[] = {
    {"critical", 1, 1},
    {"high", 2, 2},
    {"low", 3, 3},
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
    for (const PriorityName &r : kRows) {
        if (r.code == code) {
            return r;
        }
    }
    return kRows[std::size(kRows) - 1];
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
