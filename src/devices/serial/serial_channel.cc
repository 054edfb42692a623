#include "devices/serial/serial_channel.h"

#include <unistd.h>

#include <new>
#include <optional>
#include <utility>

#include "devices/core/error_number.h"
#include "devices/core/signal_state.h"
#include "devices/serial/device_string.h"
#include "devices/serial/serial_port.h"

namespace varn {
namespace {

// After the queue is empty: the last bytes leave the UART's FIFO and an
// adapter's own buffer.
constexpr std::int64_t kClosePauseNs = 50'000'000;

}  // namespace

SerialChannel::SerialChannel(ProgramEnd& end, std::vector<std::string> candidates)
    : end_(end), candidates_(std::move(candidates)) {}

SerialChannel::~SerialChannel() = default;

void SerialChannel::Open(std::string_view device_string, int channel_number) {
  const CallSite site = VARN_CALLER();
  static_cast<void>(channel_number);  // only channel 1 is serial
  if (port_) end_.RaiseFatalError(kFileAlreadyOpen, site);
  std::optional<ErrorNumber> error_number;
  int fd = -1;  // the candidate taken, until the port owns it
  try {
    std::optional<SerialSettings> settings = ReadDeviceString(device_string);
    if (!settings) {
      error_number = kBadFileName;
    } else if (settings->port != 1) {
      error_number = kDeviceUnavailable;  // only the first port has candidates
    } else {
      const std::vector<dev_t> consoles = SystemConsoleDevices();
      PortChoice choice = ChoosePort(candidates_.size(), [&](std::size_t i) {
        ProbedCandidate probed = ProbeCandidate(candidates_[i], consoles);
        fd = probed.fd;
        return probed.probe;
      });
      verdicts_ = std::move(choice.verdicts);
      if (!choice.index) {
        error_number = *choice.error_number;
      } else {
        auto port = std::make_unique<SerialPort>(fd);
        fd = -1;
        device_path_ = candidates_[*choice.index];
        if (ConfigurePort(port->fd(), *settings) != 0) {
          error_number = kDeviceUnavailable;
        } else {
          bound_ = BoundFor(*settings);
          port_ = std::move(port);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    if (fd >= 0) close(fd);
    error_number = kOutOfMemory;
  }
  if (error_number) end_.RaiseFatalError(*error_number, site);
}

void SerialChannel::Write(std::string_view bytes) { Send(bytes, VARN_CALLER()); }

void SerialChannel::EndLine() { Send("\r", VARN_CALLER()); }

void SerialChannel::Send(std::string_view bytes, CallSite site) {
  if (!port_) end_.RaiseFatalError(kBadFileNameOrNumber, site);
  const SendOutcome outcome = SendBounded(*port_, bytes, bound_, TerminationSignal);
  if (outcome.kind == SendOutcome::kTerminated) end_.EndProgram(128 + outcome.value);
  if (outcome.kind == SendOutcome::kLineGone) {
    // Nothing more can reach the device; the end's drain must not wait for it.
    port_.reset();
    end_.RaiseFatalError(kDeviceUnavailable, site);
  }
}

void SerialChannel::CloseAtEnd() {
  if (!port_) return;
  if (port_->handed_any()) {
    // The end may itself come from a signal; only a further one cuts the
    // drain short.
    const int signals_seen = TerminationCount();
    DrainBounded(*port_, bound_, kClosePauseNs,
                 [signals_seen] { return TerminationCount() != signals_seen; });
  }
  port_.reset();
}

}  // namespace varn
