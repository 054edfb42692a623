# The alpha profile's frame of a 2,000-byte text while the host drains
# COM1 at 960 bytes a second (7E1 at 9600 baud: ten bits a byte, as 8N1).
# Standard input is a file of keys: two bytes step the message, then ESC.
cd /data/alpha-load
varn --profile alpha < keys > /results/screen 2> /results/stderr
echo $? > /results/status
