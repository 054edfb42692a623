"""The program on tty1: every key steps one message, the cells equal the
screen model, and the console is as it was afterwards; ESC while a long
message goes out."""

import time

from checks import describe_difference
from console import ConsoleRun, ScreenModel, blank_last_row, cursor_checks, describe_cells, shown, stop_report_and_final_key
from machine import STEP_TIMEOUT
from test_data import BANNER, CONSOLE_KEYS, TRANSMIT_QUEUE, WIDTH, console_data, console_load_message
from uart import UartTrace


def scenario_console(args, checks, vm, utf8, final_key, height=25):
    _, messages = console_data(height)
    if vm.expect("started") is None:
        checks.check("the guest started the program on tty1", False, vm.why_not_booted())
        return
    model = ScreenModel(args.screen_model, height)
    run = ConsoleRun(vm, checks, model, utf8)
    size = run.vcsa()[:2]
    checks.check(f"the console is {WIDTH} x {height}", size == bytes([height, WIDTH]),
                 f"vcsa says {size[1]} columns, {size[0]} rows" if len(size) == 2 else "no vcsa")
    try:
        console_steps(vm, checks, model, run, messages, utf8, final_key)
    finally:
        model.close()
    vm.send("finish")
    if not vm.finished(checks):
        return
    results = vm.results
    checks.check("after the final key the program ended with status 0",
                 results.get("status") == b"0\n", f"status {results.get('status')!r}")
    before, after = results.get("before", b""), results.get("after", b"")
    checks.check("the console's termios and keyboard mode are as before",
                 before == after and before != b"",
                 f"before {before.decode().strip()!r}, after {after.decode().strip()!r}"
                 if before != after else before.decode().split(" cc")[0])
    checks.check("typed text reaches the shell afterwards, with nothing of the final key "
                 "before it", results.get("typed") == b"hi\n", f"read {results.get('typed')!r}")
    cursor_checks(checks, vm, run)


def console_steps(vm, checks, model, run, messages, utf8, final_key):
    model.do("clear")
    for line in BANNER:
        model.do("line", line.encode())
    cells, cursor = model.cells()
    run.compare("banner and prompts", shown(cells, utf8))
    blank_last_row(checks, run, "banner and prompts")

    wire_expected = b""
    for index, message in enumerate(messages):
        key = CONSOLE_KEYS[index % len(CONSOLE_KEYS)]
        vm.key(key)
        wire_expected += b" " + message + b"\r"
        model.do("write", message)
        model.do("line")
        cells, cursor = model.cells()
        deadline = time.monotonic() + STEP_TIMEOUT
        while len(vm.reader.wire()) < len(wire_expected) and time.monotonic() < deadline:
            time.sleep(0.02)
        want = shown(cells, utf8)
        got = run.look(f"key {key}, message {index + 1}", want)[4:]
        wire = vm.reader.wire()
        if not checks.check(f"key {key}: one message more on the wire, and the console's cells "
                            "equal the screen model", wire == wire_expected and got == want,
                            "wire: " + describe_difference(wire, wire_expected) + "; cells: "
                            + describe_cells(got, want)):
            return
    blank_last_row(checks, run, "after the messages")

    vm.key("esc")
    stop_report_and_final_key(vm, model, run, utf8, final_key)
    for key in ["h", "i", "ret"]:
        vm.key(key)
    model.do("teletype", b"hi")
    cells, cursor = model.cells()
    run.compare("typed text echoes on the console", shown(cells, utf8))

    # Negative control: a byte written to tty1 behind the program's back.
    want = shown(cells, utf8)
    run.keep("before the scribble", run.vcsa())
    vm.send("scribble")
    vm.expect("scribbled")
    deadline = time.monotonic() + STEP_TIMEOUT
    dump = run.vcsa()
    while dump[4:] == want and time.monotonic() < deadline:
        time.sleep(0.1)
        dump = run.vcsa()
    run.keep("scribbled", dump)
    checks.control("a byte written to tty1 behind the program's back is caught",
                   dump[4:] != want, describe_cells(dump[4:], want))


def scenario_console_load(args, checks, vm):
    """The program on tty1 with COM1 drained at 960 bytes a second: ESC
    pressed on the keyboard while a long message goes out ends the program
    only after every byte is on the line."""
    message = console_load_message()
    expected = b" " + message + b"\r"
    model = ScreenModel(args.screen_model)
    run = ConsoleRun(vm, checks, model, True)
    try:
        if vm.expect("started") is None:
            checks.check("the guest started the program on tty1", False, vm.why_not_booted())
            return
        model.do("clear")
        for line in BANNER:
            model.do("line", line.encode())
        run.compare("banner and prompts", model.cells()[0])
        vm.key("a")
        deadline = time.monotonic() + STEP_TIMEOUT
        while len(vm.reader.wire()) < 1000 and time.monotonic() < deadline:
            time.sleep(0.05)
        vm.key("esc")
        esc_time = time.time()
        pressed_at = len(vm.reader.wire())
        vm.measured["bytes on the wire when ESC was pressed"] = str(pressed_at)
        model.do("write", message)
        model.do("line")
        stop_report_and_final_key(vm, model, run, True, "q")
        vm.key("ret")        # the line the session reads after the program
    finally:
        model.close()
    vm.send("finish")
    if not vm.finished(checks):
        return
    checks.check("after the final key the program ended with status 0",
                 vm.results.get("status") == b"0\n", f"status {vm.results.get('status')!r}")
    wire = vm.reader.wire()
    checks.equal(f"the {len(message):,}-byte message arrived whole", wire, expected)
    trace = UartTrace(vm.trace())
    after_esc = sum(1 for w in trace.thr if w.time > esc_time)
    vm.measured["bytes to the UART after ESC was pressed"] = str(after_esc)
    checks.check("ESC was pressed while the message went out (bytes went to the UART after it)",
                 after_esc > TRANSMIT_QUEUE, f"{after_esc} bytes after ESC, {pressed_at} had "
                 "arrived when it was pressed")
    got = bytes(w.byte for w in trace.thr)
    drops = [t for t, mcr in trace.mcr_changes if mcr & 3 == 0]
    checks.check("every byte went to the UART before DTR and RTS dropped",
                 got == expected and bool(drops) and drops[-1] > trace.thr[-1].time,
                 f"{len(got)} THR bytes, {len(drops)} drops")
    cursor_checks(checks, vm, run)

    # Negative control: a UART byte dropped by the host reader.
    lossy = wire[:3000] + wire[3001:]
    checks.control_differs("a UART byte dropped by the host reader is caught", lossy, expected)
