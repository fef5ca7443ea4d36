// Helpers shared by the port read tests: seeding the simulated ports,
// scripting failed exchanges, expected frames, and the operation's own log
// lines without the exchange's.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/fixture.h"

namespace poe::test {

using poe::sim::Fault;
using poe::sim::FaultKind;
using poe::sim::PortDevice;

class PortReadTest : public DriverTest {
  protected:
    // Plugs dev into port and enables the port, so that it delivers power.
    static void plug(int port, const PortDevice &dev)
    {
        mcu().state().port_dev[port] = dev;
        mcu().state().port_dev[port].attached = true;
        mcu().state().port_cfg[port].enable = 1;
    }
    // The port reports status (and fault type) whatever is plugged in.
    static void report_status(int port, int status, int fault = 0)
    {
        mcu().state().port_dev[port].reported_status = static_cast<int16_t>(status);
        mcu().state().port_dev[port].fault_type = static_cast<uint8_t>(fault);
    }
    // The next count exchanges go through untouched.
    static void pass(int count)
    {
        if (count > 0) {
            mcu().fault_next(Fault{}, count);
        }
    }
    // After skip good exchanges, one exchange fails all its tries: the MCU
    // answers with a bad checksum, so the reply buffer holds that reply.
    static void fail_exchange_after(int skip)
    {
        pass(skip);
        mcu().fault_next(Fault{FaultKind::kBadChecksum}, poe::kExchangeTries);
    }
    // After skip good exchanges, the reply about port names port other.
    static void name_other_after(int skip, int port, int other)
    {
        pass(skip);
        mcu().fault_next(Fault{FaultKind::kNamePort, 0, port, other});
    }

    // The operation's own lines: the exchange's report of failed tries and
    // its request and response dumps are left out.
    static std::vector<std::string> op_log()
    {
        std::vector<std::string> out;
        const auto &all = log();
        for (size_t i = 0; i < all.size(); ++i) {
            const std::string &l = all[i];
            if (l.rfind(tagged("mcu resp crc ERROR!!!!"), 0) == 0) {
                continue;
            }
            if (l == tagged("Request:\r\n") || l == tagged("Response:\r\n")) {
                i += POE_MCU_FRAME_LEN;
                continue;
            }
            out.push_back(l);
        }
        return out;
    }
};

// A request as the exchange builds it: command, byte 1 and data, the rest
// 0xFF, then the checksum.
inline std::string request(std::initializer_list<int> bytes)
{
    poe_mcu_frame_t f;
    for (auto &b : f.data) {
        b = 0xFF;
    }
    int i = 0;
    for (int b : bytes) {
        f.data[i++] = static_cast<uint8_t>(b);
    }
    poe::sim::stamp_checksum(f);
    return poe::sim::hex(f);
}

// One port query: command, sequence 0, the port, and an item after it.
inline std::string query(int command, int port)
{
    return request({command, 0, port});
}

// The failure block of a failed exchange at level 5: separator, dump of
// frame under title, separator.
inline std::vector<std::string> failure_block(const std::string &title,
                                              const poe_mcu_frame_t &frame)
{
    std::vector<std::string> out{DriverTest::tagged("######################\r\n"),
                                 DriverTest::tagged(title + ":\r\n")};
    for (int i = 0; i < POE_MCU_FRAME_LEN; ++i) {
        char buf[48];
        std::snprintf(buf, sizeof(buf), "DataStr[%d] = 0x%x\r\n", i, frame.data[i]);
        out.push_back(DriverTest::tagged(buf));
    }
    out.push_back(DriverTest::tagged("######################\r\n"));
    return out;
}

// A line as the dispatcher or an operation formats it.
template <typename... Args> std::string fmt(const char *format, Args... args)
{
    char buf[512];
    std::snprintf(buf, sizeof(buf), format, args...);
    return buf;
}

inline std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

} // namespace poe::test
