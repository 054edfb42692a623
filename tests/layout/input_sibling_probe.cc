// Must not compile: the input room links the core and the ports room only,
// so the serial room's headers are out of its reach.
#include "devices/serial/serial_channel.h"
