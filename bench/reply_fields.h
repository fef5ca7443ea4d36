// Which fields each MCU frame carries, and the fewest frames that carry a
// set of them. The benchmarks measure what the driver and poectl send; the
// floor they set it against comes from this table alone, never from the
// driver's own way of reading, so that "at the floor" can fail.
//
// A query's reply carries fields of the controller, of one port, or of four
// ports (the status-state query: a slot per port, four to a frame, polled
// over the whole product in groups of four). A setting request writes one
// field of four ports.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace poe::bench {

enum Field : uint32_t {
    // Per port.
    kEnable,
    kDetectMode,
    kDisconnectType,
    kPriority,
    kLimitMode,
    // In mW: the reply's power-up mode gives the unit of its limit.
    kPowerLimit,
    kPowerUpMode,
    kState,
    kStatusCode,
    // Reported while the port delivers power, else -1.
    kClass,
    kPowerStatus,
    kExtendedPair,
    kPower,
    kVoltage,
    kCurrent,
    kCounters,
    kAutoClass,
    // The controller's.
    kControllerStatus,
    kBudget,
    kGuardBand,
    kAllocated,
    kAvailable,
    kManagementMode,
    kPreAllocation,
    kStaggered,
    kFieldCount,
};
static_assert(kFieldCount <= 64, "a set of fields is a 64-bit mask");

using Fields = uint64_t;

constexpr Fields bit(Field f)
{
    return Fields{1} << f;
}
template <typename... F> constexpr Fields fields(F... f)
{
    return (Fields{0} | ... | bit(f));
}

inline constexpr const char *kFieldNames[kFieldCount] = {
    "enable",
    "detection mode",
    "disconnect type",
    "priority",
    "limit mode",
    "power limit",
    "power-up mode",
    "state",
    "status code",
    "class",
    "power status",
    "extended pair",
    "power",
    "voltage",
    "current",
    "counters",
    "auto-class",
    "controller status",
    "budget",
    "guard band",
    "allocated",
    "available",
    "management mode",
    "pre-allocation",
    "staggered power-up",
};

enum class Reach : uint8_t { kController, kPort, kFourPorts };

struct FrameKind {
    const char *code; // as the tables print it
    bool write;
    Reach reach;
    Fields fields;
};

// The one table. 0x27 is two requests: with the power-source selector in
// byte 1 it reads the budget, with the sequence byte the management mode.
inline constexpr FrameKind kFrames[] = {
    {"0x20", false, Reach::kController, fields(kControllerStatus)},
    {"0x27 (source)", false, Reach::kController, fields(kBudget, kGuardBand)},
    {"0x23", false, Reach::kController, fields(kAllocated, kAvailable)},
    {"0x27 (sequence)", false, Reach::kController, fields(kManagementMode)},
    {"0x2B", false, Reach::kController, fields(kPreAllocation, kStaggered)},
    {"0x21", false, Reach::kPort, fields(kState, kStatusCode, kClass, kPowerStatus, kExtendedPair)},
    {"0x22", false, Reach::kPort, fields(kCounters)},
    {"0x25", false, Reach::kPort, fields(kEnable, kDetectMode, kDisconnectType)},
    {"0x26", false, Reach::kPort, fields(kPriority, kLimitMode, kPowerLimit, kPowerUpMode)},
    {"0x28", false, Reach::kFourPorts, fields(kState, kStatusCode)},
    {"0x30", false, Reach::kPort, fields(kPower, kVoltage, kCurrent)},
    {"0x3C", false, Reach::kPort, fields(kAutoClass)},
    {"0x00", true, Reach::kFourPorts, fields(kEnable)},
    {"0x10", true, Reach::kFourPorts, fields(kDetectMode)},
    {"0x13", true, Reach::kFourPorts, fields(kDisconnectType)},
    {"0x15", true, Reach::kFourPorts, fields(kLimitMode)},
    {"0x16", true, Reach::kFourPorts, fields(kPowerLimit)},
    {"0x1A", true, Reach::kFourPorts, fields(kPriority)},
    {"0x1C", true, Reach::kFourPorts, fields(kPowerUpMode)},
};
inline constexpr unsigned kGroup = 4; // ports of a four-port frame

// What a command needs: fields of the controller, fields read per port
// (each port its own set; ports past the vector need nothing), and fields
// written to ports 0 to written_ports - 1.
struct Need {
    Fields controller = 0;
    std::vector<Fields> port;
    Fields written = 0;
    unsigned written_ports = 0;
};

inline std::string names_of(Fields f)
{
    std::string out;
    for (uint32_t i = 0; i < kFieldCount; ++i) {
        if ((f >> i & 1u) != 0) {
            out += (out.empty() ? "" : ", ") + std::string(kFieldNames[i]);
        }
    }
    return out;
}

// The fewest frames of the given reach (reads only) whose fields cover
// want; -1 when no set of them does.
inline int cover(Fields want, Reach reach)
{
    std::vector<Fields> kinds;
    for (const FrameKind &k : kFrames) {
        if (!k.write && k.reach == reach) {
            kinds.push_back(k.fields);
        }
    }
    int best = -1;
    for (uint32_t set = 0; set < (1u << kinds.size()); ++set) {
        Fields got = 0;
        int n = 0;
        for (size_t i = 0; i < kinds.size(); ++i) {
            if ((set >> i & 1u) != 0) {
                got |= kinds[i];
                ++n;
            }
        }
        if ((want & ~got) == 0 && (best < 0 || n < best)) {
            best = n;
        }
    }
    return best;
}

// The fewest frames whose replies carry every field need names, and whose
// requests write every written one: the frame-bound floor. Each group of
// four ports either takes a four-port query (its fields for all four) or
// not; every port then takes the fewest per-port queries for the rest.
// -1 when a field is carried by no frame.
inline int floor_frames(const Need &need)
{
    int total = need.controller != 0 ? cover(need.controller, Reach::kController) : 0;
    if (total < 0) {
        return -1;
    }
    std::map<Fields, int> per_port;
    const auto port_cost = [&](Fields want) {
        const auto it = per_port.find(want);
        if (it != per_port.end()) {
            return it->second;
        }
        const int c = want == 0 ? 0 : cover(want, Reach::kPort);
        per_port[want] = c;
        return c;
    };
    std::vector<Fields> four;
    for (const FrameKind &k : kFrames) {
        if (!k.write && k.reach == Reach::kFourPorts) {
            four.push_back(k.fields);
        }
    }
    for (size_t g = 0; g < need.port.size(); g += kGroup) {
        int best = -1;
        for (uint32_t set = 0; set < (1u << four.size()); ++set) {
            Fields got = 0;
            int cost = 0;
            for (size_t i = 0; i < four.size(); ++i) {
                if ((set >> i & 1u) != 0) {
                    got |= four[i];
                    ++cost;
                }
            }
            for (size_t p = g; p < g + kGroup && p < need.port.size() && cost >= 0; ++p) {
                const int c = port_cost(need.port[p] & ~got);
                cost = c < 0 ? -1 : cost + c;
            }
            if (cost >= 0 && (best < 0 || cost < best)) {
                best = cost;
            }
        }
        if (best < 0) {
            return -1;
        }
        total += best;
    }
    for (uint32_t i = 0; i < kFieldCount; ++i) {
        if ((need.written >> i & 1u) == 0) {
            continue;
        }
        int frames = -1;
        for (const FrameKind &k : kFrames) {
            if (k.write && (k.fields & bit(static_cast<Field>(i))) != 0) {
                frames = static_cast<int>((need.written_ports + kGroup - 1) / kGroup);
            }
        }
        if (frames < 0) {
            return -1;
        }
        total += frames;
    }
    return total;
}

// The same need for n ports.
inline Need every_port(unsigned n, Fields per_port, Fields controller = 0)
{
    Need need;
    need.controller = controller;
    need.port.assign(n, per_port);
    return need;
}

// The table as text for the report: code, what it reaches, its fields.
inline std::string frames_text()
{
    std::string out;
    for (const FrameKind &k : kFrames) {
        const char *reach = k.reach == Reach::kController ? "controller"
                            : k.reach == Reach::kPort     ? "one port"
                                                          : "four ports";
        out += std::string(k.code) + "|" + (k.write ? "writes" : "reads") + "|" + reach + "|" +
               names_of(k.fields) + ";";
    }
    return out;
}

} // namespace poe::bench
