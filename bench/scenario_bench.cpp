// A scenario with many timed events: parsed, placed on the simulator's
// clock and played to the end. A long soak scenario holds tens of thousands
// of plug and unplug events, written in any order; the time must grow with
// their number, not with its square. The events are written latest first
// (every one lands before all those already scheduled) or in time order;
// the complexity line of each order should read N.
#include <benchmark/benchmark.h>

#include <string>

#include "scenario.h"
#include "sim/simulator.h"

namespace {

std::string scenario_text(int64_t events, bool latest_first)
{
    std::string text;
    for (int64_t i = 0; i < events; ++i) {
        const int64_t at = latest_first ? events - i : i;
        text += "at " + std::to_string(at) + "ms " + (i % 2 == 0 ? "plug " : "unplug ") +
                std::to_string(i % 48) + (i % 2 == 0 ? " class=3 draw=9000\n" : "\n");
    }
    return text;
}

void run_events(benchmark::State &state, bool latest_first)
{
    const int64_t events = state.range(0);
    const std::string text = scenario_text(events, latest_first);
    for (auto _ : state) {
        const poectl::Scenario s = poectl::parse_scenario(text, "bench", std::nullopt);
        poe::sim::Controller c;
        poectl::place_scenario(s, c);
        c.advance_us(static_cast<uint64_t>(events + 1) * 1000);
        if (c.next_event_us() != poe::sim::Controller::kNever) {
            state.SkipWithError("an event was left unplayed");
            return;
        }
    }
    state.SetComplexityN(events);
}

void BM_ScenarioEventsLatestFirst(benchmark::State &state)
{
    run_events(state, true);
}

void BM_ScenarioEventsInOrder(benchmark::State &state)
{
    run_events(state, false);
}

} // namespace

BENCHMARK(BM_ScenarioEventsLatestFirst)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ScenarioEventsInOrder)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
