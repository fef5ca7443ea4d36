// The LLDP power agent's answers for poectl (lldp_state.h).
#include "lldp_state.h"

#include <cstdlib>
#include <sstream>

#include "input_file.h"

namespace poectl {

// Gives the text that parse_lldp_state reads back. That parser takes words by position, so the
// order here, the key words and the rule that each value is one word without spaces must stay in
// step with it. The title line starts with "#", not "port", so the parser skips it.
std::string lldp_state_text(const std::map<unsigned, LldpPortState> &ports)
{
    std::string out = "# poed's LLDP power agent: the power each port's device asked for and got\n";
    for (const auto &[port, s] : ports) {
        out += "port " + std::to_string(port) + " interface " + s.interface + " tlv " + s.tlv +
               " requested_mw " + std::to_string(s.requested_mw) + " allocated_mw " +
               std::to_string(s.allocated_mw);
        // The three limit fields go out together or not at all, because the parser accepts them
        // only as a complete set.
        if (s.has_limit) {
            out += " limit_mw " + std::to_string(s.limit_mw) + " own_limit_mode " +
                   std::to_string(s.own_limit_mode) + " own_limit_mw " +
                   std::to_string(s.own_limit_mw);
        }
        out += "\n";
    }
    return out;
}

std::map<unsigned, LldpPortState> parse_lldp_state(std::string_view text)
{
    std::map<unsigned, LldpPortState> out;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        // The fixed part up to the key allocated_mw is nine words. On a shorter line the rest stay
        // empty, so the key check below drops it.
        std::string w[9];
        for (std::string &x : w) {
            words >> x;
        }
        if (w[0] != "port" || w[2] != "interface" || w[4] != "tlv" || w[6] != "requested_mw" ||
            w[8] != "allocated_mw") {
            continue;
        }
        uint64_t alloc = 0;
        if (!(words >> alloc)) {
            continue;
        }
        // std::stoul throws on a word that is no number or is out of range; the catch then skips
        // just this line.
        try {
            const unsigned long port = std::stoul(w[1]);
            const unsigned long requested = std::stoul(w[7]);
            // Checked before the casts below, which would otherwise cut a larger value down to 32
            // bits without notice.
            if (port > 63 || requested > UINT32_MAX || alloc > UINT32_MAX) {
                continue;
            }
            LldpPortState st{w[3], w[5], static_cast<uint32_t>(requested),
                             static_cast<uint32_t>(alloc)};
            std::string k[3];
            uint64_t v[3] = {};
            // A line that ends after allocated_mw, or whose limit fields do not fit, still counts:
            // has_limit just stays false.
            if ((words >> k[0] >> v[0] >> k[1] >> v[1] >> k[2] >> v[2]) && k[0] == "limit_mw" &&
                k[1] == "own_limit_mode" && k[2] == "own_limit_mw" && v[0] <= UINT32_MAX &&
                v[1] <= 255 && v[2] <= UINT32_MAX) {
                st.has_limit = true;
                st.limit_mw = static_cast<uint32_t>(v[0]);
                st.own_limit_mode = static_cast<uint32_t>(v[1]);
                st.own_limit_mw = static_cast<uint32_t>(v[2]);
            }
            // If a port appears twice, its later line replaces the earlier one.
            out[static_cast<unsigned>(port)] = st;
        } catch (const std::exception &) {
            continue;
        }
    }
    return out;
}

std::map<unsigned, LldpPortState> read_lldp_state()
{
    const char *env = std::getenv("POE_LLDP_STATE");
    // A variable that is set but empty counts as unset.
    return read_lldp_state_file(env != nullptr && *env != '\0' ? env : kDefaultLldpState);
}

std::map<unsigned, LldpPortState> read_lldp_state_file(const std::string &path)
{
    // Through the bounded reader: a path that names a device or a FIFO
    // shows nothing rather than blocking show.
    std::string text;
    try {
        text = read_input(InputFile{path, path, "a state file"});
    } catch (const UsageError &) {
        return {};
    }
    return parse_lldp_state(text);
}

json::Value lldp_json(const std::map<unsigned, LldpPortState> &state, unsigned port)
{
    const auto it = state.find(port);
    if (it == state.end()) {
        return {};
    }
    json::Value v = json::Value::object();
    v.set("interface", it->second.interface);
    v.set("tlv", it->second.tlv);
    v.set("requested_mw", it->second.requested_mw);
    v.set("allocated_mw", it->second.allocated_mw);
    return v;
}

std::string lldp_lines(const std::map<unsigned, LldpPortState> &state, const PortSet &ports)
{
    // Whole watts and one decimal, cut off rather than rounded: 25500 gives "25.5 W", 25990 gives
    // "25.9 W".
    const auto w = [](uint32_t mw) {
        return std::to_string(mw / 1000) + "." + std::to_string(mw % 1000 / 100) + " W";
    };
    std::string out;
    // The map is ordered by port number, so the lines come out in ascending port order.
    for (const auto &[port, s] : state) {
        if (ports.has(port)) {
            out += "LLDP: port " + std::to_string(port) + " (" + s.interface + ") " + s.tlv +
                   " requested " + w(s.requested_mw) + ", allocated " + w(s.allocated_mw) + "\n";
        }
    }
    return out;
}

} // namespace poectl
