// A model of the PoE controller MCU for the user-space build. It answers
// every request frame from its state, records every request and reply, checks
// the request checksum and applies a fault script, one fault per exchange.
#pragma once

#include <stdint.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "poe/poe_types.h"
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

    const std::vector<Exchange> &exchanges() const
    {
        return exchanges_;
    }
    std::vector<Frame> requests() const;
    void clear_records()
    {
        exchanges_.clear();
    }

  private:
    State state_;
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
