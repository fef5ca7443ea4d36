// Frame level of the simulated MCU: echo, checksum, records and faults.
#include "sim/simulator.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <sstream>
#include <utility>

namespace poe::sim {

Controller::Controller()
{
    reset();
}

void Controller::reset()
{
    state_ = State{};
    script_.clear();
    always_ = Fault{};
    exchanges_.clear();
    exchange_count_ = 0;
    checksum_errors_ = 0;
    record_limit_ = 0;
    now_us_ = 0;
    exchange_time_us_ = 0;
    wire_busy_us_ = 0;
    reply_delay_us_ = 0;
    events_.clear();
}

void Controller::advance_us(uint64_t us)
{
    const uint64_t until = now_us_ + us;
    while (!events_.empty() && events_.begin()->first <= until) {
        const Event event = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        now_us_ = std::max(now_us_, event.at_us);
        apply_event(state_, event);
    }
    now_us_ = until;
}

void Controller::schedule(const Event &event)
{
    // A scenario lists its events mostly in time order: the end is then the
    // place, found at once.
    events_.emplace_hint(events_.end(), event.at_us, event);
}

uint64_t Controller::next_event_us() const
{
    return events_.empty() ? kNever : events_.begin()->first;
}

void Controller::fault_next(const Fault &fault, int count)
{
    for (int i = 0; i < count; ++i) {
        script_.push_back(fault);
    }
}

void Controller::fault_always(const Fault &fault)
{
    always_ = fault;
}

void Controller::clear_faults()
{
    script_.clear();
    always_ = Fault{};
}

Fault Controller::take_request(const Frame &request)
{
    advance_us(exchange_time_us_);
    wire_busy_us_ += exchange_time_us_;
    Exchange ex;
    ex.request = request;
    uint32_t sum = 0;
    for (int i = 0; i < 11; ++i) {
        sum += request.data[i];
    }
    ex.request_checksum_ok = (sum & 0xFFu) == request.data[11];
    if (!script_.empty()) {
        ex.fault = script_.front();
        script_.pop_front();
    } else {
        ex.fault = always_;
    }
    // The oldest records go in one step once twice the limit is reached:
    // each exchange then costs one move on average, and reply() still
    // finds the one just taken at the back.
    if (record_limit_ != 0 && exchanges_.size() >= 2 * record_limit_) {
        exchanges_.erase(exchanges_.begin(),
                         exchanges_.begin() +
                             static_cast<std::ptrdiff_t>(exchanges_.size() - record_limit_ + 1));
    }
    exchanges_.push_back(ex);
    ++exchange_count_;
    checksum_errors_ += ex.request_checksum_ok ? 0 : 1;
    return ex.fault;
}

bool Controller::reply(Frame &out)
{
    if (exchanges_.empty()) {
        return false;
    }
    Exchange &ex = exchanges_.back();
    const FaultKind kind = ex.fault.kind;
    // A request with a wrong checksum is ignored like noise on the line.
    if (kind == FaultKind::kSendError || kind == FaultKind::kNoReply || !ex.request_checksum_ok ||
        state_.silent) {
        return false;
    }
    Frame r;
    for (auto &b : r.data) {
        b = 0x00;
    }
    r.data[0] = ex.request.data[0];
    r.data[1] = ex.request.data[1];
    // The power model decides on what a test seeded before the request, and
    // again on what the request changed, so the next reading shows it.
    manage_power(state_);
    answer(state_, ex.request, r, ex.fault);
    manage_power(state_);
    stamp_checksum(r);
    if (kind == FaultKind::kBadChecksum) {
        r.data[11] = static_cast<uint8_t>(r.data[11] + 1);
    } else if (kind == FaultKind::kWrongCommand) {
        r.data[0] = static_cast<uint8_t>(r.data[0] ^ 0x80);
        stamp_checksum(r);
    } else if (kind == FaultKind::kWrongSequence) {
        r.data[1] = static_cast<uint8_t>(r.data[1] + 1);
        stamp_checksum(r);
    }
    ex.answered = true;
    ex.reply = r;
    out = r;
    return true;
}

std::vector<Frame> Controller::requests() const
{
    std::vector<Frame> out;
    out.reserve(exchanges_.size());
    for (const auto &ex : exchanges_) {
        out.push_back(ex.request);
    }
    return out;
}

bool answer(State &state, const Frame &request, Frame &reply, const Fault &fault)
{
    return answer_system(state, request, reply, fault) ||
           answer_led(state, request, reply, fault) ||
           answer_port_config(state, request, reply, fault) ||
           answer_port_status(state, request, reply, fault);
}

void stamp_checksum(Frame &f)
{
    uint32_t sum = 0;
    for (int i = 0; i < 11; ++i) {
        sum += f.data[i];
    }
    f.data[11] = static_cast<uint8_t>(sum & 0xFFu);
}

std::string hex(const Frame &f)
{
    std::string out;
    char buf[4];
    for (int i = 0; i < POE_MCU_FRAME_LEN; ++i) {
        std::snprintf(buf, sizeof(buf), "%02X", f.data[i]);
        if (i != 0) {
            out += ' ';
        }
        out += buf;
    }
    return out;
}

Frame frame_from_hex(const std::string &text)
{
    Frame f{};
    std::istringstream in(text);
    for (int i = 0; i < POE_MCU_FRAME_LEN; ++i) {
        unsigned v = 0;
        in >> std::hex >> v;
        f.data[i] = static_cast<uint8_t>(v);
    }
    return f;
}

} // namespace poe::sim
