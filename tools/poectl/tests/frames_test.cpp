// poectl --frames: the frames each command made, by command code, from the
// driver's exchange counts read before and after it, with their wire time.
#include <gtest/gtest.h>

#include <cstring>

#include <fstream>

#include "fake_backend.h"
#include "poe/poe_read.h"
#include "poectl.h"
#include "temp_dir.h"

namespace poectl {
namespace {

// $POE_CONF names a file of the test's own directory, not yet written: the
// machine's /etc/poe/poe.conf never decides a figure here.
class Frames : public ::testing::Test {
  protected:
    void SetUp() override
    {
        conf_ = dir_.path() + "/poe.conf";
        ::setenv("POE_CONF", conf_.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("POE_CONF");
    }
    void write_conf(const std::string &text)
    {
        std::ofstream(conf_) << text;
    }
    test::TempDir dir_;
    std::string conf_;
};

TEST_F(Frames, SimCountsEachCommandsFramesAndWireTime)
{
    const test::ToolRun r = test::run_tool(
        test::words("--sim --scenario none --frames port power 0-2 ; port status 5"));
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    // 238 clock cycles a frame at 100 kHz: 2.38 ms. Port 5 is disabled:
    // its reason reads its enable (0x25).
    EXPECT_EQ(r.err, "poectl: frames: 3, 7.1 ms on the wire at 100000 Hz (238 clock cycles a "
                     "frame, from the defaults)\n"
                     "  0x30        3\n"
                     "poectl: frames: 3, 7.1 ms on the wire at 100000 Hz (238 clock cycles a "
                     "frame, from the defaults)\n"
                     "  0x21        1\n"
                     "  0x25        1\n"
                     "  0x30        1\n");
}

TEST_F(Frames, LinkSpeedAndClocksAreTheCallersOwn)
{
    const test::ToolRun r =
        test::run_tool(test::words("--sim --scenario none --frames --link-hz 400000 "
                                   "--clocks-per-frame 260 port power 0-9"));
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_EQ(r.err, "poectl: frames: 10, 6.5 ms on the wire at 400000 Hz (260 clock cycles a "
                     "frame, from the command line)\n"
                     "  0x30       10\n");
    EXPECT_EQ(test::run_tool(test::words("--sim --frames --link-hz 0 status")).rc, kExitUsage);
}

// Without the options the poller's settings in poe.conf decide, each on its
// own, and the head line names where each came from; a refused file is
// said and the defaults used.
TEST_F(Frames, LinkFromPoeConfWhenNotGiven)
{
    write_conf("bus_hz = 400000\nbus_clocks_per_exchange = 260\n");
    struct Row {
        const char *options;
        const char *head; // after "poectl: frames: 10, "
    };
    const std::string from = conf_;
    const Row rows[] = {
        {"", "6.5 ms on the wire at 400000 Hz (260 clock cycles a frame, from "},
        {"--link-hz 100000 ",
         "26.0 ms on the wire at 100000 Hz (260 clock cycles a frame, Hz from the command line, "
         "clock cycles from "},
        {"--clocks-per-frame 238 ",
         "6.0 ms on the wire at 400000 Hz (238 clock cycles a frame, Hz from "},
    };
    for (const Row &row : rows) {
        const test::ToolRun r = test::run_tool(test::words(
            std::string("--sim --scenario none --frames ") + row.options + "port power 0-9"));
        EXPECT_EQ(r.rc, kExitOk) << r.err;
        const std::string tail = std::string(row.options).rfind("--clocks", 0) == 0
                                     ? from + ", clock cycles from the command line)\n"
                                     : from + ")\n";
        EXPECT_EQ(r.err,
                  "poectl: frames: 10, " + std::string(row.head) + tail + "  0x30       10\n")
            << row.options;
    }
    write_conf("bus_hz = 12\n");
    const test::ToolRun bad =
        test::run_tool(test::words("--sim --scenario none --frames port power 0"));
    EXPECT_EQ(bad.rc, kExitOk) << bad.err;
    EXPECT_EQ(bad.err.rfind("poectl: --frames: " + conf_ + ":1: ", 0), 0u) << bad.err;
    EXPECT_NE(bad.err.find(": the defaults instead\npoectl: frames: 1, 2.4 ms on the wire at "
                           "100000 Hz (238 clock cycles a frame, from the defaults)\n"),
              std::string::npos)
        << bad.err;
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

TEST_F(Frames, DeviceCountsSayOtherCallersAreCounted)
{
    test::ToolRun r;
    std::ostringstream out;
    std::ostringstream err;
    r.rc = run(test::words("--frames raw 0x20 0x01"), out, err,
               [&](const GlobalOptions &) { return std::make_unique<CountingBackend>(r.sent); });
    EXPECT_EQ(err.str().substr(err.str().find("poectl: frames:")),
              "poectl: frames: 12, 28.6 ms on the wire at 100000 Hz (238 clock cycles a frame, "
              "from the defaults)\n"
              "  0x28       12\n"
              "poectl: counted by the driver: frames of other callers in the same time are "
              "counted too\n");
}

TEST_F(Frames, ADriverWithoutCountsIsNamed)
{
    const test::ToolRun r = test::run_fake(test::words("--frames raw 0x20 0x01"));
    EXPECT_NE(r.err.find("poectl: --frames: the driver keeps no exchange counts (read command "
                         "12)\n"),
              std::string::npos)
        << r.err;
}

} // namespace
} // namespace poectl
