"""The USB scenarios, each on QEMU's FTDI adapter (usbserial, ftdi_sio) and
on a CDC-ACM board (the guest's gadget stack looped back through dummy_hcd,
seen by cdc_acm): messages through the by-id link and with no --port, the
line settings the driver gives the adapter, unplugging at a prompt and
mid-message, and --reconnect."""

import re

from checks import Checks, describe_difference
from test_data import (LINE_RATE, RECONNECT_MESSAGES, load_message, reconnect_message,
                       serial_data, serial_wire, wire_of)
from uart import TRACE_LINE


NODES = {"ftdi": "ttyUSB0", "acm": "ttyACM0"}
LINKS = {"ftdi": "usb-QEMU_QEMU_USB_SERIAL_FIXED-if00-port0",
         "acm": "usb-VARN_Test_Board_FIXED-if00"}
REPORT_LIMIT = 1.0         # seconds from the unplug to the report, "about a second"
CPU_LIMIT = 2.0            # percent of one CPU while the program waits for its port


def device_end(vm):
    """What the device received, each byte's time (host or guest clock),
    and the marks: name -> count before that point of the guest's script."""
    marks = {}
    for line in vm.results.get("marks", b"").decode(errors="replace").splitlines():
        name, _, count = line.partition(" ")
        if count.isdigit():
            marks.setdefault(name, int(count))
    if vm.usb == "ftdi":
        with vm.reader.lock:
            return bytes(vm.reader.data), list(vm.reader.times), marks
    data = vm.results.get("device-end", b"")
    times, at = [], 0
    for line in vm.results.get("device-end.times", b"").decode().splitlines():
        when, count = line.split()
        times += [int(when) / 1e6] * (int(count) - at)
        at = int(count)
    return data, times, marks


def segment(data, marks, first, last):
    return data[marks.get(first, len(data)):marks.get(last, len(data))]


def status(vm, name):
    return vm.results.get(f"{name}-status", b"").strip().decode(errors="replace")


def line_busy_fraction(times, start, length):
    """Bytes start..start+length received at `times`, fed to a model of a
    9600-baud line: the share of the time from the first of them to the
    last that such a line behind the device would have been busy."""
    arrivals = times[start:start + length]
    if len(arrivals) < 2:
        return None
    free = busy = 0.0
    for at in arrivals:
        begin = max(at, free)
        free = begin + 1.0 / LINE_RATE
        busy += 1.0 / LINE_RATE
    return busy / (free - arrivals[0])


def ftdi_settings(trace_text):
    """QEMU's trace of the adapter: each setting the driver made, in order,
    as (time, "baud", rate), (time, "frame", "8N1") or (time, "lines", "DTR RTS")."""
    settings, lines = [], {"DTR": False, "RTS": False}
    for line in trace_text.splitlines():
        found = TRACE_LINE.match(line)
        if not found:
            continue
        at, event, text = float(found.group(1)), found.group(2), found.group(3)
        if event == "usb_serial_set_baud":
            settings.append((at, "baud", int(re.search(r"baud rate (\d+)", text).group(1))))
        elif event == "usb_serial_set_data":
            parts = re.search(r"parity (\w), data bits (\d+), stop bits (\d+)", text)
            settings.append((at, "frame", f"{parts.group(2)}{parts.group(1).upper()}"
                             f"{parts.group(3)}"))
        elif event == "usb_serial_handle_control":
            parts = re.search(r"control 0x([0-9a-f]+), value 0x([0-9a-f]+)", text)
            request, value = int(parts.group(1), 16), int(parts.group(2), 16)
            if request == 0x4001:                   # FTDI's SET_MODEM_CTRL
                for bit, name in ((0, "DTR"), (1, "RTS")):
                    if value & (0x100 << bit):
                        lines[name] = bool(value & (1 << bit))
                settings.append((at, "lines", " ".join(n for n in lines if lines[n]) or "-"))
    return settings


def in_force(settings, kind, at):
    value = None
    for when, what, setting in settings:
        if what == kind and when <= at:
            value = setting
    return value


def check_ftdi_line(checks, settings, times, start, length, baud, frame, label):
    """The adapter's baud rate, frame and modem lines for bytes start..start+length."""
    if length <= 0 or start + length > len(times):
        checks.check(f"{label}: the adapter's settings", False, "no bytes to judge them by")
        return
    first, last = times[start], times[start + length - 1]
    checks.check(f"{label}: the driver set the adapter to {baud} baud {frame}",
                 in_force(settings, "baud", first) == baud
                 and in_force(settings, "frame", first) == frame
                 and in_force(settings, "baud", last) == baud
                 and in_force(settings, "frame", last) == frame,
                 f"{in_force(settings, 'baud', first)} {in_force(settings, 'frame', first)}")
    drops = [when for when, what, setting in settings
             if what == "lines" and when > first and setting != "DTR RTS"]
    checks.check(f"{label}: DTR and RTS up from before the first byte, dropping only after "
                 "the last", in_force(settings, "lines", first) == "DTR RTS"
                 and (not drops or drops[0] > last),
                 f"lines {in_force(settings, 'lines', first)!r} at the first byte")


def program_refused(vm, screen_names):
    """The reason to skip the program's checks: a program that refuses USB
    ports as 8250 slots without a UART."""
    for name in ["refused"] + screen_names:
        said = vm.results.get(name, b"")
        if b"no hardware" in said:
            return "this varn takes a USB serial node for an 8250 slot with no UART (no hardware)"
    return None


def scenario_usb_bytes(args, checks, vm):
    messages, expected = serial_wire()
    if not vm.finished(checks):
        return
    data, times, marks = device_end(vm)
    link = LINKS[vm.usb]
    checks.check(f"the guest's uevent handler made /dev/serial/by-id/{link}",
                 "no-link" not in vm.results and link.encode() in vm.results.get("by-id", b""),
                 vm.results.get("by-id", b"").decode(errors="replace").strip())
    listed = vm.results.get("list-ports", b"").decode(errors="replace")
    checks.check(f"--list-ports: /dev/{NODES[vm.usb]} usable and taken, ttyS0 (8250, no UART) "
                 "no hardware", re.search(rf"^\* /dev/{NODES[vm.usb]}(?: \(.*\))?: usable$",
                                          listed, re.M) is not None
                 and re.search(r"^  /dev/ttyS0(?: \(.*\))?: no hardware$", listed, re.M)
                 is not None, listed.strip())
    refused = program_refused(vm, ["by-id-stderr", "by-id-screen"])
    if refused:
        checks.skip("messages, line settings and the 20,000-byte message on the USB port",
                    refused)
        return

    runs = [("by-id", "default", "through the by-id link"),
            ("default", "line", "with no --port (ttyS0-3 passed over)")]
    for name, after, label in runs:
        got = segment(data, marks, name, after)[:len(expected)]
        checks.check(f"{label}: status 0 and every message byte-exact, in order",
                     status(vm, name) == "0" and got == expected,
                     f"status {status(vm, name)}, " + describe_difference(got, expected))
        checks.check(f"{label}: no lock file left", vm.results.get(f"{name}-locks") == b"",
                     f"left {vm.results.get(f'{name}-locks')!r}")
    # Keys from a FIFO: what the device had after each step (two bytes a
    # message; fifo-single one).
    first, second = wire_of(RECONNECT_MESSAGES[:1]), wire_of(RECONNECT_MESSAGES[1:2])

    def own_keys(name):
        start = marks.get(name, len(data))
        after = [int(vm.results.get(f"{name}-after-{n}", b"-1").strip() or -1) - start
                 for n in (1, 2)]
        ok = (status(vm, name) == "0" and after == [len(first), len(first) + len(second)]
              and data[start:start + after[1]] == first + second)
        return ok, f"status {status(vm, name)}, bytes after each pair {after}"

    for name, label in [("fifo", "keys from a FIFO"),
                        ("fifo-reconnect", "keys from a FIFO, --reconnect")]:
        ok, detail = own_keys(name)
        checks.check(f"{label}: each message reaches the device after its own two bytes, "
                     "before the next are written", ok, detail)
    ok, detail = own_keys("fifo-single")
    checks.control("one byte a message (its message waits for the next byte) is caught",
                   not ok, detail)

    line_expected = wire_of([b"Seven bits, even parity"])
    got = segment(data, marks, "line", "long")[:len(line_expected)]
    # Seven data bits: what the adapter passes on keeps the top bit.
    checks.check("--line 2400,e,7,1: status 0 and the message", status(vm, "line") == "0"
                 and got == line_expected, describe_difference(got, line_expected))

    long_expected = b" " + load_message() + b"\r"
    start = marks.get("long", len(data))
    got = data[start:start + len(long_expected)]
    checks.check("the 20,000-byte message: status 0, whole and in order",
                 status(vm, "long") == "0" and got == long_expected,
                 f"status {status(vm, 'long')}, " + describe_difference(got, long_expected))
    busy = line_busy_fraction(times, start + 1, len(long_expected) - 1)
    vm.measured["line busy fraction, 20,000 bytes"] = f"{busy:.4f}" if busy else "-"
    if busy:
        span = times[start + len(long_expected) - 1] - times[start + 1]
        vm.measured["20,000 bytes took (s)"] = f"{span:.2f}"
    checks.check("the 20,000-byte message kept a 9600-baud line busy (>= 0.99)",
                 busy is not None and busy >= 0.99, f"busy fraction {busy}")

    if vm.usb == "ftdi":
        settings = ftdi_settings((vm.dir / "trace.log").read_text(errors="replace"))
        for name, after, label, baud, frame, length in [
                ("by-id", "default", "by-id", 9600, "8N1", len(expected)),
                ("default", "line", "no --port", 9600, "8N1", len(expected)),
                ("line", "long", "--line 2400,e,7,1", 2400, "7E1", len(line_expected)),
                ("long", "end", "20,000 bytes", 9600, "8N1", len(long_expected))]:
            check_ftdi_line(checks, settings, times, marks.get(name, len(data)), length, baud,
                            frame, label)
        # Negative control: the same check given a driver that set 4800 baud.
        shadow = Checks("control")
        wrong = [(when, what, 4800 if what == "baud" else setting)
                 for when, what, setting in settings]
        check_ftdi_line(shadow, wrong, times, marks.get("by-id", len(data)), len(expected), 9600,
                        "8N1", "x")
        checks.control("a driver that set another baud rate is caught", shadow.failed >= 1)

    # Negative controls: a byte lost on the way; a line that idles.
    got = segment(data, marks, "by-id", "default")[:len(expected)]
    lossy = got[:50] + got[51:]
    checks.control_differs("a byte lost on the way to the device is caught", lossy, expected)
    if busy:
        # The device's emulation takes bytes faster than the line rate, so
        # the gap must outlast what the model's line has queued by then.
        gap = len(long_expected) / LINE_RATE / 2
        stalled = times[:start + 1000] + [t + gap for t in times[start + 1000:]]
        slow = line_busy_fraction(stalled, start + 1, len(long_expected) - 1)
        checks.control(f"a {gap:.0f}-second stall in the message is caught", slow < 0.99,
                       f"busy fraction {slow:.4f}")


def guest_clock(vm, name, column=0):
    """A time (seconds) from a vm_tool now line in result NAME."""
    parts = vm.results.get(name, b"").split()
    return int(parts[column]) / 1e6 if len(parts) > column and parts[column].isdigit() else None


def scenario_usb_unplug(args, checks, vm):
    _, messages = serial_data()
    if not vm.finished(checks, timeout=120):
        return
    data, times, marks = device_end(vm)
    refused = program_refused(vm, ["prompt-screen"])
    if refused:
        checks.skip("unplugged at a prompt and mid-message", refused)
        return
    node = f"../../{NODES[vm.usb]}"

    # At a prompt.
    reported, unplugged = guest_clock(vm, "prompt-reported"), guest_clock(vm, "prompt-unplugged")
    delay = reported - unplugged if reported and unplugged else None
    if delay is not None:
        vm.measured["unplug at a prompt to the report (ms)"] = f"{delay * 1000:.0f}"
    checks.check("unplugged at a prompt: \"Device unavailable\" without a key, within a second",
                 delay is not None and delay <= REPORT_LIMIT
                 and vm.results.get("prompt-running-after-report") == b"running\n",
                 f"{delay * 1000:.0f} ms" if delay is not None else "no report in 5 s")
    fds = vm.results.get("prompt-fds", b"").decode(errors="replace")
    checks.check("the program let the port go at once (no descriptor on the gone node)",
                 "ttyUSB" not in fds and "ttyACM" not in fds and "deleted" not in fds,
                 fds.strip().replace("\n", "; ")[-300:])

    def same_node(after):
        return after == node.encode() + b"\n"

    after = vm.results.get("prompt-node-after", b"")
    checks.check(f"replugged while the program waits for its last key, the device is "
                 f"{NODES[vm.usb]} again", same_node(after)
                 and vm.results.get("prompt-running-after-replug") == b"running\n",
                 f"link to {after.strip()!r}")
    checks.check("the lock file is gone at the key pause, the status is 255 after the key",
                 vm.results.get("prompt-locks-at-pause") == b"" and status(vm, "prompt") == "255",
                 f"locks {vm.results.get('prompt-locks-at-pause')!r}, "
                 f"status {status(vm, 'prompt')}")
    got = segment(data, marks, "prompt", "long")
    checks.equal("before the unplug the device got the first message, and nothing after", got,
                 wire_of(messages[:1]))
    checks.control("a program that kept the old node (ttyUSB1 or ttyACM1 after replug) is "
                   "caught", not same_node(node.replace("0", "1").encode() + b"\n"))

    # Mid-message.
    message = b" " + load_message() + b"\r"
    got = segment(data, marks, "long", "long-end")
    reported, unplugged = guest_clock(vm, "long-reported"), guest_clock(vm, "long-unplugged")
    delay = reported - unplugged if reported and unplugged else None
    if delay is not None:
        vm.measured["unplug mid-message to the report (ms)"] = f"{delay * 1000:.0f}"

    def exact_prefix(received):
        return 3000 <= len(received) < len(message) and message.startswith(received)

    checks.check("unplugged mid-message: the device got an exact prefix of the message",
                 exact_prefix(got), f"{len(got)} of {len(message)} bytes, "
                 + describe_difference(got, message[:len(got)]))
    checks.check("unplugged mid-message: the report within a second, 255, no lock file left",
                 delay is not None and delay <= REPORT_LIMIT and status(vm, "long") == "255"
                 and vm.results.get("long-locks") == b"",
                 (f"{delay * 1000:.0f} ms" if delay is not None else "no report in 10 s")
                 + f", status {status(vm, 'long')}, locks {vm.results.get('long-locks')!r}")
    checks.control("a byte changed in the prefix is caught",
                   not exact_prefix(got[:1000] + b"\0" + got[1001:]))
    checks.control("the whole message (nothing cut) is caught", not exact_prefix(message))


def link_added(vm, before):
    """The real time of the last by-id link made before the real time BEFORE."""
    added = []
    for line in vm.results.get("links", b"").decode(errors="replace").splitlines():
        parts = line.split()
        if len(parts) >= 4 and parts[2] == "add" and int(parts[1]) / 1e6 <= before:
            added.append(int(parts[1]) / 1e6)
    return added[-1] if added else None


def scenario_usb_reconnect(args, checks, vm):
    if not vm.finished(checks, timeout=150):
        return
    if vm.results.get("has-reconnect") != b"yes\n":
        checks.skip("--reconnect at a prompt, mid-message, ESC while waiting, absent at start",
                    "this varn has no --reconnect: "
                    + vm.results.get("probe-stderr", b"").decode(errors="replace").strip())
        return
    refused = program_refused(vm, ["prompt-screen", "prompt-stderr"])
    if refused:
        checks.skip("--reconnect at a prompt, mid-message, ESC while waiting, absent at start",
                    refused)
        return
    data, times, marks = device_end(vm)
    first, second, after_long = (b" " + m + b"\r" for m in RECONNECT_MESSAGES)
    port = f"/dev/serial/by-id/{LINKS[vm.usb]}"

    def waited(name, label):
        cpu = vm.results.get(f"{name}-cpu", b"").strip().decode()
        vm.measured[f"CPU while waiting, {label} (%)"] = cpu or "-"
        checks.check(f"{label}: the waiting line on the screen, CPU about 0 while it waits",
                     f"{name}-waiting" in vm.results and vm.results[f"{name}-waiting"] != b""
                     and cpu != "" and float(cpu) <= CPU_LIMIT, f"CPU {cpu or '?'} %")

    def reopened(name, label):
        """Whether the program took the port again (and the send log says so
        when it had lost it), measuring the time from the link's return."""
        log = vm.results.get(f"{name}-log", b"").decode(errors="replace")
        reopen = guest_clock(vm, f"{name}-reopened", 1)
        link = link_added(vm, reopen) if reopen else None
        if reopen and link:
            vm.measured[f"replug (link back) to reopen, {label} (ms)"] = (
                f"{(reopen - link) * 1000:.0f}")
        if name == "absent":
            return reopen is not None
        return (reopen is not None and f"lost port {port}" in log
                and f"back port {port}" in log)

    # At a prompt: nothing was cut, nothing is sent again; the key typed
    # while it waited is dropped; the next key sends the next message.
    waited("prompt", "at a prompt")
    back = reopened("prompt", "at a prompt")
    got = segment(data, marks, "prompt", "long")

    def prompt_ok(received):
        return received == first + second

    checks.check("--reconnect at a prompt: back, the next key sends the next message, the key "
                 "typed while it waited dropped; status 0 after ESC",
                 prompt_ok(got) and status(vm, "prompt") == "0" and back,
                 f"status {status(vm, 'prompt')}, "
                 + describe_difference(got, first + second))
    checks.control("a key typed while waiting that sent a message is caught",
                   not prompt_ok(first + second + second))

    # Mid-message: a prefix, then the whole message again, then the next one.
    waited("long", "mid-message")
    back = reopened("long", "mid-message")
    message = b" " + reconnect_message() + b"\r"
    got = segment(data, marks, "long", "esc")
    log = vm.results.get("long-log", b"").decode(errors="replace")

    def resent_whole(received):
        for cut in range(len(message)):
            if received == message[:cut] + message + after_long:
                return cut
        return None

    cut = resent_whole(got)
    checks.check("--reconnect mid-message: a prefix, then the message again whole, then the "
                 "next key's message", cut is not None and cut >= 3000,
                 f"{len(got)} bytes, cut at {cut}")
    checks.check("--reconnect mid-message: the send log has the cut, the port back and one "
                 "sent line for the message", re.search(rf"lost port {re.escape(port)} cut pass 1 "
                                                        r"line 1", log) is not None
                 and back and log.count("sent pass 1 line 1 ") == 1
                 and status(vm, "long") == "0",
                 f"status {status(vm, 'long')}; "
                 + " | ".join(line[:90] for line in log.splitlines()))
    checks.control("a resend that goes on from the cut is caught",
                   resent_whole(message[:5000] + message[5000:] + after_long) in (None, 0)
                   and resent_whole(message[:5000] + message[4000:] + after_long) is None)

    # ESC while waiting.
    waited("esc", "ESC while waiting")

    def stopped(screen, code, locks):
        return b"STOP" in screen and code == "0" and locks == b""

    screen = vm.results.get("esc-screen", b"")
    checks.check("ESC while waiting: the stop report, status 0, no lock file",
                 stopped(screen, status(vm, "esc"), vm.results.get("esc-locks")),
                 f"status {status(vm, 'esc')}, locks {vm.results.get('esc-locks')!r}")
    checks.control("a failure report and 255 in place of the stop report are caught",
                   not stopped(screen.replace(b"STOP", b"Device unavailable"), "255",
                               vm.results.get("esc-locks")))

    # Absent at start.
    waited("absent", "absent at start")
    back = reopened("absent", "absent at start")
    got = segment(data, marks, "absent", "end")

    def first_only(received):
        return received == first

    checks.check("absent at start: it waits, then the first key sends the first message",
                 first_only(got) and back and status(vm, "absent") == "0",
                 f"status {status(vm, 'absent')}, " + describe_difference(got, first))
    checks.control("the first message sent twice (once for a key typed while it waited) is "
                   "caught", not first_only(got + got))
