// Input parsing for poectl.
#include "parse.h"

#include <string>

namespace poectl {
namespace {

// Turns words from the command line or a scenario file into numbers, powers, durations, switches
// and port sets, and throws UsageError when a word does not fit. Plain numbers run through digits,
// which reads characters up to a cap, then through the range check in parse_number, whose result
// the byte and 32-bit parsers narrow. Durations do their own arithmetic. Port lists become bits of
// a PortSet, which format_ports turns back into text. No state is kept between calls.
std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// Base 16 adds the letters in either case; any other base is treated as decimal.
bool is_digit(char c, int base)
{
    if (c >= '0' && c <= '9') {
        return true;
    }
    return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// Expects a character that is_digit has accepted. The last return assumes A to F, so 'C' gives 67
// - 65 + 10 = 12.
int digit_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c - 'A' + 10;
}

// Digits only, in the given base; false on an empty string, a stray
// character or a value above max.
bool digits(std::string_view text, int base, uint64_t max, uint64_t &out)
{
    // Without this test the loop would not run and an empty word would read as 0.
    if (text.empty()) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        if (!is_digit(c, base)) {
            return false;
        }
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit_value(c));
        // A value past max still counts as a success: out becomes max + 1 and the remaining
        // characters go unread, so the caller's own range check has to refuse it. With max 1000,
        // "5000" gives 1001.
        if (v > max) {
            out = max + 1;
            return true;
        }
    }
    out = v;
    return true;
}

} // namespace

uint64_t parse_number(std::string_view text, uint64_t min, uint64_t max, std::string_view what)
{
    std::string_view body = text;
    int base = 10;
    // More than two characters are required, so a bare "0x" stays decimal and fails at the x.
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        body.remove_prefix(2);
        base = 16;
    }
    uint64_t v = 0;
    // The cap keeps the accumulator far from overflow; anything above it is
    // out of range for every argument poectl takes.
    constexpr uint64_t kCap = 0xFFFFFFFFFFull;
    if (!digits(body, base, kCap, v)) {
        throw UsageError("bad number " + quoted(text) + " for " + std::string(what));
    }
    // Both ends are allowed values. Input beyond kCap arrives as kCap + 1, which exceeds any max
    // up to the cap and is refused here.
    if (v < min || v > max) {
        throw UsageError(std::string(what) + " " + quoted(text) +
                         " is out of range: " + std::to_string(min) + " to " + std::to_string(max));
    }
    return v;
}

// A bare number goes through parse_u32 and may therefore be hexadecimal too; with a unit only
// decimal digits are taken. Zero is accepted.
uint32_t parse_power_mw(std::string_view text, std::string_view what, uint32_t max)
{
    std::string_view body = text;
    const auto ends_with = [&body](std::string_view unit) {
        return body.size() > unit.size() && body.substr(body.size() - unit.size()) == unit;
    };
    uint64_t mw = 0;
    constexpr uint64_t kCap = 0xFFFFFFFFFFull;
    // mW has to be tried before W: "30mW" ends in W as well, and would leave "30m" as the number.
    if (ends_with("mW")) {
        body.remove_suffix(2);
        if (!digits(body, 10, kCap, mw)) {
            throw UsageError("bad power " + quoted(text) + " for " + std::string(what) +
                             ": write 30W, 30.5W, 30000mW or 30000 (mW)");
        }
    } else if (ends_with("W")) {
        body.remove_suffix(1);
        const size_t dot = body.find('.');
        const std::string_view whole = body.substr(0, dot);
        const std::string_view frac =
            dot == std::string_view::npos ? std::string_view() : body.substr(dot + 1);
        uint64_t w = 0;
        uint64_t f = 0;
        constexpr size_t kMilliDigits = 3;
        // An empty whole part fails in digits, so ".5W" is refused, and the second test catches
        // "30.W". Without a dot frac is empty and f stays 0.
        if (!digits(whole, 10, kCap, w) || (dot != std::string_view::npos && frac.empty()) ||
            (!frac.empty() && !digits(frac, 10, kCap, f))) {
            throw UsageError("bad power " + quoted(text) + " for " + std::string(what) +
                             ": write 30W, 30.5W, 30000mW or 30000 (mW)");
        }
        // Counts the digits as written, so "30.0000W" is refused as well.
        if (frac.size() > kMilliDigits) {
            throw UsageError(std::string(what) + " " + quoted(text) +
                             " is finer than a milliwatt: at most three decimals of a watt");
        }
        // Pads the fraction to thousandths: for "30.5W" f goes from 5 to 50 to 500, and mw becomes
        // 30 * 1000 + 500 = 30500.
        for (size_t i = frac.size(); i < kMilliDigits; ++i) {
            f *= 10;
        }
        constexpr uint64_t kMwPerW = 1000;
        // A huge wattage is pinned to kCap instead of being multiplied. kCap is above any 32-bit
        // max, so the check below refuses it.
        mw = w > kCap / kMwPerW ? kCap : w * kMwPerW + f;
    } else {
        mw = parse_u32(text, what);
    }
    if (mw > max) {
        throw UsageError(std::string(what) + " " + quoted(text) + " is out of range: 0 to " +
                         std::to_string(max) + " mW");
    }
    return static_cast<uint32_t>(mw);
}

// The bounds are 32 bits wide, so the cast loses nothing. Mind the argument order: max comes
// before min here, the reverse of parse_number.
uint32_t parse_u32(std::string_view text, std::string_view what, uint32_t max, uint32_t min)
{
    return static_cast<uint32_t>(parse_number(text, min, max, what));
}

// Splits off the unit and then works in whole microseconds with integers, so nothing is rounded.
// "0" is accepted and gives 0.
uint64_t parse_duration_us(std::string_view text, std::string_view what)
{
    struct Unit {
        std::string_view suffix;
        uint64_t us;
    };
    // Longest suffix first: "ms" and "min" before "m" and "s".
    constexpr Unit kUnits[] = {
        {"ms", 1000}, {"min", 60000000}, {"h", 3600000000}, {"m", 60000000}, {"s", 1000000}};
    std::string_view number = text;
    uint64_t unit_us = 1000000;
    for (const Unit &u : kUnits) {
        if (number.size() > u.suffix.size() && number.ends_with(u.suffix)) {
            number.remove_suffix(u.suffix.size());
            unit_us = u.us;
            break;
        }
    }
    const auto bad = [&] {
        return UsageError("bad " + std::string(what) + " \"" + std::string(text) +
                          "\": write a number with ms, s, m or h after it (250ms, 1s, 2m, 1.5h); "
                          "a bare number is seconds");
    };
    const size_t dot = number.find('.');
    const std::string_view whole = number.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? "" : number.substr(dot + 1);
    // Hides the namespace's digits within this function. Unlike that one it accepts an empty
    // string, which lets a number without a fraction pass.
    const auto digits = [](std::string_view d) {
        return d.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Ten million of any unit is beyond any run; six decimals reach a
    // microsecond of a second.
    constexpr size_t kMaxWholeDigits = 7;
    constexpr size_t kMaxFractionDigits = 6;
    // The length limits also keep the products within 64 bits: 9999999 hours is about 3.6e16
    // microseconds.
    if (whole.empty() || whole.size() > kMaxWholeDigits || !digits(whole) || !digits(fraction) ||
        (dot != std::string_view::npos &&
         (fraction.empty() || fraction.size() > kMaxFractionDigits))) {
        throw bad();
    }
    uint64_t us = 0;
    for (const char ch : whole) {
        us = us * 10 + static_cast<uint64_t>(ch - '0');
    }
    us *= unit_us;
    uint64_t scale = 1;
    uint64_t part = 0;
    // For "1.5h" part ends as 5 and scale as 10, so 5 * 3600000000 / 10 = 1800000000 is added to
    // the 3600000000 of the whole hour.
    for (const char ch : fraction) {
        part = part * 10 + static_cast<uint64_t>(ch - '0');
        scale *= 10;
    }
    // A fraction finer than the unit's microseconds is refused, not cut.
    if (part * unit_us % scale != 0) {
        // "0.0005ms" ends here: 5 * 1000 is not divisible by 10000, being half a microsecond.
        throw bad();
    }
    return us + part * unit_us / scale;
}

uint8_t parse_byte(std::string_view text, std::string_view what)
{
    return static_cast<uint8_t>(parse_number(text, 0, 255, what));
}

// Just the exact words on and off are special; "yes" goes on to parse_byte and is refused there.
uint8_t parse_on_off_byte(std::string_view text, std::string_view what)
{
    if (text == "on") {
        return 1;
    }
    if (text == "off") {
        return 0;
    }
    return parse_byte(text, what);
}

uint8_t parse_hex_byte(std::string_view text, std::string_view what)
{
    std::string_view body = text;
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        body.remove_prefix(2);
    }
    uint64_t v = 0;
    // The length is tested first, so digits sees at most two characters and cannot pass 0xFF.
    if (body.size() > 2 || !digits(body, 16, 0xFF, v)) {
        throw UsageError("bad byte " + quoted(text) + " for " + std::string(what) +
                         ": write a byte in hexadecimal, 00 to ff");
    }
    return static_cast<uint8_t>(v);
}

// Words must match exactly, in lower case. Numbers other than 0 and 1 are refused.
bool parse_on_off(std::string_view text, std::string_view what)
{
    for (std::string_view on : {"on", "yes", "enable", "enabled", "1", "true"}) {
        if (text == on) {
            return true;
        }
    }
    for (std::string_view off : {"off", "no", "disable", "disabled", "0", "false"}) {
        if (text == off) {
            return false;
        }
    }
    throw UsageError("bad value " + quoted(text) + " for " + std::string(what) +
                     ": write on or off");
}

// The ports come out in ascending order, which format_ports needs to find runs.
std::vector<unsigned> PortSet::list() const
{
    std::vector<unsigned> out;
    for (unsigned p = 0; p < 64; ++p) {
        if (has(p)) {
            out.push_back(p);
        }
    }
    return out;
}

PortSet PortSet::all(unsigned port_count)
{
    PortSet s;
    // add does not check its port, so the bound of 64 keeps the index inside the two words.
    for (unsigned p = 0; p < port_count && p < 64; ++p) {
        s.add(p);
    }
    return s;
}

// Repeated or overlapping ports merge, each being one bit: "0-3,2" equals "0-3". port_count must
// be at most 64, since add has no bound check.
PortSet parse_ports(std::string_view text, unsigned port_count, std::string_view note)
{
    const std::string range_text = port_count == 0
                                       ? std::string("this product has no ports")
                                       : "ports are 0 to " + std::to_string(port_count - 1);
    if (text == "all") {
        return PortSet::all(port_count);
    }
    if (text.empty()) {
        throw UsageError("empty port list");
    }
    PortSet set;
    size_t start = 0;
    // The test is <= because a trailing comma leaves start equal to text.size(); one more pass
    // then finds the empty item and refuses "1,".
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string_view item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (item.empty()) {
            throw UsageError("bad port list " + quoted(text) + ": empty item");
        }
        const size_t dash = item.find('-');
        uint64_t first = 0;
        uint64_t last = 0;
        // Without a dash both a and b are the whole item, so "12" is handled as the range 12 to
        // 12.
        const std::string_view a = item.substr(0, dash);
        const std::string_view b = dash == std::string_view::npos ? item : item.substr(dash + 1);
        if (!digits(a, 10, 1000, first) || !digits(b, 10, 1000, last)) {
            throw UsageError("bad port list " + quoted(text) + ": " + quoted(item) +
                             " is not a port or a range like 0-7");
        }
        if (first > last) {
            throw UsageError("bad port range " + quoted(item) +
                             ": the first port is above the last");
        }
        // first is not above last at this point, so testing last covers the whole range.
        if (last >= port_count) {
            // The port as written: a number past the parser's cap would
            // otherwise be named by the cap.
            throw UsageError("port " + std::string(b) + " is out of range: " + range_text +
                             (note.empty() ? "" : std::string(" ").append(note)));
        }
        for (uint64_t p = first; p <= last; ++p) {
            set.add(static_cast<unsigned>(p));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return set;
}

// Each pass extends j to the end of a run of neighbours. Ports 0 to 5 and 12 give "0-5", then
// ",12". An empty set gives "none", a word for messages that parse_ports does not accept.
std::string format_ports(const PortSet &ports)
{
    std::string out;
    const std::vector<unsigned> list = ports.list();
    for (size_t i = 0; i < list.size();) {
        size_t j = i;
        while (j + 1 < list.size() && list[j + 1] == list[j] + 1) {
            ++j;
        }
        if (!out.empty()) {
            out += ',';
        }
        out += std::to_string(list[i]);
        if (j > i) {
            out += '-' + std::to_string(list[j]);
        }
        i = j + 1;
    }
    return out.empty() ? "none" : out;
}

// A product number outside the list is not refused; it simply counts as 24 ports.
unsigned product_port_count(uint32_t product)
{
    // The products of the driver's table with 48 ports; every other one has 24.
    constexpr uint32_t k48PortProducts[] = {5, 6, 9, 10, 15, 16};
    for (uint32_t p : k48PortProducts) {
        if (p == product) {
            return 48;
        }
    }
    return 24;
}

} // namespace poectl
