#include "sender/await_answer.h"

#include <algorithm>
#include <cstdlib>

#include "devices/core/console.h"
#include "devices/core/escaped_bytes.h"
#include "devices/core/signal_state.h"
#include "devices/core/waiting.h"
#include "sender/wait_for_key.h"

namespace varn {
namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

// Kept out of line so that the stop report names the place of this call.
[[gnu::noinline]] [[noreturn]] void StopProgram(ProgramEnd& end) {
  end.StopProgram(VARN_CALLER());
  std::abort();  // StopProgram never returns
}

}  // namespace

SignAnswer AwaitAnswer(Program& program) {
  SerialChannel& channel = program.serial_channel;
  const int within_ms = program.profile.answer_within_ms.value_or(kDefaultAnswerWithinMs);
  const std::int64_t deadline =
      MonotonicNowNs() + channel.LineTimeLeftNs() + std::int64_t{within_ms} * kNsPerMs;
  if (program.replies) program.replies->HoldLine(deadline);
  SignAnswer answer = program.answers->answer();
  // The message sent, shown while the sign is waited for; before the looks
  // below, as the screen may wait for room, and keys and commands come in.
  program.console.Flush();
  // Keys end the wait; a lone ESC counts only once its delay has passed,
  // which no byte announces, so the wait looks again after it, and once at
  // the start for keys read before it (in the send, or the screen's wait).
  std::int64_t look_again = MonotonicNowNs() + kLoneEscLookNs;
  while (answer == SignAnswer::kNone) {
    AnswerSignalOrLoss(program.end);
    // The wait for a lost port sends the frame again when the loss owed it,
    // and waits for its answer there.
    answer = program.answers->answer();
    if (answer != SignAnswer::kNone) break;
    if (program.console.EscTypedAhead()) StopProgram(program.end);
    if (program.commands) {
      if (std::optional<QueuedCommand> stop = program.commands->TakeStop()) {
        StopAtCommand(program, *stop);
      }
    }
    const std::int64_t now = MonotonicNowNs();
    if (now >= deadline) break;
    if (now >= look_again) look_again = kNoDeadline;
    const WaitOutcome outcome = channel.AwaitReplies(std::min(deadline, look_again));
    if (outcome == WaitOutcome::kInput) look_again = MonotonicNowNs() + kLoneEscLookNs;
    answer = program.answers->answer();
    if (outcome == WaitOutcome::kHungUp && answer == SignAnswer::kNone) {
      AnswerSignalOrLoss(program.end);  // the failure end, or the wait for the port
      answer = program.answers->answer();
      break;
    }
  }
  if (program.replies) program.replies->HoldLine(0);
  return answer;
}

std::string UntakenText(const Profile& profile, SignAnswer last, int tries) {
  const std::string after = " after " + std::to_string(tries) + (tries == 1 ? " try" : " tries");
  if (last == SignAnswer::kNak) return "NAK (" + EscapedBytes(profile.nak) + ")" + after;
  return "no answer" + after;
}

}  // namespace varn
