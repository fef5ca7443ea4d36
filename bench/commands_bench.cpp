// poectl's commands against the fewest frames on a 48-port switch (product
// 9): each command runs once on the simulator, its exchanges counted, beside
//   ops       the frames of the same output through the driver's operations
//             (one getter per column or setting, as before the read family's
//             settings reading);
//   floor     the fewest frames whose replies carry the fields the output
//             shows (reply_fields.h), the port states known in advance;
//   learned   for show: the fewest a reader can promise that has to learn
//             the states first (below).
// The counts do not depend on time; the benchmark's time is left unused.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "poe/poe_ops.h"
#include "reply_fields.h"
#include "save_read.h"
#include "scenario.h"
#include "session.h"
#include "settings_file.h"
#include "show.h"
#include "sim/sdk_stub.h"
#include "sim/simulator.h"
#include "sim_backend.h"

namespace {

namespace bench = poe::bench;
using namespace poe::bench; // the field names

constexpr unsigned kPorts = 48;

// The states in which a port delivers no power: the driver reports no
// class for it and it measures nothing, so its state is all its row needs
// from the status and power queries.
bool powerless(uint32_t oper)
{
    return oper == 0 || oper == 1 || oper == 2; // disabled, searching, denied
}

// A switch with the scenario placed and its run lines done, the record
// cleared, a session ready.
struct Switch {
    explicit Switch(const std::string &text)
        : scn(poectl::parse_scenario(text, "bench", std::nullopt)), backend(options(scn)),
          s([this]() -> poectl::Backend & { return backend; }, o, out, out)
    {
        for (const auto &[line, cmd] : scn.runs) {
            ok = ok && poectl::dispatch(s, cmd) == 0;
        }
        (void)s.readings();
        oper.resize(kPorts);
        poe_portStatusState_t st[POE_PORT_TABLE_SIZE] = {};
        poe_portmask_t all{{0xFFFFFFFFu, 0xFFFFu, 0}};
        ok = ok && custom_poe_portStatusState_get(all, st) == 0;
        for (unsigned p = 0; p < kPorts; ++p) {
            oper[p] = st[p].operStatus;
        }
        poe::sim::controller().clear_records();
    }
    static poectl::SimOptions options(const poectl::Scenario &scn)
    {
        poectl::SimOptions so;
        so.product = 9;
        so.attach = [&scn](poe::sim::Controller &c) { poectl::place_scenario(scn, c); };
        return so;
    }
    int frames_since(size_t mark = 0) const
    {
        return static_cast<int>(poe::sim::controller().exchange_count() - mark);
    }

    poectl::Scenario scn;
    poectl::SimBackend backend;
    poectl::Options o;
    std::ostringstream out;
    poectl::Session s;
    std::vector<uint32_t> oper;
    bool ok = true;
};

constexpr Fields kSettingsShown = fields(kEnable, kPriority, kPowerLimit, kPowerUpMode);
constexpr Fields kStateFields = fields(kState, kStatusCode);
constexpr Fields kStatusShown = fields(kClass, kPower, kVoltage, kCurrent);
constexpr Fields kShowController =
    fields(kControllerStatus, kBudget, kGuardBand, kAllocated, kAvailable, kManagementMode);

Need show_need(const std::vector<uint32_t> &oper)
{
    Need need;
    need.controller = kShowController;
    for (uint32_t o : oper) {
        need.port.push_back(kSettingsShown | kStateFields | (powerless(o) ? 0 : kStatusShown));
    }
    return need;
}

// A reader that does not know the states beforehand must learn each
// port's state before it knows whether the port needs its status and power
// queries. Whatever it sends first for a group of four ports is wasted on
// some switch: a state query where all four turn out delivering (their
// status queries carry the state too), a status query where the port
// turns out dark (the state query carried its state with three others).
// No reader can therefore promise less than one frame a group above the
// states-known floor; the reader that queries the states first meets that
// promise on every switch, and its count is this floor: the states four
// to a frame, then the status and power of every port whose state needs
// them.
int learned_floor(const std::vector<uint32_t> &oper)
{
    Need settings = bench::every_port(kPorts, kSettingsShown, kShowController);
    int frames = bench::floor_frames(settings) + static_cast<int>((kPorts + 3) / 4);
    for (uint32_t o : oper) {
        frames += powerless(o) ? 0 : bench::cover(kStatusShown, Reach::kPort);
    }
    return frames;
}

std::string all_delivering()
{
    return "port 0-47 device class=2 draw=5000\nrun port enable 0-47\n";
}

struct ShowCase {
    const char *name;
    std::string text;
};

void set_counters(benchmark::State &state, int now, int ops, int floor)
{
    state.counters["frames"] = now;
    state.counters["ops_frames"] = ops;
    state.counters["floor"] = floor;
    state.counters["ratio"] = floor > 0 ? static_cast<double>(now) / floor : 0;
}

void BM_CommandShow(benchmark::State &state, const ShowCase &c)
{
    int now = 0;
    int ops = 0;
    Need need;
    int learned = 0;
    for (auto _ : state) {
        for (const poectl::ShowGathering how :
             {poectl::ShowGathering::kFloor, poectl::ShowGathering::kPerColumn}) {
            Switch sw(c.text);
            if (!sw.ok) {
                state.SkipWithError("the switch did not come up");
                return;
            }
            const int rc =
                poectl::print_show(sw.s, "show", poectl::PortSet::all(kPorts), true, how);
            if (rc != 0) {
                state.SkipWithError("show failed");
                return;
            }
            (how == poectl::ShowGathering::kFloor ? now : ops) = sw.frames_since();
            need = show_need(sw.oper);
            learned = learned_floor(sw.oper);
        }
    }
    set_counters(state, now, ops, bench::floor_frames(need));
    state.counters["learned_floor"] = learned;
    state.counters["learned_ratio"] = static_cast<double>(now) / learned;
}

void BM_CommandSave(benchmark::State &state)
{
    int now = 0;
    int ops = 0;
    for (auto _ : state) {
        for (const poectl::SettingsGathering how :
             {poectl::SettingsGathering::kFloor, poectl::SettingsGathering::kPerSetting}) {
            Switch sw(all_delivering());
            poectl::settings::Settings got;
            std::vector<std::string> problems;
            poectl::read_settings(sw.s, nullptr, got, problems, how);
            if (!sw.ok || !problems.empty()) {
                state.SkipWithError("save failed");
                return;
            }
            (how == poectl::SettingsGathering::kFloor ? now : ops) = sw.frames_since();
        }
    }
    // Every per-port setting, the budget and guard band, the management
    // mode and both extended parameters; the legacy setting is port 0's
    // detection mode.
    const Need need =
        bench::every_port(kPorts,
                          fields(kEnable, kDetectMode, kDisconnectType, kPriority, kLimitMode,
                                 kPowerLimit, kPowerUpMode),
                          fields(kBudget, kGuardBand, kManagementMode, kPreAllocation, kStaggered));
    set_counters(state, now, ops, bench::floor_frames(need));
}
BENCHMARK(BM_CommandSave)->Name("BM_Command/save")->Iterations(1);

// A command line of poectl on the all-delivering switch; the operations' count
// is the same command's, since it runs one operation.
void BM_CommandLine(benchmark::State &state, const std::vector<std::string> &argv, Fields per_port)
{
    int now = 0;
    for (auto _ : state) {
        Switch sw(all_delivering());
        if (!sw.ok || poectl::dispatch(sw.s, argv) != 0) {
            state.SkipWithError("the command failed");
            return;
        }
        now = sw.frames_since();
    }
    set_counters(state, now, now, bench::floor_frames(bench::every_port(kPorts, per_port)));
}

bool register_commands()
{
    static const ShowCase kShows[] = {
        {"show all delivering", all_delivering()},
        {"show demo", std::string(poectl::demo_scenario())},
        {"show none delivering", ""},
    };
    for (const ShowCase &c : kShows) {
        benchmark::RegisterBenchmark((std::string("BM_Command/") + c.name).c_str(), BM_CommandShow,
                                     c)
            ->Iterations(1);
    }
    benchmark::RegisterBenchmark("BM_Command/port status", BM_CommandLine,
                                 std::vector<std::string>{"port", "status"},
                                 kStateFields | kStatusShown)
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_Command/port power", BM_CommandLine,
                                 std::vector<std::string>{"port", "power"},
                                 fields(kPower, kVoltage, kCurrent))
        ->Iterations(1);
    return true;
}
const bool kRegistered = register_commands();

} // namespace
