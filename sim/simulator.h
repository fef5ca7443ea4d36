// A model of the PoE controller MCU for the user-space build. It answers
// every request frame from its state, records every request and reply, checks
// the request checksum and applies a fault script, one fault per exchange.
#pragma once

#include <stdint.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "poe/poe_types.h"
#include "sim/power.h"
#include "sim/state.h"

namespace poe::sim {

using Frame = poe_mcu_frame_t;

enum class FaultKind : uint8_t {
    kNone,
    kSendError,       // the send driver call returns code
    kRecvError,       // the receive driver call returns code (the request was taken)
    kNoReply,         // the MCU stays silent: the receive fails
    kBadChecksum,     // reply byte 11 is off by one
    kWrongCommand,    // reply byte 0 does not echo the request
    kWrongSequence,   // reply byte 1 does not echo the request
    kUartByteMissing, // over the UART, reply byte at position is never received
    kRefusePort,      // the model refuses the setting of port (or the request);
                      // code, when not 0, is the status byte sent instead of 1
    kNamePort,        // the model's reply names port other than the one asked
    kBootRom,         // the controller answers from its boot ROM
    kStrayByte,       // over the UART, one byte (kStrayByteValue) follows the reply
    kLateReply,       // over the UART, the reply arrives only after the next
                      // request, ahead of that request's reply; over I2C it is lost
    kStrayPrefix,     // position bytes (kStrayByteValue) come ahead of the reply:
                      // a 12-byte read takes them and the reply's start
};

// The byte a kStrayByte fault puts on the line after the reply: a line
// held low for a character reads as 0x00.
inline constexpr uint8_t kStrayByteValue = 0x00;

struct Fault {
    FaultKind kind = FaultKind::kNone;
    int32_t code = 0; // driver result for send and receive errors; refusal byte
    int position = 0; // byte position, or port number for the port faults
    int other = 0;    // the port a kNamePort reply names instead
};

// Result of a receive that failed because nothing answered.
inline constexpr int32_t kNoReplyCode = -110;
// Result of a transfer to a device id that is not registered.
inline constexpr int32_t kNoDeviceCode = -6;

// The time one I2C exchange holds the bus at bus_hz: a write of the request
// and a read of the reply, each an address byte and 12 data bytes at 9
// clocks a byte (8 bits and the acknowledgement) between a start and a stop
// (2.38 ms at 100 kHz).
constexpr uint64_t i2c_exchange_time_us(uint32_t bus_hz)
{
    constexpr uint64_t kClocksPerExchange = 2 * (1 + POE_MCU_FRAME_LEN) * 9 + 4;
    return (kClocksPerExchange * 1000000u + bus_hz - 1) / bus_hz;
}

struct Exchange {
    Frame request{};
    bool request_checksum_ok = true;
    bool answered = false; // a reply frame was produced
    Frame reply{};
    Fault fault;
};

class Controller {
  public:
    Controller();
    // Back to power-on: default state, no records, no faults.
    void reset();

    State &state()
    {
        return state_;
    }

    // Queues fault for the next count exchanges after those already queued.
    void fault_next(const Fault &fault, int count = 1);
    // Applies fault to every exchange once the queue is empty.
    void fault_always(const Fault &fault);
    void clear_faults();

    // Takes one request frame; returns the fault that applies to it.
    Fault take_request(const Frame &request);
    // Builds the reply to the last request taken; false when none.
    bool reply(Frame &out);

    // The simulator's clock, in microseconds since power-on. It moves only
    // when a caller advances it or when an exchange takes wire time, so a
    // test or a monitor plays minutes of scripted events at once.
    uint64_t now_us() const
    {
        return now_us_;
    }
    // Moves the clock on by us, playing every scheduled event that falls due
    // on the way, in time order.
    void advance_us(uint64_t us);
    // Schedules event at its time (events of the same time keep their
    // order); one already due is played by the next advance or exchange.
    void schedule(const Event &event);
    // The time of the next scheduled event; kNever when none is left.
    static constexpr uint64_t kNever = UINT64_MAX;
    uint64_t next_event_us() const;
    // The wire time of each exchange (0 at power-on): every request moves
    // the clock on by it, and the time adds up in wire_busy_us().
    void set_exchange_time_us(uint64_t us)
    {
        exchange_time_us_ = us;
    }
    uint64_t wire_busy_us() const
    {
        return wire_busy_us_;
    }

    // The time from a request to its reply on the line (0 at power-on: at
    // once), as an MCU that answers late. Past the host's receive timeout
    // the reply still comes, and finds the host in a later try or a later
    // exchange. The line's own clock measures it, apart from the clock
    // above: the stand-in SDK's (its receive timeouts) or the real one.
    void set_reply_delay_us(uint64_t us)
    {
        reply_delay_us_ = us;
    }
    uint64_t reply_delay_us() const
    {
        return reply_delay_us_;
    }

    // The exchanges since power-on or the last clear_records, oldest first;
    // with a record limit, only the latest (at least limit of them).
    const std::vector<Exchange> &exchanges() const
    {
        return exchanges_;
    }
    // How many exchanges there were since power-on or the last
    // clear_records, and how many of their requests had a wrong checksum,
    // counted whole whatever the record limit dropped.
    uint64_t exchange_count() const
    {
        return exchange_count_;
    }
    uint64_t checksum_errors() const
    {
        return checksum_errors_;
    }
    std::vector<Frame> requests() const;
    void clear_records()
    {
        exchanges_.clear();
        exchange_count_ = 0;
        checksum_errors_ = 0;
    }
    // Keeps at least the latest limit exchanges and at most twice as many,
    // so that a controller that runs for hours (a monitor on the simulator)
    // holds a bounded record; 0 (at power-on) keeps every exchange, as a
    // test that reads the record whole needs.
    void set_record_limit(size_t limit)
    {
        record_limit_ = limit;
    }

  private:
    State state_;
    size_t record_limit_ = 0;
    uint64_t exchange_count_ = 0;
    uint64_t checksum_errors_ = 0;
    uint64_t now_us_ = 0;
    uint64_t exchange_time_us_ = 0;
    uint64_t wire_busy_us_ = 0;
    uint64_t reply_delay_us_ = 0;
    // By time; events of the same time in the order they were scheduled (a
    // multimap inserts an equal key after those it holds). A scenario holds
    // tens of thousands of events in any order: each is placed and taken
    // off the front in logarithmic time, where a sorted vector moved them
    // all.
    std::multimap<uint64_t, Event> events_;
    std::deque<Fault> script_;
    Fault always_;
    std::vector<Exchange> exchanges_;
};

// The model: fills reply data for a request from the state. The frame-level
// echo, checksum and faults are applied around it. Returns false for a
// command the model does not know (answered with an echo and 0x00 data).
bool answer(State &state, const Frame &request, Frame &reply, const Fault &fault);

// Subsystem parts of the model, tried in this order.
bool answer_system(State &state, const Frame &request, Frame &reply, const Fault &fault);
bool answer_led(State &state, const Frame &request, Frame &reply, const Fault &fault);
bool answer_port_config(State &state, const Frame &request, Frame &reply, const Fault &fault);
bool answer_port_status(State &state, const Frame &request, Frame &reply, const Fault &fault);

// Stamps byte 11 with the sum of bytes 0 to 10.
void stamp_checksum(Frame &f);
// "20 00 FF ..." in upper-case hex.
std::string hex(const Frame &f);
Frame frame_from_hex(const std::string &text);

} // namespace poe::sim
