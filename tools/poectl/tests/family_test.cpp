// poectl with and without the driver's read family: readings come from the
// family's blocks when the version query is answered, from the kernel log
// otherwise, and the log level is never touched for them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "fake_backend.h"
#include "poe/poe_read.h"

namespace poectl::test {
namespace {

// A driver with the read family: answers the version query and hands other
// family blocks to the test.
class FamilyBackend : public FakeBackend {
  public:
    using Reader = std::function<void(uint32_t cmd, void *block)>;
    // The null responder lets any request sent through issue() succeed. The reads list belongs to
    // the caller and must outlive this object, as the sent list must.
    FamilyBackend(std::vector<Sent> &sent, std::vector<uint32_t> &reads, Reader reader)
        : FakeBackend(sent, nullptr), reads_(reads), reader_(std::move(reader))
    {
    }
    long read(uint32_t cmd, void *block, size_t size) override
    {
        // Recorded before it is answered, so the version query is in the list too.
        reads_.push_back(cmd);
        // Zeroes the block's first four bytes whatever its type. This comes before the reader
        // runs, so anything the reader writes there stands.
        const int32_t ok = 0;
        std::memcpy(block, &ok, sizeof(ok));
        // Answered here and not passed on, so a test's reader can assert the one command it
        // expects.
        if (cmd == POE_RD_IOC_VERSION) {
            EXPECT_EQ(size, sizeof(poe_rd_version_t));
            static_cast<poe_rd_version_t *>(block)->interface_version = 1;
        } else if (reader_) {
            reader_(cmd, block);
        }
        return 0;
    }

  private:
    std::vector<uint32_t> &reads_;
    Reader reader_;
};

struct FamilyRun : ToolRun {
    std::vector<uint32_t> reads;
};

// The back end holds references into r, so what it recorded is still there after poectl::run
// returns.
FamilyRun run_family(const std::vector<std::string> &args, FamilyBackend::Reader reader)
{
    FamilyRun r;
    std::ostringstream out;
    std::ostringstream err;
    r.rc = poectl::run(args, out, err, [&](const GlobalOptions &) {
        return std::make_unique<FamilyBackend>(r.sent, r.reads, reader);
    });
    r.out = out.str();
    r.err = err.str();
    return r;
}

TEST(Family, ReadPortsShowOnlyWhatWasReadAndNameTheRest)
{
    const FamilyRun r = run_family({"port", "power", "0-2"}, [](uint32_t cmd, void *block) {
        // A failed ASSERT in this lambda leaves only the lambda; the test goes on to its own
        // checks.
        ASSERT_EQ(cmd, POE_RD_IOC_PORT_POWER);
        auto *req = static_cast<poe_rd_port_power_req_t *>(block);
        // Ports 0-2 are bits 0, 1 and 2 of the first word: 1 + 2 + 4 = 7.
        EXPECT_EQ(req->set.ports[0], 7u);
        EXPECT_EQ(req->set.ports[1], 0u);
        // The block reports an error and still carries two filled ports: those are printed, and
        // the run exits with kExitFailed.
        req->set.result = 1032;
        // The block holds power, voltage, current; the table prints current before voltage, so 300
        // comes ahead of 54009.
        req->port[0] = {1, {15400, 54009, 300}};
        // Filled with zeros is a reading and gets its row; port 2 has the same zeros but is
        // unfilled, so it is only named on standard error.
        req->port[1] = {1, {0, 0, 0}};
        req->port[2] = {0, {0, 0, 0}};
    });
    EXPECT_EQ(r.reads, (std::vector<uint32_t>{POE_RD_IOC_VERSION, POE_RD_IOC_PORT_POWER}));
    EXPECT_TRUE(r.sent.empty()) << "no 'R' command, no log level";
    EXPECT_EQ(r.rc, kExitFailed);
    EXPECT_EQ(r.out, "Port  Power mW  Current mA  Voltage mV\n"
                     "   0     15400         300       54009\n"
                     "   1         0           0           0\n");
    EXPECT_EQ(r.err, "poectl: port power: POE_MAPPER_ERR_MCU_RESPONSE (1032)\n"
                     "poectl: port power: not read: port 2\n");
}

TEST(Family, AStatusTheDriverCouldNotDecodeIsNamedAndNotShown)
{
    const FamilyRun r = run_family({"port", "status", "0-1"}, [](uint32_t cmd, void *block) {
        ASSERT_EQ(cmd, POE_RD_IOC_PORT_STATUS);
        auto *req = static_cast<poe_rd_port_status_req_t *>(block);
        req->port[0].filled = 1;
        req->port[1].filled = 0;
        // The block's result stays 0 here, so the failure comes from this port's entry alone, and
        // code 8 is what the message shows.
        req->port[1].status.operStatus = POE_RD_OPER_UNDECODED;
        req->port[1].status.statusCode = 8;
    });
    EXPECT_EQ(r.rc, kExitFailed);
    EXPECT_EQ(r.out.find("   1 "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "poectl: port status: port 1: unknown status 8\n");
}

TEST(Family, CountersAndRawComeFromTheirBlocks)
{
    // The semicolon puts two commands in one run, so one reader serves both blocks.
    const FamilyRun r = run_family(
        {"port", "counters", "5", ";", "raw", "20", "00"}, [](uint32_t cmd, void *block) {
            if (cmd == POE_RD_IOC_PORT_COUNTERS) {
                auto *req = static_cast<poe_rd_port_counters_req_t *>(block);
                req->port[5] = {1, {1, 2, 3, 4, 5}};
                return;
            }
            ASSERT_EQ(cmd, POE_RD_IOC_RAW);
            auto *raw = static_cast<poe_rd_raw_t *>(block);
            // The words are taken as hexadecimal bytes: "20" arrives as 0x20, not decimal 20.
            EXPECT_EQ(raw->request_len, 2u);
            EXPECT_EQ(raw->request[0], 0x20);
            raw->reply_len = 12;
            for (int i = 0; i < 12; ++i) {
                raw->reply[i] = static_cast<uint8_t>(0xA0 + i);
            }
        });
    EXPECT_EQ(r.rc, kExitOk) << r.err;
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(r.out, "Port  MPS-absent  Overload  Short  Power-denied  Invalid-signature\n"
                     "   5           1         2      3             4                  5\n"
                     "reply: a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab\n");
}

TEST(Family, WithoutItTheKernelLogIsRead)
{
    // The fake answers the version query as a module without the family.
    const ToolRun r = run_fake({"port", "counters", "5"});
    // The port counters command sends one request, with read_log set to ask for the log.
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.sent[0].nr, 30u);
    EXPECT_TRUE(r.sent[0].read_log);
}

} // namespace
} // namespace poectl::test
