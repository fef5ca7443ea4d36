// The kernel log as poectl reads it: records of /dev/kmsg, and the lines the
// driver prints there. Commands 27, 28, 29, 34 and 39 return their readings
// only as such lines, one per selected port; other processes' records can
// fall between them, records can be lost when the log wraps, and several
// processes can ask for the same readings at once. The matching here takes
// exactly the lines of the expected formats for the ports that were asked
// for and reports what is missing or doubtful instead of guessing.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parse.h"

namespace poectl::kmsg {

// One record of /dev/kmsg: "level,seq,usec,flags[,more];text\n[ KEY=value\n]...".
struct Record {
    unsigned level = 0;    // syslog priority (low 3 bits of the first field)
    unsigned facility = 0; // the rest of the first field
    uint64_t seq = 0;
    uint64_t usec = 0;
    bool continuation = false; // flags 'c'
    std::string caller;        // "T123" when the kernel records the caller, else empty
    std::string text;          // the message with its \xNN escapes undone
};

// Parses one read() of /dev/kmsg; nullopt when it is not a record.
std::optional<Record> parse_record(std::string_view raw);
// Undoes the kernel's \xNN escapes (it writes non-printable bytes and the
// backslash that way).
std::string unescape(std::string_view text);

// Matches text against a printf format whose conversions are %d, %x and
// %02x; a line end at the end of either is ignored (the kernel drops the
// final newline, the user-space log keeps it). Fills the converted values.
bool match(std::string_view format, std::string_view text, std::vector<int64_t> &values);

// One message as a back end got it.
struct Message {
    bool tagged = false; // written by an operation: "[PoE DBG]..." at the emergency level
    std::string text;    // from the tag on for tagged lines
};

// Reads the records a request wrote. next() yields one record per call: 0
// with the record's bytes, or an errno value: EAGAIN when no record is left,
// EPIPE when records were overwritten before they could be read. Records of
// another caller (when the kernel records callers) are dropped; a gap in
// the sequence numbers or an EPIPE marks the result as lost.
struct ReadResult {
    std::vector<Message> messages;
    bool lost = false;
};
ReadResult read_records(const std::function<int(std::string &record)> &next,
                        const std::string &self_caller);

// The per-port line format of a command with a port pass, its values after
// the port in the order printed, and their JSON names.
struct PortLineFormat {
    unsigned nr;
    std::string_view format;
    std::vector<std::string_view> fields;
};
const PortLineFormat *port_line_format(unsigned nr);
// "port is %d, larger than max port %d\r\n"
extern const std::string_view kPortBoundLine;

// The operations' own lines ("[PoE DBG]..."), each at the log level that
// lets it through. With kPortLines in kmsg.cpp these are every driver line
// poectl reads; only the kernel-log readings source uses them.
namespace lines {
// Level 3: the power reading's two lines.
extern const std::string_view kPowerBudget;    // power, guard band
extern const std::string_view kPowerAllocated; // allocated, available
// Level 3: the status query's two lines.
extern const std::string_view kStatusVersion; // operStatus, major, minor, ext[0], ext[1]
extern const std::string_view kStatusMcu;     // mcuType, reserved, infoBitmap
// Level 4: one port's event counters.
extern const std::string_view kPortCounters; // port, then the five counters
// Level 4: one byte of a raw exchange's reply.
extern const std::string_view kRawReplyByte; // index, byte
} // namespace lines

// The readings of one request, by port.
struct Readings {
    std::map<unsigned, std::vector<int64_t>> ports; // fields in PortLineFormat order
    std::optional<unsigned> refused_port;           // from the bound line
    std::vector<std::string> problems;              // what could not be read, in words
};

// Picks the lines of command nr for the selected ports (below 48, the
// driver's printing bound) out of messages. A selected port with no line,
// or with two lines that differ, is reported in problems; a foreign record
// between the lines changes nothing.
Readings collect(unsigned nr, const PortSet &selected, const std::vector<Message> &messages);

// The values of every tagged message matching format, in log order. The
// operations' own lines (counters, raw reply bytes, firmware version) only
// appear when the driver's log level lets them through.
std::vector<std::vector<int64_t>> find_tagged(std::string_view format,
                                              const std::vector<Message> &messages);

} // namespace poectl::kmsg
