"""The initramfs every scenario boots: busybox, the program with its
libraries, terminfo entry and locale, the virtio modules, the USB modules
of the two USB devices, the guest's scripts and helper, and the message
files. The arm64 guests boot one made of arm64 Debian packages (the
sysroot scripts/lib/arm64.sh unpacks) with the cross-built program, its
unit tests and its package."""

import os
import re
import shutil
import subprocess
from pathlib import Path

from test_data import (ALPHA_MESSAGES, ANSWER_MESSAGES, ANSWER_PROFILE, BANNER,
                       RECONNECT_MESSAGES, console_data, console_load_message, input_messages,
                       load_message, reconnect_message, serial_data, stall_message)


HERE = Path(__file__).resolve().parent
GUEST = HERE.parent / "guest"
MODULES = ["virtio_console", "virtio_pci"]
# Each USB device's modules, loaded by the usb-* scenarios: QEMU's FTDI
# adapter on its xHCI controller; QEMU's USB keyboard there (the input
# scenario); a CDC-ACM board made of the guest's own
# gadget stack, seen through cdc_acm.
USB_MODULES = {"ftdi": ["xhci_pci", "ftdi_sio"],
               "kbd": ["xhci_pci", "usbhid", "hid_generic", "evdev"],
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


def copy_modules(module_dir, names, modules, order_file, loaded=()):
    """Copies the modules that `names` need, less those `loaded` already,
    from `module_dir` into `modules`, and writes the order to load them in
    to `order_file` there; returns that order."""
    order, files = module_dependencies(module_dir, names)
    order = [name for name in order if name not in loaded]
    for name in order:
        shutil.copy2(files[name], modules / f"{name}.ko")
    (modules / order_file).write_text(" ".join(order) + "\n")
    return order


def copy_into(root, path):
    target = root / str(path).lstrip("/")
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(os.path.realpath(path), target)


def message_data(data):
    text, messages = serial_data()
    write(data / "serial/msg.txt", text)
    write(data / "serial/keys", b"k" * (2 * len(messages)) + b"\x1b")
    write(data / "line/msg.txt", b"Seven bits, even parity\r\n")
    write(data / "line/keys", b"kk\x1b")
    write(data / "alpha/msg.txt", b"".join(m + b"\r\n" for m in ALPHA_MESSAGES))
    write(data / "alpha/keys", b"k" * (2 * len(ALPHA_MESSAGES)) + b"\x1b")
    write(data / "answers/msg.txt", b"".join(m + b"\r\n" for m in ANSWER_MESSAGES))
    write(data / "answers/keys", b"k" * (2 * len(ANSWER_MESSAGES)) + b"\x1b")
    write(data / "answers/panel.profile", ANSWER_PROFILE)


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
    order = copy_modules(args.modules, MODULES, modules, "order")
    for device, names in USB_MODULES.items():
        copy_modules(args.modules, names, modules, f"order-{device}", order)
    shutil.copy2(GUEST / "usb-hotplug", root / "bin/usb-hotplug")
    shutil.copy2(GUEST / "init", root / "init")
    shutil.copytree(GUEST / "scenarios", root / "scenarios")

    data = root / "data"
    message_data(data)
    write(data / "load/msg.txt", load_message() + b"\r\n")
    write(data / "alpha-load/msg.txt", ALPHA_MESSAGES[1] + b"\r\n")
    write(data / "alpha-load/keys", b"kk\x1b")
    banner = len("".join(line + "\r\n" for line in BANNER))
    write(data / "load/esc_at", b"%d\n" % (banner + 10000))
    write(data / "stall/msg.txt", stall_message() + b"\r\n")
    write(data / "load/term_at", b"%d\n" % (banner + 1000))
    write(data / "console/msg.txt", console_data()[0])
    write(data / "console-50/msg.txt", console_data(50)[0])
    write(data / "console-load/msg.txt", console_load_message() + b"\r\n")
    write(data / "usb-long/msg.txt", load_message() + b"\r\n")
    write(data / "usb-long/keys", b"k\x1b")
    write(data / "input/msg.txt", b"".join(m + b"\r\n" for m in input_messages()))
    write(data / "reconnect/msg.txt", b"".join(m + b"\r\n" for m in RECONNECT_MESSAGES))
    write(data / "usb-reconnect-long/msg.txt", reconnect_message() + b"\r\n"
          + RECONNECT_MESSAGES[-1] + b"\r\n")

    pack(root, out)


def pack(root, out):
    files = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    with open(out, "wb") as image:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=root, input=files,
                       stdout=image, check=True)


# The arm64 guest's own system, whole packages as dpkg knows them: the C
# library and the runtime the tests link, terminfo, busybox, dpkg.
ARM64_GUEST_PACKAGES = ["libc6:arm64", "libgcc-s1:arm64", "gcc-12-base:arm64", "libstdc++6:arm64",
                        "libtinfo6:arm64", "libevdev2:arm64", "ncurses-base", "busybox-static", "dpkg", "tar",
                        "libacl1:arm64", "libbz2-1.0:arm64", "liblzma5:arm64", "libmd0:arm64",
                        "libselinux1:arm64", "libpcre2-8-0:arm64", "libzstd1:arm64",
                        "zlib1g:arm64", "libc-bin"]
# Of no use in the guest, and most of its size.
ARM64_LEFT_OUT = ("usr/share/doc/", "usr/share/man/", "usr/share/locale/", "usr/share/lintian/",
                  "usr/lib/aarch64-linux-gnu/gconv/")


def build_arm64_initramfs(args, out):
    sysroot = args.arm64_sysroot.resolve()
    admin = sysroot / "var/lib/dpkg"
    root = args.cache / "root-arm64"
    shutil.rmtree(root, ignore_errors=True)
    root.mkdir(parents=True)
    guest_admin = root / "var/lib/dpkg"
    for folder in ("info", "updates", "triggers"):
        (guest_admin / folder).mkdir(parents=True, exist_ok=True)
    for package in ARM64_GUEST_PACKAGES:
        listed = []
        for line in (admin / "info" / f"{package}.list").read_text().splitlines():
            path = Path(line)
            relative = str(path.relative_to(sysroot)) if path.is_relative_to(sysroot) else ""
            listed.append("/." if relative == "." else "/" + relative)
            if relative in ("", ".") or relative.startswith(ARM64_LEFT_OUT):
                continue
            target = root / relative
            if path.is_symlink():
                target.parent.mkdir(parents=True, exist_ok=True)
                if not target.is_symlink():
                    os.symlink(os.readlink(path), target)
            elif path.is_dir():
                target.mkdir(parents=True, exist_ok=True)
            elif path.exists():
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(path, target)
        (guest_admin / "info" / f"{package}.list").write_text("\n".join(listed) + "\n")
    # dpkg's database: these packages are installed.
    names = {p.split(":")[0] for p in ARM64_GUEST_PACKAGES}
    entries = admin.joinpath("status").read_text().split("\n\n")
    status = [e for e in entries if e.startswith("Package: ") and e.split("\n")[0][9:] in names]
    (guest_admin / "status").write_text("\n\n".join(status) + "\n\n")
    (guest_admin / "available").write_text("")
    (guest_admin / "info/format").write_text("1\n")
    (root / "var/log").mkdir(parents=True, exist_ok=True)
    # The users and groups of a Debian system that the tests and the
    # package's users need (a test drops to nobody; ports belong to dialout).
    write(root / "etc/passwd", b"root:x:0:0:root:/root:/bin/sh\n"
          b"nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n")
    write(root / "etc/group", b"root:x:0:\ndialout:x:20:\nnogroup:x:65534:\n")
    strip = "aarch64-linux-gnu-strip"
    subprocess.run([strip, "-o", str(root / "bin/varn"), str(args.arm64_varn)], check=True)
    subprocess.run([strip, "-o", str(root / "bin/varn_unit_tests"), str(args.arm64_unit_tests)],
                   check=True)
    shutil.copy2(args.arm64_deb, root / "varn.deb")
    # The negative control: the same package marked for amd64.
    unpacked = args.cache / "deb-amd64-marked"
    shutil.rmtree(unpacked, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-R", str(args.arm64_deb), str(unpacked)], check=True)
    control = unpacked / "DEBIAN/control"
    control.write_text(control.read_text().replace("Architecture: arm64", "Architecture: amd64"))
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", str(unpacked),
                    str(root / "varn-amd64-marked.deb")], check=True, capture_output=True)
    modules = root / "lib/modules"
    modules.mkdir(parents=True, exist_ok=True)
    copy_modules(args.arm64_modules, MODULES, modules, "order")
    shutil.copy2(GUEST / "init", root / "init")
    shutil.copytree(GUEST / "scenarios", root / "scenarios")
    message_data(root / "data")
    pack(root, out)


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
