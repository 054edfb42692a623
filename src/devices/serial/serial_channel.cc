#include "devices/serial/serial_channel.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <utility>

#include "devices/core/error_number.h"
#include "devices/core/escaped_bytes.h"
#include "devices/core/reply_record.h"
#include "devices/core/signal_state.h"
#include "devices/core/waiting.h"
#include "devices/core/write_all.h"
#include "devices/ports/port_checks.h"
#include "devices/ports/port_texts.h"
#include "devices/ports/system_view.h"
#include "devices/serial/device_string.h"
#include "devices/serial/serial_port.h"

namespace varn {
namespace {

// After the queue is empty: the last bytes leave the UART's FIFO and an
// adapter's own buffer.
constexpr std::int64_t kClosePauseNs = 50'000'000;

// The closing bytes go at a signal's end too. After that signal every
// wait is a mere look, so they get one hand-over, which takes them whole
// once what was queued has left; what it leaves (a server that suspends
// the flow) is not waited for, and a further signal stops them.
int closing_signals_seen = 0;
int closing_looks = 0;
int ClosingTermination() {
  const bool first_look = closing_looks++ == 0;
  return first_look && TerminationCount() == closing_signals_seen ? 0 : TerminationSignal();
}

// One line on standard error.
void ExplainLine(const std::string& text) {
  WriteAll(STDERR_FILENO, "varn: " + EscapedBytes(text) + "\n");
}

// Why the port at `path` was not used.
void Explain(const std::string& path, const std::string& why) { ExplainLine(path + ": " + why); }

}  // namespace

SerialChannel::SerialChannel(ProgramEnd& end, const SystemView& view,
                             std::vector<std::string> candidates,
                             std::vector<std::string> lock_folders)
    : end_(end),
      view_(view),
      candidates_(std::move(candidates)),
      lock_folders_(std::move(lock_folders)),
      lock_(view, lock_folders_) {}

SerialChannel::~SerialChannel() = default;

void SerialChannel::NamePort(std::string path) {
  candidates_ = {std::move(path)};
  named_ = true;
}

void SerialChannel::NamePort(std::string name, PortDialer dial) {
  NamePort(std::move(name));
  dial_ = std::move(dial);
  return_ = std::make_unique<PauseReturn>();
}

void SerialChannel::OverrideLine(const SerialSettings& line) { line_given_ = line; }

void SerialChannel::Open(std::string_view device_string, int channel_number) {
  const CallSite site = VARN_CALLER();
  static_cast<void>(channel_number);  // only channel 1 is serial
  if (port_) end_.RaiseFatalError(kFileAlreadyOpen, site);
  std::optional<ErrorNumber> error_number;
  try {
    error_number = OpenAs(device_string);
  } catch (const std::bad_alloc&) {
    error_number = kOutOfMemory;
  }
  if (error_number) {
    lock_.Release();
    end_.RaiseFatalError(*error_number, site);
  }
}

std::optional<ErrorNumber> SerialChannel::OpenAs(std::string_view device_string) {
  std::optional<SerialSettings> settings = ReadDeviceString(device_string);
  if (!settings) return kBadFileName;
  if (line_given_) {
    settings->speed = line_given_->speed;
    settings->parity = line_given_->parity;
    settings->data_bits = line_given_->data_bits;
    settings->stop_bits = line_given_->stop_bits;
  }
  if (settings->port != 1) return kDeviceUnavailable;  // only the first port has candidates
  in_force_ = settings;
  if (dial_) {
    const std::optional<DialedPort> failed = Dial();
    if (!failed) return std::nullopt;
    if (loss_handler_ && !failed->lasting) {
      AwaitFromTheStart(failed->reason);  // not reachable yet
      return std::nullopt;
    }
    Explain(candidates_.front(), failed->reason);
    return failed->error_number;
  }
  const std::optional<ErrorNumber> error_number = Take(candidates_, /*explain=*/true);
  if (error_number && WaitsForMissing()) {
    AwaitFromTheStart();  // not there yet
    return std::nullopt;
  }
  return error_number;
}

void SerialChannel::AwaitFromTheStart(const std::string& reason) {
  // Waited for as for a port that went away.
  lost_ = true;
  loss_handler_(PortLoss{candidates_.front(), false, true, reason});
}

namespace {

struct FirstUsable {
  std::unique_ptr<SerialPort> port;         // open, locked, exclusive, with its lock file
  std::size_t index = 0;                    // of the candidate taken
  std::optional<ErrorNumber> error_number;  // when none was taken
  std::vector<Candidate> looked_at;         // the candidates tried, in order,
  std::vector<CandidateProbe> probes;       // and what their probes said
};

// Probes the candidates in order and takes the first usable one, with a
// UUCP lock file where the lock folder may be written.
FirstUsable TakeFirstUsable(const SystemView& view, const PortChecks& checks,
                            const std::vector<std::string>& candidates, UucpLock& lock,
                            std::vector<CandidateVerdict>& verdicts, const OwnStaleFlag& own_flag) {
  int fd = -1;  // the candidate taken, until the port owns it
  try {
    FirstUsable first;
    PortChoice choice = ChoosePort(candidates.size(), [&](std::size_t i) {
      const Candidate& candidate = first.looked_at.emplace_back(LookAt(view, candidates[i]));
      ProbedCandidate probed = ProbeCandidate(
          candidate,
          [&](CandidateProbe& probe) { CheckBeforeOpening(view, checks, candidate, probe); },
          own_flag);
      if (probed.fd >= 0 && lock.Take(candidate.real_path) == UucpLock::Outcome::kHeld) {
        close(probed.fd);  // another program made its lock file since it was looked for
        probed.fd = -1;
        probed.probe.held_by_lock_file = true;
      }
      fd = probed.fd;
      first.probes.push_back(probed.probe);
      return probed.probe;
    });
    verdicts = std::move(choice.verdicts);
    if (!choice.index) {
      first.error_number = choice.error_number;
      return first;
    }
    first.port = std::make_unique<SerialPort>(fd);
    fd = -1;
    first.index = *choice.index;
    return first;
  } catch (...) {
    if (fd >= 0) close(fd);
    throw;
  }
}

}  // namespace

std::optional<ErrorNumber> SerialChannel::Take(const std::vector<std::string>& candidates,
                                               bool explain) {
  try {
    const SystemView& view = view_;
    view.ClearOutOfDescriptors();  // what counts is this choice's reads
    const PortChecks checks = ChecksFor(view, named_, lock_folders_);
    // The flag this program set on the tty it held stays set after a hangup
    // that left the node in place, as long as the tty lives on (a pty whose
    // other side is open): it is no other program's.
    const dev_t stale = stale_flag_device_;
    const OwnStaleFlag own_flag = [stale](dev_t device) { return stale != 0 && device == stale; };
    FirstUsable first = TakeFirstUsable(view, checks, candidates, lock_, verdicts_, own_flag);
    if (!first.port) {
      if (explain && !WaitsForMissing()) {
        // Each candidate passed over, in the words of the listing, so that
        // the report does not come alone.
        for (std::size_t i = 0; i < first.probes.size(); ++i) {
          Explain(candidates[i], ExplainVerdict(view, checks, first.looked_at[i], first.probes[i]));
        }
        if (!named_) ExplainLine("no serial port to use; see varn --list-ports");
      }
      // Out of descriptors, the checks before the open could not read what
      // they needed; the open itself would have failed the same way.
      return view.out_of_descriptors() ? kTooManyFiles : *first.error_number;
    }
    // The line as the settings say, between DTR and RTS raised.
    const Candidate& taken = first.looked_at[first.index];
    const std::string& path = taken.path;
    const LineSetup setup =
        ConfigurePort(first.port->fd(), *in_force_, IsPseudoTerminal(checks, taken));
    if (setup.error != 0) {
      if (!setup.refused.empty() && explain) Explain(path, setup.refused);
      lock_.Release();
      return kDeviceUnavailable;
    }
    Adopt(std::move(first.port), path, *in_force_);
    held_device_ = taken.node.device;
    stale_flag_device_ = 0;
    return std::nullopt;
  } catch (...) {
    lock_.Release();
    throw;
  }
}

void SerialChannel::Adopt(std::unique_ptr<ChannelPort> port, const std::string& path,
                          const SerialSettings& settings) {
  device_path_ = path;
  bound_ = BoundFor(settings);
  pace_ = {};
  pace_.line_timed = port->PacedByLineRate();
  if (replies_) {
    replies_->set_character_time(bound_.byte_ns);
    port->RecordReplies(replies_);
  }
  port_ = std::move(port);
  return_->Taken();
  Watch();
}

std::optional<DialedPort> SerialChannel::Dial(const std::function<void()>& on_keys) {
  DialedPort dialed = dial_(*in_force_, on_keys);
  if (dialed.signal != 0) end_.EndProgram(128 + dialed.signal);
  if (!dialed.port) return dialed;
  Adopt(std::move(dialed.port), candidates_.front(), *in_force_);
  return std::nullopt;
}

void SerialChannel::Watch() {
  lost_ = false;
  WatchHangup(*this, port_->fd(), port_->WatchedEvents());
}

bool SerialChannel::Gone(short revents) { return port_ && port_->TakeEvents(revents); }

void SerialChannel::Write(std::string_view bytes) { Send(bytes, VARN_CALLER()); }

void SerialChannel::EndLine() { Send("\r", VARN_CALLER()); }

void SerialChannel::Send(std::string_view bytes, CallSite site) {
  if (!port_) end_.RaiseFatalError(kBadFileNameOrNumber, site);
  if (lost_) Answer(site);  // seen by a wait in between
  const SendOutcome outcome = SendBounded(*port_, bytes, bound_, pace_, TerminationSignal);
  if (outcome.kind == SendOutcome::kTerminated) end_.EndProgram(128 + outcome.value);
  if (outcome.kind == SendOutcome::kLineGone) {
    Drop();
    Answer(site);
  }
  // A fast port takes a message without a wait: keys still come in as typed.
  TakeArrivedInput();
}

WaitOutcome SerialChannel::AwaitReplies(std::int64_t deadline_ns) {
  if (!is_open()) return WaitOutcome::kHungUp;
  return WaitForOrKeys(port_->fd(), POLLIN, deadline_ns);
}

std::int64_t SerialChannel::LineTimeLeftNs() {
  if (!is_open()) return 0;
  const std::int64_t now = port_->Now();
  const int queued = port_->Queued();
  return std::int64_t{WaitingBytes(pace_, bound_, now, queued < 0 ? 0 : queued)} * bound_.byte_ns;
}

void SerialChannel::Drop() {
  if (!port_ || lost_) return;
  lost_ = true;
  StopWatchingHangup();
  // Whether bytes had not all left: the driver says, or, once the device
  // is gone and it cannot, the line rate; across the network the line rate
  // always has its say.
  owed_ = OwedAtLoss(pace_, bound_, port_->Now(), port_->Queued());
  bytes_left_ = owed_ > 0;
  loss_reason_ = port_->LossReason();
  lost_for_good_ = port_->LostForGood();
  // A node that stays (a hangup, not an unplug) may keep this program's
  // exclusive-use flag; one made anew is another tty.
  const NodeStatus node = view_.Status(device_path_);
  stale_flag_device_ = node.error == 0 && node.device == held_device_ ? held_device_ : 0;
  // Nothing more can reach the device; a port held open would keep its
  // node, and the replugged device would get another name.
  port_->Abandon();
  lock_.Release();
}

void SerialChannel::Answer(CallSite site) {
  ForgetHangup();
  port_.reset();
  if (!loss_handler_ || lost_for_good_) {
    if (!loss_reason_.empty()) Explain(return_path(), loss_reason_);
    end_.RaiseFatalError(kDeviceUnavailable, site);
  }
  loss_handler_(PortLoss{return_path(), bytes_left_, false, loss_reason_, pace_.handed, owed_});
}

bool SerialChannel::WaitsForMissing() const {
  return named_ && loss_handler_ && verdicts_.size() == 1 &&
         verdicts_.front() == CandidateVerdict::kMissing;
}

const std::string& SerialChannel::return_path() const {
  return named_ ? candidates_.front() : device_path_;
}

void SerialChannel::BeginAwaitingReturn() {
  absence_reason_.clear();
  WakeOn(return_->Begin(return_path()));
}

bool SerialChannel::TryReopen(const std::function<void()>& on_keys) {
  const CallSite site = VARN_CALLER();
  if (!lost_) return true;
  if (!return_->Due()) return false;
  bool held = false;
  if (dial_) {
    const std::optional<DialedPort> failed = Dial(on_keys);
    if (!failed) return true;
    if (failed->lasting) {
      Explain(return_path(), failed->reason);
      end_.RaiseFatalError(failed->error_number, site);
    }
    absence_reason_ = failed->reason;
  } else {
    if (!Take({return_path()}, /*explain=*/false)) return true;
    held = verdicts_.size() == 1 && verdicts_.front() == CandidateVerdict::kHeld;
  }
  WakeOn(return_->Missed(held));
  return false;
}

void SerialChannel::EndAwaitingReturn() {
  StopWakingOn();
  return_->End();
}

void SerialChannel::AnswerLoss() {
  const CallSite site = VARN_CALLER();
  if (lost_) Answer(site);
}

void SerialChannel::CloseAtEnd() {
  EndAwaitingReturn();
  StopWatchingHangup();
  ForgetHangup();
  try {
    // The end may itself come from a signal; only a further one cuts the
    // closing bytes and the drain short.
    const int signals_seen = TerminationCount();
    const auto further_signal = [signals_seen] { return TerminationCount() != signals_seen; };
    if (port_ && !lost_ && !closing_bytes_.empty()) {
      // After a signal a wait for room is a mere look, so what is queued
      // leaves first and the closing bytes need no wait.
      bool clear = true;
      if (TerminationSignal() != 0 && port_->handed_any()) {
        clear =
            DrainBounded(*port_, bound_, pace_, 0, further_signal).kind == DrainOutcome::kDrained;
      }
      closing_signals_seen = signals_seen;
      closing_looks = 0;
      // Whatever comes of it, the close goes on.
      if (clear) {
        static_cast<void>(SendBounded(*port_, closing_bytes_, bound_, pace_, ClosingTermination));
      }
    }
    if (port_ && !lost_ && port_->handed_any()) {
      DrainBounded(*port_, bound_, pace_, kClosePauseNs, further_signal);
    }
  } catch (const std::bad_alloc&) {
    // Out of memory while a server was read: the end goes on without it.
    if (port_) port_->Abandon();
  }
  port_.reset();
  lock_.Release();
}

}  // namespace varn
