#!/usr/bin/env python3
"""poe_simd keeps a bounded record of exchanges: a VM test drives it for as
long as the guest runs, so it keeps the latest 4096 at least (8192 at most)
for the control line's last, while count, checksum-errors and the log cover
every exchange since power-on."""
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
from simd_pty_check import STATUS_REPLY, STATUS_REQUEST, read_frame  # noqa: E402
from simd_scenario_check import Control  # noqa: E402

EXCHANGES = 10000
BAD_REQUEST = bytes([0x20, 0x00] + [0xFF] * 9 + [0x18])  # checksum one off
BATCH = 50  # frames written before their replies are read


def checks(simd, work):
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append(f"{what}: got {got!r}, want {want!r}")

    ctl_path = os.path.join(work, "ctl.sock")
    log_path = os.path.join(work, "simd.log")
    sim = subprocess.Popen([simd, "--pty", "--ctl", ctl_path, "--log", log_path],
                           stdout=subprocess.PIPE)
    try:
        pty = sim.stdout.readline().decode().strip()
        ctl = Control(ctl_path)
        fd = os.open(pty, os.O_RDWR | os.O_NOCTTY)
        # The first request has a wrong checksum and gets no reply: it must
        # still be counted after the record has dropped it.
        os.write(fd, BAD_REQUEST)
        expect("bad checksum counted", ctl.ask("checksum-errors"), "1")
        sent = 1
        while sent < EXCHANGES:
            n = min(BATCH, EXCHANGES - sent)
            os.write(fd, STATUS_REQUEST * n)
            got = b""
            deadline = time.monotonic() + 10
            while len(got) < 12 * n and time.monotonic() < deadline:
                got += read_frame(fd, deadline)
            if got != STATUS_REPLY * n:
                failures.append(f"replies after {sent} exchanges: {len(got)} bytes, not {12 * n}")
                break
            sent += n
        expect("count", ctl.ask("count"), str(EXCHANGES))
        expect("checksum errors", ctl.ask("checksum-errors"), "1")
        expect("last", ctl.ask("last"), f"{STATUS_REQUEST.hex(' ').upper()} | "
               f"{STATUS_REPLY.hex(' ').upper()}")
        expect("the 4096th last is kept", ctl.ask("last 4096").startswith("20 00 FF"), True)
        dropped = ctl.ask("last 8193")
        expect("the 8193rd last is dropped", dropped.startswith("error exchange no longer kept"),
               True)
        expect("past the count", ctl.ask(f"last {EXCHANGES + 1}"), "error no such exchange")
        os.close(fd)
    finally:
        sim.terminate()
        sim.wait(timeout=5)
    with open(log_path) as f:
        numbers = [line.split(" ", 1)[0] for line in f if not line.startswith("ctl ")]
    expect("log lines numbered from power-on", numbers, [str(i) for i in range(EXCHANGES)])
    return failures


def main():
    with tempfile.TemporaryDirectory() as work:
        failures = checks(sys.argv[1], work)
    for f in failures:
        print("not ok -", f)
    if failures:
        return 1
    print(f"ok - poe_simd counts {EXCHANGES} exchanges and keeps a bounded record")
    return 0


if __name__ == "__main__":
    sys.exit(main())
