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

// A try whose request went out but whose reply was not taken (none came in
// time, or it failed a check) leaves that reply possibly still on its way:
// an MCU that answers past the receive timeout answers all the same, and so
// does one that answered a try whose successor took the reply. Within the
// exchange that does no harm: every try sends the same frame, so a late
// reply to an earlier try answers this very request. The next exchange,
// though, may ask anew with the same command and byte 1, and nothing in
// such a reply would tell it from the answer to its own request. So an
// exchange that starts after one left a reply unaccounted for first lets
// the line go quiet and drops whatever arrives. The reply such an exchange
// leaves comes about one receive timeout after it ended (the try that took
// an earlier try's reply had sent its own request one timeout before), so
// quiet means twice that without a byte: over the UART a wait of two byte
// timeouts, over I2C two reads in a row that find nothing (the SDK's read
// is the only way to find a pending reply, and its timeout is the SDK's).
// Both give up after two frames' worth, for a line that never goes quiet.
constexpr uint32_t kSettleWait = 2 * POE_UART_GETC_TIMEOUT;
constexpr int kSettleMaxFrames = 2;
constexpr int kSettleQuietReads = 2;

void build_request(poe_mcu_frame_t &req, uint32_t command, const uint32_t *list, uint32_t byte1)
{
    for (auto &b : req.data) {
        b = 0xFF;
    }
    req.data[0] = static_cast<uint8_t>(command & 0xFFu);
    for (int i = 0; i < kMaxListValues; ++i) {
        const uint32_t v = i == 0 ? byte1 : list[i];
        if (v > 0xFFu) {
            break;
        }
        req.data[1 + i] = static_cast<uint8_t>(v);
    }
    req.data[11] = static_cast<uint8_t>(custom_poe_CheckSum_calc(req.data));
}

// Whether byte 1 of an exchange may carry a rotating sequence number.
enum class Seq : uint8_t { kAsGiven, kRotatable };

// Byte 1 of an exchange. A request that carries the sequence byte gets a
// fresh number for each exchange when the rotating sequence byte is on, so
// a reply to an earlier exchange, which echoes its own number, fails the
// echo check. Off, byte 1 goes out as given: firmware that does not echo
// byte 1 would refuse every reply otherwise.
uint32_t exchange_byte1(uint32_t byte1, Seq seq)
{
    POE_ASSERT_HELD(POE_LOCK_BUS);
    if (seq == Seq::kAsGiven || g_poeSeqRotate == 0 || byte1 != g_powerMgtSeqNum) {
        return byte1;
    }
    g_mcuSeqNext = static_cast<uint8_t>(g_mcuSeqNext + 1);
    return g_mcuSeqNext;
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

// Reads and drops what waits on the UART: the first look waits first_wait,
// every look after a dropped byte burst_wait. Returns the number of bytes.
int drain_uart(uint32_t first_wait, uint32_t burst_wait, int max_bytes)
{
    int dropped = 0;
    uint32_t wait = first_wait;
    // A caller being killed stops waiting for a line that keeps talking.
    while (dropped < max_bytes && !caller_killed()) {
        uint8_t b = 0;
        if (drv_uart_getc(kUnit, &b, wait) != 0) {
            break;
        }
        ++dropped;
        wait = burst_wait;
    }
    return dropped;
}

// Reads and drops the replies I2C reads still find, until two reads in a
// row find nothing; returns the number dropped.
int drain_i2c(const Link &link)
{
    int dropped = 0;
    int quiet = 0;
    while (dropped < kSettleMaxFrames && quiet < kSettleQuietReads && !caller_killed()) {
        poe_mcu_frame_t stale;
        if (drv_i2c_read(kUnit, link.dev_id, kRegister, stale.data) != 0) {
            ++quiet;
            continue;
        }
        quiet = 0;
        ++dropped;
    }
    return dropped;
}

// The dropped bytes or frames, in the dump of the try that follows.
void note_dropped(bool i2c, int dropped)
{
    if (dropped <= 0 || !dumps_on()) {
        return;
    }
    if (i2c) {
        POE_DBG(POE_GATE_DUMP, "I2C stale replies discarded: %d\r\n", dropped);
    } else {
        POE_DBG(POE_GATE_DUMP, "UART1 stale bytes discarded: %d\r\n", dropped);
    }
}

// Before a request: at the start of an exchange that follows one which left
// a reply unaccounted for, the line let go quiet; else over the UART a look
// for bytes already waiting.
void clear_line(const Link &link, bool first_try)
{
    POE_ASSERT_HELD(POE_LOCK_BUS);
    const bool settle = first_try && g_mcuLineUnsettled != 0;
    if (settle) {
        g_mcuLineUnsettled = 0;
    }
    int dropped = 0;
    if (link.i2c) {
        dropped = settle ? drain_i2c(link) : 0;
    } else {
        dropped = settle
                      ? drain_uart(kSettleWait, kSettleWait, kSettleMaxFrames * POE_MCU_FRAME_LEN)
                      : drain_uart(kDrainFirstWait, kDrainBurstWait, kDrainMaxBytes);
    }
    // A settling cut short by a kill leaves the line as unsettled as it was.
    if (settle && caller_killed()) {
        g_mcuLineUnsettled = 1;
    }
    note_dropped(link.i2c, dropped);
}

[[nodiscard]] int32_t send_request(const Link &link, poe_mcu_frame_t &req, bool first_try)
{
    clear_line(link, first_try);
    if (link.i2c) {
        return drv_i2c_write(kUnit, link.dev_id, kRegister, req.data);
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

// Written only under the bus lock.
uint32_t g_exchange_counts[kCommandCodes] = {};

[[nodiscard]] int32_t exchange(poe_mcu_frame_t *response, uint32_t command, const uint32_t *list,
                               BootRom boot_rom, Seq seq)
{
    int32_t result = 0;
    const ScopedLock bus(POE_LOCK_BUS, LockWait::kKillable);
    if (!bus.held()) {
        return POE_MAPPER_ERR_MCU_RESPONSE;
    }
    const Link link = current_link();
    const uint32_t byte1 = exchange_byte1(list[0], seq);
    for (int try_no = 0; try_no < kExchangeTries; ++try_no) {
        // A caller being killed gets no further try: the frame it would
        // send could only hold the bus for nothing.
        if (caller_killed()) {
            return POE_MAPPER_ERR_MCU_RESPONSE;
        }
        // The list is read afresh on every try, so every try sends the same frame.
        poe_mcu_frame_t req;
        build_request(req, command, list, byte1);
        const int32_t sent = send_request(link, req, try_no == 0);
        custom_print_tx_rx_data_packets("Request", req.data);
        if (sent != 0) {
            // A request that did not go out whole is answered by nothing.
            result = sent;
            continue;
        }
        ++g_exchange_counts[req.data[0]];
        if (response == nullptr) {
            // Its reply is never read, and comes all the same.
            g_mcuLineUnsettled = 1;
            return 0;
        }
        // A reply that is not ready yet is answered by sending the request
        // again: there is no pause between send, receive and the next try.
        const int32_t received = receive_reply(link, *response);
        custom_print_tx_rx_data_packets("Response", response->data);
        if (received != 0) {
            // The reply to this try may still come, after this exchange.
            g_mcuLineUnsettled = 1;
            result = received;
            continue;
        }
        if (reply_matches(*response, command, byte1, boot_rom)) {
            return 0;
        }
        // A reply that fails a check may be an earlier one, with this try's
        // own still to come.
        g_mcuLineUnsettled = 1;
        result = POE_MAPPER_ERR_MCU_RESPONSE;
        log_bad_reply(POE_GATE_DETAIL, command, byte1, *response, try_no);
    }
    if (response != nullptr) {
        log_bad_reply(POE_GATE_ERROR, command, byte1, *response, kExchangeTries);
    }
    return result;
}

} // namespace

bool copy_exchange_counts(uint32_t (&counts)[kCommandCodes])
{
    const ScopedLock bus(POE_LOCK_BUS, LockWait::kKillable);
    if (!bus.held()) {
        return false;
    }
    for (uint32_t c = 0; c < kCommandCodes; ++c) {
        counts[c] = g_exchange_counts[c];
    }
    return true;
}

int32_t mcu_exchange(poe_mcu_frame_t *response, uint32_t command, const uint32_t *list)
{
    return exchange(response, command, list, BootRom::kRefused, Seq::kRotatable);
}

int32_t mcu_raw_exchange(poe_mcu_frame_t *response, uint32_t command, const uint32_t *list)
{
    return exchange(response, command, list, BootRom::kRefused, Seq::kAsGiven);
}

int32_t mcu_status_exchange(poe_mcu_frame_t *response, uint32_t byte1)
{
    const uint32_t list[] = {byte1, kListEnd};
    return exchange(response, kCmdStatusGet, list, BootRom::kAccepted, Seq::kRotatable);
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
