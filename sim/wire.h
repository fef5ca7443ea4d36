// The simulated MCU on a byte stream, as the separate simulator program
// serves it to a VM: the MCU link carries raw 12-byte request frames in and
// raw 12-byte replies out, with nothing added; a text control line lets the
// test in the VM script faults and read or seed the controller's state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/simulator.h"

namespace poe::sim {

// The MCU's end of the link. Bytes are gathered into 12-byte requests; each
// request goes to the controller model and its reply comes back as the MCU
// would put it on the line. A fault plays out as the line shows it: no
// reply (also for a send or receive error of the SDK driver, which the far
// end cannot cause), a reply cut before byte N, a reply with a bad
// checksum or echo, a reply followed by a stray byte or preceded by some,
// or a reply held back until the next request has come in.
class WireLink {
  public:
    // A request whose bytes stop arriving for this long is dropped, so that
    // a host that gave up half-way is back in step with the next request.
    // It must stay below the host's shortest wait before it sends again
    // (the 100 ms of an I2C read). It was 20 ms; a guest under QEMU's
    // emulation on a busy 2-core host was seen to pause that long inside
    // one request, when the host scheduled its CPU thread away, and such a
    // request was dropped and counted as garbled.
    static constexpr uint64_t kResyncGapUs = 60000;

    explicit WireLink(Controller &controller) : controller_(controller) {}

    // Takes the bytes received at now_us (a monotonic clock) and appends
    // the bytes to send back to out.
    void receive(const uint8_t *data, size_t len, uint64_t now_us, std::vector<uint8_t> &out);

    // Appends the held-back bytes of a controller that answers late
    // (Controller::reply_delay_us) whose time has come by now_us.
    void due(uint64_t now_us, std::vector<uint8_t> &out);
    // When the next held-back byte is due; Controller::kNever when none.
    uint64_t next_due_us() const;

    // Partial requests dropped after a gap.
    uint32_t resyncs() const
    {
        return resyncs_;
    }

  private:
    void take_frame(uint64_t now_us, std::vector<uint8_t> &out);
    struct Held {
        uint64_t due_us;
        std::vector<uint8_t> bytes;
    };

    Controller &controller_;
    Frame partial_{};
    int have_ = 0;
    uint64_t last_us_ = 0;
    uint32_t resyncs_ = 0;
    std::vector<uint8_t> late_; // a held-back reply
    std::vector<Held> delayed_; // replies of a late controller, in due order
};

// Runs one line of the control protocol and returns its one-line answer
// (without the line end): "ok", a value, or "error <why>". The commands:
//   ping                          pong
//   reset                         controller back to power-on, reset bit set
//   count                         number of exchanges so far
//   last [k]                      k-th last exchange: "<request> | <reply or ->"
//                                 (of those the record still keeps)
//   checksum-errors               requests taken with a wrong checksum
//   fault <kind> [code=N] [pos=N] [other=N] [count=N]   queue a fault
//   fault-always <kind> [...]     fault every exchange once the queue is empty
//   clear-faults
//   get <field> [port]            a state value; set <field> [port] <value>
//   fields                        the field names
//   time                          the simulator's clock, in ms since power-on
//   advance <ms>                  moves the clock on, playing scheduled events
//   reply-delay <ms>              every reply from now on reaches the line this
//                                 long after its request (0: at once)
// Fault kinds: send-error recv-error no-reply bad-checksum wrong-command
// wrong-sequence uart-byte-missing refuse-port name-port boot-rom stray-byte
// late-reply stray-prefix (pos=N: N stray bytes ahead of the reply).
std::string control(Controller &controller, const WireLink &link, const std::string &line);

} // namespace poe::sim
