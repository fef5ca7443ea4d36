// The port power-up mode setter: one more member of the port configuration
// family, whose worker first applies what the product allows. Products 3 to
// 18 run the AF/AT modes only and get a warning for a BT mode; product 19
// needs the port's pair mapping configured before it enters mode 4, cannot
// run mode 5, and takes mode 6 under the code 5.
#include "mcu/exchange.h"
#include "port/config.h"
#include "port/power_mode.h"
#include "poe/poe_ops.h"
#include "driver/core.h"

namespace poe {
namespace {

enum class ModePolicy : uint8_t {
    kAny,      // every mode is sent as given
    kAfAtOnly, // BT modes are sent, with a warning
    kBtMapped, // BT modes need the product's handling below
};

struct ProductPolicy {
    uint32_t first;
    uint32_t last;
    ModePolicy policy;
};

constexpr ProductPolicy kProductPolicies[] = {
    {3, 18, ModePolicy::kAfAtOnly},
    {19, 19, ModePolicy::kBtMapped},
};

ModePolicy policy_of(uint32_t product_id)
{
    for (const auto &row : kProductPolicies) {
        if (product_id >= row.first && product_id <= row.last) {
            return row.policy;
        }
    }
    return ModePolicy::kAny;
}

// What product 19 does with each mode code; codes from 7 on share the last
// row, AF/AT codes and fillers (-1) the first.
enum class MappedMode : uint8_t {
    kSend,
    kPairMapFirst,
    kRefuseLldpMax,
    kSendAsLldpMax,
    kRefuseUnknown,
};

constexpr MappedMode kMappedModes[] = {
    MappedMode::kSend,          MappedMode::kSend,          MappedMode::kSend,
    MappedMode::kSend,          MappedMode::kPairMapFirst,  MappedMode::kRefuseLldpMax,
    MappedMode::kSendAsLldpMax, MappedMode::kRefuseUnknown,
};
static_assert(sizeof(kMappedModes) / sizeof(kMappedModes[0]) == kPowerModeBtLast + 2,
              "one row per mode 0 to 6 and one for every code above");

MappedMode mapped_mode(int32_t mode)
{
    constexpr int32_t kLastRow = kPowerModeBtLast + 1;
    if (mode < 0) {
        return MappedMode::kSend;
    }
    return kMappedModes[mode < kLastRow ? mode : kLastRow];
}

// The pair-mapping request that prepares a port for mode 4 on product 19;
// its data bytes are the MCU's own. Only the exchange's success counts.
[[nodiscard]] int32_t configure_pair_mapping(uint32_t port)
{
    poe_mcu_frame_t reply{};
    return poe_mcu_req_send(&reply, kCmdPairMappingSet, g_powerMgtSeqNum, port, 1, 0xFF, 0xFF, 0xFF,
                            2, 2, 1);
}

[[nodiscard]] int32_t apply_bt_mapping(poe_portConfig_t *group)
{
    for (int i = 0; i < kGroupEntries; ++i) {
        poe_portConfig_t &e = group[i];
        const int port = static_cast<int>(e.port);
        switch (mapped_mode(e.value)) {
        case MappedMode::kSend:
            break;
        case MappedMode::kPairMapFirst:
            if (configure_pair_mapping(e.port) != 0) {
                POE_DBG_FAILURE(POE_GATE_DETAIL, "port %d confiure pair-mapping fail\r\n", port);
                return POE_MAPPER_ERR_FAILED;
            }
            break;
        case MappedMode::kRefuseLldpMax:
            POE_DBG(POE_GATE_DETAIL,
                    "port %d not support SYS_POE_POWER_MODE_IEEE_BT_COMPATIBLE_LLDP_MAX mode\r\n",
                    port);
            return POE_MAPPER_ERR_FAILED;
        case MappedMode::kSendAsLldpMax:
            e.value = kPowerModeBtCompatibleLldpMax;
            break;
        case MappedMode::kRefuseUnknown:
            POE_DBG(POE_GATE_DETAIL, "port %d doesn't support mode \r\n", port);
            return POE_MAPPER_ERR_FAILED;
        }
    }
    return 0;
}

// Runs before the request; a non-zero status leaves the whole group unsent
// (pair mappings already configured for earlier entries stay applied).
[[nodiscard]] int32_t check_product_modes(poe_portConfig_t *group)
{
    switch (policy_of(g_productId)) {
    case ModePolicy::kAny:
        return 0;
    case ModePolicy::kAfAtOnly:
        for (int i = 0; i < kGroupEntries; ++i) {
            if (group[i].value >= kPowerModeBt) {
                POE_DBG(POE_GATE_DETAIL,
                        "port %d only support AF/AT mode, doesn't support BT mode \r\n",
                        static_cast<int>(group[i].port));
            }
        }
        return 0;
    case ModePolicy::kBtMapped:
        return apply_bt_mapping(group);
    }
    return 0;
}

constexpr ConfigRow kPowerUpModeRow{
    poe_portPowerUpMode_set,
    {kCmdPortPowerUpModeSet, "poe_portPowerUpMode_set", PairReport::kNamed},
    check_product_modes,
    ValueCheck::kByte,
    POE_TAGGED("Customized PoE port power mode set, poePowerMode is NULL \r\n"),
    POE_TAGGED("Customized PoE Port Power Up Mode Set. ret = %d\r\n")};

} // namespace
} // namespace poe

int32_t poe_portPowerUpMode_set(poe_portConfig_t *group)
{
    return poe::config_pairs(poe::kPowerUpModeRow, group);
}

extern "C" int32_t custom_poe_portPowerMode_set(poe_portmask_t ports, int32_t *poePowerMode)
{
    return poe::config_set(poe::kPowerUpModeRow, ports, poePowerMode);
}
