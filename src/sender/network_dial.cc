/*
 * Opens a network port for the serial channel: the returned function converts the line settings,
 * connects, and hands on the port or the failure.
 */
#include "sender/network_dial.h"

#include <utility>

#include "devices/network/network_port.h"

namespace varn {

ComPortSettings ComPortSettingsFor(const SerialSettings& settings) {
  return {static_cast<std::uint32_t>(settings.speed), static_cast<std::uint8_t>(settings.data_bits),
          settings.parity, static_cast<std::uint8_t>(settings.stop_bits)};
}

PortDialer NetworkDialer(NetworkUrl url) {
  // The URL moves into the lambda, so calls made after NetworkDialer returns still have it.
  return [url = std::move(url)](const SerialSettings& line, const std::function<void()>& on_keys) {
    NetworkPort::Connection connection =
        NetworkPort::Connect(url, ComPortSettingsFor(line), NetworkLimits{}, on_keys);
    return DialedPort{std::move(connection.port), connection.error_number,
                      std::move(connection.reason), connection.lasting, connection.signal};
  };
}

}  // namespace varn
