"""The 16550A's register writes from QEMU's trace, replayed: divisor, frame
format, modem lines and every byte written, with the host's time."""

import re


TRACE_LINE = re.compile(r"\d+@(\d+\.\d+):(\w+) (.*)")


def register_writes(text, event, fields):
    """(host time, address, value) of each `event` line of QEMU's trace
    `text`, the address and value the two hex groups of `fields` read."""
    pattern = re.compile(fields)
    for line in text.splitlines():
        found = TRACE_LINE.match(line)
        if not found or found.group(2) != event:
            continue
        values = pattern.search(found.group(3))
        if values:
            yield float(found.group(1)), int(values.group(1), 16), int(values.group(2), 16)


class UartWrite:
    __slots__ = ("time", "byte", "lcr", "divisor", "mcr")

    def __init__(self, time_, byte, lcr, divisor, mcr):
        self.time, self.byte, self.lcr, self.divisor, self.mcr = time_, byte, lcr, divisor, mcr


class UartTrace:
    """The UART's register writes, replayed: every THR byte with the LCR,
    divisor and MCR in force, every MCR change, and the scratch register's
    markers."""

    def __init__(self, text):
        self.thr = []
        self.mcr_changes = []     # (time, mcr)
        self.marks = {}           # marker value -> time
        lcr, dll, dlm, mcr = 0, 0, 0, 0
        for at, address, value in register_writes(text, "serial_write",
                                                  r"addr 0x([0-9a-f]+) val 0x([0-9a-f]+)"):
            dlab = lcr & 0x80
            if address == 0 and dlab:
                dll = value
            elif address == 1 and dlab:
                dlm = value
            elif address == 0:
                self.thr.append(UartWrite(at, value, lcr, dlm << 8 | dll, mcr))
            elif address == 3:
                lcr = value
            elif address == 4:
                if value & 3 != mcr & 3:
                    self.mcr_changes.append((at, value))
                mcr = value
            elif address == 7:
                self.marks.setdefault(value, at)

    def between(self, first, last):
        start = self.marks.get(first, float("inf"))
        end = self.marks.get(last, float("inf"))
        return [w for w in self.thr if start <= w.time <= end], start, end


def frame_text(lcr):
    """The frame format LCR sets, as 8N1; a break (bit 6) shows."""
    parity = "N" if not lcr & 0x08 else ("E" if lcr & 0x10 else "O")
    if lcr & 0x08 and lcr & 0x20:
        parity = "S" if lcr & 0x10 else "M"
    return f"{(lcr & 3) + 5}{parity}{2 if lcr & 4 else 1}" + (" break" if lcr & 0x40 else "")


def check_bytes(checks, trace, first, last, expected_wire, label, register,
                what="space, message, CR for each"):
    """The bytes written to `register` between two markers: the writes, and
    the markers' times."""
    writes, start, end = trace.between(first, last)
    checks.equal(f"{label}: {register} bytes are {what}, in order",
                 bytes(w.byte for w in writes), expected_wire)
    return writes, start, end


def check_drop(checks, writes, drops, label, register):
    """DTR and RTS dropped (at the times `drops`) only after the last byte."""
    last_byte = writes[-1].time
    checks.check(f"{label}: DTR and RTS drop only after the last {register} write",
                 bool(drops) and drops[0] > last_byte,
                 f"drop {(drops[0] - last_byte) * 1000:.1f} ms after the last byte"
                 if drops else "they never dropped")


def check_line(checks, trace, first, last, expected_wire, divisor, frame, label,
               what="space, message, CR for each"):
    """The bytes, settings and modem lines of one run between two markers."""
    writes, start, end = check_bytes(checks, trace, first, last, expected_wire, label, "THR",
                                     what)
    if not writes:
        return
    divisors = sorted({w.divisor for w in writes})
    frames = sorted({frame_text(w.lcr) for w in writes})
    checks.check(f"{label}: divisor {divisor} ({115200 // divisor} baud) for every byte",
                 divisors == [divisor], f"divisors seen {divisors}")
    checks.check(f"{label}: LCR gives {frame} for every byte", frames == [frame],
                 f"frames seen {frames}, LCR {writes[0].lcr:#04x}")
    raised = all(w.mcr & 3 == 3 for w in writes)
    checks.check(f"{label}: DTR and RTS up from before the first byte to the last", raised,
                 f"MCR at the first byte {writes[0].mcr:#04x}")
    drops = [t for t, mcr in trace.mcr_changes if start <= t <= end and mcr & 3 == 0]
    check_drop(checks, writes, drops, label, "THR")
