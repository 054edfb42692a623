"""The serial scenarios: content and settings on COM1, the port candidates
on a real kernel, COM1 as the kernel's console."""

import re
import threading
import time

from checks import Checks
from test_data import (ALPHA_MESSAGES, ANSWER_MESSAGES, ANSWER_PLAN, ANSWER_TRIES,
                       CANDIDATE_DEVICES, CANDIDATE_VERDICTS, alpha_frame, panel_frame,
                       serial_data, serial_wire, wire_of)
from uart import UartTrace, check_line


def scenario_serial(args, checks, vm):
    messages, expected = serial_wire()
    if not vm.finished(checks):
        return
    trace = UartTrace(vm.trace())
    checks.ended(vm.results)
    own_wire = vm.reader.wire()[:len(expected)]
    checks.equal("COM1 (the fifth candidate, past ttyS1-3 without a UART and the system "
                 "console) carried exactly the messages", own_wire, expected)
    listed = {}
    for line in vm.results.get("list-ports", b"").decode(errors="replace").splitlines():
        found = re.match(r"([* ]) (\S+)(?: \(\S+\))?: (.*)", line)
        if found:
            listed[found.group(2)] = (found.group(1) == "*", found.group(3))
    for path, verdict in CANDIDATE_VERDICTS:
        checks.check(f"--list-ports on the real kernel: {path} ({CANDIDATE_DEVICES[path]}) is "
                     f"{verdict}", listed.get(path) == (verdict == "usable", verdict),
                     f"listed as {listed.get(path)}")
    named = vm.results.get("named-screen", b"")
    checks.check("--port /dev/ttyS0 bound to ttyS1: exit 255, \"no hardware\", "
                 "\"Device unavailable\"", vm.results.get("named-status") == b"255\n"
                 and b"no hardware" in named and b"Device unavailable" in named,
                 f"status {vm.results.get('named-status')!r}, said {named[:60]!r}")
    checks.check("no lock file is left in the lock folder", vm.results.get("locks-after") == b"",
                 f"left {vm.results.get('locks-after')!r}")
    console_log = (vm.dir / "console.log").read_bytes()
    checks.check("nothing of the messages reached the system console (hvc0)",
                 messages[0] not in console_log)
    check_line(checks, trace, 1, 2, expected, 12, "8N1", "9600 8N1")
    pauses = space_pauses(trace.between(1, 2)[0], messages)
    if pauses:
        vm.measured["pause after the space (ms)"] = f"{min(pauses):.0f} to {max(pauses):.0f}"
    line_stderr = vm.results.get("line-stderr", b"").decode(errors="replace")
    if vm.results.get("line-status") == b"2\n" and "--line" in line_stderr:
        checks.skip("--line 2400,e,7,1: divisor 48 and LCR 7E1",
                    f"varn has no --line yet: {line_stderr.strip()!r}")
    else:
        line_expected = wire_of([b"Seven bits, even parity"])
        checks.check("--line 2400,e,7,1: the program ended with status 0",
                     vm.results.get("line-status") == b"0\n",
                     f"status {vm.results.get('line-status')!r}")
        check_line(checks, trace, 3, 4, line_expected, 48, "7E1", "--line 2400,e,7,1")

    check_alpha(checks, trace, vm, messages)

    # Negative controls: one byte lost between the UART and the host, and the
    # modem lines dropped while a byte was still to go.
    dropped = own_wire[:100] + own_wire[101:]
    checks.control_differs("a UART byte dropped by the host reader is caught", dropped, expected)
    writes, start, end = trace.between(1, 2)
    if writes:
        early = UartTrace("")
        early.thr = trace.thr
        early.marks = trace.marks
        early.mcr_changes = [(writes[-2].time, 0x08)]
        shadow = Checks("control")
        check_line(shadow, early, 1, 2, expected, 12, "8N1", "x")
        checks.control("DTR and RTS dropped before the last byte are caught",
                       shadow.failed == 1, f"{shadow.failed} check failed")


# The longest wait between two THR writes of one frame that still counts as
# the line kept busy: the driver refills the 16-byte FIFO as it empties,
# which at 9600 baud takes 16 ms; the classic profile's pause is 55 ms.
FRAME_GAP_LIMIT = 0.030


def longest_gaps(writes, sizes):
    """The longest wait between two THR writes inside each run of `sizes`
    writes, in seconds."""
    at, gaps = 0, []
    for size in sizes:
        frame = writes[at:at + size]
        gaps.append(max((b.time - a.time for a, b in zip(frame, frame[1:])), default=0))
        at += size
    return gaps


def check_alpha(checks, trace, vm, classic_messages):
    """The alpha profile on the 8250: its frames exact at 9600,e,7,1, each
    sent without a pause from its first byte to its last."""
    expected = b"".join(alpha_frame(m) for m in ALPHA_MESSAGES)
    checks.check("--profile alpha: the program ended with status 0",
                 vm.results.get("alpha-status") == b"0\n",
                 f"status {vm.results.get('alpha-status')!r}, "
                 f"stderr {vm.results.get('alpha-stderr')!r}")
    checks.check("alpha_frame gives the protocol document's check 01FB for AAHELLO",
                 alpha_frame(b"HELLO")[-5:-1] == b"01FB")
    check_line(checks, trace, 5, 6, expected, 12, "7E1", "--profile alpha",
               "the alpha frames, preamble to EOT")
    gaps = longest_gaps(trace.between(5, 6)[0], [len(alpha_frame(m)) for m in ALPHA_MESSAGES])
    checks.check("--profile alpha: the line stays busy through each frame (no gap over "
                 f"{FRAME_GAP_LIMIT * 1000:.0f} ms between its THR writes)",
                 len(gaps) == len(ALPHA_MESSAGES) and max(gaps) <= FRAME_GAP_LIMIT,
                 f"longest gaps {[round(g * 1000, 1) for g in gaps]} ms")
    if gaps:
        vm.measured["longest gap within an alpha frame (ms)"] = f"{max(gaps) * 1000:.1f}"
    # Negative control: the classic frames, with their pause after the space.
    classic = longest_gaps(trace.between(1, 2)[0], [len(m) + 2 for m in classic_messages])
    checks.control("a pause inside a frame is caught by the busy check",
                   bool(classic) and max(classic) > FRAME_GAP_LIMIT,
                   f"longest classic gap {max(classic, default=0) * 1000:.1f} ms")


def space_pauses(writes, messages):
    """Milliseconds from each message's leading space to its first byte."""
    pauses, at = [], 0
    for message in messages:
        if at + 1 < len(writes):
            pauses.append((writes[at + 1].time - writes[at].time) * 1000)
        at += len(message) + 2
    return pauses


def scenario_serial_console(args, checks, vm):
    _, messages = serial_data()
    if not vm.finished(checks):
        return
    listed = vm.results.get("list-ports", b"").decode(errors="replace")
    checks.check("--list-ports: COM1 (/dev/ttyS0) is the system console, and nothing is usable",
                 re.search(r"^  /dev/ttyS0(?: \(\S+\))?: the system console$", listed, re.M)
                 is not None and vm.results.get("list-ports-status") == b"1\n",
                 f"listed {listed.strip()!r}, status {vm.results.get('list-ports-status')!r}")
    screen = vm.results.get("screen", b"")
    checks.check("the program passes over the serial console and ends with Device unavailable",
                 vm.results.get("status") == b"255\n" and b"Device unavailable" in screen,
                 f"status {vm.results.get('status')!r}, said {screen[-120:]!r}")
    wire = vm.reader.wire()

    def untouched(line):
        return all(message not in line for message in messages)

    checks.check("nothing of the messages reached the serial console", untouched(wire),
                 f"{len(wire)} bytes from the kernel on COM1")
    # Negative control: a message sent to the console's line is caught.
    checks.control("a message on the serial console is caught",
                   not untouched(wire + wire_of(messages[:1])))


def answer_frames(vm, stop):
    """The sign: each frame the UART sent ("<E>" ends one) is answered into
    the UART's receive side as ANSWER_PLAN says, as soon as it is seen."""
    answered = 0
    while not stop.is_set():
        frames = vm.reader.wire().count(b"<E>")
        while answered < frames:
            answer = ANSWER_PLAN[answered] if answered < len(ANSWER_PLAN) else None
            if answer:
                vm.line.sendall(answer)
            answered += 1
        time.sleep(0.002)


def scenario_answers(args, checks, vm):
    stop = threading.Event()
    sign = threading.Thread(target=answer_frames, args=(vm, stop), daemon=True)
    sign.start()
    try:
        finished = vm.finished(checks)
    finally:
        stop.set()
        sign.join()
    if not finished:
        return
    expected = b"".join(panel_frame(m) * tries for m, tries in zip(ANSWER_MESSAGES, ANSWER_TRIES))
    checks.ended(vm.results)
    wire = vm.reader.wire()
    checks.equal("each frame went out until the sign took it, at most 3 times: 1 + 2 + 3 frames",
                 wire, expected)
    trace = UartTrace(vm.trace())
    writes = trace.between(1, 2)[0]
    checks.equal("the UART's THR bytes are the same frames", bytes(w.byte for w in writes),
                 expected)
    screen = vm.results.get("screen", b"")
    checks.check("the screen says the sign did not take the third message",
                 b"the sign did not take it: no answer after 3 tries" in screen and
                 screen.count(b"did not take") == 1, f"said {screen[-200:]!r}")
    log = [line.split(b" ", 1)[1] for line in vm.results.get("log", b"").splitlines()
           if b" " in line]
    kinds = [line.split(b" ", 1)[0] for line in log]
    checks.check("the send log: a sent line per frame, the answers as recv lines in time order, "
                 "then the untaken line",
                 kinds.count(b"sent") == 6 and
                 [line for line in log if line.startswith(b"recv")] ==
                 [b"recv bytes 3 ACK", b"recv bytes 4 NACK", b"recv bytes 3 ACK"] and
                 b"untaken pass 1 line 3 no answer after 3 tries" in log and
                 log.index(b"recv bytes 4 NACK") < [i for i, k in enumerate(kinds)
                                                    if k == b"sent"][2],
                 f"log {vm.results.get('log', b'')[-600:]!r}")
    # Negative control: the frame sent again after the NACK missing is caught.
    once = expected.replace(panel_frame(ANSWER_MESSAGES[1]) * 2, panel_frame(ANSWER_MESSAGES[1]))
    checks.control("a frame not sent again after a NACK is caught", once != wire)
