// Test fixture: every test starts from a freshly loaded driver, a free
// platform and a powered-on simulator, with a helper or two to bring the
// simulated link up without going through the bring-up operation.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "driver/globals.h"
#include "mcu/exchange.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "poe/poe_ioctl.h"
#include "poe/poe_ops.h"
#include "sim/sdk_stub.h"

namespace poe::test {

class DriverTest : public ::testing::Test {
  public:
    void SetUp() override
    {
        poe::reset_globals();
        poe::host::reset();
        poe::sim::reset_all();
    }
    void TearDown() override
    {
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
    static void set_level(uint32_t level)
    {
        __atomic_store_n(&debugSeverity, level, __ATOMIC_RELAXED);
    }

    // Issues one control-device request on block; returns the handler result.
    static long ioctl(uint32_t cmd, poe_ioctl_req_t &block)
    {
        return poe_ioctl(nullptr, cmd, reinterpret_cast<unsigned long>(&block));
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

} // namespace poe::test
