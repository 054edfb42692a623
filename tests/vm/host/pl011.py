"""The PL011's register writes from QEMU's trace, replayed: the divisors,
the frame format, DTR and RTS and every byte written to DR, with the host's
time. QEMU's own baud rate event reports 0 on the virt machine (its UART
clock is not wired), so the rate is computed from the divisors and the
clock the guest's device tree gives: clock / (16 * (IBRD + FBRD / 64))."""

from uart import UartTrace, UartWrite, check_bytes, check_drop, register_writes


DR, IBRD, FBRD, LCR_H, CR = 0x00, 0x24, 0x28, 0x2C, 0x30
CR_DTR, CR_RTS = 1 << 10, 1 << 11


class Pl011Trace(UartTrace):
    """Every DR byte with the divisors, LCR_H and CR in force (UartWrite's
    `divisor` is (IBRD, FBRD), `lcr` LCR_H, `mcr` CR), every change of DTR
    and RTS, and the markers the host took on the control port. Its runs
    between two markers are UartTrace's."""

    def __init__(self, text, marks):
        self.thr = []
        self.mcr_changes = []     # (time, CR)
        self.marks = marks
        ibrd = fbrd = lcr_h = cr = 0
        for at, address, value in register_writes(text, "pl011_write",
                                                  r"addr 0x([0-9a-f]+) value 0x([0-9a-f]+)"):
            if address == DR:
                self.thr.append(UartWrite(at, value & 0xFF, lcr_h, (ibrd, fbrd), cr))
            elif address == IBRD:
                ibrd = value
            elif address == FBRD:
                fbrd = value
            elif address == LCR_H:
                lcr_h = value
            elif address == CR:
                if value & (CR_DTR | CR_RTS) != cr & (CR_DTR | CR_RTS):
                    self.mcr_changes.append((at, value))
                cr = value


def baud(clock, divisors):
    ibrd, fbrd = divisors
    return clock / (16 * (ibrd + fbrd / 64)) if ibrd or fbrd else 0


def frame_text(lcr_h):
    """The frame format LCR_H sets, as 8N1; FIFO off or a break shows."""
    parity = "N"
    if lcr_h & 0x02:
        parity = "E" if lcr_h & 0x04 else "O"
        if lcr_h & 0x80:
            parity = "S" if lcr_h & 0x04 else "M"
    return (f"{((lcr_h >> 5) & 3) + 5}{parity}{2 if lcr_h & 0x08 else 1}"
            + ("" if lcr_h & 0x10 else " FIFO off") + (" break" if lcr_h & 0x01 else ""))


def check_pl011_line(checks, trace, first, last, expected_wire, clock, divisors, speed, lcr_h,
                     label):
    """The bytes, divisors, frame format and modem lines of one run between
    two markers."""
    writes, start, end = check_bytes(checks, trace, first, last, expected_wire, label, "DR")
    if not writes:
        return
    seen = sorted({w.divisor for w in writes})
    rates = ", ".join(f"{baud(clock, d):.1f}" for d in seen)
    checks.check(f"{label}: IBRD {divisors[0]}, FBRD {divisors[1]} for every byte: {speed} baud "
                 f"at {clock / 1e6:g} MHz", seen == [divisors] and
                 abs(baud(clock, divisors) - speed) < speed * 1e-4,
                 f"IBRD/FBRD seen {seen}: {rates} baud")
    frames = sorted({w.lcr for w in writes})
    checks.check(f"{label}: LCR_H {lcr_h:#04x} ({frame_text(lcr_h)}) for every byte",
                 frames == [lcr_h], "LCR_H seen " + ", ".join(f"{f:#04x} ({frame_text(f)})"
                                                              for f in frames))
    raised = all(w.mcr & (CR_DTR | CR_RTS) == CR_DTR | CR_RTS for w in writes)
    checks.check(f"{label}: DTR and RTS up in CR from before the first byte to the last", raised,
                 f"CR at the first byte {writes[0].mcr:#06x}")
    drops = [t for t, cr in trace.mcr_changes if start <= t <= end and not cr & (CR_DTR | CR_RTS)]
    check_drop(checks, writes, drops, label, "DR")
