// Legacy detection for the whole switch, switched and read through the
// detection mode of the PoE ports: mode 5 on every port means on, mode 2
// means off. The controller has no command of its own for it.
#include "driver/globals.h"
#include "driver/log.h"
#include "poe/poe_ops.h"
#include "port/config.h"

#include "driver/core.h"

namespace poe {
namespace {

constexpr uint32_t kLegacyOn = 1;
constexpr uint32_t kLegacyOff = 0;
constexpr int32_t kDetectModeLegacy = 5;
constexpr int32_t kDetectModeStandard = 2;

// The PoE ports of each product: a bit per product identifier (bit n for
// identifier n, identifiers below 20 only), tested in order. Identifiers no
// row names select no port.
struct ProductPorts {
    uint32_t products;
    poe_portmask_t ports;
};

constexpr uint32_t kProductIdLimit = 20;
constexpr ProductPorts kProductPorts[] = {
    {0xE7998, {{0x00FFFFFF, 0, 0}}},          // 3, 4, 7, 8, 11 to 14, 17 to 19: ports 0 to 23
    {0x18660, {{0xFFFFFFFF, 0x0000FFFF, 0}}}, // 5, 6, 9, 10, 15, 16: ports 0 to 47
};
static_assert((kProductPorts[0].products & kProductPorts[1].products) == 0,
              "a product has one port set");
static_assert((kProductPorts[0].products | kProductPorts[1].products) < (1u << kProductIdLimit),
              "only identifiers below 20 are listed");

poe_portmask_t product_ports(uint32_t product_id)
{
    if (product_id < kProductIdLimit) {
        for (const ProductPorts &row : kProductPorts) {
            if (((row.products >> product_id) & 1u) != 0) {
                return row.ports;
            }
        }
    }
    return poe_portmask_t{{0, 0, 0}};
}

struct ModeTable {
    int32_t mode[POE_PORT_TABLE_SIZE];
};

constexpr ModeTable every_port(int32_t mode)
{
    ModeTable t{};
    for (int32_t &m : t.mode) {
        m = mode;
    }
    return t;
}

constexpr ModeTable kLegacyModes = every_port(kDetectModeLegacy);
constexpr ModeTable kStandardModes = every_port(kDetectModeStandard);

} // namespace
} // namespace poe

extern "C" int32_t custom_poe_legacyEnable_set(uint32_t legacyEnable)
{
    const poe_portmask_t ports = poe::product_ports(g_productId);
    int32_t ret = POE_MAPPER_ERR_FAILED;
    // What the log line shows for port 0: nothing was written to a port
    // when the value is refused or no bring-up has counted the ports.
    int32_t first_mode = 0;
    // Any other value would write a detection mode that is neither of the
    // two to every port: one bad argument must not turn detection off
    // switch-wide, so it is refused with nothing sent.
    if (legacyEnable == poe::kLegacyOn || legacyEnable == poe::kLegacyOff) {
        // One mode for every port, from a constant table: a table of 64
        // ports on the stack would sit under the whole setter's chain. The
        // batch refuses a port past g_maxPoePort before it reads its value.
        const int32_t *modes =
            legacyEnable == poe::kLegacyOn ? poe::kLegacyModes.mode : poe::kStandardModes.mode;
        first_mode = g_maxPoePort > 0 ? modes[0] : 0;
        ret = poe::set_detect_modes(ports, modes);
    }
    POE_DBG(POE_GATE_RESULT,
            "Customized PoE Legacy Enable Set. legacyEnable = %d, poeDectMode = %d , ret = %d\r\n",
            static_cast<int>(legacyEnable), static_cast<int>(first_mode), static_cast<int>(ret));
    return ret;
}

// Only port 0 decides: the other ports are read but not compared.
extern "C" int32_t custom_poe_legacyEnable_get(uint32_t *legacyEnable)
{
    if (poe::refuse_null(legacyEnable,
                         POE_TAGGED("Customized PoE Legacy Enable, legacyEnable is NULL \r\n"))) {
        return POE_MAPPER_ERR_NULL_POINTER;
    }
    const poe_portmask_t ports = poe::product_ports(g_productId);
    int32_t modes[POE_PORT_TABLE_SIZE] = {};
    const int32_t ret = custom_poe_portDetectMode_get(ports, modes);
    *legacyEnable = modes[0] == poe::kDetectModeLegacy ? poe::kLegacyOn : poe::kLegacyOff;
    POE_DBG(POE_GATE_RESULT, "Customized PoE Power Get Success. *legacyEnable = %d, ret = %d\r\n",
            static_cast<int>(*legacyEnable), static_cast<int>(ret));
    return ret;
}
