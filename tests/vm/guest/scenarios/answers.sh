# A sign that answers, on COM1: the host reads each frame the UART sends and
# answers into the UART's receive side (ACK, NACK then ACK, nothing), as
# the panel profile waits for. Standard input is a file of keys: two bytes
# step one message, ESC after the last one. Markers 1-2 frame the run.
cd /data/answers
vm_tool mark 1
varn --profile panel.profile --log /results/log --log-replies < keys > /results/screen \
  2> /results/stderr
echo $? > /results/status
vm_tool mark 2
