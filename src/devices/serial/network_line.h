// A port on the network behind the serial channel: the channel's settings
// turned into RFC 2217's, and the connection's calls as a channel port's.
#ifndef VARN_DEVICES_SERIAL_NETWORK_LINE_H_
#define VARN_DEVICES_SERIAL_NETWORK_LINE_H_

#include <memory>

#include "devices/network/network_port.h"
#include "devices/network/telnet_session.h"
#include "devices/serial/device_string.h"
#include "devices/serial/serial_line.h"

namespace varn {

// The line as COM-PORT-OPTION sets it.
ComPortSettings ComPortSettingsFor(const SerialSettings& settings);

class NetworkLine : public ChannelPort {
 public:
  explicit NetworkLine(std::unique_ptr<NetworkPort> port) : port_(std::move(port)) {}
  ~NetworkLine() override { port_->Close(); }

  int Queued() override { return port_->Queued(); }
  long Hand(const std::uint8_t* bytes, std::size_t size) override {
    return port_->Hand(bytes, size);
  }
  int Pause(std::int64_t ns) override { return port_->Pause(ns); }
  int AwaitRoom(std::int64_t ns) override { return port_->AwaitRoom(ns); }
  int Sleep(std::int64_t ns) override { return port_->Sleep(ns); }
  std::int64_t Now() override;
  void Discard() override { port_->Discard(); }

  int fd() const override { return port_->watch_fd(); }
  short WatchedEvents() const override;
  bool TakeEvents(short revents) override;
  bool PacedByLineRate() const override { return true; }
  void RecordReplies(ReplyRecord* record) override { port_->RecordReplies(record); }
  std::string LossReason() override { return port_->LossReason(); }
  bool LostForGood() const override { return port_->refused(); }
  bool handed_any() const override { return port_->handed_any(); }
  void Abandon() override { port_->Abandon(); }

 private:
  std::unique_ptr<NetworkPort> port_;
};

}  // namespace varn

#endif  // VARN_DEVICES_SERIAL_NETWORK_LINE_H_
