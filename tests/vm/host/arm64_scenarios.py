"""The arm64 scenarios, on the virt machine's PL011 as on a Raspberry Pi:
the port the program takes by itself, the serial0 link, the bytes and the
PL011's registers; the cross-built unit tests and the arm64 package in the
guest."""

import copy
import re

from checks import Checks
from pl011 import Pl011Trace, check_pl011_line
from serial_scenarios import space_pauses
from test_data import serial_wire, wire_of


# The UART clock the virt machine's device tree gives the PL011.
UART_CLOCK = 24_000_000
# What the program must program for 9600 8N1 and for --line 2400,e,7,1.
DIVISORS_9600, LCR_H_8N1 = (156, 16), 0x70
DIVISORS_2400, LCR_H_7E1 = (625, 0), 0x56
# From the space to the message's first byte: one to two ticks, and up to
# 15 ms of the emulator's delay (a third tick would be 165 ms). With keys
# from a file the key is taken just after a tick, so the two tick waits
# make about 109.85 ms.
PAUSE_MS = (54.9, 110.0 + 15.0)


def pauses_fit(pauses):
    return bool(pauses) and all(PAUSE_MS[0] <= p <= PAUSE_MS[1] for p in pauses)


def listed_ports(text):
    """--list-ports' lines: path -> (marked, real name, state)."""
    listed = {}
    for line in text.splitlines():
        found = re.match(r"([* ]) (\S+)(?: \(([^)]*)\))?: (.*)", line)
        if found:
            listed[found.group(2)] = (found.group(1) == "*", found.group(3), found.group(4))
    return listed


def check_ports(checks, listed, label):
    """ttyAMA0 usable and taken, ttyS0-3 (no UART on arm64) no hardware."""
    ok = True
    for n in range(4):
        entry = listed.get(f"/dev/ttyS{n}")
        ok &= checks.check(f"{label}: /dev/ttyS{n} (8250 slot, no UART) is no hardware",
                           entry is not None and entry[2] == "no hardware" and not entry[0],
                           f"listed as {entry}")
    entry = listed.get("/dev/ttyAMA0")
    ok &= checks.check(f"{label}: /dev/ttyAMA0 (the PL011) is usable",
                       entry is not None and entry[2] == "usable", f"listed as {entry}")
    return ok


def scenario_pl011(args, checks, vm):
    messages, expected = serial_wire()
    if not vm.finished(checks):
        return
    trace = Pl011Trace(vm.trace(), vm.marks)
    clock_bytes = vm.results.get("uart-clock", b"")
    clock = int.from_bytes(clock_bytes, "big") if len(clock_bytes) == 4 else 0
    checks.check("the device tree gives the PL011 a 24 MHz clock", clock == UART_CLOCK,
                 f"{clock} Hz")
    clock = clock or UART_CLOCK
    listed = listed_ports(vm.results.get("list-ports", b"").decode(errors="replace"))
    check_ports(checks, listed, "--list-ports")
    checks.check("--list-ports marks /dev/ttyAMA0 as the port taken",
                 [p for p, e in listed.items() if e[0]] == ["/dev/ttyAMA0"],
                 f"marked {[p for p, e in listed.items() if e[0]]}")
    checks.ended(vm.results)
    own_wire = vm.reader.wire()[:len(expected)]
    checks.equal("the PL011 (ttyAMA0, taken by itself past ttyS0 without a UART) carried "
                 "exactly the messages", own_wire, expected)
    check_pl011_line(checks, trace, 1, 2, expected, clock, DIVISORS_9600, 9600, LCR_H_8N1,
                     "9600 8N1")
    pauses = space_pauses(trace.between(1, 2)[0], messages)
    if pauses:
        vm.measured["pause after the space (ms)"] = f"{min(pauses):.1f} to {max(pauses):.1f}"
    checks.check(f"the pause after each leading space lies within {PAUSE_MS[0]} to "
                 f"{PAUSE_MS[1]:.0f} ms", pauses_fit(pauses),
                 f"{len(pauses)} pauses, " + (f"{min(pauses):.1f} to {max(pauses):.1f} ms"
                                             if pauses else "none"))
    checks.check("no lock file is left in the lock folder", vm.results.get("locks-after") == b"",
                 f"left {vm.results.get('locks-after')!r}")

    # /dev/serial0 -> ttyAMA0, as on a Pi.
    linked = listed_ports(vm.results.get("serial0-list-ports", b"").decode(errors="replace"))
    entry = linked.get("/dev/serial0")
    checks.check("--list-ports with /dev/serial0 -> ttyAMA0: serial0 is the port taken",
                 entry is not None and entry[0] and entry[2] == "usable", f"listed as {entry}")
    log = vm.results.get("serial0-log", b"").decode(errors="replace")
    checks.check("the program takes /dev/serial0 by itself and sends through it",
                 vm.results.get("serial0-status") == b"0\n" and " open port /dev/serial0\n" in log
                 and f"bytes {len(messages[0])} {messages[0].decode()}" in log,
                 f"status {vm.results.get('serial0-status')!r}, log {log.strip()!r}")
    locks = vm.results.get("serial0-locks", b"").decode(errors="replace").split()
    checks.check("while it holds serial0 the lock file is named after the real device "
                 "(LCK..ttyAMA0)", locks == ["LCK..ttyAMA0"], f"lock folder {locks}")

    line_expected = wire_of([b"Seven bits, even parity"])
    checks.check("--line 2400,e,7,1: the program ended with status 0",
                 vm.results.get("line-status") == b"0\n",
                 f"status {vm.results.get('line-status')!r}")
    check_pl011_line(checks, trace, 3, 4, line_expected, clock, DIVISORS_2400, 2400, LCR_H_7E1,
                     "--line 2400,e,7,1")

    # Negative controls: a byte lost on the way to the host; the divisors of
    # the next speed up (IBRD 78 at 19200); LCR_H with the FIFO off; DTR and
    # RTS dropped before the last byte; a pause of three ticks; an 8250 slot
    # listed as usable.
    dropped = own_wire[:100] + own_wire[101:]
    checks.control_differs("a PL011 byte dropped by the host reader is caught", dropped,
                           expected)
    writes, start, end = trace.between(1, 2)
    if writes:
        faults = {
            "IBRD/FBRD for 19200 are caught": lambda w: setattr(w, "divisor", (78, 8)),
            "LCR_H with the FIFO off is caught": lambda w: setattr(w, "lcr", 0x60),
        }
        for name, fault in faults.items():
            faulty = copy.copy(trace)
            faulty.thr = [copy.copy(w) for w in trace.thr]
            fault(faulty.thr[len(faulty.thr) // 2])
            shadow = Checks("control")
            check_pl011_line(shadow, faulty, 1, 2, expected, clock, DIVISORS_9600, 9600,
                             LCR_H_8N1, "x")
            checks.control(name, shadow.failed == 1, f"{shadow.failed} check failed")
        early = copy.copy(trace)
        early.mcr_changes = [(writes[-2].time, 0x0301)]
        shadow = Checks("control")
        check_pl011_line(shadow, early, 1, 2, expected, clock, DIVISORS_9600, 9600, LCR_H_8N1,
                         "x")
        checks.control("DTR and RTS dropped before the last byte are caught",
                       shadow.failed == 1, f"{shadow.failed} check failed")
    checks.control("a pause of three ticks is caught", not pauses_fit(pauses + [164.8]))
    wrong = dict(listed)
    wrong["/dev/ttyS1"] = (False, "serial8250", "usable")
    checks.control("an 8250 slot listed as usable is caught",
                   not check_ports(Checks("control"), wrong, "x"))


def unit_tests_pass(output, status, count=None):
    """Whether a run of the unit tests passed every test (all `count` of
    them when given), and what it said."""
    ran = re.search(r"\[==========\] (\d+) tests? from", output)
    found = re.search(r"\[  PASSED  \] (\d+) test", output)
    # A test that needs the source tree (the manual) skips in the guest.
    skips = re.search(r"\[  SKIPPED \] (\d+) test", output)
    total, passed = int(ran.group(1)) if ran else 0, int(found.group(1)) if found else 0
    skipped = int(skips.group(1)) if skips else 0
    failed = sorted(set(re.findall(r"\[  FAILED  \] (\S+)", output)))
    ok = status == b"0\n" and total > 0 and passed + skipped == total and not failed and \
        count in (None, total)
    return ok, (f"{passed} of {total} passed, {skipped} skipped, failed {failed[:5]}, "
                f"status {status!r}")


def installed(results, prefix):
    """Whether dpkg installed the arm64 package, and what it said."""
    query = results.get(f"{prefix}dpkg-query", b"").decode(errors="replace").strip()
    said = results.get(f"{prefix}dpkg", b"").decode(errors="replace").strip()
    ok = results.get(f"{prefix}dpkg-status") == b"0\n" and \
        query.startswith("install ok installed ") and query.endswith(" arm64")
    return ok, f"status {results.get(f'{prefix}dpkg-status')!r}, {query!r}, dpkg: {said[-240:]!r}"


def scenario_arm64_guest(args, checks, vm):
    if not vm.finished(checks, timeout=120):
        return
    ok, said = unit_tests_pass(vm.results.get("unit-tests", b"").decode(errors="replace"),
                               vm.results.get("unit-status"), args.unit_test_count)
    vm.measured["unit tests in the guest"] = said
    checks.check("the cross-built unit tests pass in the arm64 guest"
                 + (f", all {args.unit_test_count} of this machine's build"
                    if args.unit_test_count else ""), ok, said)
    checks.check("dpkg -i installs the arm64 package in the guest", *installed(vm.results, ""))
    version = vm.results.get("version", b"").decode(errors="replace")
    checks.check(f"the installed /usr/bin/varn --version says varn {args.version}",
                 vm.results.get("version-status") == b"0\n"
                 and version.splitlines()[:1] == [f"varn {args.version}"],
                 f"status {vm.results.get('version-status')!r}, said {version.strip()!r}")

    ok, said = unit_tests_pass(vm.results.get("faulty-unit-tests", b"").decode(errors="replace"),
                               vm.results.get("faulty-unit-status"))
    checks.control("the terminfo tests failing without the terminfo database are caught",
                   not ok, said)
    ok, said = installed(vm.results, "faulty-")
    checks.control("the package marked for amd64, refused by dpkg, is caught", not ok, said)
