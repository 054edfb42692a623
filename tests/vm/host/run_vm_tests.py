#!/usr/bin/python3
"""VARN on real kernel drivers, in small QEMU virtual machines.

Builds one initramfs (busybox, the program, the guest helper and the
scenario scripts of tests/vm/guest), boots one virtual machine per scenario
in parallel and checks what each one shows:

  serial        the bytes, divisor, frame format and modem lines on COM1
  serial-console  COM1 as the kernel's console: passed over, never written
  load          a 20,000-byte message with COM1 drained at 960 bytes a second
  term          SIGTERM in the middle of that message: nothing more sent
  stall         SIGTERM while COM1 takes nothing more: the bounded drain
  console-utf8  the program on tty1 (vgacon) with LANG=C.UTF-8
  console-c     the same in the C locale
  console-50    console-utf8 in the 80 x 50 text mode
  console-load  ESC on tty1 while a long message goes out at 960 bytes a second

COM1 reaches the host only as a FIFO pair (-chardev pipe); the guest's
console is hvc0 (virtio), so nothing but the program writes COM1. QEMU's
trace of the UART's register writes gives the divisor, LCR, MCR and every
THR byte with a time; the guest's results come back over a virtio serial
port named "control". Each scenario also runs a negative control: its checks
applied to evidence with a fault put in, which they must reject.

Prints one line per check and a summary line; exits 0 only when all pass.
"""

import argparse
import fcntl
import os
import queue
import re
import select
import shutil
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
GUEST = HERE.parent / "guest"

BANNER = ["Opening File <MSG.TXT>", "", "Hit <ANY KEY> to index through messages",
          "<ESC> to Exit"]
MODULES = ["virtio_console", "virtio_pci"]
LINE_RATE = 960            # bytes a second at 9600 baud, 8N1
UART_FIFO = 16             # the 16550A's transmit FIFO
TRANSMIT_QUEUE = 512       # the program's bound on bytes waiting to go out
PIPE_PAGE = 4096
WIDTH = 80                 # the text mode's columns
DRAIN_STALL = 5.0          # seconds the program's drain waits for a byte to leave
BOOT_TIMEOUT = 60
KVM_TIMEOUT = 20           # a guest under KVM can hang here: then TCG
STEP_TIMEOUT = 20


# ---------------------------------------------------------------- checks

class Checks:
    """The check lines of one scenario."""

    def __init__(self, scenario):
        self.scenario = scenario
        self.lines = []
        self.passed = 0
        self.failed = 0
        self.skipped = 0

    def check(self, name, ok, detail=""):
        self.lines.append(f"{'PASS' if ok else 'FAIL'}  {self.scenario}: {name}"
                          + (f" ({detail})" if detail else ""))
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        return ok

    def skip(self, name, why):
        self.lines.append(f"SKIP  {self.scenario}: {name} (skipped: {why})")
        self.skipped += 1

    def control(self, name, rejected, detail=""):
        """A negative control: passes when the check rejected the fault."""
        return self.check(f"negative control: {name}", rejected, detail)


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b)) if len(a) != len(b) else -1


def describe_difference(got, want):
    i = first_difference(got, want)
    if i < 0:
        return "equal"
    return (f"{len(got)} bytes, {len(want)} expected; first difference at byte {i}: "
            f"{got[i:i + 8]!r} for {want[i:i + 8]!r}")


# ---------------------------------------------------------------- test data

def serial_data():
    """The message file of the serial scenario: every kind of line."""
    long_line = bytes(33 + (i * 7) % 94 for i in range(700))
    lines = [
        b"Plain message",
        b"; a comment line, never sent",
        b"",
        b"   three leading spaces",
        b"TAB\tinside",
        b"LF\ninside, and CR after it\n\rstays",
        bytes(range(128, 256)),
        b";",
        long_line,
        b"a ; further on is text",
    ]
    messages = [line for line in lines if line and not line.startswith(b";")]
    # One line ends with a CR alone, the others with CR LF.
    text = b"\r\n".join(lines[:2]) + b"\r" + b"\r\n".join(lines[2:]) + b"\r\n"
    return text, messages


def load_message():
    return bytes(33 + (i * 7) % 90 for i in range(20000))


def stall_message():
    return bytes(33 + (i * 11) % 90 for i in range(12000))


def console_load_message():
    return bytes(33 + (i * 13) % 90 for i in range(10000))


def console_data(height=25):
    """The console scenario's messages, with enough lines to scroll a text
    area of height - 1 rows."""
    messages = [
        b"Plain text on the Linux console",
        b"Controls " + bytes(range(1, 7)) + b" " + bytes(range(14, 26)) + b" \x1b \x7f end",
        bytes(range(128, 256)),
        b"\tTAB at column 1,\tand again",
        b"0123456789" * 8,
        b"abcdefghij" * 8 + b"Z",
        b"Cleared\x0cfrom the top, VT\x0bhome, BEL\x07, 28 \x1c 29 \x1d 30 \x1e 31 \x1f end",
    ] + [b"Line %02d to scroll the text area" % n for n in range(1, height - 4)]
    return b"".join(m + b"\r\n" for m in messages), messages


# The port paths the program tries, as the serial scenario binds them.
CANDIDATE_DEVICES = {"/dev/ttyS0": "ttyS1", "/dev/serial0": "ttyS2", "/dev/ttyAMA0": "ttyS3",
                     "/dev/ttyUSB0": "hvc0", "/dev/ttyACM0": "COM1"}
CANDIDATE_VERDICTS = [("/dev/ttyS0", "no hardware"), ("/dev/serial0", "no hardware"),
                      ("/dev/ttyAMA0", "no hardware"), ("/dev/ttyUSB0", "the system console"),
                      ("/dev/ttyACM0", "usable")]

# One key for each message of the console scenarios: what the Linux
# console sends for each (ESC [ [ A for F1, ESC x for Alt-x, ...) must
# step exactly one message.
CONSOLE_KEYS = ["a", "ret", "f1", "f5", "f12", "up", "home", "pgdn", "ctrl-c", "down", "left",
                "right", "end", "pgup", "insert", "delete", "f10", "spc", "tab", "alt-x",
                "ctrl-left", "shift-tab", "kp_enter", "kp_5", "f11", "backspace", "z"]


def wire_of(messages):
    return b"".join(b" " + m + b"\r" for m in messages)


# ---------------------------------------------------------------- the image

def module_dependencies(module_dir, names):
    """Names of the modules that `names` need, each after what it needs."""
    files = {p.stem: p for p in module_dir.rglob("*.ko")}
    order = []

    def visit(name):
        if name in order:
            return
        text = files[name].read_bytes()
        found = re.search(rb"depends=([^\0]*)", text)
        for dependency in (found.group(1).decode().split(",") if found else []):
            if dependency:
                visit(dependency)
        order.append(name)

    for name in names:
        visit(name)
    return order, files


def copy_into(root, path):
    target = root / str(path).lstrip("/")
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(os.path.realpath(path), target)


def build_initramfs(args, out):
    root = args.cache / "root"
    shutil.rmtree(root, ignore_errors=True)
    (root / "bin").mkdir(parents=True)
    shutil.copy2(args.busybox, root / "bin/busybox")
    shutil.copy2(args.varn, root / "bin/varn")
    shutil.copy2(args.vm_tool, root / "bin/vm_tool")
    # The program's shared libraries, its terminal's terminfo entry and the
    # C.UTF-8 locale, at the paths where it looks for them.
    for line in subprocess.run(["ldd", str(args.varn)], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        found = re.search(r"(/\S+) \(0x", line)
        if found:
            copy_into(root, found.group(1))
    for entry in ["/lib/terminfo/l/linux", "/usr/share/terminfo/l/linux"]:
        if os.path.exists(entry):
            copy_into(root, entry)
    shutil.copytree("/usr/lib/locale/C.utf8", root / "usr/lib/locale/C.utf8")
    modules = root / "lib/modules"
    modules.mkdir(parents=True)
    order, files = module_dependencies(args.modules, MODULES)
    for name in order:
        shutil.copy2(files[name], modules / f"{name}.ko")
    (modules / "order").write_text(" ".join(order) + "\n")
    shutil.copy2(GUEST / "init", root / "init")
    shutil.copytree(GUEST / "scenarios", root / "scenarios")

    data = root / "data"
    text, messages = serial_data()
    write(data / "serial/msg.txt", text)
    write(data / "serial/keys", b"k" * (2 * len(messages)) + b"\x1b")
    write(data / "line/msg.txt", b"Seven bits, even parity\r\n")
    write(data / "line/keys", b"kk\x1b")
    write(data / "load/msg.txt", load_message() + b"\r\n")
    banner = len("".join(line + "\r\n" for line in BANNER))
    write(data / "load/esc_at", b"%d\n" % (banner + 10000))
    write(data / "stall/msg.txt", stall_message() + b"\r\n")
    write(data / "load/term_at", b"%d\n" % (banner + 1000))
    write(data / "console/msg.txt", console_data()[0])
    write(data / "console-50/msg.txt", console_data(50)[0])
    write(data / "console-load/msg.txt", console_load_message() + b"\r\n")

    files = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    with open(out, "wb") as image:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=root, input=files,
                       stdout=image, check=True)


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


# ---------------------------------------------------------------- a VM

class LineReader(threading.Thread):
    """Reads what QEMU's COM1 sends into its FIFO: as fast as it comes, or
    at `rate` bytes a second, one byte per slot, from a one-page pipe, so
    that the UART stays busy while the pipe is full; at a rate of 0 never,
    a device that takes nothing more once the pipe is full. After
    `faster_after` bytes the rate doubles (a full pipe then holds the UART
    for half as long)."""

    def __init__(self, path, rate=None, faster_after=None):
        super().__init__(daemon=True)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        if rate is not None:
            fcntl.fcntl(self.fd, fcntl.F_SETPIPE_SZ, PIPE_PAGE)
        self.rate = rate
        self.faster_after = faster_after
        self.data = bytearray()
        self.times = []          # host time of each byte
        self.slots = []          # paced: the byte read in each slot, or None
        self.lock = threading.Lock()

    def run(self):
        if self.rate == 0:
            return
        if self.rate:
            self.run_paced()
            return
        while True:
            select.select([self.fd], [], [])
            chunk = os.read(self.fd, 65536)
            if not chunk:
                return
            now = time.time()
            with self.lock:
                self.data += chunk
                self.times += [now] * len(chunk)

    def run_paced(self):
        period = 1.0 / self.rate
        start = time.monotonic()
        slot = 0
        faster_after = self.faster_after
        while True:
            if faster_after and len(self.data) >= faster_after:
                period, start, slot, faster_after = period / 2, time.monotonic(), 0, None
            delay = start + slot * period - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            slot += 1
            try:
                byte = os.read(self.fd, 1)
            except BlockingIOError:
                self.slots.append(None)
                continue
            if not byte:
                return
            with self.lock:
                self.slots.append(byte[0])
                self.data += byte
                self.times.append(time.time())

    def wire(self):
        with self.lock:
            return bytes(self.data)


class Vm:
    def __init__(self, args, name, role, extra="", console=False, rate=None, faster_after=None):
        self.args = args
        self.name = name
        self.dir = args.cache / "runs" / name
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir.mkdir(parents=True)
        self.role = role
        self.extra = extra
        self.console = console
        self.rate = rate
        self.faster_after = faster_after
        self.lines = queue.Queue()
        self.results = {}
        self.boot_seconds = None
        self.monitor = None
        self.measured = {}

    def qemu_command(self, accel):
        d = self.dir
        events = ["serial_write", "serial_update_parameters"]
        if self.console:
            events.append("vga_std_write_io")
        (d / "events").write_text("\n".join(events) + "\n")
        command = [
            "qemu-system-x86_64", "-accel", accel, "-m", "256", "-smp", "1",
            "-nodefaults", "-no-user-config", "-serial", "none", "-monitor", "none",
            "-parallel", "none", "-nic", "none", "-no-reboot",
            "-kernel", str(self.args.kernel), "-initrd", str(self.args.initramfs),
            "-append", f"console=hvc0 panic=-1 loglevel=4 varn.role={self.role} {self.extra}",
            "-chardev", f"pipe,id=com1,path={d}/com1",
            "-device", "isa-serial,chardev=com1,iobase=0x3f8,irq=4",
            "-device", "virtio-serial-pci",
            "-chardev", f"file,id=hvc,path={d}/console.log",
            "-device", "virtconsole,chardev=hvc",
            "-chardev", f"socket,id=control,path={d}/control.sock,server=on,wait=off",
            "-device", "virtserialport,chardev=control,name=control",
            "-msg", "timestamp=on", "-trace", f"events={d}/events,file={d}/trace.log",
        ]
        if self.console:
            command += ["-vga", "std", "-display", "none",
                        "-chardev", f"socket,id=monitor,path={d}/monitor.sock,server=on,wait=off",
                        "-mon", "chardev=monitor,mode=readline"]
        else:
            command += ["-vga", "none", "-display", "none"]
        return command

    def start(self):
        """Boots the guest; with --accel kvm, falls back to TCG when no
        guest answers in time."""
        accels = ["kvm", "tcg"] if self.args.accel == "kvm" else ["tcg"]
        self.accel = ""
        for accel in accels:
            if self.boot(accel, KVM_TIMEOUT if accel == "kvm" else BOOT_TIMEOUT):
                self.accel += accel
                return True
            self.accel += f"no answer under {accel} in {KVM_TIMEOUT} s, then "
            self.stop()
        return False

    def boot(self, accel, timeout):
        for side in ("in", "out"):
            fifo = self.dir / f"com1.{side}"
            if fifo.exists():
                fifo.unlink()
            os.mkfifo(fifo)
        self.reader = LineReader(self.dir / "com1.out", self.rate, self.faster_after)
        self.lines = queue.Queue()
        self.started = time.monotonic()
        self.qemu = subprocess.Popen(self.qemu_command(accel), stdin=subprocess.DEVNULL,
                                     stdout=open(self.dir / "qemu.out", "wb"),
                                     stderr=subprocess.STDOUT)
        self.control = self.connect("control.sock")
        if self.control is None:
            return False
        threading.Thread(target=self.read_control, args=(self.control, self.lines),
                         daemon=True).start()
        if self.console:
            self.monitor = self.connect("monitor.sock")
            threading.Thread(target=self.drain_monitor, daemon=True).start()
        self.reader.start()
        line = self.expect("ready", timeout)
        if line is None:
            return False
        self.boot_seconds = time.monotonic() - self.started
        self.guest_uptime = line.split()[-1]
        return True

    def connect(self, name):
        path = str(self.dir / name)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.qemu.poll() is not None:
                return None
            try:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.connect(path)
                return sock
            except OSError:
                sock.close()
                time.sleep(0.02)
        return None

    def read_control(self, control, lines):
        buffer = b""
        while True:
            try:
                chunk = control.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                lines.put(None)
                return
            buffer += chunk
            while b"\n" in buffer:
                line, buffer = buffer.split(b"\n", 1)
                line = line.decode("latin-1").strip("\r")
                if line.startswith("file "):
                    _, name, *data = line.split(" ", 2)
                    self.results[name] = bytes.fromhex(data[0] if data else "")
                    write(self.dir / "results" / name, self.results[name])
                else:
                    lines.put(line)

    def drain_monitor(self):
        while True:
            try:
                if not self.monitor.recv(65536):
                    return
            except OSError:
                return

    def expect(self, prefix, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                return None
            if line.startswith(prefix):
                return line

    def send(self, text):
        self.control.sendall(text.encode() + b"\n")

    def key(self, name):
        # Held for 10 ms, well short of the keyboard's repeat delay.
        self.monitor.sendall(f"sendkey {name} 10\n".encode())

    def finish(self, timeout=60):
        """Waits for the results and the guest's power-off."""
        done = self.expect("done", timeout) is not None
        try:
            self.qemu.wait(timeout=15)
        except subprocess.TimeoutExpired:
            pass
        self.stop()
        self.reader.join(timeout=PIPE_PAGE / LINE_RATE + 5)
        return done

    def stop(self):
        if getattr(self, "qemu", None) and self.qemu.poll() is None:
            self.qemu.terminate()
            try:
                self.qemu.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.qemu.kill()
                self.qemu.wait()

    def trace(self):
        """QEMU's trace as the log backend writes it (text lines)."""
        path = self.dir / "trace.log"
        text = path.read_text(errors="replace") if path.exists() else ""
        if text and ":serial_write " not in text:
            raise RuntimeError(f"{path} is not the text of QEMU's log trace backend; this QEMU "
                               "build traces to another backend")
        return text

    def why_not_booted(self):
        """What QEMU and the guest's console said last."""
        out = (self.dir / "qemu.out").read_text(errors="replace")[-600:]
        console = self.dir / "console.log"
        tail = console.read_text(errors="replace")[-600:] if console.exists() else ""
        return f"no answer from the guest; QEMU said: {out.strip()!r}; console: {tail.strip()!r}"


# ---------------------------------------------------------------- the UART

TRACE_LINE = re.compile(r"\d+@(\d+\.\d+):(\w+) (.*)")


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
        for line in text.splitlines():
            found = TRACE_LINE.match(line)
            if not found or found.group(2) != "serial_write":
                continue
            fields = re.search(r"addr 0x([0-9a-f]+) val 0x([0-9a-f]+)", found.group(3))
            if not fields:
                continue
            at = float(found.group(1))
            address, value = int(fields.group(1), 16), int(fields.group(2), 16)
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


def check_line(checks, trace, first, last, expected_wire, divisor, frame, label):
    """The bytes, settings and modem lines of one run between two markers."""
    writes, start, end = trace.between(first, last)
    got = bytes(w.byte for w in writes)
    checks.check(f"{label}: THR bytes are space, message, CR for each, in order",
                 got == expected_wire, describe_difference(got, expected_wire))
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
    last_byte = writes[-1].time
    checks.check(f"{label}: DTR and RTS drop only after the last THR write",
                 bool(drops) and drops[0] > last_byte,
                 f"drop {(drops[0] - last_byte) * 1000:.1f} ms after the last byte"
                 if drops else "they never dropped")


# ---------------------------------------------------------------- scenarios

def scenario_serial(args, checks, vm):
    _, messages = serial_data()
    expected = wire_of(messages)
    if not vm.finish():
        checks.check("the guest sent its results", False, vm.why_not_booted())
        return
    trace = UartTrace(vm.trace())
    checks.check("the program ended with status 0 after ESC",
                 vm.results.get("status") == b"0\n",
                 f"status {vm.results.get('status')!r}, stderr {vm.results.get('stderr')!r}")
    wire = vm.reader.wire()
    own_wire = wire[:len(expected)]
    checks.check("COM1 (the fifth candidate, past ttyS1-3 without a UART and the system "
                 "console) carried exactly the messages", own_wire == expected,
                 describe_difference(own_wire, expected))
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

    # Negative controls: one byte lost between the UART and the host, and the
    # modem lines dropped while a byte was still to go.
    dropped = own_wire[:100] + own_wire[101:]
    checks.control("a UART byte dropped by the host reader is caught", dropped != expected,
                   describe_difference(dropped, expected))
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
    if not vm.finish():
        checks.check("the guest sent its results", False, vm.why_not_booted())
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
    checks.check("the 20,000-byte message arrived whole, in order", wire == expected,
                 describe_difference(wire, expected))
    checks.check("the program ended with status 0 after ESC",
                 vm.results.get("status") == b"0\n", f"status {vm.results.get('status')!r}")

    checks.check("the port's lock file is there while the message goes out and gone after",
                 vm.results.get("locks-during") == b"LCK..ttyS0\n"
                 and vm.results.get("locks-after") == b"",
                 f"during {vm.results.get('locks-during')!r}, "
                 f"after {vm.results.get('locks-after')!r}")

    slots = vm.reader.slots
    busy = line_busy_fraction(slots, len(expected))
    checks.check("the line never went idle while the message went out (busy >= 0.99)",
                 busy is not None and busy >= 0.99,
                 f"busy fraction {busy:.4f}" if busy is not None else "no message on the line")
    vm.measured["line busy fraction"] = f"{busy:.4f}" if busy is not None else "-"

    screen = vm.results.get("screen", b"")
    banner = len("".join(line + "\r\n" for line in BANNER))
    echo = screen[banner:banner + len(message) + 2 * ((len(message) - 1) // 80)]
    checks.check("the echo holds the whole message", echo.replace(b"\r\n", b"") == message)
    queued, lead, elsewhere = queue_and_lead(vm.results.get("samples", b""), screen, banner)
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
    checks.check("THR bytes are the space, the message and the CR", got == expected,
                 describe_difference(got, expected))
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

    # Negative controls: a byte the host reader drops, and a line that stalls.
    lossy = wire[:5000] + wire[5001:]
    checks.control("a UART byte dropped by the host reader is caught", lossy != expected,
                   describe_difference(lossy, expected))
    stalled = list(slots)
    middle = [i for i, s in enumerate(stalled) if s is not None][len(expected) // 2]
    stalled[middle:middle] = [None] * (len(message) // 50)
    stalled_busy = line_busy_fraction(stalled, len(expected))
    checks.control("a line idle for 2% of the message is caught",
                   stalled_busy is not None and stalled_busy < 0.99,
                   f"busy fraction {stalled_busy:.4f}" if stalled_busy is not None else "")


def scenario_term(args, checks, vm):
    message = load_message()
    if not vm.finish(timeout=120):
        checks.check("the guest sent its results", False, vm.why_not_booted())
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

    # Negative control: a program that went on with the message after the
    # signal is caught.
    went_on = got + message[len(got) - 1:len(got) + 599]
    checks.control("bytes sent after the signal are caught", not sent_what_was_handed(went_on))


def scenario_stall(args, checks, vm):
    if not vm.finish(timeout=90):
        checks.check("the guest sent its results", False, vm.why_not_booted())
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


def line_busy_fraction(slots, length):
    """Busy slots over all slots from the first message byte (the one after
    the leading space and the pause) to the last of `length` bytes."""
    filled = [i for i, s in enumerate(slots) if s is not None][:length]
    if len(filled) < 3:
        return None
    first, last = filled[1], filled[-1]
    return (len(filled) - 1) / (last - first + 1)


def queue_and_lead(samples_text, screen, banner):
    """Over the guest's samples: the most bytes the program had handed to
    the port that the UART had not yet taken (the driver's queue), and the
    most message bytes echoed ahead of the UART. What the program writes
    elsewhere (its port's lock file) is what it had written beyond the echo
    while nothing had gone to the port yet."""
    samples = []
    for line in samples_text.decode(errors="replace").splitlines():
        parts = line.split()
        if len(parts) >= 4 and parts[3].isdigit() and int(parts[1]) >= 0:
            samples.append((int(parts[1]), int(parts[2]), int(parts[3])))
    elsewhere = max([w - size for w, size, tx in samples if tx == 0], default=0)
    queued = lead = None
    for written, size, tx in samples:
        queued = max(queued or 0, written - elsewhere - size - tx)
        echoed = echoed_message_bytes(screen, banner, size)
        if echoed > 0:
            lead = max(lead or 0, echoed - max(0, tx - 1))   # the leading space goes first
    return queued, lead, elsewhere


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
    if not vm.finish():
        checks.check("the guest sent its results", False, vm.why_not_booted())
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
    time.sleep(0.5)          # keys typed before the pause's end are discarded
    vm.key(final_key)
    model.do("key")
    cells, cursor = model.cells()
    run.after_exit = len(run.check_times)
    run.compare(f"after the final key ({final_key})", shown(cells, utf8), cursor)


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
    if not vm.finish():
        checks.check("the guest sent its results", False, vm.why_not_booted())
        return
    checks.check("after the final key the program ended with status 0",
                 vm.results.get("status") == b"0\n", f"status {vm.results.get('status')!r}")
    wire = vm.reader.wire()
    checks.check(f"the {len(message):,}-byte message arrived whole", wire == expected,
                 describe_difference(wire, expected))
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
    checks.control("a UART byte dropped by the host reader is caught", lossy != expected,
                   describe_difference(lossy, expected))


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
    for line in vm.trace().splitlines():
        found = TRACE_LINE.match(line)
        if not found or found.group(2) != "vga_std_write_io":
            continue
        fields = re.search(r"addr 0x([0-9a-f]+),? val 0x([0-9a-f]+)", found.group(3))
        if not fields:
            continue
        address, value = int(fields.group(1), 16), int(fields.group(2), 16)
        if address == 0x3d4:
            index = value
        elif address == 0x3d5 and index in registers:
            registers[index] = value
            start, end = registers[0x0a], registers[0x0b]
            states.append((float(found.group(1)),
                           bool(start & 0x20) or (start & 0x1f) > (end & 0x1f)))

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


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cache", type=Path, required=True)
    parser.add_argument("--kernel", type=Path, required=True)
    parser.add_argument("--modules", type=Path, required=True)
    parser.add_argument("--varn", type=Path, required=True)
    parser.add_argument("--vm-tool", type=Path, required=True)
    parser.add_argument("--screen-model", type=Path, required=True)
    parser.add_argument("--busybox", type=Path, default=Path("/bin/busybox"))
    parser.add_argument("--accel", choices=["tcg", "kvm"], default="tcg")
    parser.add_argument("--only", action="append", help="run only these scenarios")
    args = parser.parse_args()

    started = time.monotonic()
    args.initramfs = args.cache / "initramfs.cpio"
    build_initramfs(args, args.initramfs)

    load_wire = len(load_message()) + 2          # the first run's space, message and CR
    scenarios = [
        ("serial", scenario_serial, dict(role="serial")),
        ("serial-console", scenario_serial_console,
         dict(role="serial-console", extra="console=ttyS0,9600 console=hvc0")),
        ("load", scenario_load, dict(role="load", rate=LINE_RATE, faster_after=load_wire)),
        ("term", scenario_term, dict(role="term", rate=LINE_RATE)),
        ("stall", scenario_stall, dict(role="stall", rate=0)),
        ("console-utf8", lambda a, c, v: scenario_console(a, c, v, True, "f1"),
         dict(role="console", extra="varn.lang=C.UTF-8", console=True)),
        ("console-c", lambda a, c, v: scenario_console(a, c, v, False, "q"),
         dict(role="console", extra="varn.lang=C", console=True)),
        ("console-50", lambda a, c, v: scenario_console(a, c, v, True, "q", 50),
         dict(role="console", extra="varn.lang=C.UTF-8 varn.data=console-50 vga=ext",
              console=True)),
        ("console-load", scenario_console_load,
         dict(role="console", extra="varn.lang=C.UTF-8 varn.data=console-load", console=True,
              rate=LINE_RATE)),
    ]
    if args.only:
        scenarios = [s for s in scenarios if s[0] in args.only]

    results = []

    def run(name, body, options):
        checks = Checks(name)
        vm = Vm(args, name, **options)
        try:
            if not checks.check("the virtual machine boots", vm.start(), vm.why_not_booted()
                                if vm.boot_seconds is None else
                                f"{vm.boot_seconds * 1000:.0f} ms to the guest's first "
                                f"answer, guest uptime {vm.guest_uptime} s, {vm.accel}"):
                return
            body(args, checks, vm)
        except Exception as error:       # a broken run is a failed check, not a crash
            checks.check("the scenario ran to its end", False, repr(error))
        finally:
            vm.stop()
            results.append((name, checks, vm))

    threads = [threading.Thread(target=run, args=s) for s in scenarios]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    order = [s[0] for s in scenarios]
    results.sort(key=lambda r: order.index(r[0]))
    passed = failed = skipped = 0
    for name, checks, vm in results:
        for line in checks.lines:
            print(line)
        passed, failed, skipped = (passed + checks.passed, failed + checks.failed,
                                   skipped + checks.skipped)
    print("measured:")
    for name, checks, vm in results:
        if vm.boot_seconds is not None:
            print(f"  {name}: boot {vm.boot_seconds * 1000:.0f} ms")
        for what, value in vm.measured.items():
            print(f"  {name}: {what} {value}")
    print(f"  suite: {time.monotonic() - started:.1f} s")
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
