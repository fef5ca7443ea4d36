// LED control: software control of the switch chip's port LEDs through the
// SDK, and the MCU's port LED and system LED settings. Every MCU write is a
// read-modify-write of a whole 8-byte block.
#include "led/led.h"

#include "driver/globals.h"
#include "driver/log.h"
#include "driver/ports.h"
#include "driver/scoped_lock.h"
#include "mcu/exchange.h"
#include "mcu/killed.h"
#include "poe/poe_ops.h"
#include "poe/poe_sdk.h"
#include "driver/core.h"

namespace poe::led {
namespace {

// Block byte k travels in frame byte k + 2.
constexpr int kBlockFirstByte = 2;

constexpr uint32_t kUnit = 0;
constexpr uint32_t kSdkPorts = 64; // every port index the switch chip has
constexpr uint32_t kEntityPoe = 0;
constexpr uint32_t kEntityLink = 1;

// Port LED block bytes.
constexpr int kEnableByte = 0;
constexpr int kFirstModeByte = 4;
constexpr int kSecondModeByte = 7;
// System LED block: bytes 1 to 5 are carried from the read, 6 and 7 sent as 0.
constexpr int kSystemLedCarried = 6;

struct PortLedModeRow {
    uint8_t first;
    uint8_t second;
};
// Port LED mode codes 0 to 3; any other code is refused.
constexpr PortLedModeRow kPortLedModes[] = {{0, 1}, {1, 1}, {2, 2}, {0, 0}};

// System LED action codes 0 to 3 and what the MCU is sent; code 1 (green)
// has no action and is refused.
constexpr int32_t kNoSystemLedAction = -1;
constexpr int32_t kSystemLedActions[] = {1, kNoSystemLedAction, 0, 1};
constexpr uint8_t kOtherSystemLedAction = 4;

const char *response_word(const poe_mcu_frame_t &reply)
{
    return byte_at(reply, 2) == kAckAccepted ? "ok" : "fail";
}

// Only 0 accepts a write: 1 is the controller's refusal, and any other
// value is no acceptance either.
[[nodiscard]] int32_t ack_status(const poe_mcu_frame_t &reply)
{
    return byte_at(reply, 2) != kAckAccepted ? POE_MAPPER_ERR_FAILED : 0;
}

[[nodiscard]] int32_t send_port_block(poe_mcu_frame_t &reply, const Block &b)
{
    const uint8_t *k = b.bytes;
    return poe_mcu_req_send(&reply, kCmdPortLedSet, g_powerMgtSeqNum, k[0], k[1], k[2], k[3], k[4],
                            k[5], k[6], k[7]);
}

// Read-modify-write of the port LED block with the two mode bytes; called
// with the LED lock held.
[[nodiscard]] int32_t write_port_led_mode(uint32_t poeLedAction)
{
    POE_ASSERT_HELD(POE_LOCK_LED);
    Block block = {};
    const int32_t rc = custom_poe_portLedEnable_get(block);
    if (rc != 0) {
        return rc;
    }
    if (poeLedAction >= sizeof(kPortLedModes) / sizeof(kPortLedModes[0])) {
        return POE_MAPPER_ERR_FAILED;
    }
    block.bytes[kFirstModeByte] = kPortLedModes[poeLedAction].first;
    block.bytes[kSecondModeByte] = kPortLedModes[poeLedAction].second;
    poe_mcu_frame_t reply = {};
    if (send_port_block(reply, block) != 0) {
        poe::log_exchange_failure(POE_GATE_ERROR, "custom_poe_kelo_portLedMode_set",
                                  "custom_poe_portLedEnable_set", reply);
        // A write that a kill cut short is not the MCU's refusal.
        return poe::caller_killed() ? POE_MAPPER_ERR_MCU_RESPONSE : POE_MAPPER_ERR_FAILED;
    }
    const int32_t status = ack_status(reply);
    POE_DBG(POE_GATE_RESULT, "custom_poe_kelo_portLedMode_set response %s, ret = %d\r\n",
            response_word(reply), status);
    return status;
}

// Read-modify-write of the port LED block's enable byte; called with the
// LED lock held.
[[nodiscard]] int32_t write_port_led_enable(uint32_t poeLedEnable)
{
    POE_ASSERT_HELD(POE_LOCK_LED);
    Block block = {};
    poe_mcu_frame_t reply = {};
    if (custom_poe_portLedEnable_get(block) != 0) {
        // The reader has logged its own failure; this dump shows this
        // operation's reply buffer, which no exchange has touched yet.
        poe::log_exchange_failure(POE_GATE_ERROR, "custom_poe_portLedEnable_set",
                                  "custom_poe_portLedEnable_get", reply);
        return POE_MAPPER_ERR_MCU_RESPONSE;
    }
    block.bytes[kEnableByte] = static_cast<uint8_t>(poeLedEnable & 0xFFu);
    if (send_port_block(reply, block) != 0) {
        poe::log_exchange_failure(POE_GATE_ERROR, "custom_poe_portLedEnable_set",
                                  "custom_poe_portLedEnable_set", reply);
        return POE_MAPPER_ERR_MCU_RESPONSE;
    }
    const int32_t status = ack_status(reply);
    POE_DBG(POE_GATE_DETAIL, "custom_poe_portLedEnable_set response %s\r\n", response_word(reply));
    return status;
}

// Read-modify-write of the system LED block; called with the LED lock held.
[[nodiscard]] int32_t write_system_led(uint8_t sysLedAction)
{
    POE_ASSERT_HELD(POE_LOCK_LED);
    poe_mcu_frame_t current = {};
    const int32_t read_rc = poe_mcu_req_send(&current, kCmdSystemLedGet, g_powerMgtSeqNum);
    if (read_rc != 0) {
        return read_rc;
    }
    Block block = {};
    for (int k = 0; k < kSystemLedCarried; ++k) {
        block.bytes[k] = byte_at(current, kBlockFirstByte + k);
    }
    block.bytes[0] = sysLedAction;
    const uint8_t *k = block.bytes;
    poe_mcu_frame_t reply = {};
    const int32_t rc = poe_mcu_req_send(&reply, kCmdSystemLedSet, g_powerMgtSeqNum, k[0], k[1],
                                        k[2], k[3], k[4], k[5], k[6], k[7]);
    // After a failed exchange the reply buffer holds whatever the last try
    // left there: it decides neither the result nor the response word.
    const int32_t status = rc != 0 ? rc : ack_status(reply);
    POE_DBG(POE_GATE_RESULT, "custom_poe_kelo_systemLedAction_set response %s, ret = %d\r\n",
            rc != 0 ? "fail" : response_word(reply), status);
    return status;
}

// The LED lock covers the read and the write of a block, so two concurrent
// LED writes cannot read the same block and undo each other's change. The
// bus lock is still taken per exchange. Its holder may wait out a silent
// MCU for both exchanges, so a caller being killed gives up waiting for it:
// it then sends nothing and ends with POE_MAPPER_ERR_MCU_RESPONSE, as a
// killed wait for the bus lock does, and with no line.
constexpr poe::LockWait kLedLockWait = poe::LockWait::kKillable;

} // namespace
} // namespace poe::led

using namespace poe::led;

int32_t custom_poe_portLedEnable_get(Block &block)
{
    poe_mcu_frame_t reply = {};
    if (poe_mcu_req_send(&reply, poe::kCmdPortLedGet, g_powerMgtSeqNum) != 0) {
        poe::log_exchange_failure(POE_GATE_ERROR, "custom_poe_portLedEnable_get",
                                  "custom_poe_portLedEnable_get", reply);
        return POE_MAPPER_ERR_MCU_RESPONSE;
    }
    for (int k = 0; k < kBlockLen; ++k) {
        block.bytes[k] = poe::byte_at(reply, kBlockFirstByte + k);
    }
    return 0;
}

extern "C" int32_t custom_poe_ledModeSet(uint32_t poeLedEnableFlag)
{
    const uint8_t flag = poeLedEnableFlag != 0 ? 1 : 0;
    // The flag last applied keeps repeated requests free of SDK calls.
    if (flag != __atomic_load_n(&g_poeLedEnable, __ATOMIC_RELAXED)) {
        for (uint32_t p = 0; p < kSdkPorts; ++p) {
            (void)sdk_led_portLedEntitySwCtrlEnable_set(kUnit, p, kEntityPoe, flag);
            (void)sdk_led_portLedEntitySwCtrlEnable_set(kUnit, p, kEntityLink, 1);
            if (flag == 1) {
                (void)sdk_led_portLedEntitySwCtrlMode_set(kUnit, p, kEntityPoe, 0, 0);
            }
            (void)sdk_led_portLedEntitySwCtrlMode_set(kUnit, p, kEntityLink, 0, 0);
        }
        __atomic_store_n(&g_poeLedEnable, flag, __ATOMIC_RELAXED);
    }
    POE_DBG(POE_GATE_RESULT, "Customized PoE Led mode set. poeLedEnableFlag = %d, ret = %d\r\n",
            static_cast<int>(poeLedEnableFlag), 0);
    return 0;
}

extern "C" int32_t custom_poe_portLedEnable_set(uint32_t poeLedEnable)
{
    POE_DBG(POE_GATE_DETAIL, "custom_poe_portLedEnable_set poeLedEnable = %d\r\n",
            static_cast<int>(poeLedEnable));
    int32_t status = POE_MAPPER_ERR_MCU_RESPONSE;
    {
        const poe::ScopedLock lock(POE_LOCK_LED, kLedLockWait);
        if (lock.held()) {
            status = write_port_led_enable(poeLedEnable);
        }
    }
    // A failed read or write has written its failure block; it has no
    // closing line. (An answered write gives only 0 or 1024.)
    if (status == POE_MAPPER_ERR_MCU_RESPONSE) {
        return status;
    }
    POE_DBG(POE_GATE_RESULT, "Customized PoE Port Led %s Set. ret = %d\r\n",
            poeLedEnable != 0 ? "enable" : "disable", status);
    return status;
}

extern "C" int32_t custom_poe_kelo_systemLedAction_set(uint32_t poeLedAction)
{
    const int32_t mapped = poeLedAction < sizeof(kSystemLedActions) / sizeof(kSystemLedActions[0])
                               ? kSystemLedActions[poeLedAction]
                               : kOtherSystemLedAction;
    if (mapped == kNoSystemLedAction) {
        POE_DBG(POE_GATE_RESULT,
                "custom_poe_kelo_systemLedAction_set doesn't support green led now!!!\r\n");
        return POE_MAPPER_ERR_FAILED;
    }
    const uint8_t sysLedAction = static_cast<uint8_t>(mapped);
    POE_DBG(POE_GATE_DETAIL,
            "custom_poe_kelo_systemLedAction_set poeLedAction = %d, sysLedAction = %d\r\n",
            static_cast<int>(poeLedAction), sysLedAction);
    const poe::ScopedLock lock(POE_LOCK_LED, kLedLockWait);
    if (!lock.held()) {
        return POE_MAPPER_ERR_MCU_RESPONSE;
    }
    return write_system_led(sysLedAction);
}

extern "C" int32_t custom_poe_kelo_portLedMode_set(poe_portmask_t ports, uint32_t poeLedAction)
{
    POE_DBG(POE_GATE_DETAIL, "custom_poe_kelo_portLedMode_set poeLedAction = %d\r\n",
            static_cast<int>(poeLedAction));
    // The mode bytes belong to the MCU's one block and name no port: the
    // ports are only checked and logged.
    const auto log_port = [poeLedAction](uint32_t p) {
        POE_DBG(POE_GATE_DETAIL, "custom_poe_kelo_portLedMode_set lp = %d, poeLedAction = %d \r\n",
                static_cast<int>(p), static_cast<int>(poeLedAction));
        return POE_MAPPER_OK;
    };
    const int32_t checked = poe::for_each_port_in_range(ports, g_maxPoePort, poe::kPortRangeLine,
                                                        POE_GATE_DETAIL, log_port);
    if (checked != POE_MAPPER_OK) {
        return checked;
    }
    const poe::ScopedLock lock(POE_LOCK_LED, kLedLockWait);
    if (!lock.held()) {
        return POE_MAPPER_ERR_MCU_RESPONSE;
    }
    return write_port_led_mode(poeLedAction);
}
