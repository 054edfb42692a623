# Content and line settings on COM1. The five port paths the program tries
# are bound, in order, to ttyS1, ttyS2 and ttyS3 (ports with no UART behind
# them), to hvc0 (the system console) and last to COM1, so the program must
# pass over four real kernel devices to find its port; --list-ports and
# --port show its verdict on each. Standard input is a file of keys: two
# bytes step one message, ESC after the last one.
# Runs are framed by markers in the UART's scratch register: 1-2 the
# program's own settings, 3-4 the run with --line (the host skips its
# checks when the program says it has no such option), 5-6 the alpha
# profile's frames.
rm /dev/ttyS0
mknod /dev/ttyS0 c 4 65
mknod /dev/serial0 c 4 66
mknod /dev/ttyAMA0 c 4 67
mknod /dev/ttyUSB0 c 229 0
mknod /dev/ttyACM0 c 4 64

varn --list-ports > /results/list-ports 2>&1
echo $? > /results/list-ports-status
varn --port /dev/ttyS0 < /data/serial/keys > /results/named-screen 2>&1
echo $? > /results/named-status

cd /data/serial
vm_tool mark 1
varn < keys > /results/screen 2> /results/stderr
echo $? > /results/status
vm_tool mark 2
cat /proc/tty/driver/serial > /results/serial-driver
cd /data/line
vm_tool mark 3
varn --line 2400,e,7,1 < keys > /results/line-screen 2> /results/line-stderr
echo $? > /results/line-status
vm_tool mark 4
cd /data/alpha
vm_tool mark 5
varn --profile alpha < keys > /results/alpha-screen 2> /results/alpha-stderr
echo $? > /results/alpha-status
vm_tool mark 6
ls -A /run/lock > /results/locks-after
