// poectl's names as a program reads them: the exact keys of each command's
// JSON, the settings file's keys beside them, the value types (booleans,
// codes with their names), the error object of a failed run, and the older
// command spellings that scripts may still use.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_backend.h"
#include "settings_file.h"
#include "temp_dir.h"

namespace poectl::test {
namespace {

// The keys of a pretty-printed JSON object at one depth, in order: the
// members of the object itself (indent 2) or of the objects in its "ports"
// list (indent 6). The dump's layout is fixed, two spaces a level.
std::vector<std::string> keys_at(const std::string &json, size_t indent)
{
    std::vector<std::string> keys;
    std::set<std::string> seen;
    size_t start = 0;
    while (start < json.size()) {
        size_t end = json.find('\n', start);
        end = end == std::string::npos ? json.size() : end;
        const std::string line = json.substr(start, end - start);
        start = end + 1;
        if (line.size() > indent + 1 && line.compare(0, indent, std::string(indent, ' ')) == 0 &&
            line[indent] == '"') {
            const std::string key =
                line.substr(indent + 1, line.find('"', indent + 1) - indent - 1);
            if (seen.insert(key).second) {
                keys.push_back(key);
            }
        }
    }
    return keys;
}

using Keys = std::vector<std::string>;

// Every command that prints JSON, with the exact keys it prints when it
// succeeds: the object's own, and those of each port it lists.
struct KeyCase {
    const char *name;
    const char *command;
    Keys top;
    Keys port;
};

void PrintTo(const KeyCase &c, std::ostream *os)
{
    *os << c.command;
}

const Keys kReading = {"command", "read", "result", "result_name"};
const Keys kRequest = {"command", "ioctl", "result", "result_name"};

Keys with(Keys base, const Keys &more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

const KeyCase kKeyCases[] = {
    {"Power",
     "power",
     with(kReading, {"power_budget_mw", "guard_band_mw", "allocated_mw", "available_mw"}),
     {}},
    {"ManagementMode", "management-mode", with(kRequest, {"management_mode"}), {}},
    {"LegacyDetection", "legacy-detection", with(kRequest, {"legacy_detection"}), {}},
    {"PreAllocation", "ext pre-allocation", with(kRequest, {"pre_allocation"}), {}},
    {"StaggeredPowerUp", "ext staggered-power-up", with(kRequest, {"staggered_power_up"}), {}},
    {"Status",
     "status",
     with(kReading, {"oper_status", "state", "firmware", "mcu_type", "info_bitmap"}),
     {}},
    {"Driver",
     "driver",
     with(kReading,
          {"driver_version", "interface_version", "link", "product", "port_count", "device_id"}),
     {}},
    {"GetEnable", "port get enable 0", with(kRequest, {"ports"}), {"port", "enabled"}},
    {"GetDetectMode", "port get detect-mode 0", with(kRequest, {"ports"}), {"port", "detect_mode"}},
    {"GetPriority",
     "port get priority 0",
     with(kRequest, {"ports"}),
     {"port", "priority", "priority_name"}},
    {"GetLimitMode", "port get limit-mode 0", with(kRequest, {"ports"}), {"port", "limit_mode"}},
    {"GetPowerLimit",
     "port get power-limit 0",
     with(kReading, {"ports"}),
     {"port", "power_limit_mw", "power_limit_max_mw", "power_limit_step_mw"}},
    {"GetPowerUpMode",
     "port get power-up-mode 0",
     with(kRequest, {"ports"}),
     {"port", "power_up_mode", "power_up_mode_name"}},
    {"GetDisconnect",
     "port get disconnect 0",
     with(kReading, {"ports"}),
     {"port", "disconnect", "disconnect_name"}},
    {"SetPriority",
     "port priority 0 high",
     with(kRequest, {"port_list", "priority", "priority_name"}),
     {}},
    {"SetPowerUpMode",
     "port power-up-mode 2 4",
     with(kRequest, {"port_list", "power_up_mode", "power_up_mode_name", "limits_resent", "notes"}),
     // The limits sent again after the mode, by the ports that share one.
     {"port_list", "power_limit_mw"}},
    {"SetDisconnect",
     "port disconnect 0 dc-delayed",
     with(kRequest, {"port_list", "disconnect", "disconnect_name"}),
     {}},
    {"PortPower",
     "port power 0",
     with(kReading, {"ports"}),
     {"port", "power_mw", "current_ma", "voltage_mv"}},
    {"PortCounters",
     "port counters 0",
     with(kReading, {"ports"}),
     {"port", "mps_absent", "overload", "short", "power_denied", "invalid_signature"}},
};

class JsonKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(JsonKeys, AreExactlyTheListedOnes)
{
    const KeyCase &c = GetParam();
    // Port 2 holds a 30 W limit, which a move to power-up mode 4 sends again.
    const ToolRun r =
        run_tool(words(std::string("--sim --json port power-limit 2 30W ; ").append(c.command)));
    ASSERT_EQ(r.rc, kExitOk) << r.err;
    // The second object of the array: the command's.
    const size_t second = r.out.find("\n  },\n  {\n");
    ASSERT_NE(second, std::string::npos) << r.out;
    const std::string object = r.out.substr(second + 6);
    // Inside the array every level is two spaces deeper.
    EXPECT_EQ(keys_at(object, 4), c.top) << object;
    EXPECT_EQ(keys_at(object, 8), c.port) << object;
}

INSTANTIATE_TEST_SUITE_P(Commands, JsonKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The settings file's keys are the commands' names and, with '_' for '-'
// (and _mw for a value in mW), their JSON keys. The enable setting reads
// back as the port's state, enabled, in JSON and in the metrics.
struct FileKeyCase {
    const char *file_key;
    const char *command; // the command that reads the setting
    const char *json_key;
};

const FileKeyCase kFileKeys[] = {
    {"power-budget", "power", "power_budget_mw"},
    {"guard-band", "power", "guard_band_mw"},
    {"management-mode", "management-mode", "management_mode"},
    {"legacy-detection", "legacy-detection", "legacy_detection"},
    {"pre-allocation", "ext pre-allocation", "pre_allocation"},
    {"staggered-power-up", "ext staggered-power-up", "staggered_power_up"},
    {"enable", "port get enable 0", "enabled"},
    {"detect-mode", "port get detect-mode 0", "detect_mode"},
    {"priority", "port get priority 0", "priority"},
    {"limit-mode", "port get limit-mode 0", "limit_mode"},
    {"power-up-mode", "port get power-up-mode 0", "power_up_mode"},
    {"power-limit", "port get power-limit 0", "power_limit_mw"},
    {"disconnect", "port get disconnect 0", "disconnect"},
};

TEST(Vocabulary, TheSettingsFileNamesWhatTheCommandsAndJsonName)
{
    std::vector<std::string> file_keys;
    for (int k = 0; k < settings::kSystemKeyCount; ++k) {
        file_keys.emplace_back(settings::system_key(static_cast<settings::SystemKey>(k)).name);
    }
    for (int k = 0; k < settings::kPortKeyCount; ++k) {
        file_keys.emplace_back(settings::port_key(static_cast<settings::PortKey>(k)).name);
    }
    ASSERT_EQ(file_keys.size(), std::size(kFileKeys)) << "a row for every key of the file";
    for (size_t i = 0; i < file_keys.size(); ++i) {
        const FileKeyCase &c = kFileKeys[i];
        EXPECT_EQ(file_keys[i], c.file_key);
        std::string json_name = c.file_key;
        for (char &ch : json_name) {
            ch = ch == '-' ? '_' : ch;
        }
        if (std::string(c.file_key) != "enable") {
            EXPECT_EQ(std::string(c.json_key).substr(0, json_name.size()), json_name);
        }
        // The command that reads the setting is named by the file's key
        // (the budget and guard band are the two values of power).
        if (std::string(c.command) != "power") {
            EXPECT_NE(std::string(c.command).find(c.file_key), std::string::npos) << c.command;
        }
        const ToolRun r = run_tool(words(std::string("--sim --json ") + c.command));
        ASSERT_EQ(r.rc, kExitOk) << c.command << ": " << r.err;
        EXPECT_NE(r.out.find(std::string("\"").append(c.json_key).append("\": ")),
                  std::string::npos)
            << c.command << " prints no " << c.json_key << "\n"
            << r.out;
    }
    // And the file save writes uses the same keys.
    const TempDir dir;
    const std::string path = dir.file("s.conf");
    ASSERT_EQ(run_tool({"--sim", "save", path}).rc, kExitOk);
    const std::string saved = [&] {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    for (const FileKeyCase &c : kFileKeys) {
        const std::string key = std::string(c.file_key) + " ";
        EXPECT_TRUE(saved.find(std::string("\n").append(key)) != std::string::npos ||
                    saved.find(std::string(" ").append(key)) != std::string::npos)
            << c.file_key << "\n"
            << saved;
    }
}

TEST(Vocabulary, SwitchesAreBooleansAndCodesCarryTheirNames)
{
    const ToolRun r = run_tool(
        words("--sim --json legacy-detection ; ext pre-allocation ; "
              "port power-up-mode 1 4 ; port get power-up-mode 1 ; port disconnect 1 dc-delayed ; "
              "port get disconnect 1 ; port get enable 1"));
    ASSERT_EQ(r.rc, kExitOk) << r.err;
    for (const char *member :
         {"\"legacy_detection\": false", "\"pre_allocation\": true", "\"power_up_mode\": 4",
          "\"power_up_mode_name\": \"bt\"", "\"disconnect\": 1",
          "\"disconnect_name\": \"dc-delayed\"", "\"enabled\": true"}) {
        EXPECT_NE(r.out.find(member), std::string::npos) << member << "\n" << r.out;
    }
}

// Under --json a failed run says so on standard output, as an object with
// the command, the exit status and the message standard error carries.
struct ErrorCase {
    const char *name;
    const char *line;
    int rc;
    const char *out;
};

const ErrorCase kErrors[] = {
    {"RefusedBeforeSending", "port power-limit 0 30", kExitUsage,
     R"j({
  "command": "port power-limit",
  "error": {
    "exit_status": 2,
    "message": "port power-limit: 30 mW would be sent as 0 mW to port 0, in power-up mode 0 (802.3af/at) with steps of 200 mW: write 0 or 200 mW, or add --round; nothing was sent"
  }
}
)j"},
    {"UnknownCommand", "frob", kExitUsage,
     R"j({
  "command": null,
  "error": {
    "exit_status": 2,
    "message": "unknown command \"frob\"; poectl help lists the commands"
  }
}
)j"},
    {"RefusedByTheController", "management-mode 3", kExitFailed,
     R"j({
  "command": "management-mode",
  "ioctl": 4,
  "result": 1024,
  "result_name": "POE_MAPPER_ERR_FAILED",
  "management_mode": 3,
  "problems": [
    "POE_MAPPER_ERR_FAILED (1024)",
    "the controller runs power-management mode 1 or 2, not 3"
  ],
  "error": {
    "exit_status": 1,
    "message": "POE_MAPPER_ERR_FAILED (1024)"
  }
}
)j"},
};

class ErrorObject : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorObject, IsOnStandardOutput)
{
    const ErrorCase &c = GetParam();
    const ToolRun r = run_tool(words(std::string("--sim --scenario none --json ") + c.line));
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(r.err.empty()) << "standard error still tells a person";
}

INSTANTIATE_TEST_SUITE_P(Runs, ErrorObject, ::testing::ValuesIn(kErrors),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Vocabulary, AnUnusableDeviceIsAnErrorObjectWithExitStatusThree)
{
    const TempDir dir;
    const ToolRun r = run_tool({"--json", "--device", dir.file("no-such-node"), "show"});
    EXPECT_EQ(r.rc, kExitBackend);
    EXPECT_EQ(r.out.substr(0, 63),
              "{\n  \"command\": \"show\",\n  \"error\": {\n    \"exit_status\": 3,\n    \"")
        << r.out;
    EXPECT_NE(r.out.find("\"message\": \"cannot open "), std::string::npos) << r.out;
}

TEST(Vocabulary, AChainThatStopsEndsItsArrayWithTheErrorObject)
{
    const ToolRun r = run_tool(words("--sim --json power ; port priority 0 urgent"));
    EXPECT_EQ(r.rc, kExitUsage);
    EXPECT_EQ(r.out.substr(0, 2), "[\n");
    EXPECT_NE(r.out.find("  {\n    \"command\": \"port priority\",\n    \"error\": {\n"
                         "      \"exit_status\": 2,\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 4), "}\n]\n");
}

// The names commands had before they took the settings file's: each still
// sends exactly what the new name sends, and prints the same.
struct AliasCase {
    const char *name;
    const char *old_line;
    const char *new_line;
};

const AliasCase kAliases[] = {
    {"ManagementModeSet", "mgmt-mode 2", "management-mode 2"},
    {"ManagementModeGet", "mgmt-mode", "management-mode"},
    {"LegacySet", "legacy on", "legacy-detection on"},
    {"LegacyGet", "legacy", "legacy-detection"},
    {"PreAllocSet", "ext pre-alloc off", "ext pre-allocation off"},
    {"PreAllocGet", "ext pre-alloc", "ext pre-allocation"},
    {"StaggeredSet", "ext staggered 3", "ext staggered-power-up 3"},
    {"StaggeredGet", "ext staggered", "ext staggered-power-up"},
    {"PowerUpModeSet", "port mode 4 1", "port power-up-mode 4 1"},
    {"PowerUpModeGet", "port get mode 4", "port get power-up-mode 4"},
};

class OlderName : public ::testing::TestWithParam<AliasCase> {};

TEST_P(OlderName, SendsAndPrintsWhatTheNameDoes)
{
    const AliasCase &c = GetParam();
    const ToolRun before = run_fake(words(c.old_line));
    const ToolRun now = run_fake(words(c.new_line));
    ASSERT_EQ(before.rc, kExitOk) << before.err;
    ASSERT_EQ(now.rc, kExitOk) << now.err;
    ASSERT_EQ(before.sent.size(), now.sent.size());
    ASSERT_FALSE(now.sent.empty());
    for (size_t i = 0; i < now.sent.size(); ++i) {
        EXPECT_EQ(before.sent[i].nr, now.sent[i].nr);
        for (size_t w = 0; w < 4; ++w) {
            EXPECT_EQ(before.sent[i].block.args[w], now.sent[i].block.args[w]) << "word " << w;
        }
    }
    EXPECT_EQ(before.out, now.out);
}

INSTANTIATE_TEST_SUITE_P(Spellings, OlderName, ::testing::ValuesIn(kAliases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Vocabulary, HelpGivesTheNameAndTheOlderOneStillHelps)
{
    const ToolRun list = run_tool({"--sim", "help"});
    EXPECT_NE(list.out.find("  management-mode [MODE]"), std::string::npos);
    EXPECT_EQ(list.out.find("  mgmt-mode"), std::string::npos) << "the list gives names only";
    const ToolRun old = run_tool({"--sim", "help", "mgmt-mode"});
    EXPECT_EQ(old.rc, kExitOk);
    EXPECT_EQ(old.out.substr(0, 36), "usage: poectl management-mode [MODE]");
}

// docs/saved-settings.md shows a file as save writes it: its example is
// what save writes for the simulator's demo switch, byte for byte.
TEST(Vocabulary, TheSavedSettingsDocumentShowsWhatSaveWrites)
{
    const std::string doc_path = std::string(POECTL_TEST_DATA) + "/../../../docs/saved-settings.md";
    std::ifstream in(doc_path);
    ASSERT_TRUE(in) << doc_path;
    std::stringstream doc;
    doc << in.rdbuf();
    const std::string text = doc.str();
    const std::string fence = "## The file\n\nWhat `poectl --sim save FILE` writes for the "
                              "simulator's demo switch:\n\n```\n";
    const size_t start = text.find(fence);
    ASSERT_NE(start, std::string::npos) << "the document's example block";
    const size_t end = text.find("```", start + fence.size());
    ASSERT_NE(end, std::string::npos);
    const std::string example = text.substr(start + fence.size(), end - start - fence.size());

    const TempDir dir;
    const std::string path = dir.file("demo.conf");
    ASSERT_EQ(run_tool({"--sim", "save", path}).rc, kExitOk);
    std::ifstream saved_in(path);
    std::stringstream saved;
    saved << saved_in.rdbuf();
    EXPECT_EQ(example, saved.str());
}

} // namespace
} // namespace poectl::test
