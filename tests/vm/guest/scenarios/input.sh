# Keys from an input device (--keys-from): QEMU's USB keyboard on the
# guest's own drivers (xhci, usbhid, hid-generic, evdev), typed on by the
# host (QMP input-send-event), unplugged and plugged again (device_del,
# device_add); the program sends on COM1, which the host reads. The host
# answers on the control port: "key QCODE [MS]" (down, held, up), "stamp
# NAME" (its time, before the guest types a console key), "settled" (once
# COM1 has sent nothing for a while), kbd-unplug, kbd-replug.
# Run "keys": the default map: next, prev, blank, a key held into
# autorepeat (which a second reader sees), ESC and F5, the CPU while everything is idle, then key after
# key from the device and from the console, timed by the host. Run "map":
# --key-map and --grab: first, a key the map does not name, a second
# reader that gets nothing, a second program refused the grabbed device, the device unplugged (the wait on
# the screen, the CPU, the console's keys still act) and plugged again
# (grabbed again), then away and back three times more, once on another
# event node.
# Run "burst": events lost while the program is stopped, then a key. Run
# "held": a key held across the lost events, another pressed meanwhile.
. /scenarios/usb.sh
port=/dev/input/by-id/usb-QEMU_QEMU_USB_Keyboard_FIXED-event-kbd
# Nodes that came before the uevent listener did.
for event in /sys/class/input/event*; do
  [ -e "$event" ] || continue
  dev=$(readlink -f "$event")
  ACTION=add SUBSYSTEM=input DEVNAME=input/${event##*/} DEVPATH=${dev#/sys} /bin/usb-hotplug
done
present || echo "no $port" > /results/no-link
ls -l /dev/input /dev/input/by-id > /results/inputs 2>&1
varn --list-inputs > /results/list-inputs 2>&1
echo $? > /results/list-inputs-status
if ! varn --keys-from /dev/null --version > /dev/null 2>&1; then
  echo "this varn has no --keys-from" > /results/no-keys-from
  return 0
fi

ask() { echo "$*" >&3 && read -r answer <&3; }
key() { ask key "$@" && ask settled; }
console_key() { printf "$1" >&4 && ask settled; }
shown() {
  vm_tool waitfor "/results/$name-screen" "$1" 5000 > /dev/null || echo "$1" >> "/results/$name-missed"
}

# The default map.
cd /data/input
on_pty keys --keys-from "$port"
shown "Hit <ANY KEY>"
key pgdn
key right
# A second reader beside the program (no --grab) sees the held key's
# autorepeat.
cat "$port" > /results/held-events &
reader=$!
usleep 200000
key right 1500
kill $reader
key pgup
key spc
key b
key esc
key f5
key shift
key ret
vm_tool cpu $program 1000 > /results/keys-cpu
for round in $(seq 20); do
  ask stamp device
  key right
  ask stamp console
  console_key k
done
printf '\033' >&4
end_after_report keys

# --key-map and --grab.
on_pty map --keys-from "$port" --grab \
  --key-map next=KEY_F8,prev=KEY_F7,first=KEY_HOME,blank=KEY_F9
shown "Hit <ANY KEY>"
# A second reader gets nothing of a grabbed device.
cat "$port" > /results/grabbed-events &
reader=$!
usleep 200000
key f8
kill $reader
key f8
key home
key f8
key f9
key pgdn
key f7
timeout 5 varn --keys-from "$port" --grab < /dev/null > /results/grab-second 2>&1 3>&-
echo $? > /results/grab-second-status
# Without --grab too: it would read nothing of a device another program took.
timeout 5 varn --keys-from "$port" < /dev/null > /results/grab-unaware 2>&1 3>&-
echo $? > /results/grab-unaware-status
ask kbd-unplug
vm_tool waitfor /results/map-screen "Waiting for keys from $port" 5000 > /results/map-waiting
absent
vm_tool cpu $program 1000 > /results/map-cpu
console_key k
ask kbd-replug
present
vm_tool waitfor /results/map-screen "Keys from $port are back" 5000 > /results/map-back
key f8
# Back, the device is grabbed again: a second reader gets nothing.
cat "$port" > /results/regrabbed-events &
reader=$!
usleep 200000
key f8
kill $reader
# Away and back three times more, the second time with another device
# taking its event node meanwhile, so that the same link leads to another
# node: each return read (a key sends), nothing of the wait left open.
# Alone in /dev/input/by-id, the keyboard takes the folder with it.
ls /proc/$program/fd > /results/map-fds-before
readlink -f "$port" > /results/map-nodes
for round in 1 2 3; do
  ask kbd-unplug
  absent
  # The folder goes just after its last link, in the same uevent: wait for
  # it while it stands empty.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    [ -d /dev/input/by-id ] && [ -z "$(ls -A /dev/input/by-id)" ] || break
    usleep 100000
  done
  [ -d /dev/input/by-id ] || echo $round >> /results/map-folder-gone
  [ $round = 2 ] && ask other-plug && usleep 500000
  ask kbd-replug
  present
  node=$(readlink -f "$port")
  echo "$node" >> /results/map-nodes
  vm_tool holds $program "$node" 5000 > /dev/null || echo "$node" >> /results/map-not-held
  key f8
done
ls /proc/$program/fd > /results/map-fds-after
printf '\033' >&4
end_after_report map

# Events lost: the program held still (SIGSTOP) while the device sends far
# more than the kernel's buffer for a reader holds, so that it reads
# SYN_DROPPED when it goes on; then one more key must send one message.
on_pty burst --keys-from "$port"
shown "Hit <ANY KEY>"
# A second reader held still beside it shows that events were dropped.
cat "$port" > /results/burst-events &
reader=$!
usleep 200000
kill -STOP $program $reader
ask stamp burst
ask burst 40
kill -CONT $program $reader
ask settled
kill $reader
ask stamp final
key spc
printf '\033' >&4
end_after_report burst

# A key held across lost events: Space goes down (its message) and stays
# down while the program is stopped and the device overflows; B goes down
# meanwhile. Once the program goes on, the state read again has B down (its
# press: the blank frame) and Space still down (no press of its own).
on_pty held --keys-from "$port"
shown "Hit <ANY KEY>"
ask stamp held
ask down spc
ask settled
cat "$port" > /results/held-burst-events &
reader=$!
usleep 200000
kill -STOP $program $reader
ask stamp held-lost
ask burst 40
ask down b
kill -CONT $program $reader
ask settled
ask up b
ask up spc
ask settled
kill $reader
ask stamp held-final
key right
printf '\033' >&4
end_after_report held
