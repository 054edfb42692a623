# A USB adapter or board (usb.sh) unplugged while the program runs, without
# --reconnect. At a prompt: after the first message the device goes away;
# the failure report must come without a key, the port be let go at once
# (replugged, the device gets the same node while the program still waits
# for its last key), then a key ends it. Mid-message: the device goes away
# once it has taken 3,000 bytes of a 20,000-byte message.
. /scenarios/usb.sh
present || echo "no $port" > /results/no-link
refused && return 0

cd /data/serial
mark prompt
on_pty prompt --port "$port"
printf k >&4
wait_received 15
vm_tool waitfor /results/prompt-screen "Device unavailable" 5000 > /results/prompt-reported &
reported=$!
vm_tool now > /results/prompt-unplugged
unplug
wait $reported
kill -0 $program && echo running > /results/prompt-running-after-report
ls -l /proc/$program/fd > /results/prompt-fds 2>&1
absent
replug
present
readlink "$port" > /results/prompt-node-after
kill -0 $program && echo running > /results/prompt-running-after-replug
ls -A /run/lock > /results/prompt-locks-at-pause
end_after_report prompt

cd /data/usb-long
mark long
on_pty long --port "$port"
vm_tool waitfor /results/long-screen "Device unavailable" 10000 > /results/long-reported &
reported=$!
printf k >&4
unplug_after 3000
unplugged_at > /results/long-unplugged
wait $reported
end_after_report long
mark long-end
