// User-space switch chip SDK: I2C and UART reach the in-process simulator;
// LED calls are recorded. Every bus call checks that it runs alone and under
// the driver's bus lock, so an exchange that leaks outside the lock shows.
#include "sim/sdk_stub.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/host/host.h"
#include "platform/platform.h"
#include "poe/poe_sdk.h"

namespace poe::sim {
namespace {

std::recursive_mutex g_mutex;
Controller g_controller;
SdkState g_sdk;
std::atomic<int> g_in_bus_call{0};
std::atomic<int> g_delay_us{0};

// The fault of the request whose reply is due, and the UART streams.
Fault g_pending;
bool g_reply_due = false;
Frame g_tx{};
int g_tx_len = 0;
std::deque<uint8_t> g_rx;   // bytes on the UART's receive line, oldest first
int g_rx_pos = 0;           // UART receives since the last request went out
std::deque<uint8_t> g_late; // a late reply, not on the line yet

// The line's clock, in microseconds: it moves on as the receives wait, by
// a UART receive's timeout (milliseconds) or the I2C read's, when nothing
// arrives sooner. Replies of a controller that answers late come by it.
uint64_t g_line_us = 0;
// The stand-in's I2C read waits this long for a whole reply.
constexpr uint64_t kI2cReadTimeoutUs = 100000;
struct TimedByte {
    uint64_t at_us;
    uint8_t byte;
};
struct TimedFrame {
    uint64_t at_us;
    Frame frame;
};
std::deque<TimedByte> g_rx_coming;   // UART reply bytes on their way
std::deque<TimedFrame> g_i2c_coming; // I2C replies on their way, oldest first

// Puts the UART bytes due by the line's clock on the receive line.
void take_arrived_bytes()
{
    while (!g_rx_coming.empty() && g_rx_coming.front().at_us <= g_line_us) {
        g_rx.push_back(g_rx_coming.front().byte);
        g_rx_coming.pop_front();
    }
}

// Marks a bus call for its duration and notes overlaps and calls made
// without the bus lock.
class BusCall {
  public:
    BusCall()
    {
        if (g_in_bus_call.fetch_add(1) != 0) {
            g_sdk.overlap = true;
        }
        if (!poe::host::lock_held_by_me(POE_LOCK_BUS)) {
            g_sdk.unlocked_call = true;
        }
        const int us = g_delay_us.load();
        if (us > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        }
    }
    ~BusCall()
    {
        g_in_bus_call.fetch_sub(1);
    }
    BusCall(const BusCall &) = delete;
    BusCall &operator=(const BusCall &) = delete;
};

void note_bring_up_call()
{
    if (!poe::host::lock_held_by_me(POE_LOCK_BUS)) {
        g_sdk.unlocked_bring_up = true;
    }
    if (g_sdk.during_bring_up) {
        g_sdk.during_bring_up();
    }
}

void run_after_send()
{
    if (g_sdk.after_send) {
        g_sdk.after_send();
    }
}

// Takes a whole request frame; returns the send result.
int32_t deliver(const Frame &request)
{
    g_pending = g_controller.take_request(request);
    g_reply_due = true;
    g_rx_pos = 0;
    if (g_pending.kind == FaultKind::kSendError) {
        g_reply_due = false;
        return g_pending.code;
    }
    return 0;
}

// Produces the reply of the pending request: 0, or the receive result.
int32_t collect(Frame &reply)
{
    if (!g_reply_due) {
        return kNoReplyCode;
    }
    g_reply_due = false;
    const bool answered = g_controller.reply(reply);
    if (g_pending.kind == FaultKind::kRecvError) {
        return g_pending.code;
    }
    return answered ? 0 : kNoReplyCode;
}

} // namespace

Controller &controller()
{
    return g_controller;
}

SdkState &sdk()
{
    return g_sdk;
}

void reset_all()
{
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    g_controller.reset();
    g_sdk = SdkState{};
    g_pending = Fault{};
    g_reply_due = false;
    g_tx_len = 0;
    g_rx.clear();
    g_rx_pos = 0;
    g_late.clear();
    g_delay_us = 0;
    g_line_us = 0;
    g_rx_coming.clear();
    g_i2c_coming.clear();
}

void register_i2c_device(uint32_t device_id)
{
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    g_sdk.i2c_registered = true;
    g_sdk.i2c_device_id = device_id;
}

void set_bus_call_delay_us(int us)
{
    g_delay_us = us;
}

} // namespace poe::sim

using namespace poe::sim;

extern "C" {

int32_t drv_i2c_dev_init(uint32_t unit, poe_sdk_i2c_dev_t *dev)
{
    (void)unit;
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    note_bring_up_call();
    g_sdk.i2c_record[0] = dev->device_id;
    for (int i = 1; i < 12; ++i) {
        g_sdk.i2c_record[i] = dev->word[i - 1];
    }
    if (g_sdk.dev_init_result != 0) {
        return g_sdk.dev_init_result;
    }
    g_sdk.i2c_registered = true;
    g_sdk.i2c_device_id = dev->device_id;
    return 0;
}

int32_t drv_i2c_write(uint32_t unit, uint32_t devId, uint32_t reg, uint8_t *data)
{
    (void)unit;
    (void)reg;
    BusCall call;
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ++g_sdk.i2c_writes;
    if (!g_sdk.i2c_registered || devId != g_sdk.i2c_device_id) {
        return kNoDeviceCode;
    }
    Frame f;
    for (int i = 0; i < POE_MCU_FRAME_LEN; ++i) {
        f.data[i] = data[i];
    }
    // Like the VM's stand-in, a write first drops what already waits.
    while (!g_i2c_coming.empty() && g_i2c_coming.front().at_us <= g_line_us) {
        g_i2c_coming.pop_front();
    }
    const int32_t rc = deliver(f);
    const uint64_t delay_us = g_controller.reply_delay_us();
    if (rc == 0 && delay_us > 0) {
        // The reply is made now and reaches the line later.
        Frame reply;
        if (collect(reply) == 0 && g_pending.kind != FaultKind::kLateReply) {
            g_i2c_coming.push_back(TimedFrame{g_line_us + delay_us, reply});
        }
    }
    run_after_send();
    return rc;
}

int32_t drv_i2c_read(uint32_t unit, uint32_t devId, uint32_t reg, uint8_t *data)
{
    (void)unit;
    (void)reg;
    BusCall call;
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ++g_sdk.i2c_reads;
    if (!g_sdk.i2c_registered || devId != g_sdk.i2c_device_id) {
        return kNoDeviceCode;
    }
    Frame reply;
    int32_t rc = 0;
    if (!g_reply_due && !g_i2c_coming.empty() &&
        g_i2c_coming.front().at_us <= g_line_us + kI2cReadTimeoutUs) {
        // A late controller's reply, to this request or an earlier one.
        g_line_us = std::max(g_line_us, g_i2c_coming.front().at_us);
        reply = g_i2c_coming.front().frame;
        g_i2c_coming.pop_front();
    } else {
        rc = collect(reply);
        // An I2C read is clocked by the host: a reply that is not ready when
        // it reads is lost, not kept for later.
        if (rc == 0 && g_pending.kind == FaultKind::kLateReply) {
            rc = kNoReplyCode;
        }
        if (rc != 0) {
            g_line_us += kI2cReadTimeoutUs;
        }
    }
    if (rc == 0) {
        // Stray bytes ahead of the reply fill the start of the read; the
        // rest of the reply is never read.
        const int stray = g_pending.kind == FaultKind::kStrayPrefix && g_pending.position > 0
                              ? g_pending.position
                              : 0;
        for (int i = 0; i < POE_MCU_FRAME_LEN; ++i) {
            data[i] = i < stray ? kStrayByteValue : reply.data[i - stray];
        }
    }
    return rc;
}

int32_t drv_uart_init(uint32_t unit)
{
    (void)unit;
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    note_bring_up_call();
    ++g_sdk.uart_init_calls;
    return g_sdk.uart_init_result;
}

int32_t drv_uart_baudrate_set(uint32_t unit, uint32_t baudrate)
{
    (void)unit;
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    note_bring_up_call();
    ++g_sdk.baudrate_calls;
    g_sdk.baudrate = baudrate;
    return g_sdk.baudrate_result;
}

int32_t drv_uart_putc(uint32_t unit, uint8_t c)
{
    (void)unit;
    BusCall call;
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ++g_sdk.uart_putcs;
    g_tx.data[g_tx_len++] = c;
    if (g_tx_len < POE_MCU_FRAME_LEN) {
        return 0;
    }
    g_tx_len = 0;
    const int32_t rc = deliver(g_tx);
    if (rc != 0) {
        return rc;
    }
    // A reply held back from the request before arrives now, after this
    // request went out and ahead of its own reply.
    for (uint8_t b : g_late) {
        g_rx.push_back(b);
    }
    g_late.clear();
    Frame reply;
    const int32_t got = collect(reply);
    // The reply streams back byte by byte onto what the line already holds;
    // a receive fault surfaces at its byte position.
    if (got == 0 || g_pending.kind == FaultKind::kRecvError) {
        const uint64_t delay_us = g_controller.reply_delay_us();
        const int prefix = g_pending.kind == FaultKind::kStrayPrefix ? g_pending.position : 0;
        if (delay_us > 0 && g_pending.kind != FaultKind::kLateReply) {
            // A controller that answers late: the bytes come by the line's clock.
            for (int i = 0; i < prefix; ++i) {
                g_rx_coming.push_back(TimedByte{g_line_us + delay_us, kStrayByteValue});
            }
            for (uint8_t b : reply.data) {
                g_rx_coming.push_back(TimedByte{g_line_us + delay_us, b});
            }
            if (g_pending.kind == FaultKind::kStrayByte) {
                g_rx_coming.push_back(TimedByte{g_line_us + delay_us, kStrayByteValue});
            }
        } else {
            std::deque<uint8_t> &to = g_pending.kind == FaultKind::kLateReply ? g_late : g_rx;
            for (int i = 0; i < prefix; ++i) {
                to.push_back(kStrayByteValue);
            }
            for (uint8_t b : reply.data) {
                to.push_back(b);
            }
            if (g_pending.kind == FaultKind::kStrayByte) {
                g_rx.push_back(kStrayByteValue);
            }
        }
    }
    run_after_send();
    return 0;
}

int32_t drv_uart_getc(uint32_t unit, uint8_t *c, uint32_t timeout)
{
    (void)unit;
    BusCall call;
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    ++g_sdk.uart_getcs;
    g_sdk.last_getc_timeout = timeout;
    take_arrived_bytes();
    const int pos = g_rx_pos++;
    const bool faulted =
        g_pending.kind == FaultKind::kUartByteMissing || g_pending.kind == FaultKind::kRecvError;
    if (faulted && pos == g_pending.position) {
        // From the faulted byte on, nothing more of the reply arrives.
        g_rx.clear();
        return g_pending.kind == FaultKind::kRecvError ? g_pending.code : kNoReplyCode;
    }
    const uint64_t wait_us = uint64_t{timeout} * 1000;
    if (g_rx.empty() && !g_rx_coming.empty() && g_rx_coming.front().at_us <= g_line_us + wait_us) {
        g_line_us = g_rx_coming.front().at_us;
        take_arrived_bytes();
    }
    if (g_rx.empty()) {
        g_line_us += wait_us;
        return kNoReplyCode;
    }
    *c = g_rx.front();
    g_rx.pop_front();
    return 0;
}

int32_t sdk_led_portLedEntitySwCtrlEnable_set(uint32_t unit, uint32_t port, uint32_t entity,
                                              uint32_t enable)
{
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    g_sdk.led_calls.push_back(LedCall{false, unit, port, entity, enable, 0});
    return 0;
}

int32_t sdk_led_portLedEntitySwCtrlMode_set(uint32_t unit, uint32_t port, uint32_t entity,
                                            uint32_t mode, uint32_t param)
{
    std::lock_guard<std::recursive_mutex> g(g_mutex);
    g_sdk.led_calls.push_back(LedCall{true, unit, port, entity, mode, param});
    return 0;
}

} // extern "C"
