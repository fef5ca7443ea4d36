// Fuzz target: the MCU exchange and every table operation against an MCU
// whose replies, driver results and UART bytes are the fuzz input.
//
// Input: a flags byte (bit 0 UART, bit 1 run an operation instead of a bare
// exchange, bits 2 to 4 the log threshold, bit 5 frame dumps), a product
// byte (bit 0: 48 ports, the rest the product identifier), then the
// arguments, then the MCU's stream (fuzz/fuzz_sdk.cpp).
//
// Checked after every call: the bus lock and the driver's other locks are
// free, every frame went out with its checksum under the bus lock, the call
// made no more tries than its exchanges allow, an accepted reply really
// echoes its request, and no entry of a caller's array outside the selected
// ports changed (ASan catches writes past an array's end: every array is its
// own allocation of exactly the size the interface gives).
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "driver/globals.h"
#include "fuzz/fuzz_sdk.h"
#include "fuzz/limits.h"
#include "mcu/exchange.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "poe/poe_ops.h"

namespace {

using poe::fuzz::sdk_take;

constexpr uint8_t kPattern = 0xA5;

uint32_t take32()
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 8) | sdk_take();
    }
    return v;
}

// A byte-list value: mostly a byte, sometimes one that ends the list.
uint32_t list_value(uint8_t b)
{
    if (b < 0xF8) {
        return b;
    }
    return b == 0xFF ? poe::kListEnd : 0x100u + b;
}

void check_locks()
{
    for (int id = 0; id < POE_LOCK_COUNT; ++id) {
        if (poe::host::lock_held(id)) {
            __builtin_trap(); // a lock left held
        }
    }
    if (poe::fuzz::sdk_misuse_seen()) {
        __builtin_trap(); // a bad request checksum or a bus call outside the lock
    }
}

void check_frames(int slot)
{
    if (poe::fuzz::sdk_frames_sent() > poe::fuzz::kMaxExchanges[slot] * poe::fuzz::kTries) {
        __builtin_trap();
    }
}

void run_exchange()
{
    const uint32_t command = sdk_take();
    const bool with_reply = (sdk_take() & 1) == 0;
    // Exactly ten values, on the heap: a read past the tenth is caught.
    auto list = std::make_unique<uint32_t[]>(poe::kMaxListValues);
    for (int i = 0; i < poe::kMaxListValues; ++i) {
        list[i] = list_value(sdk_take());
    }
    auto reply = std::make_unique<poe_mcu_frame_t>();
    poe::fuzz::sdk_count_from_here();
    const int32_t rc = poe::mcu_exchange(with_reply ? reply.get() : nullptr, command, list.get());
    check_locks();
    if (poe::fuzz::sdk_frames_sent() > poe::kExchangeTries) {
        __builtin_trap();
    }
    if (rc == 0 && with_reply) {
        const uint8_t *r = reply->data;
        const bool echoed = r[0] == command;
        if (!echoed || r[1] != list[0] || r[11] != custom_poe_CheckSum_calc(r)) {
            __builtin_trap(); // a reply that fails the checks was passed on
        }
    }
}

bool port_selected(const poe_portmask_t &m, uint32_t p)
{
    return ((m.bits[p / 32] >> (p % 32)) & 1u) != 0;
}

// A caller's array of 64 entries, in its own allocation, pattern-filled.
struct Array {
    size_t entry;
    std::unique_ptr<uint8_t[]> bytes;
    std::unique_ptr<uint8_t[]> before;
    explicit Array(size_t entry_size)
        : entry(entry_size), bytes(new uint8_t[entry_size * POE_PORT_TABLE_SIZE]),
          before(new uint8_t[entry_size * POE_PORT_TABLE_SIZE])
    {
        memset(bytes.get(), kPattern, entry * POE_PORT_TABLE_SIZE);
    }
    template <typename T> T *as()
    {
        return reinterpret_cast<T *>(bytes.get());
    }
    void snapshot()
    {
        memcpy(before.get(), bytes.get(), entry * POE_PORT_TABLE_SIZE);
    }
    // Entries of ports for which writable(p) is false kept their bytes.
    template <typename Pred> void check_kept(Pred writable) const
    {
        for (uint32_t p = 0; p < POE_PORT_TABLE_SIZE; ++p) {
            if (!writable(p) && memcmp(bytes.get() + p * entry, before.get() + p * entry, entry)) {
                __builtin_trap(); // an entry outside the selected ports was written
            }
        }
    }
};

enum class Written : uint8_t { kNothing, kSelected, kPolled };

void run_operation()
{
    const int slot = sdk_take() % POE_MAPPER_OPS_SLOTS;
    const bool null_pointer = sdk_take() == 0xFF;
    poe_portmask_t ports{{take32(), take32(), take32()}};
    const uint32_t a = take32();
    const uint32_t b = take32();
    // Setters read their table: every entry gets the argument value, with
    // some entries from the input for variety.
    Array table(sizeof(int32_t));
    for (uint32_t p = 0; p < POE_PORT_TABLE_SIZE; ++p) {
        table.as<int32_t>()[p] = static_cast<int32_t>(p % 3 == 0 ? a : b & 0xFFu);
    }
    const size_t records[] = {sizeof(poe_portL2Data_t), sizeof(poe_portPower_t),
                              sizeof(poe_portStatus_t), sizeof(poe_portStatusState_t),
                              sizeof(poe_portStats_t)};
    Array l2(records[0]), power(records[1]), status(records[2]), state(records[3]),
        stats(records[4]);
    auto one = std::make_unique<uint32_t>(0xA5A5A5A5u);
    auto power_rec = std::make_unique<poe_power_t>();
    auto status_rec = std::make_unique<poe_status_t>();
    auto smi = std::make_unique<poe_smi_if_t>(poe_smi_if_t{a & 1, b});
    auto raw_req = std::make_unique<uint8_t[]>(32);
    for (int i = 0; i < 32; ++i) {
        raw_req[i] = sdk_take();
    }
    auto raw_len = std::make_unique<uint32_t>(a % 40);
    auto raw_resp = std::make_unique<uint8_t[]>(POE_MCU_FRAME_LEN);
    auto raw_resp_len = std::make_unique<uint32_t>(0);
    for (Array *arr : {&table, &l2, &power, &status, &state, &stats}) {
        arr->snapshot();
    }

    // The rest of the input is the MCU's stream.
    poe::fuzz::sdk_count_from_here();
    const poe_mapper_ops_t &o = g_poeOpsFun;
    int32_t *t = null_pointer ? nullptr : table.as<int32_t>();
    Written written = Written::kNothing;
    Array *out = nullptr;
    int32_t rc = 0;
    switch (slot) {
    case 0:
        rc = o.smi_init(a, null_pointer ? nullptr : smi.get());
        break;
    case 1:
        rc = o.init(a);
        break;
    case 2:
        rc = o.limitMode_set(a);
        break;
    case 3:
        rc = o.limitMode_get(null_pointer ? nullptr : one.get());
        break;
    case 4:
        if (o.legacyEnable_set) {
            rc = o.legacyEnable_set(a);
        }
        break;
    case 5:
        if (o.legacyEnable_get) {
            rc = o.legacyEnable_get(null_pointer ? nullptr : one.get());
        }
        break;
    case 6:
        rc = o.extParamEnable_set(a, b);
        break;
    case 7:
        rc = o.extParamEnable_get(a, null_pointer ? nullptr : one.get());
        break;
    case 8:
        rc = o.power_get(null_pointer ? nullptr : power_rec.get());
        break;
    case 9:
        rc = o.power_set(a, b);
        break;
    case 10:
        rc = o.status_get(null_pointer ? nullptr : status_rec.get());
        break;
    case 11:
        rc = o.ledModeSet(a);
        break;
    case 25:
        rc = o.portReset_set(ports);
        break;
    case 30:
        rc = o.portLedEnable_set(a);
        break;
    case 33:
        rc = o.kelo_systemLedAction_set(a);
        break;
    case 34:
        rc = o.kelo_portLedMode_set(ports, a);
        break;
    case 36:
        rc = o.dbg_raw_set(null_pointer ? nullptr : raw_req.get(), raw_len.get(), raw_resp.get(),
                           raw_resp_len.get());
        break;
    case 24:
    case 26:
    case 27:
    case 28:
    case 29: {
        // Record arrays.
        written = slot == 28 ? Written::kPolled : Written::kSelected;
        out = slot == 24   ? &l2
              : slot == 26 ? &power
              : slot == 27 ? &status
              : slot == 28 ? &state
                           : &stats;
        void *p = null_pointer ? nullptr : out->bytes.get();
        using L2 = poe_portL2Data_t;
        if (slot == 24 && o.portL2Data_get) {
            rc = o.portL2Data_get(ports, static_cast<L2 *>(p));
        }
        if (slot == 26 && o.portPower_get) {
            rc = o.portPower_get(ports, static_cast<poe_portPower_t *>(p));
        }
        if (slot == 27 && o.portStatus_get) {
            rc = o.portStatus_get(ports, static_cast<poe_portStatus_t *>(p));
        }
        if (slot == 28 && o.portStatusState_get) {
            rc = o.portStatusState_get(ports, static_cast<poe_portStatusState_t *>(p));
        }
        if (slot == 29 && o.portStats_get) {
            rc = o.portStats_get(ports, static_cast<poe_portStats_t *>(p));
        }
        break;
    }
    case 35:
        break;
    default: {
        // The value-table operations, slots 12 to 23, 31 and 32.
        using TableOp = int32_t (*)(poe_portmask_t, int32_t *);
        TableOp op = nullptr;
        memcpy(&op, reinterpret_cast<const uint8_t *>(&o) + slot * sizeof(op), sizeof(op));
        const bool getter = slot == 13 || slot == 15 || slot == 17 || slot == 19 || slot == 21 ||
                            slot == 23 || slot == 32;
        written = getter ? Written::kSelected : Written::kNothing;
        out = &table;
        if (op != nullptr) {
            rc = op(ports, t);
        }
        break;
    }
    }
    check_locks();
    check_frames(slot);
    if (null_pointer && rc == POE_MAPPER_ERR_NULL_POINTER && poe::fuzz::sdk_frames_sent() != 0) {
        __builtin_trap(); // a null pointer refused after frames went out
    }
    const uint32_t max_port = g_maxPoePort;
    for (Array *arr : {&table, &l2, &power, &status, &state, &stats}) {
        const bool is_out = arr == out;
        arr->check_kept([&](uint32_t p) {
            if (!is_out || written == Written::kNothing) {
                return false;
            }
            return written == Written::kPolled ? p < max_port : port_selected(ports, p);
        });
    }
    if (*raw_resp_len > POE_MCU_FRAME_LEN) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    poe::reset_globals();
    poe::host::reset();
    const uint8_t flags = data[0];
    const uint8_t product = data[1];
    g_comm_mode = (flags & 1) != 0 ? 0 : 1;
    g_devId = 0x3C;
    g_maxPoePort = (product & 1) != 0 ? 48 : 24;
    g_productId = product >> 1;
    __atomic_store_n(&debugSeverity, static_cast<uint32_t>((flags >> 2) & 7), __ATOMIC_RELAXED);
    __atomic_store_n(&g_poeLogDebugOn, static_cast<uint8_t>((flags >> 5) & 1), __ATOMIC_RELAXED);
    // The arguments come from the front of the stream; the MCU's part
    // starts where they end.
    poe::fuzz::sdk_reset(data + 2, size - 2);
    if ((flags & 2) == 0) {
        run_exchange();
    } else {
        if (poe_mapper_register(&g_poeOpsFun) != 0) {
            __builtin_trap();
        }
        run_operation();
    }
    poe::host::clear_log();
    return 0;
}
