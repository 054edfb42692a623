"""The Linux text console as the host sees it: /dev/vcsa1 read through the
control port, the program's screen model to compare it with, the cursor
from the VGA's registers."""

import re
import subprocess
import time

from image import write
from machine import STEP_TIMEOUT
from test_data import WIDTH
from uart import register_writes


class ScreenModel:
    """The program's screen model (build/vm_screen_model), fed the same
    screen operations as the program's cycle makes."""

    def __init__(self, tool, height=25):
        self.tool = subprocess.Popen([str(tool), str(WIDTH), str(height)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def do(self, operation, data=b""):
        self.tool.stdin.write(f"{operation} {data.hex()}\n")

    def cells(self):
        self.tool.stdin.write("dump\n")
        self.tool.stdin.flush()
        _, hex_cells, row, col = self.tool.stdout.readline().split()
        return bytes.fromhex(hex_cells), (int(row), int(col))

    def close(self):
        self.tool.stdin.close()
        self.tool.wait()


def shown(cells, utf8):
    """The cells as the console shows them: in UTF-8 every byte is its code
    page 437 glyph, in the C locale only printable ASCII, the rest '?'."""
    if utf8:
        return cells
    out = bytearray(cells)
    for i in range(0, len(out), 2):
        if not 0x20 <= out[i] < 0x7f:
            out[i] = ord("?")
    return bytes(out)


def describe_cells(cells, want):
    if cells == want:
        return "equal"
    got_rows, want_rows = screen_rows(cells), screen_rows(want)
    diff = [f"row {r + 1}: {got!r} for {wanted!r}"
            for r, (got, wanted) in enumerate(zip(got_rows, want_rows)) if got != wanted][:2]
    attrs = sorted(set(cells[1::2]))
    return "; ".join(diff) or f"attributes {[hex(a) for a in attrs]}"


def screen_rows(cells):
    """The text of each row of WIDTH cells."""
    glyphs = cells[0::2]
    return [glyphs[r:r + WIDTH].decode("latin-1").rstrip() for r in range(0, len(glyphs), WIDTH)]


class ConsoleRun:
    def __init__(self, vm, checks, model, utf8):
        self.vm, self.checks, self.model, self.utf8 = vm, checks, model, utf8
        self.check_times = []    # (host time, what was expected of the cursor)

    def vcsa(self):
        self.vm.send("vcsa")
        line = self.vm.expect("vcsa ")
        return bytes.fromhex(line.split()[1]) if line else b""

    def keep(self, name, dump):
        """The rows the console showed, for whoever reads a failure."""
        self.kept = getattr(self, "kept", 0) + 1
        rows = screen_rows(dump[4:]) if len(dump) > 4 else []
        write(self.vm.dir / "screens" / f"{self.kept:02d} {name.replace('/', '-')}.txt",
              "".join(f"{row}\n" for row in rows).encode("latin-1"))

    def settle(self, want, timeout=STEP_TIMEOUT):
        """The cells once they equal `want`, or the last ones read."""
        deadline = time.monotonic() + timeout
        while True:
            dump = self.vcsa()
            if dump[4:] == want or time.monotonic() > deadline or not dump:
                return dump
            time.sleep(0.1)

    def look(self, name, want):
        """The console once its cells equal `want` (or the last ones read),
        kept, with the time of the look for the cursor checks."""
        dump = self.settle(want)
        self.keep(name, dump)
        self.check_times.append(time.time())
        return dump

    def compare(self, name, want, cursor=None):
        dump = self.look(name, want)
        cells = dump[4:]
        self.checks.check(f"{name}: the console's cells equal the screen model", cells == want,
                          describe_cells(cells, want))
        if cursor is not None and len(dump) >= 4:
            at = (dump[3] + 1, dump[2] + 1)
            self.checks.check(f"{name}: the cursor is at the output position", at == cursor,
                              f"at row {at[0]}, column {at[1]}; model {cursor}")
        return dump


def blank_last_row(checks, run, when):
    cells = run.vcsa()[4:]
    rows = len(cells) // (2 * WIDTH)
    checks.check(f"{when}: row {rows} blank, attribute 07h in every cell",
                 cells[-2 * WIDTH:] == b" \x07" * WIDTH and set(cells[1::2]) == {7},
                 f"attributes {sorted(hex(a) for a in set(cells[1::2]))}")


def cursor_checks(checks, vm, run):
    """The VGA cursor, from the CRTC writes in QEMU's trace: hidden while
    register 0Ah has bit 5 set or starts below the line where 0Bh ends it
    (vgacon hides it with 31 and 30)."""
    states = []      # (time, hidden)
    index = None
    registers = {0x0a: 0, 0x0b: 0x1f}
    for at, address, value in register_writes(vm.trace(), "vga_std_write_io",
                                              r"addr 0x([0-9a-f]+),? val 0x([0-9a-f]+)"):
        if address == 0x3d4:
            index = value
        elif address == 0x3d5 and index in registers:
            registers[index] = value
            start, end = registers[0x0a], registers[0x0b]
            states.append((at, bool(start & 0x20) or (start & 0x1f) > (end & 0x1f)))

    def hidden_at(t):
        state = None
        for at, hidden in states:
            if at > t:
                break
            state = hidden
        return state

    if not states:
        checks.check("the cursor hidden while the program runs, shown after", False,
                     "no cursor register writes in the trace")
        return
    running = run.check_times[:getattr(run, "after_exit", 0)]
    after = run.check_times[getattr(run, "after_exit", 0):]
    checks.check("the cursor is hidden at every check while the program runs",
                 bool(running) and all(hidden_at(t) for t in running),
                 f"{sum(1 for t in running if hidden_at(t))} of {len(running)} hidden")
    checks.check("the cursor is shown after the program ends",
                 bool(after) and all(hidden_at(t) is False for t in after))


def stop_report_and_final_key(vm, model, run, utf8, final_key):
    """After ESC: the stop report and the final key pause as the model has
    them, with the location the console shows; then the final key."""
    deadline = time.monotonic() + STEP_TIMEOUT
    location = None
    while location is None and time.monotonic() < deadline:
        rows = screen_rows(run.vcsa()[4:])
        for row in rows:
            found = re.search(r"STOP in module VARN     at address ([0-9A-F]{4}:[0-9A-F]{4})", row)
            if found and any(r.startswith("Hit any key") for r in rows):
                location = found.group(1)
        time.sleep(0.1)
    model.do("stop", (location or "0000:0000").encode())
    model.do("pause")
    cells, cursor = model.cells()
    run.compare("ESC: the stop report and the final key pause", shown(cells, utf8))
    # Keys typed before the pause's end are discarded: the key once the
    # program waits for it alone.
    vm.send("keywait")
    vm.expect("keywait")
    vm.key(final_key)
    model.do("key")
    cells, cursor = model.cells()
    # Every look from here on, and the keys typed next, come after the
    # program has put the terminal back.
    vm.send("ended")
    vm.expect("ended")
    run.after_exit = len(run.check_times)
    run.compare(f"after the final key ({final_key})", shown(cells, utf8), cursor)
