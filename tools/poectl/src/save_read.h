// How save and apply read the controller's settings back, for the commands
// and for the test that holds both ways to the same file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "session.h"
#include "settings_file.h"

namespace poectl {

enum class SettingsGathering : uint8_t {
    // The per-port settings from the read family's settings reading, two
    // frames a port; setting by setting where it cannot give them all.
    kFloor,
    // One getter per setting: eight frames a port.
    kPerSetting,
};

// Reads the settings that need gives (every one when need is null) into
// out; what could not be read is described in problems.
void read_settings(Session &s, const settings::Settings *need, settings::Settings &out,
                   std::vector<std::string> &problems, SettingsGathering how);

} // namespace poectl
