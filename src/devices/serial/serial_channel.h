// Channel 1: the first serial port, written to and never read.
#ifndef VARN_DEVICES_SERIAL_SERIAL_CHANNEL_H_
#define VARN_DEVICES_SERIAL_SERIAL_CHANNEL_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/core/program_end.h"
#include "devices/serial/serial_port_choice.h"
#include "devices/serial/transmit_bound.h"

namespace varn {

class SerialPort;

class SerialChannel : public Channel {
 public:
  // `candidates` are the device nodes that may stand for the first serial
  // port, tried in order.
  explicit SerialChannel(ProgramEnd& end,
                         std::vector<std::string> candidates = DefaultSerialCandidates());
  ~SerialChannel() override;
  SerialChannel(const SerialChannel&) = delete;
  SerialChannel& operator=(const SerialChannel&) = delete;

  // Takes the first usable candidate and sets the line up as
  // `device_string` says. Fails with "Bad file name" for a string it cannot
  // read, "Out of memory", "Permission denied" when no candidate is usable
  // and one was refused for lack of permission, else "Device unavailable".
  [[gnu::noinline]] void Open(std::string_view device_string, int channel_number);
  // Queues `bytes` unchanged and returns; waits only while the transmit
  // queue is full. A port that has gone away: "Device unavailable".
  [[gnu::noinline]] void Write(std::string_view bytes);
  // The line end: the single byte 13.
  [[gnu::noinline]] void EndLine();
  // Sends everything queued, then drops DTR and RTS and gives the port up.
  void CloseAtEnd() override;

  bool is_open() const { return port_ != nullptr; }
  const std::string& device_path() const { return device_path_; }
  // What was found at each candidate tried by the last Open.
  const std::vector<CandidateVerdict>& verdicts() const { return verdicts_; }

 private:
  void Send(std::string_view bytes, CallSite site);

  ProgramEnd& end_;
  std::vector<std::string> candidates_;
  std::unique_ptr<SerialPort> port_;
  TransmitBound bound_;
  std::string device_path_;
  std::vector<CandidateVerdict> verdicts_;
};

}  // namespace varn

#endif  // VARN_DEVICES_SERIAL_SERIAL_CHANNEL_H_
