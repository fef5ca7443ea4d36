#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, taken from the cases of the
test suite: the request blocks of the dispatcher tests and the replies of the
exchange and operation tests. Usage: make_seeds.py OUTDIR (creates
OUTDIR/dispatcher and OUTDIR/exchange)."""
import os
import struct
import sys

BASE = 0xC0045200


def block(words):
    """A request block: result word 0, then the argument words W4, W8, ..."""
    raw = struct.pack("<i", 0) + b"".join(struct.pack("<I", w & 0xFFFFFFFF) for w in words)
    return raw


def request(nr, words, faults=()):
    """One dispatcher request: command byte, block length and bytes, faults."""
    body = block(words)
    out = bytes([nr]) + struct.pack(">H", len(body)) + body
    out += bytes([len(faults)]) + b"".join(bytes(f) for f in faults)
    return out


# Requests of the dispatcher tests, by command number.
DISPATCHER_CASES = {
    "register": [request(1, [])],
    "bring_up_i2c": [request(2, [6, 1, 0x3C]), request(3, [6])],
    "limit_mode": [request(4, [2]), request(5, [])],
    "legacy": [request(6, [1]), request(7, [])],
    "ext_param": [request(8, [0, 1]), request(9, [0]), request(8, [1, 2]), request(9, [1])],
    "power": [request(10, []), request(11, [190000, 7000])],
    "status": [request(12, [])],
    "led_mode": [request(13, [1]), request(13, [0])],
    "enable_bits": [request(14, [7, 0, 5, 0]), request(15, [5, 0])],
    "detect_mode": [request(16, [0x3F, 0, 2]), request(17, [0x3F, 0])],
    "priority_port48": [request(18, [0, 0x10000, 2]), request(19, [0xF, 0])],
    "limit_mode_ports": [request(20, [0x3, 0, 1]), request(21, [0x3, 0])],
    "power_limit": [request(22, [0x3F, 0, 30000]), request(23, [0x3F, 0])],
    "power_mode": [request(24, [0x3F, 0xFFFF, 4]), request(25, [0x3F, 0])],
    "reset": [request(26, [0x1, 0])],
    "port_power_pass": [request(27, [1, 0x10000])],
    "port_status": [request(28, [0xFF, 0]), request(29, [0xFFFFFFFF, 0xFFFF])],
    "stats": [request(30, [0x3, 0])],
    "leds": [request(31, [1]), request(32, [3]), request(33, [0x3, 0, 2])],
    "l2data": [request(34, [0x3, 0])],
    "log": [request(35, [0x101]), request(36, [5]), request(12, [])],
    "raw": [request(37, [3, 0x20, 0, 0x1FF]), request(37, [40] + list(range(40)))],
    "disconnect": [request(38, [0xF, 0, 0x5, 0]), request(39, [0xF, 0])],
    "out_of_range": [request(0, []), request(40, [])],
    # Faults: kind, repeat, position, other (see fuzz_dispatcher.cpp).
    "faulted_status": [request(12, [], [(4, 15, 0, 0)]), request(12, [], [(1, 15, 0, 0)])],
    "refused_priority": [request(18, [0xFF, 0, 2], [(8, 0, 2, 0)])],
    "renamed_enable_get": [request(15, [0xF, 0], [(9, 0, 1, 7)])],
    "boot_rom": [request(12, [], [(10, 0, 0, 0)])],
}

# Set-up bytes: I2C product 6 (48 ports), UART product 19 (24 ports).
SETUPS = {"i2c48": 3 << 1, "uart24": (6 << 1) | 1}


def echo_reply(data):
    """A reply that echoes its request, nine data bytes (fuzz_sdk.cpp)."""
    data = list(data) + [0xFF] * (9 - len(data))
    return bytes([0x00, 0x00]) + bytes(data[:9])  # send ok, echo reply


# Operation seeds for fuzz_exchange: slot and arguments, then the replies of
# the tests, one per exchange.
STATUS_REPLY = [0x02, 0x18, 0x00, 0x0E, 0x4A, 0x23, 0x05, 0x07, 0x12]


def op_seed(slot, ports=(0x3F, 0, 0), a=2, b=2, replies=()):
    head = bytes([slot, 0]) + b"".join(struct.pack(">I", w) for w in ports)
    head += struct.pack(">I", a) + struct.pack(">I", b) + bytes(32)
    return head + b"".join(echo_reply(r) for r in replies)


def port_replies(n, extra=()):
    return [[p] + list(extra) for p in range(n)]


def exchange_seeds():
    seeds = {}
    # Bare exchanges: the status query answered, then a bad-echo answer.
    seeds["exchange_status"] = bytes([0, 13, 0x20, 0]) + bytes([0, 0xFF] + [0xFF] * 8) + \
        echo_reply(STATUS_REPLY)
    seeds["exchange_budget"] = bytes([0, 13, 0x18, 0, 0, 8, 0x07, 0x6C, 0x00, 0x46, 0xFF, 0xFF,
                                      0xFF, 0xFF]) + echo_reply([8, 0])
    seeds["exchange_raw_bytes"] = bytes([0, 13, 0x20, 0]) + bytes([0] + [0xFF] * 9) + \
        bytes([0x00, 0xA0]) + bytes([0x20, 0x01] + [0] * 10)
    for slot in range(37):
        replies = port_replies(6, [1, 2, 3, 4, 5, 6, 7]) * 3
        if slot == 10:
            replies = [STATUS_REPLY]
        seeds["op_slot%02d" % slot] = bytes([2 | (4 << 2), 13]) + op_seed(slot, replies=replies)
        seeds["op_slot%02d_uart" % slot] = bytes([3, 13]) + op_seed(slot, replies=replies)
    return seeds


def main():
    out = sys.argv[1]
    for sub in ("dispatcher", "exchange"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    for name, reqs in DISPATCHER_CASES.items():
        for setup_name, setup in SETUPS.items():
            path = os.path.join(out, "dispatcher", "%s_%s" % (name, setup_name))
            with open(path, "wb") as f:
                f.write(bytes([setup]) + b"".join(reqs))
    for name, data in exchange_seeds().items():
        with open(os.path.join(out, "exchange", name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
