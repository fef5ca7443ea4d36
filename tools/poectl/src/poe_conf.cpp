// The reader of /etc/poe/poe.conf. Each key is a row of one table with the
// check of its value; a key nobody knows is refused rather than ignored, so
// that a misspelt "snmp" does not leave the agent silently off.
#include "poe_conf.h"

#include "input_file.h"
#include "parse.h"

namespace poectl {
namespace {

// Turns the text of the configuration file into a PoeConf, or throws ConfError at the first thing
// wrong. parse_poe_conf cuts the text into lines, strips comments and blanks, and sends a line
// either to parse_port_line or to the setter found in kKeys. The helpers throw UsageError without
// a position, and the line loop adds file and line number. Port numbers are held against the
// product only after the last line, because the product key may stand anywhere.
constexpr std::string_view kBlanks = " \t\r";
// SnmpAdminString and the LLDP port description both stop at 255 octets.
constexpr size_t kMaxLabel = 255;
// IFNAMSIZ less the terminating NUL.
constexpr size_t kMaxInterface = 15;
// The controller numbers at most 64 ports (two 32-bit port words).
constexpr unsigned kMaxPort = 63;

// Returns a view into s, empty when s holds nothing but blanks. The carriage return counts as a
// blank, so files with CRLF line ends read the same.
std::string_view trim(std::string_view s)
{
    const size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) {
        return {};
    }
    const size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

// Runs of blanks count as one separator, so no word is empty. The words are views into s and are
// valid only as long as its text is.
std::vector<std::string_view> words_of(std::string_view s)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (true) {
        i = s.find_first_not_of(kBlanks, i);
        if (i == std::string_view::npos) {
            return out;
        }
        size_t e = s.find_first_of(kBlanks, i);
        if (e == std::string_view::npos) {
            e = s.size();
        }
        out.push_back(s.substr(i, e - i));
        i = e;
    }
}

// A word of the file in a message: control bytes escaped (\xHH), so that
// the message reaches a terminal as text.
std::string q(std::string_view s)
{
    return "'" + printable(s) + "'";
}

// An absolute path: the daemons that read it do not start in a known
// directory.
std::string absolute_path(std::string_view v, std::string_view what)
{
    // Looks at the first character alone; whether the path exists is not checked here.
    if (v.empty() || v[0] != '/') {
        throw UsageError(std::string(what) + " must be an absolute path, not " + q(v));
    }
    return std::string(v);
}

// One accepted key. set is a plain function pointer, so the lambdas in the table cannot capture
// anything; a setter refuses a value by throwing UsageError.
struct Key {
    std::string_view name;
    void (*set)(PoeConf &c, std::string_view value);
};

// The start-up's keys: poe-setup checks product, link and device_id in its
// own words; product and device are read here as the agents need them.
void set_setup_only(PoeConf &, std::string_view) {}

// A key missing from this table is refused, so a new key needs a row here even if its setter does
// nothing. The row order is also the order in which key_list names the keys.
const Key kKeys[] = {
    {"product", [](PoeConf &c, std::string_view v) { c.product = parse_u32(v, "product", 255); }},
    {"link", set_setup_only},
    {"device_id", set_setup_only},
    {"group", set_setup_only},
    {"settings", set_setup_only},
    {"device", [](PoeConf &c, std::string_view v) { c.device = absolute_path(v, "device"); }},
    {"snmp", [](PoeConf &c, std::string_view v) { c.snmp = parse_on_off(v, "snmp"); }},
    {"agentx_socket",
     [](PoeConf &c, std::string_view v) {
         // net-snmp also takes "tcp:HOST:PORT"; a path is what snmpd's
         // Debian configuration uses.
         if (v.rfind("tcp:", 0) == 0 || v.rfind("udp:", 0) == 0) {
             // Stored as written, with no check of what follows the prefix.
             c.agentx_socket = std::string(v);
             return;
         }
         c.agentx_socket = absolute_path(v, "agentx_socket");
     }},
    {"usage_threshold",
     [](PoeConf &c, std::string_view v) {
         // parse_u32 takes the maximum first: 99 is the top and 1 the bottom. The rows below
         // follow the same order.
         c.usage_threshold = parse_u32(v, "usage_threshold (percent of the budget)", 99, 1);
     }},
    {"snmp_state",
     [](PoeConf &c, std::string_view v) { c.snmp_state = absolute_path(v, "snmp_state"); }},
    {"lldp", [](PoeConf &c, std::string_view v) { c.lldp = parse_on_off(v, "lldp"); }},
    {"lldpd_socket",
     [](PoeConf &c, std::string_view v) { c.lldpd_socket = absolute_path(v, "lldpd_socket"); }},
    {"lldp_state",
     [](PoeConf &c, std::string_view v) { c.lldp_state = absolute_path(v, "lldp_state"); }},
    {"lldp_textfile",
     [](PoeConf &c, std::string_view v) { c.lldp_textfile = absolute_path(v, "lldp_textfile"); }},
    {"poll_interval_ms",
     [](PoeConf &c, std::string_view v) {
         // From a tenth of a second to one hour.
         c.poll_interval_ms = parse_u32(v, "poll_interval_ms", 3600000, 100);
     }},
    {"bus_budget_percent",
     [](PoeConf &c, std::string_view v) {
         c.bus_budget_percent = parse_u32(v, "bus_budget_percent (percent of the bus)", 100, 1);
     }},
    {"bus_hz",
     [](PoeConf &c, std::string_view v) {
         c.bus_hz = parse_u32(v, "bus_hz (the link's clock)", 10000000, 1000);
     }},
    {"bus_clocks_per_exchange",
     [](PoeConf &c, std::string_view v) {
         c.bus_clocks_per_exchange = parse_u32(v, "bus_clocks_per_exchange", 100000, 1);
     }},
};

// port is added by hand because port lines are parsed apart and have no row in the table.
std::string key_list()
{
    std::string s;
    for (const Key &k : kKeys) {
        s += (s.empty() ? "" : ", ") + std::string(k.name);
    }
    return s + ", port";
}

// The limit counts bytes, not characters, so a name in UTF-8 may reach it with fewer than 255
// letters.
void check_label(std::string_view v)
{
    if (v.size() > kMaxLabel) {
        throw UsageError("the port name is " + std::to_string(v.size()) +
                         " bytes long; the most is 255");
    }
    for (const char ch : v) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below as
        // control characters; the cast lets UTF-8 names through.
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7f) {
            throw UsageError("the port name " + q(v) + " holds a control character");
        }
    }
}

// What the kernel takes as an interface name.
void check_interface(std::string_view v)
{
    // Checks the form of the name only, not whether such an interface exists.
    if (v.size() > kMaxInterface) {
        throw UsageError("interface name " + q(v) + " is longer than 15 bytes");
    }
    if (v == "." || v == ".." || v.find_first_of("/:") != std::string_view::npos) {
        throw UsageError("interface name " + q(v) + " is not one Linux allows (no '/' or ':')");
    }
}

// Expects w[0] to be the word port. The port is checked here against the 64 the controller can
// number; parse_poe_conf checks it against the product later.
PortName parse_port_line(const std::vector<std::string_view> &w, unsigned line)
{
    // port N name LABEL interface IFNAME, either pair optional, not both.
    static constexpr std::string_view kForm = "write port N name LABEL interface IFNAME";
    // The word port and its number make one pair and name or interface another, so a valid line
    // has an even count of at least four: "port 3 name uplink" has four words, and six when both
    // pairs are given.
    if (w.size() < 4 || w.size() % 2 != 0) {
        throw UsageError(std::string(kForm));
    }
    PortName p;
    p.line = line;
    p.port = parse_u32(w[1], "port number (from 0)", kMaxPort);
    bool have_name = false;
    bool have_interface = false;
    // Steps over word and value together, so the pairs may come in either order. The even count
    // guarantees that w[i + 1] exists.
    for (size_t i = 2; i < w.size(); i += 2) {
        if (w[i] == "name" && !have_name) {
            check_label(w[i + 1]);
            p.label = std::string(w[i + 1]);
            have_name = true;
        } else if (w[i] == "interface" && !have_interface) {
            check_interface(w[i + 1]);
            p.interface = std::string(w[i + 1]);
            // The flag sends a second interface pair to the branch that reports a repeated word.
            have_interface = true;
        } else if (w[i] == "name" || w[i] == "interface") {
            throw UsageError(std::string(w[i]) + " is given twice");
        } else {
            throw UsageError("unknown word " + q(w[i]) + ": " + std::string(kForm));
        }
    }
    return p;
}

} // namespace

// Returns the first match as a pointer into names, valid until that vector is changed or
// destroyed.
const PortName *find_port_name(const std::vector<PortName> &names, unsigned port)
{
    for (const PortName &n : names) {
        if (n.port == port) {
            return &n;
        }
    }
    return nullptr;
}

const PortName *PoeConf::port_name(unsigned port) const
{
    return find_port_name(ports, port);
}

// The result holds its own strings, so text may be released after the call.
PoeConf parse_poe_conf(std::string_view text, const std::string &name)
{
    PoeConf c;
    c.path = name;
    unsigned n = 0;
    const auto where = [&](unsigned line) { return name + ":" + std::to_string(line) + ": "; };
    // n counts blank and comment lines too, so messages give the line an editor shows. A newline
    // at the end of the text starts no further line.
    while (!text.empty()) {
        ++n;
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // A '#' starts a comment wherever it stands, even inside a value or a port name.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        // UsageError from the helpers is caught for each line so that the position can be put in
        // front of its message.
        try {
            const std::vector<std::string_view> w = words_of(line);
            // A line with '=' is read as a key even if it begins with port, so "port = 5" is
            // refused as an unknown key. w[0] exists because empty lines were skipped above.
            if (w[0] == "port" && line.find('=') == std::string_view::npos) {
                PortName p = parse_port_line(w, n);
                for (const PortName &o : c.ports) {
                    if (o.port == p.port) {
                        throw UsageError("port " + std::to_string(p.port) +
                                         " is named already at line " + std::to_string(o.line));
                    }
                    // Ports without an interface are left out of this test; otherwise two of them
                    // would clash over the empty string.
                    if (!p.interface.empty() && o.interface == p.interface) {
                        throw UsageError("interface " + q(p.interface) + " is port " +
                                         std::to_string(o.port) + "'s already (line " +
                                         std::to_string(o.line) + ")");
                    }
                }
                c.ports.push_back(std::move(p));
                continue;
            }
            // The first '=' divides the line, so a value may itself contain one.
            const size_t eq = line.find('=');
            if (eq == std::string_view::npos) {
                throw UsageError("write key = value, not " + q(line));
            }
            const std::string_view key = trim(line.substr(0, eq));
            const std::string_view value = trim(line.substr(eq + 1));
            const Key *k = nullptr;
            for (const Key &row : kKeys) {
                // Keeps an earlier match while the loop runs on; the names in the table differ, so
                // at most one row matches.
                k = row.name == key ? &row : k;
            }
            if (k == nullptr) {
                throw UsageError("unknown key " + q(key) + " (" + key_list() + ")");
            }
            if (value.empty()) {
                throw UsageError(std::string(key) + " has no value");
            }
            // setup records every accepted key, not just those of the start-up, and that is how a
            // repeated key is noticed.
            if (c.setup.count(std::string(key)) != 0) {
                throw UsageError(std::string(key) + " is given twice");
            }
            k->set(c, value);
            c.setup[std::string(key)] = std::string(value);
        } catch (const UsageError &e) {
            throw ConfError(where(n) + e.what());
        }
    }
    // The product may come after the port lines.
    const unsigned count = product_port_count(c.product);
    for (const PortName &p : c.ports) {
        if (p.port >= count) {
            throw ConfError(where(p.line) + "port " + std::to_string(p.port) + " is beyond the " +
                            std::to_string(count) + " ports of product " +
                            std::to_string(c.product) + " (ports 0 to " +
                            std::to_string(count - 1) + ")");
        }
    }
    return c;
}

// A UsageError raised while reading becomes a ConfError without a line number, so the caller has
// one type to catch for both reading and parsing.
PoeConf read_poe_conf(const std::string &path)
{
    std::string text;
    try {
        text = read_input(InputFile{path, path, "a configuration file"});
    } catch (const UsageError &e) {
        throw ConfError(e.what());
    }
    return parse_poe_conf(text, path);
}

} // namespace poectl
