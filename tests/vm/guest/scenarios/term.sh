# SIGTERM half way through a 20,000-byte message while the host drains COM1
# at 960 bytes a second: the program hands over nothing more, the bytes
# already handed over (at most its 512-byte bound) go out, and it ends.
# Markers: 1 the first key, 2 SIGTERM, 3 the program's end.
cd /data/load
mkfifo /tmp/keys
varn < /tmp/keys > /results/screen 2> /results/stderr &
program=$!
keys_to /tmp/keys
vm_tool mark 1
printf kk >&4
while [ "$(stat -c %s /results/screen)" -lt 10000 ]; do usleep 20000; done
cat /proc/tty/driver/serial > /results/at-signal
vm_tool signal 2 $program 15
wait $program
echo $? > /results/status
vm_tool mark 3
exec 4>&-
