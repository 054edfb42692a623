"""COM1 drained at the line rate, or not at all: the transmit bound, the
echo's lead, ESC and SIGTERM while a message goes out, the bounded drain."""

import re

from machine import paced_line_capacity
from test_data import (ALPHA_MESSAGES, BANNER, DRAIN_STALL, LINE_RATE, TRANSMIT_QUEUE, UART_FIFO,
                       alpha_frame, load_message)
from uart import UartTrace


# A pipe's page: what the host's end of COM1 held, in a burst, when it was
# a pipe.
PIPE_PAGE = 4096


def line_backlog(writes, read_times):
    """The most bytes COM1 held between the guest's UART and the host: at
    each THR write (the trace's host time), the bytes written so far less
    those the host had read."""
    most, read = 0, 0
    for written, write in enumerate(writes, 1):
        while read < len(read_times) and read_times[read] <= write.time:
            read += 1
        most = max(most, written - read)
    return most


def check_line_backlog(checks, vm, trace):
    """The paced line is a line: the UART's bytes reach the host at the
    line rate with no more in between than COM1's socket and the FIFO hold,
    so that how long the guest waits for its bytes to leave is the line
    rate's doing, not a buffer's that takes them in bursts."""
    capacity = paced_line_capacity()
    limit = 2 * (capacity + UART_FIFO + 1)
    times = list(vm.reader.times)
    backlog = line_backlog(trace.thr, times)
    vm.measured["bytes COM1's socket holds"] = str(capacity)
    vm.measured["most bytes between the UART and the host"] = str(backlog)
    checks.check(f"the line holds no more than its socket and the FIFO (at most {limit} bytes "
                 "between the UART and the host)", bool(trace.thr) and backlog <= limit,
                 f"{backlog} bytes at most, the socket holds {capacity}")
    # Negative control: a line that holds the UART for a whole pipe page
    # while it takes the page at the line rate.
    late = [t + PIPE_PAGE / LINE_RATE for t in times]
    checks.control("a line that takes a pipe page in one burst is caught",
                   line_backlog(trace.thr, late) > limit)


def echoed_message_bytes(screen, banner, size):
    """Message bytes in the first `size` bytes of the echo: redirected
    output breaks a long message into 80-byte lines with CR LF."""
    part = screen[banner:max(banner, size)]
    return len(part) - 2 * part.count(b"\r\n")


def scenario_load(args, checks, vm):
    message = load_message()
    expected = b" " + message + b"\r"
    if not vm.finish(timeout=90):
        marks = sorted(UartTrace(vm.trace()).marks)
        checks.check("the guest sent its results", False,
                     f"none within 90 s; the last marker was {marks[-1] if marks else None}; "
                     + vm.why_not_booted())
        return
    wire = vm.reader.wire()[:len(expected)]
    checks.equal("the 20,000-byte message arrived whole, in order", wire, expected)
    checks.check("the program ended with status 0 after ESC",
                 vm.results.get("status") == b"0\n", f"status {vm.results.get('status')!r}")

    checks.check("the port's lock file is there while the message goes out and gone after",
                 vm.results.get("locks-during") == b"LCK..ttyS0\n"
                 and vm.results.get("locks-after") == b"",
                 f"during {vm.results.get('locks-during')!r}, "
                 f"after {vm.results.get('locks-after')!r}")

    check_line_busy(checks, vm, len(expected),
                    "the line never went idle while the message went out (busy >= 0.99)",
                    "no message on the line", "line busy fraction")

    screen = vm.results.get("screen", b"")
    banner = len("".join(line + "\r\n" for line in BANNER))
    echo = screen[banner:banner + len(message) + 2 * ((len(message) - 1) // 80)]
    checks.check("the echo holds the whole message", echo.replace(b"\r\n", b"") == message)
    queued, lead, behind, elsewhere = queue_and_lead(vm.results.get("samples", b""), screen,
                                                     banner, len(message))
    # Not checked: while the program waits for room on the port it does not
    # flush its echo, and QEMU's pipe takes bytes in page-sized bursts, so
    # the echo on standard output can stand behind what the UART has taken.
    vm.measured["max echo behind the UART (bytes)"] = str(behind)
    vm.measured["max echo lead (bytes)"] = str(lead)
    vm.measured["max driver queue (bytes)"] = str(queued)
    checks.check(f"the echo ran ahead of the line by at most {TRANSMIT_QUEUE} + "
                 f"{UART_FIFO} bytes", lead is not None and lead <= TRANSMIT_QUEUE + UART_FIFO,
                 f"max lead {lead} bytes")
    checks.check(f"the driver's queue filled to the program's bound of {TRANSMIT_QUEUE} "
                 f"bytes and no further", queued is not None
                 and TRANSMIT_QUEUE * 3 // 4 <= queued <= TRANSMIT_QUEUE,
                 f"max queue {queued} bytes")

    trace = UartTrace(vm.trace())
    writes, start, end = trace.between(1, 3)
    got = bytes(w.byte for w in writes)
    checks.equal("THR bytes are the space, the message and the CR", got, expected)
    esc = trace.marks.get(2)
    drops = [t for t, mcr in trace.mcr_changes if t >= start and mcr & 3 == 0]
    if writes and esc and drops:
        at_esc = re.search(rb"0: .*?tx:(\d+)", vm.results.get("at-esc", b""))
        left = len(expected) - int(at_esc.group(1)) if at_esc else -1
        vm.measured["bytes still to send at ESC"] = str(left)
        vm.measured["ESC to DTR/RTS drop (ms)"] = f"{(drops[0] - esc) * 1000:.0f}"
        checks.check("ESC while the message went out: every byte went to the UART before "
                     "DTR and RTS dropped", drops[0] > writes[-1].time and got == expected
                     and left > TRANSMIT_QUEUE,
                     f"{left} bytes still to go at ESC; drop "
                     f"{(drops[0] - esc) * 1000:.0f} ms after ESC, "
                     f"{(drops[0] - writes[-1].time) * 1000:.1f} ms after the last byte")
    else:
        checks.check("ESC while the message went out: DTR and RTS dropped after the last byte",
                     False, f"marks {sorted(trace.marks)}, {len(drops)} drops")

    check_full_queue_termination(checks, vm, trace, expected, elsewhere)
    check_line_backlog(checks, vm, trace)

    # Negative controls: a byte the host reader drops, and a line that stalls.
    lossy = wire[:5000] + wire[5001:]
    checks.control_differs("a UART byte dropped by the host reader is caught", lossy, expected)
    stalled = list(vm.reader.slots)
    middle = [i for i, s in enumerate(stalled) if s is not None][len(expected) // 2]
    stalled[middle:middle] = [None] * (len(message) // 50)
    stalled_busy = line_busy_fraction(stalled, len(expected))
    checks.control("a line idle for 2% of the message is caught",
                   stalled_busy is not None and stalled_busy < 0.99, busy_text(stalled_busy))


def scenario_term(args, checks, vm):
    message = load_message()
    if not vm.finished(checks, timeout=120):
        return
    checks.check("SIGTERM mid-message ends the program with status 143",
                 vm.results.get("status") == b"143\n", f"status {vm.results.get('status')!r}")
    trace = UartTrace(vm.trace())
    writes, start, end = trace.between(1, 3)
    got = bytes(w.byte for w in writes)
    screen = vm.results.get("screen", b"")
    banner = len("".join(line + "\r\n" for line in BANNER))
    echoed = screen[banner:].replace(b"\r\n", b"")

    def sent_what_was_handed(wire):
        # Each byte is echoed, then handed over: the line has the space and
        # every byte echoed, but for the one whose hand-over the signal cut.
        sent = len(wire) - 1
        return (wire[:1] == b" " and wire[1:] == message[:sent] and echoed == message[:len(echoed)]
                and sent in (len(echoed) - 1, len(echoed)) and sent < len(message))

    checks.check("the line got the space and every byte handed over before the signal, and "
                 "nothing after it", sent_what_was_handed(got),
                 f"{len(got)} bytes on the line, {len(echoed)} echoed")
    signal = trace.marks.get(2)
    drops = [t for t, mcr in trace.mcr_changes if signal and t >= signal and mcr & 3 == 0]
    after = [w for w in writes if signal and w.time >= signal]
    if signal and drops:
        ended = drops[0] - signal
        vm.measured["SIGTERM to DTR/RTS drop (ms)"] = f"{ended * 1000:.0f}"
        vm.measured["bytes on the line after SIGTERM"] = str(len(after))
        # At most the program's bound and the FIFO were still to go.
        checks.check("the end comes within a second at 9600 baud, the queued bytes sent first",
                     ended <= 1.0 and (not after or drops[0] > after[-1].time)
                     and len(after) <= TRANSMIT_QUEUE + UART_FIFO + 1,
                     f"{ended * 1000:.0f} ms, {len(after)} bytes after the signal")
    else:
        checks.check("the end comes within a second at 9600 baud", False,
                     f"marks {sorted(trace.marks)}, {len(drops)} drops")

    check_line_backlog(checks, vm, trace)

    # Negative control: a program that went on with the message after the
    # signal is caught.
    went_on = got + message[len(got) - 1:len(got) + 599]
    checks.control("bytes sent after the signal are caught", not sent_what_was_handed(went_on))


def scenario_stall(args, checks, vm):
    if not vm.finished(checks, timeout=90):
        return
    trace = UartTrace(vm.trace())

    def drop_after(t):
        drops = [at for at, mcr in trace.mcr_changes if at >= t and mcr & 3 == 0]
        return drops[0] if drops else None

    for run in ("one", "two"):
        checks.check(f"run {run}: SIGTERM while the device takes nothing ends with status 143",
                     vm.results.get(f"status-{run}") == b"143\n",
                     f"status {vm.results.get(f'status-{run}')!r}, "
                     f"stderr {vm.results.get(f'stderr-{run}')!r}")
        checks.check(f"run {run}: no lock file is left", vm.results.get(f"locks-{run}") == b"",
                     f"left {vm.results.get(f'locks-{run}')!r}")
    held = re.search(rb"0: .*?tx:(\d+)", vm.results.get("held-one", b""))
    vm.measured["bytes the UART took before it stalled"] = held.group(1).decode() if held else "-"

    # The first run: the drain waits while nothing leaves, then gives up.
    signal = trace.marks.get(2)
    drop = drop_after(signal) if signal else None
    waited = drop - signal if drop else None
    if waited is not None:
        vm.measured["stalled drain: SIGTERM to DTR/RTS drop (ms)"] = f"{waited * 1000:.0f}"
    checks.check(f"the drain waits {DRAIN_STALL:.0f} s with nothing leaving, then the rest is "
                 "discarded and DTR and RTS drop", waited is not None
                 and DRAIN_STALL <= waited <= DRAIN_STALL + 1.0,
                 f"{waited * 1000:.0f} ms from SIGTERM to the drop" if waited is not None
                 else f"marks {sorted(trace.marks)}")

    # The second run: a further SIGTERM during that drain ends it at once.
    first, second = trace.marks.get(5), trace.marks.get(6)
    drop = drop_after(second) if second else None
    at_once = drop - second if drop else None
    if at_once is not None:
        vm.measured["second SIGTERM to DTR/RTS drop (ms)"] = f"{at_once * 1000:.0f}"
    checks.check("a second SIGTERM during the drain ends it at once (within 0.5 s)",
                 at_once is not None and at_once <= 0.5 and drop - first < DRAIN_STALL,
                 f"{at_once * 1000:.0f} ms from the second SIGTERM to the drop"
                 if at_once is not None else f"marks {sorted(trace.marks)}")

    # Negative control: a drain that still waited out its stall after the
    # second signal (the first run's timing) is caught.
    checks.control("a drain that waits out the stall after a second signal is caught",
                   waited is None or waited > 0.5, f"{waited} s")


def check_full_queue_termination(checks, vm, trace, expected, elsewhere):
    """The second run, ended by SIGTERM while the port's queue was full: the
    bytes handed to the port before it go out (and at most the one byte
    whose hand-over the signal came too late to stop), then DTR and RTS
    drop, and the status is 143."""
    label = "SIGTERM with the queue full"
    checks.check(f"{label}: the program ended with status 143",
                 vm.results.get("full-status") == b"143\n",
                 f"status {vm.results.get('full-status')!r}")
    writes, start, end = trace.between(4, 6)
    got = bytes(w.byte for w in writes)
    counts = vm.results.get("full-counts", b"").split()
    if len(counts) < 4 or not counts[3].isdigit():
        checks.check(f"{label}: the program's counts were read", False, f"read {counts!r}")
        return
    handed = int(counts[1]) - elsewhere - int(counts[2])
    queued = handed - (int(counts[3]) - len(expected))     # the count runs on from the first run
    vm.measured["bytes queued at SIGTERM"] = str(queued)
    wire = vm.reader.wire()[len(expected):]
    whole = got in (expected[:handed], expected[:handed + 1]) and wire == got
    checks.check(f"{label}: the bytes handed to the port before it (and no more than one "
                 "after), the queued ones included, went to the UART and arrived",
                 whole and queued >= TRANSMIT_QUEUE // 2,
                 f"{handed} handed, {queued} of them still queued; {len(got)} went out, "
                 f"{len(wire)} arrived")
    drops = [t for t, mcr in trace.mcr_changes if start <= t <= end and mcr & 3 == 0]
    signal = trace.marks.get(5)
    if writes and drops and signal:
        vm.measured["full queue: SIGTERM to DTR/RTS drop (ms)"] = (
            f"{(drops[0] - signal) * 1000:.0f}")
    checks.check(f"{label}: DTR and RTS drop after the last byte",
                 bool(writes) and bool(drops) and drops[0] > writes[-1].time,
                 f"{len(drops)} drops, {len(writes)} bytes")


def scenario_profile_load(args, checks, vm):
    """The alpha frame of a 2,000-byte text on a line drained at its rate:
    whole, and the line busy from its first byte to its last."""
    expected = alpha_frame(ALPHA_MESSAGES[1])
    if not vm.finished(checks):
        return
    wire = vm.reader.wire()[:len(expected)]
    checks.equal("--profile alpha: the 2,000-byte text's frame arrived whole, in order", wire,
                 expected)
    checks.ended(vm.results, "--profile alpha: the program ended with status 0 after ESC")
    check_line_busy(checks, vm, len(expected),
                    "--profile alpha: the line never went idle within the frame (busy >= 0.99)",
                    "no frame on the line", "line busy fraction within a 2,000-byte alpha frame")
    slots = vm.reader.slots
    # Negative control: the classic pause (two ticks, about 105 slots of
    # 1/960 s) in the middle of the frame.
    filled = [i for i, s in enumerate(slots) if s is not None]
    if len(filled) > 1000:
        paused = slots[:filled[1000]] + [None] * 105 + slots[filled[1000]:]
        held = line_busy_fraction(paused, len(expected))
        checks.control("a pause inside the frame is caught", held is not None and held < 0.99,
                       busy_text(held))


def busy_text(busy, absent=""):
    return f"busy fraction {busy:.4f}" if busy is not None else absent


def check_line_busy(checks, vm, length, name, absent, measure):
    """That the line never went idle while the first `length` bytes went
    out (busy >= 0.99); the fraction is measured as `measure`."""
    busy = line_busy_fraction(vm.reader.slots, length)
    checks.check(name, busy is not None and busy >= 0.99, busy_text(busy, absent))
    vm.measured[measure] = f"{busy:.4f}" if busy is not None else "-"


def line_busy_fraction(slots, length):
    """Busy slots over all slots from the first message byte (the one after
    the leading space and the pause) to the last of `length` bytes."""
    filled = [i for i, s in enumerate(slots) if s is not None][:length]
    if len(filled) < 3:
        return None
    first, last = filled[1], filled[-1]
    return (len(filled) - 1) / (last - first + 1)


def queue_and_lead(samples_text, screen, banner, length):
    """Over the guest's samples: the most bytes the program had handed to
    the port that the UART had not yet taken (the driver's queue), the most
    message bytes echoed ahead of the UART, and the most the UART had taken
    beyond the echo (the echo behind the line). What the program writes
    elsewhere (its port's lock file) is what it had written beyond the echo
    and the UART's count while it stood still with its port open, with
    nothing queued: in two samples in a row that are the same (the pause
    after the leading space, the end), or while nothing had gone to the
    port yet. The three numbers
    of one sample are read one after the other, and the program may have
    started a step in between: only a pair of equal samples says they fit
    together. Of the echo only the message's
    `length` bytes count: the stop report that follows it on the screen
    goes out on no line."""
    samples = []
    open_port = []      # the samples taken with DTR up: the port is open, its lock file written
    for line in samples_text.decode(errors="replace").splitlines():
        parts = line.split()
        if len(parts) >= 4 and parts[3].isdigit() and int(parts[1]) >= 0:
            samples.append((int(parts[1]), int(parts[2]), int(parts[3])))
            open_port.append(len(parts) > 4 and "DTR" in parts[4])
    # Only while the port is open: what the program writes before it (the
    # answers of the child that asks terminfo and the locale at the start,
    # counted as the program's own once it is reaped; then the lock file)
    # is not all written yet.
    still = [w - size - tx
             for earlier, (w, size, tx), up in zip(samples, samples[1:],
                                                    zip(open_port, open_port[1:]))
             if all(up) and earlier == (w, size, tx)]
    elsewhere = min(still, default=max([w - size for (w, size, tx), up in zip(samples, open_port)
                                        if up and tx == 0], default=0))
    queued = None
    leads = []
    for written, size, tx in samples:
        queued = max(queued or 0, written - elsewhere - size - tx)
        echoed = min(echoed_message_bytes(screen, banner, size), length)
        if echoed > 0:
            leads.append(echoed - max(0, tx - 1))   # the leading space goes first
    lead = max(leads) if leads else None
    return queued, lead, max([0] + [-x for x in leads]), elsewhere
