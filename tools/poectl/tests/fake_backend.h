// What poectl's tests share: a back end that records every request and
// answers through a responder that the test sets (by default as a driver
// whose operations all succeed and return nothing), and one run of poectl
// against it or against the back end its options name.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "backend.h"
#include "poectl.h"

namespace poectl::test {

struct Sent {
    uint32_t nr;
    poe_ioctl_req_t block;
    bool read_log;
};

class FakeBackend : public Backend {
  public:
    using Responder = std::function<void(uint32_t nr, Response &r)>;

    FakeBackend(std::vector<Sent> &sent, Responder responder)
        : sent_(sent), responder_(std::move(responder))
    {
    }
    Response issue(uint32_t nr, const poe_ioctl_req_t &block, bool read_log) override
    {
        sent_.push_back({nr, block, read_log});
        Response r;
        r.block = block;
        r.block.result = 0;
        if (responder_) {
            responder_(nr, r);
        }
        return r;
    }
    std::string describe() const override
    {
        return "fake";
    }
    bool read_only() const override
    {
        return read_only_open;
    }
    bool read_only_open = false;

  private:
    std::vector<Sent> &sent_;
    Responder responder_;
};

// One run of poectl: its exit status, its output and, against a fake back
// end, the requests it sent.
struct ToolRun {
    int rc = 0;
    std::string out;
    std::string err;
    std::vector<Sent> sent;
};

inline ToolRun run_fake(const std::vector<std::string> &args,
                        FakeBackend::Responder responder = nullptr)
{
    ToolRun r;
    std::ostringstream out;
    std::ostringstream err;
    r.rc = poectl::run(args, out, err, [&](const GlobalOptions &) {
        return std::make_unique<FakeBackend>(r.sent, responder);
    });
    r.out = out.str();
    r.err = err.str();
    return r;
}

// One run of poectl with the back end its options name (--sim: the
// in-process simulator).
inline ToolRun run_tool(const std::vector<std::string> &args)
{
    ToolRun r;
    std::ostringstream out;
    std::ostringstream err;
    r.rc = poectl::run(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// A command line split into its words at white space.
inline std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// A dispatcher line as the driver prints it.
inline kmsg::Message printed(const std::string &text)
{
    return kmsg::Message{false, text};
}
inline kmsg::Message tagged(const std::string &text)
{
    return kmsg::Message{true, text};
}

} // namespace poectl::test
