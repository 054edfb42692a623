# Messages through a USB serial adapter or board (usb.sh): through its
# by-id link, then with no --port (the program passes over ttyS0-3, slots
# of the 8250 driver with no UART, to take the USB node), then with
# --line 2400,e,7,1, then one 20,000-byte message. Standard input is a file
# of keys: two bytes step one message, ESC after the last. Before them,
# keys from a FIFO (fifo_run). The device end's count before each run is
# in /results/marks.
. /scenarios/usb.sh
present || echo "no $port" > /results/no-link
ls -l /dev/serial/by-id > /results/by-id
varn --list-ports > /results/list-ports 2>&1
echo $? > /results/list-ports-status

run() {  # NAME DIR ARGS...: one run of the program in DIR
  name=$1 dir=$2
  shift 2
  mark "$name"
  (cd "$dir" && timeout 60 varn "$@" < keys > "/results/$name-screen" \
    2> "/results/$name-stderr" 3>&-)
  echo $? > "/results/$name-status"
  ls -A /run/lock > "/results/$name-locks"
}
# Keys from a FIFO, as a script pipes them, with and without --reconnect:
# each message must reach the device after its own two bytes, before the
# next two are written; fifo-single writes one byte a message, so that its
# message waits for the next byte. The device end's count after each step
# is in /results/NAME-after-N.
fifo_run() {  # NAME KEYS ARGS...
  name=$1 keys=$2
  shift 2
  mark "$name"
  mkfifo "/tmp/keys-$name"
  (cd /data/reconnect && timeout 10 varn "$@" --port "$port" < "/tmp/keys-$name" \
    > "/results/$name-screen" 2> "/results/$name-stderr" 3>&-; echo $? > "/results/$name-status") &
  pid=$!
  keys_to "/tmp/keys-$name"
  for n in 1 2; do
    printf "$keys" >&4
    for try in $(seq 10); do [ "$(received)" -ge $((base + 15 * n)) ] && break; done
    received > "/results/$name-after-$n"
  done
  exec 4>&-
  wait $pid
}
fifo_run fifo kk
fifo_run fifo-reconnect kk --reconnect
fifo_run fifo-single k
run by-id /data/serial --port "$port"
run default /data/serial
run line /data/line --line 2400,e,7,1 --port "$port"
run long /data/usb-long --port "$port"
mark end
