// Test fixture: every test starts from a freshly loaded driver, a free
// platform and a powered-on simulator, with a helper or two to bring the
// simulated link up without going through the bring-up operation, to seed
// and script the simulated controller, and to spell the frames and log lines
// that tests expect.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "driver/globals.h"
#include "mcu/exchange.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "poe/poe_ioctl.h"
#include "poe/poe_ops.h"
#include "sim/sdk_stub.h"

namespace poe::test {

using poe::sim::Fault;
using poe::sim::FaultKind;
using poe::sim::PortDevice;

class DriverTest : public ::testing::Test {
  public:
    void SetUp() override
    {
        poe::reset_globals();
        poe::host::reset();
        poe::sim::reset_all();
        // The exact-log cases of the suite count the per-byte form of a frame
        // dump (a title line and a line per byte), which the dump switch's
        // value 2 keeps; log_test.cpp holds the default one-record form.
        __atomic_store_n(&g_poeLogDebugOn, kPerByteDumps, __ATOMIC_RELAXED);
    }
    static constexpr uint8_t kPerByteDumps = 2;
    // Every test leaves the driver as it found it: a module it loaded is
    // unloaded, and nothing it allocated is left. One test's leftovers would
    // otherwise fail another, in whichever order the suite runs them.
    void TearDown() override
    {
        if (g_poeDev != nullptr) {
            ADD_FAILURE() << "the test left the module loaded";
            custom_poe_mapper_module_exit();
        }
        EXPECT_FALSE(poe::host::chrdev_reserved() || poe::host::cdev_registered())
            << "the test left the control device registered";
        EXPECT_EQ(poe::host::live_allocations(), 0) << "the test left memory allocated";
        EXPECT_FALSE(poe::host::lock_held(POE_LOCK_BUS)) << "bus lock left held";
        EXPECT_FALSE(poe::sim::sdk().overlap) << "two bus calls overlapped";
        EXPECT_FALSE(poe::sim::sdk().unlocked_call) << "a bus call ran without the bus lock";
    }

    // The link as an I2C bring-up leaves it, for a product with ports ports.
    static void link_i2c(uint32_t device_id = 0x3C, uint8_t ports = 48)
    {
        g_comm_mode = 1;
        g_devId = device_id;
        g_maxPoePort = ports;
        poe::sim::register_i2c_device(device_id);
    }
    static void link_uart(uint8_t ports = 24)
    {
        g_comm_mode = 0;
        g_maxPoePort = ports;
    }

    static poe::sim::Controller &mcu()
    {
        return poe::sim::controller();
    }
    // The simulated controller's state.
    static poe::sim::SystemState &sys()
    {
        return mcu().state().system;
    }
    static poe::sim::PortConfig &cfg(int port)
    {
        return mcu().state().port_cfg[port];
    }
    // Plugs dev into port and enables the port, so that it delivers power.
    static void plug(int port, const PortDevice &dev)
    {
        mcu().state().port_dev[port] = dev;
        mcu().state().port_dev[port].attached = true;
        cfg(port).enable = 1;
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
    // Every try of the next exchange goes unanswered.
    static void fail_next_exchange()
    {
        mcu().fault_next(Fault{FaultKind::kNoReply}, poe::kExchangeTries);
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
    // Every request frame sent so far, as hex.
    static std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        for (const auto &f : mcu().requests()) {
            out.push_back(poe::sim::hex(f));
        }
        return out;
    }
    // Log records with the level marker and tag of a tagged line.
    static std::string tagged(const std::string &text)
    {
        return std::string("\001") + "0[PoE DBG]" + text;
    }
    static const std::vector<std::string> &log()
    {
        return poe::host::log_records();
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
    static void set_level(uint32_t level)
    {
        __atomic_store_n(&debugSeverity, level, __ATOMIC_RELAXED);
    }

    // Issues one control-device request on block through a file opened for
    // writing, or read-only; returns the handler result.
    static long ioctl(uint32_t cmd, poe_ioctl_req_t &block, bool writable = true)
    {
        return poe_ioctl(nullptr, cmd, reinterpret_cast<unsigned long>(&block), writable ? 1 : 0);
    }
    // A block with the given argument words W4, W8, ... and result word 0.
    static poe_ioctl_req_t block(std::initializer_list<uint32_t> args = {})
    {
        poe_ioctl_req_t b{};
        size_t i = 0;
        for (uint32_t a : args) {
            b.args[i++] = a;
        }
        return b;
    }
    // A class 4 device drawing 15.4 W at 54.009 V and 300 mA over both pairs,
    // with link-layer values of its own, so that every reading of its port has
    // a value other than zero.
    static PortDevice device_15w()
    {
        PortDevice d;
        d.pd_class = 4;
        d.voltage_mv = 54009;
        d.current_ma = 300;
        d.power_mw = 15400;
        d.power_status = 1;
        d.extended_pair = 1;
        d.auto_class = 1;
        d.alt_a_mw = 8000;
        d.alt_b_mw = 7400;
        d.auto_class_mw = 15400;
        return d;
    }
    // Loads the module and registers the table as user space does first.
    static void load_and_register()
    {
        ASSERT_EQ(custom_poe_mapper_module_init(), 0);
        poe_ioctl_req_t b = block();
        ASSERT_EQ(ioctl(POE_IOC_REGISTER, b), 0);
        poe::host::clear_log();
    }
};

// A driver whose I2C link to a 48-port controller is up.
class LinkedTest : public DriverTest {
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        link_i2c();
    }
};

inline poe_portmask_t ports_mask(std::initializer_list<int> ports)
{
    poe_portmask_t m{{0, 0, 0}};
    for (int p : ports) {
        m.bits[p / 32] |= 1u << (p % 32);
    }
    return m;
}

// A frame as text, as the exchange builds a request: the given bytes from
// position 0 (command, byte 1, data), 0xFF up to byte 10, and the checksum.
inline std::string frame(std::initializer_list<int> bytes)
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

// One port query: command, sequence 0 and the port.
inline std::string query(int command, int port)
{
    return frame({command, 0, port});
}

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

// The failure block of a failed exchange at level 5: separator, dump of
// the frame dumped under title, separator.
inline std::vector<std::string> failure_block(const std::string &title,
                                              const poe_mcu_frame_t &dumped)
{
    std::vector<std::string> out{DriverTest::tagged("######################\r\n"),
                                 DriverTest::tagged(title + ":\r\n")};
    for (int i = 0; i < POE_MCU_FRAME_LEN; ++i) {
        char buf[48];
        std::snprintf(buf, sizeof(buf), "DataStr[%d] = 0x%x\r\n", i, dumped.data[i]);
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

// Polls until done() holds, for a test that waits for another thread to
// reach a point (a lock wait); the bound only keeps a broken build from
// hanging the suite.
inline bool eventually(const std::function<bool()> &done)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
    }
    return done();
}

inline std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const auto &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The rows of a table-driven suite carry their name: it names each test
// instance (row_name) and is what a test listing prints for the row.
template <typename Row>
concept NamedRow = requires(const Row &r)
{
    std::string(r.name);
};

struct RowName {
    template <typename Row>
    requires NamedRow<Row> std::string operator()(const ::testing::TestParamInfo<Row> &info) const
    {
        return info.param.name;
    }
};
inline constexpr RowName row_name{};

} // namespace poe::test

namespace poe::test::rows {
// A row type lives in its test file's unnamed namespace, where the printer
// is found only by name: a test file brings it in beside its rows with
// `using rows::operator<<;`.
template <NamedRow Row> std::ostream &operator<<(std::ostream &os, const Row &row)
{
    return os << row.name;
}
} // namespace poe::test::rows
