# A device that stops taking bytes: the host never reads COM1, so once
# COM1's socket is full the UART stays busy and the driver's queue
# never falls. A 12,000-byte message is held up on it; then SIGTERM, whose
# drain waits 5 s for a byte to leave and then discards the rest; in a
# second run a further SIGTERM during that drain ends the program at once.
# Markers: 1 the first run's key, 2 its SIGTERM, 3 its end; 4 the second
# run's key, 5 its first SIGTERM, 6 its second, 7 its end.
cd /data/stall

# Runs the program once: $1 its name, $2 the first marker, $3 the signals.
run_once() {
  mkfifo /tmp/keys-$1
  varn < /tmp/keys-$1 > /results/screen-$1 2> /results/stderr-$1 &
  program=$!
  keys_to /tmp/keys-$1
  vm_tool mark $2
  printf kk >&4
  # Held up: part of the message echoed, and the echo no longer growing
  # (for at most 20 s: a program that never got there fails the checks).
  last=-1
  for try in $(seq 40); do
    size=$(stat -c %s /results/screen-$1)
    [ "$size" -ge 400 ] && [ "$size" = "$last" ] && break
    last=$size
    usleep 500000
  done
  cat /proc/tty/driver/serial > /results/held-$1
  mark=$(($2 + 1))
  vm_tool mark $mark
  kill -TERM $program
  if [ "$3" = 2 ]; then
    sleep 1
    mark=$((mark + 1))
    vm_tool mark $mark
    kill -TERM $program
  fi
  wait $program
  echo $? > /results/status-$1
  vm_tool mark $((mark + 1))
  exec 4>&-
  ls -A /run/lock > /results/locks-$1
}

run_once one 1 1
run_once two 4 2
