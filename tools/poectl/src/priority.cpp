/*
 * Searches one small constant table by name, MIB value or controller code, and converts between
 * codes and the text users write and read. Results are copies or views of constant data, so they
 * stay valid for the whole run. The lookups differ in what a miss gives: nullopt, false, an empty
 * name, or the last row.
 */
#include "priority.h"

#include <iterator>

#include "parse.h"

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
    // The fallback goes by position, not by name: a row added at the end becomes what unknown
    // codes read as.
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

uint8_t parse_priority(std::string_view text, std::string_view what)
{
    if (const std::optional<PriorityName> r = priority_by_name(text)) {
        return r->code;
    }
    // Names are tried first, and only text starting with a digit goes on to the byte parser. "-1"
    // and "urgent" both end in the message below, which lists the names.
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        return parse_byte(text, what);
    }
    std::string names;
    for (const PriorityName &r : kRows) {
        names += (names.empty() ? "" : ", ") + std::string(r.name);
    }
    throw UsageError("bad " + std::string(what) + " \"" + std::string(text) + "\": write " + names +
                     " or the controller's code, 0 to 255");
}

std::string_view priority_name(uint8_t code)
{
    for (const PriorityName &r : kRows) {
        if (r.code == code) {
            return r.name;
        }
    }
    return {};
}

std::string priority_text(int64_t code)
{
    // The range test must come before the cast: without it 257 would wrap to 1 and print as "257
    // critical".
    const std::string_view name =
        code >= 0 && code <= UINT8_MAX ? priority_name(static_cast<uint8_t>(code)) : "";
    return name.empty() ? std::to_string(code) : std::to_string(code) + " " + std::string(name);
}

std::string priority_order_text()
{
    std::string out;
    for (const PriorityName &r : kRows) {
        // Both tests of out run before the append, so the first row alone lacks ", then " and gets
        // " is served first".
        out += (out.empty() ? "" : ", then ") + std::string(r.name) + " (" +
               std::to_string(r.code) + ")" + (out.empty() ? " is served first" : "");
    }
    return out;
}

} // namespace poectl
