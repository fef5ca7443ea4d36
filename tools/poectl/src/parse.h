// Input parsing for poectl: numbers with their allowed range, on/off words,
// port lists ("0-7,12", "all") and hex bytes. Every parser either returns a
// value that fits the request block or throws UsageError with a message that
// names the bad word, so that nothing is sent for input that was refused.
#pragma once

#include <stdint.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "poe/poe_types.h"

namespace poectl {

// Bad input on the command line or in a scenario file.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A decimal or 0x-prefixed hexadecimal number in [min, max]; what names the
// argument in the message ("priority", "power limit (mW)").
uint64_t parse_number(std::string_view text, uint64_t min, uint64_t max, std::string_view what);
uint32_t parse_u32(std::string_view text, std::string_view what, uint32_t max = UINT32_MAX,
                   uint32_t min = 0);
// A power in mW with its unit, or bare: "30W", "30.5W", "30000mW", "30000"
// (a bare number is mW, as it always was). Watts take up to three decimals,
// the controller's resolution being far coarser than a milliwatt.
uint32_t parse_power_mw(std::string_view text, std::string_view what, uint32_t max);
uint8_t parse_byte(std::string_view text, std::string_view what);
// A duration in microseconds: a number, decimals allowed, with ms, s, m (or
// min) or h after it, and seconds when bare: "250ms", "1s", "2m", "1.5h",
// "10". The one syntax of the monitor's --interval and --for and of the
// scenario files' times.
uint64_t parse_duration_us(std::string_view text, std::string_view what);
// "on" (1), "off" (0), or any byte value for the codes beyond on and off.
uint8_t parse_on_off_byte(std::string_view text, std::string_view what);
// A byte written in hexadecimal, with or without 0x ("20", "0x20", "ff").
uint8_t parse_hex_byte(std::string_view text, std::string_view what);
// on/off, yes/no, enable/disable, 1/0.
bool parse_on_off(std::string_view text, std::string_view what);

// A set of ports of a product with port_count ports (numbered 0 to
// port_count - 1, as the driver numbers them).
struct PortSet {
    uint32_t words[2] = {0, 0}; // W4 (ports 0-31) and W8 (ports 32-63)

    bool has(unsigned port) const
    {
        return port < 64 && ((words[port / 32] >> (port % 32)) & 1u) != 0;
    }
    void add(unsigned port)
    {
        words[port / 32] |= 1u << (port % 32);
    }
    bool empty() const
    {
        return words[0] == 0 && words[1] == 0;
    }
    std::vector<unsigned> list() const;
    static PortSet all(unsigned port_count);
};

// "0-7,12", "3", "all". Ports at or above port_count are refused; note is
// added to that message ("(product 9)").
PortSet parse_ports(std::string_view text, unsigned port_count, std::string_view note = {});
// The shortest list that parse_ports reads back as the same set: "0-5,12".
std::string format_ports(const PortSet &ports);

// The product table of the driver: 24 or 48 ports.
unsigned product_port_count(uint32_t product);

} // namespace poectl
