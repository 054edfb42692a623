// The sign's answer found in what the port reads after a frame.
#include "sender/answer_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sender/await_answer.h"
#include "sender/log_lines.h"

namespace varn {
namespace {

struct Case {
  const char* what;
  std::string ack, nak, sent;
  std::vector<std::string> pieces;
  SignAnswer found;
};

TEST(AnswerMatcherTest, FindsTheAnswerAsItComes) {
  const std::string frame = "<ID01>HELLO36<E>";
  const Case cases[] = {
      {"alone", "\x06", "\x15", frame, {"\x06"}, SignAnswer::kAck},
      {"a nak", "\x06", "\x15", frame, {"\x15"}, SignAnswer::kNak},
      {"in pieces", "ACK", "NACK", frame, {"A", "C", "K"}, SignAnswer::kAck},
      {"nak ends in ack", "ACK", "NACK", frame, {"NA", "CK"}, SignAnswer::kNak},
      {"noise first", "ACK", "NACK", frame, {"\xff\x00zz", "ACK"}, SignAnswer::kAck},
      {"after the echo", "ACK", "NACK", "sayACKnow", {"sayACK", "now", "ACK"}, SignAnswer::kAck},
      {"only the echo", "ACK", "NACK", "sayACKnow", {"sayACKnow"}, SignAnswer::kNone},
      {"echo cut short", "ACK", "NACK", "sayACKnow", {"saX", "ACK"}, SignAnswer::kAck},
      {"the first holds", "\x06", "\x15", frame, {"\x15\x06"}, SignAnswer::kNak},
      {"nothing", "\x06", "\x15", frame, {"", "abc"}, SignAnswer::kNone},
      {"no nak pattern", "\x06", "", frame, {"\x15", "\x06"}, SignAnswer::kAck},
      {"no patterns", "", "", frame, {"\x06"}, SignAnswer::kNone},
  };
  for (const Case& c : cases) {
    AnswerMatcher matcher(c.ack, c.nak);
    matcher.Begin(c.sent);
    matcher.Sent(c.sent);
    for (const std::string& piece : c.pieces) matcher.Take(piece);
    EXPECT_EQ(matcher.answer(), c.found) << c.what;
  }
}

// Until the frame has been handed over whole, an answer is a late one to
// the frame before; the echo is followed across.
TEST(AnswerMatcherTest, AnAnswerBeforeTheFrameWentWholeIsPassedOver) {
  AnswerMatcher matcher("ACK", "NACK");
  matcher.Begin("sayACKnow");
  EXPECT_EQ(matcher.Take("sayNAC"), SignAnswer::kNone);
  EXPECT_EQ(matcher.Take("KAC"), SignAnswer::kNone);
  matcher.Sent("an owed frame sent again first");  // not this one
  EXPECT_EQ(matcher.Take("K"), SignAnswer::kNone);
  matcher.Sent("sayACKnow");
  EXPECT_EQ(matcher.Take("AC"), SignAnswer::kNone);
  matcher.Sent("sayACKnow");  // once: the answer begun stays
  EXPECT_EQ(matcher.Take("K"), SignAnswer::kAck);
  matcher.Begin("sayACKnow");
  EXPECT_EQ(matcher.Take("say"), SignAnswer::kNone);
  matcher.Sent("sayACKnow");
  EXPECT_EQ(matcher.Take("ACKnow"), SignAnswer::kNone);  // the rest of the echo
  EXPECT_EQ(matcher.Take("NACK"), SignAnswer::kNak);
}

TEST(AnswerMatcherTest, BeginForgetsTheLastWait) {
  AnswerMatcher matcher("ACK", "NACK");
  matcher.Begin("x");
  matcher.Sent("x");
  EXPECT_EQ(matcher.Take("NAC"), SignAnswer::kNone);
  matcher.Begin("x");
  matcher.Sent("x");
  EXPECT_EQ(matcher.Take("K"), SignAnswer::kNone);  // not NACK across two waits
  EXPECT_EQ(matcher.Take("ACK"), SignAnswer::kAck);
}

TEST(AnswerMatcherTest, WhatASignThatDidNotTakeItIsSaidToHaveAnswered) {
  Profile profile;
  profile.nak = "\x15";
  EXPECT_EQ(UntakenText(profile, SignAnswer::kNone, 3), "no answer after 3 tries");
  EXPECT_EQ(UntakenText(profile, SignAnswer::kNone, 1), "no answer after 1 try");
  EXPECT_EQ(UntakenText(profile, SignAnswer::kNak, 2), "NAK (\\x15) after 2 tries");
  // The log's line shows the NAK as its other lines show bytes: escaped once.
  EXPECT_EQ(LogUntakenLine("T", 1, 5, UntakenText(profile, SignAnswer::kNak, 3)),
            "T untaken pass 1 line 5 NAK (\\x15) after 3 tries\n");
}

}  // namespace
}  // namespace varn
