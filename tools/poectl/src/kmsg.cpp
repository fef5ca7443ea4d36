// Kernel log records and the driver's printed lines.
#include "kmsg.h"

#include <errno.h>

#include <algorithm>

#include "poe/poe_ioctl.h"

namespace poectl::kmsg {
namespace {

// The dispatcher prints per-port lines only for ports below this bound.
constexpr unsigned kPrintedPorts = 48;

// The first %d of each format is the port and has no name in the list after it, so a format has
// one conversion more than it has names; collect depends on that. The text is compared character
// by character, uneven blanks and commas included, so it must stay exactly as the driver prints
// it.
const PortLineFormat kPortLines[] = {
    {POE_NR_PORT_POWER_GET,
     "Port[%d].mW = %dmW, mA = %dmA, mV = %dmV\r\n",
     {"power_mw", "current_ma", "voltage_mv"}},
    {POE_NR_PORT_STATUS_GET,
     "Port[%d].mW = %dmW,mA = %dmA,mV = %dmV, operStatus = %d,class = %d,statusCode = %d\r\n",
     {"power_mw", "current_ma", "voltage_mv", "oper_status", "class", "status_code"}},
    {POE_NR_PORT_STATUS_STATE_GET,
     "Port[%d].operStatus = %d, statusCode = %d\r\n",
     {"oper_status", "status_code"}},
    {POE_NR_PORT_L2DATA_GET,
     "poePortL2Data[%d]:pri = %d, pdClass = %d,autoClassPD = %d,altAPower = %d,altBPower = "
     "%d,autoClassPower = %d,powerStatus = %d,extendedPair = %d,maxAvailablePower = "
     "%d,dualClass = %d\r\n",
     {"priority", "class", "auto_class_pd", "alt_a_power_mw", "alt_b_power_mw",
      "auto_class_power_mw", "power_status", "extended_pair", "max_available_power_mw",
      "dual_class"}},
    {POE_NR_PORT_DISCONNECT_TYPE_GET,
     "disconnectionType[%d]:disconnectionType = %d\r\n",
     {"disconnect_type"}},
};

} // namespace

namespace lines {
// Formats for match, which compares everything outside the conversions literally: the odd
// spellings and blanks are part of what is recognised.
const std::string_view kPowerBudget = "[PoE DBG]poePower->power = %d, guardband = %d\r\n";
const std::string_view kPowerAllocated =
    "[PoE DBG]poePower->allocated = %d, poe available power = %d\r\n";
const std::string_view kStatusVersion =
    "[PoE DBG]Customized PoE Stauts Get. poeStatus operStatus = %d, fwVersion.major = %d, "
    "fwVersion.minor = %d, fwVersion.ext[0] = %d, fwVersion.ext[1] = %d\r\n";
const std::string_view kStatusMcu = "[PoE DBG]Customized PoE Stauts Get. poeStatus mcuType = %d, "
                                    "poeStatus->reserved =%d, infoBitmap = %d\r\n";
const std::string_view kPortCounters =
    "[PoE DBG]poePortStats Port[%d]:mpsAbsent = %d, overload = %d, shortCurrent = %d, "
    "powerDenied = %d, invalidSignature = %d\r\n";
const std::string_view kRawReplyByte = "[PoE DBG]respData[%d] = %02x ";
} // namespace lines

namespace {

// Takes off any run of CR and LF but no blanks, so a format that ends in a blank still asks for
// one in the text.
std::string_view strip_line_end(std::string_view s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Digits only, no sign or blank, and at most 20 of them, the length of the largest uint64_t. out
// is left alone when the text is refused.
bool parse_decimal(std::string_view s, uint64_t &out)
{
    if (s.empty() || s.size() > 20) {
        return false;
    }
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
}

} // namespace

// Yields two values, the refused port and the highest port allowed; collect checks both.
const std::string_view kPortBoundLine = "port is %d, larger than max port %d\r\n";

// Turns \x0a into a newline byte, with hex digits of either case. A sequence that is cut short or
// has a wrong digit is copied as it stands, so no input fails.
std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const int hi = hex_value(text[i + 2]);
            const int lo = hex_value(text[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Splits "30,1234,5678,-;text" at the first semicolon: sequence number 1234, 5678 microseconds,
// then the flags. The priority packs two values: 30 & 7 gives level 6 and 30 >> 3 gives facility
// 3. Fewer than four fields or a bad number give no record, while further fields are skipped
// unless they name the caller.
std::optional<Record> parse_record(std::string_view raw)
{
    const size_t semi = raw.find(';');
    if (semi == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view prefix = raw.substr(0, semi);
    std::string_view body = raw.substr(semi + 1);
    // The message ends at the first newline; continuation lines (" KEY=value")
    // follow it.
    const size_t nl = body.find('\n');
    if (nl != std::string_view::npos) {
        body = body.substr(0, nl);
    }
    Record r;
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        const size_t comma = prefix.find(',', start);
        fields.push_back(prefix.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    if (fields.size() < 4) {
        return std::nullopt;
    }
    uint64_t prio = 0;
    if (!parse_decimal(fields[0], prio) || !parse_decimal(fields[1], r.seq) ||
        !parse_decimal(fields[2], r.usec)) {
        return std::nullopt;
    }
    r.level = static_cast<unsigned>(prio & 7u);
    r.facility = static_cast<unsigned>(prio >> 3);
    r.continuation = fields[3].find('c') != std::string_view::npos;
    for (size_t i = 4; i < fields.size(); ++i) {
        if (fields[i].substr(0, 7) == "caller=") {
            r.caller = std::string(fields[i].substr(7));
        }
    }
    // Decoded last: an escaped newline or semicolon in the message must not be taken for the end
    // of the line or of the prefix.
    r.text = unescape(body);
    return r;
}

// Runs a printf format backwards: "port is %d, larger than max port %d" against "port is 50,
// larger than max port 47" gives 50 and 47. Line ends are dropped on both sides, and the rest has
// to match to the last character. values is cleared first and may hold a part of the numbers after
// a false return, so use it only after true. A conversion other than %d, %x and %02x never
// matches.
bool match(std::string_view format, std::string_view text, std::vector<int64_t> &values)
{
    format = strip_line_end(format);
    text = strip_line_end(text);
    values.clear();
    size_t fi = 0;
    size_t ti = 0;
    while (fi < format.size()) {
        if (format[fi] != '%') {
            if (ti >= text.size() || text[ti] != format[fi]) {
                return false;
            }
            ++fi;
            ++ti;
            continue;
        }
        // %d, %x or %02x
        std::string_view conv = format.substr(fi);
        bool hex = false;
        if (conv.substr(0, 2) == "%d") {
            fi += 2;
        } else if (conv.substr(0, 2) == "%x") {
            hex = true;
            fi += 2;
        } else if (conv.substr(0, 4) == "%02x") {
            hex = true;
            fi += 4;
        } else {
            return false;
        }
        bool negative = false;
        if (!hex && ti < text.size() && text[ti] == '-') {
            negative = true;
            ++ti;
        }
        // Taken after the sign, so a lone "-" counts as no digits and fails.
        const size_t first = ti;
        int64_t v = 0;
        // 18 decimal digits always fit an int64_t. A 19th is left over and fails against the
        // format's next character or at the end. %02x is not held to two digits.
        while (ti < text.size() && ti - first < 18) {
            const int d = hex ? hex_value(text[ti])
                              : (text[ti] >= '0' && text[ti] <= '9' ? text[ti] - '0' : -1);
            if (d < 0) {
                break;
            }
            v = v * (hex ? 16 : 10) + d;
            ++ti;
        }
        if (ti == first) {
            return false;
        }
        values.push_back(negative ? -v : v);
    }
    return ti == text.size();
}

// Calls next until it returns an error other than EPIPE, and keeps the messages in the order read.
// lost only says that something is missing, so a caller can doubt an incomplete result; the
// messages that did arrive are still returned.
ReadResult read_records(const std::function<int(std::string &record)> &next,
                        const std::string &self_caller)
{
    ReadResult out;
    uint64_t next_seq = 0;
    bool have_seq = false;
    std::string raw;
    for (;;) {
        const int err = next(raw);
        // EPIPE is how the kernel log tells a reader that records were overwritten before it got
        // to them; reading goes on from the oldest one left.
        if (err == EPIPE) {
            out.lost = true;
            continue;
        }
        if (err != 0) {
            break;
        }
        const auto rec = parse_record(raw);
        if (!rec) {
            continue;
        }
        // Checked before the filter on the caller, since other callers' records use up numbers
        // too: 7 followed by 9 means that 8 was missed, whoever wrote it. The first record has
        // nothing to be compared with.
        if (have_seq && rec->seq != next_seq) {
            out.lost = true;
        }
        have_seq = true;
        next_seq = rec->seq + 1;
        // A record that names no caller is kept, and an empty self_caller turns the filter off.
        if (!rec->caller.empty() && !self_caller.empty() && rec->caller != self_caller) {
            continue;
        }
        Message m;
        // Operations log at the emergency level with the tag; the
        // dispatcher's own lines carry neither.
        m.tagged = rec->level == 0 && rec->text.rfind("[PoE DBG]", 0) == 0;
        m.text = rec->text;
        out.messages.push_back(std::move(m));
    }
    return out;
}

// Null for a command that has no per-port line; collect then looks for refused ports only.
const PortLineFormat *port_line_format(unsigned nr)
{
    for (const PortLineFormat &f : kPortLines) {
        if (f.nr == nr) {
            return &f;
        }
    }
    return nullptr;
}

// Works in two passes: the first gathers every reading of the selected ports, the second demands
// for each port at least one reading and no contradiction. A port that fails gets an entry in
// problems and none in ports, so one bad port does not spoil the others.
Readings collect(unsigned nr, const PortSet &selected, const std::vector<Message> &messages)
{
    Readings r;
    const PortLineFormat *format = port_line_format(nr);
    std::map<unsigned, std::vector<std::vector<int64_t>>> seen;
    std::vector<int64_t> values;
    for (const Message &m : messages) {
        if (m.tagged) {
            continue;
        }
        // values[0] is the port, hence the one value more than there are fields. The bound of 64
        // is checked before the number is narrowed and put to selected.
        if (format != nullptr && match(format->format, m.text, values) &&
            values.size() == format->fields.size() + 1 && values[0] >= 0 && values[0] < 64) {
            const unsigned port = static_cast<unsigned>(values[0]);
            if (selected.has(port) && port < kPrintedPorts) {
                seen[port].emplace_back(values.begin() + 1, values.end());
            }
            continue;
        }
        // Only a line that names 47 as the highest port counts, which is kPrintedPorts - 1. With
        // port 50 selected, "port is 50, larger than max port 47" sets refused_port to 50; later
        // such lines do not replace it.
        if (match(kPortBoundLine, m.text, values) && values.size() == 2 && values[0] >= 0 &&
            values[0] < 64 && values[1] == static_cast<int64_t>(kPrintedPorts - 1)) {
            const unsigned port = static_cast<unsigned>(values[0]);
            if (selected.has(port) && !r.refused_port) {
                r.refused_port = port;
            }
        }
    }
    if (format == nullptr) {
        return r;
    }
    for (unsigned p : selected.list()) {
        if (p >= kPrintedPorts) {
            break; // the driver stops the pass at the first such port
        }
        const auto it = seen.find(p);
        if (it == seen.end()) {
            r.problems.push_back("no reading for port " + std::to_string(p) + " in the kernel log");
            continue;
        }
        const auto &lines = it->second;
        // Equal repeats count as one reading. If they differ, nothing tells which belongs to this
        // call, so none is used.
        const bool same = std::all_of(lines.begin(), lines.end(),
                                      [&](const std::vector<int64_t> &v) { return v == lines[0]; });
        if (!same) {
            r.problems.push_back("port " + std::to_string(p) +
                                 ": differing readings in the kernel log (another process read "
                                 "the same port at the same time)");
            continue;
        }
        r.ports[p] = lines[0];
    }
    return r;
}

// One entry for each matching line, in log order and with repeats kept; an empty result means that
// no tagged line matched. Untagged lines are passed over even if their text would fit.
std::vector<std::vector<int64_t>> find_tagged(std::string_view format,
                                              const std::vector<Message> &messages)
{
    std::vector<std::vector<int64_t>> out;
    std::vector<int64_t> values;
    for (const Message &m : messages) {
        if (m.tagged && match(format, m.text, values)) {
            out.push_back(values);
        }
    }
    return out;
}

} // namespace poectl::kmsg
