"""Keys from an input device (--keys-from) on QEMU's USB keyboard, driven
by the guest's usbhid and evdev: the host types on it (QMP
input-send-event), unplugs it and plugs it again (device_del,
device_add), and reads what the program sends on COM1."""

import statistics
import struct

from test_data import input_messages

LINK = "/dev/input/by-id/usb-QEMU_QEMU_USB_Keyboard_FIXED-event-kbd"
ROUNDS = 20        # the timed keys from each source
IDLE_CPU = 1.0     # percent over a second: not one clock tick


def frame(text):
    return b" " + text + b"\r"


def expected_wire():
    """What COM1 must carry: each key's message, in order. Messages are
    numbered from 1; 0 is the blank frame."""
    m = input_messages()

    def frames(numbers):
        return b"".join(frame(m[n - 1]) if n else frame(b"") for n in numbers)

    # Run "keys": PageDown, Right, Right held into autorepeat (one message),
    # PageUp (the one before the last sent), Space (on from there), B
    # (blank), ESC, F5 and Shift (nothing), Enter (blank moved nothing); then
    # a key from the device and one from the console, ROUNDS times.
    keys = [1, 2, 3, 2, 3, 0, 4] + list(range(5, 5 + 2 * ROUNDS))
    # Run "map" (a pedal's keys: F8 next, F7 prev, Home first, F9 blank):
    # F8, F8, Home, F8, F9, PageDown (not in the map: nothing), F7 (the
    # one before the last sent); the console's key while the device is
    # gone, F8 once it is back, F8 while a second reader looks, F8 after
    # each of three more returns.
    mapped = [1, 2, 1, 2, 0, 1, 2, 3, 4, 5, 6, 7]
    return frames(keys) + frames(mapped)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def latencies(vm, name):
    """Milliseconds from each timed key (the host's key down, or its stamp
    before the guest typed on the console) to the first byte COM1 sent
    after it."""
    stamps = getattr(vm, "stamps", [])
    times = vm.reader.times
    found = []
    for i, (what, when, count) in enumerate(stamps):
        if name == "device" and what == "device" and i + 1 < len(stamps):
            _, when, count = stamps[i + 1]   # the key down that follows the stamp
        elif what != name:
            continue
        if count < len(times):
            found.append((times[count] - when) * 1000)
    return found


def events_of(data):
    """What a reader of the event node got (struct input_event on amd64: a
    timeval, type, code, value), as (type, code, value)."""
    size = struct.calcsize("qqHHi")
    return [struct.unpack_from("qqHHi", data, at)[2:] for at in range(0, len(data) - size + 1,
                                                                       size)]


def key_events(data):
    """The EV_KEY events among them, as (code, value)."""
    return [(code, value) for kind, code, value in events_of(data) if kind == 1]


def segments(vm, wire, names):
    """What COM1 sent from each stamp of `names` to the next one (the last:
    to the end)."""
    counts = {what: count for what, _, count in getattr(vm, "stamps", []) if what in names}
    if len(counts) < len(names):
        return [b""] * len(names)
    ends = [counts[name] for name in names[1:]] + [len(wire)]
    return [wire[counts[name]:end] for name, end in zip(names, ends)]


def whole_frames(data, first=0):
    """How many messages, in order from message `first` + 1, `data` is
    exactly; None when it is not such a run."""
    m = input_messages()
    for count in range(len(m) - first):
        if b"".join(frame(t) for t in m[first:first + count]) == data:
            return count
    return None


def text(vm, name):
    return vm.results.get(name, b"").decode(errors="replace").strip()


def scenario_input(args, checks, vm):
    if not vm.finished(checks, timeout=240):
        return
    checks.check(f"the guest's uevent handler made {LINK}", "no-link" not in vm.results,
                 text(vm, "inputs"))
    listed = text(vm, "list-inputs")
    checks.check("--list-inputs: the keyboard, its event node and name, readable; status 0",
                 f"{LINK} -> /dev/input/event" in listed
                 and "(QEMU QEMU USB Keyboard): can be read" in listed
                 and text(vm, "list-inputs-status") == "0", listed)
    if "no-keys-from" in vm.results:
        checks.skip("the keys of the input device", text(vm, "no-keys-from"))
        return
    with vm.reader.lock:
        wire = bytes(vm.reader.data)
    want = expected_wire()
    checks.equal("COM1: one message per key down, next, prev, first and blank as mapped; "
                 "autorepeat, ESC, F5, Shift and an unmapped key send nothing",
                 wire[:len(want)], want)
    lost, after, _ = segments(vm, wire, ["burst", "final", "held"])
    kept = whole_frames(lost)
    dropped = (0, 3, 0) in events_of(vm.results.get("burst-events", b""))  # SYN_DROPPED
    checks.check("events lost while the program was stopped (SYN_DROPPED, as a reader held "
                 "still beside it got): what it sent is whole messages in order, and the next "
                 "key sends exactly the next one",
                 dropped and kept is not None and after == frame(input_messages()[kept]),
                 f"SYN_DROPPED {'seen' if dropped else 'not seen'}, {kept} messages from the "
                 f"burst, then {after!r}")
    vm.measured["messages from 40 presses while stopped"] = kept
    pressed, lost, after = segments(vm, wire, ["held", "held-lost", "held-final"])
    kept = whole_frames(lost[:-2], 1) if lost.endswith(frame(b"")) else None
    dropped = (0, 3, 0) in events_of(vm.results.get("held-burst-events", b""))
    checks.check("a key held across lost events (SYN_DROPPED): no second press; a key found "
                 "down when the state is read again: its press, once",
                 dropped and pressed == frame(input_messages()[0]) and kept is not None
                 and after == frame(input_messages()[1 + kept]),
                 f"SYN_DROPPED {'seen' if dropped else 'not seen'}: {pressed!r}, then {lost!r}, "
                 f"then {after!r}")
    for name in ("keys", "map", "burst", "held"):
        checks.check(f"run {name}: every screen step came, status 0 after ESC on the console",
                     f"{name}-missed" not in vm.results and text(vm, f"{name}-status") == "0",
                     f"missed {text(vm, name + '-missed')!r}, status {text(vm, name + '-status')}")
    held = key_events(vm.results.get("held-events", b""))
    repeats = sum(1 for _, value in held if value == 2)
    checks.check("the held key: down, autorepeat, up, as a second reader (no --grab) sees it",
                 (106, 1) in held and repeats >= 5 and (106, 0) in held,
                 f"{repeats} repeats")
    grabbed = vm.results.get("grabbed-events")
    checks.check("--grab: a second reader gets nothing of the key pressed meanwhile",
                 grabbed == b"", f"{len(grabbed or b'')} bytes")
    regrabbed = vm.results.get("regrabbed-events")
    checks.check("--grab after the device came back: taken again, a second reader gets nothing",
                 regrabbed == b"", f"{len(regrabbed or b'')} bytes")
    nodes = text(vm, "map-nodes").split()
    before = text(vm, "map-fds-before").split()
    after = text(vm, "map-fds-after").split()
    gone = text(vm, "map-folder-gone").split()
    checks.check("away and back three times more, once on another event node behind the same "
                 "link, once with its folder gone too: each return read, no descriptor left of "
                 "the waits",
                 len(nodes) == 4 and len(set(nodes)) > 1 and "map-not-held" not in vm.results
                 and before != [] and len(before) == len(after) and gone != [],
                 f"nodes {nodes}, folder gone in rounds {gone}, descriptors {before} then {after}")
    idle = text(vm, "keys-cpu")
    checks.check("CPU with the console and the device idle", idle != "" and float(idle) < IDLE_CPU,
                 f"{idle or '?'} %")
    vm.measured["CPU, console and device idle (%)"] = idle or "-"
    checks.check("--grab: a second program is refused the grabbed device, naming why",
                 text(vm, "grab-second-status") == "2"
                 and "--grab: another program has taken it for its use alone"
                 in text(vm, "grab-second"),
                 f"status {text(vm, 'grab-second-status')}: {text(vm, 'grab-second')!r}")
    checks.check("a second program without --grab is refused the grabbed device too (it would "
                 "read nothing), naming why",
                 text(vm, "grab-unaware-status") == "2"
                 and "another program has taken it for its use alone"
                 in text(vm, "grab-unaware"),
                 f"status {text(vm, 'grab-unaware-status')}: {text(vm, 'grab-unaware')!r}")
    away = text(vm, "map-cpu")
    checks.check("unplugged: the waiting line on the screen, CPU 0 while it waits; plugged "
                 "again: the line that it is back",
                 "map-waiting" in vm.results and vm.results["map-waiting"] != b""
                 and "map-back" in vm.results and vm.results["map-back"] != b""
                 and away != "" and float(away) < IDLE_CPU, f"CPU {away or '?'} %")
    vm.measured["CPU while the device is away (%)"] = away or "-"
    for name, label in (("device", "a key on the input device"), ("console", "a console key")):
        found = latencies(vm, name)
        if len(found) < ROUNDS:
            checks.check(f"{label}: timed {ROUNDS} times", False, f"{len(found)} timed")
            continue
        vm.measured[f"{label} to the first byte on COM1, median / p99 (ms)"] = (
            f"{statistics.median(found):.1f} / {percentile(found, 0.99):.1f}")
    # Negative controls: the wire check rejects an autorepeat that sent
    # again, and a prev that went nowhere.
    repeat = frame(input_messages()[2])
    at = want.index(repeat) + len(repeat)
    checks.control("an autorepeat that sent a message again is caught",
                   want[:at] + repeat + want[at:] != want)
    checks.control("a prev that sent the next message is caught",
                   want.replace(frame(input_messages()[1]) + frame(input_messages()[2])
                                + frame(input_messages()[1]), b"", 1) != want)
    checks.control("a message sent twice after lost events is caught",
                   whole_frames(frame(input_messages()[0]) * 2) is None)
