# The program on tty1 (vgacon, 80 x 25) with TERM=linux and the LANG and
# message folder the kernel command line names (varn.lang=, varn.data=), in its own
# foreground process group of a session that outlives it. The host presses
# keys through QEMU's keyboard and reads the cells through this loop:
#   vcsa          answers "vcsa HEX", the whole of /dev/vcsa1
#   scribble      writes a Z to tty1 at row 25, column 80, behind the
#                 program's back
#   keywait       answers "keywait TIME" once the program waits for a key
#                 alone, as in its final key pause once the keys before
#                 it are discarded ("keywait" alone after 10 s without)
#   ended         answers "ended" once the program has ended (the session
#                 has its status), at most 10 s later
#   finish        waits for the session to end; the results follow
data=$(sed -n 's/.*varn\.data=\([^ ]*\).*/\1/p' /proc/cmdline)
cd "/data/${data:-console}"
lang=$(sed -n 's/.*varn\.lang=\([^ ]*\).*/\1/p' /proc/cmdline)
vm_tool session /dev/tty1 /results env TERM=linux "LANG=$lang" varn &
session=$!
echo started
while read -r command; do
  case $command in
    vcsa)
      printf 'vcsa '
      od -An -v -tx1 /dev/vcsa1 | tr -d ' \n'
      echo
      ;;
    scribble)
      printf '\033[25;80HZ' > /dev/tty1
      echo scribbled
      ;;
    keywait)
      echo "keywait $(vm_tool keywait "$(pidof varn)" 10000)"
      ;;
    ended)
      tries=0
      while [ ! -e /results/status ] && [ $tries -lt 1000 ]; do
        usleep 10000
        tries=$((tries + 1))
      done
      echo ended
      ;;
    finish)
      wait $session
      break
      ;;
  esac
done
