// The read family's checks of the VM test, through the real module: the
// version query, each kind's records against the kernel-log lines of its
// 'R' command for the same simulator state, 64-port sets, a failure in the
// middle of a set, unreadable, unwritable and unknown blocks, and poectl
// reading counters and a raw reply at log level 0 with no tagged line
// logged. Part of poe_vmtest.cpp, included inside its unnamed namespace
// after the helpers it uses (Kmsg, g_sim, SimScope, run, ioc_raw, check); it includes
// nothing itself.

// The values of a line that matches a printf format of %d and %x
// conversions; empty when it does not match.
std::vector<long> rf_values(const char *fmt, const std::string &text)
{
    // A number ends where strtol stops, so the format's next literal must follow it at once.
    // "Port[%d].operStatus = %d, statusCode = %d\r" against "Port[2].operStatus = 1, statusCode =
    // 27\r" gives {2, 1, 27}. A format without conversions would also give an empty vector, the
    // same as no match, so each format needs at least one.
    std::vector<long> out;
    size_t t = 0;
    for (const char *f = fmt; *f != '\0'; ++f) {
        if (f[0] == '%' && (f[1] == 'd' || f[1] == 'x' || (f[1] == '0' && f[3] == 'x'))) {
            const int base = f[1] == 'd' ? 10 : 16;
            // This leaves f on the conversion's last character and the loop's ++f steps past it:
            // one step for %d or %x, three for a form such as %02x.
            f += f[1] == '0' ? 3 : 1;
            char *end = nullptr;
            const long v = std::strtol(text.c_str() + t, &end, base);
            // strtol leaves end at its start when it finds no digits, so a missing number counts
            // as a mismatch instead of a 0.
            if (end == text.c_str() + t) {
                return {};
            }
            out.push_back(v);
            t = static_cast<size_t>(end - text.c_str());
            continue;
        }
        if (t >= text.size() || text[t] != *f) {
            return {};
        }
        ++t;
    }
    // Text left over after the format ends is a mismatch too, so a longer line that merely begins
    // like the format is not taken for it.
    return t == text.size() ? out : std::vector<long>{};
}

// The values of every record matching fmt, keyed by the first value (the
// port or the byte position).
std::vector<std::vector<long>> rf_lines(const std::vector<Record> &recs, const char *fmt)
{
    // Matches stay in log order and repeated ports are kept, so a caller can count lines and
    // notice a port printed twice or not at all.
    std::vector<std::vector<long>> out;
    for (const Record &r : recs) {
        std::vector<long> v = rf_values(fmt, r.text);
        if (!v.empty()) {
            out.push_back(std::move(v));
        }
    }
    return out;
}

// Gives the ioctl's own outcome, which callers compare with 0 or a negative errno such as -EFAULT.
// An operation that fails on the device still returns 0 here and reports its code in the block's
// result field, so both need checking.
long rf_read(uint32_t cmd, void *block)
{
    return ioc_raw(cmd, block);
}

// The level stays set in the module after the call. Each check here that changes it puts it back
// to 2 before it ends, and later checks count on that.
void rf_level(uint32_t level)
{
    poe_ioctl_req_t b;
    (void)run(POE_NR_SET_KERNEL_LEVEL, {level}, b);
}

void check_read_version()
{
    poe_rd_version_t v;
    // The fill makes a field the driver leaves unwritten show up as 0xEE bytes, so it can't pass
    // for a result of 0 or a terminated string.
    std::memset(&v, 0xEE, sizeof(v));
    const long sent = g_sim.count();
    const long rc = rf_read(POE_RD_IOC_VERSION, &v);
    // The terminator is looked for inside the array's own size, and the %.32s precision limits
    // what is printed even when that search fails.
    check(rc == 0 && v.result == 0 && v.interface_version == 1 &&
              std::memchr(v.driver_version, '\0', sizeof(v.driver_version)) != nullptr &&
              v.driver_version[0] != '\0',
          "read family: version query answers interface 1, driver \"%.32s\" (rc %ld)",
          v.driver_version, rc);
    check(v.product == 9 && v.port_count == 48 && v.link == POE_RD_LINK_I2C &&
              v.device_id == 0x3C && g_sim.count() == sent,
          "read family: bring-up chose product 9, 48 ports, I2C device 0x3C (%u, %u, link %u, "
          "0x%x), nothing sent",
          v.product, v.port_count, v.link, v.device_id);
}

// One kind: the 'R' command's lines (at the level that prints them) and the
// family's records for the same ports, field by field.
struct ReadKind {
    const char *name;
    int r_nr;
    // The size encoded in this number is also the size RfBlock allocates, so the number and
    // record_size must describe the same block layout.
    uint32_t cmd;
    const char *fmt;    // the 'R' command's line, port first
    uint32_t level;     // 2, or 4 where the line is a tagged detail line
    size_t record_size; // one record of the family's block
    // The record's values in the line's order.
    std::vector<long> (*values)(const uint8_t *record);
};

// There is no check of type or bounds: p must point at the start of a record of type Rec. Each
// table entry therefore has to name the same type in its sizeof and in its lambda.
template <typename Rec> const Rec &rf_rec(const uint8_t *p)
{
    return *reinterpret_cast<const Rec *>(p);
}

// Order matters, since check_read_sets takes entry 0 as power and entry 3 as counters. Each values
// function lists the fields in the order of its format but without the port, which the comparison
// uses as the index.
const ReadKind kReadKinds[] = {
    {"power", POE_NR_PORT_POWER_GET, POE_RD_IOC_PORT_POWER,
     "Port[%d].mW = %dmW, mA = %dmA, mV = %dmV\r", 2, sizeof(poe_rd_port_power_t),
     [](const uint8_t *p) -> std::vector<long> {
         const poe_rd_measurement_t &r = rf_rec<poe_rd_port_power_t>(p).power;
         // The lines print with %d, so unsigned fields go through int32_t before they widen to
         // long. A field of 0xFFFFFFFF is printed as -1, and without the cast it would compare as
         // 4294967295.
         return {static_cast<int32_t>(r.mWatt), static_cast<int32_t>(r.mAmpere),
                 static_cast<int32_t>(r.mVoltage)};
     }},
    {"status", POE_NR_PORT_STATUS_GET, POE_RD_IOC_PORT_STATUS,
     "Port[%d].mW = %dmW,mA = %dmA,mV = %dmV, operStatus = %d,class = %d,statusCode = %d\r", 2,
     sizeof(poe_rd_port_status_t),
     [](const uint8_t *p) -> std::vector<long> {
         const poe_rd_status_values_t &r = rf_rec<poe_rd_port_status_t>(p).status;
         return {static_cast<int32_t>(r.power.mWatt),
                 static_cast<int32_t>(r.power.mAmpere),
                 static_cast<int32_t>(r.power.mVoltage),
                 static_cast<int32_t>(r.operStatus),
                 r.pdClass,
                 static_cast<int32_t>(r.statusCode)};
     }},
    {"status state", POE_NR_PORT_STATUS_STATE_GET, POE_RD_IOC_PORT_STATE,
     "Port[%d].operStatus = %d, statusCode = %d\r", 2, sizeof(poe_rd_port_state_t),
     [](const uint8_t *p) -> std::vector<long> {
         const poe_rd_state_values_t &r = rf_rec<poe_rd_port_state_t>(p).state;
         return {static_cast<int32_t>(r.operStatus), static_cast<int32_t>(r.statusCode)};
     }},
    {"counters", POE_NR_PORT_STATS_GET, POE_RD_IOC_PORT_COUNTERS,
     "[PoE DBG]poePortStats Port[%d]:mpsAbsent = %d, overload = %d, shortCurrent = %d, "
     "powerDenied = %d, invalidSignature = %d\r",
     4, sizeof(poe_rd_port_counters_t),
     [](const uint8_t *p) -> std::vector<long> {
         const poe_rd_counter_values_t &r = rf_rec<poe_rd_port_counters_t>(p).counters;
         return {static_cast<int32_t>(r.mpsAbsent), static_cast<int32_t>(r.overload),
                 static_cast<int32_t>(r.shortCurrent), static_cast<int32_t>(r.powerDenied),
                 static_cast<int32_t>(r.invalidSignature)};
     }},
    {"link-layer data", POE_NR_PORT_L2DATA_GET, POE_RD_IOC_PORT_L2DATA,
     "poePortL2Data[%d]:pri = %d, pdClass = %d,autoClassPD = %d,altAPower = %d,altBPower = "
     "%d,autoClassPower = %d,powerStatus = %d,extendedPair = %d,maxAvailablePower = "
     "%d,dualClass = %d\r",
     2, sizeof(poe_rd_port_l2data_t),
     [](const uint8_t *p) -> std::vector<long> {
         const poe_rd_l2_values_t &r = rf_rec<poe_rd_port_l2data_t>(p).l2;
         return {static_cast<int32_t>(r.pri),
                 r.pdClass,
                 r.autoClassPD,
                 r.altAPower,
                 r.altBPower,
                 r.autoClassPower,
                 static_cast<int32_t>(r.powerStatus),
                 static_cast<int32_t>(r.extendedPair),
                 r.maxAvailablePower,
                 static_cast<int32_t>(r.dualClass)};
     }},
    {"disconnect type", POE_NR_PORT_DISCONNECT_TYPE_GET, POE_RD_IOC_PORT_DISCONNECT,
     "disconnectionType[%d]:disconnectionType = %d\r", 2, sizeof(poe_rd_port_disconnect_t),
     [](const uint8_t *p) -> std::vector<long> {
         return {rf_rec<poe_rd_port_disconnect_t>(p).type};
     }},
};

// A family block of any kind: the port set, then 64 records.
struct RfBlock {
    std::vector<uint8_t> bytes;
    // The vector starts zeroed, which the checks need: the reserved field must be 0 or the driver
    // answers EINVAL, and a filled flag reads 0 unless the driver sets it.
    explicit RfBlock(uint32_t cmd) : bytes(_IOC_SIZE(cmd)) {}
    poe_rd_ports_t &set()
    {
        return *reinterpret_cast<poe_rd_ports_t *>(bytes.data());
    }
    // Records are indexed by port number, not by position in the requested set, so port 3 is at
    // the header plus 3 * record_size whichever ports were asked for. The port is not
    // range-checked and must be below 64.
    const uint8_t *record(const ReadKind &k, int port) const
    {
        return bytes.data() + sizeof(poe_rd_ports_t) + k.record_size * static_cast<size_t>(port);
    }
    // Every record starts with its filled flag.
    uint32_t filled(const ReadKind &k, int port) const
    {
        return *reinterpret_cast<const uint32_t *>(record(k, port));
    }
};

// Runs each kind's 'R' command and then its family read on unchanged simulator state, and compares
// the parsed log lines with the binary records. Reading the log after each of the two keeps the
// command's lines apart from anything the family read prints.
void check_read_kinds()
{
    // Counters and a disconnect type on the ports compared; port 0 has the
    // powered device of the port prints.
    SimScope sim;
    plug_device(sim, 0);
    // The formulas make the counters differ by field and by port, so a swapped field or a shifted
    // record shows. Port 1 gets 2, 5, 7, 1 and 8.
    for (int p = 0; p < 4; ++p) {
        g_sim.set("mps_absent", p, p + 1);
        g_sim.set("overload", p, 2 * p + 3);
        g_sim.set("short_current", p, 7);
        g_sim.set("power_denied", p, p);
        g_sim.set("invalid_signature", p, 9 - p);
    }
    g_sim.set("disconnect_type", 1, 3);
    const uint32_t ports = 0xF;
    for (const ReadKind &k : kReadKinds) {
        // The level must be in place before the command runs, because the comparison needs its
        // lines: the counters line is a tagged one and appears only at 4.
        rf_level(k.level);
        Kmsg log;
        poe_ioctl_req_t b;
        long rc = run(k.r_nr, {ports, 0}, b);
        const auto lines = rf_lines(log.read_new(), k.fmt);
        const long sent = g_sim.count();
        RfBlock f(k.cmd);
        f.set().ports[0] = ports;
        const long frc = rf_read(k.cmd, f.bytes.data());
        const long frames = g_sim.count() - sent;
        const auto family_lines = log.read_new();
        rf_level(2);
        // Requiring four lines, one for each bit of 0xF, keeps the comparison from passing on an
        // empty log.
        bool same = lines.size() == 4;
        for (size_t i = 0; same && i < lines.size(); ++i) {
            const int p = static_cast<int>(lines[i][0]);
            const std::vector<long> fam = k.values(f.record(k, p));
            // The line's first value is the port, already used to choose the record, so the
            // comparison starts at the second value.
            same = f.filled(k, p) == 1 &&
                   std::vector<long>(lines[i].begin() + 1, lines[i].end()) == fam;
        }
        check(rc == 0 && b.result == 0 && frc == 0 && f.set().result == 0 && same,
              "read family: %s records of ports 0-3 agree field by field with command %d's "
              "lines (%zu lines, rc %ld, result %d)",
              k.name, k.r_nr, lines.size(), frc, f.set().result);
        // A record counts as the family's own output when its level is not 0 and its text starts
        // with neither "sdk:" nor "sdkcore:".
        bool plain = false;
        for (const Record &r : family_lines) {
            plain = plain || (r.level != 0 && r.text.compare(0, 4, "sdk:") != 0 &&
                              r.text.compare(0, 8, "sdkcore:") != 0);
        }
        // The exchange count has to be above 0 as well, so that silence can't come from a read
        // that never reached the simulator.
        check(!plain && frames > 0, "read family: %s prints no line of its own (%ld exchanges)",
              k.name, frames);
    }
}

// Compares the power block and the raw reply with what commands 10 and 37 return or log. Guard
// band and available power are compared with the log lines only, consumed power with the command's
// block only, and budget and allocated power with both.
void check_read_power_and_raw()
{
    rf_level(3);
    Kmsg log;
    poe_ioctl_req_t b;
    run(POE_NR_POWER_GET, {}, b);
    const auto recs = log.read_new();
    const auto budget = rf_lines(recs, "[PoE DBG]poePower->power = %d, guardband = %d\r");
    const auto alloc =
        rf_lines(recs, "[PoE DBG]poePower->allocated = %d, poe available power = %d\r");
    poe_rd_power_t p{};
    const long rc = rf_read(POE_RD_IOC_POWER, &p);
    rf_level(2);
    // The two size tests come before budget[0] and alloc[0] are used, so a missing line fails the
    // check instead of indexing an empty vector.
    check(rc == 0 && p.result == 0 && p.filled == 3 && budget.size() == 1 && alloc.size() == 1 &&
              p.budget_mw == POE_IOCTL_WORD(b, 4) && p.allocated_mw == POE_IOCTL_WORD(b, 8) &&
              p.consumed_mw == POE_IOCTL_WORD(b, 12) && budget[0][0] == p.budget_mw &&
              budget[0][1] == p.guard_band_mw && alloc[0][0] == p.allocated_mw &&
              alloc[0][1] == p.available_mw,
          "read family: power %u, guard band %u, allocated %u, available %u mW agree with "
          "command 10 and its lines",
          p.budget_mw, p.guard_band_mw, p.allocated_mw, p.available_mw);

    rf_level(4);
    Kmsg raw_log;
    run(POE_NR_DBG_RAW, {2, 0x20, 0}, b);
    const auto bytes = rf_lines(raw_log.read_new(), "[PoE DBG]respData[%d] = %02x ");
    poe_rd_raw_t raw{};
    // request[1] keeps the 0 from the initializer, so this sends the same two bytes, 20 00, that
    // command 37 was just given.
    raw.request_len = 2;
    raw.request[0] = 0x20;
    const long rrc = rf_read(POE_RD_IOC_RAW, &raw);
    rf_level(2);
    // Both lengths are tested first because the loop indexes 12 entries on each side. Comparing
    // the logged position with i also catches a byte that is missing or printed out of order.
    bool same = bytes.size() == 12 && raw.reply_len == 12;
    for (size_t i = 0; same && i < 12; ++i) {
        same = bytes[i][0] == static_cast<long>(i) && bytes[i][1] == raw.reply[i];
    }
    check(rrc == 0 && raw.result == 0 && same,
          "read family: the raw reply's 12 bytes agree with command 37's respData lines");
}

void check_read_sets()
{
    // Every port: the walk reads 0 to 47 and its range test refuses 48.
    RfBlock f(POE_RD_IOC_PORT_POWER);
    // Two words of 32 bits select ports 0-31 and 32-63. With 48 ports present, bits 48-63 ask for
    // ports that don't exist.
    f.set().ports[0] = 0xFFFFFFFFu;
    f.set().ports[1] = 0xFFFFFFFFu;
    const ReadKind &k = kReadKinds[0];
    Kmsg log;
    const long sent = g_sim.count();
    long rc = rf_read(POE_RD_IOC_PORT_POWER, f.bytes.data());
    const long frames = g_sim.count() - sent;
    bool filled = true;
    for (int p = 0; p < 64; ++p) {
        filled = filled && f.filled(k, p) == (p < 48 ? 1u : 0u);
    }
    const auto recs = log.read_new();
    // Ports 0-47 stay filled although the set as a whole ends in 1024. Exactly 48 exchanges means
    // one for each valid port and none for the refused one.
    check(rc == 0 && f.set().result == 1024 && filled && frames == 48 &&
              has_line(recs,
                       "[PoE DBG]custom_poe_portPower_get port is 48, larger than max port 47\r") &&
              !has_line(recs, "port is 48, larger than max port 47\r"),
          "read family: a 64-port set reads 0-47, the operation refuses 48 (result %d, %ld "
          "exchanges), no port-pass line",
          f.set().result, frames);

    // The fourth exchange of an 8-port counter read goes unanswered.
    const ReadKind &c = kReadKinds[3];
    RfBlock mid(POE_RD_IOC_PORT_COUNTERS);
    mid.set().ports[0] = 0xFF;
    // The first rule lets three exchanges through and the second leaves the following ones
    // unanswered. A count of 16 is well above the five ports that remain, so an exchange sent
    // again would go unanswered too.
    g_sim.ask("fault none count=3");
    g_sim.ask("fault no-reply count=16");
    rc = rf_read(POE_RD_IOC_PORT_COUNTERS, mid.bytes.data());
    bool first_three = true;
    for (int p = 0; p < 8; ++p) {
        first_three = first_three && mid.filled(c, p) == (p < 3 ? 1u : 0u);
    }
    // A caller has to look at the filled flags as well as the result: here the ioctl returns 0,
    // the result is 1032, and the records of ports 0-2 are still usable.
    check(rc == 0 && mid.set().result == 1032 && first_three,
          "read family: an exchange failing in the middle of a set leaves ports 0-2 filled, 3-7 "
          "not (result %d)",
          mid.set().result);
}

void check_read_bad_blocks()
{
    const long page = sysconf(_SC_PAGESIZE);
    // Mapping a page and unmapping it at once yields an address with nothing behind it. Nothing
    // may map memory between here and the ioctl, or the address could become valid again.
    void *hole = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(hole, static_cast<size_t>(page));
    long sent = g_sim.count();
    long rc = rf_read(POE_RD_IOC_PORT_COUNTERS, hole);
    check(rc == -EFAULT && g_sim.count() == sent,
          "read family: an unreadable block gives EFAULT, nothing sent (rc %ld)", rc);

    void *ro = mmap(nullptr, 2 * static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    auto *req = static_cast<poe_rd_port_counters_req_t *>(ro);
    // The fields have to be written before mprotect takes write access away. The 77 remains
    // readable afterwards and shows whether the driver stored a result.
    req->set.result = 77;
    req->set.ports[0] = 0xF;
    mprotect(ro, 2 * static_cast<size_t>(page), PROT_READ);
    sent = g_sim.count();
    rc = rf_read(POE_RD_IOC_PORT_COUNTERS, ro);
    // Expecting no exchange here means the driver must find out that it can't write the block
    // before it asks the device, not when it copies the answer out.
    check(rc == -EFAULT && g_sim.count() == sent && req->set.result == 77,
          "read family: an unwritable block gives EFAULT with nothing sent (rc %ld, %ld "
          "exchanges)",
          rc, g_sim.count() - sent);
    munmap(ro, 2 * static_cast<size_t>(page));

    RfBlock f(POE_RD_IOC_PORT_COUNTERS);
    std::memset(f.bytes.data(), 0x77, f.bytes.size());
    const std::vector<uint8_t> before = f.bytes;
    // The ioctl number carries the size of its argument, so a 16-byte type with a valid command
    // number makes a different request. The next one keeps the size but uses the number just past
    // the last command.
    const uint32_t wrong_size = _IOWR(POE_READ_TYPE, POE_RD_NR_PORT_COUNTERS, uint8_t[16]);
    const uint32_t no_command = _IOWR(POE_READ_TYPE, POE_RD_NR_LAST + 1, uint8_t[16]);
    const long wrc = rf_read(wrong_size, f.bytes.data());
    const long nrc = rf_read(no_command, f.bytes.data());
    check(wrc == -ENOTTY && nrc == -ENOTTY && f.bytes == before,
          "read family: a wrong size or an unknown number gives ENOTTY, the block untouched "
          "(%ld, %ld)",
          wrc, nrc);
}

// Blocks the driver must refuse whole, through the real module: a reserved
// field that is not 0, and raw counts that no exchange sends as asked.
void check_read_invalid_blocks()
{
    RfBlock f(POE_RD_IOC_PORT_POWER);
    f.set().result = 77;
    f.set().ports[0] = 0xF;
    f.set().reserved = 1;
    const std::vector<uint8_t> before = f.bytes;
    long sent = g_sim.count();
    const long prc = rf_read(POE_RD_IOC_PORT_POWER, f.bytes.data());
    check(prc == -EINVAL && f.bytes == before && g_sim.count() == sent,
          "read family: a port block with reserved 1 gives EINVAL, untouched, nothing sent "
          "(rc %ld)",
          prc);

    poe_rd_power_t p{};
    // Only the top bit is set here and only bit 1 in the status block below, so a test for the
    // value 1 alone would not pass this check.
    p.reserved = 0x80000000u;
    sent = g_sim.count();
    const long wrc = rf_read(POE_RD_IOC_POWER, &p);
    poe_rd_status_t st{};
    st.reserved = 2;
    const long src = rf_read(POE_RD_IOC_STATUS, &st);
    check(wrc == -EINVAL && src == -EINVAL && g_sim.count() == sent,
          "read family: power and status blocks with a reserved field set give EINVAL, nothing "
          "sent (%ld, %ld)",
          wrc, src);

    long rcs[3] = {};
    const uint32_t counts[3] = {0, 12, 40};
    sent = g_sim.count();
    for (int i = 0; i < 3; ++i) {
        poe_rd_raw_t raw{};
        raw.request_len = counts[i];
        raw.request[0] = 0x20;
        rcs[i] = rf_read(POE_RD_IOC_RAW, &raw);
    }
    check(rcs[0] == -EINVAL && rcs[1] == -EINVAL && rcs[2] == -EINVAL && g_sim.count() == sent,
          "read family: raw counts 0, 12 and 40 give EINVAL, nothing sent (%ld, %ld, %ld)", rcs[0],
          rcs[1], rcs[2]);

    poe_ioctl_req_t b;
    const long rrc = run(POE_NR_DBG_RAW, {0, 0x20, 0}, b);
    // The older command reports the same bad count differently: the ioctl returns 0 and the
    // refusal is in the result. The count in sent dates from before the raw reads, so this also
    // confirms again that they sent nothing.
    check(rrc == 0 && b.result == 1024 && g_sim.count() == sent,
          "command 37 with a count of 0 is refused with 1024, nothing sent (rc %ld, result %d)",
          rrc, b.result);
}

// The status query against command 12 and the simulator's status reply.
void check_read_status()
{
    // The reply of the status example: 02 18 00 0E 4A 23 05 05 12.
    SimScope sim;
    for (const SimValue &v :
         {SimValue{"system_mode", 2}, SimValue{"max_ports", 24}, SimValue{"device_id", 0x0E4A},
          SimValue{"sw_version", 0x23}, SimValue{"mcu_type", 5}, SimValue{"status_bits", 5},
          SimValue{"ext_version", 0x12}}) {
        sim.set(v.field, -1, v.value);
    }
    rf_level(3);
    Kmsg log;
    poe_ioctl_req_t b;
    run(POE_NR_STATUS_GET, {}, b);
    const auto version =
        rf_lines(log.read_new(), "[PoE DBG]Customized PoE Stauts Get. poeStatus operStatus = %d, "
                                 "fwVersion.major = %d, fwVersion.minor = %d, fwVersion.ext[0] = "
                                 "%d, fwVersion.ext[1] = %d\r");
    poe_rd_status_t st{};
    // Taken after command 12 has run, so the one exchange expected below belongs to the status
    // query alone.
    const long sent = g_sim.count();
    const long rc = rf_read(POE_RD_IOC_STATUS, &st);
    rf_level(2);
    // The version bytes are split by nibble: 0x23 gives major 2 and minor 3, and 0x12 gives
    // release 1 and build 2. The log line prints the second byte whole, so the halves are joined
    // again as 1 << 4 | 2 = 18 before comparing.
    check(rc == 0 && st.result == 0 && st.oper_status == POE_IOCTL_WORD(b, 4) &&
              g_sim.count() == sent + 1 && version.size() == 1 &&
              st.filled == (POE_RD_STATUS_VERSION | POE_RD_STATUS_SYSTEM) &&
              version[0][1] == st.fw_major && version[0][2] == st.fw_minor &&
              version[0][3] == static_cast<long>(st.fw_release << 4 | st.fw_build) &&
              st.fw_major == 2 && st.fw_minor == 3 && st.fw_release == 1 && st.fw_build == 2 &&
              st.mcu_type == 5 && st.system_mode == 2 && st.max_ports == 24 &&
              st.device_id == 0x0E4A && st.status_bits == 5,
          "read family: status %u.%u (release %u, build %u), MCU type %u, status bits 0x%x agree "
          "with command 12 and its line (rc %ld)",
          st.fw_major, st.fw_minor, st.fw_release, st.fw_build, st.mcu_type, st.status_bits, rc);
}

// Runs poectl on the device; its standard output in out, its exit status
// returned.
int rf_poectl(const char *const *args, std::string &out)
{
    // args must end with a null pointer, as execv requires. Output is appended to out, which is
    // not cleared first. The return is -1 when no pipe can be made or the child did not exit
    // normally, and 127 when poectl could not be started.
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execv("/bin/poectl", const_cast<char *const *>(args));
        // _exit skips the stdio flush, so output the parent had buffered at the fork is not
        // written a second time by the child.
        _exit(127);
    }
    // The parent has to close its copy of the write end, or read would never report end of file
    // once the child is gone.
    close(fds[1]);
    char buf[512];
    ssize_t n;
    // The pipe is drained before waitpid. Waiting first could hang both processes if the child
    // filled the pipe and blocked in write.
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Compares poectl's output byte for byte with text built from the simulator's values, with the
// module's log level at 0 throughout. One log reading at the end covers both commands.
void check_poectl_at_level_zero()
{
    rf_level(0);
    Kmsg log;
    std::string counters;
    const char *const count_args[] = {"poectl",   "--device", "/dev/poeDev", "port",
                                      "counters", "0-3",      nullptr};
    const int crc = rf_poectl(count_args, counters);
    // The counters under POWER-ETHERNET-MIB's names, as JSON and the
    // metrics give them.
    std::string want = "Port  MPS-absent  Overload  Short  Power-denied  Invalid-signature\n";
    for (int p = 0; p < 4; ++p) {
        // The widths 4, 10, 8, 5, 12 and 17 are the lengths of the header's words, with two spaces
        // between columns, so the text has to change together with poectl's layout.
        char row[96];
        std::snprintf(row, sizeof(row), "%4d  %10ld  %8ld  %5ld  %12ld  %17ld\n", p,
                      g_sim.get("mps_absent", p), g_sim.get("overload", p),
                      g_sim.get("short_current", p), g_sim.get("power_denied", p),
                      g_sim.get("invalid_signature", p));
        want += row;
    }
    if (!check(crc == 0 && counters == want,
               "poectl port counters 0-3 at log level 0 prints the simulator's counters (exit %d)",
               crc)) {
        std::printf("# got:\n%s# want:\n%s", counters.c_str(), want.c_str());
    }

    std::string raw;
    const char *const raw_args[] = {"poectl", "--device", "/dev/poeDev", "raw",
                                    "20",     "00",       nullptr};
    const int rrc = rf_poectl(raw_args, raw);
    // This must directly follow the raw command, since any exchange in between would become the
    // last one.
    const std::string last = g_sim.ask("last");
    std::string reply = "reply:";
    const size_t bar = last.find(" | ");
    // The reply follows " | " as two-digit hex bytes one character apart, hence the step of 3.
    // When the separator is missing, bar + 3 wraps around, but the npos test stops the loop before
    // anything is read.
    for (size_t i = bar + 3; bar != std::string::npos && i + 1 < last.size(); i += 3) {
        reply += ' ';
        for (const char ch : {last[i], last[i + 1]}) {
            reply += ch >= 'A' && ch <= 'F' ? static_cast<char>(ch - 'A' + 'a') : ch;
        }
    }
    reply += "\n";
    // "reply:" and the newline make 7 characters and each byte adds a space and two digits, so 12
    // bytes give 43. The %.42s prints all of that except the newline.
    check(rrc == 0 && raw == reply && reply.size() == 7 + 12 * 3,
          "poectl raw 20 00 at log level 0 prints the reply's 12 bytes (exit %d): %.42s", rrc,
          raw.c_str());

    int tagged = 0;
    for (const Record &r : log.read_new()) {
        tagged += r.text.find("[PoE DBG]") != std::string::npos ? 1 : 0;
    }
    check(tagged == 0,
          "no [PoE DBG] line logged during those commands, so none reached the console (%d)",
          tagged);
    rf_level(2);
}

// The settings reading against each setting's own 'R' command on the same
// MCU state: two exchanges a port where the commands make seven walks.
void check_read_settings()
{
    SimScope sim;
    for (int p = 0; p < 4; ++p) {
        // Each setting varies over the four ports, so a field read from the wrong port or place is
        // likely to differ. The simulator holds its own encodings: a disconnect type of 3 is
        // expected back as 1.
        g_sim.set("enable", p, p == 2 ? 0 : 1);
        g_sim.set("detect_mode", p, p % 3);
        g_sim.set("priority", p, 3 - p);
        g_sim.set("limit_mode", p, p % 2);
        g_sim.set("power_up_mode", p, p == 3 ? 4 : 3);
        g_sim.set("power_limit", p, 40 + p);
        g_sim.set("disconnect_type", p, p == 1 ? 3 : 2);
    }
    const uint32_t ports = 0xF;
    RfBlock f(POE_RD_IOC_PORT_SETTINGS);
    f.set().ports[0] = ports;
    const long sent = g_sim.count();
    const long rc = rf_read(POE_RD_IOC_PORT_SETTINGS, f.bytes.data());
    const long frames = g_sim.count() - sent;
    // Returns a copy of the record, so later calls don't depend on an earlier reference. The index
    // is the port number, as in RfBlock::record.
    const auto rec = [&f](int p) {
        return reinterpret_cast<const poe_rd_port_settings_t *>(f.bytes.data() +
                                                                sizeof(poe_rd_ports_t))[p];
    };
    struct Getter {
        int nr;
        // A pointer to member lets one loop compare every getter with its own field of the
        // settings record.
        uint32_t poe_rd_settings_values_t::*field;
    };
    const Getter getters[] = {
        {POE_NR_PORT_ENABLE_GET, &poe_rd_settings_values_t::enable},
        {POE_NR_PORT_DETECT_MODE_GET, &poe_rd_settings_values_t::detect_mode},
        {POE_NR_PORT_PRIORITY_GET, &poe_rd_settings_values_t::priority},
        {POE_NR_PORT_LIMIT_MODE_GET, &poe_rd_settings_values_t::limit_mode},
        {POE_NR_PORT_POWER_LIMIT_GET, &poe_rd_settings_values_t::power_limit_mw},
        {POE_NR_PORT_POWER_MODE_GET, &poe_rd_settings_values_t::power_up_mode},
    };
    bool same = rc == 0 && f.set().result == 0;
    for (const Getter &g : getters) {
        poe_ioctl_req_t b;
        // Once a comparison has failed, the && keeps the remaining getters from running, and b is
        // examined only after its command returned 0.
        same = same && run(g.nr, {ports, 0}, b) == 0 && b.result == 0;
        for (int p = 0; same && p < 4; ++p) {
            // The getters' per-port table starts at byte 12 with one 32-bit word a port, so port 3
            // is at byte 24.
            same = rec(p).filled == 1 && POE_IOCTL_WORD(b, 12 + 4 * p) == rec(p).settings.*g.field;
        }
    }
    // The disconnect type is compared with the family's own disconnect read, which
    // check_read_kinds in turn compares with the command's log lines.
    RfBlock d(POE_RD_IOC_PORT_DISCONNECT);
    d.set().ports[0] = ports;
    same = same && rf_read(POE_RD_IOC_PORT_DISCONNECT, d.bytes.data()) == 0;
    for (int p = 0; same && p < 4; ++p) {
        const auto &dr = reinterpret_cast<const poe_rd_port_disconnect_t *>(
            d.bytes.data() + sizeof(poe_rd_ports_t))[p];
        same = static_cast<uint32_t>(dr.type) == rec(p).settings.disconnect_type;
    }
    // Eight exchanges are two for each of four ports, counted before the getters run. The power
    // limit is held in steps of 400 mW, so port 3's 43 must read as 17200.
    check(same && frames == 8 && rec(3).settings.power_limit_mw == 43 * 400 &&
              rec(1).settings.disconnect_type == 1,
          "read family: port settings of ports 0-3 in %ld exchanges agree with the getters' "
          "tables (port 3's limit %u mW)",
          frames, rec(3).settings.power_limit_mw);
}

// check_read_sets sets no log level itself and expects a tagged line at the level 2 that
// check_read_power_and_raw leaves behind, so keep that in mind when reordering these calls.
void check_read_family()
{
    check_read_version();
    check_read_kinds();
    check_read_power_and_raw();
    check_read_sets();
    check_read_bad_blocks();
    check_read_invalid_blocks();
    check_read_status();
    check_read_settings();
    check_poectl_at_level_zero();
}
