// Helpers of the port configuration tests: frames as text and a fixture
// with the link up.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fixture.h"

namespace poe::test {

// A frame as text: the given bytes from position 0, 0xFF up to byte 10, and
// the checksum.
inline std::string frame(std::initializer_list<uint8_t> bytes)
{
    poe_mcu_frame_t f{};
    for (auto &b : f.data) {
        b = 0xFF;
    }
    int i = 0;
    for (uint8_t b : bytes) {
        f.data[i++] = b;
    }
    poe::sim::stamp_checksum(f);
    return poe::sim::hex(f);
}

// The port query (0x25 or 0x26) for port.
inline std::string query(uint8_t command, uint8_t port)
{
    return frame({command, 0x00, port});
}

// A fault that makes every try of one exchange go unanswered.
inline void fail_next_exchange(poe::sim::Controller &mcu)
{
    mcu.fault_next(poe::sim::Fault{poe::sim::FaultKind::kNoReply}, poe::kExchangeTries);
}

class PortConfigTest : public DriverTest {
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        link_i2c(0x3C, 48);
    }
    static poe::sim::PortConfig &cfg(int port)
    {
        return mcu().state().port_cfg[port];
    }
    // Lines of the log that start with text after the tag.
    static std::vector<std::string> lines_starting(const std::string &text)
    {
        std::vector<std::string> out;
        for (const auto &l : log()) {
            if (l.rfind(tagged(text), 0) == 0) {
                out.push_back(l);
            }
        }
        return out;
    }
};

// The final report of an exchange whose 16 tries went unanswered.
inline std::string unanswered_report(uint8_t command)
{
    char buf[160];
    std::snprintf(buf, sizeof(buf),
                  "mcu resp crc ERROR!!!! cmd = 0x%x, rsp[0] = 0x0, rsp[1] = 0x0, seq = 0x0, "
                  "rsp[11] = 0x0, cacl = 0x0, loopTimes = 16\r\n",
                  command);
    return buf;
}

} // namespace poe::test

namespace poe::test::rows {
// Parameter rows print as their names in test listings; a test file brings
// this in beside its rows with `using rows::operator<<;`.
template <typename Row>
requires requires(const Row &r)
{
    r.name;
}
std::ostream &operator<<(std::ostream &os, const Row &row)
{
    return os << row.name;
}
} // namespace poe::test::rows
