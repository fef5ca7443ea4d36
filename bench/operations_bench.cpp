// What the driver costs against the bus. The wire time of one exchange, a
// 12-byte write and a 12-byte read, is the limit everything is measured
// against: 0.595 ms on I2C at 400 kHz, 2.38 ms at 100 kHz, 2.08 ms on the
// UART at 115200 baud.
//
//   BM_ExchangeVsWire       CPU per exchange, and its share of each wire time
//   BM_Op/<op>/<ports>      each table operation over all ports of a 24- or
//                           48-port product: CPU per call, its exchanges
//                           beside the count its defined walk makes and the
//                           fewest frames that carry its fields
//                           (reply_fields.h), and the call's time with the
//                           bus modelled at 400 kHz
//   BM_PortStatusRead_I2c400Virtual
//                           a full port status read, timed in virtual time:
//                           measured CPU plus the modelled bus time
//   BM_IoctlOverhead/<nr>   one control-device request around an operation
//                           that returns at once
//   BM_ConcurrentCallers    exchanges per second with 1 and 8 callers against
//                           a simulator whose bus calls take the wire time,
//                           beside the bus limit measured in the same run
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <functional>
#include <thread>

#include "driver/globals.h"
#include "mcu/exchange.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "poe/poe_ioctl.h"
#include "poe/poe_ops.h"
#include "reply_fields.h"
#include "sim/sdk_stub.h"

namespace {

namespace bench = poe::bench;
using Clock = std::chrono::steady_clock;

constexpr double kWireI2c400Us = 595.0;
constexpr double kWireI2c100Us = 2380.0;
constexpr double kWireUartUs = 2080.0;

// Brings the link up for a product with ports ports, every port delivering
// power to a device, so that every read takes its full path.
void link_up(uint8_t ports, bool uart = false)
{
    poe::reset_globals();
    poe::host::reset();
    poe::sim::reset_all();
    (void)poe_mapper_register(&g_poeOpsFun);
    g_comm_mode = uart ? 0 : 1;
    g_devId = 0x3C;
    g_maxPoePort = ports;
    g_productId = ports == 48 ? 6 : 4;
    poe::sim::register_i2c_device(0x3C);
    auto &st = poe::sim::controller().state();
    for (int p = 0; p < ports; ++p) {
        st.attach_class4_device(p);
    }
}

poe_portmask_t all_ports(int n)
{
    poe_portmask_t m{{0, 0, 0}};
    for (int p = 0; p < n; ++p) {
        m.bits[p / 32] |= 1u << (p % 32);
    }
    return m;
}

double elapsed_us(Clock::time_point since)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - since).count();
}

void BM_ExchangeVsWire(benchmark::State &state)
{
    const bool uart = state.range(0) != 0;
    link_up(48, uart);
    poe_mcu_frame_t reply;
    int n = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(poe_mcu_req_send(&reply, poe::kCmdStatusGet, 0));
        if (++n == 4096) { // keep the simulator's records small
            poe::sim::controller().clear_records();
            n = 0;
        }
    }
    const double us = elapsed_us(start) / static_cast<double>(state.iterations());
    state.counters["cpu_us"] = us;
    state.counters["pct_of_i2c400"] = 100.0 * us / kWireI2c400Us;
    state.counters["pct_of_i2c100"] = 100.0 * us / kWireI2c100Us;
    state.counters["pct_of_uart115200"] = 100.0 * us / kWireUartUs;
    state.SetLabel(uart ? "uart" : "i2c");
}
BENCHMARK(BM_ExchangeVsWire)->Arg(0)->Arg(1);

// What the operation sends, as its walk is defined: frames once, per port
// and per group of four ports (the walk-bound count).
struct OperationWalk {
    int once;
    int per_port;
    int per_group;
    const char *text;
    int count(int n) const
    {
        return once + per_port * n + per_group * ((n + 3) / 4);
    }
};

using bench::Fields;
using bench::Need;

struct OpRow {
    const char *name;
    int slot;
    OperationWalk walk;
    // The fields the operation's result needs over n ports: its floor is
    // the fewest frames of the reply table that carry them.
    Need (*need)(unsigned n);
    std::function<int32_t(int n, int32_t *table, void *records)> call;
};

template <Fields kController> Need controller_only(unsigned)
{
    Need need;
    need.controller = kController;
    return need;
}
template <Fields kPerPort> Need read_every_port(unsigned n)
{
    return bench::every_port(n, kPerPort);
}
template <Fields kWritten, Fields kPerPort = 0> Need write_every_port(unsigned n)
{
    Need need = bench::every_port(n, kPerPort);
    need.written = kWritten;
    need.written_ports = n;
    return need;
}
// The legacy setting reads back from port 0's detection mode alone.
Need legacy_get_need(unsigned)
{
    return bench::every_port(1, bench::fields(bench::kDetectMode));
}

template <typename T> T *as(void *p)
{
    return static_cast<T *>(p);
}

const poe_mapper_ops_t &ops()
{
    return g_poeOpsFun;
}

using bench::fields;
using namespace poe::bench; // the field names

const OpRow kOps[] = {
    {"status_get",
     10,
     {1, 0, 0, "0x20"},
     controller_only<fields(kControllerStatus)>,
     [](int, int32_t *, void *r) { return ops().status_get(as<poe_status_t>(r)); }},
    {"power_get",
     8,
     {2, 0, 0, "0x27, 0x23"},
     controller_only<fields(kBudget, kAllocated)>,
     [](int, int32_t *, void *r) { return ops().power_get(as<poe_power_t>(r)); }},
    {"legacyEnable_set",
     4,
     {0, 0, 1, "0x10 a group"},
     write_every_port<fields(kDetectMode)>,
     [](int, int32_t *, void *) { return ops().legacyEnable_set(1); }},
    {"legacyEnable_get",
     5,
     {0, 1, 0, "0x25 a port"},
     legacy_get_need,
     [](int, int32_t *, void *r) { return ops().legacyEnable_get(as<uint32_t>(r)); }},
    {"portEnable_set",
     12,
     {0, 0, 1, "0x00 a group"},
     write_every_port<fields(kEnable)>,
     [](int n, int32_t *t, void *) { return ops().portEnable_set(all_ports(n), t); }},
    {"portPriority_set",
     16,
     {0, 0, 1, "0x1A a group"},
     write_every_port<fields(kPriority)>,
     [](int n, int32_t *t, void *) { return ops().portPriority_set(all_ports(n), t); }},
    // The unit of each port's limit is its power-up mode, which only the
    // MCU knows.
    {"portPowerLimit_set",
     20,
     {0, 1, 1, "0x26 a port, 0x16 a group"},
     write_every_port<fields(kPowerLimit), fields(kPowerUpMode)>,
     [](int n, int32_t *t, void *) {
         for (int p = 0; p < n; ++p) {
             t[p] = 30000;
         }
         return ops().portPowerLimit_set(all_ports(n), t);
     }},
    {"portPowerMode_set",
     22,
     {0, 0, 1, "0x1C a group"},
     write_every_port<fields(kPowerUpMode)>,
     [](int n, int32_t *t, void *) { return ops().portPowerMode_set(all_ports(n), t); }},
    {"portEnable_get",
     13,
     {0, 1, 0, "0x25 a port"},
     read_every_port<fields(kEnable)>,
     [](int n, int32_t *t, void *) { return ops().portEnable_get(all_ports(n), t); }},
    {"portPriority_get",
     17,
     {0, 1, 0, "0x26 a port"},
     read_every_port<fields(kPriority)>,
     [](int n, int32_t *t, void *) { return ops().portPriority_get(all_ports(n), t); }},
    {"portPowerLimit_get",
     21,
     {0, 2, 0, "0x26 twice a port"},
     read_every_port<fields(kPowerLimit)>,
     [](int n, int32_t *t, void *) { return ops().portPowerLimit_get(all_ports(n), t); }},
    {"portPower_get",
     26,
     {0, 1, 0, "0x30 a port"},
     read_every_port<fields(kPower, kVoltage, kCurrent)>,
     [](int n, int32_t *, void *r) {
         return ops().portPower_get(all_ports(n), as<poe_portPower_t>(r));
     }},
    {"portStatus_get",
     27,
     {0, 2, 0, "0x30 and 0x21 a port"},
     read_every_port<fields(kState, kStatusCode, kClass, kPower, kVoltage, kCurrent)>,
     [](int n, int32_t *, void *r) {
         return ops().portStatus_get(all_ports(n), as<poe_portStatus_t>(r));
     }},
    {"portStatusState_get",
     28,
     {0, 0, 1, "0x28 a group"},
     read_every_port<fields(kState, kStatusCode)>,
     [](int n, int32_t *, void *r) {
         return ops().portStatusState_get(all_ports(n), as<poe_portStatusState_t>(r));
     }},
    {"portStats_get",
     29,
     {0, 1, 0, "0x22 a port"},
     read_every_port<fields(kCounters)>,
     [](int n, int32_t *, void *r) {
         return ops().portStats_get(all_ports(n), as<poe_portStats_t>(r));
     }},
    {"portL2Data_get",
     24,
     {0, 3, 0, "0x26, 0x21 and 0x3C a port"},
     read_every_port<fields(kPriority, kClass, kPowerStatus, kExtendedPair, kAutoClass)>,
     [](int n, int32_t *, void *r) {
         return ops().portL2Data_get(all_ports(n), as<poe_portL2Data_t>(r));
     }},
};

bool slot_filled(int slot)
{
    uintptr_t p = 0;
    __builtin_memcpy(&p, reinterpret_cast<const uint8_t *>(&g_poeOpsFun) + slot * sizeof(p),
                     sizeof(p));
    return p != 0;
}

// Scratch of the size the control device gives an operation.
struct Scratch {
    int32_t table[POE_PORT_TABLE_SIZE];
    poe_portL2Data_t records[POE_PORT_TABLE_SIZE];
};

void BM_Op(benchmark::State &state, const OpRow &row)
{
    const int n = static_cast<int>(state.range(0));
    link_up(static_cast<uint8_t>(n));
    if (!slot_filled(row.slot)) {
        state.SkipWithError("operation not in the table");
        return;
    }
    static Scratch scratch;
    for (int32_t &v : scratch.table) {
        v = 2;
    }
    int64_t exchanges = 0;
    int32_t status = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        poe::sim::controller().clear_records();
        status |= row.call(n, scratch.table, scratch.records);
        exchanges += static_cast<int64_t>(poe::sim::controller().exchanges().size());
    }
    const double cpu_us = elapsed_us(start) / static_cast<double>(state.iterations());
    if (status != 0) {
        state.SkipWithError("the operation failed");
        return;
    }
    const double per_call =
        static_cast<double>(exchanges) / static_cast<double>(state.iterations());
    state.counters["ports"] = n;
    state.counters["exchanges"] = per_call;
    const int floor = bench::floor_frames(row.need(static_cast<unsigned>(n)));
    const int walk = row.walk.count(n);
    if (floor < 0) {
        state.SkipWithError("a field the operation needs is in no frame of the table");
        return;
    }
    // The driver makes its walk's frames exactly: fewer would leave out a
    // read the walk makes (and its log lines), more would be waste.
    if (per_call != walk) {
        state.SkipWithError("the exchanges differ from the operation's walk");
        return;
    }
    state.counters["walk_bound"] = walk;
    state.counters["floor"] = floor;
    state.SetLabel(row.walk.text);
    state.counters["cpu_us"] = cpu_us;
    state.counters["i2c400_ms"] = (per_call * kWireI2c400Us + cpu_us) / 1000.0;
    state.counters["i2c100_ms"] = (per_call * kWireI2c100Us + cpu_us) / 1000.0;
    state.counters["uart_ms"] = (per_call * kWireUartUs + cpu_us) / 1000.0;
}

// A full port status read of every port, timed as it would run on a bus at
// 400 kHz: the driver's measured CPU time plus the wire time of each of its
// exchanges.
void BM_PortStatusRead_I2c400Virtual(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    link_up(static_cast<uint8_t>(n));
    if (!slot_filled(27)) {
        state.SkipWithError("operation not in the table");
        return;
    }
    static poe_portStatus_t records[POE_PORT_TABLE_SIZE];
    for (auto _ : state) {
        poe::sim::controller().clear_records();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(custom_poe_portStatus_get(all_ports(n), records));
        const double cpu_us = elapsed_us(start);
        const double bus_us =
            static_cast<double>(poe::sim::controller().exchanges().size()) * kWireI2c400Us;
        state.SetIterationTime((cpu_us + bus_us) / 1e6);
    }
    state.counters["ports"] = n;
}
BENCHMARK(BM_PortStatusRead_I2c400Virtual)
    ->Arg(24)
    ->Arg(48)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int32_t stub_table_op(poe_portmask_t, int32_t *)
{
    return 0;
}
int32_t stub_status_op(poe_status_t *)
{
    return 0;
}

// The dispatcher's own cost per request: block copies, scratch allocation,
// argument building and the write-back, around an operation that returns at
// once (command 12: one record; command 15: a 64-entry table read back).
void BM_IoctlOverhead(benchmark::State &state)
{
    const uint32_t nr = static_cast<uint32_t>(state.range(0));
    link_up(48);
    (void)custom_poe_mapper_module_init();
    g_poeOpsFun.status_get = stub_status_op;
    g_poeOpsFun.portEnable_get = stub_table_op;
    poe_ioctl_req_t block{};
    block.args[0] = 0xFFFFFFFFu;
    block.args[1] = 0xFFFFu;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            poe_ioctl(nullptr, POE_IOCTL_CMD(nr), reinterpret_cast<unsigned long>(&block), 1));
    }
    custom_poe_mapper_module_exit();
}
BENCHMARK(BM_IoctlOverhead)->Arg(12)->Arg(15);

// Bus calls sleep half the 400 kHz wire time each (the write, then the
// read), so an exchange keeps the bus about as long as on the wire. A
// sampler watches the bus lock meanwhile: the share of samples that find it
// held is the bus's busy share, and the bus limit is the rate at which the
// exchanges would follow each other with no idle time between them. The
// sleeps overshoot what they ask for, so the limit is measured, not assumed.
constexpr int kHalfWireUs = 297;

struct Sampler {
    std::atomic<bool> run{true};
    int64_t samples = 0;
    int64_t held = 0;
    std::thread thread;
    Sampler()
        : thread([this] {
              while (run.load(std::memory_order_relaxed)) {
                  ++samples;
                  held += poe::host::lock_held(POE_LOCK_BUS) ? 1 : 0;
              }
          })
    {
    }
    double stop()
    {
        run = false;
        thread.join();
        return samples != 0 ? static_cast<double>(held) / static_cast<double>(samples) : 0;
    }
};
std::unique_ptr<Sampler> g_sampler;
Clock::time_point g_start;

void BM_ConcurrentCallers(benchmark::State &state)
{
    if (state.thread_index() == 0) {
        link_up(48);
        poe::sim::set_bus_call_delay_us(kHalfWireUs);
        g_sampler = std::make_unique<Sampler>();
        g_start = Clock::now();
    }
    poe_mcu_frame_t reply;
    int32_t failed = 0;
    for (auto _ : state) {
        failed |= poe_mcu_req_send(&reply, poe::kCmdStatusGet, 0);
    }
    if (failed != 0) {
        state.SkipWithError("an exchange failed");
    }
    if (state.thread_index() == 0) {
        // Every caller has left the loop here.
        const double busy = g_sampler->stop();
        g_sampler.reset();
        poe::sim::set_bus_call_delay_us(0);
        const double seconds = elapsed_us(g_start) / 1e6;
        const double rate = static_cast<double>(state.iterations() * state.threads()) / seconds;
        state.counters["exchanges_per_s"] = rate;
        state.counters["bus_busy_pct"] = 100.0 * busy;
        state.counters["bus_limit_per_s"] = busy > 0 ? rate / busy : 0;
        state.counters["callers"] = state.threads();
    }
}
BENCHMARK(BM_ConcurrentCallers)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

// The operation benchmarks, one per table row and port count, and the wire
// limits in the run's context, registered before the benchmark main runs.
bool register_operations()
{
    for (const OpRow &row : kOps) {
        benchmark::RegisterBenchmark((std::string("BM_Op/") + row.name).c_str(), BM_Op, row)
            ->Arg(24)
            ->Arg(48);
    }
    benchmark::AddCustomContext("wire_us_i2c_400k", "595");
    benchmark::AddCustomContext("wire_us_i2c_100k", "2380");
    benchmark::AddCustomContext("wire_us_uart_115200", "2080");
    benchmark::AddCustomContext("reply_fields", bench::frames_text());
    return true;
}
const bool kRegistered = register_operations();

} // namespace
