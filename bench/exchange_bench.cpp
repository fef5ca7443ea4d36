// CPU cost of one MCU exchange against a zero-latency simulator and of one
// control-device round trip. The wire time of a 12-byte write plus a 12-byte
// read at I2C 400 kHz is about 595 us; the driver's share should stay below
// 1% of it.
#include <benchmark/benchmark.h>

#include "driver/globals.h"
#include "mcu/exchange.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "poe/poe_ioctl.h"
#include "sim/sdk_stub.h"

namespace {

void link_up()
{
    poe::reset_globals();
    poe::host::reset();
    poe::sim::reset_all();
    g_devId = 0x3C;
    g_maxPoePort = 48;
    poe::sim::register_i2c_device(0x3C);
}

void BM_ExchangeI2c(benchmark::State &state)
{
    link_up();
    poe_mcu_frame_t reply;
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(poe_mcu_req_send(&reply, 0x20, 0));
        if (++n == 4096) { // keep the simulator's records small
            state.PauseTiming();
            poe::sim::controller().clear_records();
            n = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_ExchangeI2c);

void BM_ExchangeUart(benchmark::State &state)
{
    link_up();
    g_comm_mode = 0;
    poe_mcu_frame_t reply;
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(poe_mcu_req_send(&reply, 0x20, 0));
        if (++n == 4096) {
            state.PauseTiming();
            poe::sim::controller().clear_records();
            n = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_ExchangeUart);

// A direct command: block copy in and out, scratch allocation, dispatch.
void BM_DispatcherRoundTrip(benchmark::State &state)
{
    link_up();
    if (custom_poe_mapper_module_init() != 0) {
        state.SkipWithError("load failed");
        return;
    }
    poe_ioctl_req_t block{};
    block.args[0] = 2;
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(poe_ioctl(nullptr, POE_IOC_SET_KERNEL_LEVEL,
                                           reinterpret_cast<unsigned long>(&block), 1));
        if (++n == 4096) {
            state.PauseTiming();
            poe::host::clear_log();
            n = 0;
            state.ResumeTiming();
        }
    }
    custom_poe_mapper_module_exit();
}
BENCHMARK(BM_DispatcherRoundTrip);

} // namespace

BENCHMARK_MAIN();
