# The PL011 on an arm64 kernel, as on a Raspberry Pi: the kernel's ttyS0-3
# have no UART behind them, ttyAMA0 is the PL011, wired to the host. The
# program must take ttyAMA0 by itself and, through a /dev/serial0 link to
# it, lock it under the real device's name. Standard input is a file of
# keys. The PL011 has no scratch register: runs are framed by markers the
# host timestamps on the control port (the guest waits for its answer), so
# every register write of a run lies between its two markers.
mark() {
  echo "mark $1"
  read -r answer
}
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
# The UART clock of the device tree (big-endian), from which the host
# computes the baud rate of the divisors.
cat /sys/firmware/devicetree/base/apb-pclk/clock-frequency > /results/uart-clock
ls /dev/ttyS* /dev/ttyAMA* > /results/ttys 2>&1

varn --list-ports > /results/list-ports 2>&1
echo $? > /results/list-ports-status

cd /data/serial
mark 1
varn < keys > /results/screen 2> /results/stderr
echo $? > /results/status
mark 2
ls -A /run/lock > /results/locks-after

# As on a Pi: /dev/serial0 a link to ttyAMA0, the second port the program
# tries, which it then takes by itself (its send log names the port). While
# it runs (the keys come slowly through a pipe), the lock folder holds its
# lock file.
ln -s ttyAMA0 /dev/serial0
varn --list-ports > /results/serial0-list-ports 2>&1
(sleep 1; ls -A /run/lock > /results/serial0-locks; printf 'k\033') |
  varn --log /results/serial0-log > /results/serial0-screen 2>&1
echo $? > /results/serial0-status
rm /dev/serial0

cd /data/line
mark 3
varn --line 2400,e,7,1 < keys > /results/line-screen 2> /results/line-stderr
echo $? > /results/line-status
mark 4
