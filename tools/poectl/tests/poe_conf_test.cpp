// The reader of poe.conf: what each key and port line gives, and every bad
// line refused with its file and line.
#include <gtest/gtest.h>

#include "poe_conf.h"

namespace poectl::test {
namespace {

// One file using most kinds of line: comments on their own and after a value, a blank line, and
// port lines out of order with the name, the interface or both.
TEST(PoeConf, ReadsTheStartUpTheAgentAndThePortNames)
{
    const PoeConf c = parse_poe_conf("# a comment\n"
                                     "product = 5\n"
                                     "link = i2c\n"
                                     "device_id = 0x3c   # the MCU\n"
                                     "snmp = on\n"
                                     "agentx_socket = /run/agentx/master\n"
                                     "usage_threshold = 80\n"
                                     "\n"
                                     "port 0 name uplink-ap interface swp1\n"
                                     "port 47 interface swp48\n"
                                     "port 3 name camera\n",
                                     "poe.conf");
    EXPECT_EQ(c.product, 5u);
    EXPECT_TRUE(c.snmp);
    EXPECT_EQ(c.agentx_socket, "/run/agentx/master");
    EXPECT_EQ(c.usage_threshold, 80u);
    // Start-up keys are kept as text, so the hex spelling survives; the comment and the blanks
    // before it are cut off.
    EXPECT_EQ(c.setup.at("device_id"), "0x3c");
    ASSERT_EQ(c.ports.size(), 3u);
    EXPECT_EQ(c.ports[0].label, "uplink-ap");
    EXPECT_EQ(c.ports[0].interface, "swp1");
    // Ends the test on a null pointer, since the lines below read through it.
    ASSERT_NE(c.port_name(47), nullptr);
    EXPECT_EQ(c.port_name(47)->label, "");
    EXPECT_EQ(c.port_name(47)->interface, "swp48");
    EXPECT_EQ(c.port_name(3)->label, "camera");
    // A port without a line gives null, which differs from port 47, whose line exists but has an
    // empty label.
    EXPECT_EQ(c.port_name(4), nullptr);
}

// Only the product is set, so each other value is the default that an installed file without these
// keys relies on. The empty strings are defaults too: lldpd_socket and lldp_textfile are simply
// not set. Changing a default changes such installations, and this test should fail first.
TEST(PoeConf, DefaultsWithoutTheAgentsKeys)
{
    const PoeConf c = parse_poe_conf("product = 9\n", "f");
    EXPECT_FALSE(c.snmp);
    EXPECT_EQ(c.agentx_socket, "/var/agentx/master");
    EXPECT_EQ(c.usage_threshold, 90u);
    EXPECT_EQ(c.poll_interval_ms, 1000u);
    EXPECT_EQ(c.bus_budget_percent, 5u);
    EXPECT_EQ(c.bus_hz, 100000u);
    EXPECT_EQ(c.bus_clocks_per_exchange, 238u);
    EXPECT_FALSE(c.lldp);
    EXPECT_EQ(c.lldpd_socket, "");
    EXPECT_EQ(c.lldp_state, "/run/poe/lldp-state");
    EXPECT_EQ(c.lldp_textfile, "");
    EXPECT_TRUE(c.ports.empty());
}

// Every value differs from its default above, so a key that was accepted but not stored would be
// noticed.
TEST(PoeConf, ReadsTheLldpAgentsKeys)
{
    const PoeConf c = parse_poe_conf("lldp = on\n"
                                     "lldpd_socket = /run/lldpd.socket\n"
                                     "lldp_state = /run/poe/lldp\n"
                                     "lldp_textfile = /var/lib/node_exporter/poe-lldp.prom\n"
                                     "port 0 interface swp1\n",
                                     "f");
    EXPECT_TRUE(c.lldp);
    EXPECT_EQ(c.lldpd_socket, "/run/lldpd.socket");
    EXPECT_EQ(c.lldp_state, "/run/poe/lldp");
    EXPECT_EQ(c.lldp_textfile, "/var/lib/node_exporter/poe-lldp.prom");
}

// The three numbers that describe the bus are read separately; each is set here to something other
// than its default of 5, 100000 and 238.
TEST(PoeConf, ReadsTheBusBudget)
{
    const PoeConf c = parse_poe_conf(
        "bus_budget_percent = 2\nbus_hz = 400000\nbus_clocks_per_exchange = 265\n", "f");
    EXPECT_EQ(c.bus_budget_percent, 2u);
    EXPECT_EQ(c.bus_hz, 400000u);
    EXPECT_EQ(c.bus_clocks_per_exchange, 265u);
}

// A text that must be refused, with the exact sentence the user gets, file and line included.
struct BadCase {
    const char *name;
    const char *text;
    const char *message; // the whole what()
};

// Shows the configuration text itself when a case fails, in place of the struct's bytes. It must
// stay in the namespace of BadCase for GoogleTest to find it.
void PrintTo(const BadCase &c, std::ostream *os)
{
    *os << c.text;
}

class PoeConfRefuses : public ::testing::TestWithParam<BadCase> {};

// The message is compared whole, since it is the user's only guide to the bad line. An exception
// of another type is not caught here and fails the case as well.
TEST_P(PoeConfRefuses, TheLineInWords)
{
    try {
        (void)parse_poe_conf(GetParam().text, "/etc/poe/poe.conf");
        // FAIL returns from the test and does not throw, so the handler below never sees it.
        FAIL() << "accepted";
    } catch (const ConfError &e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryCheck, PoeConfRefuses,
    ::testing::Values(
        BadCase{"NoEquals", "product = 9\nsnmp on\n",
                "/etc/poe/poe.conf:2: write key = value, not 'snmp on'"},
        BadCase{"UnknownKey", "smnp = on\n",
                "/etc/poe/poe.conf:1: unknown key 'smnp' (product, link, device_id, group, "
                "settings, device, snmp, agentx_socket, usage_threshold, snmp_state, lldp, "
                "lldpd_socket, lldp_state, lldp_textfile, poll_interval_ms, bus_budget_percent, "
                "bus_hz, bus_clocks_per_exchange, port)"},
        BadCase{"BudgetZero", "bus_budget_percent = 0\n",
                "/etc/poe/poe.conf:1: bus_budget_percent (percent of the bus) \"0\" is out of "
                "range: 1 to 100"},
        BadCase{"BusClockLow", "bus_hz = 999\n",
                "/etc/poe/poe.conf:1: bus_hz (the link's clock) \"999\" is out of range: 1000 "
                "to 10000000"},
        BadCase{"NoValue", "snmp =\n", "/etc/poe/poe.conf:1: snmp has no value"},
        BadCase{"Twice", "snmp = on\nsnmp = off\n", "/etc/poe/poe.conf:2: snmp is given twice"},
        BadCase{"SnmpWord", "snmp = maybe\n",
                "/etc/poe/poe.conf:1: bad value \"maybe\" for snmp: write on or off"},
        BadCase{"ThresholdHigh", "usage_threshold = 100\n",
                "/etc/poe/poe.conf:1: usage_threshold (percent of the budget) \"100\" is out "
                "of range: 1 to 99"},
        BadCase{"ThresholdZero", "usage_threshold = 0\n",
                "/etc/poe/poe.conf:1: usage_threshold (percent of the budget) \"0\" is out of "
                "range: 1 to 99"},
        BadCase{"LldpWord", "lldp = maybe\n",
                "/etc/poe/poe.conf:1: bad value \"maybe\" for lldp: write on or off"},
        BadCase{"RelativeLldpdSocket", "lldpd_socket = lldpd.socket\n",
                "/etc/poe/poe.conf:1: lldpd_socket must be an absolute path, not "
                "'lldpd.socket'"},
        BadCase{"RelativeSocket", "agentx_socket = agentx\n",
                "/etc/poe/poe.conf:1: agentx_socket must be an absolute path, not 'agentx'"},
        BadCase{"PortAlone", "port 3\n",
                "/etc/poe/poe.conf:1: write port N name LABEL interface IFNAME"},
        BadCase{"PortWord", "port 3 label x\n",
                "/etc/poe/poe.conf:1: unknown word 'label': write port N name LABEL interface "
                "IFNAME"},
        BadCase{"PortNumber", "port x name a\n",
                "/etc/poe/poe.conf:1: bad number \"x\" for port number (from 0)"},
        BadCase{"PortTwice", "port 3 name a\nport 3 name b\n",
                "/etc/poe/poe.conf:2: port 3 is named already at line 1"},
        BadCase{"NameTwice", "port 3 name a name b\n", "/etc/poe/poe.conf:1: name is given twice"},
        BadCase{"InterfaceShared", "port 1 interface swp1\nport 2 interface swp1\n",
                "/etc/poe/poe.conf:2: interface 'swp1' is port 1's already (line 1)"},
        BadCase{"InterfaceLong", "port 1 interface a234567890123456\n",
                "/etc/poe/poe.conf:1: interface name 'a234567890123456' is longer than 15 "
                "bytes"},
        BadCase{"InterfaceSlash", "port 1 interface a/b\n",
                "/etc/poe/poe.conf:1: interface name 'a/b' is not one Linux allows (no '/' or "
                "':')"},
        BadCase{"BeyondProduct", "port 30 name a\nproduct = 7\n",
                "/etc/poe/poe.conf:1: port 30 is beyond the 24 ports of product 7 (ports 0 to "
                "23)"},
        BadCase{"ControlCharacter", "port 1 name a\x01z\n",
                "/etc/poe/poe.conf:1: the port name 'a\\x01z' holds a control character"}),
    [](const auto &info) { return std::string(info.param.name); });

// A file that cannot be opened raises the same exception type as a bad line, so a caller needs one
// handler for both and never gets a configuration made only of defaults.
TEST(PoeConf, AMissingFileIsAnError)
{
    EXPECT_THROW((void)read_poe_conf("/nonexistent/poe.conf"), ConfError);
}

} // namespace
} // namespace poectl::test
