// The command line of poectl: global options, the back end, the commands.
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "names.h"
#include "poectl.h"
#include "scenario.h"
#include "sim_backend.h"

namespace poectl {
namespace {

constexpr std::string_view kUsage =
    "usage: poectl [--device PATH | --sim[=PRODUCT]] [--product ID] [--scenario FILE]\n"
    "              [--no-bringup] [--json] [-v] COMMAND [ARGS] [';' COMMAND [ARGS]]...\n";

constexpr std::string_view kOptionsHelp =
    "Drives the poe driver's control device.\n"
    "\n"
    "  --device PATH     the control device (default /dev/poeDev). Readings that the driver\n"
    "                    prints to the kernel log are read back from /dev/kmsg.\n"
    "  --sim[=PRODUCT]   run the user-space driver against the in-process simulator of\n"
    "                    PRODUCT (default 9, a 48-port switch), registered, brought up and\n"
    "                    initialised; every run starts from a freshly powered switch\n"
    "  --scenario FILE   sim: the powered devices on the ports and commands to run at start\n"
    "                    (default: a built-in demo; none: no devices)\n"
    "  --no-bringup      sim: load the driver only; register, bringup and init are yours\n"
    "  --product ID      the product the ports are checked against (default 9: ports 0-47)\n"
    "  --json            print JSON with stable keys instead of text\n"
    "  -v, --verbose     print every request, its result and the driver's log lines\n"
    "\n"
    "Several commands run in one invocation when separated by a ';' word (quote it).\n"
    "Ports are 0-based as the driver numbers them: 0-7,12 or all. Power is in mW,\n"
    "voltage in mV, current in mA.\n"
    "Exit status: 0 done, 1 the driver reported a failure or data is missing,\n"
    "2 bad input (nothing sent), 3 the control device cannot be used (nothing sent).\n";

// Splits the words after the options into command lines at ";" words.
std::vector<Args> command_lines(const Args &words)
{
    std::vector<Args> lines(1);
    for (const std::string &w : words) {
        if (w == ";") {
            lines.emplace_back();
        } else {
            lines.back().push_back(w);
        }
    }
    return lines;
}

// Parses the global options; returns the index of the first command word.
size_t parse_options(const Args &args, GlobalOptions &g, bool &help)
{
    bool device_given = false;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string &a = args[i];
        const auto value = [&](std::string_view opt) -> std::string {
            if (a.size() > opt.size() && a[opt.size()] == '=') {
                return a.substr(opt.size() + 1);
            }
            if (i + 1 >= args.size()) {
                throw UsageError(std::string(opt) + " needs a value");
            }
            return args[++i];
        };
        const auto is = [&](std::string_view opt) {
            return a == opt || (a.size() > opt.size() && a.compare(0, opt.size(), opt) == 0 &&
                                a[opt.size()] == '=');
        };
        if (a == "-h" || a == "--help") {
            help = true;
        } else if (a == "--json") {
            g.json = true;
        } else if (a == "-v" || a == "--verbose") {
            g.verbose = true;
        } else if (a == "--no-bringup") {
            g.bring_up = false;
        } else if (a == "--sim") {
            g.sim = true;
        } else if (a.rfind("--sim=", 0) == 0) {
            g.sim = true;
            const uint32_t p = parse_u32(a.substr(6), "simulated product");
            if (g.product_given && g.product != p) {
                throw UsageError("--sim=" + a.substr(6) + " and --product " +
                                 std::to_string(g.product) + " name different products");
            }
            g.product = p;
            g.product_given = true;
        } else if (is("--device")) {
            g.device = value("--device");
            device_given = true;
        } else if (is("--product")) {
            const uint32_t p = parse_u32(value("--product"), "product identifier");
            if (g.product_given && g.product != p) {
                throw UsageError("--product " + std::to_string(p) + " and --sim=" +
                                 std::to_string(g.product) + " name different products");
            }
            g.product = p;
            g.product_given = true;
        } else if (is("--scenario")) {
            g.scenario = value("--scenario");
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            throw UsageError("unknown option " + a + "; poectl --help lists them");
        } else {
            break;
        }
    }
    if (g.sim && device_given) {
        throw UsageError("--device and --sim exclude each other");
    }
    if (!g.sim && !g.scenario.empty()) {
        throw UsageError("--scenario needs --sim");
    }
    if (!g.sim && !g.bring_up) {
        throw UsageError("--no-bringup needs --sim");
    }
    return i;
}

Scenario load_scenario(const GlobalOptions &g)
{
    std::optional<uint32_t> product;
    if (g.product_given) {
        product = g.product;
    }
    if (g.scenario == "none") {
        return parse_scenario("", "none", product);
    }
    if (g.scenario.empty()) {
        // The demo is a 48-port switch; another product gets a bare switch.
        if (product && *product != kDefaultProduct) {
            return parse_scenario("", "none", product);
        }
        return parse_scenario(demo_scenario(), "demo", product);
    }
    return parse_scenario(read_scenario_file(g.scenario), g.scenario, product);
}

// " [18]", " [5, 4]": the control-device commands a command issues.
std::string ioctl_list(const Command &c)
{
    std::string out;
    for (uint8_t nr : c.ioctls) {
        if (nr == 0) {
            break;
        }
        out += (out.empty() ? " [" : ", ") + std::to_string(nr);
    }
    return out.empty() ? out : out + "]";
}

} // namespace

std::string tool_help()
{
    std::string out(kUsage);
    out += "\n";
    out += kOptionsHelp;
    out += "\nCommands:\n";
    size_t width = 0;
    for (const Command &c : commands()) {
        width = std::max(width, c.name.size() + 1 + c.usage.size());
    }
    for (const Command &c : commands()) {
        std::string head =
            std::string(c.name) + (c.usage.empty() ? "" : " ") + std::string(c.usage);
        head.resize(width, ' ');
        out += "  " + head + "  " + std::string(c.summary) + ioctl_list(c) + "\n";
    }
    out += "\npoectl help COMMAND (or COMMAND --help) tells more.\n";
    return out;
}

std::string command_help(const Command &c)
{
    std::string out = "usage: poectl " + std::string(c.name) +
                      (c.usage.empty() ? "" : std::string(" ").append(c.usage)) + "\n\n";
    std::string summary(c.summary);
    if (!summary.empty()) {
        summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    }
    out += summary + ".\n";
    if (!c.details.empty()) {
        out += std::string(c.details);
    }
    if (c.usage.find("PORTS") != std::string_view::npos &&
        c.details.find("PORTS is") == std::string_view::npos) {
        out += "PORTS is a list of ports and ranges, 0-based: 0-7,12 or all";
        out += c.usage.find("[PORTS]") != std::string_view::npos ? " (default all).\n" : ".\n";
    }
    if (c.ioctls[0] != 0) {
        const std::string list = ioctl_list(c);
        out += "Control-device commands: " + list.substr(2, list.size() - 3) + ".\n";
    }
    return out;
}

int run(const Args &args, std::ostream &out, std::ostream &err, const BackendFactory &factory)
{
    GlobalOptions g;
    bool help = false;
    size_t first = 0;
    std::optional<Scenario> scenario;
    try {
        first = parse_options(args, g, help);
        if (g.sim) {
            scenario = load_scenario(g);
            if (scenario->product && !g.product_given) {
                g.product = *scenario->product;
            }
        }
    } catch (const UsageError &e) {
        err << "poectl: " << e.what() << "\n" << kUsage;
        return kExitUsage;
    }
    const Args words(args.begin() + static_cast<long>(first), args.end());
    if (words.empty()) {
        (help ? out : err) << (help ? tool_help() : std::string(kUsage));
        return help ? kExitOk : kExitUsage;
    }
    Options o;
    o.json = g.json;
    o.verbose = g.verbose;
    o.simulated = g.sim;
    o.product = g.product;
    o.port_count = product_port_count(g.product);

    std::unique_ptr<Backend> backend;
    std::ostream quiet(nullptr);
    const Session::Opener opener = [&]() -> Backend & {
        if (backend) {
            return *backend;
        }
        if (factory) {
            backend = factory(g);
        } else if (!g.sim) {
            backend = make_device_backend(g.device);
        } else {
            SimOptions so;
            so.product = g.product;
            so.bring_up = g.bring_up;
            so.attach = [&](poe::sim::Controller &c) { place_scenario(*scenario, c); };
            auto sim = std::make_unique<SimBackend>(so);
            for (const std::string &p : sim->startup_problems()) {
                err << "poectl: " << p << "\n";
            }
            backend = std::move(sim);
        }
        if (scenario && g.bring_up) {
            // The scenario's start-up commands, quietly unless -v. Without
            // bring-up they would meet an empty table, so they wait for the
            // user, who brings the switch up by hand.
            Options qo = o;
            qo.json = false;
            Session start([&]() -> Backend & { return *backend; }, qo, o.verbose ? err : quiet,
                          err);
            for (const auto &[line, cmd] : scenario->runs) {
                int rc = kExitOk;
                try {
                    rc = dispatch(start, cmd);
                } catch (const UsageError &e) {
                    throw UsageError("scenario " + scenario->name + ":" + std::to_string(line) +
                                     ": " + e.what());
                }
                if (rc != kExitOk) {
                    throw BackendError("scenario " + scenario->name + ":" + std::to_string(line) +
                                       ": the start-up command failed");
                }
            }
        }
        return *backend;
    };
    Session session(opener, o, out, err);
    const std::vector<Args> lines = command_lines(words);
    int rc = kExitOk;
    try {
        // Every command is checked before the first one sends anything.
        Session dry = session.dry_run();
        for (const Args &line : lines) {
            if (line.empty()) {
                throw UsageError("empty command between ';'");
            }
            dispatch(dry, help ? Args{"help"} : line);
        }
        if (scenario && g.bring_up) {
            for (const auto &[n, cmd] : scenario->runs) {
                try {
                    dispatch(dry, cmd);
                } catch (const UsageError &e) {
                    throw UsageError("scenario " + scenario->name + ":" + std::to_string(n) + ": " +
                                     e.what());
                }
            }
        }
        for (const Args &line : lines) {
            if (help) {
                Args h = {"help"};
                h.insert(h.end(), line.begin(), line.end());
                rc = dispatch(session, h);
            } else {
                rc = dispatch(session, line);
            }
            if (rc != kExitOk) {
                break;
            }
        }
    } catch (const UsageError &e) {
        err << "poectl: " << e.what() << "\n";
        return kExitUsage;
    } catch (const BackendError &e) {
        err << "poectl: " << e.what() << "\n";
        return kExitBackend;
    }
    return rc;
}

} // namespace poectl
