// The command line of poectl: global options, the back end, the commands.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "files.h"
#include "frames.h"
#include "input_file.h"
#include "names.h"
#include "poe_conf.h"
#include "poectl.h"
#include "priority.h"
#include "scenario.h"
#include "sim_backend.h"

namespace poectl {
namespace {

constexpr std::string_view kUsage =
    "usage: poectl [--device PATH | --sim[=PRODUCT]] [--product ID] [--scenario FILE]\n"
    "              [--no-bringup] [-j|--json] [-v] [--frames [--link-hz HZ]\n"
    "              [--clocks-per-frame N]] COMMAND [ARGS] [';' COMMAND...]...\n"
    "       poectl --version\n";

// The options' help, wrapped to the output's width when printed.
struct OptionHelp {
    std::string_view option;
    std::string_view text;
};
constexpr OptionHelp kOptionHelp[] = {
    {"--device PATH", "the control device (default /dev/poeDev). A driver without the read "
                      "family prints some readings only to the kernel log: they are read back "
                      "from /dev/kmsg."},
    {"--sim[=PRODUCT]", "run the user-space driver against the in-process simulator of PRODUCT "
                        "(default 9, a 48-port switch), registered, brought up and initialised; "
                        "every run starts from a freshly powered switch"},
    {"--scenario FILE", "sim: the powered devices on the ports and commands to run at start "
                        "(default: a built-in demo; none: no devices)"},
    {"--no-bringup", "sim: load the driver only; register, bringup and init are yours"},
    {"--config FILE", "the configuration whose port lines name the ports (port N name LABEL "
                      "interface IFNAME), as poed reads it; it must read whole (default: "
                      "$POE_CONF, else /etc/poe/poe.conf, not with --sim; used where it "
                      "reads)"},
    {"--product ID", "the product the ports are checked against (default 9: ports 0-47)"},
    {"-j, --json", "print JSON with stable keys instead of text; several commands print one "
                   "array, an object per command"},
    {"-v, --verbose", "print every request and its result (and the driver's log lines, for a "
                      "driver without the read family), and the status of a setter that "
                      "succeeded"},
    {"--frames", "after each command, on standard error, the frames it made by command code and "
                 "their wire time, from the exchange counts the driver keeps (read before and "
                 "after the command: on a device other callers' frames are counted too)"},
    {"--link-hz HZ", "with --frames: the bus clock the wire time is reckoned at (when not "
                     "given, poe.conf's bus_hz, else 100000)"},
    {"--clocks-per-frame N", "with --frames: bus clock cycles a frame takes (when not given, "
                             "poe.conf's bus_clocks_per_exchange, else 238: a 12-byte write and "
                             "read on I2C); poe.conf is $POE_CONF or /etc/poe/poe.conf"},
    {"--version", "print poectl's version and stop"},
};

constexpr std::string_view kNotes =
    "Options may also follow the command (show 0 --json). Several commands run in one "
    "invocation when separated by a ';' word (quote it). Ports are 0-based as the driver "
    "numbers them: 0-7,12 or all. Power is in mW, voltage in mV, current in mA. A setter "
    "that succeeds prints nothing.\n"
    "Exit status: 0 done, 1 the driver reported a failure or data is missing, 2 bad input "
    "(nothing sent), 3 the control device cannot be used (nothing sent).\n";

// Products of the driver's table; any other identifier runs as a 24-port
// switch with a default budget.
constexpr uint32_t kFirstProduct = 3;
constexpr uint32_t kLastProduct = 19;

// The width of the terminal standard output is, or 80 when it is none.
unsigned terminal_width(const std::ostream &out)
{
    winsize ws{};
    if (&out == &std::cout && ::isatty(STDOUT_FILENO) == 1 &&
        ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 40) {
        return ws.ws_col;
    }
    return 80;
}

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

// Parses the global options, before the command and among its words, and
// returns the other words. After the first command word an unknown word
// that starts with '-' is an argument ("log level -1" is refused by the
// command, not taken for an option), and -h and --help ask for the
// command's help.
Args parse_options(const Args &args, GlobalOptions &g, bool &help, bool &version)
{
    bool device_given = false;
    Args words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        const bool in_command = !words.empty();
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
        if (in_command && (a == "-h" || a == "--help")) {
            words.push_back(a);
        } else if (a == "-h" || a == "--help") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--json" || a == "-j") {
            g.json = true;
        } else if (a == "-v" || a == "--verbose") {
            g.verbose = true;
        } else if (a == "--frames") {
            g.frames = true;
        } else if (is("--link-hz")) {
            g.link_hz = parse_u32(value("--link-hz"), "link speed");
            if (*g.link_hz == 0) {
                throw UsageError("--link-hz must be above 0");
            }
        } else if (is("--clocks-per-frame")) {
            g.clocks_per_frame = parse_u32(value("--clocks-per-frame"), "clock cycles a frame");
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
        } else if (is("--config")) {
            g.config = value("--config");
            g.config_given = true;
            if (g.config.empty()) {
                throw UsageError("--config needs a file");
            }
        } else if (!in_command && a.size() > 1 && a[0] == '-' && a != "-") {
            throw UsageError("unknown option " + a + "; poectl --help lists them");
        } else {
            words.push_back(a);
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
    return words;
}

// The port names of poe.conf. The file --config gives must read whole.
// The one POE_CONF names, or the switch's own (not with --sim), names
// nothing where it is missing, and nothing, with a warning, where a line of
// it is bad: the readings do not depend on it.
std::vector<PortName> load_port_names(const GlobalOptions &g, std::ostream &err)
{
    std::string path = g.config;
    if (!g.config_given) {
        const char *env = std::getenv("POE_CONF");
        if (env != nullptr && *env != '\0') {
            path = env;
        } else if (g.sim) {
            return {};
        } else {
            path = kDefaultConfig;
        }
        if (::access(path.c_str(), F_OK) != 0) {
            return {};
        }
    }
    try {
        return read_poe_conf(path).ports;
    } catch (const ConfError &e) {
        if (g.config_given) {
            throw UsageError(e.what());
        }
        // --frames reads the same file and says so once.
        if (!g.frames) {
            err << "poectl: warning: " << printable(e.what())
                << ": the ports are shown without names\n";
        }
    }
    return {};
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

std::string wrap(std::string_view text, unsigned width, size_t indent, size_t first_used)
{
    std::string out;
    size_t used = first_used;
    size_t i = 0;
    bool line_start = true;
    while (i < text.size()) {
        if (text[i] == '\n') {
            // A line end in the text is kept: it ends a paragraph or a list row.
            out += '\n';
            used = 0;
            line_start = true;
            ++i;
            continue;
        }
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\n') {
            ++end;
        }
        const std::string_view word = text.substr(i, end - i);
        if (line_start) {
            if (used < indent) {
                out.append(indent - used, ' ');
                used = indent;
            }
        } else if (used + 1 + word.size() > width) {
            out += '\n';
            out.append(indent, ' ');
            used = indent;
        } else {
            out += ' ';
            ++used;
        }
        out += word;
        used += word.size();
        line_start = false;
        i = end;
    }
    return out;
}

// A command's details: the paragraphs before its option table (joined, a
// line end kept only at a paragraph's end), the table's rows, and the
// paragraphs after it.
DetailParts detail_parts(std::string_view details)
{
    DetailParts parts;
    std::string *prose = &parts.before;
    size_t start = 0;
    while (start < details.size()) {
        size_t end = details.find('\n', start);
        end = end == std::string_view::npos ? details.size() : end;
        const std::string_view line = details.substr(start, end - start);
        start = end + 1;
        const size_t lead = line.find_first_not_of(' ');
        if (lead == std::string_view::npos) {
            continue;
        }
        if (lead == 2) {
            // "  --for DURATION  text": the head ends at the first two spaces.
            const size_t gap = line.find("  ", 2);
            const std::string_view head =
                line.substr(2, gap == std::string_view::npos ? std::string_view::npos : gap - 2);
            const size_t text = gap == std::string_view::npos ? std::string_view::npos
                                                              : line.find_first_not_of(' ', gap);
            parts.rows.push_back({std::string(head), text == std::string_view::npos
                                                         ? std::string()
                                                         : std::string(line.substr(text))});
            prose = &parts.after;
        } else if (lead > 2 && !parts.rows.empty() && prose == &parts.after &&
                   parts.after.empty()) {
            parts.rows.back().text.append(" ").append(line.substr(lead));
        } else {
            if (!prose->empty() && prose->back() != '\n') {
                prose->append(" ");
            }
            prose->append(line);
        }
    }
    // Each part ends a paragraph.
    for (std::string *p : {&parts.before, &parts.after}) {
        if (!p->empty()) {
            *p += "\n";
        }
    }
    return parts;
}

std::string option_table(const std::vector<OptionRow> &rows, unsigned width)
{
    // The text column: after the widest head, up to a bound beyond which a
    // head gets a line of its own.
    constexpr size_t kMaxHead = 22;
    size_t head_width = 0;
    for (const OptionRow &r : rows) {
        if (r.head.size() <= kMaxHead) {
            head_width = std::max(head_width, r.head.size());
        }
    }
    const size_t column = 2 + head_width + 2;
    std::string out;
    for (const OptionRow &r : rows) {
        std::string head = "  " + r.head;
        if (head.size() + 2 > column) {
            out += head + "\n";
            head.clear();
        }
        head.resize(column, ' ');
        out += head + wrap(r.text, width, column, column) + "\n";
    }
    return out;
}

namespace {

// "  name USAGE   summary" rows, the summary wrapped beside the names or,
// for a long name, on the next line.
std::string command_rows(const std::vector<const Command *> &list, unsigned width)
{
    constexpr size_t kMaxHead = 30;
    size_t head_width = 0;
    for (const Command *c : list) {
        const size_t w = c->name.size() + (c->usage.empty() ? 0 : 1 + c->usage.size());
        if (w <= kMaxHead) {
            head_width = std::max(head_width, w);
        }
    }
    const size_t column = 2 + head_width + 2;
    std::string out;
    for (const Command *c : list) {
        std::string head =
            "  " + std::string(c->name) + (c->usage.empty() ? "" : " ") + std::string(c->usage);
        if (head.size() + 2 > column) {
            out += head + "\n";
            head.clear();
        }
        head.resize(column, ' ');
        out += head.substr(0, column);
        out += wrap(c->summary, width, column, column) + "\n";
    }
    return out;
}

std::vector<const Command *> commands_under(std::string_view prefix)
{
    std::vector<const Command *> list;
    for (const Command &c : commands()) {
        if (prefix.empty() ||
            (c.name.size() > prefix.size() && c.name.compare(0, prefix.size(), prefix) == 0 &&
             c.name[prefix.size()] == ' ')) {
            list.push_back(&c);
        }
    }
    return list;
}

} // namespace

namespace {

// The words of a usage or an option head that a user types as they are:
// "--round" of "[--round]", "on" and "off" of "[on|off]", "i2c" of
// "(i2c DEVID | uart | none)"; not the placeholders in capitals.
void literal_words(std::string_view text, std::vector<std::string> &out)
{
    std::string word;
    const auto flush = [&] {
        const bool literal =
            !word.empty() && word.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
        if (literal && std::find(out.begin(), out.end(), word) == out.end()) {
            out.push_back(word);
        }
        word.clear();
    };
    for (const char ch : text) {
        if (ch == ' ' || ch == '|' || ch == '[' || ch == ']' || ch == '(' || ch == ')' ||
            ch == ',' || ch == '=' || ch == ';' || ch == '.') {
            flush();
        } else {
            word += ch;
        }
    }
    flush();
}

void add_once(std::vector<std::string> &out, const std::string &w)
{
    if (std::find(out.begin(), out.end(), w) == out.end()) {
        out.push_back(w);
    }
}

} // namespace

std::vector<std::string> completions(const Args &typed)
{
    std::vector<std::string> out;
    if (typed.empty()) {
        for (const OptionHelp &o : kOptionHelp) {
            literal_words(o.option, out);
        }
        add_once(out, "--help");
    }
    for (const Command &c : commands()) {
        std::istringstream in{std::string(c.name)};
        std::vector<std::string> name;
        for (std::string w; in >> w;) {
            name.push_back(w);
        }
        if (typed.size() < name.size() && std::equal(typed.begin(), typed.end(), name.begin())) {
            add_once(out, name[typed.size()]);
        }
    }
    size_t used = 0;
    const Command *c = find_command(typed, used);
    if (c == nullptr || typed.empty()) {
        return out;
    }
    std::vector<std::string> args;
    literal_words(c->usage, args);
    for (const OptionRow &row : detail_parts(c->details).rows) {
        literal_words(row.head, args);
    }
    const std::string usage(c->usage);
    if (usage.find("PRIORITY") != std::string::npos) {
        for (const PriorityName &p : priority_names()) {
            args.emplace_back(p.name);
        }
    }
    if (usage.find("PORTS") != std::string::npos) {
        args.emplace_back("all");
    }
    if (usage.find("COMMAND") != std::string::npos) {
        for (const std::string &w : completions({})) {
            if (w[0] != '-') {
                args.push_back(w);
            }
        }
    }
    for (const std::string &w : args) {
        // A word the command line already has is not offered again.
        if (std::find(typed.begin() + static_cast<long>(used), typed.end(), w) == typed.end()) {
            add_once(out, w);
        }
    }
    return out;
}

std::string tool_help(unsigned width)
{
    std::string out(kUsage);
    out += "\nDrives the poe driver's control device.\n\n";
    std::vector<OptionRow> rows;
    for (const OptionHelp &o : kOptionHelp) {
        rows.push_back({std::string(o.option), std::string(o.text)});
    }
    out += option_table(rows, width);
    out += "\n";
    out += wrap(kNotes, width, 0, 0);
    out += "\nCommands:\n";
    out += command_rows(commands_under(""), width);
    out += "\n";
    out += wrap("poectl help COMMAND (or COMMAND --help) tells more, with the control-device "
                "commands each one issues; poectl help port lists the port commands.",
                width, 0, 0);
    out += "\n";
    return out;
}

std::string group_help(std::string_view prefix, unsigned width)
{
    const std::vector<const Command *> list = commands_under(prefix);
    if (list.empty()) {
        return {};
    }
    return "The " + std::string(prefix) + " commands:\n" + command_rows(list, width);
}

std::string command_help(const Command &c, unsigned width)
{
    std::string out = "usage: poectl " + std::string(c.name) +
                      (c.usage.empty() ? "" : std::string(" ").append(c.usage)) + "\n\n";
    std::string summary(c.summary);
    if (!summary.empty()) {
        summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    }
    std::string text = summary + ".\n";
    std::string table;
    if (!c.details.empty()) {
        // The details are paragraphs, wrapped here to the width, and a
        // table of options: its rows are the lines that begin with two
        // spaces, "  --count N  text", and lines indented deeper carry
        // a row's text on.
        const DetailParts parts = detail_parts(c.details);
        text += parts.before;
        table = option_table(parts.rows, width);
        if (!parts.after.empty()) {
            table += "\n" + wrap(parts.after, width, 0, 0);
        }
    }
    if (c.usage.find("PORTS") != std::string_view::npos &&
        c.details.find("PORTS is") == std::string_view::npos) {
        text += "PORTS is a list of ports and ranges, 0-based: 0-7,12 or all";
        text += c.usage.find("[PORTS]") != std::string_view::npos ? " (default all).\n" : ".\n";
    }
    std::string tail;
    // A row may end its list with 0 or list none.
    if (const std::string list = ioctl_list(c); !list.empty()) {
        tail = "Control-device commands: " + list.substr(2, list.size() - 3) + ".\n";
    }
    if (table.empty()) {
        return out + wrap(text + tail, width, 0, 0);
    }
    return out + wrap(text, width, 0, 0) + "\n" + table + wrap(tail, width, 0, 0);
}

int run(const Args &args, std::ostream &out, std::ostream &err, const BackendFactory &factory)
{
    // The bash completion asks for the words that may come next; this
    // opens no device and needs no permission.
    if (!args.empty() && args[0] == "--complete") {
        for (const std::string &w : completions(Args(args.begin() + 1, args.end()))) {
            out << w << "\n";
        }
        return kExitOk;
    }
    GlobalOptions g;
    bool help = false;
    bool version = false;
    Args words;
    std::optional<Scenario> scenario;
    std::vector<PortName> names;
    try {
        words = parse_options(args, g, help, version);
        if (version) {
            // The build's version: the project's, with `git describe` when
            // built from a git tree.
            out << "poectl " << POE_VERSION_STRING << "\n";
            return kExitOk;
        }
        if (g.sim) {
            scenario = load_scenario(g);
            if (scenario->product && !g.product_given) {
                g.product = *scenario->product;
            }
        }
        if (!words.empty() && !help) {
            names = load_port_names(g, err);
        }
    } catch (const UsageError &e) {
        err << "poectl: " << printable(e.what()) << "\n" << kUsage;
        return kExitUsage;
    }
    const unsigned width = terminal_width(out);
    if (words.empty()) {
        (help ? out : err) << (help ? tool_help(width) : std::string(kUsage));
        return help ? kExitOk : kExitUsage;
    }
    if (g.product_given && (g.product < kFirstProduct || g.product > kLastProduct)) {
        err << "poectl: warning: product " << g.product << " is not in the driver's table ("
            << kFirstProduct << " to " << kLastProduct
            << "): the driver runs it as a 24-port switch\n";
    }
    if (g.sim && g.scenario.empty() && g.product != kDefaultProduct) {
        err << "poectl: warning: the built-in demo is a switch of product " << kDefaultProduct
            << "; product " << g.product << " is simulated without devices\n";
    }
    Options o;
    o.json = g.json;
    o.verbose = g.verbose;
    o.simulated = g.sim;
    o.product = g.product;
    o.port_count = product_port_count(g.product);
    o.width = width;
    o.port_names = std::move(names);

    std::unique_ptr<Backend> backend;
    std::ostream quiet(nullptr);
    const Session *session_of_run = nullptr;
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
            // The same readings source as the run's: the driver is asked once.
            Session start = session_of_run != nullptr
                                ? session_of_run->with_options(qo, o.verbose ? err : quiet)
                                : Session([&]() -> Backend & { return *backend; }, qo,
                                          o.verbose ? err : quiet, err);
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
    const std::vector<Args> lines = command_lines(words);
    // Several commands with --json print one document: each command's
    // object is kept, and the array of them printed at the end. A run that
    // holds monitor streams instead: every object on a line of its own, as
    // the monitor prints its events.
    const bool streams = std::any_of(lines.begin(), lines.end(), [](const Args &line) {
        return !line.empty() && line[0] == "monitor";
    });
    const bool json_array = o.json && lines.size() > 1 && !help && !streams;
    o.json_lines = o.json && streams;
    Session session(opener, o, out, err);
    session_of_run = &session;
    std::vector<std::string> objects;
    const auto print_objects = [&] {
        if (!json_array) {
            return;
        }
        out << json::array_of(objects);
    };
    int rc = kExitOk;
    // The command being checked or run, for the error object of --json.
    const Args *current = nullptr;
    // Under --json a run that stops on an error says so on standard output
    // too, as an object a program can read where it reads the results: the
    // command (null when none was found), the exit status and the message
    // that standard error carries.
    const auto fail = [&](int status, const std::string &message) {
        if (o.json) {
            json::Value v = json::Value::object();
            size_t used = 0;
            const Command *c = current != nullptr ? find_command(*current, used) : nullptr;
            v.set("command", c != nullptr ? json::Value(c->name) : json::Value());
            v.set("error", error_json(status, printable(message)));
            // A command refused before it printed leaves an empty document.
            if (json_array && !objects.empty() && objects.back().empty()) {
                objects.pop_back();
            }
            objects.push_back(o.json_lines ? v.line() : v.dump());
            if (!json_array) {
                out << objects.back();
            }
        }
        print_objects();
        err << "poectl: " << printable(message) << "\n";
        return status;
    };
    try {
        // Every command is checked before the first one sends anything.
        Session dry = session.dry_run();
        for (const Args &line : lines) {
            if (line.empty()) {
                current = nullptr;
                throw UsageError("empty command between ';'");
            }
            current = &line;
            dispatch(dry, help ? Args{"help"} : line);
        }
        current = nullptr;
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
        const LinkTiming link = g.frames ? frames_link(g.link_hz, g.clocks_per_frame, err,
                                                       g.config_given ? g.config : "")
                                         : LinkTiming{};
        for (const Args &line : lines) {
            current = &line;
            if (help) {
                Args h = {"help"};
                h.insert(h.end(), line.begin(), line.end());
                rc = dispatch(session, h);
            } else if (json_array) {
                std::ostringstream object;
                Session one = session.writing_to(object);
                try {
                    rc = dispatch(one, line);
                } catch (...) {
                    objects.push_back(object.str());
                    throw;
                }
                objects.push_back(object.str());
            } else if (g.frames) {
                const FrameCounts before = read_frame_counts(session);
                rc = dispatch(session, line);
                print_frames(err, before, read_frame_counts(session), link, g.sim);
            } else {
                rc = dispatch(session, line);
            }
            if (rc != kExitOk) {
                break;
            }
        }
    } catch (const UsageError &e) {
        return fail(kExitUsage, e.what());
    } catch (const BackendError &e) {
        return fail(kExitBackend, e.what());
    } catch (const FileError &e) {
        return fail(kExitFailed, e.what());
    }
    print_objects();
    return rc;
}

} // namespace poectl
