// Issuing one request and judging what came back.
#include "session.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

#include "poe/poe_read.h"

#include "names.h"

namespace poectl {
namespace {

// The driver's answer to a command that changes anything, issued on a file
// opened without write access.
constexpr long kEperm = 1;

std::string hex_word(uint32_t w)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08x", w);
    return buf;
}

// "W4=0x0000003f W8=0x00000000 ..." up to the last non-zero word, at least W4.
std::string words_text(const poe_ioctl_req_t &b)
{
    // Starting at 0 keeps W4 in the text even when the whole block is zero.
    int last = 0;
    for (int i = 0; i < POE_IOCTL_ARG_WORDS; ++i) {
        if (b.args[i] != 0) {
            last = i;
        }
    }
    std::string out;
    for (int i = 0; i <= last; ++i) {
        if (!out.empty()) {
            out += ' ';
        }
        out += 'W';
        // The label is 4 + 4 * i: args[0] prints as W4 and args[2] as W12. Zero words before the
        // last non-zero one are printed too, so the labels run without gaps.
        out += std::to_string(4 + 4 * i);
        out += '=';
        out += hex_word(b.args[i]);
    }
    return out;
}

} // namespace

std::string Outcome::text() const
{
    return ran ? status_text(status) : error;
}

const PortName *port_name(const Options &o, unsigned port)
{
    return find_port_name(o.port_names, port);
}

Session Session::dry_run() const
{
    // A stream without a buffer discards what is written to it. It is static because a Session
    // keeps references to its streams, and the returned session outlives this call.
    static std::ostream nowhere(nullptr);
    Session dry(opener_, options_, nowhere, nowhere);
    dry.dry_ = true;
    dry.shared_ = shared_;
    return dry;
}

Session Session::writing_to(std::ostream &out) const
{
    // The new session starts with an empty first_, so what it sends does not show up in this
    // session's first_sent().
    Session other(opener_, options_, out, err_);
    other.dry_ = dry_;
    other.shared_ = shared_;
    return other;
}

Session Session::with_options(const Options &options, std::ostream &out) const
{
    Session other(opener_, options, out, err_);
    other.dry_ = dry_;
    // Sharing the pointer, not its content, lets a source chosen through either session serve
    // both, even when it is chosen after this call.
    other.shared_ = shared_;
    return other;
}

Outcome Session::read(uint32_t cmd, void *block, size_t size)
{
    // This comes before opener_ is called, so a dry run neither opens the back end nor touches the
    // caller's block.
    if (dry_) {
        throw DryRunStop{};
    }
    note_sent({true, cmd & 0xFFu});
    Outcome o = read_unrecorded(cmd, block, size);
    o.sent = {true, cmd & 0xFFu};
    return o;
}

Outcome Session::read_unrecorded(uint32_t cmd, void *block, size_t size)
{
    const int32_t not_run = kResultNotRun;
    // The block is untyped, hence memcpy; size must cover at least this four-byte word.
    std::memcpy(block, &not_run, sizeof(not_run));
    Backend &backend = opener_();
    if (options_.verbose) {
        char value[16];
        std::snprintf(value, sizeof(value), "0x%08x", cmd);
        err_ << "poectl: -> read " << (cmd & 0xFFu) << " " << value << " (" << size
             << "-byte block)\n";
    }
    Outcome o;
    o.resp.handler = backend.read(cmd, block, size);
    int32_t result = 0;
    std::memcpy(&result, block, sizeof(result));
    if (options_.verbose) {
        err_ << "poectl: <- handler " << o.resp.handler << ", result word "
             << (result == kResultNotRun ? std::string("unchanged") : std::to_string(result))
             << "\n";
    }
    // A reading with no operations table registered: ENODEV, or the block
    // untouched from a driver of the family's first version.
    if (o.resp.handler == -ENODEV || (o.resp.handler == 0 && result == kResultNotRun)) {
        o.error = "the driver ran no operation for read command " + std::to_string(cmd & 0xFFu) +
                  ": its operations table is empty (issue `poectl register` first)";
        return o;
    }
    // With any other handler error the result word is not judged: ran stays false and text() gives
    // the error.
    if (o.resp.handler != 0) {
        o.error = "the driver refused the request: " + handler_text(o.resp.handler);
        return o;
    }
    // ran says that an operation ran, not that it succeeded; its own verdict is in status.
    o.ran = true;
    o.status = result;
    return o;
}

const readings::Source &Session::source()
{
    // Opening the back end may run a scenario's start-up commands, which
    // choose the source first.
    (void)opener_();
    // Null means not chosen yet. The zeroed block leaves interface_version at 0 if the driver does
    // not fill it in, and that selects the kernel log, as a failed query does. The choice is then
    // kept, so the query is not repeated.
    if (shared_->source == nullptr) {
        // The session's own question, not a command's request.
        poe_rd_version_t v{};
        const Outcome o = read_unrecorded(POE_RD_IOC_VERSION, &v, sizeof(v));
        shared_->source =
            o.ok() && v.interface_version >= 1 ? &readings::read_family() : &readings::kernel_log();
    }
    return *shared_->source;
}

readings::Readings Session::readings()
{
    if (dry_) {
        throw DryRunStop{};
    }
    return readings::Readings(*this, source());
}

Outcome Session::request(uint32_t nr, const poe_ioctl_req_t &block, bool read_log)
{
    if (dry_) {
        throw DryRunStop{};
    }
    // The preset goes into a copy, so the caller's block stays as it was; the answer is judged
    // from o.resp.block.
    poe_ioctl_req_t sent = block;
    sent.result = kResultNotRun;
    Backend &backend = opener_();
    // -v shows the driver's lines of each request, which only the kernel
    // log has: with the read family nothing opens the log.
    const bool want_log = read_log || (options_.verbose && &source() == &readings::kernel_log());
    note_sent({false, nr});
    if (options_.verbose) {
        err_ << "poectl: -> " << nr << " " << ioctl_name(nr) << " " << words_text(sent) << "\n";
    }
    Outcome o;
    o.sent = {false, nr};
    o.resp = backend.issue(nr, sent, want_log);
    if (options_.verbose) {
        for (const kmsg::Message &m : o.resp.log) {
            std::string text = m.text;
            // Trailing line breaks are cut because the output line below adds its own.
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.pop_back();
            }
            err_ << "poectl:    log: " << text << "\n";
        }
        err_ << "poectl: <- handler " << o.resp.handler << ", result word "
             << (o.resp.block.result == kResultNotRun ? std::string("unchanged")
                                                      : std::to_string(o.resp.block.result))
             << "\n";
    }
    // Both conditions are needed: the same answer from a back end that is not read-only is
    // reported below as an ordinary refusal. This case leaves as an exception, not as an Outcome.
    if (o.resp.handler == -kEperm && backend.read_only()) {
        throw BackendError("the control device is open read-only; this command needs write access");
    }
    if (o.resp.handler != 0) {
        o.error = "the driver refused the request: " + handler_text(o.resp.handler);
        return o;
    }
    // The handler reported success but the preset came back, so no status was written. This has to
    // be tested before the word is taken as a status.
    if (o.resp.block.result == kResultNotRun) {
        o.error = "the driver ran no operation for command " + std::to_string(nr) +
                  ": its operations table is empty (issue `poectl register` first) or it has "
                  "no such operation";
        return o;
    }
    o.ran = true;
    o.status = o.resp.block.result;
    return o;
}

} // namespace poectl
