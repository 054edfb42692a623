#!/usr/bin/python3
"""VARN on real kernel drivers, in small QEMU virtual machines.

Builds one initramfs (busybox, the program, the guest helper and the
scenario scripts of tests/vm/guest) and one for the arm64 guests, boots one
virtual machine per scenario in parallel and checks what each one shows:

  serial        the bytes, divisor, frame format and modem lines on COM1
  serial-console  COM1 as the kernel's console: passed over, never written
  load          a 20,000-byte message with COM1 drained at 960 bytes a second
  profile-load  --profile alpha: a 2,000-byte text's frame on that line, busy throughout
  term          SIGTERM in the middle of that message: nothing more sent
  stall         SIGTERM while COM1 takes nothing more: the bounded drain
  console-utf8  the program on tty1 (vgacon) with LANG=C.UTF-8
  console-c     the same in the C locale
  console-50    console-utf8 in the 80 x 50 text mode
  console-load  ESC on tty1 while a long message goes out at 960 bytes a second
  usb-D-bytes   messages through a USB device's by-id link and with no --port, its
                line settings, a 20,000-byte message, keys from a FIFO (D: ftdi,
                QEMU's FTDI adapter; acm, a CDC-ACM board of the guest's own gadget
                stack)
  usb-D-unplug  the device unplugged at a prompt and mid-message
  usb-D-reconnect  --reconnect: unplugged at a prompt and mid-message, ESC while
                waiting, absent at start
  input         --keys-from on a USB keyboard (usbhid, evdev): the key map, autorepeat,
                ESC, --grab, unplugged and back, --list-inputs; key to wire timed
  pl011         arm64: the PL011 (ttyAMA0) taken by itself, via serial0, its registers
  arm64         arm64: the cross-built unit tests and the arm64 package in the guest

COM1 reaches the host only as a socket pair (-chardev socket,fd=), the PL011
on arm64 as a FIFO pair; the guest's console is hvc0 (virtio), so nothing
but the program writes COM1. QEMU's trace of the UART's register writes
gives the divisor, LCR, MCR and every THR byte with a time (on arm64 the
PL011's IBRD, FBRD, LCR_H, CR and DR); the guest's results come back over a
virtio serial port named "control". Each scenario also runs a negative
control: its checks applied to evidence with a fault put in, which they
must reject.

Prints one line per check and a summary line; exits 0 only when all pass.
"""

import argparse
import subprocess
import sys
import threading
import time
from pathlib import Path

from arm64_scenarios import scenario_arm64_guest, scenario_pl011
from checks import Checks
from console_scenarios import scenario_console, scenario_console_load
from image import build_arm64_initramfs, build_initramfs
from input_scenarios import scenario_input
from load_scenarios import scenario_load, scenario_profile_load, scenario_stall, scenario_term
from machine import Vm
from serial_scenarios import scenario_answers, scenario_serial, scenario_serial_console
from test_data import LINE_RATE
from usb_scenarios import scenario_usb_bytes, scenario_usb_reconnect, scenario_usb_unplug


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
    parser.add_argument("--arm64-kernel", type=Path)
    parser.add_argument("--arm64-modules", type=Path)
    parser.add_argument("--arm64-sysroot", type=Path)
    parser.add_argument("--arm64-varn", type=Path)
    parser.add_argument("--arm64-unit-tests", type=Path)
    parser.add_argument("--arm64-deb", type=Path)
    parser.add_argument("--unit-tests", type=Path, help="this machine's unit tests, to count")
    parser.add_argument("--only", action="append", help="run only these scenarios")
    args = parser.parse_args()

    started = time.monotonic()
    args.initramfs = args.cache / "initramfs.cpio"
    build_initramfs(args, args.initramfs)
    arm64 = args.arm64_kernel is not None
    if arm64:
        args.arm64_initramfs = args.cache / "initramfs-arm64.cpio"
        build_arm64_initramfs(args, args.arm64_initramfs)
        args.version = subprocess.run(["dpkg-deb", "-f", str(args.arm64_deb), "Version"],
                                      capture_output=True, text=True, check=True).stdout.strip()
        args.unit_test_count = count_tests(args.unit_tests) if args.unit_tests else None

    scenarios = [
        ("serial", scenario_serial, dict(role="serial")),
        ("answers", scenario_answers, dict(role="answers")),
        ("serial-console", scenario_serial_console,
         dict(role="serial-console", extra="console=ttyS0,9600 console=hvc0")),
        ("load", scenario_load, dict(role="load", rate=LINE_RATE)),
        ("profile-load", scenario_profile_load, dict(role="profile-load", rate=LINE_RATE)),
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
    for device in ("ftdi", "acm"):
        scenarios += [
            (f"usb-{device}-bytes", scenario_usb_bytes, dict(role="usb-bytes", usb=device)),
            (f"usb-{device}-unplug", scenario_usb_unplug, dict(role="usb-unplug", usb=device)),
            (f"usb-{device}-reconnect", scenario_usb_reconnect,
             dict(role="usb-reconnect", usb=device)),
        ]
    scenarios.append(("input", scenario_input, dict(role="input", keyboard=True)))
    if arm64:
        scenarios += [
            ("pl011", scenario_pl011, dict(role="pl011", arch="arm64")),
            ("arm64", scenario_arm64_guest, dict(role="arm64", arch="arm64")),
        ]
    if args.only:
        scenarios = [s for s in scenarios if s[0] in args.only]

    results = []

    def run(name, body, options):
        checks = Checks(name)
        vm = Vm(args, name, **options)
        began = time.monotonic()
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
            vm.measured["wall time (s)"] = f"{time.monotonic() - began:.1f}"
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


def count_tests(binary):
    """How many tests a GoogleTest binary of this machine holds."""
    listing = subprocess.run([str(binary), "--gtest_list_tests"], capture_output=True, text=True,
                             check=True).stdout
    return sum(1 for line in listing.splitlines() if line.startswith("  "))


if __name__ == "__main__":
    sys.exit(main())
