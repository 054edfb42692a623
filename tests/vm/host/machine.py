"""One QEMU virtual machine: COM1 on a socket pair (on arm64 the PL011 on a
FIFO pair) read by the host, the guest's control port, the monitor, the
trace; or, in place of COM1, QEMU's FTDI adapter on an xHCI controller, its
serial side on a FIFO pair read by the host, plugged and unplugged through
QMP."""

import json
import os
import queue
import select
import shutil
import socket
import subprocess
import threading
import time

from image import write


PACED_SEND_BUFFER = 16384  # asked of COM1's socket on QEMU's end on a paced line
BOOT_TIMEOUT = 60
KVM_TIMEOUT = 20           # a guest under KVM can hang here: then TCG
STEP_TIMEOUT = 20


class LineReader(threading.Thread):
    """Reads what the guest's UART sends, from `source` (a socket or a
    descriptor, non-blocking): as fast as it comes, or at `rate` bytes a
    second, one byte per slot; at a rate of 0 never, a device that takes
    nothing more once COM1's socket is full."""

    def __init__(self, source, rate=None):
        super().__init__(daemon=True)
        self.source = source     # held open as long as the reader may read it
        self.fd = source if isinstance(source, int) else source.fileno()
        self.rate = rate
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
            try:
                chunk = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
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
        while True:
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


def line_socket(paced):
    """COM1's connection to the host: a socket pair, QEMU's end and the
    host's. QEMU does not pace its UART: a byte goes as soon as the chardev
    takes it, and a full chardev holds the UART busy until it has room. A
    paced line must hold few bytes and have room again as soon as the host
    has read some, as a line does: a pipe has neither (one page of 4096
    bytes, and room only once the whole page is read, so that the UART
    stands still for 4096 / 960 s and then takes 4096 bytes at once). The
    socket's send buffer on QEMU's end bounds the bytes in flight, and it
    has room again once three quarters of them are read."""
    qemu_end, host_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    if paced:
        qemu_end.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, PACED_SEND_BUFFER)
    host_end.setblocking(False)
    return qemu_end, host_end


def paced_line_capacity():
    """The bytes a paced COM1 holds between the UART and the host: QEMU's
    one-byte writes into its socket until the socket takes no more (the
    kernel counts each write's buffer, not its byte)."""
    qemu_end, host_end = line_socket(True)
    qemu_end.setblocking(False)
    held = 0
    try:
        while held < 100000:
            qemu_end.send(b"x")
            held += 1
    except BlockingIOError:
        pass
    finally:
        qemu_end.close()
        host_end.close()
    return held


# QEMU's FTDI adapter. A fixed serial number keeps the by-id name the same
# across device_add; without one QEMU makes a new one each time.
FTDI_DEVICE = {"driver": "usb-serial", "id": "adapter", "bus": "xhci.0", "serial": "FIXED",
               "chardev": "adapter"}
# QEMU's USB keyboard, for the keys of an input device (usbhid, evdev).
KEYBOARD_DEVICE = {"driver": "usb-kbd", "id": "clicker", "bus": "xhci.0", "serial": "FIXED"}
# Another input device, plugged while the keyboard is away so that it takes
# the keyboard's event node: the keyboard comes back on another one.
OTHER_INPUT_DEVICE = {"driver": "usb-mouse", "id": "other", "bus": "xhci.0"}
# The guest's requests that plug a device in (True) or out, answered "ok":
# for the FTDI adapter, and for the keyboard.
ADAPTER_PLUGS = {"unplug": (FTDI_DEVICE, False), "replug": (FTDI_DEVICE, True)}
KEYBOARD_PLUGS = {"kbd-unplug": (KEYBOARD_DEVICE, False), "kbd-replug": (KEYBOARD_DEVICE, True),
                  "other-plug": (OTHER_INPUT_DEVICE, True)}


class Qmp:
    """QEMU's machine protocol on a unix socket: one command at a time."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.events = []                           # the names of events not yet waited for
        self._read("the greeting", None)
        self.execute("qmp_capabilities")

    def _read(self, during, deadline):
        """The next message, or None once `deadline` (monotonic) passed."""
        while b"\n" not in self.buffer:
            if deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                    return None
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError(f"QMP closed during {during}")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        answer = json.loads(line)
        if "event" in answer:
            self.events.append(answer["event"])
        return answer

    def execute(self, command, **arguments):
        self.sock.sendall(json.dumps({"execute": command, "arguments": arguments}).encode())
        while True:
            answer = self._read(command, None)
            if "return" in answer:
                return answer["return"]
            if "error" in answer:
                raise RuntimeError(f"QMP {command}: {answer['error']}")

    def wait_event(self, name, timeout):
        """Waits for event `name` (at most `timeout` seconds) and forgets it;
        False when it did not come."""
        deadline = time.monotonic() + timeout
        while name not in self.events:
            if self._read(f"the wait for {name}", deadline) is None:
                return False
        self.events.remove(name)
        return True

    def unplug(self, device_id):
        """device_del, then the wait for the device to be gone: device_del
        answers first, and the device's chardev stays taken until
        DEVICE_DELETED (a device_add before then fails, "in use"). Returns
        when (monotonic) device_del answered."""
        self.execute("device_del", id=device_id)
        answered = time.monotonic()
        self.wait_event("DEVICE_DELETED", 5.0)
        return answered

    def key_event(self, qcode, down):
        """Key `qcode` going down or up on the guest's input devices."""
        self.execute("input-send-event", events=[
            {"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": qcode}}}])


class Vm:
    def __init__(self, args, name, role, extra="", console=False, rate=None, arch="amd64",
                 usb=None, keyboard=False):
        self.args = args
        self.arch = arch
        self.marks = {}          # marker -> host time, for guests that mark on the control port
        self.name = name
        self.dir = args.cache / "runs" / name
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir.mkdir(parents=True)
        self.role = role
        self.extra = extra
        self.console = console
        if rate is not None and arch != "amd64":
            # QEMU's PL011 writes to its chardev with the vCPU held: a line
            # that takes bytes slowly would stop the whole guest.
            raise ValueError("only COM1 of the amd64 machine can be paced")
        self.rate = rate
        self.usb = usb
        self.keyboard = keyboard  # COM1, and a USB keyboard the host types on
        if keyboard:
            self.extra = f"varn.usb=kbd {extra}".strip()
        if usb:
            self.extra = f"varn.usb={usb} {extra}".strip()
        self.qmp = None
        self.lines = queue.Queue()
        self.results = {}
        self.boot_seconds = None
        self.monitor = None
        self.measured = {}

    def qemu_command(self, accel):
        if self.arch == "arm64":
            return self.arm64_command()
        d = self.dir
        events = ["serial_write", "serial_update_parameters"]
        if self.usb == "ftdi":
            events = ["usb_serial_*", "usb_port_attach", "usb_port_detach"]
        if self.console:
            events.append("vga_std_write_io")
        (d / "events").write_text("\n".join(events) + "\n")
        command = [
            "qemu-system-x86_64", "-accel", accel, "-m", "256", "-smp", "1",
            "-nodefaults", "-no-user-config", "-serial", "none", "-monitor", "none",
            "-parallel", "none", "-nic", "none", "-no-reboot",
        ] + self.boot_arguments(self.args.kernel, self.args.initramfs)
        if not self.usb:
            command += ["-chardev", f"socket,id=com1,fd={self.line_fd}",
                        "-device", "isa-serial,chardev=com1,iobase=0x3f8,irq=4"]
        if self.keyboard:
            device = ",".join(f"{k}={v}" for k, v in KEYBOARD_DEVICE.items() if k != "driver")
            command += ["-device", "qemu-xhci,id=xhci", "-device", f"usb-kbd,{device}",
                        "-chardev", f"socket,id=qmp,path={d}/qmp.sock,server=on,wait=off",
                        "-mon", "chardev=qmp,mode=control"]
        if self.usb == "ftdi":
            # Its pipe comes before the control socket: once the host is
            # connected to that, QEMU holds the pipe's write end, so that the
            # host's reader sees an end of file only when QEMU ends.
            device = ",".join(f"{k}={v}" for k, v in FTDI_DEVICE.items() if k != "driver")
            command += ["-device", "qemu-xhci,id=xhci",
                        "-chardev", f"pipe,id=adapter,path={d}/usb",
                        "-device", f"usb-serial,{device}",
                        "-chardev", f"socket,id=qmp,path={d}/qmp.sock,server=on,wait=off",
                        "-mon", "chardev=qmp,mode=control"]
        command += self.guest_ports()
        if self.console:
            command += ["-vga", "std", "-display", "none",
                        "-chardev", f"socket,id=monitor,path={d}/monitor.sock,server=on,wait=off",
                        "-mon", "chardev=monitor,mode=readline"]
        else:
            command += ["-vga", "none", "-display", "none"]
        return command

    def arm64_command(self):
        """The virt machine: its PL011 (the guest's ttyAMA0) on the FIFO pair
        and nothing else, the console on virtio. Always TCG."""
        d = self.dir
        (d / "events").write_text("pl011_write\n")
        return [
            "qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-accel", "tcg",
            "-m", "512", "-smp", "1", "-nodefaults", "-no-user-config", "-monitor", "none",
            "-parallel", "none", "-nic", "none", "-no-reboot", "-display", "none",
        ] + self.boot_arguments(self.args.arm64_kernel, self.args.arm64_initramfs) + [
            "-chardev", f"pipe,id=uart0,path={d}/uart0", "-serial", "chardev:uart0",
        ] + self.guest_ports()

    def boot_arguments(self, kernel, initramfs):
        """The kernel, its initramfs and its command line: the console on
        hvc0 and the scenario's role."""
        return ["-kernel", str(kernel), "-initrd", str(initramfs),
                "-append", f"console=hvc0 panic=-1 loglevel=4 varn.role={self.role} {self.extra}"]

    def guest_ports(self):
        """What both machines have on virtio: the guest's console (hvc0,
        into console.log) and its control port; and QEMU's trace."""
        d = self.dir
        return [
            "-device", "virtio-serial-pci",
            "-chardev", f"file,id=hvc,path={d}/console.log",
            "-device", "virtconsole,chardev=hvc",
            "-chardev", f"socket,id=control,path={d}/control.sock,server=on,wait=off",
            "-device", "virtserialport,chardev=control,name=control",
            "-msg", "timestamp=on", "-trace", f"events={d}/events,file={d}/trace.log",
        ]

    def start(self):
        """Boots the guest; with --accel kvm, falls back to TCG when no
        guest answers in time."""
        accels = ["kvm", "tcg"] if self.args.accel == "kvm" and self.arch == "amd64" else ["tcg"]
        self.accel = ""
        for accel in accels:
            if self.boot(accel, KVM_TIMEOUT if accel == "kvm" else BOOT_TIMEOUT):
                self.accel += accel
                return True
            self.accel += f"no answer under {accel} in {KVM_TIMEOUT} s, then "
            self.stop()
        return False

    def boot(self, accel, timeout):
        passed = []
        if self.usb:
            # The adapter's serial side (nothing writes it on the board's
            # machine), read as fast as it comes: QEMU's emulation waits
            # for a full pipe with the whole guest stopped.
            self.line = self.fifo_pair("usb")
            self.reader = LineReader(self.line)
        elif self.arch == "amd64":
            qemu_end, self.line = line_socket(self.rate is not None)
            self.line_fd = qemu_end.fileno()
            passed = [self.line_fd]
            self.reader = LineReader(self.line, self.rate)
        else:
            self.line = self.fifo_pair("uart0")
            self.reader = LineReader(self.line, self.rate)
        self.lines = queue.Queue()
        self.started = time.monotonic()
        # The USB machines' checks allow for a slow guest; the 8250 ones
        # time a 9600-baud line: under load the CPU goes to those first.
        niceness = 10 if self.usb else 0
        self.qemu = subprocess.Popen(self.qemu_command(accel), stdin=subprocess.DEVNULL,
                                     stdout=open(self.dir / "qemu.out", "wb"),
                                     stderr=subprocess.STDOUT, pass_fds=passed,
                                     preexec_fn=(lambda: os.nice(niceness)) if niceness else None)
        if passed:
            # QEMU holds its end alone: its exit is the end of the line.
            qemu_end.close()
        self.control = self.connect("control.sock")
        if self.control is None:
            return False
        threading.Thread(target=self.read_control, args=(self.control, self.lines),
                         daemon=True).start()
        if self.console:
            self.monitor = self.connect("monitor.sock")
            threading.Thread(target=self.drain_monitor, daemon=True).start()
        if self.usb == "ftdi" or self.keyboard:
            sock = self.connect("qmp.sock")
            if sock is None:
                return False
            self.qmp = Qmp(sock)
        self.reader.start()
        line = self.expect("ready", timeout)
        if line is None:
            return False
        self.boot_seconds = time.monotonic() - self.started
        self.guest_uptime = line.split()[-1]
        return True

    def fifo_pair(self, name):
        """The FIFO pair of QEMU's chardev pipe NAME, made anew; the host's
        end of NAME.out, opened to read without waiting."""
        for side in ("in", "out"):
            fifo = self.dir / f"{name}.{side}"
            if fifo.exists():
                fifo.unlink()
            os.mkfifo(fifo)
        return os.open(self.dir / f"{name}.out", os.O_RDONLY | os.O_NONBLOCK)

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
                elif line.startswith("mark "):
                    # Every trace line of what the guest did before is older.
                    self.marks[int(line.split()[1])] = time.time()
                    self.send("marked")
                else:
                    with open(self.dir / "control.log", "a", encoding="latin-1") as log:
                        log.write(line + "\n")
                    lines.put(line)

    def drain_monitor(self):
        while True:
            try:
                if not self.monitor.recv(65536):
                    return
            except OSError:
                return

    def expect(self, prefix, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + max(0.0, timeout)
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

    def answer(self, request):
        """unplug, replug, unplug-after N (once the adapter has taken N more
        bytes; the answer says how many microseconds that took), received
        (its count, once 100 ms pass with nothing new); for the keyboard
        (`answer_keyboard`) key, stamp, settled, kbd-unplug, kbd-replug,
        other-plug."""
        words = request.split()
        if self.keyboard:
            self.answer_keyboard(words)
            return
        data = self.reader.data
        if words[:1] == ["unplug-after"]:
            goal = len(data) + int(words[1])
            asked = time.monotonic()
            while len(data) < goal and time.monotonic() < asked + STEP_TIMEOUT:
                time.sleep(0.001)
            took = self.qmp.unplug(FTDI_DEVICE["id"]) - asked
            self.send(f"ok {took * 1e6:.0f}")
        elif len(words) == 1 and words[0] in ADAPTER_PLUGS:
            self.plug(*ADAPTER_PLUGS[words[0]])
        elif words == ["received"]:
            self.send(f"received {self.settled_count(0.1)}")

    def answer_keyboard(self, words):
        """key QCODE [MS]: the USB keyboard's key down, held MS milliseconds
        (20 unless given), then up; down QCODE, up QCODE: the key alone
        going down or up; stamp NAME: notes the host's time as
        NAME (the guest types a console key on the answer); burst N: N
        presses of Right in a row; settled: once
        COM1 has sent nothing for 0.4 s; kbd-unplug, kbd-replug;
        other-plug (a USB mouse, which takes the freed event node). The
        host's time of each key's down and of each stamp, with COM1's count
        then, is kept in `stamps`."""
        stamps = self.__dict__.setdefault("stamps", [])
        if words[:1] == ["key"]:
            hold = int(words[2]) / 1000 if len(words) > 2 else 0.02
            stamps.append((words[1], time.time(), len(self.reader.data)))
            self.qmp.key_event(words[1], True)
            time.sleep(hold)
            self.qmp.key_event(words[1], False)
            self.send("ok")
        elif words[:1] == ["burst"]:
            # N presses of Right, no faster than the guest polls the
            # keyboard: QEMU's HID queue holds 16 changes and drops the
            # rest, which could leave a key down in the device itself.
            for _ in range(int(words[1])):
                for down in (True, False):
                    self.qmp.key_event("right", down)
                    time.sleep(0.03)
            self.send("ok")
        elif words[:1] in (["down"], ["up"]) and len(words) == 2:
            self.qmp.key_event(words[1], words[0] == "down")
            self.send("ok")
        elif words[:1] == ["stamp"]:
            stamps.append((words[1], time.time(), len(self.reader.data)))
            self.send("ok")
        elif len(words) == 1 and words[0] in KEYBOARD_PLUGS:
            self.plug(*KEYBOARD_PLUGS[words[0]])
        elif words == ["settled"]:
            self.settled_count(0.4)
            self.send("ok")

    def plug(self, device, plugged):
        if plugged:
            self.qmp.execute("device_add", **device)
        else:
            self.qmp.unplug(device["id"])
        self.send("ok")

    def settled_count(self, quiet):
        """COM1's count once `quiet` seconds passed with nothing new."""
        count = -1
        while count != len(self.reader.data):
            count = len(self.reader.data)
            time.sleep(quiet)
        return count

    def send(self, text):
        self.control.sendall(text.encode() + b"\n")

    def key(self, name):
        # Held for 10 ms, well short of the keyboard's repeat delay.
        self.monitor.sendall(f"sendkey {name} 10\n".encode())

    def finish(self, timeout=60):
        """Waits for the results and the guest's power-off, answering the
        guest's requests for the FTDI adapter meanwhile."""
        done = False
        deadline = time.monotonic() + timeout
        while not done:
            line = self.expect("", deadline - time.monotonic())
            if line is None:
                break
            done = line == "done"
            if (self.usb == "ftdi" or self.keyboard) and not done:
                self.answer(line)
        try:
            self.qemu.wait(timeout=15)
        except subprocess.TimeoutExpired:
            pass
        self.stop()
        # A paced reader still has what COM1's socket holds to read.
        self.reader.join(timeout=5)
        return done

    def finished(self, checks, timeout=60):
        """finish(), failing the check that the guest sent its results when it did not."""
        if self.finish(timeout):
            return True
        checks.check("the guest sent its results", False, self.why_not_booted())
        return False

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
        event = ":serial_write " if self.arch == "amd64" else ":pl011_write "
        if text and event not in text:
            raise RuntimeError(f"{path} is not the text of QEMU's log trace backend; this QEMU "
                               "build traces to another backend")
        return text

    def why_not_booted(self):
        """What QEMU and the guest's console said last."""
        out = (self.dir / "qemu.out").read_text(errors="replace")[-600:]
        console = self.dir / "console.log"
        tail = console.read_text(errors="replace")[-600:] if console.exists() else ""
        return f"no answer from the guest; QEMU said: {out.strip()!r}; console: {tail.strip()!r}"
