// The key decoder on bytes and times given by the test.
#include "devices/console/key_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "devices/console/key_sequences.h"

namespace varn {
namespace {

using ::testing::ElementsAreArray;

constexpr std::int64_t kDelay = KeyDecoder::kEscapeDelayMs;

KeyResult Scan(std::uint8_t code) { return KeyResult{'\0', static_cast<char>(code)}; }
const KeyResult kEsc = "\x1b";
const KeyResult kOther(2, '\0');  // a key that is not ESC and has no code of its own
KeyResult F(int n) { return Scan(FunctionKeyScanCode(n)); }

// Every key Next gives at `now_ms`, oldest first.
std::vector<KeyResult> Drain(KeyDecoder& decoder, std::int64_t now_ms) {
  std::vector<KeyResult> keys;
  for (KeyResult key = decoder.Next(now_ms); !key.empty(); key = decoder.Next(now_ms)) {
    keys.push_back(key);
  }
  return keys;
}

// Bytes as typed in one burst, and the keys they give once nothing more
// comes.
struct Typed {
  std::string bytes;
  std::vector<KeyResult> keys;
};

const std::vector<Typed>& TypedCases() {
  static const auto* cases = new std::vector<Typed>{
      // xterm, both cursor modes.
      {"\x1b[A", {Scan(kScanUp)}},
      {"\x1b[B", {Scan(kScanDown)}},
      {"\x1b[C", {Scan(kScanRight)}},
      {"\x1b[D", {Scan(kScanLeft)}},
      {"\x1b[H", {Scan(kScanHome)}},
      {"\x1b[F", {Scan(kScanEnd)}},
      {"\x1bOA", {Scan(kScanUp)}},
      {"\x1bOB", {Scan(kScanDown)}},
      {"\x1bOC", {Scan(kScanRight)}},
      {"\x1bOD", {Scan(kScanLeft)}},
      {"\x1bOH", {Scan(kScanHome)}},
      {"\x1bOF", {Scan(kScanEnd)}},
      {"\x1bOP", {F(1)}},
      {"\x1bOQ", {F(2)}},
      {"\x1bOR", {F(3)}},
      {"\x1bOS", {F(4)}},
      // VT220.
      {"\x1b[1~", {Scan(kScanHome)}},
      {"\x1b[2~", {Scan(kScanInsert)}},
      {"\x1b[3~", {Scan(kScanDelete)}},
      {"\x1b[4~", {Scan(kScanEnd)}},
      {"\x1b[5~", {Scan(kScanPageUp)}},
      {"\x1b[6~", {Scan(kScanPageDown)}},
      {"\x1b[15~", {F(5)}},
      {"\x1b[17~", {F(6)}},
      {"\x1b[18~", {F(7)}},
      {"\x1b[19~", {F(8)}},
      {"\x1b[20~", {F(9)}},
      {"\x1b[21~", {F(10)}},
      {"\x1b[23~", {Scan(133)}},
      {"\x1b[24~", {Scan(134)}},
      // rxvt.
      {"\x1b[7~", {Scan(kScanHome)}},
      {"\x1b[8~", {Scan(kScanEnd)}},
      {"\x1b[11~", {F(1)}},
      {"\x1b[12~", {F(2)}},
      {"\x1b[13~", {F(3)}},
      {"\x1b[14~", {F(4)}},
      // Linux console.
      {"\x1b[[A", {F(1)}},
      {"\x1b[[B", {F(2)}},
      {"\x1b[[C", {F(3)}},
      {"\x1b[[D", {F(4)}},
      {"\x1b[[E", {F(5)}},
      // With modifiers: the key without them.
      {"\x1b[1;5A", {Scan(kScanUp)}},
      {"\x1b[1;2D", {Scan(kScanLeft)}},
      {"\x1b[1;3H", {Scan(kScanHome)}},
      {"\x1b[1;2P", {F(1)}},
      {"\x1b[1;5S", {F(4)}},
      {"\x1b[3;5~", {Scan(kScanDelete)}},
      {"\x1b[24;2~", {F(12)}},
      {"\x1bO5P", {F(1)}},
      {"\x1b[2^", {Scan(kScanInsert)}},
      {"\x1b[6$", {Scan(kScanPageDown)}},
      {"\x1b[5@", {Scan(kScanPageUp)}},
      {"\x1b\x1b[A", {Scan(kScanUp)}},  // Meta as an ESC prefix
      // Unknown sequences and Alt keys: one key each, not ESC.
      {"\x1b[Z", {kOther}},
      {"\x1b[200~", {kOther}},
      {"\x1b[27;5;13~", {kOther}},
      {"\x1b[?1;2c", {kOther}},
      {"\x1b[2 q", {kOther}},
      {"\x1b[5A", {kOther}},
      {"\x1b[[Z", {kOther}},
      {"\x1bOx", {kOther}},
      {"\x1bx", {kOther}},
      {"\x1b\r", {kOther}},
      {"\x1b[", {kOther}},
      {"\x1b\x1bx", {kOther}},
      // Sequences cut short by a byte that cannot continue them.
      {"\x1b[1\x03", {kOther, "\x03"}},
      {"\x1b[\x1b[A", {kOther, Scan(kScanUp)}},
      {"\x1bO\x1b", {kOther, kEsc}},
      // Unfinished when nothing more comes.
      {"\x1b[1;5", {kOther}},
      {"\x1bO", {kOther}},
      {"\x1b[[", {kOther}},
      // A runaway sequence is cut off rather than held for ever.
      {"\x1b[" + std::string(30, '1') + "A", {kOther, "A"}},
      // ESC alone, and pressed more than once.
      {"\x1b", {kEsc}},
      {"\x1b\x1b", {kEsc, kEsc}},
      {"\x1b\x1b\x1b", {kEsc, kEsc, kEsc}},
      {"\x1b\x1b[", {kEsc, kOther}},
      // Plain bytes, control bytes included, in the order typed.
      {"\x03\x1a\x13\x11", {"\x03", "\x1a", "\x13", "\x11"}},
      {std::string("\0\x7f\xe9", 3), {std::string(1, '\0'), "\x7f", "\xe9"}},
      {"\xc3\xa9", {"\xc3", "\xa9"}},  // not a UTF-8 terminal: é is two keys
      {"a\x1b[Ab", {"a", Scan(kScanUp), "b"}},
      {"\x1b[AO[", {Scan(kScanUp), "O", "["}},
      {"\x1bOP\x1b[B\x1b", {F(1), Scan(kScanDown), kEsc}},
  };
  return *cases;
}

std::string Printable(const std::string& bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    text += byte >= 0x20 && byte < 0x7f ? std::string(1, static_cast<char>(byte))
                                        : "\\x" + std::to_string(byte);
  }
  return text;
}

TEST(KeyDecoderTest, EachBurstGivesItsKeys) {
  for (const Typed& typed : TypedCases()) {
    SCOPED_TRACE(Printable(typed.bytes));
    KeyDecoder decoder(BuiltinKeySequences());
    decoder.Feed(typed.bytes, 0);
    std::vector<KeyResult> keys = Drain(decoder, 0);
    for (KeyResult& key : Drain(decoder, kDelay)) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAreArray(typed.keys));
    EXPECT_FALSE(decoder.Pending());
    EXPECT_EQ(decoder.Deadline(), std::nullopt);
  }
}

// A key's bytes may come in pieces; the split changes nothing, and what
// came so far is not a key yet unless it is complete.
TEST(KeyDecoderTest, BurstSplitAnywhereGivesTheSameKeys) {
  for (const Typed& typed : TypedCases()) {
    for (std::size_t at = 1; at < typed.bytes.size(); ++at) {
      SCOPED_TRACE(Printable(typed.bytes) + " split at " + std::to_string(at));
      KeyDecoder decoder(BuiltinKeySequences());
      KeyDecoder whole_prefix(BuiltinKeySequences());
      decoder.Feed(typed.bytes.substr(0, at), 0);
      whole_prefix.Feed(typed.bytes.substr(0, at), 0);
      std::vector<KeyResult> keys = Drain(decoder, kDelay - 1);
      EXPECT_EQ(keys.size(), Drain(whole_prefix, kDelay - 1).size());
      decoder.Feed(typed.bytes.substr(at), kDelay - 1);
      for (KeyResult& key : Drain(decoder, kDelay - 1)) keys.push_back(key);
      for (KeyResult& key : Drain(decoder, 2 * kDelay)) keys.push_back(key);
      EXPECT_THAT(keys, ElementsAreArray(typed.keys));
    }
  }
}

// Each complete key keeps the time of the bytes that completed it, for the
// order of keys among the other sources' commands.
TEST(KeyDecoderTest, EachKeyKeepsWhenItCame) {
  KeyDecoder decoder(BuiltinKeySequences());
  EXPECT_EQ(decoder.OldestReadyMs(), std::nullopt);
  decoder.Feed("a\x1b[", 10);
  decoder.Feed("Ab", 20);
  EXPECT_EQ(decoder.OldestReadyMs(), 10);
  EXPECT_EQ(decoder.Next(20), "a");
  EXPECT_EQ(decoder.OldestReadyMs(), 20);  // the arrow, completed at 20
  decoder.Next(20);
  EXPECT_EQ(decoder.Next(20), "b");
  decoder.Feed("\x1b", 30);
  EXPECT_EQ(decoder.OldestReadyMs(), std::nullopt);  // no key until the delay
  EXPECT_EQ(decoder.Next(30 + kDelay), kEsc);
  decoder.Feed("c", 40 + kDelay);
  decoder.Clear();
  EXPECT_EQ(decoder.OldestReadyMs(), std::nullopt);
}

TEST(KeyDecoderTest, LoneEscCountsOnlyAfterTheDelay) {
  KeyDecoder decoder(BuiltinKeySequences());
  decoder.Feed("\x1b", 1000);
  EXPECT_EQ(decoder.Next(1000), "");
  EXPECT_EQ(decoder.Next(1000 + kDelay - 1), "");
  EXPECT_TRUE(decoder.Pending());
  EXPECT_EQ(decoder.Deadline(), 1000 + kDelay);
  EXPECT_EQ(decoder.Next(1000 + kDelay), kEsc);
  EXPECT_FALSE(decoder.Pending());
  EXPECT_EQ(decoder.Next(1000 + kDelay), "");
}

TEST(KeyDecoderTest, EscTypedBehindOtherKeysIsSeenWithoutTakingAny) {
  KeyDecoder decoder(BuiltinKeySequences());
  decoder.Feed("ab\x1b[B", 1000);  // keys, then an arrow: no ESC
  EXPECT_FALSE(decoder.EscReady(1000 + kDelay));
  decoder.Feed("\x1b", 2000);
  EXPECT_FALSE(decoder.EscReady(2000 + kDelay - 1));  // it may begin a sequence yet
  EXPECT_TRUE(decoder.EscReady(2000 + kDelay));
  EXPECT_EQ(decoder.KeysReady(), 4u);
  EXPECT_EQ(decoder.Next(2000 + kDelay), "a");
  EXPECT_EQ(decoder.Next(2000 + kDelay), "b");
  EXPECT_EQ(decoder.Next(2000 + kDelay), Scan(kScanDown));
  EXPECT_EQ(decoder.Next(2000 + kDelay), kEsc);
  EXPECT_FALSE(decoder.EscReady(2000 + kDelay));
}

TEST(KeyDecoderTest, DelayRunsFromTheLastByte) {
  KeyDecoder decoder(BuiltinKeySequences());
  decoder.Feed("\x1b", 0);
  decoder.Feed("[", 80);
  EXPECT_EQ(decoder.Next(150), "");
  EXPECT_EQ(decoder.Deadline(), 80 + kDelay);
  decoder.Feed("1;5", 170);
  decoder.Feed("B", 260);
  EXPECT_EQ(decoder.Next(260), Scan(kScanDown));
}

// The delay is judged on when the bytes came, not on when they are taken:
// bytes that come after it are keys of their own however late the poll,
// and bytes that come within it belong to the ESC before them.
TEST(KeyDecoderTest, DelayIsJudgedOnWhenTheBytesCame) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::int64_t>> fed;  // bytes, arrival time
    std::vector<KeyResult> keys;                            // polled well after the last
  };
  const Case cases[] = {
      {"a key after ESC, past the delay", {{"\x1b", 0}, {"x", 5 * kDelay}}, {kEsc, "x"}},
      {"a sequence's rest past the delay", {{"\x1b", 0}, {"[A", 5 * kDelay}}, {kEsc, "[", "A"}},
      {"a sequence's rest within the delay", {{"\x1b", 0}, {"[A", kDelay / 2}}, {Scan(kScanUp)}},
      {"a double ESC, then a key", {{"\x1b\x1b", 0}, {"x", 5 * kDelay}}, {kEsc, kEsc, "x"}},
      {"read together after waiting", {{"\x1b[A", 5 * kDelay}}, {Scan(kScanUp)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder(BuiltinKeySequences());
    for (const auto& [bytes, at] : c.fed) decoder.Feed(bytes, at);
    EXPECT_THAT(Drain(decoder, 10 * kDelay), ElementsAreArray(c.keys));
  }

  KeyDecoder polled(BuiltinKeySequences());
  polled.Feed("\x1b", 0);
  EXPECT_EQ(polled.Next(kDelay), kEsc);
  polled.Feed("[A", 5 * kDelay);
  EXPECT_THAT(Drain(polled, 5 * kDelay), ElementsAreArray(std::vector<KeyResult>{"[", "A"}));
}

TEST(KeyDecoderTest, DeadlineSaysWhenAKeyIsDue) {
  KeyDecoder decoder(BuiltinKeySequences());
  EXPECT_EQ(decoder.Deadline(), std::nullopt);
  decoder.Feed("a\x1b", 50);
  EXPECT_LE(decoder.Deadline(), 50);  // "a" is ready now
  EXPECT_TRUE(decoder.Pending());
  EXPECT_EQ(decoder.Next(50), "a");
  EXPECT_EQ(decoder.Deadline(), 50 + kDelay);
}

TEST(KeyDecoderTest, ClearDropsKeysAndHeldBytes) {
  KeyDecoder decoder(BuiltinKeySequences());
  decoder.Feed("ab\x1b[1", 0);
  decoder.Clear();
  EXPECT_FALSE(decoder.Pending());
  EXPECT_EQ(decoder.Deadline(), std::nullopt);
  EXPECT_EQ(decoder.Next(10 * kDelay), "");
  decoder.Feed("A", 10 * kDelay);
  EXPECT_EQ(decoder.Next(10 * kDelay), "A");
}

TEST(KeyDecoderTest, SequencesGivenReplaceOrAddKeys) {
  KeyDecoder decoder({{"\x1b[A", 1}, {"\x1b[A", 2}, {"\x1b[Z", 15}, {"x", 3}, {"\x1b", 4}});
  decoder.Feed("\x1b[A\x1b[Zx\x1b[B", 0);
  EXPECT_THAT(Drain(decoder, 0),
              ElementsAreArray(std::vector<KeyResult>{Scan(2), Scan(15), "x", kOther}));
  decoder.Feed("\x1b", 0);
  EXPECT_EQ(decoder.Next(kDelay), kEsc);
}

// From a UTF-8 terminal, whole or split anywhere: one key per character,
// one per byte that is not UTF-8.
TEST(KeyDecoderTest, Utf8CharacterIsOneKey) {
  const Typed cases[] = {
      {"\xc3\xa9", {"\x82"}},          // é: its PC code
      {"\xc3\x87", {"\x80"}},          // Ç
      {"\xc2\xa0", {"\xff"}},          // no-break space
      {"\xe2\x96\x91", {"\xb0"}},      // ░
      {"\xe2\x82\xac", {kOther}},      // €: no PC code
      {"\xf0\x9f\x98\x80", {kOther}},  // 😀
      {"\xe2\x86\x90", {kOther}},      // ←, pictured for 27, is no ESC
      {"\xe2\x98\xba", {kOther}},      // ☺, pictured for 1
      {"a\xc3\xa9"
       "b",
       {"a", "\x82", "b"}},
      {"\x1b\xc3\xa9", {kOther}},  // Alt-é
      {"\x1b\x1b\xe2\x82\xac", {kOther}},
      {"\x1b\xe9x", {kOther, "x"}},
      // Not UTF-8: each byte a key of its own.
      {"\xe9", {"\xe9"}},
      {"\xe9x", {"\xe9", "x"}},
      {"\x80\xbf", {"\x80", "\xbf"}},
      {"\xc0\xaf", {"\xc0", "\xaf"}},              // overlong
      {"\xed\xa0\x80", {"\xed", "\xa0", "\x80"}},  // a surrogate
      {"\xf4\x90\x80\x80", {"\xf4", "\x90", "\x80", "\x80"}},
      {"\xe2\x82", {"\xe2", "\x82"}},  // unfinished
      {"\xe2\x82"
       "A",
       {"\xe2", "\x82", "A"}},
      {"\xe2\x1b[A", {"\xe2", Scan(kScanUp)}},
  };
  for (const Typed& typed : cases) {
    for (std::size_t at = 0; at < typed.bytes.size(); ++at) {
      SCOPED_TRACE(Printable(typed.bytes) + " split at " + std::to_string(at));
      KeyDecoder decoder(BuiltinKeySequences(), true);
      decoder.Feed(typed.bytes.substr(0, at), 0);
      std::vector<KeyResult> keys = Drain(decoder, kDelay - 1);
      decoder.Feed(typed.bytes.substr(at), kDelay - 1);
      for (KeyResult& key : Drain(decoder, kDelay - 1)) keys.push_back(key);
      for (KeyResult& key : Drain(decoder, 2 * kDelay)) keys.push_back(key);
      EXPECT_THAT(keys, ElementsAreArray(typed.keys));
      EXPECT_FALSE(decoder.Pending());
    }
  }
}

// Random presses, their bytes in random pieces and polls at random times:
// the keys come out as pressed.
TEST(KeyDecoderTest, RandomPressesComeOutAsPressed) {
  // Presses that are complete without waiting for the delay.
  std::vector<Typed> presses;
  for (const Typed& typed : TypedCases()) {
    KeyDecoder alone(BuiltinKeySequences());
    alone.Feed(typed.bytes, 0);
    if (typed.keys.size() == 1 && !alone.Next(0).empty() && !alone.Pending()) {
      presses.push_back(typed);
    }
  }
  std::mt19937 random(20240501);
  for (int run = 0; run < 200; ++run) {
    KeyDecoder decoder(BuiltinKeySequences());
    std::vector<KeyResult> pressed;
    std::vector<KeyResult> keys;
    std::string fed;
    std::int64_t now = 0;
    auto poll = [&] {
      if (KeyResult key = decoder.Next(now); !key.empty()) keys.push_back(key);
    };
    for (int press = 0; press < 40; ++press) {
      const int kind = static_cast<int>(random() % 4);
      if (kind == 0) {
        // A lone ESC, polled after the delay.
        decoder.Feed("\x1b", now);
        fed += "\x1b";
        pressed.push_back(kEsc);
        now += kDelay + static_cast<std::int64_t>(random() % 50);
        while (decoder.Pending()) poll();
        continue;
      }
      Typed typed;
      if (kind == 1) {
        char byte = static_cast<char>(random() % 255);
        if (byte == '\x1b') byte = '\xff';
        typed = {std::string(1, byte), {std::string(1, byte)}};
      } else {
        typed = presses[random() % presses.size()];
      }
      pressed.push_back(typed.keys[0]);
      std::string rest = typed.bytes;
      while (!rest.empty()) {
        const std::size_t piece = 1 + random() % rest.size();
        decoder.Feed(rest.substr(0, piece), now);
        fed += rest.substr(0, piece);
        rest.erase(0, piece);
        if (random() % 2) poll();
        now += static_cast<std::int64_t>(random() % (kDelay / 2));
      }
    }
    now += kDelay;
    for (KeyResult& key : Drain(decoder, now)) keys.push_back(key);
    ASSERT_THAT(keys, ElementsAreArray(pressed)) << Printable(fed);
  }
}

// Random bytes at random times: every byte ends up in a key, every key is
// well formed, and no ESC comes out that was not typed.
TEST(KeyDecoderTest, RandomBytesAreAllConsumed) {
  const std::string alphabet = "\x1b\x1b\x1b[[OO;~1235AP$^@ \x03\x7f";
  std::mt19937 random(7);
  for (int run = 0; run < 500; ++run) {
    KeyDecoder decoder(BuiltinKeySequences());
    std::string fed;
    std::int64_t now = 0;
    int escs = 0;
    for (int feed = 0; feed < 20; ++feed) {
      std::string bytes;
      for (int n = 1 + static_cast<int>(random() % 6); n > 0; --n) {
        bytes +=
            random() % 8 ? alphabet[random() % alphabet.size()] : static_cast<char>(random() % 256);
      }
      decoder.Feed(bytes, now);
      fed += bytes;
      now += static_cast<std::int64_t>(random() % (2 * kDelay));
      for (int polls = static_cast<int>(random() % 3); polls > 0; --polls) {
        KeyResult key = decoder.Next(now);
        escs += key == kEsc;
        ASSERT_TRUE(key.size() <= 1 || (key.size() == 2 && key[0] == '\0')) << Printable(fed);
      }
    }
    for (KeyResult& key : Drain(decoder, now + kDelay)) {
      escs += key == kEsc;
      ASSERT_TRUE(key.size() == 1 || (key.size() == 2 && key[0] == '\0')) << Printable(fed);
    }
    EXPECT_FALSE(decoder.Pending()) << Printable(fed);
    EXPECT_LE(escs, std::count(fed.begin(), fed.end(), '\x1b')) << Printable(fed);
  }
}

}  // namespace
}  // namespace varn
