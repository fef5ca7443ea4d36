#!/usr/bin/env python3
"""poe_simd --scenario and --help: the program explains itself, refuses a
directory in words, and plays a scenario's devices, power model and timed
events. The clock is moved on through the control line, never waited for."""
import os
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
from simd_pty_check import read_frame  # noqa: E402

SCENARIO = """# two devices, the second plugged in after an hour
port 0 device class=4 draw=20000
at 1h plug 1 class=2 draw=5000
at 1h plug 2 class=3 draw=9000
run port enable 0-3
"""


def frame(*data):
    body = list(data) + [0xFF] * (11 - len(data))
    return bytes(body + [sum(body) & 0xFF])


def reply(*data):
    """A reply: the data given, zeros up to byte 10, the checksum."""
    body = list(data) + [0x00] * (11 - len(data))
    return bytes(body + [sum(body) & 0xFF])


ALLOCATED_QUERY = frame(0x23, 0x00)


class Control:
    def __init__(self, path):
        deadline = time.monotonic() + 5
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.lines = self.sock.makefile("r")

    def ask(self, line):
        self.sock.sendall((line + "\n").encode())
        return self.lines.readline().strip()


def checks(simd, work):
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append(f"{what}: got {got!r}, want {want!r}")

    helped = subprocess.run([simd, "--help"], capture_output=True, text=True, timeout=10)
    expect("--help exit status", helped.returncode, 0)
    expect("--help first line", helped.stdout.split("\n")[0],
           "usage: poe_simd --mcu SOCKET [--ctl SOCKET] [--log FILE] [--wait SECONDS]")
    expect("--help width", [l for l in helped.stdout.split("\n") if len(l) > 80], [])

    refused = subprocess.run([simd, "--pty", "--scenario", work], capture_output=True,
                             text=True, timeout=10)
    expect("directory exit status", refused.returncode, 2)
    expect("directory message", refused.stderr,
           f"poe_simd: the scenario {work} is a directory, not a file\n")

    # Nothing but a regular file is read, and that only up to 1 MiB: a
    # device or a FIFO is refused at once, neither read nor waited on.
    fifo = os.path.join(work, "fifo.scn")
    os.mkfifo(fifo)
    big = os.path.join(work, "big.scn")
    with open(big, "w") as f:
        f.write(("#" + "x" * 78 + "\n") * 13108)  # 80 bytes a line, 1048640 in all
    for name, scn, why in (("/dev/zero", "/dev/zero", "is a character device, not a file"),
                           ("a FIFO", fifo, "is a named pipe, not a file"),
                           ("over 1 MiB", big, "holds more than the 1 MiB that a file may hold")):
        got = subprocess.run([simd, "--pty", "--scenario", scn], capture_output=True, text=True,
                             timeout=10)
        expect(f"{name} exit status", got.returncode, 2)
        expect(f"{name} message", got.stderr, f"poe_simd: the scenario {scn} {why}\n")

    path = os.path.join(work, "two.scn")
    with open(path, "w") as f:
        f.write(SCENARIO.replace("port 0 device", "port 0 device\nport 0 device", 1))
    twice = subprocess.run([simd, "--pty", "--scenario", path], capture_output=True, text=True,
                           timeout=10)
    expect("port twice exit status", twice.returncode, 2)
    expect("port twice message", twice.stderr,
           f"poe_simd: scenario {path}:3: port 0 is already described on line 2\n")

    with open(path, "w") as f:
        f.write(SCENARIO)
    ctl_path = os.path.join(work, "ctl.sock")
    sim = subprocess.Popen([simd, "--pty", "--ctl", ctl_path, "--scenario", path],
                           stdout=subprocess.PIPE)
    try:
        pty = sim.stdout.readline().decode().strip()
        ctl = Control(ctl_path)
        fd = os.open(pty, os.O_RDWR | os.O_NOCTTY)

        def allocated():
            os.write(fd, ALLOCATED_QUERY)
            return read_frame(fd, time.monotonic() + 5).hex(" ")

        expect("power model", ctl.ask("get power_managed"), "1")
        expect("device placed", ctl.ask("get pd_class 0"), "4")
        # What the run line would do, and a 38 W budget with no guard band.
        for line in ("set enable 0 1", "set enable 1 1", "set enable 2 1", "set budget 380"):
            expect(line, ctl.ask(line), "ok")
        # Port 0's class 4 holds 30 W of the 38: 0x012C allocated, 0x50 left.
        expect("allocated at the start", allocated(),
               reply(0x23, 0x00, 0x01, 0x2C, 0x00, 0x50).hex(" "))
        expect("advance", ctl.ask("advance 3600000"), "ok")
        # The clock also follows the real one, so it reads at least the hour.
        expect("clock", int(ctl.ask("time")) >= 3600000, True)
        # Port 1's class 2 fits in 7 W; port 2's class 3 (15.4 W) does not.
        expect("allocated after an hour", allocated(),
               reply(0x23, 0x00, 0x01, 0x72, 0x00, 0x0A).hex(" "))
        expect("port 1 granted", ctl.ask("get power_verdict 1"), "1")
        expect("port 2 denied", ctl.ask("get power_verdict 2"), "2")
        expect("port 2 denial counted", ctl.ask("get power_denied 2"), "1")
        os.close(fd)
    finally:
        sim.terminate()
        sim.wait(timeout=5)
    return failures


def main():
    with tempfile.TemporaryDirectory() as work:
        failures = checks(sys.argv[1], work)
    for f in failures:
        print("not ok -", f)
    if failures:
        return 1
    print("ok - poe_simd --help and --scenario")
    return 0


if __name__ == "__main__":
    sys.exit(main())
