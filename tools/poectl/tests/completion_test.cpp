// The words the bash completion offers, from the command table: commands,
// subcommands, each command's options and values, never words of its help
// prose; and every option it offers is one the command takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.h"
#include "fake_backend.h"

namespace poectl::test {
namespace {

using Words = std::vector<std::string>;

struct CompletionCase {
    const char *name;
    Words typed;
    Words offered;
};

void PrintTo(const CompletionCase &c, std::ostream *os)
{
    *os << c.name;
}

const CompletionCase kCompletions[] = {
    {"CommandWords",
     {},
     {"--device",
      "--sim",
      "--scenario",
      "--no-bringup",
      "--config",
      "--product",
      "-j",
      "--json",
      "-v",
      "--verbose",
      "--frames",
      "--link-hz",
      "--clocks-per-frame",
      "--version",
      "--help",
      "show",
      "port",
      "register",
      "bringup",
      "init",
      "power",
      "management-mode",
      "driver",
      "status",
      "legacy-detection",
      "ext",
      "led",
      "log",
      "raw",
      "batch",
      "monitor",
      "save",
      "apply",
      "help"}},
    {"PortSubcommands",
     {"port"},
     {"show", "enable", "disable", "detect-mode", "priority", "limit-mode", "power-limit",
      "power-up-mode", "disconnect", "get", "reset", "power", "status", "state", "l2", "counters"}},
    {"PortGet",
     {"port", "get"},
     {"enable", "detect-mode", "priority", "limit-mode", "power-limit", "power-up-mode",
      "disconnect"}},
    {"ExtSettingsByTheirNames", {"ext"}, {"pre-allocation", "staggered-power-up"}},
    {"MonitorOptionsFromItsTable",
     {"monitor"},
     {"--interval", "--count", "--for", "--json", "-j", "--warn-percent", "--restore", "--journal",
      "--prometheus", "--bus-budget", "--bus-hz", "--bus-clocks"}},
    {"AnOptionGivenIsNotOfferedAgain",
     {"monitor", "--json", "--count", "2"},
     {"--interval", "--for", "-j", "--warn-percent", "--restore", "--journal", "--prometheus",
      "--bus-budget", "--bus-hz", "--bus-clocks"}},
    {"PriorityNames", {"port", "priority", "0-3"}, {"critical", "high", "low", "all"}},
    {"Disconnect", {"port", "disconnect", "1"}, {"dc", "dc-delayed", "all"}},
    {"Link", {"bringup", "9"}, {"i2c", "uart", "none"}},
    {"DumpSwitch", {"log", "dump"}, {"on", "off", "bytes"}},
    {"PowerSetFlags", {"power", "set", "380W", "7W"}, {"--round", "--force"}},
    {"ApplyDryRun", {"apply", "a.conf"}, {"--dry-run"}},
    {"OlderNameCompletesAsTheName", {"legacy"}, {"on", "off"}},
    {"NothingAfterAWholeValue", {"status"}, {}},
    {"UnknownWords", {"frob"}, {}},
};

class Completion : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(Completion, OffersTheTablesWords)
{
    const CompletionCase &c = GetParam();
    EXPECT_EQ(completions(c.typed), c.offered);
}

INSTANTIATE_TEST_SUITE_P(Typed, Completion, ::testing::ValuesIn(kCompletions),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Completion, HelpOffersTheCommandsAndItsTopics)
{
    const Words offered = completions({"help"});
    ASSERT_GE(offered.size(), 2u);
    EXPECT_EQ(offered[0], "scenario");
    EXPECT_EQ(offered[1], "settings");
    for (const char *w : {"show", "port", "monitor", "management-mode"}) {
        EXPECT_NE(std::find(offered.begin(), offered.end(), w), offered.end()) << w;
    }
}

// Every word offered anywhere is a command word, an option or a value: no
// word of a wrapped help line ("available", "bring", "controller").
TEST(Completion, NoWordOfTheHelpProse)
{
    Words all = completions({});
    for (const Command &c : commands()) {
        Words typed;
        std::istringstream in{std::string(c.name)};
        for (std::string w; in >> w;) {
            typed.push_back(w);
            const Words more = completions(typed);
            all.insert(all.end(), more.begin(), more.end());
        }
    }
    for (const char *prose :
         {"available", "bring", "controller", "or", "this", "the", "read", "S", "FILE", "PORTS"}) {
        EXPECT_EQ(std::find(all.begin(), all.end(), prose), all.end()) << prose;
    }
}

// The monitor's options come from its help table; each is one the monitor
// takes (the parser, not the help, decides).
TEST(Completion, EveryMonitorOptionOfferedIsTaken)
{
    for (const std::string &option : completions({"monitor"})) {
        const ToolRun r = run_tool({"--sim", "monitor", option});
        EXPECT_EQ(r.err.find("unknown monitor option"), std::string::npos)
            << option << ": " << r.err;
    }
}

// help monitor gives its options as a table: each option begins a row at
// column 2, its text in one column after the widest head, and no option
// runs into the prose.
TEST(HelpTable, MonitorOptionsAreRowsOfOneColumn)
{
    const ToolRun r = run_tool({"help", "monitor"});
    ASSERT_EQ(r.rc, kExitOk);
    EXPECT_NE(
        r.out.find("its link is lost or comes back.\n"
                   "\n"
                   "  --interval DURATION  poll every DURATION (default 1s): 250ms, 1s, 2m; a "
                   "bare\n"
                   "                       number is seconds (0.5)\n"
                   "  --count N            stop after N polls\n"
                   "  --for DURATION       stop after DURATION (--sim needs --count or --for)\n"
                   "  --json, -j           one JSON object per line\n"),
        std::string::npos)
        << r.out;
    for (const std::string &option : completions({"monitor"})) {
        if (option.rfind("--", 0) != 0) {
            continue;
        }
        // Every option of the table begins a row; none is inside a line.
        EXPECT_NE(r.out.find(std::string("\n  ").append(option)), std::string::npos) << option;
    }
    EXPECT_NE(r.out.find("each kind of reading may be, on standard error\n"
                         "  --bus-hz HZ"),
              std::string::npos);
    EXPECT_NE(r.out.find("                       238)\n\nA poll reads"), std::string::npos)
        << "the prose after the table is a paragraph of its own";
}

TEST(Completion, TheToolAnswersWithoutADevice)
{
    const ToolRun r = run_tool({"--complete", "port", "get"});
    EXPECT_EQ(r.rc, kExitOk);
    EXPECT_EQ(r.out, "enable\ndetect-mode\npriority\nlimit-mode\npower-limit\npower-up-mode\n"
                     "disconnect\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
} // namespace poectl::test
