// Loads the user-space driver, registers the operations table through the
// control device, links the simulated MCU and sends one status request frame,
// printing every kernel log record the driver writes.
#include <cstdio>

#include "driver/globals.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "poe/poe_ioctl.h"
#include "sim/sdk_stub.h"

namespace {

long request(uint32_t cmd, poe_ioctl_req_t &block)
{
    return poe_ioctl(nullptr, cmd, reinterpret_cast<unsigned long>(&block));
}

} // namespace

int main()
{
    poe::host::set_log_echo(true);
    if (custom_poe_mapper_module_init() != 0) {
        return 1;
    }
    poe_ioctl_req_t block{};
    block.args[0] = 5; // every line, frame dumps included
    request(POE_IOC_SET_KERNEL_LEVEL, block);
    block = poe_ioctl_req_t{};
    request(POE_IOC_REGISTER, block);
    // Product 9 over I2C, device id 0x3C: bring-up over the control device.
    poe::sim::register_i2c_device(0x3C);
    block = poe_ioctl_req_t{};
    block.args[0] = 9;
    block.args[1] = 1;
    block.args[2] = 0x3C;
    const long rc = request(POE_IOC_SMI_INIT, block);
    std::printf("bring-up: handler %ld, result %d\n", rc, block.result);
    block = poe_ioctl_req_t{};
    block.args[0] = 2;
    block.args[1] = 0x20;
    block.args[2] = 0x00;
    const long raw = request(POE_IOC_DBG_RAW, block);
    std::printf("raw status request: handler %ld, result %d, %zu frames on the bus\n", raw,
                block.result, poe::sim::controller().exchanges().size());
    custom_poe_mapper_module_exit();
    return 0;
}
