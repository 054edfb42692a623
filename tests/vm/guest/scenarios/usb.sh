# The USB device of this machine, for the usb-* scenarios (sourced):
# varn.usb=ftdi is QEMU's FTDI adapter on its xHCI controller, driven by
# usbserial and ftdi_sio, that the host plugs and unplugs (QMP device_add
# and device_del); varn.usb=acm is a CDC-ACM board made of the guest's own
# gadget stack (dummy_hcd, libcomposite, usb_f_acm) seen through cdc_acm,
# plugged and unplugged by binding its gadget to the UDC and unbinding it.
# Each run of the program is bounded by timeout(1), which keeps its pid.
# Sets $port (the by-id link), $node (the kernel's node) and the functions
# below; the host is asked for what only it can do over the control port
# (file descriptor 3, also standard input and output).
usb=$(sed -n 's/.*varn\.usb=\([^ ]*\).*/\1/p' /proc/cmdline)
mkdir -p /dev/serial/by-id /dev/pts
mount -t devpts devpts /dev/pts
uevent /bin/usb-hotplug < /dev/null > /dev/hvc0 2>&1 &
for module in $(cat "/lib/modules/order-$usb"); do insmod "/lib/modules/$module.ko"; done
case $usb in
  ftdi)
    port=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_FIXED-if00-port0
    node=/dev/ttyUSB0
    ;;
  acm)
    port=/dev/serial/by-id/usb-VARN_Test_Board_FIXED-if00
    node=/dev/ttyACM0
    gadget=/sys/kernel/config/usb_gadget/board
    mount -t configfs configfs /sys/kernel/config
    mkdir -p $gadget/strings/0x409 $gadget/configs/c.1 $gadget/functions/acm.0
    echo 0x1d6b > $gadget/idVendor
    echo 0x0104 > $gadget/idProduct
    echo VARN > $gadget/strings/0x409/manufacturer
    echo "Test Board" > $gadget/strings/0x409/product
    echo FIXED > $gadget/strings/0x409/serialnumber
    ln -s $gadget/functions/acm.0 $gadget/configs/c.1/
    echo dummy_udc.0 > $gadget/UDC
    # The device end: what the board receives goes to /results/device-end.
    vm_tool devend /dev/ttyGS0 /results/device-end /tmp/cut $gadget/UDC \
      < /dev/null > /dev/hvc0 2>&1 &
    ;;
esac
# Nodes that came before the uevent listener did.
for tty in /sys/class/tty/ttyUSB* /sys/class/tty/ttyACM*; do
  [ -e "$tty" ] || continue
  dev=$(readlink -f "$tty")
  ACTION=add SUBSYSTEM=tty DEVNAME=${tty##*/} DEVPATH=${dev#/sys} /bin/usb-hotplug
done

# on_pty NAME ARGS...: the program on a terminal of its own (so that it
# waits for a key after a report), keys on fd 4, what it shows in
# /results/NAME-screen; sets $tool (whose status is the program's) and
# $program.
on_pty() {
  name=$1
  shift
  mkfifo "/tmp/keys-$name"
  TERM=linux vm_tool pty "/results/$name-screen" timeout 60 varn "$@" < "/tmp/keys-$name" 3>&- &
  tool=$!
  keys_to "/tmp/keys-$name"
  for try in $(seq 100); do
    [ -s "/results/$name-screen.pid" ] && break
    usleep 10000
  done
  program=$(cat "/results/$name-screen.pid")
}

# end_after_report NAME: a key once the program of on_pty NAME waits
# for it after its report (its pause drops keys of the first moments),
# then, once it has ended, its status and the lock folder in
# /results/NAME-status and /results/NAME-locks.
end_after_report() {
  vm_tool waitfor "/results/$1-screen" "Hit any key to return to system" 5000 > /dev/null
  usleep 500000
  printf k >&4
  wait $tool
  echo $? > "/results/$1-status"
  exec 4>&-
  ls -A /run/lock > "/results/$1-locks"
}

# refused: whether this program takes the USB node for an 8250 slot with
# no UART ("no hardware"); what it said then is in /results/refused.
refused() {
  varn --port "$port" < /dev/null > /tmp/probe 2>&1 3>&-
  grep -q "no hardware" /tmp/probe && cp /tmp/probe /results/refused
}

# present / absent: waits (up to 10 s) for the by-id link to be there or gone.
present() {
  for try in $(seq 1000); do
    [ -e "$port" ] && return 0
    usleep 10000
  done
  return 1
}
absent() {
  for try in $(seq 1000); do
    [ -e "$port" ] || [ -L "$port" ] || return 0
    usleep 10000
  done
  return 1
}

# unplug / replug: the device goes away, or comes back (the call returns
# once the host or the gadget has done it, not when the node is there).
unplug() {
  case $usb in
    ftdi) echo unplug >&3 && read -r answer <&3 ;;
    acm) echo > $gadget/UDC ;;
  esac
}
replug() {
  case $usb in
    ftdi) echo replug >&3 && read -r answer <&3 ;;
    acm)
      # The device end reopens after the unplug's hangup before the board
      # is back, so that nothing of the new connection is dropped.
      opened=$(cat /results/device-end.open)
      for try in $(seq 200); do
        [ "$(cat /results/device-end.open)" != "$opened" ] && break
        usleep 10000
      done
      echo dummy_udc.0 > $gadget/UDC
      ;;
  esac
}

# unplug_after N: the device takes N more bytes, then goes away.
unplug_after() {
  case $usb in
    ftdi)
      # The host answers with the microseconds it waited for the bytes.
      asked=$(vm_tool now)
      echo "unplug-after $1" >&3 && read -r answer <&3
      set -- $asked
      echo "$(($1 + ${answer#ok })) $(($2 + ${answer#ok }))" > /tmp/unplugged
      ;;
    acm)
      echo "$1" > /tmp/cut
      for try in $(seq 1000); do
        [ -e /tmp/cut ] || return 0
        usleep 10000
      done
      ;;
  esac
}

# unplugged_at: when unplug_after's device went away (vm_tool now's
# clocks): the gadget's reader notes it; for the adapter, the request's
# time and the host's wait for the bytes.
unplugged_at() {
  case $usb in
    ftdi) cat /tmp/unplugged ;;
    acm) cat /results/device-end.cut ;;
  esac
}

# received: the bytes the device end has taken so far (the host counts
# them for the FTDI adapter), after 100 ms with nothing new.
received() {
  case $usb in
    ftdi) echo received >&3 && read -r answer <&3 && echo "${answer#* }" ;;
    acm)
      size=-1
      while [ "$size" != "$(stat -c %s /results/device-end)" ]; do
        size=$(stat -c %s /results/device-end)
        usleep 100000
      done
      echo "$size"
      ;;
  esac
}

# mark NAME: the device end's count now, in /results/marks and $base.
base=0
mark() {
  base=$(received)
  echo "$1 $base" >> /results/marks
  echo "step $1 $base" >&3       # the host's control.log shows how far it got
}

# wait_received N: waits (up to 20 s) until the device end has N bytes
# more than at the last mark.
wait_received() {
  for try in $(seq 200); do
    [ "$(received)" -ge $((base + $1)) ] && return 0
  done
  return 1
}
