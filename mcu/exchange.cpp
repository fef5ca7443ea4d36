// The MCU frame exchange.
#include "mcu/exchange.h"

#include "driver/globals.h"
#include "driver/log.h"
#include "mcu/killed.h"
#include "poe/poe_sdk.h"
#include "driver/core.h"

namespace poe {
namespace {

constexpr uint32_t kUnit = 0;
constexpr uint32_t kRegister = 0;

void build_request(poe_mcu_frame_t &req, uint32_t command, const uint32_t *list)
{
    for (auto &b : req.data) {
        b = 0xFF;
    }
    req.data[0] = static_cast<uint8_t>(command & 0xFFu);
    for (int i = 0; i < kMaxListValues; ++i) {
        const uint32_t v = list[i];
        if (v > 0xFFu) {
            break;
        }
        req.data[1 + i] = static_cast<uint8_t>(v);
    }
    req.data[11] = static_cast<uint8_t>(custom_poe_CheckSum_calc(req.data));
}

[[nodiscard]] int32_t send_request(poe_mcu_frame_t &req)
{
    if (g_comm_mode != 0) {
        return drv_i2c_write(kUnit, g_devId, kRegister, req.data);
    }
    for (uint8_t b : req.data) {
        const int32_t rc = drv_uart_putc(kUnit, b);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

[[nodiscard]] int32_t receive_reply(poe_mcu_frame_t &resp)
{
    if (g_comm_mode != 0) {
        return drv_i2c_read(kUnit, g_devId, kRegister, resp.data);
    }
    for (int i = 0; i < POE_MCU_FRAME_LEN; ++i) {
        uint8_t b = 0;
        const int32_t rc = drv_uart_getc(kUnit, &b, POE_UART_GETC_TIMEOUT);
        if (rc != 0) {
            POE_DBG(POE_GATE_ERROR, "\r\n UART1 receive %d byte error \r\n", i);
            return rc;
        }
        resp.data[i] = b;
    }
    return 0;
}

void log_bad_reply(uint32_t gate, uint32_t command, uint32_t byte1, const poe_mcu_frame_t &resp,
                   int loop_times)
{
    POE_DBG(gate,
            "mcu resp crc ERROR!!!! cmd = 0x%x, rsp[0] = 0x%x, rsp[1] = 0x%x, seq = 0x%x, "
            "rsp[11] = 0x%x, cacl = 0x%x, loopTimes = %d\r\n",
            command, static_cast<unsigned>(resp.data[0]), static_cast<unsigned>(resp.data[1]),
            byte1, static_cast<unsigned>(resp.data[11]), custom_poe_CheckSum_calc(resp.data),
            loop_times);
}

// A controller running from its boot ROM answers the status query with
// kBootRomReply in byte 0 instead of the echo. That answer is accepted for
// the status query only, so the status operation can report it; every other
// command still needs its echo.
bool command_echoed(uint8_t echoed, uint32_t command)
{
    return echoed == command || (command == kCmdStatusGet && echoed == kBootRomReply);
}

bool reply_matches(const poe_mcu_frame_t &resp, uint32_t command, uint32_t byte1)
{
    return command_echoed(resp.data[0], command) && resp.data[1] == byte1 &&
           resp.data[11] == custom_poe_CheckSum_calc(resp.data);
}

} // namespace

int32_t mcu_exchange(poe_mcu_frame_t *response, uint32_t command, const uint32_t *list)
{
    const uint32_t byte1 = list[0];
    int32_t result = 0;
    if (poe_plat_lock_killable(POE_LOCK_BUS) != 0) {
        return POE_MAPPER_ERR_MCU_RESPONSE;
    }
    for (int try_no = 0; try_no < kExchangeTries; ++try_no) {
        // A caller being killed gets no further try: the frame it would
        // send could only hold the bus for nothing.
        if (caller_killed()) {
            poe_plat_unlock(POE_LOCK_BUS);
            return POE_MAPPER_ERR_MCU_RESPONSE;
        }
        // The list is read afresh on every try, so every try sends the same frame.
        poe_mcu_frame_t req;
        build_request(req, command, list);
        const int32_t sent = send_request(req);
        custom_print_tx_rx_data_packets("Request", req.data);
        if (sent != 0) {
            result = sent;
            continue;
        }
        if (response == nullptr) {
            poe_plat_unlock(POE_LOCK_BUS);
            return 0;
        }
        // A reply that is not ready yet is answered by sending the request
        // again: there is no pause between send, receive and the next try.
        const int32_t received = receive_reply(*response);
        custom_print_tx_rx_data_packets("Response", response->data);
        if (received != 0) {
            result = received;
            continue;
        }
        if (reply_matches(*response, command, byte1)) {
            poe_plat_unlock(POE_LOCK_BUS);
            return 0;
        }
        result = POE_MAPPER_ERR_MCU_RESPONSE;
        log_bad_reply(POE_GATE_DETAIL, command, byte1, *response, try_no);
    }
    if (response != nullptr) {
        log_bad_reply(POE_GATE_ERROR, command, byte1, *response, kExchangeTries);
    }
    poe_plat_unlock(POE_LOCK_BUS);
    return result;
}

} // namespace poe

extern "C" uint32_t custom_poe_CheckSum_calc(const uint8_t *frame)
{
    uint32_t sum = 0;
    for (int i = 0; i < POE_MCU_FRAME_LEN - 1; ++i) {
        sum += frame[i];
    }
    return sum & 0xFFu;
}
