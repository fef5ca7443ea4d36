// The share of the bus poectl monitor takes: a 48-port switch with every
// port delivering, polled at the default interval of 1 s, on a 100 kHz I2C
// bus whose wire time the simulator models (2.38 ms an exchange). The goal
// is at most 5 % of the bus. Each iteration is one poll after the start; the
// counters give the wire time it held the bus and its share of the
// interval, and the benchmark fails when the share is over the goal.
#include <benchmark/benchmark.h>

#include <sstream>

#include "monitor.h"
#include "reply_fields.h"
#include "scenario.h"
#include "session.h"
#include "sim/sdk_stub.h"
#include "sim/simulator.h"
#include "sim_backend.h"

namespace {

namespace bench = poe::bench;

// The fewest frames that carry what a poll delivered: the controller's
// status, every port's state, the power of the ports it measured, the class
// and counters where it read them, and the controller's power when it read
// it.
int poll_floor(const poectl::monitor::Snapshot &snap)
{
    using namespace poe::bench; // the field names
    Need need;
    need.controller = fields(kControllerStatus);
    if (snap.power_read) {
        need.controller |= fields(kBudget, kGuardBand, kAllocated);
    }
    for (unsigned p = 0; p < snap.port_count; ++p) {
        const poectl::monitor::PortSnapshot &ps = snap.port[p];
        Fields f = ps.state_read ? fields(kState, kStatusCode) : 0;
        f |= ps.power_read ? fields(kPower, kVoltage, kCurrent) : 0;
        f |= ps.pd_class >= 0 ? fields(kClass) : 0;
        f |= ps.counters_read ? fields(kCounters) : 0;
        need.port.push_back(f);
    }
    return bench::floor_frames(need);
}

constexpr uint32_t kBusHz = 100000;
constexpr uint64_t kIntervalMs = 1000;
constexpr double kGoalPercent = 5.0;

void BM_MonitorBusShare(benchmark::State &state)
{
    const auto ports = static_cast<unsigned>(state.range(0));
    const poectl::Scenario scn =
        poectl::parse_scenario("product " + std::string(ports == 48 ? "9" : "1") + "\nport 0-" +
                                   std::to_string(ports - 1) + " device class=1 draw=3000\n",
                               "bench", std::nullopt);
    poectl::SimOptions so;
    so.product = ports == 48 ? 9 : 1;
    so.attach = [&](poe::sim::Controller &c) { poectl::place_scenario(scn, c); };
    poectl::SimBackend backend(so);
    poectl::Options o;
    o.product = so.product;
    o.port_count = ports;
    std::ostringstream sink;
    poectl::Session s([&]() -> poectl::Backend & { return backend; }, o, sink, sink);
    const poectl::PortSet all = poectl::PortSet::all(ports);
    poe_ioctl_req_t enable{};
    enable.args[0] = enable.args[2] = all.words[0];
    enable.args[1] = enable.args[3] = all.words[1];
    if (!s.request(POE_NR_PORT_ENABLE_SET, enable).ok()) {
        state.SkipWithError("the ports were not enabled");
        return;
    }
    poe::sim::Controller &c = poe::sim::controller();
    c.set_exchange_time_us(poe::sim::i2c_exchange_time_us(kBusHz));
    poectl::monitor::Poller poller(s, ports, poectl::monitor::kPowerReadsPerSecond);
    // The first poll reads every delivering port's status and counters once.
    (void)poller.poll(backend.now_ms());
    uint64_t busy_us = 0;
    uint64_t exchanges = 0;
    uint64_t polls = 0;
    int64_t floor = 0;
    for (auto _ : state) {
        c.clear_records();
        const uint64_t before = c.wire_busy_us();
        const uint64_t start_ms = backend.now_ms();
        const poectl::monitor::Snapshot snap = poller.poll(start_ms);
        floor += poll_floor(snap);
        busy_us += c.wire_busy_us() - before;
        exchanges += c.exchanges().size();
        ++polls;
        // The rest of the interval passes on the simulator's clock.
        const uint64_t spent = backend.now_ms() - start_ms;
        backend.wait_ms(spent < kIntervalMs ? kIntervalMs - spent : 0);
    }
    const double per_poll_us = static_cast<double>(busy_us) / static_cast<double>(polls);
    const double percent = per_poll_us / (kIntervalMs * 1000.0) * 100.0;
    state.counters["exchanges_per_poll"] =
        static_cast<double>(exchanges) / static_cast<double>(polls);
    state.counters["floor_per_poll"] = static_cast<double>(floor) / static_cast<double>(polls);
    state.counters["wire_ms_per_poll"] = per_poll_us / 1000.0;
    state.counters["bus_percent"] = percent;
    if (percent > kGoalPercent) {
        state.SkipWithError("the monitor takes more than 5 % of the bus");
    }
}
BENCHMARK(BM_MonitorBusShare)->Arg(24)->Arg(48);

} // namespace
