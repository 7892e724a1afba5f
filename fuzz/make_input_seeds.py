#!/usr/bin/env python3
"""Writes the seeds of the input target that carry Analog and Encoder messages
into fuzz/corpus/input/ (run from anywhere; the files are checked in, so this
is only needed to change them).

The input target reads two bytes of log flags, then records of one control
byte (low 7 bits: the report's length; top bit: run a frame after it) and a
report. Every record here is one full 64-byte input report holding one
message, followed by a frame.

  analog_widths_unsigned   not calibrated, widths 0..31, unsigned
  analog_widths_signed     not calibrated, widths 0..31, signed
  analog_modes_unsigned    calibrated, modes 0..31, unsigned
  analog_modes_signed      calibrated, modes 0..31, signed
  analog_orders_unsigned   calibrated modes 1..6 with every kind of order of
  analog_orders_signed     c1..c4: ordered, equal, reversed, overlapping
  encoders_functions       function numbers 0..47 and two without a row
  encoders_counts          counts -128..127 on knobs of every kind

The Analog files go through every axis function (and some outside 1..20) and
units 0..7 and 255; each raw value differs by 2 or more from the last one of
its function and unit, so that the change filter lets it through. Trim
limits (equal, reversed, ordinary) arrive first, for the trim wheel.
"""
import os

REPORT = 64
FRAME = 0x80

LOG_COMMS, LOG_DATA, LOG_DEVICES = 0x0001, 0x0002, 0x0008

CLASS_ANALOG, CLASS_ENCODER, CLASS_METADATA = 0x01, 0x03, 0xFF
META_ELEV_TRIM_LIMITS = 4

SIGNED, CALIBRATED = 0x80, 0x40

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "input")


def u16(v):
    return [v & 0xFF, (v >> 8) & 0xFF]


def report(body):
    r = [2] + body
    assert len(r) <= REPORT
    return r + [0] * (REPORT - len(r))


def trim_limits(low, high):
    return report([CLASS_METADATA, META_ELEV_TRIM_LIMITS] + u16(low) + u16(high))


class Analog:
    """Builds Analog messages whose raw values always pass the change filter."""

    def __init__(self):
        self.last = {}

    def message(self, function, unit, raw, fmt, cal=(0, 0, 0, 0)):
        raw &= 0xFFFF
        last = self.last.get((function, unit), 0)
        if abs(raw - last) < 2:
            raw ^= 0x8000
        self.last[(function, unit)] = raw
        body = [CLASS_ANALOG, unit] + u16(function) + u16(raw) + [0, 0, 0, fmt]
        for c in cal:
            body += u16(c)
        return report(body)


def encoder(function, unit, count, flags):
    return report([CLASS_ENCODER, unit] + u16(function) + [count & 0xFF, 0, 0, 0, 0, flags])


def write(name, log_flags, reports):
    data = bytes(u16(log_flags))
    for r in reports:
        data += bytes([FRAME | len(r)] + r)
    assert len(reports) <= 64 and len(data) <= 4096, name
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


# Every axis function, two inside the filter's range but outside the table
# (0, 21), and some past it.
FUNCTIONS = list(range(0, 22)) + [22, 30, 0x0100, 0xFFFF]
UNITS = [0, 1, 2, 3, 4, 5, 6, 7, 255]
RAWS = [0x0000, 0xFFFF, 0x8000, 0x7FFF, 0x0100, 0xFF00, 1000, 60000, 450, 550, 0x4000, 0xC000, 3]

# c1, c2, c3, c4 as unsigned and as signed numbers.
ORDERS_UNSIGNED = [
    (1000, 60000, 30000, 34000),   # ordered, a dead zone
    (0, 65535, 32767, 32767),      # ordered, no dead zone
    (500, 500, 500, 500),          # all equal
    (2000, 50000, 2000, 40000),    # c1 = c3
    (2000, 50000, 20000, 50000),   # c4 = c2
    (60000, 1000, 34000, 30000),   # reversed
    (1000, 60000, 62000, 63000),   # centre above the top
    (1000, 60000, 40000, 20000),   # c3 above c4
    (0, 0, 0, 0),
    (65535, 0, 65535, 0),
]
ORDERS_SIGNED = [
    (-30000, 30000, -1000, 1000),
    (-32768, 32767, 0, 0),
    (-5, -5, -5, -5),
    (-20000, 20000, -20000, 0),
    (-20000, 20000, 0, 20000),
    (30000, -30000, 1000, -1000),
    (-1000, 1000, 2000, 3000),
    (-30000, 30000, 5000, -5000),
    (0, 0, 0, 0),
    (32767, -32768, 32767, -32768),
]


def analog_file(name, log_flags, limits, formats, orders):
    a = Analog()
    reports = [trim_limits(*limits)]
    for i, fmt in enumerate(formats):
        function = FUNCTIONS[i % len(FUNCTIONS)]
        unit = UNITS[i % len(UNITS)]
        raw = RAWS[i % len(RAWS)]
        reports.append(a.message(function, unit, raw, fmt, orders[i % len(orders)]))
    write(name, log_flags, reports)


def main():
    modes = range(32)
    analog_file("analog_widths_unsigned", LOG_DEVICES, (5, 5), [m for m in modes], [(0, 0, 0, 0)])
    analog_file("analog_widths_signed", 0, (-10, 300), [SIGNED | m for m in modes], [(0, 0, 0, 0)])
    analog_file("analog_modes_unsigned", LOG_COMMS | LOG_DATA | LOG_DEVICES, (300, -10),
                [CALIBRATED | m for m in modes], ORDERS_UNSIGNED)
    analog_file("analog_modes_signed", LOG_DEVICES, (0, 256),
                [SIGNED | CALIBRATED | m for m in modes], ORDERS_SIGNED)

    # Modes 1..6, each with every order, on the functions in turn.
    for suffix, signed, orders in (("unsigned", 0, ORDERS_UNSIGNED), ("signed", SIGNED, ORDERS_SIGNED)):
        formats, cals = [], []
        for mode in range(1, 7):
            for cal in orders:
                formats.append(signed | CALIBRATED | mode)
                cals.append(cal)
        a = Analog()
        reports = [trim_limits(0, 256)]
        for i, (fmt, cal) in enumerate(zip(formats, cals)):
            function = 1 + i % 20
            unit = UNITS[i % len(UNITS)]
            raw = [cal[0], cal[1], cal[2], cal[3], (cal[2] + cal[3]) // 2, 0x8000, 0x7FFF][i % 7]
            reports.append(a.message(function, unit, raw, fmt, cal))
        write("analog_orders_" + suffix, LOG_DEVICES, reports)

    counts = [1, -1, 2, -2, 127, -128, 0, 3, -5, 16, -16, 100]
    flags = [0x00, 0x01, 0xFE, 0xFF]
    units = [0, 1, 2, 3, 0, 7]
    functions = list(range(0, 48)) + [0x0104, 0xFFFF]
    write("encoders_functions", LOG_DEVICES,
          [encoder(f, units[i % len(units)], counts[i % len(counts)], flags[i % len(flags)])
           for i, f in enumerate(functions)])

    # Hdg, CRSencode, Obs1, Alt, Airspeed, AltPreSetAlt, Com1CrseFreq,
    # TxpndrDig1, AdfCrseFreq, RAencode and 44 (no row).
    knobs = [4, 39, 6, 5, 42, 28, 9, 21, 19, 40, 44]
    reports = []
    for i, count in enumerate(list(range(-128, 128, 9)) + [127]):
        reports.append(encoder(knobs[i % len(knobs)], i % 3, count, i & 1))
    write("encoders_counts", LOG_COMMS, reports)


if __name__ == "__main__":
    main()
