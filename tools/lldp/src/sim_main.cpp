// poe_lldp_sim: the LLDP power agent on the poll loop, against the
// in-process simulator, on the host's clock, talking to a real lldpd. The
// test with lldpd in network namespaces (tests/netns-test.sh) drives it.
//
//   poe_lldp_sim --socket PATH --map PORT=IFNAME... [--scenario FILE]
//                [--budget MW --guard MW] [--enable PORTS] [--interval MS]
//
// It prints one JSON line per event (the agent's and the monitor's), one
// per request frame that sets a limit or a limit mode, and answers lines on
// its standard input:
//   disable PORT | enable PORT   the port's enable, as an operator sets it
//   reset                        the controller resets (all settings lost)
//   restore                      the start-up's settings sent again
//   status                       the simulator's limits of the mapped ports
//   quit
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "commands.h"
#include "lldp_agent.h"
#include "lldpctl_link.h"
#include "monitor.h"
#include "scenario.h"
#include "session.h"
#include "sim/sdk_stub.h"
#include "sim_backend.h"

namespace {

using namespace poe::lldp;
namespace monitor = poectl::monitor;

struct Args {
    std::string socket;
    AgentConfig config;
    std::string scenario;
    uint32_t budget_mw = 0;
    uint32_t guard_mw = 0;
    std::string enable;
    uint64_t interval_ms = 1000;
};

// Limit and limit-mode requests: the frames that set a port's limit.
constexpr uint8_t kLimitModeCommand = 0x15;
constexpr uint8_t kLimitCommand = 0x16;

// Seconds since the start, with the milliseconds padded to three digits: 61005 gives "+61.005".
std::string stamp(uint64_t ms)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "+%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return buf;
}

// Options come in pairs of name and value, so a name at the end of the command line is refused
// before it is looked up. Giving a port twice with --map keeps the last interface.
Args parse(int argc, char **argv)
{
    Args a;
    a.config.port_count = 48;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc) {
            throw poectl::UsageError(opt + " needs a value");
        }
        const std::string v = argv[++i];
        if (opt == "--socket") {
            a.socket = v;
        } else if (opt == "--map") {
            const size_t eq = v.find('=');
            // Without an '=' the port becomes kMaxPorts, which the next test refuses before eq + 1
            // could wrap. For "3=eth0" eq is 1, the port 3 and the name eth0; "3=" has nothing
            // after the sign and is refused.
            const unsigned port = eq == std::string::npos
                                      ? kMaxPorts
                                      : poectl::parse_u32(v.substr(0, eq), "port", 47);
            if (port >= kMaxPorts || eq + 1 >= v.size()) {
                throw poectl::UsageError("bad --map " + v + ": give PORT=IFNAME");
            }
            a.config.ifname[port] = v.substr(eq + 1);
        } else if (opt == "--scenario") {
            a.scenario = v;
        } else if (opt == "--budget") {
            a.budget_mw = poectl::parse_u32(v, "budget");
        } else if (opt == "--guard") {
            a.guard_mw = poectl::parse_u32(v, "guard band");
        } else if (opt == "--enable") {
            a.enable = v;
        } else if (opt == "--interval") {
            a.interval_ms = poectl::parse_u32(v, "interval");
        } else {
            throw poectl::UsageError("unknown option " + opt);
        }
    }
    return a;
}

class Harness {
  public:
    // Members are built in declaration order, which matters here: out_ and the session before the
    // poller and the port control, then link and control before the agent. The session's own
    // output goes to out_, which keeps it off the standard output that carries the JSON lines.
    // When lldpd cannot be reached, link_ throws and no harness exists.
    Harness(const Args &a, poectl::SimBackend &backend)
        : args_(a), backend_(backend),
          session_([this]() -> poectl::Backend & { return backend_; }, options(), out_, out_),
          poller_(session_, 48, 7), link_(a.socket), control_(session_),
          agent_(a.config, control_, link_), start_(std::chrono::steady_clock::now())
    {
    }

    static poectl::Options options()
    {
        poectl::Options o;
        o.simulated = true;
        return o;
    }

    // Read from the steady clock, so a change of the host's date cannot move it backwards; polls,
    // events and the agent all count from the same start_.
    uint64_t now_ms() const
    {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start_)
                                         .count());
    }

    // Sent at the start and again by the restore command. The guard band goes out only along with
    // a non-zero budget.
    void configure()
    {
        const poectl::PortSet ports = poectl::parse_ports(args_.enable, 48);
        if (args_.budget_mw != 0) {
            (void)session_.request(POE_NR_POWER_SET,
                                   poectl::block_of({args_.budget_mw, args_.guard_mw}));
        }
        set_enable(ports, true);
    }

    // The first two words name the ports and the last two give their new state: the same bits to
    // enable, zeros to disable.
    void set_enable(const poectl::PortSet &ports, bool on)
    {
        (void)session_.request(
            POE_NR_PORT_ENABLE_SET,
            poectl::block_of({ports.words[0], ports.words[1], on ? ports.words[0] : 0,
                              on ? ports.words[1] : 0}));
    }

    void print_events(const std::vector<AgentEvent> &events)
    {
        for (const AgentEvent &e : events) {
            std::cout << event_json(e, stamp(e.time_ms)).line();
        }
    }

    // The frames that set limits since the last look, and the simulator's
    // clock brought up to the host's.
    void flush_frames()
    {
        poe::sim::Controller &c = poe::sim::controller();
        // An exchange is printed or passed over once, because the records are cleared after the
        // loop. The time shown is that of the printing, not of the frame itself.
        for (const poe::sim::Exchange &e : c.exchanges()) {
            const uint8_t cmd = e.request.data[0];
            if (cmd != kLimitCommand && cmd != kLimitModeCommand) {
                continue;
            }
            std::string hex;
            for (uint8_t b : e.request.data) {
                char buf[4];
                std::snprintf(buf, sizeof(buf), "%02X", b);
                // Appended piece by piece: a literal + std::string trips
                // GCC 12's -Wrestrict in a Release build.
                if (!hex.empty()) {
                    hex += ' ';
                }
                hex += buf;
            }
            poectl::json::Value v = poectl::json::Value::object();
            v.set("time", stamp(now_ms()));
            v.set("frame", hex);
            std::cout << v.line();
        }
        c.clear_records();
    }

    // Events come out before the limit frames recorded by the same step. The flush lets a test
    // reading through a pipe see both at once.
    void step(const monitor::Snapshot &polled)
    {
        print_events(agent_.step(known_, polled, now_ms()));
        flush_frames();
        std::cout.flush();
    }

    // The new readings are merged into known_ before the agent steps, so that it is handed them
    // and not just the previous poll's.
    void poll_once()
    {
        const monitor::Snapshot snap = poller_.poll(now_ms());
        for (const monitor::Event &e : engine_.step(snap)) {
            std::cout << monitor::event_json(e, stamp(now_ms())).line();
        }
        monitor::merge_readings(known_, snap);
        step(snap);
    }

    // Each change is printed and given to the agent, but the step comes after the whole batch, so
    // changes that arrived together are answered in one step.
    void neighbours(const std::vector<NeighbourChange> &changes)
    {
        for (const NeighbourChange &c : changes) {
            poectl::json::Value v = poectl::json::Value::object();
            v.set("time", stamp(now_ms()));
            v.set("event", "lldp-neighbour");
            v.set("interface", c.ifname);
            v.set("present", c.present);
            v.set("tlv", tlv_name(c.has_request ? c.request.kind : TlvKind::kNone));
            v.set("requested_mw", c.request.requested_mw);
            std::cout << v.line();
            agent_.neighbour(c, now_ms());
        }
        // Answered at once, not at the next poll: the agent needs no fresh
        // reading to decide.
        monitor::Snapshot none;
        // Only the port count is filled in; the readings come from known_, which is why run()
        // polls once before it first calls this.
        none.port_count = known_.port_count;
        step(none);
    }

    // Reads the simulator's state directly, not through the session, so it sends no request and
    // shows what the controller holds, whatever the agent believes.
    void status()
    {
        const poe::sim::State &st = poe::sim::controller().state();
        poectl::json::Value list = poectl::json::Value::array();
        for (unsigned p = 0; p < kMaxPorts; ++p) {
            if (args_.config.ifname[p].empty()) {
                continue;
            }
            const poe::sim::PortConfig &cfg = st.port_cfg[p];
            poectl::json::Value row = poectl::json::Value::object();
            row.set("port", p);
            row.set("enable", static_cast<unsigned>(cfg.enable));
            row.set("limit_mode", static_cast<unsigned>(cfg.limit_mode));
            row.set("power_limit_mw", static_cast<long long>(cfg.power_limit_mw()));
            // The allocation is kept in units of 100 mW: 154 is shown as 15400.
            row.set("allocation_mw", static_cast<unsigned>(st.power.port[p].allocation) * 100u);
            list.push(std::move(row));
        }
        poectl::json::Value v = poectl::json::Value::object();
        v.set("time", stamp(now_ms()));
        v.set("status", std::move(list));
        v.set("allocated_mw", static_cast<unsigned>(st.system.allocated) * 100u);
        std::cout << v.line();
        std::cout.flush();
    }

    // One line of the standard input; false for quit or its end.
    bool command(const std::string &line)
    {
        std::istringstream in(line);
        std::string word;
        unsigned port = 0;
        in >> word;
        poe::sim::Controller &c = poe::sim::controller();
        if (word == "quit") {
            return false;
        }
        // A missing, unreadable or too large port fails this test and ends in the unknown-command
        // message, so "disable 48" changes nothing.
        if ((word == "disable" || word == "enable") && (in >> port) && port < 48) {
            poectl::PortSet ports;
            ports.add(port);
            set_enable(ports, word == "enable");
        } else if (word == "reset") {
            poe::sim::Event e;
            e.kind = poe::sim::EventKind::kReset;
            poe::sim::apply_event(c.state(), e);
        } else if (word == "restore") {
            configure();
        } else if (word == "status") {
            status();
            return true;
        } else if (!word.empty()) {
            std::cerr << "poe_lldp_sim: unknown command " << line << "\n";
        }
        flush_frames();
        return true;
    }

    // The start has a fixed order: settings first, their frames cleared from the records, one poll
    // to fill known_, then the neighbours lldpd already knows. The ready line follows, so a test
    // can wait for it before it sends commands. After that one loop serves polls, neighbour
    // changes and commands. Returns 0 for quit or the end of input, 1 when the watch has ended.
    int run()
    {
        configure();
        poe::sim::controller().clear_records();
        poll_once();
        neighbours(link_.current());
        std::cout << "{\"event\":\"ready\"}\n";
        std::cout.flush();
        uint64_t next = now_ms() + args_.interval_ms;
        std::string pending;
        for (;;) {
            const uint64_t now = now_ms();
            // A due poll goes before any input. next advances by the interval and is not counted
            // from now, so lateness does not add up: at 1000 ms, a poll due at 3000 but begun at
            // 3040 leaves the next due at 4000. Missed polls are made up one after another.
            if (now >= next) {
                backend_.wait_ms(args_.interval_ms);
                poll_once();
                next += args_.interval_ms;
                continue;
            }
            pollfd fds[2] = {{link_.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            const int r = ::poll(fds, 2, static_cast<int>(next - now));
            if (r <= 0) {
                continue;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                // Changes are answered before the error is looked at, so those queued before the
                // watch ended are not lost. An ending watch writes a wake byte too, which brings
                // the loop here even with no change queued.
                neighbours(link_.take());
                const std::string error = link_.watch_error();
                if (!error.empty()) {
                    std::cerr << "poe_lldp_sim: lldpd's watch ended: " << error << "\n";
                    return 1;
                }
            }
            // A closed pipe may show as POLLHUP without POLLIN; the read then returns 0 and ends
            // the run.
            if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
                char buf[256];
                const ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf));
                if (n <= 0) {
                    return 0;
                }
                pending.append(buf, static_cast<size_t>(n));
                size_t nl = 0;
                // One read can hold several commands or part of one. Whole lines run in order and
                // the rest stays in pending: after "status", a newline and "qu", status runs and
                // "qu" waits for more.
                while ((nl = pending.find('\n')) != std::string::npos) {
                    const std::string line = pending.substr(0, nl);
                    pending.erase(0, nl + 1);
                    if (!command(line)) {
                        return 0;
                    }
                }
            }
        }
    }

  private:
    Args args_;
    poectl::SimBackend &backend_;
    std::ostringstream out_;
    poectl::Session session_;
    monitor::Poller poller_;
    monitor::EventEngine engine_{90};
    monitor::Snapshot known_;
    LldpctlLink link_;
    SessionPortControl control_;
    Agent agent_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace

// The exit code is run()'s 0 or 1, or 2 for an exception, such as an lldpd that cannot be reached.
int main(int argc, char **argv)
{
    try {
        const Args args = parse(argc, argv);
        poectl::SimOptions so;
        std::optional<poectl::Scenario> scn;
        if (!args.scenario.empty()) {
            scn = poectl::parse_scenario(poectl::read_scenario_file(args.scenario), args.scenario,
                                         std::nullopt);
            // The callback holds scn by reference, so scn is declared before the backend and
            // outlives it. Without --scenario no callback is set.
            so.attach = [&](poe::sim::Controller &c) { poectl::place_scenario(*scn, c); };
        }
        poectl::SimBackend backend(so);
        Harness h(args, backend);
        return h.run();
    } catch (const std::exception &e) {
        std::cerr << "poe_lldp_sim: " << e.what() << "\n";
        return 2;
    }
}
