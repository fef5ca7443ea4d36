// poectl --frames: the frames each command made, by command code, from the
// driver's exchange counts read before and after it, with their wire time.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_backend.h"
#include "poe/poe_read.h"
#include "poectl.h"

namespace poectl {
namespace {

TEST(Frames, SimCountsEachCommandsFramesAndWireTime)
{
    const test::ToolRun r = test::run_tool(
        test::words("--sim --scenario none --frames port power 0-2 ; port status 5"));
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    // 238 clock cycles a frame at 100 kHz: 2.38 ms. Port 5 is disabled:
    // its reason reads its enable (0x25).
    EXPECT_EQ(r.err, "poectl: frames: 3, 7.1 ms on the wire at 100000 Hz (238 clock cycles a "
                     "frame)\n"
                     "  0x30        3\n"
                     "poectl: frames: 3, 7.1 ms on the wire at 100000 Hz (238 clock cycles a "
                     "frame)\n"
                     "  0x21        1\n"
                     "  0x25        1\n"
                     "  0x30        1\n");
}

TEST(Frames, LinkSpeedAndClocksAreTheCallersOwn)
{
    const test::ToolRun r =
        test::run_tool(test::words("--sim --scenario none --frames --link-hz 400000 "
                                   "--clocks-per-frame 260 port power 0-9"));
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.err, "poectl: frames: 10, 6.5 ms on the wire at 400000 Hz (260 clock cycles a "
                     "frame)\n"
                     "  0x30       10\n");
    EXPECT_EQ(test::run_tool(test::words("--sim --frames --link-hz 0 status")).rc, kExitUsage);
}

// A device whose driver counts: the counts move between the two readings
// as other callers' frames would too, across the 2^32 wrap.
class CountingBackend : public test::FakeBackend {
  public:
    explicit CountingBackend(std::vector<test::Sent> &sent) : FakeBackend(sent, nullptr) {}
    long read(uint32_t cmd, void *block, size_t size) override
    {
        if (cmd != POE_RD_IOC_EXCHANGE_COUNTS || size != sizeof(poe_rd_exchange_counts_t)) {
            return -ENOTTY;
        }
        poe_rd_exchange_counts_t c{};
        c.count[0x28] = reads_ == 0 ? 0xFFFFFFFEu : 10u;
        c.count[0x20] = 7;
        ++reads_;
        std::memcpy(block, &c, sizeof(c));
        return 0;
    }

  private:
    int reads_ = 0;
};

TEST(Frames, DeviceCountsSayOtherCallersAreCounted)
{
    test::ToolRun r;
    std::ostringstream out;
    std::ostringstream err;
    r.rc = run(test::words("--frames raw 0x20 0x01"), out, err,
               [&](const GlobalOptions &) { return std::make_unique<CountingBackend>(r.sent); });
    EXPECT_EQ(err.str().substr(err.str().find("poectl: frames:")),
              "poectl: frames: 12, 28.6 ms on the wire at 100000 Hz (238 clock cycles a frame)\n"
              "  0x28       12\n"
              "poectl: counted by the driver: frames of other callers in the same time are "
              "counted too\n");
}

TEST(Frames, ADriverWithoutCountsIsNamed)
{
    const test::ToolRun r = test::run_fake(test::words("--frames raw 0x20 0x01"));
    EXPECT_NE(r.err.find("poectl: --frames: the driver keeps no exchange counts (read command "
                         "12)\n"),
              std::string::npos)
        << r.err;
}

} // namespace
} // namespace poectl
