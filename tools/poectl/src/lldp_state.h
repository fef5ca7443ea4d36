// The LLDP power agent's answers as poed leaves them for poectl: one line
// per port where a powered device asked for power over LLDP,
//     port N interface IFNAME tlv dot3|med requested_mw R allocated_mw A
//         limit_mw L own_limit_mode M own_limit_mw O
// (one line) so that `poectl show` and `port status` can say what was
// negotiated. The limit the agent set and the port's own settings before it
// let the agent's next run take its grants back instead of reading them as
// an operator's limits. The agent writes the file (lldp_state in poe.conf)
// whenever an answer changes; a missing file means no agent runs, and
// shows nothing.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <string_view>

#include "json.h"
#include "parse.h"

namespace poectl {

struct LldpPortState {
    std::string interface;
    std::string tlv; // "dot3" (IEEE 802.3at/bt) or "med" (LLDP-MED)
    uint32_t requested_mw = 0;
    uint32_t allocated_mw = 0;
    // The grant in force: the limit set, and the port's limit mode and
    // limit before it (has_limit false: no grant in force, or a line
    // without them).
    bool has_limit = false;
    uint32_t limit_mw = 0;
    uint32_t own_limit_mode = 0;
    uint32_t own_limit_mw = 0;
};

// Where poectl looks when POE_LLDP_STATE does not say otherwise; poe.conf's
// lldp_state default.
inline constexpr const char *kDefaultLldpState = "/run/poe/lldp-state";

std::string lldp_state_text(const std::map<unsigned, LldpPortState> &ports);
// The ports of a file's text; lines that do not read are skipped (the file
// is the agent's, replaced whole, so a bad line is a newer format).
std::map<unsigned, LldpPortState> parse_lldp_state(std::string_view text);
// The file poectl reads: $POE_LLDP_STATE, else kDefaultLldpState. Empty when
// it does not exist.
std::map<unsigned, LldpPortState> read_lldp_state();
std::map<unsigned, LldpPortState> read_lldp_state_file(const std::string &path);

// For show and port status, which add them only where a port has an entry
// (so that a switch without the agent prints exactly what it did): the
// port's "lldp" object, or null; and the lines after the table,
//     LLDP: port 0 (swp1) dot3 requested 25.5 W, allocated 25.5 W
json::Value lldp_json(const std::map<unsigned, LldpPortState> &state, unsigned port);
std::string lldp_lines(const std::map<unsigned, LldpPortState> &state, const PortSet &ports);

} // namespace poectl
