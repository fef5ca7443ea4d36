// The floor the benchmarks set the driver and poectl against: the fewest
// frames of the reply table whose fields cover a need. A wrong row or a
// cover that misses a cheaper set shows here as a wrong count.
#include <gtest/gtest.h>

#include "bench/reply_fields.h"

namespace poe::bench {
namespace {

struct FloorRow {
    const char *name;
    Need need;
    int frames;
};

Need with_written(Need need, Fields written, unsigned ports)
{
    need.written = written;
    need.written_ports = ports;
    return need;
}

// Per port: 4 settings, the state, and the status and power of the ports
// listed as delivering.
Need show_like(const std::vector<bool> &delivering)
{
    Need need;
    for (const bool d : delivering) {
        need.port.push_back(
            fields(kEnable, kPriority, kPowerLimit, kPowerUpMode, kState, kStatusCode) |
            (d ? fields(kClass, kPower, kVoltage, kCurrent) : 0));
    }
    return need;
}

TEST(ReplyFields, FewestFramesThatCarryANeed)
{
    std::vector<bool> one_group_dark(48, true);
    for (int p = 0; p < 4; ++p) {
        one_group_dark[p] = false;
    }
    std::vector<bool> one_port_dark(48, true);
    one_port_dark[5] = false;
    const FloorRow rows[] = {
        // One settings reply carries the limit with its unit.
        {"power limit", every_port(48, fields(kPowerLimit)), 48},
        {"priority and power-up mode share a reply",
         every_port(48, fields(kPriority, kPowerUpMode)), 48},
        {"enable and priority: two replies", every_port(48, fields(kEnable, kPriority)), 96},
        // The state query carries four ports; 23 ports take six frames.
        {"states", every_port(23, fields(kState, kStatusCode)), 6},
        // The status query carries the state too: no state frame needed.
        {"state and class", every_port(8, fields(kState, kClass)), 8},
        {"controller summary",
         every_port(0, 0, fields(kControllerStatus, kBudget, kAllocated, kManagementMode)), 4},
        {"limit write with its unit",
         with_written(every_port(48, fields(kPowerUpMode)), fields(kPowerLimit), 48), 60},
        {"two writes of 10 ports", with_written(Need{}, fields(kEnable, kPriority), 10), 6},
        // Settings 2 a port; a dark group takes one state frame, a
        // delivering port its status and power queries.
        {"show, every port delivering", show_like(std::vector<bool>(48, true)), 96 + 96},
        {"show, none delivering", show_like(std::vector<bool>(48, false)), 96 + 12},
        {"show, one group dark", show_like(one_group_dark), 96 + 1 + 88},
        // Port 5's group takes a state frame and three ports' status and
        // power (7) against eight: the cheaper way is the state frame.
        {"show, one port dark", show_like(one_port_dark), 96 + 88 + 7},
    };
    for (const FloorRow &row : rows) {
        EXPECT_EQ(floor_frames(row.need), row.frames) << row.name;
    }
}

TEST(ReplyFields, AFieldNoFrameCarriesHasNoFloor)
{
    // Counters are read, never written.
    EXPECT_EQ(floor_frames(with_written(Need{}, fields(kCounters), 4)), -1);
    // No four-port or per-port frame carries a controller field.
    EXPECT_EQ(floor_frames(every_port(4, fields(kBudget))), -1);
    EXPECT_EQ(cover(fields(kEnable), Reach::kController), -1);
}

TEST(ReplyFields, EveryFieldHasANameAndAFrame)
{
    for (uint32_t f = 0; f < kFieldCount; ++f) {
        ASSERT_NE(kFieldNames[f], nullptr);
        bool read = false;
        for (const FrameKind &k : kFrames) {
            read = read || (!k.write && (k.fields & bit(static_cast<Field>(f))) != 0);
        }
        EXPECT_TRUE(read) << kFieldNames[f] << " is carried by no reply";
    }
}

} // namespace
} // namespace poe::bench
