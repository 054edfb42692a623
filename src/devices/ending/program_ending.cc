#include "devices/ending/program_ending.h"

#include <time.h>

#include <utility>

#include "devices/ending/error_messages.h"
#include "devices/ending/failure_location.h"

namespace varn {

void ProgramEnding::Attach(Console* console, std::vector<Channel*> channels) {
  console_ = console;
  channels_ = std::move(channels);
}

void ProgramEnding::Enter(int status) {
  if (ending_) throw ProgramExit{status_};
  ending_ = true;
  status_ = status;
}

void ProgramEnding::StopProgram(CallSite site) {
  Enter(0);
  console_->WriteReport(kLineEnd);
  console_->WriteReport(FailureReport(kStopText, FailureLocationText(site)));
  CommonEnd(true);
}

void ProgramEnding::RaiseFatalError(ErrorNumber error_number, CallSite site) {
  Enter(255);
  console_->WriteReport(FailureReport(ErrorText(error_number), FailureLocationText(site)));
  CommonEnd(true);
}

void ProgramEnding::EndProgram(int status) {
  Enter(status);
  CommonEnd(false);
}

void ProgramEnding::CloseAllChannels() {
  for (Channel* channel : channels_) channel->CloseAtEnd();
}

void ProgramEnding::CommonEnd(bool report_written) {
  CloseAllChannels();
  if (report_written && console_->InputIsConsole() && console_->OutputIsConsole()) AnyKeyPause();
  console_->Restore();
  throw ProgramExit{status_};
}

void ProgramEnding::AnyKeyPause() {
  console_->WriteReport(kLineEnd);
  console_->WriteReport(kAnyKeyText);
  // Lets a key that is still bouncing, or the rest of a burst typed just
  // before the end, arrive before the queue is emptied.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(idle_pause_);
  timespec pause = {static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::nanoseconds(idle_pause_ - seconds).count())};
  while (nanosleep(&pause, &pause) != 0) {
  }
  console_->DiscardWaitingKeys();
  while (console_->PollKey().empty()) console_->AwaitKey();
  console_->DiscardWaitingKeys();
  console_->WriteReport(kLineEnd);
}

}  // namespace varn
