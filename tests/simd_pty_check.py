#!/usr/bin/env python3
"""poe_simd --pty: the simulated MCU answers a status request frame written
to the pseudo-terminal it prints, byte for byte as on the serial line."""
import os
import select
import subprocess
import sys
import time

STATUS_REQUEST = bytes([0x20, 0x00] + [0xFF] * 9 + [0x17])
# A controller just powered on answers with the echo, zero data but for the
# reset indication (byte 9, bit 1) and the checksum; the bit tells of the
# reset once, so every later status reply has zero data.
FIRST_STATUS_REPLY = bytes([0x20, 0x00] + [0x00] * 7 + [0x02, 0x00, 0x22])
STATUS_REPLY = bytes([0x20, 0x00] + [0x00] * 9 + [0x20])
STATUS_REPLIES = (FIRST_STATUS_REPLY, STATUS_REPLY)


def read_frame(fd, deadline):
    got = b""
    while len(got) < 12 and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            got += os.read(fd, 12 - len(got))
    return got


def main():
    sim = subprocess.Popen([sys.argv[1], "--pty"], stdout=subprocess.PIPE)
    try:
        path = sim.stdout.readline().decode().strip()
        if not path.startswith("/dev/"):
            print(f"not ok - poe_simd printed no pty path ({path!r})")
            return 1
        for attempt in range(2):  # a second peer after the first closed
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
            os.write(fd, STATUS_REQUEST)
            reply = read_frame(fd, time.monotonic() + 5)
            os.close(fd)
            if reply != STATUS_REPLIES[attempt]:
                print(f"not ok - peer {attempt + 1}: reply {reply.hex(' ')}, "
                      f"not {STATUS_REPLIES[attempt].hex(' ')}")
                return 1
        print("ok - poe_simd --pty answers on", path)
        return 0
    finally:
        sim.terminate()
        sim.wait(timeout=5)


if __name__ == "__main__":
    sys.exit(main())
