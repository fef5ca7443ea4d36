// The fuzz input as the MCU behind the SDK's I2C and UART calls.
//
// Each request frame sent takes one control byte: 0xF0 and above make the
// send fail. Each reply takes one control byte, then:
//   0x00-0x9F  a reply that echoes the request, with nine data bytes from the
//              stream and a correct checksum (the checks of the exchange pass,
//              so the operations' decoding gets arbitrary data);
//   0xA0-0xDF  twelve raw bytes from the stream;
//   0xE0-0xFF  the receive fails (over the UART, at byte position low 4 bits).
#include "fuzz/fuzz_sdk.h"

#include <stdlib.h>

#include "platform/host/host.h"
#include "platform/platform.h"
#include "poe/poe_sdk.h"

namespace poe::fuzz {
namespace {

const uint8_t *g_data = nullptr;
size_t g_size = 0;
size_t g_pos = 0;
long g_frames = 0;
bool g_misuse = false;

uint8_t g_request[POE_MCU_FRAME_LEN];
int g_tx_len = 0;
uint8_t g_reply[POE_MCU_FRAME_LEN];
int g_rx_pos = 0;
int g_rx_fail_at = POE_MCU_FRAME_LEN; // UART: the byte position that fails

constexpr int32_t kSendFailed = -5;
constexpr int32_t kRecvFailed = -110;

void check_bus_lock()
{
    if (!poe::host::lock_held_by_me(POE_LOCK_BUS)) {
        g_misuse = true;
    }
}

int32_t take_request(const uint8_t *frame)
{
    uint32_t sum = 0;
    for (int i = 0; i < POE_MCU_FRAME_LEN - 1; ++i) {
        sum += frame[i];
        g_request[i] = frame[i];
    }
    g_request[POE_MCU_FRAME_LEN - 1] = frame[POE_MCU_FRAME_LEN - 1];
    if ((sum & 0xFFu) != frame[POE_MCU_FRAME_LEN - 1]) {
        g_misuse = true;
    }
    ++g_frames;
    return sdk_take() >= 0xF0 ? kSendFailed : 0;
}

// Builds the reply to the last request; false when the receive fails.
bool make_reply()
{
    g_rx_pos = 0;
    g_rx_fail_at = POE_MCU_FRAME_LEN;
    if (sdk_left() == 0) {
        g_rx_fail_at = 0;
        return false;
    }
    const uint8_t control = sdk_take();
    if (control < 0xA0) {
        g_reply[0] = g_request[0];
        g_reply[1] = g_request[1];
        uint32_t sum = g_reply[0] + g_reply[1];
        for (int i = 2; i < POE_MCU_FRAME_LEN - 1; ++i) {
            g_reply[i] = sdk_take();
            sum += g_reply[i];
        }
        g_reply[POE_MCU_FRAME_LEN - 1] = static_cast<uint8_t>(sum);
        return true;
    }
    if (control < 0xE0) {
        for (uint8_t &b : g_reply) {
            b = sdk_take();
        }
        return true;
    }
    g_rx_fail_at = control & 0x0F;
    return false;
}

} // namespace

void sdk_reset(const uint8_t *data, size_t size)
{
    g_data = data;
    g_size = size;
    g_pos = 0;
    g_frames = 0;
    g_misuse = false;
    g_tx_len = 0;
    // Nothing waits on the UART before the first request.
    g_rx_pos = POE_MCU_FRAME_LEN;
    g_rx_fail_at = POE_MCU_FRAME_LEN;
}

void sdk_count_from_here()
{
    g_frames = 0;
    g_misuse = false;
}

size_t sdk_left()
{
    return g_size - g_pos;
}

uint8_t sdk_take()
{
    return g_pos < g_size ? g_data[g_pos++] : 0;
}

long sdk_frames_sent()
{
    return g_frames;
}

bool sdk_misuse_seen()
{
    return g_misuse;
}

} // namespace poe::fuzz

using namespace poe::fuzz;

extern "C" {

int32_t drv_i2c_dev_init(uint32_t unit, poe_sdk_i2c_dev_t *dev)
{
    (void)unit;
    (void)dev;
    return 0;
}

int32_t drv_i2c_write(uint32_t unit, uint32_t devId, uint32_t reg, uint8_t *data)
{
    (void)unit;
    (void)devId;
    (void)reg;
    check_bus_lock();
    return take_request(data);
}

int32_t drv_i2c_read(uint32_t unit, uint32_t devId, uint32_t reg, uint8_t *data)
{
    (void)unit;
    (void)devId;
    (void)reg;
    check_bus_lock();
    if (!make_reply()) {
        return kRecvFailed;
    }
    for (int i = 0; i < POE_MCU_FRAME_LEN; ++i) {
        data[i] = g_reply[i];
    }
    return 0;
}

int32_t drv_uart_init(uint32_t unit)
{
    (void)unit;
    return 0;
}

int32_t drv_uart_baudrate_set(uint32_t unit, uint32_t baudrate)
{
    (void)unit;
    (void)baudrate;
    return 0;
}

int32_t drv_uart_putc(uint32_t unit, uint8_t c)
{
    (void)unit;
    check_bus_lock();
    static uint8_t frame[POE_MCU_FRAME_LEN];
    frame[g_tx_len++] = c;
    if (g_tx_len < POE_MCU_FRAME_LEN) {
        return 0;
    }
    g_tx_len = 0;
    const int32_t rc = take_request(frame);
    if (rc == 0) {
        (void)make_reply();
    } else {
        g_rx_fail_at = 0;
    }
    return rc;
}

int32_t drv_uart_getc(uint32_t unit, uint8_t *c, uint32_t timeout)
{
    (void)unit;
    (void)timeout;
    check_bus_lock();
    if (g_rx_pos >= g_rx_fail_at || g_rx_pos >= POE_MCU_FRAME_LEN) {
        return kRecvFailed;
    }
    *c = g_reply[g_rx_pos++];
    return 0;
}

int32_t sdk_led_portLedEntitySwCtrlEnable_set(uint32_t unit, uint32_t port, uint32_t entity,
                                              uint32_t enable)
{
    (void)unit;
    (void)port;
    (void)entity;
    (void)enable;
    return 0;
}

int32_t sdk_led_portLedEntitySwCtrlMode_set(uint32_t unit, uint32_t port, uint32_t entity,
                                            uint32_t mode, uint32_t param)
{
    (void)unit;
    (void)port;
    (void)entity;
    (void)mode;
    (void)param;
    return 0;
}

} // extern "C"
