# COM1 as the kernel's serial console (console=ttyS0 on the kernel command
# line, before console=hvc0): the program must pass over it and, with no
# other port, end with "Device unavailable", writing nothing to it.
varn --list-ports > /results/list-ports 2>&1
echo $? > /results/list-ports-status
cd /data/serial
varn < keys > /results/screen 2>&1
echo $? > /results/status
