"""The initramfs every scenario boots: busybox, the program with its
libraries, terminfo entry and locale, the virtio modules, the USB modules
of the two USB devices, the guest's scripts and helper, and the message
files."""

import os
import re
import shutil
import subprocess
from pathlib import Path

from test_data import (BANNER, RECONNECT_MESSAGES, console_data, console_load_message,
                       load_message, serial_data, stall_message)


HERE = Path(__file__).resolve().parent
GUEST = HERE.parent / "guest"
MODULES = ["virtio_console", "virtio_pci"]
# Each USB device's modules, loaded by the usb-* scenarios: QEMU's FTDI
# adapter on its xHCI controller; a CDC-ACM board made of the guest's own
# gadget stack, seen through cdc_acm.
USB_MODULES = {"ftdi": ["xhci_pci", "ftdi_sio"],
               "acm": ["dummy_hcd", "libcomposite", "usb_f_acm", "cdc_acm"]}


def module_dependencies(module_dir, names):
    """Names of the modules that `names` need, each after what it needs
    (a module's name has '_' where its file's may have '-')."""
    files = {p.stem.replace("-", "_"): p for p in module_dir.rglob("*.ko")}
    order = []

    def visit(name):
        if name in order:
            return
        text = files[name].read_bytes()
        found = re.search(rb"depends=([^\0]*)", text)
        for dependency in (found.group(1).decode().split(",") if found else []):
            if dependency:
                visit(dependency.replace("-", "_"))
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
    for device, names in USB_MODULES.items():
        usb_order, _ = module_dependencies(args.modules, names)
        usb_order = [name for name in usb_order if name not in order]
        for name in usb_order:
            shutil.copy2(files[name], modules / f"{name}.ko")
        (modules / f"order-{device}").write_text(" ".join(usb_order) + "\n")
    shutil.copy2(GUEST / "usb-hotplug", root / "bin/usb-hotplug")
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
    write(data / "usb-long/msg.txt", load_message() + b"\r\n")
    write(data / "usb-long/keys", b"k\x1b")
    write(data / "reconnect/msg.txt", b"".join(m + b"\r\n" for m in RECONNECT_MESSAGES))
    write(data / "usb-reconnect-long/msg.txt", load_message() + b"\r\n" + RECONNECT_MESSAGES[-1]
          + b"\r\n")

    files = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    with open(out, "wb") as image:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=root, input=files,
                       stdout=image, check=True)


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
