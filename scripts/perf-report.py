#!/usr/bin/env python3
"""Writes docs/performance.md and its plot docs/performance.svg from the JSON
output of poe_bench:

    build-release/poe_bench --benchmark_out=build-release/bench.json \\
        --benchmark_out_format=json
    build-release/tools/poed/poed_bench --benchmark_out=build-release/poed.json \\
        --benchmark_out_format=json
    python3 scripts/perf-report.py build-release/bench.json build-release/poed.json

The second file, poed's benchmark, gives the SNMP walk's row; without it
the row is left out.

Only the standard library is used; the plot is drawn as SVG directly."""
import json
import os
import sys

WIRE_US = {"I2C 400 kHz": 595.0, "I2C 100 kHz": 2380.0, "UART 115200": 2080.0}
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def to_ns(b, key):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b[key] * scale


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = [b for b in data["benchmarks"] if not b.get("error_occurred")]
    return data.get("context", {}), runs


def find(runs, prefix):
    return [b for b in runs if b["name"].startswith(prefix)]


def fmt(v, digits=2):
    return f"{v:,.{digits}f}"


def exchange_table(runs):
    rows = ["| Transport | CPU per exchange | share of I2C 400 kHz (0.595 ms) | "
            "of I2C 100 kHz (2.38 ms) | of UART 115200 (2.08 ms) |",
            "|---|---|---|---|---|"]
    for b in find(runs, "BM_ExchangeVsWire/"):
        us = b["cpu_us"]
        rows.append(f"| {b.get('label', '')} | {fmt(us * 1000, 0)} ns | {fmt(b['pct_of_i2c400'], 3)} % | "
                    f"{fmt(b['pct_of_i2c100'], 3)} % | {fmt(b['pct_of_uart115200'], 3)} % |")
    return "\n".join(rows)


def op_rows(runs):
    ops = {}
    order = []
    for b in find(runs, "BM_Op/"):
        _, name, ports = b["name"].split("/")
        if name not in ops:
            ops[name] = {}
            order.append(name)
        ops[name][int(ports)] = b
    return order, ops


def op_table(order, ops):
    rows = ["| Operation | Ports | Exchanges | Operation's walk | Walk-bound | Frame-bound | "
            "CPU per call | I2C 400 kHz | I2C 100 kHz | UART 115200 |",
            "|---|---|---|---|---|---|---|---|---|---|"]
    for name in order:
        for ports in sorted(ops[name]):
            b = ops[name][ports]
            rows.append(f"| `{name}` | {ports} | {fmt(b['exchanges'], 0)} | {b.get('label', '')} | "
                        f"{fmt(b['walk_bound'], 0)} | {fmt(b['floor'], 0)} | "
                        f"{fmt(b['cpu_us'], 1)} µs | {fmt(b['i2c400_ms'], 1)} ms | "
                        f"{fmt(b['i2c100_ms'], 1)} ms | {fmt(b['uart_ms'], 1)} ms |")
    return "\n".join(rows)


def reply_table(context):
    rows = ["| Frame | | Reaches | Fields |", "|---|---|---|---|"]
    for entry in context.get("reply_fields", "").split(";"):
        if entry:
            code, kind, reach, fields = entry.split("|")
            rows.append(f"| `{code}` | {kind} | {reach} | {fields} |")
    return "\n".join(rows)


def command_table(runs, poed_runs):
    """poectl's commands on 48 ports: frames through the driver's operations,
    now, and against the floors."""
    wire_ms = WIRE_US["I2C 100 kHz"] / 1000
    rows = ["| command, 48 ports | through the driver's operations | frames now | floor, states "
            "known | ratio | floor, states learned | ratio | wire time now at 100 kHz |",
            "|---|---|---|---|---|---|---|---|"]
    names = {"show all delivering": "`show`, all 48 delivering",
             "show demo": "`show`, the demo (6 delivering, 1 in fault)",
             "show none delivering": "`show`, none delivering",
             "save": "`save`", "port status": "`port status`", "port power": "`port power`"}
    by_name = {b["name"].split("/")[1]: b for b in find(runs, "BM_Command/")}
    for key, label in names.items():
        b = by_name.get(key)
        if b is None:
            continue
        learned = b.get("learned_floor")
        lf = fmt(learned, 0) if learned else "(the same)"
        lr = fmt(b["learned_ratio"], 2) if learned else fmt(b["ratio"], 2)
        rows.append(f"| {label} | {fmt(b['ops_frames'], 0)} | {fmt(b['frames'], 0)} | "
                    f"{fmt(b['floor'], 0)} | {fmt(b['ratio'], 2)} | {lf} | {lr} | "
                    f"{fmt(b['frames'] * wire_ms, 0)} ms |")
    for b in find(runs, "BM_MonitorBusShare/48"):
        ratio = b["exchanges_per_poll"] / b["floor_per_poll"]
        rows.append(f"| the monitor's poll, every port delivering (a poll) | "
                    f"{fmt(b['exchanges_per_poll'], 2)} | {fmt(b['exchanges_per_poll'], 2)} | "
                    f"{fmt(b['floor_per_poll'], 2)} | {fmt(ratio, 2)} | (the same) | "
                    f"{fmt(ratio, 2)} | {fmt(b['wire_ms_per_poll'], 1)} ms |")
    for b in find(poed_runs, "BM_PollExchanges"):
        extra = b["with_snmp_exchanges_per_poll"] - b["monitor_exchanges_per_poll"]
        rows.append(f"| the SNMP walk (poed): a poll with the agent less one without | 0 | "
                    f"{fmt(extra, 0)} | 0 | - | 0 | - | {fmt(extra * wire_ms, 0)} ms |")
    return "\n".join(rows)


def virtual_table(runs):
    rows = ["| Ports | Virtual time per read (I2C 400 kHz) | of which CPU |", "|---|---|---|"]
    for b in find(runs, "BM_PortStatusRead_I2c400Virtual/"):
        rows.append(f"| {int(b['ports'])} | {fmt(to_ns(b, 'real_time') / 1e6, 2)} ms | "
                    f"{fmt(to_ns(b, 'cpu_time') / 1e3, 1)} µs |")
    return "\n".join(rows)


def ioctl_table(runs):
    names = {"BM_IoctlOverhead/12": "command 12 (one record)",
             "BM_IoctlOverhead/15": "command 15 (64-entry table read back)",
             "BM_DispatcherRoundTrip": "command 36 (direct: log threshold)"}
    rows = ["| Request | Dispatcher time per ioctl |", "|---|---|"]
    for b in runs:
        if b["name"] in names:
            rows.append(f"| {names[b['name']]} | {fmt(to_ns(b, 'cpu_time'), 0)} ns |")
    return "\n".join(rows)


def concurrency_table(runs):
    rows = ["| Callers | Exchanges per second | Bus busy | Bus limit (no idle time) | "
            "Share of the limit | Bus idle per exchange |", "|---|---|---|---|---|---|"]
    for b in find(runs, "BM_ConcurrentCallers/"):
        rate, limit = b["exchanges_per_s"], b["bus_limit_per_s"]
        idle_us = (1 - b["bus_busy_pct"] / 100) / rate * 1e6 if rate else 0
        rows.append(f"| {int(b['callers'])} | {fmt(rate, 0)} | {fmt(b['bus_busy_pct'], 1)} % | "
                    f"{fmt(limit, 0)} per s | {fmt(100 * rate / limit if limit else 0, 1)} % | "
                    f"{fmt(idle_us, 1)} µs |")
    return "\n".join(rows)


def svg_plot(order, ops, path):
    """Horizontal bars: exchanges per operation for 24 and 48 ports, with the
    time at I2C 400 kHz on a second scale (0.595 ms per exchange)."""
    names = [n for n in order if 24 in ops[n] or 48 in ops[n]]
    bar_h, gap, left, right, top = 11, 10, 190, 150, 56
    height = top + len(names) * (2 * bar_h + gap) + 50
    width = 900
    max_ex = max(ops[n][p]["exchanges"] for n in names for p in ops[n])
    step = 20 if max_ex <= 160 else 50
    axis_max = ((int(max_ex) + step - 1) // step) * step
    scale = (width - left - right) / axis_max
    colors = {24: "#7aa6d6", 48: "#1f4e8c"}
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{left}" y="18" font-size="13" font-weight="bold">Exchanges and time per '
           f'operation over all ports (I2C 400 kHz: 0.595 ms per exchange)</text>']
    for tick in range(0, axis_max + 1, step):
        x = left + tick * scale
        out.append(f'<line x1="{x:.1f}" y1="{top - 6}" x2="{x:.1f}" y2="{height - 40}" '
                   f'stroke="#ddd"/>')
        out.append(f'<text x="{x:.1f}" y="{top - 10}" text-anchor="middle">{tick}</text>')
        out.append(f'<text x="{x:.1f}" y="{height - 26}" text-anchor="middle" fill="#555">'
                   f'{tick * 0.595:.0f}</text>')
    out.append(f'<text x="{left - 8}" y="{top - 10}" text-anchor="end">exchanges</text>')
    out.append(f'<text x="{left - 8}" y="{height - 26}" text-anchor="end" fill="#555">'
               f'ms at 400 kHz</text>')
    y = top
    for name in names:
        out.append(f'<text x="{left - 8}" y="{y + bar_h + 4}" text-anchor="end">{name}</text>')
        for ports in (24, 48):
            b = ops[name].get(ports)
            if b is not None:
                w = b["exchanges"] * scale
                out.append(f'<rect x="{left}" y="{y}" width="{w:.1f}" height="{bar_h - 1}" '
                           f'fill="{colors[ports]}"/>')
                out.append(f'<text x="{left + w + 4:.1f}" y="{y + bar_h - 2}">'
                           f'{b["exchanges"]:.0f} · {b["i2c400_ms"]:.1f} ms</text>')
            y += bar_h
        y += gap
    lx = width - right + 20
    for i, ports in enumerate((24, 48)):
        out.append(f'<rect x="{lx}" y="{top + 18 * i}" width="12" height="10" '
                   f'fill="{colors[ports]}"/>')
        out.append(f'<text x="{lx + 18}" y="{top + 9 + 18 * i}">{ports} ports</text>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    context, runs = load(sys.argv[1])
    poed_runs = load(sys.argv[2])[1] if len(sys.argv) > 2 else []
    order, ops = op_rows(runs)
    docs = os.path.join(ROOT, "docs")
    os.makedirs(docs, exist_ok=True)
    svg_plot(order, ops, os.path.join(docs, "performance.svg"))
    host = f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz"
    load_avg = context.get("load_avg")
    if load_avg:
        host += f" (load average {load_avg[0]:.1f} during the run)"
    text = f"""# Performance

What the driver costs against the bus it drives. Every figure comes from one run of the
benchmarks in `bench/`, on {host}, generated by `scripts/perf-report.py` from the run's JSON:

    cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release && cmake --build build-release -j
    build-release/poe_bench --benchmark_out=build-release/bench.json --benchmark_out_format=json
    build-release/tools/poed/poed_bench --benchmark_out=build-release/poed.json \\
        --benchmark_out_format=json
    python3 scripts/perf-report.py build-release/bench.json build-release/poed.json

The limit is the wire: one exchange is a 12-byte write and a 12-byte read, 0.595 ms on I2C at
400 kHz, 2.38 ms at 100 kHz and 2.08 ms on the UART at 115200 baud. The simulator answers at
once, so the CPU figures are the driver's own (with the in-process simulator's small share).

## CPU per exchange

The goal is at most 1 % of the 400 kHz wire time (5.95 µs).

{exchange_table(runs)}

## Exchanges per operation

Each table operation over every port of a 24- and a 48-port product. Beside the exchanges
it made stand two bounds. Walk-bound: the frames the operation sends as
its walk is defined (the benchmark fails when the driver makes other than these). Frame-bound:
the fewest frames whose replies carry the fields the operation's result needs, computed by
the benchmark from the one table below (`bench/reply_fields.h`), not from the driver's way
of reading. Where they differ the operation's walk reads more than its result needs:
`portPowerLimit_get` walks the port settings query twice a port, though one reply carries
the limit and the power-up mode that gives its unit; `legacyEnable_get` reads every port's
detection mode and decides on port 0's. The operations keep their frames and log lines;
the read family's settings reading (`docs/control-device.md`) is the frame-bound way. The
times add the wire time of every exchange to the measured CPU time.

{op_table(order, ops)}

The fields each frame carries, the table every floor here is computed from. A query reaches
the controller, one port, or four (the status-state query: a slot a port, polled over the
whole product in groups of four); a setting request writes one field of four ports.

{reply_table(context)}

![Exchanges and time per operation](performance.svg)

## A full port status read in virtual time

`custom_poe_portStatus_get` over every port with the bus modelled at 400 kHz: the measured CPU
time of the call plus 0.595 ms for each of its exchanges.

{virtual_table(runs)}

## Dispatcher overhead per ioctl

One control-device request around an operation that returns at once: the block copied in
and out, the per-request scratch allocated and cleared, the arguments built and the results
written back.

{ioctl_table(runs)}

## Concurrent callers

Callers exchanging back to back against a simulator whose every bus call sleeps half the
400 kHz wire time while the bus lock is held. A sampler watches the lock: the bus limit is
the rate at which the exchanges would follow each other with no idle time, measured in the
same run because a sleep overshoots what it asks for.

{concurrency_table(runs)}

With one caller the bus is idle only while the caller runs the driver between its exchanges.
With eight there is always a caller waiting for the lock; the idle time left is the time the
next waiter takes to wake and run once the holder releases the lock, a scheduler wake-up
that any sleeping lock pays (the kernel's mutex too). The lock adds no pause, poll or
retry of its own between exchanges.

## poectl's commands against the fewest frames

Frames of one command on a 48-port switch (product 9), counted by the simulator in
`bench/commands_bench.cpp` (`tools/poectl/tests/show_floor_test.cpp` asserts those of `show`
and `save`, with the output of both ways the same byte for byte): through the driver's
operations (one getter per column or setting), now, and against the floor computed from the
table above for the fields the output shows. `port status` and `port power` run on every port
delivering; the monitor's poll is one steady poll of `bench/monitor_bench.cpp` (its power
reads rotate over the delivering ports). Wire time at 100 kHz (2.38 ms a frame).

{command_table(runs, poed_runs)}

`show` reads the port states first, four ports a frame (12 frames), then the port status and
power queries only for the ports whose state needs them (below), then the settings through
the read family's settings reading, two frames a port. A set of fewer ports than the state
query's frames (`port show 0-3`) reads their status directly. `save` reads every per-port
setting through the settings reading and takes the legacy setting from port 0's detection
mode in it; it is 2 frames above its floor because the power read also queries the allocated
power, which the file does not hold, and each extended parameter is read by its own query,
though one reply carries both. `port status` and `port power` are the driver's operations over
every port given, read on a switch whose every port delivers; on a dark switch the state
query alone would carry their state, but they read each port's queries as their operations
define.

**Why `show` counts the state frames.** The floor with the states known is the fewest
frames if it were known beforehand which ports deliver: a port that delivers needs its
status query anyway, and that reply carries its state too, so a switch whose every port
delivers could be read in 196 frames. No reader knows that beforehand. For every group of
four ports its first frame is wasted on some switch: a state query where all four turn out
to deliver, a status query where the port turns out dark (the state query carried its state
with three others'). So no reader can promise less than one frame a group above that floor,
and the reader that queries the states first keeps to that on every switch: its count,
the floor with the states learned, is the states four to a frame plus the status and power
of the ports whose state needs them. `show` keeps to it exactly; against the floor with the
states known it is at most 12 frames (one a group) above, which on a switch whose every port
delivers is 6 %.

**Which rule decides a column that needs an empty reply.** A port whose state is disabled,
searching or denied delivers no power. The driver reports a class only while a port delivers
(`pdClass` -1 otherwise, shown as `-`), and such a port measures no power (0 mW, 0 mA, 0 mV):
the status and power queries of that port would add nothing to its state. Its row is made
from the state query's state and status code with class -1 and a zero measurement. Every
other state (delivering, test, fault, other fault, and a status the driver cannot decode)
gets its status and power queries, since its class or measurement may say something; the
floors above apply the same rule. The test holds the output of this way to one reading per
column (port status of every port, then one getter per setting), text and JSON, on the demo,
the golden switch, every port delivering, none delivering and a switch with every state.

The SNMP walk costs no frame of its own: poed's agent answers every GET and GETNEXT from the
instances it built from the last poll, with no session to the driver in the handler's path,
and poed's benchmark (`tools/poed/bench/poed_bench.cpp`) counts the same exchanges a poll
with the agent as without it. That benchmark has no manager asking; the count is not taken
during a walk by snmpd.
"""
    with open(os.path.join(docs, "performance.md"), "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
