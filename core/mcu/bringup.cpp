// Link bring-up and controller initialisation. Bring-up records the product,
// starts the SDK's I2C or UART driver and sets the port count (and, for the
// one UART product, moves the exchanges to the UART for good); initialisation
// programs the product's power budget and guard band.
#include "mcu/link.h"

#include "driver/globals.h"
#include "driver/log.h"
#include "driver/scoped_lock.h"
#include "mcu/killed.h"
#include "poe/poe_ops.h"
#include "poe/poe_sdk.h"
#include "driver/core.h"

namespace poe {
namespace {

constexpr uint32_t kUnit = 0;
// Link driver named by the bring-up record.
constexpr uint32_t kCommModeI2c = 1;
constexpr uint32_t kCommModeUart = 0;
// The SDK's baud-rate setting that matches the MCU.
constexpr uint32_t kUartBaudSetting = 1;

// The SDK's I2C device record after the device id; the frame length sits
// in it because the SDK's read and write take no length.
constexpr uint32_t kI2cRecordTail[POE_SDK_I2C_DEV_WORDS - 1] = {2, 32, 0,  20, 0, POE_MCU_FRAME_LEN,
                                                                1, 13, 14, 0,  0};

struct ProductRow {
    uint32_t id;
    uint8_t ports;
    bool uart; // exchanges go over the UART from the first bring-up on
    uint32_t budget_mw;
    uint32_t guard_band_mw;
};

constexpr ProductRow kProducts[] = {
    {3, 24, false, 190000, 7000},  {4, 24, false, 380000, 7000},  {5, 48, false, 380000, 7000},
    {6, 48, false, 760000, 7000},  {7, 24, false, 190000, 7000},  {8, 24, false, 380000, 7000},
    {9, 48, false, 380000, 7000},  {10, 48, false, 760000, 7000}, {11, 24, false, 190000, 7000},
    {12, 24, false, 380000, 7000}, {13, 24, false, 190000, 7000}, {14, 24, false, 380000, 7000},
    {15, 48, false, 380000, 7000}, {16, 48, false, 760000, 7000}, {17, 24, false, 190000, 7000},
    {18, 24, false, 380000, 7000}, {19, 24, true, 720000, 0},
};
// Every identifier not in the table.
constexpr ProductRow kOtherProduct = {0, 24, false, 380000, 7000};

constexpr bool products_well_formed()
{
    for (size_t i = 0; i < sizeof(kProducts) / sizeof(kProducts[0]); ++i) {
        const ProductRow &row = kProducts[i];
        if ((row.ports != 24 && row.ports != 48) || (i > 0 && kProducts[i - 1].id >= row.id)) {
            return false;
        }
        // custom_poe_power_set takes counts of 100 mW that fit 16 bits.
        if (row.budget_mw / 100 > 0xFFFF || row.guard_band_mw / 100 > 0xFFFF) {
            return false;
        }
    }
    return true;
}
static_assert(products_well_formed(), "product ids ascending, 24 or 48 ports, budgets in range");

const ProductRow &product(uint32_t id)
{
    for (const ProductRow &row : kProducts) {
        if (row.id == id) {
            return row;
        }
    }
    return kOtherProduct;
}

} // namespace
} // namespace poe

extern "C" int32_t poe_i2cInit(uint32_t productId, uint32_t devId)
{
    (void)productId;
    POE_ASSERT_HELD(POE_LOCK_BUS);
    g_devId = devId;
    poe_sdk_i2c_dev_t dev = {};
    dev.device_id = devId;
    for (int i = 0; i < POE_SDK_I2C_DEV_WORDS - 1; ++i) {
        dev.word[i] = poe::kI2cRecordTail[i];
    }
    const int32_t rc = drv_i2c_dev_init(poe::kUnit, &dev);
    if (rc != 0) {
        POE_DBG(POE_GATE_DETAIL, "Customized poe i2c init failed!!! ret = %d\r\n", rc);
        return POE_MAPPER_ERR_LINK_INIT;
    }
    POE_DBG(POE_GATE_DETAIL, "Customized poe i2c init success , i2c_dev.device_id = %d\r\n",
            static_cast<int>(devId));
    return 0;
}

extern "C" int32_t poe_uart1Init(void)
{
    // Only the baud-rate setting decides: a UART whose start reports an
    // error but takes its speed works.
    const int32_t init_rc = drv_uart_init(poe::kUnit);
    if (init_rc == 0) {
        POE_DBG(POE_GATE_DETAIL, "Customized poe uart1 init success\r\n");
    } else {
        POE_DBG(POE_GATE_DETAIL, "Customized poe uart1 init failed!!! ret = %d\r\n", init_rc);
    }
    const int32_t baud_rc = drv_uart_baudrate_set(poe::kUnit, poe::kUartBaudSetting);
    if (baud_rc != 0) {
        POE_DBG(POE_GATE_DETAIL, "poe uart1 baudrate init failed!!! ret = %d\r\n", baud_rc);
        return POE_MAPPER_ERR_LINK_INIT;
    }
    POE_DBG(POE_GATE_DETAIL, "poe uart1 baudrate init success\r\n");
    return 0;
}

extern "C" int32_t custom_poe_max_port_init(uint32_t productId)
{
    POE_ASSERT_HELD(POE_LOCK_BUS);
    const poe::ProductRow &row = poe::product(productId);
    g_maxPoePort = row.ports;
    // Once on the UART, the transport never goes back to I2C.
    if (row.uart) {
        g_comm_mode = 0;
    }
    return 0;
}

namespace poe {
namespace {

// Starts the driver the bring-up record names and sets the port count and
// transport. The caller holds the bus lock.
[[nodiscard]] int32_t bring_link_up(uint32_t productId, const poe_smi_if_t &smi_if)
{
    POE_ASSERT_HELD(POE_LOCK_BUS);
    if (smi_if.commMode == kCommModeI2c) {
        const int32_t rc = poe_i2cInit(productId, smi_if.devId);
        if (rc != 0) {
            POE_DBG(POE_GATE_DETAIL, "Customized PoE Smi I2C Init failed, ret = %d\r\n", rc);
            return rc;
        }
    } else if (smi_if.commMode == kCommModeUart) {
        POE_DBG(POE_GATE_RESULT, "using uart!!! \r\n");
        const int32_t rc = poe_uart1Init();
        if (rc != 0) {
            POE_DBG(POE_GATE_DETAIL, "Customized PoE Smi uart Init failed, ret = %d\r\n", rc);
            return rc;
        }
    }
    (void)custom_poe_max_port_init(productId);
    return 0;
}

// Copies the link globals into the published set. The caller holds the bus
// lock, under which alone they change, so the copy is one bring-up's whole
// set; the link lock is held only for the copy.
void publish_link_state()
{
    POE_ASSERT_HELD(POE_LOCK_BUS);
    const ScopedLock lock(POE_LOCK_LINK, LockWait::kPlain);
    g_linkState = LinkState{g_productId, g_devId, g_maxPoePort, g_comm_mode};
}

} // namespace

LinkState link_state()
{
    const ScopedLock lock(POE_LOCK_LINK, LockWait::kPlain);
    return g_linkState;
}

} // namespace poe

extern "C" int32_t custom_poe_smi_init(uint32_t productId, poe_smi_if_t *smi_if)
{
    if (smi_if == nullptr) {
        POE_DBG(POE_GATE_ERROR, "[%s][%d] smi_if is null, ret is %d\r\n", "custom_poe_smi_init",
                __LINE__, POE_MAPPER_ERR_FAILED);
        return POE_MAPPER_ERR_FAILED;
    }
    int32_t rc = 0;
    {
        // The bus lock is ready from module load and is never re-initialised
        // here: other callers may hold it or wait for it while the link is
        // brought up again. It is held for the whole change of the link (the
        // product, the SDK driver's start, the device id, the transport), so
        // an exchange running beside a bring-up works over the link as it
        // was or as it becomes, never over a mix of the two. Its holder may
        // be waiting out a silent MCU: a caller being killed stops waiting,
        // and the link stays as it was.
        const poe::ScopedLock bus(POE_LOCK_BUS, poe::LockWait::kKillable);
        if (!bus.held()) {
            return POE_MAPPER_ERR_MCU_RESPONSE;
        }
        g_productId = productId;
        rc = poe::bring_link_up(productId, *smi_if);
        // Also after a failed start, which has changed the product and, for
        // I2C, the device id.
        poe::publish_link_state();
    }
    if (rc != 0) {
        return rc;
    }
    POE_DBG(POE_GATE_DETAIL, "Customized PoE Smi Init, ret = %d\r\n", 0);
    return 0;
}

extern "C" int32_t custom_poe_init(uint32_t productId)
{
    const poe::ProductRow &row = poe::product(productId);
    const int32_t rc = custom_poe_power_set(row.budget_mw, row.guard_band_mw);
    // A budget write cut short by a kill tells nothing about the controller.
    const int32_t result = rc == 0                ? 0
                           : poe::caller_killed() ? POE_MAPPER_ERR_MCU_RESPONSE
                                                  : POE_MAPPER_ERR_INIT;
    POE_DBG(POE_GATE_DETAIL, "Customized PoE Init Product Id %d, ret = %d\r\n",
            static_cast<int>(productId), result);
    return result;
}
