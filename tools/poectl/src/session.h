// One run of poectl: the options, the output streams and the back end,
// opened when the first request is issued (so that input is checked before
// anything is opened or sent).
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "backend.h"
#include "json.h"
#include "outcome.h"
#include "poe_conf.h"
#include "readings.h"

namespace poectl {

// Placed in the result word before every request: a table command whose
// slot is empty returns the block as it came, so a result word still holding
// this value means that no operation ran.
inline constexpr int32_t kResultNotRun = 0x5EED5EED;

struct Options {
    bool json = false;
    // With json: every document on one line (JSON Lines), for a run that
    // streams, as one holding monitor does.
    bool json_lines = false;
    bool verbose = false;
    // The back end is the simulator (--sim): its clock is the simulator's.
    bool simulated = false;
    uint32_t product = 9;
    unsigned port_count = 48;
    unsigned width = 80; // columns of the help texts
    // The names poe.conf gives the ports, shown beside their numbers.
    std::vector<PortName> port_names;
};

// The name line of a port in the options, or nullptr.
const PortName *port_name(const Options &o, unsigned port);

// Thrown by a dry-run session at the first request: the command's
// arguments were all accepted.
struct DryRunStop {};

class Session {
  public:
    using Opener = std::function<Backend &()>;

    Session(Opener opener, const Options &options, std::ostream &out, std::ostream &err)
        : opener_(std::move(opener)), options_(options), out_(out), err_(err)
    {
    }

    const Options &options() const
    {
        return options_;
    }
    std::ostream &out()
    {
        return out_;
    }
    std::ostream &err()
    {
        return err_;
    }

    // Issues command nr with block (the result word is preset by this call).
    // A dry-run session throws DryRunStop instead.
    Outcome request(uint32_t nr, const poe_ioctl_req_t &block, bool read_log = false);

    // Issues read-family command value cmd on the size bytes at block, whose
    // first word is the result word (preset by this call, like request's).
    // A dry-run session throws DryRunStop instead.
    Outcome read(uint32_t cmd, void *block, size_t size);
    // The readings through the session's source: the read family when the
    // driver answers its version query, else the kernel log. Chosen at the
    // first call and kept by every copy of the session. A dry-run session
    // throws DryRunStop instead.
    readings::Readings readings();

    // The first request sent since begin_command, which --json names.
    void begin_command()
    {
        first_.reset();
    }
    const std::optional<SentRequest> &first_sent() const
    {
        return first_;
    }

    // The back end, opened now if it was not yet.
    Backend &backend()
    {
        return opener_();
    }

    // A session that checks commands without sending anything or printing.
    Session dry_run() const;
    // The same session printing to out instead.
    Session writing_to(std::ostream &out) const;
    // A session of other options on the same back end and readings source:
    // the start-up commands of a scenario.
    Session with_options(const Options &options, std::ostream &out) const;
    bool is_dry_run() const
    {
        return dry_;
    }
    // read, but not the request --json names for the command: a reading
    // taken around the command (--frames' exchange counts).
    Outcome read_aside(uint32_t cmd, void *block, size_t size)
    {
        if (dry_) {
            throw DryRunStop{};
        }
        return read_unrecorded(cmd, block, size);
    }

  private:
    Opener opener_;
    Options options_;
    std::ostream &out_;
    std::ostream &err_;
    // What the copies of one session share: the readings source.
    struct Shared {
        const readings::Source *source = nullptr; // not chosen yet
    };

    const readings::Source &source();
    void note_sent(SentRequest sent)
    {
        if (!first_) {
            first_ = sent;
        }
    }
    Outcome read_unrecorded(uint32_t cmd, void *block, size_t size);

    bool dry_ = false;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::optional<SentRequest> first_;
};

} // namespace poectl
