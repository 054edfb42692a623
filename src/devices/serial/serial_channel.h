// Channel 1: the first serial port, written to, and read only for the
// reply record. Open takes the first usable candidate (devices/ports), sets
// up its line and watches it for a hangup in every wait; Write hands bytes
// over within the transmit bound; a lost port is dropped at once and
// answered at the next step.
#ifndef VARN_DEVICES_SERIAL_SERIAL_CHANNEL_H_
#define VARN_DEVICES_SERIAL_SERIAL_CHANNEL_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/core/error_number.h"
#include "devices/core/program_end.h"
#include "devices/core/serial_line.h"
#include "devices/core/waiting.h"
#include "devices/ports/serial_port_choice.h"
#include "devices/ports/uucp_lock.h"
#include "devices/serial/device_string.h"
#include "devices/serial/port_return.h"
#include "devices/serial/transmit_bound.h"

namespace varn {

class ReplyRecord;

// A port gone away, as the program is told of it.
struct PortLoss {
  std::string path;         // the path waited for: --port as given, else the one taken
  bool bytes_left = false;  // bytes handed over had not all left the driver
  bool at_start = false;    // a named port not there when the program started
  std::string reason;       // why, when more is known (a port on the network)
  // The bytes handed to the port lost (as SerialChannel::handed counted
  // them), and how many of the last of them had not left.
  std::int64_t handed = 0;
  std::int64_t owed = 0;
};

// What the program does about a lost port in place of the failure end: wait
// for it (BeginAwaitingReturn ... TryReopen ... EndAwaitingReturn), or end.
using LossHandler = std::function<void(const PortLoss& loss)>;

// A port reached by connecting to it rather than by a path (a port on the
// network): whoever names it knows how to reach it, so that this room
// needs nothing of that. It is asked for with the line's settings; the
// outcome of one attempt.
struct DialedPort {
  std::unique_ptr<ChannelPort> port;              // null on failure
  ErrorNumber error_number = kDeviceUnavailable;  // the failure to report
  std::string reason;                             // one line for standard error
  bool lasting = false;                           // trying again will not help
  int signal = 0;                                 // a termination signal ended the attempt
};
// `on_keys` is called whenever keys came while it waits; it may end the
// program.
using PortDialer =
    std::function<DialedPort(const SerialSettings& line, const std::function<void()>& on_keys)>;

class SerialChannel : public Channel, private WatchedPort {
 public:
  // `view` is the system the ports are chosen in and locked through;
  // `candidates` are the device nodes that may stand for the first serial
  // port, tried in order; `lock_folders` where UUCP lock files are looked
  // for and made.
  SerialChannel(ProgramEnd& end, const SystemView& view,
                std::vector<std::string> candidates = DefaultSerialCandidates(),
                std::vector<std::string> lock_folders = DefaultLockFolders());
  ~SerialChannel() override;
  SerialChannel(const SerialChannel&) = delete;
  SerialChannel& operator=(const SerialChannel&) = delete;

  // The port the user named, tried alone in place of the candidates, and
  // refused as the system console only when it is known to be.
  void NamePort(std::string path);
  // A port the user named that is reached through `dial` (a port on the
  // network, rfc2217://HOST:PORT or socket://HOST:PORT: `name`).
  void NamePort(std::string name, PortDialer dial);
  // Line settings that take the place of the device string's speed,
  // parity, data bits and stop bits.
  void OverrideLine(const SerialSettings& line);
  // In place of the failure end when the port goes away, and when a named
  // port is missing at the open; without one the program ends. A port on
  // the network is tried again after a growing pause (PauseReturn), also
  // when its server cannot be reached at the open, but not when it refuses
  // what the line needs.
  void set_loss_handler(LossHandler handler) { loss_handler_ = std::move(handler); }
  // What the device sends back is read in every wait into `record`, on
  // every port taken from now on (a reopened one too), with the quiet gap
  // of its line; without it nothing is read.
  void RecordReplies(ReplyRecord* record) { replies_ = record; }

  // The wait for a lost port to come back: from BeginAwaitingReturn on,
  // every wait for keys also ends when the port may be back (as the
  // PortReturn chosen when it was named says); TryReopen looks, and takes
  // it again with the same line settings and locks when it is there.
  // `on_keys` is called whenever keys came during a reopen that waits (a
  // connect across the network); it may end the program.
  void BeginAwaitingReturn();
  // A server that refuses what the line needs ends the program as at the
  // start: trying again will not help.
  bool TryReopen(const std::function<void()>& on_keys = {});
  void EndAwaitingReturn();
  const std::string& return_path() const;
  // Why the last TryReopen of a port on the network failed, in words.
  const std::string& absence_reason() const { return absence_reason_; }

  // Takes the first usable candidate, with a UUCP lock file where the lock
  // folder may be written, and sets the line up as `device_string` says.
  // Fails with "Bad file name" for a string it cannot read, "Out of
  // memory", "Too many files" when out of descriptors, "Permission denied"
  // when no candidate is usable and one was refused for lack of
  // permission, else "Device unavailable". Each candidate passed over, or a
  // setting the port does not take, is explained in one line on standard
  // error before the report, in the words of the port listing. A port on
  // the network: "Device unavailable" for a name that does not resolve, a
  // refused connection or a server that refuses what the line needs;
  // "Device timeout" when it does not answer within the connect limit
  // (the dialer's); each with its reason on standard error.
  [[gnu::noinline]] void Open(std::string_view device_string, int channel_number);
  // Queues `bytes` unchanged and returns; waits only while the transmit
  // queue is full. A port that has gone away: "Device unavailable".
  // The port's hangup is watched in every wait of the program: the port
  // is closed and its lock file removed at once, and the program ends
  // with "Device unavailable" at the next step.
  [[gnu::noinline]] void Write(std::string_view bytes);
  // Waits until the port has bytes to read (they go to the reply record,
  // as in every wait), until keys come (kInput), until `deadline_ns`, or
  // until the port is gone. At once when no port is open.
  WaitOutcome AwaitReplies(std::int64_t deadline_ns);
  // How long what was handed over still takes on the line.
  std::int64_t LineTimeLeftNs();
  // The line end: the single byte 13.
  [[gnu::noinline]] void EndLine();
  // Bytes handed over once at the close, before the drain, while the port
  // is still there and no signal ends the program (a profile's exit frame).
  void set_closing_bytes(std::string bytes) { closing_bytes_ = std::move(bytes); }
  // Sends everything queued, then drops DTR and RTS, gives the port up and
  // removes the lock file.
  void CloseAtEnd() override;

  bool is_open() const { return port_ != nullptr && !lost_; }
  // The bytes handed to the port since it was opened (or opened again), and
  // the most a loss can find owed of them: the transmit bound twice (a
  // full queue and one more hand-over).
  std::int64_t handed() const { return pace_.handed; }
  std::int64_t most_owed() const { return 2 * static_cast<std::int64_t>(bound_.queue_limit); }
  const std::string& device_path() const { return device_path_; }
  // A stale lock file of the port taken that could not be removed, so that
  // the port has no lock file of this program's.
  const std::optional<StaleLockFile>& stale_lock_kept() const { return lock_.stale_kept(); }
  // What was found at each candidate tried by the last Open.
  const std::vector<CandidateVerdict>& verdicts() const { return verdicts_; }

 private:
  void Send(std::string_view bytes, CallSite site);
  // Open's steps; the error to report.
  std::optional<ErrorNumber> OpenAs(std::string_view device_string);
  // A port named at the start that is not there yet, handed to the loss
  // handler.
  void AwaitFromTheStart(const std::string& reason = "");
  // Takes the first usable one of `candidates` as the port, then sets up
  // its line; the error when none. `explain` writes why each was passed
  // over. The reopen of a lost port takes the same steps.
  std::optional<ErrorNumber> Take(const std::vector<std::string>& candidates, bool explain);
  // From here on `port` is the channel's, known by `path`.
  void Adopt(std::unique_ptr<ChannelPort> port, const std::string& path,
             const SerialSettings& settings);
  // A named port that is missing, with a handler that waits for it.
  bool WaitsForMissing() const;
  // Reaches the named port through dial_ with the settings in force;
  // nothing, or the failed attempt.
  std::optional<DialedPort> Dial(const std::function<void()>& on_keys = {});
  // From a successful open on: the port's hangup watched in every wait.
  void Watch();
  // As a watched port: the port's own judgement of the events polled.
  bool Gone(short revents) override;
  // The port went away: closes it and gives up its locks, now.
  void Drop() override;
  // What the program does about a port that went away: the loss handler,
  // or the failure end.
  void Answer(CallSite site);
  [[gnu::noinline]] void AnswerLoss() override;

  ProgramEnd& end_;
  const SystemView& view_;
  std::vector<std::string> candidates_;
  bool named_ = false;
  PortDialer dial_;  // a port reached by connecting; none: a path
  std::unique_ptr<PortReturn> return_ = std::make_unique<PathReturn>();
  // The line settings given in place of the device string's (from --line
  // or a profile), and those in force, which the port was set up with.
  std::optional<SerialSettings> line_given_;
  std::optional<SerialSettings> in_force_;
  std::vector<std::string> lock_folders_;
  UucpLock lock_;  // before port_: given back after the port is closed
  std::unique_ptr<ChannelPort> port_;
  TransmitBound bound_;
  LinePace pace_;
  bool lost_ = false;
  bool bytes_left_ = false;
  std::int64_t owed_ = 0;    // of the bytes handed over, not left at the loss
  std::string loss_reason_;  // the port's, when it went
  bool lost_for_good_ = false;
  std::string absence_reason_;
  LossHandler loss_handler_;
  ReplyRecord* replies_ = nullptr;
  dev_t held_device_ = 0;        // the device of the tty taken last
  dev_t stale_flag_device_ = 0;  // lost with its node in place: its flag is ours
  std::string device_path_;
  std::vector<CandidateVerdict> verdicts_;
  std::string closing_bytes_;
};

}  // namespace varn

#endif  // VARN_DEVICES_SERIAL_SERIAL_CHANNEL_H_
