// Fuzz target: the control-device dispatcher, fed arbitrary command values
// and 516-byte request blocks, after registration and bring-up, against the
// simulated controller whose answers the input scripts per exchange: valid
// replies, corrupted ones (checksum, echo, refusals, replies about another
// port, the boot ROM) and silence.
//
// Input: a set-up byte (bit 0 UART, bits 1 to 3 the product, bits 4 to 6
// the controller's forced acknowledgement, bit 7 the requests come through a
// read-only open), then up to 16 requests, each:
//   command byte: below 40 the value 0xC0045200 + byte (0 and 40 are outside
//                 the commands), else four bytes of any value;
//   block length (two bytes, modulo 517) and that many bytes of the block,
//                 the rest zero;
//   fault count (low 3 bits; bit 3: the user copy fails) and per fault four
//                 bytes: kind, repeat, position, other port.
// Checked after every request: no lock held, no bus call overlapped or ran
// outside the bus lock, no more frames than the command's operation may
// make, a handler result the dispatcher can give, an unknown or refused
// command leaves the block as it came, a refused one sends nothing, and a
// block that cannot be written back gets no frame sent.
#include <string.h>

#include <memory>
#include <vector>

#include "driver/globals.h"
#include "fuzz/limits.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "poe/poe_ioctl.h"
#include "poe/poe_read.h"
#include "poe/poe_ops.h"
#include "sim/sdk_stub.h"

namespace {

using poe::sim::Fault;
using poe::sim::FaultKind;

struct Input {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    bool empty() const
    {
        return pos >= size;
    }
    uint8_t byte()
    {
        return pos < size ? data[pos++] : 0;
    }
};

constexpr uint32_t kProducts[8] = {0, 3, 5, 6, 16, 17, 19, 42};
constexpr int kMaxRequests = 16;

long ioctl(uint32_t cmd, poe_ioctl_req_t *block, int writable = 1)
{
    return poe_ioctl(nullptr, cmd, reinterpret_cast<unsigned long>(block), writable);
}

void check_bus()
{
    for (int id = 0; id < POE_LOCK_COUNT; ++id) {
        if (poe::host::lock_held(id)) {
            __builtin_trap();
        }
    }
    if (poe::sim::sdk().overlap || poe::sim::sdk().unlocked_call) {
        __builtin_trap();
    }
}

void bring_up(uint32_t product, bool uart)
{
    auto b = std::make_unique<poe_ioctl_req_t>();
    if (ioctl(POE_IOC_REGISTER, b.get()) != 0) {
        __builtin_trap();
    }
    *b = poe_ioctl_req_t{};
    b->args[0] = product;
    b->args[1] = uart ? 0 : 1;
    b->args[2] = 0x3C;
    (void)ioctl(POE_IOC_SMI_INIT, b.get());
    *b = poe_ioctl_req_t{};
    b->args[0] = product;
    (void)ioctl(POE_IOC_INIT, b.get());
    check_bus();
}

FaultKind kind_of(uint8_t b)
{
    constexpr FaultKind kKinds[] = {
        FaultKind::kNone,          FaultKind::kSendError,       FaultKind::kRecvError,
        FaultKind::kNoReply,       FaultKind::kBadChecksum,     FaultKind::kWrongCommand,
        FaultKind::kWrongSequence, FaultKind::kUartByteMissing, FaultKind::kRefusePort,
        FaultKind::kNamePort,      FaultKind::kBootRom,
    };
    return kKinds[b % (sizeof(kKinds) / sizeof(kKinds[0]))];
}

void one_request(Input &in, bool read_only)
{
    const uint8_t c = in.byte();
    uint32_t cmd = POE_IOCTL_BASE + c;
    if (c >= 40) {
        cmd = 0;
        for (int i = 0; i < 4; ++i) {
            cmd = (cmd << 8) | in.byte();
        }
    }
    // The block on the heap, exactly its size: ASan sees any access past it.
    // A read-family value names its block's size itself.
    const bool family = _IOC_TYPE(cmd) == POE_READ_TYPE;
    const size_t named = (cmd >> 16) & 0x3FFFu;
    const size_t block_size = !family ? sizeof(poe_ioctl_req_t) : named > 0 ? named : 1;
    const auto block = std::make_unique<uint8_t[]>(block_size);
    size_t len = (static_cast<size_t>(in.byte()) << 8 | in.byte()) % (block_size + 1);
    len = len < in.size - in.pos ? len : in.size - in.pos;
    memcpy(block.get(), in.data + in.pos, len);
    in.pos += len;
    const uint8_t faults = in.byte();
    for (int i = 0; i < (faults & 7); ++i) {
        Fault f{kind_of(in.byte())};
        const int repeat = 1 + in.byte() % poe::fuzz::kTries;
        f.position = in.byte() % 64;
        f.other = in.byte() % 64;
        f.code = -5 - f.position;
        poe::sim::controller().fault_next(f, repeat);
    }
    const auto addr = reinterpret_cast<unsigned long>(block.get());
    const bool write_fault = (faults & 8) != 0 && ((faults >> 4) & 1) != 0;
    if ((faults & 8) != 0) {
        const unsigned long at = addr + (faults >> 4) * 32;
        ((faults >> 4) & 1) != 0 ? poe::host::fail_user_write_at(at)
                                 : poe::host::fail_user_read_at(at);
    }

    const std::vector<uint8_t> before(block.get(), block.get() + block_size);
    const long rc = poe_ioctl(nullptr, cmd, addr, read_only ? 0 : 1);
    check_bus();
    if (rc != 0 && rc != -14 && rc != -25 && rc != -12 && rc != POE_MAPPER_ERR_FAILED &&
        !(rc == -1 && read_only)) {
        __builtin_trap();
    }
    if ((rc == -25 || rc == -1) && memcmp(before.data(), block.get(), block_size) != 0) {
        __builtin_trap();
    }
    // A read-family command runs the operation of its 'R' counterpart.
    constexpr uint32_t kFamilyCounterpart[POE_RD_NR_LAST + 1] = {0,  0,  27, 28, 29,
                                                                 30, 34, 39, 10, 37};
    const uint32_t family_nr = cmd & 0xFFu;
    const uint32_t nr = !family                       ? cmd - POE_IOCTL_BASE
                        : family_nr <= POE_RD_NR_LAST ? kFamilyCounterpart[family_nr]
                                                      : 0;
    const int slot =
        nr >= POE_IOCTL_FIRST && nr <= POE_IOCTL_LAST ? poe::fuzz::slot_of_command(nr) : -1;
    const long frames = static_cast<long>(poe::sim::controller().exchanges().size());
    const long allowed = slot < 0 ? 0 : poe::fuzz::kMaxExchanges[slot] * poe::fuzz::kTries;
    if (frames > allowed || ((rc == -1 || write_fault) && frames != 0)) {
        __builtin_trap();
    }
    poe::sim::controller().clear_faults();
    poe::sim::controller().clear_records();
    poe::host::fail_user_read_at(0);
    poe::host::fail_user_write_at(0);
    poe::host::clear_log();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    poe::reset_globals();
    poe::host::reset();
    poe::sim::reset_all();
    if (custom_poe_mapper_module_init() != 0) {
        __builtin_trap();
    }
    const uint8_t setup = in.byte();
    bring_up(kProducts[(setup >> 1) & 7], (setup & 1) != 0);
    poe::sim::controller().state().system.forced_ack = (setup >> 4) & 7;
    poe::sim::controller().clear_records();
    poe::host::clear_log();
    for (int i = 0; i < kMaxRequests && !in.empty(); ++i) {
        one_request(in, (setup & 0x80) != 0);
    }
    custom_poe_mapper_module_exit();
    if (poe::host::live_allocations() != 0) {
        __builtin_trap(); // a request's scratch or the device record leaked
    }
    return 0;
}
