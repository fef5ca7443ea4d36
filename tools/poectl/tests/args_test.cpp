// Every command's arguments: the request block each one builds, and the
// input each one refuses without sending anything.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "commands.h"
#include "fake_backend.h"

namespace poectl::test {
namespace {

// Runs poectl command lines against a fake back end and checks both what would reach the driver
// and what the user reads. Three tables of cases drive parameterised tests: the exact requests of
// accepted lines, the error line of refused ones, and the commands a group's help lists. In each,
// words() splits the line, run_fake() runs it, and the test judges the exit code, the two output
// streams and the list of sent requests. Further tests walk commands() itself, so a command added
// there is checked for help without a new row here.
struct BlockCase {
    const char *name;
    const char *line;
    uint32_t nr;
    std::vector<uint32_t> args; // W4, W8, ...; the words after them must be 0
    // The readings the command issues after it to explain the outcome.
    std::vector<uint32_t> then = {};
    // The readings the command issues before it, to check the value.
    std::vector<uint32_t> before = {};
    // The power-up mode the fake reports for every port (25).
    uint32_t mode = 0;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter;
// without it a failure would print the struct's raw bytes.
void PrintTo(const BlockCase &c, std::ostream *os)
{
    *os << c.line;
}

class CommandBlock : public ::testing::TestWithParam<BlockCase> {};

// Checks the whole exchange, not just the command: the readings before it, the command, then the
// readings after it, with nothing extra. For "port mode 4 4", before is {25, 23} and then is
// empty, so three requests are expected and the command is the one at index 2.
TEST_P(CommandBlock, SendsTheRequestBlock)
{
    const BlockCase &c = GetParam();
    // Runs on the fake's responses and changes only those to the power-up mode reading (25). The
    // first two words hold the port bits and are left alone; every word from index 2 on gets the
    // case's mode, so each port reports the same one.
    const ToolRun r = run_fake(words(c.line), [&c](uint32_t nr, Response &resp) {
        if (nr == POE_NR_PORT_POWER_MODE_GET) {
            for (size_t p = 2; p < POE_IOCTL_ARG_WORDS; ++p) {
                resp.block.args[p] = c.mode;
            }
        }
    });
    // The fake prints no readings, so the readings commands end with 1.
    EXPECT_TRUE(r.rc == kExitOk || r.rc == kExitFailed) << r.err;
    // Fatal on purpose: the lines below index r.sent by these counts and would read past its end
    // if a request were missing.
    ASSERT_EQ(r.sent.size(), c.before.size() + 1 + c.then.size()) << r.err;
    for (size_t i = 0; i < c.before.size(); ++i) {
        EXPECT_EQ(r.sent[i].nr, c.before[i]);
    }
    const Sent &cmd = r.sent[c.before.size()];
    EXPECT_EQ(cmd.nr, c.nr);
    for (size_t i = 0; i < c.then.size(); ++i) {
        EXPECT_EQ(r.sent[c.before.size() + 1 + i].nr, c.then[i]);
    }
    // The block is recorded as it was sent, so this holds every command to presetting the result
    // word to kResultNotRun before the request goes out.
    EXPECT_EQ(cmd.block.result, kResultNotRun);
    // Walks all the argument words, not only those the case lists, so a stray value in an unused
    // word fails too. The label is the word's byte offset in the block: args[0] is W4 and args[2]
    // is W12.
    for (size_t i = 0; i < POE_IOCTL_ARG_WORDS; ++i) {
        const uint32_t want = i < c.args.size() ? c.args[i] : 0;
        EXPECT_EQ(cmd.block.args[i], want) << "W" << 4 + 4 * i;
    }
}

constexpr uint32_t kAll0 = 0xFFFFFFFFu; // ports 0 to 31
// Port p below 32 is bit p of the first word, and from 32 on it is bit p - 32 of the second. Port
// 47 is therefore bit 15, 0x8000, and 48 ports fill only the low half of this word.
constexpr uint32_t kAll1 = 0x0000FFFFu; // ports 32 to 47

// A row's first string becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores. The enable and disconnect commands carry two pairs of port words, the
// ports chosen and then their new values: "port disable 0-2,40" chooses {7, 0x100} and sends zeros
// as values. Powers go out in milliwatts however they are written, so 30.4W is sent as 30400. The
// rows with --force list no readings before the command, which holds it to sending the command
// alone.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandBlock,
    ::testing::Values(
        BlockCase{"Register", "register", 1, {}},
        BlockCase{"BringupI2c", "bringup 9 i2c 0x3c", 2, {9, 1, 0x3C}},
        BlockCase{"BringupUart", "bringup 19 uart", 2, {19, 0, 0}},
        BlockCase{"BringupNone", "bringup 5 none", 2, {5, 2, 0}},
        BlockCase{"InitDefaultProduct", "init", 3, {9}},
        BlockCase{"InitProduct", "init 19", 3, {19}},
        BlockCase{"MgmtModeSet", "mgmt-mode 2", 4, {2}},
        BlockCase{"MgmtModeGet", "mgmt-mode", 5, {}}, BlockCase{"LegacyOn", "legacy on", 6, {1}},
        BlockCase{"LegacyOff", "legacy off", 6, {0}}, BlockCase{"LegacyGet", "legacy", 7, {}},
        BlockCase{"PreAllocOn", "ext pre-alloc on", 8, {0, 1}},
        BlockCase{"StaggeredValue", "ext staggered 3", 8, {1, 3}},
        BlockCase{"StaggeredGet", "ext staggered", 9, {1}},
        BlockCase{"PreAllocGet", "ext pre-alloc", 9, {0}}, BlockCase{"PowerGet", "power", 10, {}},
        BlockCase{"PowerSet", "power set 380000 7000 --force", 11, {380000, 7000}},
        BlockCase{"PowerSetLargest", "power set 6553500 0 --force", 11, {6553500, 0}},
        BlockCase{"Status", "status", 12, {}},
        BlockCase{"LedSwControl", "led sw-control on", 13, {1}},
        BlockCase{"EnableBitTable", "port enable 0-2", 14, {7, 0, 7, 0}},
        BlockCase{"EnableHighPorts", "port enable 32-33", 14, {0, 3, 0, 3}},
        BlockCase{"DisableClearsBits", "port disable 0-2,40", 14, {7, 0x100, 0, 0}},
        BlockCase{"EnableGet", "port get enable 0,2", 15, {5, 0}},
        BlockCase{"DetectModeAll", "port detect-mode all 2", 16, {kAll0, kAll1, 2}},
        BlockCase{"DetectModeGetAll", "port get detect-mode", 17, {kAll0, kAll1}},
        BlockCase{"Priority", "port priority 0-5 2", 18, {0x3F, 0, 2}},
        BlockCase{"PriorityGet", "port get priority 3", 19, {8, 0}},
        BlockCase{"LimitMode", "port limit-mode 1 1", 20, {2, 0, 1}},
        BlockCase{"LimitModeGet", "port get limit-mode 47", 21, {0, 0x8000}},
        BlockCase{"PowerLimitMw", "port power-limit 0-3 30000", 22, {0xF, 0, 30000}, {}, {25}},
        BlockCase{"PowerLimitWatts", "port power-limit 0-3 30W", 22, {0xF, 0, 30000}, {}, {25}},
        BlockCase{
            "PowerLimitWattsDecimal", "port power-limit 1 30.4W", 22, {2, 0, 30400}, {}, {25}},
        BlockCase{
            "PowerLimitMilliwatts", "port power-limit 1 15400mW", 22, {2, 0, 15400}, {}, {25}},
        // Not a whole number of steps: the ports' power-up modes tell how it was rounded.
        BlockCase{
            "PowerLimitLargest", "port power-limit 0 102000", 22, {1, 0, 102000}, {}, {25}, 4},
        BlockCase{"PowerLimitRoundedOnRequest",
                  "port power-limit 0 102300 --round",
                  22,
                  {1, 0, 102300},
                  {},
                  {25},
                  4},
        // Then the power-up mode, for the range and step.
        BlockCase{"PowerLimitGet", "port get power-limit 1", 23, {2, 0}, {25}},
        // Every port's limit reads 0 from the fake: nothing to send again.
        BlockCase{"PowerUpMode", "port mode 4 4", 24, {0x10, 0, 4}, {}, {25, 23}},
        BlockCase{"PowerUpModeGet", "port get mode 4", 25, {0x10, 0}},
        BlockCase{"Reset", "port reset 1,7", 26, {0x82, 0}},
        BlockCase{"PortPower", "port power 0", 27, {1, 0}},
        BlockCase{"PortStatus", "port status 47", 28, {0, 0x8000}},
        BlockCase{"PortStateAll", "port state", 29, {kAll0, kAll1}},
        BlockCase{"Counters", "port counters 5", 30, {0x20, 0}},
        BlockCase{"LedPortEnableOn", "led port-enable on", 31, {1}},
        BlockCase{"LedPortEnableByte", "led port-enable 0x11", 31, {0x11}},
        BlockCase{"LedSystem", "led system 3", 32, {3}},
        BlockCase{"LedPortMode", "led port-mode 0 2", 33, {1, 0, 2}},
        BlockCase{"L2Data", "port l2 0-1", 34, {3, 0}},
        BlockCase{"LogDumpOff", "log dump off", 35, {0}},
        BlockCase{"LogDumpValue", "log dump 255", 35, {255}},
        BlockCase{"LogLevel", "log level 4", 36, {4}},
        BlockCase{"LogLevelMax", "log level max", 36, {0xFFFFFFFFu}},
        BlockCase{"RawStatusQuery", "raw 20 00", 37, {2, 0x20, 0x00}},
        BlockCase{"RawElevenBytes",
                  "raw 0x1a 0 1 2 3 4 5 6 7 8 ff",
                  37,
                  {11, 0x1A, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF}},
        BlockCase{"DisconnectDelayed", "port disconnect 0-1 dc-delayed", 38, {3, 0, 3, 0}},
        BlockCase{"DisconnectDc", "port disconnect 0 dc", 38, {1, 0, 0, 0}},
        BlockCase{"DisconnectGet", "port get disconnect 0", 39, {1, 0}},
        BlockCase{"ProductPortRange", "--product 3 port priority 23 1", 18, {1u << 23, 0, 1}},
        BlockCase{"ProductAllPorts", "--product 3 port get priority all", 19, {0x00FFFFFF, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CommandTable, ReachesEveryControlDeviceCommand)
{
    // Collects the control-device numbers from the command table alone and runs nothing. A 0 in
    // ioctls stands for no command and is skipped; several commands may name the same number,
    // which the set absorbs.
    std::set<unsigned> reached;
    for (const Command &c : commands()) {
        for (uint8_t nr : c.ioctls) {
            if (nr != 0) {
                reached.insert(nr);
            }
        }
    }
    // The upper bound is written out, so it has to be raised by hand when the driver gains a
    // command 40; a higher number in the table is not looked at here.
    for (unsigned nr = 1; nr <= 39; ++nr) {
        EXPECT_TRUE(reached.count(nr)) << "command " << nr;
    }
}

TEST(CommandTable, EveryCommandHasHelp)
{
    // Both ways of asking for help must print the same text, whose first words are the usage line
    // with the command's full name. rfind with position 0 matches only at the start of the output,
    // so 0 means "begins with" and not merely "contains".
    for (const Command &c : commands()) {
        const ToolRun r = run_fake(words("help " + std::string(c.name)));
        EXPECT_EQ(r.rc, kExitOk) << c.name;
        EXPECT_EQ(r.out.rfind("usage: poectl " + std::string(c.name), 0), 0u) << r.out;
        EXPECT_TRUE(r.sent.empty());
        const ToolRun r2 = run_fake(words(std::string(c.name) + " --help"));
        EXPECT_EQ(r2.out, r.out) << c.name;
    }
}

// The message is written without the "poectl: " prefix, which the test adds, and holds the first
// line of stderr only.
struct RefusedCase {
    const char *name;
    const char *line;
    const char *message; // the error line on stderr
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.line;
}

class RefusedInput : public ::testing::TestWithParam<RefusedCase> {};

// A refusal has four parts: the usage exit code, no request sent, the expected first line on
// stderr and an empty stdout. Checking r.sent matters most for a set command, where a request sent
// before the error would already have changed the switch.
TEST_P(RefusedInput, SendsNothing)
{
    const RefusedCase &c = GetParam();
    const ToolRun r = run_fake(words(c.line));
    EXPECT_EQ(r.rc, kExitUsage);
    // GoogleTest evaluates the streamed text only when the check fails, and then r.sent has at
    // least one element, so reading r.sent[0] is valid there.
    EXPECT_TRUE(r.sent.empty()) << "sent command " << r.sent[0].nr;
    // Some errors go on after their first line, such as a bare "port" that lists its subcommands,
    // so only the text up to the newline is compared. With no newline, find gives npos and substr
    // takes everything.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("poectl: ") + c.message);
    EXPECT_EQ(r.out, "");
}

// Several rows sit just past a limit: 102400 where 102399 mW is the highest accepted, 256 for a
// byte, port 24 on a 24-port product, twelve raw bytes where eleven fit. Raw bytes are
// hexadecimal, so "100" is 256 and does not fit. In SecondCommandBad and EmptyCommand the first
// command is valid, yet nothing may be sent: the whole line has to be parsed before the first
// request goes out. Messages use a command's full name even when the line used a shorter one, as
// "legacy" shows.
INSTANTIATE_TEST_SUITE_P(
    BadInput, RefusedInput,
    ::testing::Values(
        RefusedCase{"UnknownCommand", "frob 1",
                    "unknown command \"frob\"; poectl help lists the commands"},
        RefusedCase{"UnknownPortCommand", "port frob 1",
                    "unknown command \"port frob\"; poectl help port lists them"},
        RefusedCase{"UnknownReading", "port get frob 1",
                    "unknown command \"port get frob\"; poectl help port get lists them"},
        RefusedCase{"MissingValue", "port priority 0-5",
                    "port priority: missing arguments; usage: poectl port priority PORTS "
                    "PRIORITY"},
        // The older name runs the command and is named by its name.
        RefusedCase{"TooMany", "mgmt-mode 1 2",
                    "management-mode: too many arguments; usage: poectl management-mode [MODE]"},
        RefusedCase{"ValueTooBig", "port priority 0-5 256",
                    "port priority: priority \"256\" is out of range: 0 to 255"},
        RefusedCase{
            "NotANumber", "port priority 0-5 x2",
            "port priority: bad priority \"x2\": write critical, high, low or the controller's "
            "code, 0 to 255"},
        RefusedCase{"NegativeNumber", "log level -1", "log level: bad number \"-1\" for log level"},
        RefusedCase{"HugeNumber", "led system 99999999999999999999",
                    "led system: system LED action \"99999999999999999999\" is out of range: 0 "
                    "to 4294967295"},
        RefusedCase{"PortOutOfRange", "port priority 48 1",
                    "port priority: port 48 is out of range: ports are 0 to 47 (product 9)"},
        RefusedCase{"PortOutOfRangeFor24", "--product 3 port enable 20-24",
                    "port enable: port 24 is out of range: ports are 0 to 23 (product 3)"},
        RefusedCase{"ReversedRange", "port reset 5-3",
                    "port reset: bad port range \"5-3\": the first port is above the last"},
        RefusedCase{"EmptyPortItem", "port reset 1,,2",
                    "port reset: bad port list \"1,,2\": empty item"},
        RefusedCase{"PortWord", "port reset first",
                    "port reset: bad port list \"first\": \"first\" is not a port or a range "
                    "like 0-7"},
        RefusedCase{"PowerLimitTooBig", "port power-limit 0 102400",
                    "port power-limit: power limit \"102400\" is out of range: 0 to 102399 mW"},
        RefusedCase{"PowerLimitFinerThanAMilliwatt", "port power-limit 0 30.0001W",
                    "port power-limit: power limit \"30.0001W\" is finer than a milliwatt: at "
                    "most three decimals of a watt"},
        RefusedCase{"PowerLimitBadUnit", "port power-limit 0 30kW",
                    "port power-limit: bad power \"30kW\" for power limit: write 30W, 30.5W, "
                    "30000mW or 30000 (mW)"},
        RefusedCase{"BudgetTooBig", "power set 6553600 7000",
                    "power set: power budget \"6553600\" is out of range: 0 to 6553599 mW"},
        RefusedCase{"GuardBandTooBig", "power set 380000 7000000",
                    "power set: guard band \"7000000\" is out of range: 0 to 6553599 mW"},
        RefusedCase{"BringupNoLink", "bringup 9",
                    "bringup: missing arguments; usage: poectl bringup PRODUCT (i2c DEVID | "
                    "uart | none)"},
        RefusedCase{"BringupI2cWithoutId", "bringup 9 i2c",
                    "bringup: i2c needs the MCU's I2C device id"},
        RefusedCase{"BringupUartWithId", "bringup 9 uart 5", "bringup: uart takes no device id"},
        RefusedCase{"BringupBadLink", "bringup 9 spi 5",
                    "bringup: bad link \"spi\": write i2c DEVID, uart or none"},
        RefusedCase{"RawNothing", "raw", "raw: missing arguments; usage: poectl raw BYTE..."},
        RefusedCase{"RawTooLong", "raw 1 2 3 4 5 6 7 8 9 10 11 12",
                    "raw: at most 11 bytes (command, byte 1 and nine data bytes; the driver adds "
                    "the checksum), got 12"},
        RefusedCase{"RawBadByte", "raw 20 100",
                    "raw: bad byte \"100\" for raw byte 1: write a byte in hexadecimal, 00 to ff"},
        RefusedCase{"LedPortModeCode", "led port-mode 0 4",
                    "led port-mode: port LED mode \"4\" is out of range: 0 to 3"},
        RefusedCase{"LedPortEnableTooBig", "led port-enable 0x101",
                    "led port-enable: port LED enable \"0x101\" is out of range: 0 to 255"},
        RefusedCase{"LegacyWord", "legacy maybe",
                    "legacy-detection: bad value \"maybe\" for legacy detection: write on or off"},
        RefusedCase{"DisconnectWord", "port disconnect 0 ac",
                    "port disconnect: bad disconnect type \"ac\": write dc or dc-delayed"},
        RefusedCase{"SecondCommandBad", "port enable 0 ; port priority 99 1",
                    "port priority: port 99 is out of range: ports are 0 to 47 (product 9)"},
        RefusedCase{"EmptyCommand", "port enable 0 ;", "empty command between ';'"},
        RefusedCase{"DeviceAndSim", "--device /dev/x --sim show",
                    "--device and --sim exclude each other"},
        RefusedCase{"ScenarioWithoutSim", "--scenario demo.scn show", "--scenario needs --sim"},
        RefusedCase{"ProductsDisagree", "--sim=9 --product 3 show",
                    "--product 3 and --sim=9 name different products"},
        RefusedCase{"UnknownOption", "--frob show",
                    "unknown option --frob; poectl --help lists them"},
        RefusedCase{"OptionValueMissing", "--product", "--product needs a value"},
        RefusedCase{"PortFarOutOfRange", "port get enable 1500",
                    "port get enable: port 1500 is out of range: ports are 0 to 47 (product 9)"},
        RefusedCase{"GreenSystemLed", "led system 1",
                    "led system: action 1 (green) has no system LED action, and the driver "
                    "refuses it: 0 and 3 send MCU action 1, 2 sends 0, 4 and above send 4"},
        RefusedCase{"BarePort", "port", "port needs a subcommand. The port commands:"},
        RefusedCase{"BarePortGet", "port get",
                    "port get needs a subcommand. The port get commands:"},
        RefusedCase{"HelpOfNothing", "help frob",
                    "help: no command named \"frob\"; poectl help lists them"}),
    [](const auto &info) { return std::string(info.param.name); });

// Options after the command words are the same options.
TEST(Options, AfterTheCommand)
{
    // The run with the option in front is the reference. Each other spelling must give the same
    // output byte for byte, which also shows that the option was not taken for a port list: "port
    // get priority --json 0" has it between the command and its argument.
    const ToolRun before = run_fake(words("--json port get priority 0"));
    EXPECT_EQ(before.rc, kExitOk);
    for (const char *line : {"port get priority 0 --json", "port get priority 0 -j",
                             "-j port get priority 0", "port get priority --json 0"}) {
        const ToolRun r = run_fake(words(line));
        EXPECT_EQ(r.out, before.out) << line;
        EXPECT_EQ(r.sent.size(), 1u) << line;
    }
}

// The list must be complete as well as correct, since the test compares whole vectors: a command
// added to one of these groups needs its name added to the row.
struct GroupCase {
    const char *name;
    const char *line;
    std::vector<std::string> commands; // the rows, in order
};

void PrintTo(const GroupCase &c, std::ostream *os)
{
    *os << c.line;
}

class GroupHelp : public ::testing::TestWithParam<GroupCase> {};

// Finds which commands of the table appear as rows in the group's help and compares them with the
// case's list. Nothing may be sent, as help needs no switch.
TEST_P(GroupHelp, ListsTheSubcommands)
{
    const GroupCase &c = GetParam();
    const ToolRun r = run_fake(words(c.line));
    EXPECT_EQ(r.rc, kExitOk);
    EXPECT_TRUE(r.sent.empty());
    // substr(5) drops the leading "help ", so every line in this table has to start with that
    // word. "help port get" leaves "port get", and the first line must read "The port get
    // commands:".
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "The " + std::string(c.line).substr(5) + " commands:");
    // Names are gathered by walking commands(), so a case's list has to follow the order of that
    // table.
    std::vector<std::string> names;
    for (const Command &k : commands()) {
        // A row starts on a new line after two spaces, and the name must end at a space or at the
        // line's end. That keeps "port power" from being found in the row of "port power-limit".
        const std::string row = "\n  " + std::string(k.name);
        if (r.out.find(row + " ") != std::string::npos ||
            r.out.find(row + "\n") != std::string::npos) {
            names.emplace_back(k.name);
        }
    }
    EXPECT_EQ(names, c.commands);
}

INSTANTIATE_TEST_SUITE_P(
    Groups, GroupHelp,
    ::testing::Values(
        GroupCase{"Led",
                  "help led",
                  {"led sw-control", "led port-enable", "led system", "led port-mode"}},
        GroupCase{"Log", "help log", {"log level", "log dump"}},
        GroupCase{"Ext", "help ext", {"ext pre-allocation", "ext staggered-power-up"}},
        GroupCase{"PortGet",
                  "help port get",
                  {"port get enable", "port get detect-mode", "port get priority",
                   "port get limit-mode", "port get power-limit", "port get power-up-mode",
                   "port get disconnect"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Checks both directions in one comparison: a command whose name begins with "port " must have a
// row, and any other command must not. The "port get" readings begin that way too, so they are
// expected here as well as in their own group. Unlike the test above, a row counts only when a
// space follows the name.
TEST(GroupHelp, PortListsEveryPortCommand)
{
    const ToolRun r = run_fake(words("help port"));
    EXPECT_EQ(r.rc, kExitOk);
    for (const Command &c : commands()) {
        const bool port = c.name.rfind("port ", 0) == 0;
        EXPECT_EQ(r.out.find("\n  " + std::string(c.name) + " ") != std::string::npos, port)
            << c.name;
    }
}

// Every help text fits 80 columns.
TEST(Help, FitsEightyColumns)
{
    // The general pages and groups are written out by hand, while each command's page is added
    // from the table below. A new group or topic page therefore has to be added here to be
    // measured.
    std::vector<std::string> lines = {"help",          "help port",     "help scenario",
                                      "help settings", "help port get", "help led",
                                      "help log",      "help ext"};
    for (const Command &c : commands()) {
        lines.push_back("help " + std::string(c.name));
    }
    for (const std::string &line : lines) {
        const ToolRun r = run_fake(words(line));
        std::istringstream in(r.out);
        std::string text;
        // Splitting at newlines leaves the newline out of the count, so a line of exactly 80
        // characters passes. The size is in bytes, so a character outside ASCII would count more
        // than once.
        while (std::getline(in, text)) {
            EXPECT_LE(text.size(), 80u) << line << ": " << text;
        }
    }
    // The control-device commands stay in a command's help.
    EXPECT_NE(run_fake(words("help port priority")).out.find("Control-device commands: 18.\n"),
              std::string::npos);
}

// The same usage goes to different places: with no arguments it is an error, on stderr with the
// usage exit code, while an explicit --help is a success and prints to stdout.
TEST(NoCommand, PrintsUsage)
{
    const ToolRun r = run_fake({});
    EXPECT_EQ(r.rc, kExitUsage);
    EXPECT_EQ(r.err.rfind("usage: poectl", 0), 0u);
    const ToolRun h = run_fake({"--help"});
    EXPECT_EQ(h.rc, kExitOk);
    EXPECT_NE(h.out.find("Commands:\n"), std::string::npos);
}

TEST(Version, PrintsTheProjectVersionAndSendsNothing)
{
    // The project's version, then git's description of the commit when the
    // build came from a git tree ("+g1a2b3c4", "+v0.9.0-3-g1a2b3c4-dirty").
    const std::string base = POECTL_TEST_PROJECT_VERSION;
    // Stops the test unless the version is three numbers joined by dots. This also means the dot
    // is the only character in it with a special meaning in the pattern built below.
    ASSERT_TRUE(std::regex_match(base, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << base;
    const ToolRun r = run_fake({"--version"});
    EXPECT_EQ(r.rc, kExitOk);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.sent.empty());
    // Each dot is escaped to match only itself, so 0.9.0 becomes 0\.9\.0 and a version printed as
    // 0x9.0 would fail. The suffix is optional, because a build from outside a git tree has none;
    // when there is one it starts with a plus sign.
    const std::string want =
        "poectl " + std::regex_replace(base, std::regex("\\."), "\\.") + "(\\+[0-9A-Za-z.-]+)?\n";
    // regex_match has to cover the whole output, so anything printed before the version or after
    // its newline fails.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(want))) << r.out;
}

} // namespace
} // namespace poectl::test
