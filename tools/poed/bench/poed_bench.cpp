// What the SNMP agent costs the controller's bus and the agent's time.
//
// BM_PollExchanges runs poed's loop (poectl monitor with the textfile, on
// the simulator: 48 ports delivering, 1 s interval, a 100 kHz bus) once as
// the monitor alone and once with the SNMP agent in it, and counts the MCU
// exchanges of each poll cycle after the start: the two must be equal, as
// GETs are served from the poll (it fails otherwise). The first cycles, the
// start's reads of every port's settings, are left out.
//
// BM_WalkInstances is the agent's side of a walk of the whole MIB: the
// instances built from a poll and every GETNEXT through them.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "agent.h"
#include "monitor.h"
#include "poectl.h"
#include "pse_mib.h"
#include "sim/sdk_stub.h"
#include "sim/simulator.h"

namespace {

constexpr uint32_t kBusHz = 100000;
constexpr unsigned kPolls = 20;
constexpr unsigned kSkippedCycles = 2; // the start's reads

// Counts each poll cycle's exchanges around the hook that the loop runs.
class Counting final : public poectl::monitor::PollHook {
  public:
    explicit Counting(poectl::monitor::PollHook *inner) : inner_(inner) {}
    void polled(poectl::Session &s, const poectl::monitor::Snapshot &snap,
                const poectl::monitor::Snapshot &known,
                const std::vector<poectl::monitor::Event> &events) override
    {
        poe::sim::Controller &c = poe::sim::controller();
        if (cycles_ == 0) {
            c.set_exchange_time_us(poe::sim::i2c_exchange_time_us(kBusHz));
        }
        if (cycles_ >= kSkippedCycles) {
            exchanges_ += c.exchanges().size();
            busy_us_ += c.wire_busy_us() - busy_mark_;
            ++counted_;
        }
        if (inner_ != nullptr) {
            inner_->polled(s, snap, known, events);
        }
        ++cycles_;
        c.clear_records();
        busy_mark_ = c.wire_busy_us();
    }
    // The agent would answer snmpd here; no manager asks in this benchmark,
    // and the simulator's clock makes the rest of the interval.
    void idle(poectl::Session &, uint64_t) override {}

    double per_cycle() const
    {
        return static_cast<double>(exchanges_) / counted_;
    }
    double bus_percent() const
    {
        return static_cast<double>(busy_us_) / counted_ / 1e6 * 100.0;
    }

  private:
    poectl::monitor::PollHook *inner_;
    unsigned cycles_ = 0;
    unsigned counted_ = 0;
    uint64_t exchanges_ = 0;
    uint64_t busy_us_ = 0;
    uint64_t busy_mark_ = 0;
};

std::string temp_dir()
{
    char t[] = "/tmp/poed-bench-XXXXXX";
    const char *d = mkdtemp(t);
    return d != nullptr ? d : ".";
}

double run_loop(poectl::monitor::PollHook *agent, const std::string &dir, double &bus)
{
    Counting counting(agent);
    poectl::monitor::set_poll_hook(&counting);
    std::ostringstream out;
    std::ostringstream err;
    const int rc = poectl::run({"--sim", "--scenario", dir + "/48.scn", "monitor", "--count",
                                std::to_string(kPolls), "--prometheus", dir + "/poe.prom"},
                               out, err);
    poectl::monitor::set_poll_hook(nullptr);
    if (rc != 0) {
        return -1;
    }
    bus = counting.bus_percent();
    return counting.per_cycle();
}

void BM_PollExchanges(benchmark::State &state)
{
    const std::string dir = temp_dir();
    std::ofstream(dir + "/48.scn") << "product 9\nport 0-47 device class=1 draw=3000\n"
                                      "run port enable 0-47\n";
    poed::AgentOptions o;
    o.agentx_socket = dir + "/no-master";
    o.state_file = dir + "/snmp-state";
    poed::Agent agent(o);
    double alone = 0;
    double with_agent = 0;
    double bus_alone = 0;
    double bus_agent = 0;
    for (auto _ : state) {
        alone = run_loop(nullptr, dir, bus_alone);
        with_agent = run_loop(&agent, dir, bus_agent);
    }
    state.counters["monitor_exchanges_per_poll"] = alone;
    state.counters["with_snmp_exchanges_per_poll"] = with_agent;
    state.counters["monitor_bus_percent"] = bus_alone;
    state.counters["with_snmp_bus_percent"] = bus_agent;
    if (alone <= 0 || with_agent != alone) {
        state.SkipWithError("the agent changes the exchanges of a poll");
    }
    if (bus_agent > 5.0) {
        state.SkipWithError("more than 5 % of the bus");
    }
    for (const char *f : {"/48.scn", "/poe.prom", "/snmp-state"}) {
        unlink((dir + f).c_str());
    }
    rmdir(dir.c_str());
}
BENCHMARK(BM_PollExchanges)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WalkInstances(benchmark::State &state)
{
    poectl::monitor::Snapshot s;
    s.port_count = 48;
    s.power_read = true;
    s.budget_mw = 380000;
    for (unsigned p = 0; p < 48; ++p) {
        s.port[p].state_read = true;
        s.port[p].oper = 3;
        s.port[p].power_mw = 3000;
        s.port[p].pd_class = 1;
    }
    poed::AgentState st;
    poed::PortSettings set[poectl::monitor::kMaxPorts];
    size_t n = 0;
    for (auto _ : state) {
        const std::vector<poed::Instance> v = poed::build_instances({&s, &st, set});
        // GETNEXT from the root to the end, as a walk asks.
        poed::Oid at = poed::kPowerEthernetMib;
        n = 0;
        for (;;) {
            const auto it = std::upper_bound(v.begin(), v.end(), at,
                                             [](const poed::Oid &k, const poed::Instance &i) {
                                                 return poed::oid_less(k, i.oid);
                                             });
            if (it == v.end()) {
                break;
            }
            at = it->oid;
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
    state.counters["instances"] = static_cast<double>(n);
}
BENCHMARK(BM_WalkInstances)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
