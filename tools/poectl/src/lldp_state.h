// The LLDP power agent's answers as poed leaves them for poectl: one line
// per port where a powered device asked for power over LLDP,
//     port N interface IFNAME tlv dot3|med requested_mw R allocated_mw A
// so that `poectl show` and `port status` can say what was negotiated. The
// agent writes the file (lldp_state in poe.conf) whenever an answer
// changes; a missing file means no agent runs, and shows nothing.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <string_view>

namespace poectl {

struct LldpPortState {
    std::string interface;
    std::string tlv; // "dot3" (IEEE 802.3at/bt) or "med" (LLDP-MED)
    uint32_t requested_mw = 0;
    uint32_t allocated_mw = 0;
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

} // namespace poectl
