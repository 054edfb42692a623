#include "devices/ending/program_ending.h"

#include <string.h>
#include <time.h>

#include <cerrno>
#include <new>
#include <utility>

#include "devices/core/signal_state.h"
#include "devices/ending/error_messages.h"
#include "devices/ending/failure_location.h"

namespace varn {

std::string QuietEndText(int status) {
  if (status == 0) return "end of input";
  if (status > 128) {
    if (const char* name = sigabbrev_np(status - 128)) return std::string("signal SIG") + name;
  }
  return "exit status " + std::to_string(status);
}

void ProgramEnding::Attach(Console* console, std::vector<Channel*> channels) {
  console_ = console;
  channels_ = std::move(channels);
}

void ProgramEnding::Enter(int status) {
  if (ending_) throw ProgramExit{status};
  ending_ = true;
  status_ = status;
}

void ProgramEnding::StopProgram(CallSite site) {
  Enter(0);
  console_->WriteReport(kLineEnd);
  const std::string location = FailureLocationText(site);
  console_->WriteReport(FailureReport(kStopText, location));
  CommonEnd(ReportText(kStopText, location), true);
}

void ProgramEnding::RaiseFatalError(ErrorNumber error_number, CallSite site) {
  Enter(255);
  const std::string location = FailureLocationText(site);
  console_->WriteReport(FailureReport(ErrorText(error_number), location));
  CommonEnd(ReportText(ErrorText(error_number), location), true);
}

void ProgramEnding::EndProgram(int status) {
  Enter(status);
  CommonEnd(QuietEndText(status), false);
}

void ProgramEnding::CloseAllChannels() {
  for (Channel* channel : channels_) channel->CloseAtEnd();
  channels_closed_ = true;
}

namespace {

// Puts the terminal back as Run returns, however the program ended: the
// one place it is restored.
class RestoreAtReturn {
 public:
  explicit RestoreAtReturn(Console* console) : console_(console) {}
  ~RestoreAtReturn() { console_->Restore(); }
  RestoreAtReturn(const RestoreAtReturn&) = delete;
  RestoreAtReturn& operator=(const RestoreAtReturn&) = delete;

 private:
  Console* console_;
};

}  // namespace

int ProgramEnding::Run(const std::function<void()>& body) {
  const CallSite site = VARN_CALLER();
  const RestoreAtReturn restore(console_);
  ErrorNumber failure = kUnprintableError;
  try {
    body();
    EndProgram(0);
  } catch (const ProgramExit& exit) {
    return exit.status;
  } catch (const std::bad_alloc&) {
    failure = kOutOfMemory;
  } catch (...) {
  }
  // Something else was thrown: by the program, which then ends as a
  // failure does, or by its ending (or that failure's), which is cut short
  // with the channels and the terminal still put right.
  if (!ending_) {
    try {
      RaiseFatalError(failure, site);
    } catch (const ProgramExit& exit) {
      return exit.status;
    } catch (...) {
    }
  }
  if (!channels_closed_) CloseAllChannels();
  return status_;
}

void ProgramEnding::CommonEnd(std::string_view how, bool report_written) {
  CloseAllChannels();
  if (watcher_ != nullptr) watcher_->ProgramEnds(status_, how);
  if (report_written && console_->InputIsConsole() && console_->OutputIsConsole()) AnyKeyPause();
  throw ProgramExit{status_};
}

void ProgramEnding::AnyKeyPause() {
  EndIfTerminated(*this);  // a signal during the drain: no pause
  console_->WriteReport(kLineEnd);
  console_->WriteReport(kAnyKeyText);
  // Lets a key that is still bouncing, or the rest of a burst typed just
  // before the end, arrive before the queue is emptied: a sleep, not a wait
  // that takes keys. A termination signal cuts it short.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(idle_pause_);
  timespec pause = {static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::nanoseconds(idle_pause_ - seconds).count())};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause) == EINTR && TerminationSignal() == 0) {
  }
  console_->DiscardWaitingKeys();
  while (console_->PollKey().empty()) console_->AwaitKey();
  console_->DiscardWaitingKeys();
  console_->WriteReport(kLineEnd);
}

}  // namespace varn
