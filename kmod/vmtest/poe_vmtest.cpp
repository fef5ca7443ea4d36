// poe_vmtest: the checks of the VM test, run inside the guest against the
// real poe.ko through /dev/poeDev, with the simulated MCU on the far end of
// COM2 and its control line on COM3 (/dev/ttyS2). The kernel log is read
// from /dev/kmsg.
//
//   poe_vmtest run <count-file>        every check with the module loaded
//   poe_vmtest unloaded <count-file>   after rmmod poe
//   poe_vmtest ping                    0 when the simulator answers
//   poe_vmtest reset                   powers the simulated controller afresh
//   poe_vmtest exit <code>             ends QEMU through isa-debug-exit
//
// Output is one line per check: "ok - ..." or "not ok - ...";
// measurements are printed as "bench: ..." lines. The exit status is the
// number of failed checks (at most 100).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "poe/poe_ioctl.h"
#include "poe/poe_read.h"
#include "vmtest_sim_line.h"

namespace {

using vmtest::check;
using vmtest::g_failed;
using vmtest::g_passed;
using vmtest::now_us;
using vmtest::SimLine;

// --- Reporting -------------------------------------------------------------

// --- The kernel log --------------------------------------------------------

struct Record {
    int level;
    std::string text; // unescaped; the trailing line end removed by printk
};

// Reads /dev/kmsg records: those already logged (from_start) or only those
// logged after the reader was opened.
class Kmsg {
  public:
    explicit Kmsg(bool from_start = false)
    {
        fd_ = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0 && !from_start) {
            lseek(fd_, 0, SEEK_END);
        }
    }
    ~Kmsg()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Kmsg(const Kmsg &) = delete;
    Kmsg &operator=(const Kmsg &) = delete;

    std::vector<Record> read_new()
    {
        std::vector<Record> out;
        char buf[8192];
        for (;;) {
            const ssize_t n = read(fd_, buf, sizeof(buf) - 1);
            if (n < 0 && errno == EPIPE) {
                continue; // overwritten records: go on with the next one
            }
            if (n <= 0) {
                break;
            }
            buf[n] = '\0';
            out.push_back(parse(buf));
        }
        return out;
    }

  private:
    static Record parse(const char *rec)
    {
        Record r{};
        r.level = std::atoi(rec) & 7;
        const char *text = std::strchr(rec, ';');
        text = text == nullptr ? rec : text + 1;
        for (const char *p = text; *p != '\0' && *p != '\n'; ++p) {
            if (p[0] == '\\' && p[1] == 'x' && p[2] != '\0' && p[3] != '\0') {
                const char hex[3] = {p[2], p[3], '\0'};
                r.text += static_cast<char>(std::strtol(hex, nullptr, 16));
                p += 3;
            } else {
                r.text += *p;
            }
        }
        return r;
    }

    int fd_ = -1;
};

int count_lines(const std::vector<Record> &recs, const std::string &prefix)
{
    int n = 0;
    for (const auto &r : recs) {
        n += r.text.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    }
    return n;
}

bool has_line(const std::vector<Record> &recs, const std::string &text)
{
    for (const auto &r : recs) {
        if (r.text == text) {
            return true;
        }
    }
    return false;
}

// The driver's own lines: not the stand-in SDK's.
std::vector<Record> driver_lines(const std::vector<Record> &recs)
{
    std::vector<Record> out;
    for (const auto &r : recs) {
        if (r.text.compare(0, 4, "sdk:") != 0 && r.text.compare(0, 8, "sdkcore:") != 0) {
            out.push_back(r);
        }
    }
    return out;
}

// Matches text against a printf format whose conversions are all %d.
bool matches_format(const char *fmt, const std::string &text)
{
    size_t t = 0;
    for (const char *f = fmt; *f != '\0'; ++f) {
        if (f[0] == '%' && f[1] == 'd') {
            ++f;
            const size_t start = t;
            if (t < text.size() && text[t] == '-') {
                ++t;
            }
            while (t < text.size() && text[t] >= '0' && text[t] <= '9') {
                ++t;
            }
            if (t == start || (t == start + 1 && text[start] == '-')) {
                return false;
            }
            continue;
        }
        if (t >= text.size() || text[t] != *f) {
            return false;
        }
        ++t;
    }
    return t == text.size();
}

SimLine g_sim;

// --- The control device ----------------------------------------------------

int g_dev = -1;

// A block with a recognisable pattern, so that a block that comes back
// unchanged can be told from one that was written.
poe_ioctl_req_t pattern_block(int32_t result = 77)
{
    poe_ioctl_req_t b{};
    b.result = result;
    for (int i = 0; i < POE_IOCTL_ARG_WORDS; ++i) {
        b.args[i] = 0xA5000000u | static_cast<uint32_t>(i);
    }
    return b;
}

// The handler's result: its return value, or minus errno.
long ioc_raw(unsigned long cmd, void *block)
{
    const long rc = ioctl(g_dev, cmd, block);
    return rc < 0 ? -errno : rc;
}

long ioc(int nr, poe_ioctl_req_t &b)
{
    return ioc_raw(POE_IOCTL_CMD(nr), &b);
}

// Runs a command with the given argument words (W4 onward); the rest of the
// block is zero. Returns the handler result; the block is left in out.
long run(int nr, std::initializer_list<uint32_t> words, poe_ioctl_req_t &out)
{
    out = poe_ioctl_req_t{};
    out.result = 77;
    int i = 0;
    for (uint32_t w : words) {
        out.args[i++] = w;
    }
    return ioc(nr, out);
}

// --- Checks ----------------------------------------------------------------

void check_load_message()
{
    Kmsg all(true);
    const auto recs = all.read_new();
    bool found = false;
    for (const auto &r : recs) {
        if (r.text == "Customized PoE Driver Initialized\r") {
            found = r.level != 0; // plain line: the kernel's default level, no marker
        }
    }
    check(found, "load message \"Customized PoE Driver Initialized\" at the default level");
}

void check_bad_requests()
{
    poe_ioctl_req_t b = pattern_block();
    poe_ioctl_req_t before = b;
    long rc = ioc_raw(0xC0045228u, &b);
    check(rc == -25 && std::memcmp(&b, &before, sizeof(b)) == 0,
          "0xC0045228 gives -25 and the block unchanged (rc %ld)", rc);
    rc = ioc_raw(0xC0045200u, &b);
    check(rc == -25 && std::memcmp(&b, &before, sizeof(b)) == 0,
          "0xC0045200 gives -25 and the block unchanged (rc %ld)", rc);

    // A block at an address with nothing mapped.
    const long page = sysconf(_SC_PAGESIZE);
    void *hole = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(hole, static_cast<size_t>(page));
    rc = ioc_raw(POE_IOC_STATUS_GET, hole);
    check(rc == -14, "a block at an unmapped address gives -14 (rc %ld)", rc);
    rc = ioc_raw(0xC0045228u, hole);
    check(rc == -14, "an unmapped block gives -14 before the command check (rc %ld)", rc);

    // A block that can be read but not written back is refused before the
    // command runs (command 36 with the level it has after load would change
    // nothing anyway).
    void *ro = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    auto *rb = static_cast<poe_ioctl_req_t *>(ro);
    rb->result = 0;
    POE_IOCTL_WORD(*rb, 4) = 2;
    mprotect(ro, static_cast<size_t>(page), PROT_READ);
    rc = ioc_raw(POE_IOC_SET_KERNEL_LEVEL, ro);
    check(rc == -14, "a read-only block gives -14 (rc %ld)", rc);
    munmap(ro, static_cast<size_t>(page));
}

void check_before_registration()
{
    poe_ioctl_req_t b = pattern_block();
    poe_ioctl_req_t before = b;
    const long sent = g_sim.count();
    const long rc = ioc(POE_NR_STATUS_GET, b);
    check(rc == 0 && std::memcmp(&b, &before, sizeof(b)) == 0,
          "a table command before command 1 returns the block unchanged, result word 77");
    check(g_sim.count() == sent, "and sends nothing to the MCU");

    poe_ioctl_req_t r;
    const long rr = run(POE_NR_REGISTER, {}, r);
    check(rr == 0 && r.result == 0, "command 1 registers the table (rc %ld, result %d)", rr,
          r.result);
}

// Bring-up for product 5 over the UART: its exchanges stay on I2C with
// device id 0, which sdkcore has not registered, so they fail like an
// unanswered address without a byte on the line.
void check_unregistered_device()
{
    poe_ioctl_req_t b;
    long rc = run(POE_NR_SMI_INIT, {5, 0, 0}, b);
    check(rc == 0 && b.result == 0, "bring-up product 5 with the UART: result %d", b.result);
    const long sent = g_sim.count();
    rc = run(POE_NR_STATUS_GET, {}, b);
    check(rc == 0 && b.result == -6 && POE_IOCTL_WORD(b, 4) == 2,
          "status over I2C to an unregistered device id fails with -6, operStatus 2 (result %d, "
          "W4 %u)",
          b.result, POE_IOCTL_WORD(b, 4));
    check(g_sim.count() == sent, "nothing reached the line (sim count %ld, was %ld)", g_sim.count(),
          sent);
}

void check_bring_up_i2c()
{
    Kmsg log;
    poe_ioctl_req_t b;
    long rc = run(POE_NR_SMI_INIT, {9, 1, 0x3C}, b);
    const auto recs = log.read_new();
    check(rc == 0 && b.result == 0, "bring-up product 9 over I2C, device id 0x3C: result %d",
          b.result);
    check(has_line(recs, "sdkcore: i2c unit 0 device id 60 registered"),
          "sdkcore registered device id 60");
}

void check_init(uint32_t product, long budget, long guard)
{
    poe_ioctl_req_t b;
    const long rc = run(POE_NR_INIT, {product}, b);
    check(rc == 0 && b.result == 0, "command 3 (product %u): result %d", product, b.result);
    check(g_sim.get("budget") == budget && g_sim.get("guard_band") == guard,
          "the MCU holds budget %ld and guard band %ld (x100 mW): %ld, %ld", budget, guard,
          g_sim.get("budget"), g_sim.get("guard_band"));
}

void check_status(const char *link)
{
    const long sent = g_sim.count();
    poe_ioctl_req_t b = pattern_block();
    const long rc = ioc(POE_NR_STATUS_GET, b);
    check(rc == 0 && b.result == 0 && POE_IOCTL_WORD(b, 4) == 0 &&
              POE_IOCTL_WORD(b, 8) == 0xA5000001u,
          "command 12 over %s: result %d, operStatus %u, W8 untouched", link, b.result,
          POE_IOCTL_WORD(b, 4));
    check(g_sim.count() == sent + 1, "one exchange (%ld)", g_sim.count() - sent);
}

// Faults on the line: a bad checksum is retried, a silent MCU fails in
// bounded time with the driver's timeout.
void check_faults(const char *link, long silent_budget_ms)
{
    poe_ioctl_req_t b;
    long sent = g_sim.count();
    g_sim.ask("fault bad-checksum");
    long rc = run(POE_NR_STATUS_GET, {}, b);
    check(rc == 0 && b.result == 0 && g_sim.count() == sent + 2,
          "%s: a reply with a bad checksum is retried (result %d, %ld exchanges)", link, b.result,
          g_sim.count() - sent);

    sent = g_sim.count();
    g_sim.ask("fault no-reply count=16");
    const uint64_t t0 = now_us();
    rc = run(POE_NR_STATUS_GET, {}, b);
    const long ms = static_cast<long>((now_us() - t0) / 1000);
    check(rc == 0 && b.result == -110 && POE_IOCTL_WORD(b, 4) == 2,
          "%s: a silent MCU fails with -110, operStatus 2 (result %d)", link, b.result);
    check(g_sim.count() == sent + 16 && ms < silent_budget_ms,
          "%s: after 16 tries in %ld ms (limit %ld)", link, ms, silent_budget_ms);
}

struct PortSetting {
    const char *name;
    int set_nr;
    int get_nr;     // readback into bytes 12 to 267, 0: none
    bool bits;      // W12 is a bit table (else one value for every port)
    uint32_t ports; // W4
    uint32_t value; // W12
    const char *field;
    long sim_on[2];   // the MCU's value for the first two selected ports
    long readback[2]; // what the getter returns for them
};

void check_port_setting(const PortSetting &s)
{
    poe_ioctl_req_t b;
    long rc = run(s.set_nr, {s.ports, 0, s.value}, b);
    check(rc == 0 && b.result == 0, "%s set (command %d): result %d", s.name, s.set_nr, b.result);
    int port[2] = {-1, -1};
    for (int p = 0, k = 0; p < 32 && k < 2; ++p) {
        if ((s.ports >> p) & 1u) {
            port[k++] = p;
        }
    }
    for (int k = 0; k < 2; ++k) {
        const long v = g_sim.get(s.field, port[k]);
        check(v == s.sim_on[k], "%s: the MCU holds %s %ld for port %d (%ld)", s.name, s.field,
              s.sim_on[k], port[k], v);
    }
    if (s.get_nr == 0) {
        return;
    }
    rc = run(s.get_nr, {s.ports, 0}, b);
    bool same = true;
    for (int p = 0; p < 64; ++p) {
        const int32_t got = static_cast<int32_t>(POE_IOCTL_WORD(b, 12 + 4 * p));
        long want = 0;
        for (int k = 0; k < 2; ++k) {
            want = p == port[k] ? s.readback[k] : want;
        }
        same = same && got == want;
    }
    check(rc == 0 && b.result == 0 && same,
          "%s read back (command %d): %ld, %ld for ports %d, %d, zeros elsewhere", s.name, s.get_nr,
          s.readback[0], s.readback[1], port[0], port[1]);
}

// The disconnect type is read back into the kernel log, one line a port.
void check_disconnect_readback()
{
    Kmsg log;
    poe_ioctl_req_t b;
    const long rc = run(POE_NR_PORT_DISCONNECT_TYPE_GET, {0x30000, 0}, b);
    const auto recs = driver_lines(log.read_new());
    check(rc == 0 && b.result == 0 && recs.size() == 2 &&
              recs[0].text == "disconnectionType[16]:disconnectionType = 1\r" &&
              recs[1].text == "disconnectionType[17]:disconnectionType = 0\r",
          "command 39 prints \"disconnectionType[16]:disconnectionType = 1\" and [17] = 0 "
          "(%zu lines)",
          recs.size());
}

void check_port_reset()
{
    const long before = g_sim.get("resets", 20);
    poe_ioctl_req_t b;
    const long rc = run(POE_NR_PORT_RESET, {0x300000, 0}, b);
    check(rc == 0 && b.result == 0 && g_sim.get("resets", 20) == before + 1 &&
              g_sim.get("resets", 21) == before + 1,
          "command 26 resets ports 20 and 21");
}

void check_port_settings(bool uart)
{
    // Power-up mode 4 on the UART product maps the pairs first; the power
    // limit unit of such a port is 400 mW.
    const PortSetting kSettings[] = {
        {"enable",
         POE_NR_PORT_ENABLE_SET,
         POE_NR_PORT_ENABLE_GET,
         true,
         0x3,
         0x1,
         "enable",
         {1, 0},
         {1, 0}},
        {"detection mode",
         POE_NR_PORT_DETECT_MODE_SET,
         POE_NR_PORT_DETECT_MODE_GET,
         false,
         0x30,
         2,
         "detect_mode",
         {2, 2},
         {2, 2}},
        {"priority",
         POE_NR_PORT_PRIORITY_SET,
         POE_NR_PORT_PRIORITY_GET,
         false,
         0xC0,
         3,
         "priority",
         {3, 3},
         {3, 3}},
        {"limit mode",
         POE_NR_PORT_LIMIT_MODE_SET,
         POE_NR_PORT_LIMIT_MODE_GET,
         false,
         0x300,
         1,
         "limit_mode",
         {1, 1},
         {1, 1}},
        {"power limit",
         POE_NR_PORT_POWER_LIMIT_SET,
         POE_NR_PORT_POWER_LIMIT_GET,
         false,
         0xC00,
         16000,
         "power_limit_mw",
         {16000, 16000},
         {16000, 16000}},
        {"power-up mode",
         POE_NR_PORT_POWER_MODE_SET,
         POE_NR_PORT_POWER_MODE_GET,
         false,
         0x3000,
         uart ? 4u : 1u,
         "power_up_mode",
         {uart ? 4 : 1, uart ? 4 : 1},
         {uart ? 4 : 1, uart ? 4 : 1}},
        {"disconnect type",
         POE_NR_PORT_DISCONNECT_TYPE_SET,
         0,
         true,
         0x30000,
         0x10000,
         "disconnect_type",
         {3, 2},
         {1, 0}},
    };
    for (const auto &s : kSettings) {
        check_port_setting(s);
    }
    if (uart) {
        check(g_sim.get("pair_mappings", 12) == 1 && g_sim.get("pair_mappings", 13) == 1,
              "power-up mode 4 on product 19 mapped the pairs of ports 12 and 13 first");
        poe_ioctl_req_t b;
        run(POE_NR_PORT_POWER_LIMIT_SET, {0x3000, 0, 16000}, b);
        check(b.result == 0 && g_sim.get("power_limit", 12) == 40,
              "power limit 16000 mW of a mode-4 port goes out as 40 units of 400 mW (%ld)",
              g_sim.get("power_limit", 12));
    }

    check_disconnect_readback();
    check_port_reset();
}

void check_system_settings()
{
    poe_ioctl_req_t b;
    run(POE_NR_LIMIT_MODE_SET, {2}, b);
    check(b.result == 0 && g_sim.get("pm_mode") == 2, "command 4 sets mode 2 in the MCU");
    run(POE_NR_LIMIT_MODE_GET, {}, b);
    check(b.result == 0 && POE_IOCTL_WORD(b, 4) == 2, "command 5 reads mode 2 (%u)",
          POE_IOCTL_WORD(b, 4));
    run(POE_NR_POWER_SET, {300000, 5000}, b);
    check(b.result == 0 && g_sim.get("budget") == 3000 && g_sim.get("guard_band") == 50,
          "command 11 sets budget 3000 and guard band 50 (x100 mW) in the MCU");
    g_sim.set("allocated", -1, 123);
    poe_ioctl_req_t p = pattern_block();
    ioc(POE_NR_POWER_GET, p);
    check(p.result == 0 && POE_IOCTL_WORD(p, 4) == 300000 && POE_IOCTL_WORD(p, 8) == 12300 &&
              POE_IOCTL_WORD(p, 12) == 12300 && POE_IOCTL_WORD(p, 16) == 0xA5000003u,
          "command 10 reads power %u, allocated %u, consumed %u", POE_IOCTL_WORD(p, 4),
          POE_IOCTL_WORD(p, 8), POE_IOCTL_WORD(p, 12));
    // Legacy detection is detection mode 5 on every port of the product (48
    // for product 9), written four ports a request and judged by port 0.
    long sent = g_sim.count();
    run(POE_NR_LEGACY_SET, {1}, b);
    check(b.result == 0 && g_sim.count() == sent + 12 && g_sim.get("detect_mode", 0) == 5 &&
              g_sim.get("detect_mode", 47) == 5 && g_sim.get("detect_mode", 48) == 0,
          "command 6 on sets detection mode 5 on ports 0 to 47 in 12 requests (%ld)",
          g_sim.count() - sent);
    sent = g_sim.count();
    run(POE_NR_LEGACY_GET, {}, b);
    check(b.result == 0 && POE_IOCTL_WORD(b, 4) == 1 && g_sim.count() == sent + 48,
          "command 7 reads legacy detection on from 48 queries (%u, %ld)", POE_IOCTL_WORD(b, 4),
          g_sim.count() - sent);
    run(POE_NR_LEGACY_SET, {0}, b);
    check(b.result == 0 && g_sim.get("detect_mode", 0) == 2 && g_sim.get("detect_mode", 47) == 2,
          "command 6 off sets detection mode 2 on ports 0 to 47");
    run(POE_NR_LEGACY_GET, {}, b);
    check(b.result == 0 && POE_IOCTL_WORD(b, 4) == 0, "command 7 reads legacy detection off (%u)",
          POE_IOCTL_WORD(b, 4));
    run(POE_NR_EXT_PARAM_SET, {1, 1}, b);
    const bool staggered = b.result == 0 && g_sim.get("staggered") == 1;
    run(POE_NR_EXT_PARAM_SET, {0, 0}, b);
    check(staggered && b.result == 0 && g_sim.get("prealloc_disable") == 1 &&
              g_sim.get("staggered") == 1,
          "command 8 sets staggered power-up, then disables pre-allocation, in the MCU");
    run(POE_NR_EXT_PARAM_GET, {1}, b);
    const uint32_t stag = POE_IOCTL_WORD(b, 8);
    run(POE_NR_EXT_PARAM_GET, {0}, b);
    check(b.result == 0 && stag == 1 && POE_IOCTL_WORD(b, 8) == 0,
          "command 9 reads staggered 1 and pre-allocation 0 (%u, %u)", stag, POE_IOCTL_WORD(b, 8));
}

void check_leds()
{
    poe_ioctl_req_t b;
    Kmsg log;
    run(POE_NR_LED_MODE_SET, {1}, b);
    const int on = count_lines(log.read_new(), "sdk: led sw ctrl");
    run(POE_NR_LED_MODE_SET, {1}, b);
    const int again = count_lines(log.read_new(), "sdk: led sw ctrl");
    run(POE_NR_LED_MODE_SET, {0}, b);
    const int off = count_lines(log.read_new(), "sdk: led sw ctrl");
    check(b.result == 0 && on == 256 && again == 0 && off == 192,
          "command 13 makes 256 LED calls on, none when unchanged, 192 off (%d, %d, %d)", on, again,
          off);
    run(POE_NR_PORT_LED_ENABLE_SET, {1}, b);
    check(b.result == 0 && g_sim.get("port_led", 0) == 1,
          "command 31 writes the port LED enable byte (%ld)", g_sim.get("port_led", 0));
    const long system_writes = g_sim.get("system_led_writes");
    run(POE_NR_SYSTEM_LED_ACTION_SET, {0}, b);
    check(b.result == 0 && g_sim.get("system_led", 0) == 1 &&
              g_sim.get("system_led_writes") == system_writes + 1,
          "command 32 with action 0 writes system LED action 1");
    const long port_writes = g_sim.get("port_led_writes");
    run(POE_NR_PORT_LED_MODE_SET, {0x3, 0, 2}, b);
    check(b.result == 0 && g_sim.get("port_led_writes") == port_writes + 1,
          "command 33 writes the port LED block once (result %d)", b.result);
}

// Simulator fields set for one check and put back, with the fault script
// cleared, when the check's scope ends: a check leaves the controller as it
// found it.
class SimScope {
  public:
    SimScope() = default;
    SimScope(const SimScope &) = delete;
    SimScope &operator=(const SimScope &) = delete;
    ~SimScope()
    {
        g_sim.ask("clear-faults");
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            g_sim.set(it->field, it->index, it->value);
        }
    }
    // index -1: a controller-wide field.
    void set(const char *field, int index, long value)
    {
        saved_.push_back({field, index, g_sim.get(field, index)});
        g_sim.set(field, index, value);
    }

  private:
    struct Saved {
        const char *field;
        int index;
        long value;
    };
    std::vector<Saved> saved_;
};

// The powered device of the port prints: class 4, 15.9 W at 300 mA, and
// 52849 mV (820 steps of 64.45 mV).
void plug_device(SimScope &sim, int port)
{
    sim.set("attached", port, 1);
    sim.set("pd_class", port, 4);
    sim.set("voltage_mv", port, 52849);
    sim.set("current_ma", port, 300);
    sim.set("power_mw", port, 15900);
}

// Failures that must not read as success, and arguments that must not
// reach the MCU, through the real module: product 9 over I2C.
struct SimValue {
    const char *field;
    long value;
};
struct SimField {
    const char *field; // null: none
    int index;         // -1: controller-wide
};
// A word that differs from the kept field's value, so that a change shows.
constexpr uint32_t kOtherThanKept = 0xFFFFFFFFu;

struct Refusal {
    const char *what;
    int nr;
    std::vector<uint32_t> words; // W4 onward
    std::vector<SimValue> state; // controller-wide fields for the request
    std::vector<const char *> faults;
    int32_t result;
    SimField kept; // a field the request must leave as it was
    bool unsent;   // nothing may reach the MCU
};

void check_refusals()
{
    const Refusal kRefusals[] = {
        // A budget write answered for another power source programmed nothing.
        {"command 3 answered for another power source fails with 1028",
         POE_NR_INIT,
         {9},
         {{"power_source", 9}},
         {},
         1028,
         {"budget", -1},
         false},
        // Acknowledgements other than 0 and 1 are no acceptance.
        {"command 18 acknowledged with status 2 fails with 1024",
         POE_NR_PORT_PRIORITY_SET,
         {0x1, 0, kOtherThanKept},
         {},
         {"fault refuse-port code=2 pos=0"},
         1024,
         {"priority", 0},
         false},
        {"command 31 acknowledged with 2 fails with 1024",
         POE_NR_PORT_LED_ENABLE_SET,
         {1},
         {{"forced_ack", 2}},
         {},
         1024,
         {nullptr, -1},
         false},
        // A system LED write that fails all its tries over rejected replies
        // carrying a refusal: the exchange's status, not the stale refusal.
        // The read before it is answered ("fault none" lets one pass).
        {"command 32 whose write fails returns 1032",
         POE_NR_SYSTEM_LED_ACTION_SET,
         {0},
         {{"forced_ack", 1}},
         {"fault none", "fault wrong-sequence count=16"},
         1032,
         {nullptr, -1},
         false},
        // A mode the controller does not define is not read back as mode 0.
        {"command 5 with mode 3 in the MCU fails with 1024",
         POE_NR_LIMIT_MODE_GET,
         {},
         {{"pm_mode", 3}},
         {},
         1024,
         {nullptr, -1},
         false},
        {"command 22 with -150 mW fails with 1024 and sends nothing",
         POE_NR_PORT_POWER_LIMIT_SET,
         {0x1, 0, static_cast<uint32_t>(-150)},
         {},
         {},
         1024,
         {nullptr, -1},
         true},
        {"command 6 with 3 fails with 1024 and sends nothing",
         POE_NR_LEGACY_SET,
         {3},
         {},
         {},
         1024,
         {"detect_mode", 0},
         true},
    };
    for (const Refusal &r : kRefusals) {
        SimScope sim;
        for (const SimValue &v : r.state) {
            sim.set(v.field, -1, v.value);
        }
        const long kept = r.kept.field != nullptr ? g_sim.get(r.kept.field, r.kept.index) : 0;
        poe_ioctl_req_t b{};
        b.result = 77;
        for (size_t i = 0; i < r.words.size(); ++i) {
            b.args[i] = r.words[i] == kOtherThanKept ? (kept == 3 ? 2u : 3u) : r.words[i];
        }
        for (const char *fault : r.faults) {
            g_sim.ask(fault);
        }
        const long sent = g_sim.count();
        ioc(r.nr, b);
        const long frames = g_sim.count() - sent;
        const bool unchanged =
            r.kept.field == nullptr || g_sim.get(r.kept.field, r.kept.index) == kept;
        check(b.result == r.result && unchanged && (!r.unsent || frames == 0),
              "%s (result %d, %ld exchanges)", r.what, b.result, frames);
    }
}

// Read commands that print one line per selected port to the kernel log,
// asked for ports 0 (a powered device) and 2 (disabled).
struct PortPrint {
    int nr;
    const char *fmt;
    const char *port0; // how the line of port 0 starts
    const char *port2;
};

// The dispatcher's plain lines among the records.
std::vector<std::string> plain_lines(const std::vector<Record> &recs)
{
    std::vector<std::string> lines;
    for (const auto &r : driver_lines(recs)) {
        if (r.level != 0) {
            lines.push_back(r.text);
        }
    }
    return lines;
}

void check_port_prints()
{
    const PortPrint kPrints[] = {
        {POE_NR_PORT_POWER_GET, "Port[%d].mW = %dmW, mA = %dmA, mV = %dmV\r",
         "Port[0].mW = 15900mW, mA = 300mA, mV = 52849mV\r",
         "Port[2].mW = 0mW, mA = 0mA, mV = 0mV\r"},
        {POE_NR_PORT_STATUS_GET,
         "Port[%d].mW = %dmW,mA = %dmA,mV = %dmV, operStatus = %d,class = %d,statusCode = %d\r",
         "Port[0].mW = 15900mW,mA = 300mA,mV = 52849mV, operStatus = ",
         "Port[2].mW = 0mW,mA = 0mA,mV = 0mV, operStatus = "},
        {POE_NR_PORT_STATUS_STATE_GET, "Port[%d].operStatus = %d, statusCode = %d\r",
         "Port[0].operStatus = ", "Port[2].operStatus = "},
        {POE_NR_PORT_L2DATA_GET,
         "poePortL2Data[%d]:pri = %d, pdClass = %d,autoClassPD = %d,altAPower = %d,altBPower = "
         "%d,autoClassPower = %d,powerStatus = %d,extendedPair = %d,maxAvailablePower = "
         "%d,dualClass = %d\r",
         "poePortL2Data[0]:pri = 0, pdClass = 4,", "poePortL2Data[2]:pri = 0, pdClass = -1,"},
    };
    // Port 0 was enabled earlier; port 2 is disabled.
    SimScope sim;
    plug_device(sim, 0);
    for (const PortPrint &pp : kPrints) {
        Kmsg log;
        poe_ioctl_req_t b;
        long rc = run(pp.nr, {0x5, 0}, b);
        std::vector<std::string> lines = plain_lines(log.read_new());
        check(rc == 0 && b.result == 0 && lines.size() == 2 && matches_format(pp.fmt, lines[0]) &&
                  matches_format(pp.fmt, lines[1]) && lines[0].find("[0]") != std::string::npos &&
                  lines[1].find("[2]") != std::string::npos,
              "command %d prints one line for port 0 and one for port 2 (%zu lines)", pp.nr,
              lines.size());
        const char *const starts[] = {pp.port0, pp.port2};
        for (size_t k = 0; k < 2 && k < lines.size(); ++k) {
            check(lines[k].rfind(starts[k], 0) == 0, "command %d line \"%s\" starts \"%s\"", pp.nr,
                  lines[k].c_str(), starts[k]);
        }

        // Port 48 ends the request after the line of port 0.
        poe_ioctl_req_t p = pattern_block();
        POE_IOCTL_WORD(p, 4) = 1;
        POE_IOCTL_WORD(p, 8) = 0x10000;
        const poe_ioctl_req_t before = p;
        rc = ioc(pp.nr, p);
        lines = plain_lines(log.read_new());
        check(rc == 1024 && std::memcmp(&p, &before, sizeof(p)) == 0 && lines.size() == 2 &&
                  lines[1] == "port is 48, larger than max port 47\r",
              "command %d with port 48 returns 1024, the block unchanged, the \"larger than max "
              "port\" line last (rc %ld)",
              pp.nr, rc);
    }
    poe_ioctl_req_t b;
    const long rc = run(POE_NR_PORT_STATS_GET, {0x5, 0}, b);
    check(rc == 0 && b.result == 0, "command 30 reads the counters (result %d)", b.result);
}

void check_raw()
{
    poe_ioctl_req_t b;
    const long rc = run(POE_NR_DBG_RAW, {2, 0x20, 0}, b);
    const std::string last = g_sim.ask("last");
    const std::string want = "20 00 00 00 00 00 00 00 00 00 00 20 | 20 00 ";
    check(rc == 0 && b.result == 0 && last.compare(0, want.size(), want) == 0,
          "command 37 sends 20 00, zero padding and checksum 20 (result %d): %s", b.result,
          last.c_str());
}

// Two processes issue commands at once; every exchange must stay whole.
void check_two_processes()
{
    const long sent = g_sim.count();
    constexpr int kEach = 100;
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = fork();
        if (kids[k] == 0) {
            // Stops at the first wrong result: with the MCU gone every
            // command would wait for its timeouts.
            bool bad = false;
            for (int i = 0; i < kEach && !bad; ++i) {
                poe_ioctl_req_t b;
                if (k == 0) {
                    bad = run(POE_NR_STATUS_GET, {}, b) != 0 || b.result != 0 ||
                          POE_IOCTL_WORD(b, 4) != 0;
                } else {
                    bad = run(POE_NR_PORT_ENABLE_GET, {0x1, 0}, b) != 0 || b.result != 0 ||
                          POE_IOCTL_WORD(b, 12) != 1;
                }
            }
            _exit(bad ? 1 : 0);
        }
    }
    int ok = 0;
    for (pid_t kid : kids) {
        int st = 0;
        waitpid(kid, &st, 0);
        ok += WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
    check(ok == 2, "two processes, %d commands each at once: every result right", kEach);
    check(g_sim.count() == sent + 2 * kEach && g_sim.ask("checksum-errors") == "0" &&
              g_sim.ask("resyncs") == "0",
          "the MCU saw %d whole requests (%ld), none garbled", 2 * kEach, g_sim.count() - sent);
}

// --- Access: read-only opens, unwritable blocks, 32-bit callers -------------

// The commands that change the controller, the driver's state or its
// settings: a file opened without write access gets EPERM for each.
constexpr int kChangingCommands[] = {1,  2,  3,  4,  6,  8,  11, 13, 14, 16, 18,
                                     20, 22, 24, 26, 31, 32, 33, 35, 36, 37, 38};

long ioc_on(int fd, unsigned long cmd, void *block)
{
    const long rc = ioctl(fd, cmd, block);
    return rc < 0 ? -errno : rc;
}

void check_read_only_open()
{
    const int ro = open("/dev/poeDev", O_RDONLY | O_CLOEXEC);
    if (!check(ro >= 0, "open /dev/poeDev read-only (%s)", ro >= 0 ? "ok" : std::strerror(errno))) {
        return;
    }
    const long sent = g_sim.count();
    const long priority = g_sim.get("priority", 0);
    int refused = 0;
    bool unchanged = true;
    for (int nr : kChangingCommands) {
        poe_ioctl_req_t b = pattern_block();
        POE_IOCTL_WORD(b, 4) = 0x1; // port 0
        POE_IOCTL_WORD(b, 8) = 0;
        const poe_ioctl_req_t before = b;
        refused += ioc_on(ro, POE_IOCTL_CMD(nr), &b) == -EPERM ? 1 : 0;
        unchanged = unchanged && std::memcmp(&b, &before, sizeof(b)) == 0;
    }
    check(refused == 22 && unchanged,
          "a read-only open: the 22 commands that change anything give EPERM, the block "
          "unchanged (%d refused)",
          refused);
    check(g_sim.count() == sent && g_sim.get("priority", 0) == priority,
          "and nothing reached the MCU (%ld exchanges)", g_sim.count() - sent);

    // Refused before the block is read: an unmapped block is not noticed.
    const long page = sysconf(_SC_PAGESIZE);
    void *hole = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(hole, static_cast<size_t>(page));
    const long rc = ioc_on(ro, POE_IOC_PORT_PRIORITY_SET, hole);
    check(rc == -EPERM, "a read-only open: a change with an unmapped block gives EPERM (rc %ld)",
          rc);

    poe_ioctl_req_t b = pattern_block();
    POE_IOCTL_WORD(b, 4) = 0x1;
    POE_IOCTL_WORD(b, 8) = 0;
    const long got = ioc_on(ro, POE_IOC_PORT_PRIORITY_GET, &b);
    check(got == 0 && b.result == 0 && POE_IOCTL_WORD(b, 12) == static_cast<uint32_t>(priority) &&
              g_sim.count() == sent + 1,
          "a read-only open reads port 0's priority %ld (rc %ld, result %d, %u)", priority, got,
          b.result, POE_IOCTL_WORD(b, 12));
    close(ro);
}

// A block in a read-only mapping can be read but not written back: the
// operation must not run.
void check_unwritable_block()
{
    const long priority = g_sim.get("priority", 0);
    const uint32_t other = priority == 3 ? 1 : 3;
    const long page = sysconf(_SC_PAGESIZE);
    void *m = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    auto *rb = static_cast<poe_ioctl_req_t *>(m);
    *rb = pattern_block();
    POE_IOCTL_WORD(*rb, 4) = 0x1; // port 0
    POE_IOCTL_WORD(*rb, 8) = 0;
    POE_IOCTL_WORD(*rb, 12) = other;
    const poe_ioctl_req_t before = *rb;
    mprotect(m, static_cast<size_t>(page), PROT_READ);
    const long sent = g_sim.count();
    const long rc = ioc_raw(POE_IOC_PORT_PRIORITY_SET, m);
    check(rc == -EFAULT && g_sim.count() == sent && g_sim.get("priority", 0) == priority &&
              std::memcmp(rb, &before, sizeof(before)) == 0,
          "a block in a PROT_READ mapping: priority %u for port 0 gives EFAULT, nothing sent, the "
          "MCU keeps %ld (rc %ld, %ld exchanges)",
          other, priority, rc, g_sim.count() - sent);
    munmap(m, static_cast<size_t>(page));
}

// Whether the kernel runs 32-bit x86 programs (run.sh reads its
// configuration into /etc/vmtest.conf).
bool kernel_runs_32bit()
{
    std::ifstream conf("/etc/vmtest.conf");
    for (std::string line; std::getline(conf, line);) {
        if (line == "compat32=1") {
            return true;
        }
    }
    return false;
}

// The 32-bit client's checks go through the kernel's compat ioctl path.
void check_32bit_client()
{
    if (!kernel_runs_32bit()) {
        std::printf("skip - 32-bit client: this kernel runs no 32-bit programs\n");
        return;
    }
    std::fflush(stdout);
    const pid_t kid = fork();
    if (kid == 0) {
        execl("/bin/poe_vmtest32", "poe_vmtest32", static_cast<char *>(nullptr));
        _exit(127);
    }
    int st = 0;
    waitpid(kid, &st, 0);
    check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "the 32-bit client passed its checks (status %d)",
          WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    check(g_sim.get("priority", 40) == 2,
          "the MCU holds the 32-bit client's priority 2 on port 40");
}

// Runs poectl as an unprivileged user (uid and gid 1000) on a node of mode
// 0644: it can open it read-only only. Returns the exit status; stdout and
// stderr are left in out.
int poectl_unprivileged(std::initializer_list<const char *> args, std::string &out)
{
    const char *path = "/tmp/poectl-ro.out";
    std::fflush(stdout);
    const pid_t kid = fork();
    if (kid == 0) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<const char *> argv = {"poectl", "--device", "/dev/poeDev"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(nullptr);
        if (setgroups(0, nullptr) != 0 || setgid(1000) != 0 || setuid(1000) != 0) {
            _exit(126);
        }
        execv("/bin/poectl", const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    int st = 0;
    waitpid(kid, &st, 0);
    std::ifstream in(path);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void check_poectl_read_only()
{
    chmod("/dev/poeDev", 0644);
    const long priority = g_sim.get("priority", 0);
    std::string out;
    int rc = poectl_unprivileged({"port", "get", "priority", "0"}, out);
    const std::string row = "   0         " + std::to_string(priority) + "\n";
    check(rc == 0 && out.find(row) != std::string::npos,
          "poectl as an unprivileged user reads port 0's priority through a 0644 node (exit %d)",
          rc);
    const long sent = g_sim.count();
    rc = poectl_unprivileged({"port", "priority", "0", priority == 3 ? "1" : "3"}, out);
    const std::string said = out.substr(0, out.find('\n'));
    check(rc == 3 &&
              out == "poectl: the control device is open read-only; this command needs write "
                     "access\n" &&
              g_sim.count() == sent && g_sim.get("priority", 0) == priority,
          "poectl as an unprivileged user: a change exits 3, says it needs write access, sends "
          "nothing (exit %d: %s)",
          rc, said.c_str());
}

// With the kernel log closed to users (Debian's kernel.dmesg_restrict=1),
// a member of the device's group still reads every reading: they come
// through the read family, and nothing of poectl opens /dev/kmsg.
void check_poectl_without_kernel_log()
{
    if (access("/bin/poectl", X_OK) != 0) {
        std::printf("skip - poectl without the kernel log: no /bin/poectl\n");
        return;
    }
    const char *knob = "/proc/sys/kernel/dmesg_restrict";
    std::string before;
    std::getline(std::ifstream(knob), before);
    std::ofstream(knob) << "1\n";
    std::string out;
    int rc = poectl_unprivileged({"show"}, out);
    check(rc == 0 && out.find("Ports            48 (product 9)") != std::string::npos &&
              out.find('?') == std::string::npos,
          "poectl show as an unprivileged user with dmesg_restrict=1: every port's status "
          "(exit %d)",
          rc);
    rc = poectl_unprivileged({"status"}, out);
    check(rc == 0 && out.find("Firmware    ") != std::string::npos,
          "poectl status as an unprivileged user with dmesg_restrict=1: the firmware line "
          "(exit %d)",
          rc);
    std::ofstream(knob) << (before.empty() ? "0" : before) << "\n";
}

void check_access()
{
    check_read_only_open();
    check_unwritable_block();
    check_32bit_client();
    check_poectl_read_only();
    check_poectl_without_kernel_log();
}

bool read_line_stats(unsigned long long &transfers, unsigned long long &line_ns)
{
    std::ifstream in("/sys/module/sdkcore/parameters/stats");
    std::string s;
    std::getline(in, s);
    return std::sscanf(s.c_str(), "transfers=%llu line_ns=%llu", &transfers, &line_ns) == 2;
}

// 1,000 status commands back to back: exchanges per second over the
// emulated line, and the share of the time spent outside the SDK's line
// transfers (the driver, the system call and the copies).
void bench(const char *link)
{
    constexpr int kLoops = 1000;
    unsigned long long t0 = 0, n0 = 0, t1 = 0, n1 = 0;
    read_line_stats(n0, t0);
    const long sent = g_sim.count();
    const uint64_t start = now_us();
    int done = 0;
    for (; done < kLoops; ++done) {
        poe_ioctl_req_t b{};
        if (ioc(POE_NR_STATUS_GET, b) != 0 || b.result != 0) {
            break;
        }
    }
    const uint64_t wall = now_us() - start;
    read_line_stats(n1, t1);
    const long exchanges = g_sim.count() - sent;
    const double line_us = static_cast<double>(t1 - t0) / 1000.0;
    if (!check(done == kLoops && exchanges == kLoops, "%d status commands over %s, %ld exchanges",
               kLoops, link, exchanges)) {
        return;
    }
    std::printf("bench: link=%s ioctls=%d wall_ms=%.1f per_ioctl_us=%.1f exchanges_per_s=%.0f "
                "line_us_per_exchange=%.1f driver_share=%.1f%%\n",
                link, kLoops, static_cast<double>(wall) / 1000.0,
                static_cast<double>(wall) / kLoops, kLoops * 1e6 / static_cast<double>(wall),
                line_us / kLoops,
                100.0 * (static_cast<double>(wall) - line_us) / static_cast<double>(wall));
    std::fflush(stdout);
}

void check_bring_up_uart()
{
    Kmsg log;
    poe_ioctl_req_t b;
    run(POE_NR_SMI_INIT, {19, 0, 0}, b);
    const auto recs = log.read_new();
    check(b.result == 0 && has_line(recs, "sdkcore: uart unit 0 started") &&
              has_line(recs, "sdkcore: uart unit 0 at 115200 baud"),
          "bring-up product 19 over the UART: result %d, UART started at 115200 baud", b.result);
}

// A reply byte lost on the UART: the receive-error line names it and the
// request goes out again.
void check_uart_lost_byte()
{
    Kmsg log;
    const long sent = g_sim.count();
    g_sim.ask("fault uart-byte-missing pos=5");
    poe_ioctl_req_t b;
    run(POE_NR_STATUS_GET, {}, b);
    const auto recs = log.read_new();
    bool line = false;
    for (const auto &r : recs) {
        line = line || (r.level == 0 && r.text == "[PoE DBG]\r\n UART1 receive 5 byte error \r");
    }
    check(b.result == 0 && g_sim.count() == sent + 2 && line,
          "UART: reply byte 5 lost gives the receive-error line for byte 5 and one resend");
}

// The read family's checks use the helpers above.
#include "vmtest_read_family.h"

// --- The link after a fault ------------------------------------------------

// A controller in its boot ROM answers the status query with 0xAF in byte 0.
// Only the status operation takes that answer; a raw 0x20 frame still needs
// its echo and fails after 16 tries.
void check_boot_rom_answer()
{
    g_sim.set("boot_rom", -1, 1);
    long sent = g_sim.count();
    poe_ioctl_req_t b;
    run(POE_NR_STATUS_GET, {}, b);
    check(b.result == 0 && POE_IOCTL_WORD(b, 4) == 1 && g_sim.count() == sent + 1,
          "boot ROM: the status command takes its answer, operStatus 1 (result %d, W4 %u, %ld "
          "exchanges)",
          b.result, POE_IOCTL_WORD(b, 4), g_sim.count() - sent);
    sent = g_sim.count();
    const long rc = run(POE_NR_DBG_RAW, {2, 0x20, 0}, b);
    check(rc == 0 && b.result == 1032 && g_sim.count() == sent + 16,
          "boot ROM: a raw 20 00 fails with 1032 after 16 tries (result %d, %ld exchanges)",
          b.result, g_sim.count() - sent);
    g_sim.set("boot_rom", -1, 0);
}

void set_log_level(uint32_t level)
{
    poe_ioctl_req_t b;
    run(POE_NR_SET_KERNEL_LEVEL, {level}, b);
}

// A stray byte after a reply is dropped before the next request, which
// then succeeds at its first try; the frame dump counts it.
void check_uart_stray_byte()
{
    g_sim.ask("fault stray-byte");
    poe_ioctl_req_t b;
    run(POE_NR_STATUS_GET, {}, b);
    const bool first = b.result == 0;
    poe_ioctl_req_t d;
    run(POE_NR_LOG_DEBUG_ON, {1}, d);
    set_log_level(5);
    Kmsg log;
    const long sent = g_sim.count();
    run(POE_NR_STATUS_GET, {}, b);
    const auto recs = log.read_new();
    set_log_level(2);
    check(first && b.result == 0 && g_sim.count() == sent + 1,
          "UART: after a stray byte the next status command succeeds at its first try (result "
          "%d, %ld exchanges)",
          b.result, g_sim.count() - sent);
    check(has_line(recs, "[PoE DBG]UART1 stale bytes discarded: 1\r"),
          "UART: the frame dump says \"UART1 stale bytes discarded: 1\"");
}

// One reply comes later than the byte timeout, behind the next try's
// request: the try's own reply is then left on the line. No later read may
// return an earlier answer.
void check_uart_late_reply()
{
    g_sim.set("priority", 0, 1);
    g_sim.ask("fault late-reply");
    poe_ioctl_req_t b;
    long sent = g_sim.count();
    run(POE_NR_PORT_PRIORITY_GET, {0x1, 0}, b);
    check(b.result == 0 && POE_IOCTL_WORD(b, 12) == 1 && g_sim.count() == sent + 2,
          "UART: a reply late by more than the byte timeout is taken by the resend (priority %u, "
          "%ld exchanges)",
          POE_IOCTL_WORD(b, 12), g_sim.count() - sent);
    bool fresh = true;
    for (uint32_t now : {2u, 3u, 0u}) {
        g_sim.set("priority", 0, now);
        sent = g_sim.count();
        run(POE_NR_PORT_PRIORITY_GET, {0x1, 0}, b);
        const bool ok = b.result == 0 && POE_IOCTL_WORD(b, 12) == now && g_sim.count() == sent + 1;
        if (!ok) {
            std::printf("# priority read %u (result %d, %ld exchanges), the MCU holds %u\n",
                        POE_IOCTL_WORD(b, 12), b.result, g_sim.count() - sent, now);
        }
        fresh = fresh && ok;
    }
    check(fresh, "UART: after the late reply every read returns the MCU's value at its first try");
}

// A controller that answers every request 160 ms late, past the receive
// timeout of either link (100 ms for the stand-in's I2C read, 150 ms for a
// UART byte). Its replies still come, into a later try or a later
// exchange with the same command and byte 1. A reading must give the
// controller's value or fail, never the value an earlier request was
// answered with; a setter whose second group is refused must not report
// success. In time again, the next exchange gets its own reply at once.
constexpr long kLateReplyMs = 160;

struct PortPower {
    long rc;
    uint32_t filled;
    uint32_t mw;
};

PortPower read_port0_power()
{
    poe_rd_port_power_req_t req{};
    req.set.ports[0] = 0x1;
    const long rc = ioc_raw(POE_RD_IOC_PORT_POWER, &req);
    return {rc == 0 ? req.set.result : rc, req.port[0].filled, req.port[0].power.mWatt};
}

void check_late_replies(const char *link)
{
    const long attached = g_sim.get("attached", 0);
    const long enable = g_sim.get("enable", 0);
    const long power = g_sim.get("power_mw", 0);
    g_sim.set("attached", 0, 1);
    g_sim.set("enable", 0, 1);
    g_sim.set("power_mw", 0, 100);
    const PortPower before = read_port0_power();
    const bool delay_on = g_sim.ask("reply-delay " + std::to_string(kLateReplyMs)) == "ok";
    const PortPower first = read_port0_power();
    g_sim.set("power_mw", 0, 4200);
    const PortPower late = read_port0_power();
    g_sim.ask("reply-delay 0");
    long sent = g_sim.count();
    const PortPower again = read_port0_power();
    const long again_frames = g_sim.count() - sent;
    const bool stale = late.rc == 0 && late.filled == 1 && late.mw == 100;
    check(delay_on && before.rc == 0 && before.mw == 100 && !stale &&
              (late.rc != 0 || late.mw == 4200) && (first.rc != 0 || first.mw == 100),
          "%s: replies 160 ms late: a reading of port 0 after its 100 mW became 4200 mW returns "
          "%ld with filled %u and %u mW, never 100 mW with success (the one before: %ld, %u mW)",
          link, late.rc, late.filled, late.mw, first.rc, first.mw);
    check(again.rc == 0 && again.filled == 1 && again.mw == 4200 && again_frames == 1,
          "%s: in time again, the next reading is 4200 mW at its first try (%ld, %u mW, %ld "
          "frames)",
          link, again.rc, again.mw, again_frames);

    // Priority 3 on ports 0 to 7, port 4 refused, every reply late.
    long priority[8];
    for (int p = 0; p < 8; ++p) {
        priority[p] = g_sim.get("priority", p);
    }
    g_sim.set("priority", 4, 1);
    g_sim.ask("fault-always refuse-port pos=4");
    g_sim.ask("reply-delay " + std::to_string(kLateReplyMs));
    poe_ioctl_req_t b;
    run(POE_NR_PORT_PRIORITY_SET, {0xFF, 0, 3}, b);
    g_sim.ask("reply-delay 0");
    const long held4 = g_sim.get("priority", 4);
    check(b.result != 0 && held4 == 1,
          "%s: replies 160 ms late: priority 3 on ports 0-7 with port 4 refused returns %d, not "
          "success (port 4 holds %ld)",
          link, b.result, held4);
    sent = g_sim.count();
    run(POE_NR_PORT_PRIORITY_SET, {0xFF, 0, 3}, b);
    check(b.result == 1024 && g_sim.count() - sent == 2,
          "%s: in time again, the same set reports the refusal, 1024 (%d, %ld frames)", link,
          b.result, g_sim.count() - sent);
    g_sim.ask("clear-faults");
    for (int p = 0; p < 8; ++p) {
        g_sim.set("priority", p, priority[p]);
    }
    g_sim.set("attached", 0, attached);
    g_sim.set("enable", 0, enable);
    g_sim.set("power_mw", 0, power);
}

// A silent MCU on the UART: the receive-error lines of its 16 tries and
// the exchange's closing line go through the driver's rate limit, whose
// burst holds a whole failed exchange: all of them are shown.
void check_uart_rate_limit()
{
    Kmsg log;
    g_sim.ask("fault no-reply count=16");
    poe_ioctl_req_t b;
    run(POE_NR_STATUS_GET, {}, b);
    const std::vector<Record> recs = log.read_new();
    const int lines = count_lines(recs, "[PoE DBG]\r\n UART1 receive 0 byte error");
    const int closing = count_lines(recs, "[PoE DBG]mcu resp crc ERROR!!!! cmd = 0x20,");
    check(b.result == -110 && lines == 16 && closing == 1,
          "UART: 16 silent tries print the receive-error line on each (%d of 16) and the closing "
          "line (%d of 1), result %d",
          lines, closing, b.result);
}

int run_checks(const char *count_file)
{
    g_dev = open("/dev/poeDev", O_RDWR | O_CLOEXEC);
    if (!check(g_dev >= 0, "open /dev/poeDev (%s)", g_dev >= 0 ? "ok" : std::strerror(errno))) {
        return 1;
    }
    const int second = open("/dev/poeDev", O_RDWR | O_CLOEXEC);
    check(second >= 0, "a second open of /dev/poeDev succeeds");
    close(second);

    if (!check(g_sim.open_line("/dev/ttyS2") && g_sim.ask("ping") == "pong",
               "the simulator answers on its control line (COM3)")) {
        std::printf("# the simulator is not running: no MCU on COM2, stopping here\n");
        return 1;
    }
    g_sim.ask("reset");

    // The groups run in order; once the simulator stops answering, the rest
    // would only wait for timeouts.
    void (*const kGroups[])() = {
        check_load_message,
        check_bad_requests,
        check_before_registration,
        check_unregistered_device,
        check_bring_up_i2c,
        [] { check_init(9, 3800, 70); },
        [] { check_status("I2C"); },
        [] { check_faults("I2C", 4000); },
        [] { check_port_settings(false); },
        check_access,
        check_system_settings,
        check_leds,
        check_refusals,
        check_port_prints,
        check_raw,
        check_read_family,
        [] { check_late_replies("I2C"); },
        check_boot_rom_answer,
        check_two_processes,
        [] { bench("I2C"); },
        check_bring_up_uart,
        [] { check_init(19, 7200, 0); },
        [] { check_status("UART"); },
        check_uart_lost_byte,
        check_uart_stray_byte,
        check_uart_late_reply,
        [] { check_late_replies("UART"); },
        check_uart_rate_limit,
        [] { check_faults("UART", 6000); },
        [] { check_port_settings(true); },
        [] { bench("UART"); },
    };
    for (auto group : kGroups) {
        if (!g_sim.alive()) {
            check(false, "the simulator stopped answering on its control line; stopping here");
            break;
        }
        group();
    }

    close(g_dev);
    std::FILE *f = std::fopen(count_file, "w");
    if (f != nullptr) {
        std::fprintf(f, "%ld\n", g_sim.count());
        std::fclose(f);
    }
    std::printf("# %d passed, %d failed\n", g_passed, g_failed);
    return g_failed;
}

int run_unloaded(const char *count_file)
{
    Kmsg all(true);
    const auto recs = all.read_new();
    check(has_line(recs, "Customized PoE Driver Exit"),
          "unload message \"Customized PoE Driver Exit\"");
    long before = -1;
    std::FILE *f = std::fopen(count_file, "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%ld", &before) != 1) {
            before = -1;
        }
        std::fclose(f);
    }
    if (g_sim.open_line("/dev/ttyS2") && g_sim.ask("ping") == "pong") {
        const long now = g_sim.count();
        check(before >= 0 && now == before, "no frame sent at unload (%ld, %ld)", before, now);
    } else {
        check(false, "the simulator answers on its control line: frames at unload not checked");
    }
    std::ifstream devices("/proc/devices");
    bool listed = false;
    for (std::string line; std::getline(devices, line);) {
        listed = listed || line.find(" poeDev") != std::string::npos;
    }
    check(!listed, "poeDev is gone from /proc/devices");
    return g_failed;
}

int exit_qemu(int code)
{
    if (ioperm(0xf4, 1, 1) != 0) {
        std::perror("ioperm");
        return 1;
    }
    outb(static_cast<unsigned char>(code), 0xf4);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    int failed = 0;
    if (cmd == "run" && argc == 3) {
        failed = run_checks(argv[2]);
    } else if (cmd == "unloaded" && argc == 3) {
        failed = run_unloaded(argv[2]);
    } else if (cmd == "ping" && argc == 2) {
        return g_sim.open_line("/dev/ttyS2") && g_sim.ask("ping") == "pong" ? 0 : 1;
    } else if (cmd == "reset" && argc == 2) {
        return g_sim.open_line("/dev/ttyS2") && g_sim.ask("reset") == "ok" ? 0 : 1;
    } else if (cmd == "exit" && argc == 3) {
        return exit_qemu(std::atoi(argv[2]));
    } else if (cmd == "as-user" && argc >= 3) {
        // A daemon under the guest's unprivileged user (uid and gid 1000),
        // for the shell checks.
        if (setgroups(0, nullptr) != 0 || setgid(1000) != 0 || setuid(1000) != 0) {
            std::perror("poe_vmtest as-user");
            return 126;
        }
        execv(argv[2], argv + 2);
        std::perror(argv[2]);
        return 127;
    } else {
        std::fprintf(stderr, "usage: poe_vmtest run <count-file> | unloaded "
                             "<count-file> | ping | reset | exit <code> | "
                             "as-user <program> [args]\n");
        return 2;
    }
    return failed > 100 ? 100 : failed;
}
