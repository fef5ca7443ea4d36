// The control device's request block as user space lays it out in memory.
// The block is 129 words in the machine's own byte order: on the switch
// (32-bit MIPS, big-endian) a word's most significant byte comes first, so a
// tool that fills the block byte by byte must put W4's low byte at byte 7.
// These tests write and read the block only as bytes, the way such a tool
// does, and spell out the bytes for both byte orders the driver is built for.
#include <cstring>

#include <string>

#if __has_include(<linux/ioctl.h>)
#include <linux/ioctl.h>
#endif

#include "tests/fixture.h"

namespace poe::test {
namespace {

constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// The alignment other modules see for the shared records; a record that
// needed 8-byte alignment on one architecture would move fields in arrays.
static_assert(alignof(poe_ioctl_req_t) == 4);
static_assert(alignof(poe_portmask_t) == 4);
static_assert(alignof(poe_mcu_frame_t) == 1);
static_assert(alignof(poe_smi_if_t) == 4);
static_assert(alignof(poe_power_t) == 4);
static_assert(alignof(poe_fwVersion_t) == 2);
static_assert(alignof(poe_status_t) == 4);
static_assert(alignof(poe_portPower_t) == 4);
static_assert(alignof(poe_portStatus_t) == 4);
static_assert(alignof(poe_portStats_t) == 4);
static_assert(alignof(poe_portStatusState_t) == 4);
static_assert(alignof(poe_portL2Data_t) == 4);
// The dispatcher hands out 64-entry arrays: the stride is the record size.
static_assert(sizeof(poe_portL2Data_t[64]) == 64 * 48);
static_assert(sizeof(poe_portStatus_t[64]) == 64 * 24);

#if defined(__mips__)
static_assert(kBigEndian, "the target build is big-endian");
static_assert(__mips_isa_rev == 2, "the target build is MIPS32 release 2");
static_assert(_MIPS_SIM == _ABIO32, "the target build uses the o32 ABI");
static_assert(sizeof(long) == 4 && sizeof(void *) == 4, "the target is 32-bit");
#endif

// Bytes [from, from + len) of the block as hex.
std::string bytes(const poe_ioctl_req_t &b, size_t from, size_t len)
{
    uint8_t raw[sizeof(poe_ioctl_req_t)];
    std::memcpy(raw, &b, sizeof(raw));
    std::string out;
    for (size_t i = from; i < from + len; ++i) {
        static const char kHex[] = "0123456789ABCDEF";
        if (!out.empty()) {
            out += ' ';
        }
        out += kHex[raw[i] >> 4];
        out += kHex[raw[i] & 0xF];
    }
    return out;
}

// Stores the word v at byte offset n of the block, one byte at a time, in
// the machine's order.
void put(poe_ioctl_req_t &b, size_t n, uint32_t v)
{
    uint8_t raw[4];
    for (int i = 0; i < 4; ++i) {
        const int shift = kBigEndian ? 24 - 8 * i : 8 * i;
        raw[i] = static_cast<uint8_t>(v >> shift);
    }
    std::memcpy(reinterpret_cast<uint8_t *>(&b) + n, raw, 4);
}

// Stores single bytes at byte offsets of the block.
void put_byte(poe_ioctl_req_t &b, size_t n, uint8_t v)
{
    std::memcpy(reinterpret_cast<uint8_t *>(&b) + n, &v, 1);
}

// The byte offset of a word's least significant byte in this machine's order.
constexpr size_t low_byte(size_t n)
{
    return kBigEndian ? n + 3 : n;
}

struct Seen {
    int calls = 0;
    poe_portmask_t ports{};
    int32_t values[64] = {};
    uint8_t raw[32] = {};
    uint32_t raw_len = 0;
};
Seen g_seen;

int32_t stub_table_set(poe_portmask_t ports, int32_t *values)
{
    ++g_seen.calls;
    g_seen.ports = ports;
    std::memcpy(g_seen.values, values, sizeof(g_seen.values));
    return 1032;
}

// Fills every selected port's entry with 0x100 * port + 0x64.
int32_t stub_table_get(poe_portmask_t ports, int32_t *values)
{
    ++g_seen.calls;
    g_seen.ports = ports;
    for (int p = 0; p < 64; ++p) {
        if ((ports.bits[p / 32] >> (p % 32)) & 1u) {
            values[p] = 0x100 * p + 0x64;
        }
    }
    return 0;
}

int32_t stub_power_get(poe_power_t *power)
{
    ++g_seen.calls;
    *power = poe_power_t{0xAAAAAAAA, 0x00061A80, 0x0000C350, 0x01020304};
    return 0;
}

int32_t stub_raw(uint8_t *req, uint32_t *len, uint8_t *, uint32_t *)
{
    ++g_seen.calls;
    g_seen.raw_len = *len;
    std::memcpy(g_seen.raw, req, sizeof(g_seen.raw));
    return 0;
}

// The module loaded and its table registered, as user space finds it.
class ByteOrderTest : public DriverTest {
  protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        g_seen = Seen{};
        load_and_register();
    }
    void TearDown() override
    {
        custom_poe_mapper_module_exit();
        EXPECT_EQ(poe::host::live_allocations(), 0);
        DriverTest::TearDown();
    }
};

TEST(BlockLayout, WordsAreStoredInTheMachinesOrderAtFourByteSteps)
{
    poe_ioctl_req_t b{};
    b.result = -1032;         // 0xFFFFFBF8
    b.args[0] = 0x01020304;   // W4
    b.args[1] = 0x00000005;   // W8
    b.args[127] = 0xA0B0C0D0; // W512, the last word
    if (kBigEndian) {
        EXPECT_EQ(bytes(b, 0, 12), "FF FF FB F8 01 02 03 04 00 00 00 05");
        EXPECT_EQ(bytes(b, 512, 4), "A0 B0 C0 D0");
    } else {
        EXPECT_EQ(bytes(b, 0, 12), "F8 FB FF FF 04 03 02 01 05 00 00 00");
        EXPECT_EQ(bytes(b, 512, 4), "D0 C0 B0 A0");
    }
}

TEST_F(ByteOrderTest, PortBitsAndValueWrittenAsBytesReachTheOperation)
{
    g_poeOpsFun.portPriority_set = stub_table_set;
    poe_ioctl_req_t b{};
    // Port 0 is the lowest bit of W4, port 24 its highest byte's lowest bit,
    // port 32 the lowest bit of W8.
    put_byte(b, low_byte(4), 0x01);
    put_byte(b, kBigEndian ? 4 : 7, 0x01);
    put_byte(b, low_byte(8), 0x01);
    put(b, 12, 2);
    ASSERT_EQ(ioctl(POE_IOC_PORT_PRIORITY_SET, b), 0);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.ports.bits[0], 0x01000001u);
    EXPECT_EQ(g_seen.ports.bits[1], 0x00000001u);
    EXPECT_EQ(g_seen.ports.bits[2], 0u);
    for (int p = 0; p < 64; ++p) {
        EXPECT_EQ(g_seen.values[p], (p == 0 || p == 24 || p == 32) ? 2 : 0) << "port " << p;
    }
    // The status lands in bytes 0 to 3 in the same order.
    EXPECT_EQ(bytes(b, 0, 4), kBigEndian ? "00 00 04 08" : "08 04 00 00");
}

TEST_F(ByteOrderTest, BitTableTakesBitsFromTheWordsNotFromTheBytes)
{
    g_poeOpsFun.portEnable_set = stub_table_set;
    poe_ioctl_req_t b{};
    put(b, 4, 0xFFFFFFFF);
    put(b, 8, 0xFFFFFFFF);
    // W12 = 0x00000102: ports 1 and 8; W16 = 0x80000000: port 63.
    put_byte(b, low_byte(12), 0x02);
    put_byte(b, kBigEndian ? 14 : 13, 0x01);
    put_byte(b, kBigEndian ? 16 : 19, 0x80);
    ASSERT_EQ(ioctl(POE_IOC_PORT_ENABLE_SET, b), 0);
    ASSERT_EQ(g_seen.calls, 1);
    for (int p = 0; p < 64; ++p) {
        EXPECT_EQ(g_seen.values[p], (p == 1 || p == 8 || p == 63) ? 1 : 0) << "port " << p;
    }
}

TEST_F(ByteOrderTest, TableReadbackEntriesAreWordsAtByte12Plus4p)
{
    g_poeOpsFun.portPriority_get = stub_table_get;
    poe_ioctl_req_t b{};
    put(b, 4, 0x00000005); // ports 0 and 2
    ASSERT_EQ(ioctl(POE_IOC_PORT_PRIORITY_GET, b), 0);
    ASSERT_EQ(g_seen.calls, 1);
    // Result word, W4, W8, then entries 0, 1 and 2.
    EXPECT_EQ(bytes(b, 0, 24), kBigEndian
                                   ? "00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 64 00 00 00 00 "
                                     "00 00 02 64"
                                   : "00 00 00 00 05 00 00 00 00 00 00 00 64 00 00 00 00 00 00 00 "
                                     "64 02 00 00");
}

TEST_F(ByteOrderTest, PowerRecordComesBackAsThreeWords)
{
    g_poeOpsFun.power_get = stub_power_get;
    poe_ioctl_req_t b{};
    put(b, 16, 0x11223344); // not written by command 10
    ASSERT_EQ(ioctl(POE_IOC_POWER_GET, b), 0);
    // power 400000 mW, allocated 50000 mW, consumed 0x01020304; spare dropped.
    EXPECT_EQ(bytes(b, 4, 16), kBigEndian ? "00 06 1A 80 00 00 C3 50 01 02 03 04 11 22 33 44"
                                          : "80 1A 06 00 50 C3 00 00 04 03 02 01 44 33 22 11");
}

TEST_F(ByteOrderTest, RawRequestBytesAreTheLowBytesOfTheirWords)
{
    g_poeOpsFun.dbg_raw_set = stub_raw;
    poe_ioctl_req_t b{};
    put(b, 4, 3);
    // Every word carries noise in its three upper bytes.
    put(b, 8, 0xEEEEEE20);
    put(b, 12, 0xEEEEEE00);
    put(b, 16, 0x000001FF);
    ASSERT_EQ(ioctl(POE_IOC_DBG_RAW, b), 0);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.raw_len, 3u);
    EXPECT_EQ(unsigned(g_seen.raw[0]), 0x20u);
    EXPECT_EQ(unsigned(g_seen.raw[1]), 0x00u);
    EXPECT_EQ(unsigned(g_seen.raw[2]), 0xFFu);
    // On the target the request bytes travel at bytes 11, 15 and 19.
    EXPECT_EQ(bytes(b, 8, 12), kBigEndian ? "EE EE EE 20 EE EE EE 00 00 00 01 FF"
                                          : "20 EE EE EE 00 EE EE EE FF 01 00 00");
}

TEST_F(ByteOrderTest, DumpSwitchTakesTheLowByteOfW4)
{
    poe_ioctl_req_t b{};
    put(b, 4, 0x00000201); // low byte 1, the byte above it 2
    ASSERT_EQ(ioctl(POE_IOC_LOG_DEBUG_ON, b), 0);
    EXPECT_EQ(unsigned(__atomic_load_n(&g_poeLogDebugOn, __ATOMIC_RELAXED)), 1u);
    poe_ioctl_req_t off{};
    put(off, 4, 0x01000000); // only the most significant byte set
    ASSERT_EQ(ioctl(POE_IOC_LOG_DEBUG_ON, off), 0);
    EXPECT_EQ(unsigned(__atomic_load_n(&g_poeLogDebugOn, __ATOMIC_RELAXED)), 0u);
}

#if defined(_IOWR)
TEST(CommandValues, EncodeAsIOWROfTypeRAndSize4OnThisArchitecture)
{
    // _IOWR's direction bits and shifts differ between x86 and MIPS; the
    // values come out the same for these commands.
    EXPECT_EQ(POE_IOC_REGISTER, static_cast<uint32_t>(_IOWR('R', 1, uint32_t)));
    EXPECT_EQ(POE_IOC_PORT_DISCONNECT_TYPE_GET, static_cast<uint32_t>(_IOWR('R', 39, uint32_t)));
    for (uint32_t nr = POE_IOCTL_FIRST; nr <= POE_IOCTL_LAST; ++nr) {
        EXPECT_EQ(POE_IOCTL_CMD(nr), static_cast<uint32_t>(_IOWR('R', nr, uint32_t))) << nr;
    }
}
#endif

} // namespace
} // namespace poe::test
