// How the serial channel reaches a port on the network: the program names
// it with the URL --port gave, and the channel asks for it with its line
// settings whenever it opens it (at the start, and back after a loss).
// Here, outside both rooms, the serial line's settings become RFC 2217's.
#ifndef VARN_SENDER_NETWORK_DIAL_H_
#define VARN_SENDER_NETWORK_DIAL_H_

#include "devices/network/network_url.h"
#include "devices/network/telnet_session.h"
#include "devices/serial/device_string.h"
#include "devices/serial/serial_channel.h"

namespace varn {

// The line as COM-PORT-OPTION sets it.
ComPortSettings ComPortSettingsFor(const SerialSettings& settings);

// Connects to `url` within the program's limits (NetworkLimits).
PortDialer NetworkDialer(NetworkUrl url);

}  // namespace varn

#endif  // VARN_SENDER_NETWORK_DIAL_H_
