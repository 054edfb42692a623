# --reconnect on a USB adapter or board (usb.sh). At a prompt: unplugged
# after the first message, the program waits (CPU sampled, a key typed
# meanwhile must be dropped), replugged it goes on with the next key.
# Mid-message: unplugged once the device has taken 3,000 bytes of a
# 7,000-byte message, replugged, the message must come again whole, then
# the next key sends the next one. ESC while it waits: the stop report.
# Absent at start: the program waits for the port to appear. Each run has
# its send log; the device end's count before each is in /results/marks.
. /scenarios/usb.sh
present || echo "no $port" > /results/no-link
if ! varn --reconnect --version > /dev/null 2> /results/probe-stderr; then
  return 0
fi
echo yes > /results/has-reconnect
refused && return 0
waiting="Waiting for $port"      # the start of the line, on one row

# start NAME DIR: the program with --reconnect on $port in DIR, on a
# terminal (on_pty).
start() {
  name=$1
  cd "$2"
  on_pty "$name" --reconnect --log "/results/$name-log" --port "$port"
}
# finish NAME: ESC, a key after the stop report, then the status and the
# lock folder.
finish() {
  printf '\033' >&4
  end_after_report "$1"
}
# away NAME: after an unplug, the waiting line, the CPU while waiting, the
# program's descriptors.
away() {
  vm_tool waitfor "/results/$1-screen" "$waiting" 5000 > "/results/$1-waiting"
  absent
  vm_tool cpu $program 1000 > "/results/$1-cpu"
  ls -l /proc/$program/fd > "/results/$1-fds" 2>&1
}
# back NAME: replugged, until the program holds the node again (the time
# in /results/NAME-reopened).
back() {
  replug
  present
  vm_tool holds $program "${node#/dev/}" 5000 > "/results/$1-reopened"
}

# At a prompt.
mark prompt
start prompt /data/reconnect
printf k >&4
wait_received 15
unplug
away prompt
printf x >&4                    # dropped while it waits
usleep 300000
mark prompt-replug
back prompt
mark prompt-back
printf k >&4
vm_tool waitfor /results/prompt-screen "Second message" 5000 > /dev/null
finish prompt

# Mid-message.
mark long
start long /data/usb-reconnect-long
printf k >&4
unplug_after 3000
away long
mark long-replug
back long
wait_received 7002
printf k >&4
vm_tool waitfor /results/long-screen "After the long one" 5000 > /dev/null
finish long

# ESC while waiting.
mark esc
start esc /data/reconnect
printf k >&4
wait_received 15
unplug
away esc
finish esc
replug
present

# Absent at start.
unplug
absent
mark absent
start absent /data/reconnect
vm_tool waitfor /results/absent-screen "$waiting" 5000 > /results/absent-waiting
vm_tool cpu $program 1000 > /results/absent-cpu
back absent
vm_tool waitfor /results/absent-screen "Hit <ANY KEY> to index through messages" 5000 > /dev/null
printf k >&4
vm_tool waitfor /results/absent-screen "First message" 5000 > /dev/null
finish absent
mark end
