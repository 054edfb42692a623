# A 20,000-byte message while the host drains COM1 at 960 bytes a second.
# vm_tool samples the echo (standard output, a file), the bytes the
# program has written and the driver's transmit count every 25 ms.
# First run: ESC goes in once half the message is echoed; markers 1 the
# first key, 2 ESC, 3 the program's end. Second run: SIGTERM while the
# port's queue is full (the program waits for room), the program held
# still (SIGSTOP) while its counts are read; markers 4, 5 and 6.
cd /data/load
esc_at=$(cat esc_at)
term_at=$(cat term_at)
echoed() { stat -c %s "$1"; }

mkfifo /tmp/keys
varn < /tmp/keys > /results/screen 2> /results/stderr &
program=$!
vm_tool sample $program /results/screen /results/samples /tmp/stop 25 &
sampler=$!
keys_to /tmp/keys
vm_tool mark 1
printf kk >&4
while [ "$(echoed /results/screen)" -lt "$esc_at" ]; do usleep 20000; done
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

# terminated NAME MIN MAX MARK: a run ended by SIGTERM once a few thousand
# bytes are echoed, at a moment when MIN to MAX bytes wait in the port's
# queue; markers MARK (the first key), MARK+1 (SIGTERM) and MARK+2 (the end).
terminated() {
  tx0=$(sed -n 's/^0:.* tx:\([0-9]*\).*/\1/p' /proc/tty/driver/serial)
  mkfifo /tmp/keys-$1
  varn < /tmp/keys-$1 > /results/$1-screen 2> /results/$1-stderr &
  program=$!
  keys_to /tmp/keys-$1
  vm_tool mark $4
  printf kk >&4
  while [ "$(echoed /results/$1-screen)" -lt "$term_at" ]; do usleep 20000; done
  vm_tool counts $program /results/$1-screen "$tx0" $2 $3 > /results/$1-counts
  vm_tool mark $(($4 + 1))
  kill -TERM $program
  kill -CONT $program
  wait $program
  echo $? > /results/$1-status
  vm_tool mark $(($4 + 2))
  exec 4>&-
}
terminated full 400 100000 4
