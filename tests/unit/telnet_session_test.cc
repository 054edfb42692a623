// The telnet session with RFC 2217 port control, driven by scripted
// servers: what it sends, what it agrees to, what it refuses.
#include "devices/network/telnet_session.h"

#include <gtest/gtest.h>

#include <string>

#include "telnet_bytes.h"

namespace varn {
namespace {

using namespace telnet;

// Plays the server's side of a telnet connection with byte strings, so no socket is involved.
// Helpers build the commands and subnegotiations, Take feeds them to a session, and TakeReplies
// hands over and clears what the session wants to send. A good exchange runs from the session's
// opening offers through the server's agreement and the session's line settings to the server's
// answers, after which the state is kReady. Tests that look only at later replies must first take
// the earlier ones away.
std::string Byte(std::uint8_t b) { return std::string(1, static_cast<char>(b)); }
// Most significant byte first: 9600 is 0x2580 and becomes 00 00 25 80. The braces build the string
// from four separate chars, so zero bytes are kept where a C string would end.
std::string Baud(std::uint32_t baud) {
  return {static_cast<char>(baud >> 24), static_cast<char>(baud >> 16 & 0xFF),
          static_cast<char>(baud >> 8 & 0xFF), static_cast<char>(baud & 0xFF)};
}

// What a server that takes everything answers to the opening offers.
std::string Agreement() {
  // The three DOs accept what the session offers to do itself, the two WILLs what it asks of the
  // server. Port control is agreed in the session's direction only.
  return Cmd(kDo, kBinary) + Cmd(kDo, kSuppressGoAhead) + Cmd(kDo, kComPort) + Cmd(kWill, kBinary) +
         Cmd(kWill, kSuppressGoAhead);
}

// Its answers to the settings of `line`.
std::string Answers(const ComPortSettings& line) {
  // An answer carries the request's command code plus kAnswer: SET-BAUDRATE goes out as 0x01 and
  // comes back as 0x65. DTR and RTS get no answer here, and the session must become ready without
  // one.
  return Sb(kSetBaudRate + kAnswer, Baud(line.baud)) +
         Sb(kSetDataSize + kAnswer, Byte(line.data_bits)) +
         Sb(kSetParity + kAnswer, Byte(static_cast<std::uint8_t>(line.parity))) +
         Sb(kSetStopSize + kAnswer, Byte(line.stop_bits)) +
         Sb(kSetControl + kAnswer, Byte(kNoFlowControl));
}

// What the session sends once the server takes port control.
std::string Settings(const ComPortSettings& line) {
  // The tests compare this string as a whole, so the order counts: the line's settings first, then
  // DTR and RTS.
  return Sb(kSetBaudRate, Baud(line.baud)) + Sb(kSetDataSize, Byte(line.data_bits)) +
         Sb(kSetParity, Byte(static_cast<std::uint8_t>(line.parity))) +
         Sb(kSetStopSize, Byte(line.stop_bits)) + Sb(kSetControl, Byte(kNoFlowControl)) +
         Sb(kSetControl, Byte(kDtrOn)) + Sb(kSetControl, Byte(kRtsOn));
}

TEST(TelnetSessionTest, NegotiatesBinaryPortControlAndTheLine) {
  const ComPortSettings line{};
  TelnetSession session(line);
  // The offers are waiting as soon as the session is constructed, before any byte from the server.
  EXPECT_EQ(session.TakeReplies(), Cmd(kWill, kBinary) + Cmd(kWill, kSuppressGoAhead) +
                                       Cmd(kWill, kComPort) + Cmd(kDo, kBinary) +
                                       Cmd(kDo, kSuppressGoAhead));
  session.Take(Agreement());
  // Answers to its own offers are not answered again.
  EXPECT_EQ(session.TakeReplies(), Settings(line));
  EXPECT_EQ(session.state(), TelnetSession::State::kNegotiating);
  // The agreement has settled the options, so only the five settings are still awaited. The
  // requests to raise DTR and RTS have been sent but are not in the list.
  EXPECT_EQ(session.Awaited(), "SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE, SET-CONTROL");
  session.Take(Answers(line));
  EXPECT_EQ(session.state(), TelnetSession::State::kReady);
  EXPECT_EQ(session.Awaited(), "");
  EXPECT_EQ(session.TakeReplies(), "");
  // 9600 8N1 on the wire, as RFC 2217 writes it.
  EXPECT_EQ(Settings(line).substr(0, 10),
            std::string("\xff\xfa\x2c\x01\x00\x00\x25\x80\xff\xf0", 10));
}

TEST(TelnetSessionTest, SameOutcomeWhateverThePiecesTheServerSends) {
  const ComPortSettings line{2400, 7, Parity::kEven, 2};
  // Plain text before and between the commands must not disturb them. The WILL for option 1 makes
  // the session send a refusal, which gives the comparison of replies below something beyond the
  // good exchange.
  const std::string server = "login: " + Agreement() + Cmd(kWill, 1) + "\r\n" + Answers(line);
  TelnetSession whole(line);
  whole.Take(server);
  TelnetSession bytewise(line);
  // Single bytes split every command and subnegotiation, so the session has to keep its place in
  // them from one Take to the next.
  for (char c : server) bytewise.Take(std::string_view(&c, 1));
  EXPECT_EQ(whole.state(), TelnetSession::State::kReady);
  EXPECT_EQ(bytewise.state(), TelnetSession::State::kReady);
  // Neither session's replies were taken before, so this compares everything sent since
  // construction, opening offers included.
  EXPECT_EQ(bytewise.TakeReplies(), whole.TakeReplies());
  // "login: " is 7 bytes and the CR LF 2. Take was given no string to put them in, so they are
  // counted as dropped.
  EXPECT_EQ(whole.data_dropped(), 9u);
}

TEST(TelnetSessionTest, HandsOutTheDevicesBytesUnescaped) {
  const ComPortSettings line{};
  // The doubled 255 stands for one data byte of that value. The "a" arrives before anything is
  // agreed and must be handed out all the same.
  const std::string server = "a" + Agreement() + "\xff\xff" + Answers(line) + "b\r";
  TelnetSession session(line);
  std::string data;
  for (char c : server) session.Take(std::string_view(&c, 1), &data);
  EXPECT_EQ(session.state(), TelnetSession::State::kReady);
  // The literal is split because a "b" directly after \xff would be read as another hex digit of
  // the escape.
  EXPECT_EQ(data,
            "a\xff"
            "b\r");
  EXPECT_EQ(session.data_dropped(), 0u);
}

TEST(TelnetSessionTest, RefusesAServerThatRefusesWhatTheWireNeeds) {
  const ComPortSettings line{};
  struct Case {
    std::string server;
    const char* refusal;
  };
  const Case cases[] = {
      {Cmd(kDont, kBinary),
       "the server refuses binary mode (a CR would reach the device as CR NUL)"},
      {Cmd(kWont, kBinary), "the server refuses to send in binary mode"},
      {Cmd(kDont, kComPort),
       "the server does not take port control (RFC 2217 COM-PORT-OPTION); for a raw TCP port use "
       "socket://"},
      {Agreement() + Sb(kSetBaudRate + kAnswer, Baud(115200)),
       "the server does not take 9600 baud (it answered 115200)"},
      {Agreement() + Sb(kSetDataSize + kAnswer, Byte(7)), "the server does not take 8 data bits"},
      {Agreement() + Sb(kSetParity + kAnswer, Byte(3)), "the server does not take no parity"},
      {Agreement() + Sb(kSetStopSize + kAnswer, Byte(2)), "the server does not take 1 stop bits"},
      {Agreement() + Sb(kSetControl + kAnswer, Byte(3)),
       "the server does not take no flow control"},
      {Agreement() + Sb(kSetControl + kAnswer, Byte(kDtrOff)), "the server does not raise DTR"},
      {Agreement() + Sb(kSetControl + kAnswer, Byte(kRtsOff)), "the server does not raise RTS"},
  };
  // The first three servers turn down an option outright; the others agree to everything and then
  // answer one setting with a value that was not asked for.
  for (const Case& c : cases) {
    TelnetSession session(line);
    session.Take(c.server);
    EXPECT_EQ(session.state(), TelnetSession::State::kRefused) << c.refusal;
    EXPECT_EQ(session.refusal(), c.refusal);
  }
  // A server that only turns down go-ahead suppression is taken.
  TelnetSession session(line);
  session.Take(Agreement() + Cmd(kDont, kSuppressGoAhead) + Cmd(kWont, kSuppressGoAhead) +
               Answers(line));
  EXPECT_EQ(session.state(), TelnetSession::State::kReady);
}

TEST(TelnetSessionTest, RefusesEveryOtherOptionOnce) {
  TelnetSession session(ComPortSettings{});
  // Takes the opening offers away, so that the next TakeReplies holds only the answers to the
  // commands below.
  session.TakeReplies();
  // ECHO, LINEMODE, and the port control offered the wrong way round.
  session.Take(Cmd(kWill, 1) + Cmd(kDo, 34) + Cmd(kWill, kComPort) + Cmd(kDont, 1) +
               Cmd(kWont, 34));
  // A WILL is turned down with DONT and a DO with WONT. The final DONT 1 and WONT 34 only confirm
  // what is already off and get no reply; answering such confirmations could keep both ends
  // replying for ever.
  EXPECT_EQ(session.TakeReplies(), Cmd(kDont, 1) + Cmd(kWont, 34) + Cmd(kDont, kComPort));
  // What is agreed already is not agreed again; a change the server asks
  // for is answered.
  session.Take(Agreement());
  session.TakeReplies();
  session.Take(Cmd(kDo, kBinary) + Cmd(kWill, kSuppressGoAhead) + Cmd(kDont, kSuppressGoAhead));
  // The repeated DO and WILL change nothing and stay unanswered. Only the DONT alters an agreed
  // option, so it alone gets a reply.
  EXPECT_EQ(session.TakeReplies(), Cmd(kWont, kSuppressGoAhead));
}

TEST(TelnetSessionTest, EscapesEvery255) {
  std::string out;
  TelnetSession::AppendEscaped(std::string("\xff\r\xff\xff", 4), out);
  // Four bytes become seven: each of the three 255s is doubled, and the CR passes through with no
  // NUL added.
  EXPECT_EQ(out, std::string("\xff\xff\r\xff\xff\xff\xff", 7));
  // In a setting too: 255 baud, and its answer read back through the escape.
  const ComPortSettings line{255, 8, Parity::kNone, 1};
  TelnetSession session(line);
  session.TakeReplies();
  session.Take(Agreement());
  // One byte longer than the 10 of the 9600 baud request, since the last byte of 00 00 00 ff is
  // doubled.
  EXPECT_EQ(session.TakeReplies().substr(0, 11),
            std::string("\xff\xfa\x2c\x01\x00\x00\x00\xff\xff\xff\xf0", 11));
  session.Take(Answers(line));
  EXPECT_EQ(session.state(), TelnetSession::State::kReady);
  EXPECT_EQ(TelnetSession::LinesDown(),
            Sb(kSetControl, Byte(kDtrOff)) + Sb(kSetControl, Byte(kRtsOff)));
}

TEST(TelnetSessionTest, FollowsSuspendAndResume) {
  const ComPortSettings line{};
  TelnetSession session(line);
  session.Take(Agreement() + Answers(line));
  EXPECT_FALSE(session.suspended());
  // The code carries kAnswer because the notice comes from the server; it has no value bytes.
  session.Take(Sb(kFlowControlSuspend + kAnswer, ""));
  EXPECT_TRUE(session.suspended());
  session.Take(Sb(kFlowControlResume + kAnswer, ""));
  EXPECT_FALSE(session.suspended());
  EXPECT_EQ(session.state(), TelnetSession::State::kReady);
}

TEST(TelnetSessionTest, DistrustsWhatTheServerSends) {
  const ComPortSettings line{};
  // A correct answer for 9600 baud without its closing ff f0. Accepting it in the oversize or
  // broken form would strike SET-BAUDRATE off the awaited list and fail the check below.
  const std::string answer = std::string("\xff\xfa\x2c\x65\x00\x00\x25\x80", 8);
  const std::string oversize = answer + std::string(100, 'x') + "\xff\xf0";
  const std::string broken = answer.substr(0, 6);  // cut off by the next command
  struct Case {
    const char* what;
    std::string server;
    const char* awaited;
  };
  const Case cases[] = {
      {"an oversize answer is dropped whole", oversize, "SET-BAUDRATE"},
      {"an answer broken off is dropped, the command after it read", broken + Cmd(kDo, kComPort),
       "SET-BAUDRATE"},
      {"answers of the wrong length count for nothing",
       Sb(kSetBaudRate + kAnswer, "\x25\x80") + Sb(kSetDataSize + kAnswer, "") +
           Sb(kSetControl + kAnswer, "\x01\x01"),
       "SET-BAUDRATE, SET-DATASIZE"},
      {"stray commands, other options' subnegotiations, requests of a client",
       "\xff\xf0\xff\xf1\xff\xf9\xff\x07\xff\xfa\x18\x01\xff\xf0" + Sb(kSetBaudRate, Baud(1)),
       "SET-BAUDRATE"},
  };
  for (const Case& c : cases) {
    TelnetSession session(line);
    session.Take(Agreement());
    session.Take(c.server);
    // Still negotiating, not refused: the last row's SET-BAUDRATE for 1 baud lacks kAnswer, and
    // taken for an answer it would count as a wrong speed.
    EXPECT_EQ(session.state(), TelnetSession::State::kNegotiating) << c.what;
    EXPECT_NE(session.Awaited().find(c.awaited), std::string::npos)
        << c.what << ": " << session.Awaited();
    // The rest of a good exchange still completes it.
    session.Take(Answers(line));
    EXPECT_EQ(session.state(), TelnetSession::State::kReady) << c.what;
  }
  TelnetSession silent(line);
  // Go-ahead suppression is offered but not awaited, in keeping with a server that turns it down
  // still being accepted.
  EXPECT_EQ(silent.Awaited(),
            "binary mode to the server, binary mode from the server, port control "
            "(COM-PORT-OPTION)");
}

}  // namespace
}  // namespace varn
