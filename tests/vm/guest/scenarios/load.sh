# One 20,000-byte message while the host drains COM1 at 960 bytes a second.
# vm_tool samples the echo (standard output, a file), the bytes the
# program has written and the driver's transmit count every 25 ms. ESC goes in once half the message is echoed;
# markers: 1 the first key, 2 ESC, 3 the program's end.
cd /data/load
mkfifo /tmp/keys
varn < /tmp/keys > /results/screen 2> /results/stderr &
program=$!
vm_tool sample $program /results/screen /results/samples /tmp/stop 25 &
sampler=$!
exec 4> /tmp/keys
vm_tool mark 1
printf kk >&4
esc_at=$(cat esc_at)
while [ "$(stat -c %s /results/screen)" -lt "$esc_at" ]; do usleep 20000; done
cat /proc/tty/driver/serial > /results/at-esc
ls -A /run/lock > /results/locks-during
printf '\033' >&4
vm_tool mark 2
wait $program
echo $? > /results/status
vm_tool mark 3
ls -A /run/lock > /results/locks-after
exec 4>&-
touch /tmp/stop
wait $sampler
