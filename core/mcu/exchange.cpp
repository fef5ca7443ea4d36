// The MCU frame exchange.
#include "mcu/exchange.h"

#include "driver/globals.h"
#include "driver/log.h"
#include "driver/scoped_lock.h"
#include "mcu/killed.h"
#include "poe/poe_sdk.h"
#include "driver/core.h"

namespace poe {
namespace {

constexpr uint32_t kUnit = 0;
constexpr uint32_t kRegister = 0;

// The failure lines one failed exchange writes at most: one per try (its
// receive error or its bad reply), the closing line, and the operation's
// report. The rate limit lets two such exchanges through whole in each
// interval: an isolated failure is always logged in full, also when it
// follows another one within the interval (an operation's second read, or
// another caller's), while a flood is cut to a fixed number of lines.
constexpr int kFailureLinesOfAnExchange = kExchangeTries + 1 + kFailureReportLines;
static_assert(POE_LOG_FAILURE_BURST == 2 * kFailureLinesOfAnExchange,
              "the rate limit's burst holds two whole failed exchanges");

// Bytes waiting on the UART before a request belong to no reply to it: the
// rest of a reply that came after its byte timeout, or noise. Left there,
// they would be read as the start of the next reply, and every later reply
// would be read shifted. Before each send they are read and dropped, at
// most two frames' worth, so a line that never goes quiet still gets its
// request. The first look takes only a byte already there, so a quiet line
// costs no wait; once one was, the rest of its burst follows within a byte
// time, and each further look waits up to kDrainBurstWait (the SDK's
// receive timeout unit, milliseconds in the stand-in: several byte times
// even at 9600 baud).
constexpr int kDrainMaxBytes = 2 * POE_MCU_FRAME_LEN;
constexpr uint32_t kDrainFirstWait = 0;
constexpr uint32_t kDrainBurstWait = 2;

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

// The link of one exchange: the transport and the I2C device id, taken once
// under the bus lock. Bring-up changes them only while it holds that lock,
// so every try of an exchange sends and receives over the same link, the
// old one or the new one.
struct Link {
    bool i2c;
    uint32_t dev_id;
};

Link current_link()
{
    POE_ASSERT_HELD(POE_LOCK_BUS);
    return Link{g_comm_mode != 0, g_devId};
}

// Reads and drops what waits on the UART; returns the number of bytes.
int drain_uart()
{
    int dropped = 0;
    uint32_t wait = kDrainFirstWait;
    while (dropped < kDrainMaxBytes) {
        uint8_t b = 0;
        if (drv_uart_getc(kUnit, &b, wait) != 0) {
            break;
        }
        ++dropped;
        wait = kDrainBurstWait;
    }
    return dropped;
}

[[nodiscard]] int32_t send_request(const Link &link, poe_mcu_frame_t &req)
{
    if (link.i2c) {
        return drv_i2c_write(kUnit, link.dev_id, kRegister, req.data);
    }
    const int dropped = drain_uart();
    if (dropped > 0 && dumps_on()) {
        POE_DBG(POE_GATE_DUMP, "UART1 stale bytes discarded: %d\r\n", dropped);
    }
    for (uint8_t b : req.data) {
        const int32_t rc = drv_uart_putc(kUnit, b);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

[[nodiscard]] int32_t receive_reply(const Link &link, poe_mcu_frame_t &resp)
{
    if (link.i2c) {
        return drv_i2c_read(kUnit, link.dev_id, kRegister, resp.data);
    }
    for (int i = 0; i < POE_MCU_FRAME_LEN; ++i) {
        uint8_t b = 0;
        const int32_t rc = drv_uart_getc(kUnit, &b, POE_UART_GETC_TIMEOUT);
        if (rc != 0) {
            POE_DBG_FAILURE(POE_GATE_ERROR, "\r\n UART1 receive %d byte error \r\n", i);
            return rc;
        }
        resp.data[i] = b;
    }
    return 0;
}

void log_bad_reply(uint32_t gate, uint32_t command, uint32_t byte1, const poe_mcu_frame_t &resp,
                   int loop_times)
{
    POE_DBG_FAILURE(
        gate,
        "mcu resp crc ERROR!!!! cmd = 0x%x, rsp[0] = 0x%x, rsp[1] = 0x%x, seq = 0x%x, "
        "rsp[11] = 0x%x, cacl = 0x%x, loopTimes = %d\r\n",
        command, static_cast<unsigned>(resp.data[0]), static_cast<unsigned>(resp.data[1]), byte1,
        static_cast<unsigned>(resp.data[11]), custom_poe_CheckSum_calc(resp.data), loop_times);
}

// Whether byte 0 of a reply may be the boot ROM's answer instead of the echo.
enum class BootRom : uint8_t { kRefused, kAccepted };

bool command_echoed(uint8_t echoed, uint32_t command, BootRom boot_rom)
{
    return echoed == command || (boot_rom == BootRom::kAccepted && echoed == kBootRomReply);
}

bool reply_matches(const poe_mcu_frame_t &resp, uint32_t command, uint32_t byte1, BootRom boot_rom)
{
    return command_echoed(resp.data[0], command, boot_rom) && resp.data[1] == byte1 &&
           resp.data[11] == custom_poe_CheckSum_calc(resp.data);
}

[[nodiscard]] int32_t exchange(poe_mcu_frame_t *response, uint32_t command, const uint32_t *list,
                               BootRom boot_rom)
{
    const uint32_t byte1 = list[0];
    int32_t result = 0;
    const ScopedLock bus(POE_LOCK_BUS, LockWait::kKillable);
    if (!bus.held()) {
        return POE_MAPPER_ERR_MCU_RESPONSE;
    }
    const Link link = current_link();
    for (int try_no = 0; try_no < kExchangeTries; ++try_no) {
        // A caller being killed gets no further try: the frame it would
        // send could only hold the bus for nothing.
        if (caller_killed()) {
            return POE_MAPPER_ERR_MCU_RESPONSE;
        }
        // The list is read afresh on every try, so every try sends the same frame.
        poe_mcu_frame_t req;
        build_request(req, command, list);
        const int32_t sent = send_request(link, req);
        custom_print_tx_rx_data_packets("Request", req.data);
        if (sent != 0) {
            result = sent;
            continue;
        }
        if (response == nullptr) {
            return 0;
        }
        // A reply that is not ready yet is answered by sending the request
        // again: there is no pause between send, receive and the next try.
        const int32_t received = receive_reply(link, *response);
        custom_print_tx_rx_data_packets("Response", response->data);
        if (received != 0) {
            result = received;
            continue;
        }
        if (reply_matches(*response, command, byte1, boot_rom)) {
            return 0;
        }
        result = POE_MAPPER_ERR_MCU_RESPONSE;
        log_bad_reply(POE_GATE_DETAIL, command, byte1, *response, try_no);
    }
    if (response != nullptr) {
        log_bad_reply(POE_GATE_ERROR, command, byte1, *response, kExchangeTries);
    }
    return result;
}

} // namespace

int32_t mcu_exchange(poe_mcu_frame_t *response, uint32_t command, const uint32_t *list)
{
    return exchange(response, command, list, BootRom::kRefused);
}

int32_t mcu_status_exchange(poe_mcu_frame_t *response, uint32_t byte1)
{
    const uint32_t list[] = {byte1, kListEnd};
    return exchange(response, kCmdStatusGet, list, BootRom::kAccepted);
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
