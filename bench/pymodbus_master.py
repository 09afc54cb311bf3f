#!/usr/bin/python3
"""The cycle of kolvane-bench done by pymodbus's serial client, a master that
waits the 3.5-character silence before each request.

Usage: pymodbus_master.py DEVICE CYCLES [BAUD]

Runs CYCLES cycles of the six reads, then CYCLES cycles of three writes and
the six reads, then CYCLES cycles of the block read (the five floats in one
request of ten registers) and the mode read, at BAUD (default 9600) 8N1, and
prints one line per cycle: "reads|writes|block NANOSECONDS FAILED", FAILED
being 1 when any exchange of the cycle did not come through.
"""

import logging
import struct
import sys
import time

from pymodbus.client import ModbusSerialClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer

SLAVE = 1
# The controller's registers, in the order of the program's cycle:
# PV, wSP, tSP, T_OP, wOP, m-A.
READS = (0x8002, 0x800A, 0x8004, 0x8006, 0x8008, 0x8222)
TARGET_SETPOINT = 0x8004
TARGET_OUTPUT = 0x8006
MODE = 0x8222
MANUAL = (0x0001, 0x0000)
AUTOMATIC = (0x0000, 0x0000)


def words_of(value):
    """A float as the controller holds it: high word first."""
    high, low = struct.unpack(">HH", struct.pack(">f", value))
    return [high, low]


def failed(response):
    return response is None or response.isError()


def read_six(client):
    bad = False
    for register in READS:
        response = client.read_holding_registers(register, 2, slave=SLAVE)
        bad = bad or failed(response) or len(response.registers) != 2
    return bad


def read_block(client):
    response = client.read_holding_registers(READS[0], 10, slave=SLAVE)
    bad = failed(response) or len(response.registers) != 10
    response = client.read_holding_registers(MODE, 2, slave=SLAVE)
    return bad or failed(response) or len(response.registers) != 2


def write_three(client, even):
    # The values the program's cycle writes, alternating so that the
    # controller really changes.
    writes = (
        (MODE, list(MANUAL if even else AUTOMATIC)),
        (TARGET_SETPOINT, words_of(30.0 if even else 25.0)),
        (TARGET_OUTPUT, words_of(40.0 if even else 10.0)),
    )
    bad = False
    for register, words in writes:
        bad = failed(client.write_registers(register, words, slave=SLAVE)) or bad
    return bad


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    device, cycles = argv[1], int(argv[2])
    baud = int(argv[3]) if len(argv) == 4 else 9600
    # A refused request shows in the counts, not as a log line per cycle.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    # This version keeps the timeout as whole seconds (0.3 would become 0, a
    # read that never waits), and no retries, so that a failed exchange is
    # counted rather than hidden behind a second try.
    client = ModbusSerialClient(
        device,
        framer=ModbusRtuFramer,
        baudrate=baud,
        bytesize=8,
        parity="N",
        stopbits=1,
        timeout=1,
        retries=0,
    )
    if not client.connect():
        print(f"pymodbus_master: cannot open {device}", file=sys.stderr)
        return 1
    try:
        for _ in range(cycles):
            start = time.perf_counter_ns()
            bad = read_six(client)
            print(f"reads {time.perf_counter_ns() - start} {int(bad)}")
        for i in range(cycles):
            start = time.perf_counter_ns()
            bad = write_three(client, i % 2 == 0)
            bad = read_six(client) or bad
            print(f"writes {time.perf_counter_ns() - start} {int(bad)}")
        for _ in range(cycles):
            start = time.perf_counter_ns()
            bad = read_block(client)
            print(f"block {time.perf_counter_ns() - start} {int(bad)}")
    finally:
        client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
