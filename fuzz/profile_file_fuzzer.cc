// Reads fuzzer-made profile files and checks what comes of them: a fault
// names the file and a line and holds no byte that could act on a
// terminal; a profile builds frames that hold the text where they say,
// (mapped as the profile's map says) where they say, with the pauses in
// order inside the frame, every part whole.
//
// Input: the profile file. Its first line, when it starts with "#!", is
// also the text of the frames (a comment to the parser).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "require.h"
#include "sender/profile.h"
#include "sender/profile_file.h"

namespace varn {
namespace {

constexpr std::string_view kSource = "fuzz.profile";

void CheckFrame(const Profile& profile, std::string_view address, std::string_view text) {
  const Frame frame = BuildFrame(profile.frame, address, text, profile.text_map);
  std::string mapped;
  for (const char c : text) {
    std::string bytes(1, c);
    for (const TextMapEntry& entry : profile.text_map) {
      if (entry.byte == c) bytes = entry.bytes;
    }
    mapped += bytes;
  }
  Require(frame.text_begin <= frame.text_end && frame.text_end <= frame.bytes.size(),
          "the text lies outside the frame");
  Require(frame.bytes.substr(frame.text_begin, frame.text_end - frame.text_begin) == mapped,
          "the frame does not hold the mapped text where it says");
  std::size_t last = 0;
  for (const std::size_t pause : frame.pauses) {
    Require(pause >= last && pause <= frame.bytes.size(), "a pause out of order or outside");
    last = pause;
  }
  Require(BuildFrame(profile.frame, address, text, profile.text_map) == frame,
          "the frame is not a function");
  // Every part comes out whole: its bytes, the address, the text, each
  // check as wide as its kind and form.
  std::size_t size = 0;
  for (const FramePart& part : profile.frame.parts) {
    if (part.kind == FramePart::Kind::kBytes) size += part.bytes.size();
    if (part.kind == FramePart::Kind::kAddress) size += address.size();
    if (part.kind == FramePart::Kind::kText) size += mapped.size();
    if (part.kind == FramePart::Kind::kCheck) {
      const int bits = CheckBits(part.check.kind);
      size += static_cast<std::size_t>(part.check.form == CheckForm::kHex ? bits / 4 : bits / 8);
    }
  }
  Require(frame.bytes.size() == size, "the frame is not as long as its parts");
}

}  // namespace
}  // namespace varn

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace varn;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const auto read = ReadProfile(file, kSource);
  Require(ReadProfile(file, kSource) == read, "reading is not a function of the file");
  if (const std::string* fault = std::get_if<std::string>(&read)) {
    Require(fault->starts_with(std::string(kSource) + ":"), "a fault does not name the file");
    for (const char c : *fault) {
      Require(c >= 0x20 && c < 0x7F, "a fault holds a byte that is not printable ASCII");
    }
    return 0;
  }
  const Profile& profile = std::get<Profile>(read);
  Require(HasPart(profile.frame, FramePart::Kind::kText), "a frame without {text} is taken");
  Require(!HasPart(profile.init, FramePart::Kind::kText) &&
              !HasPart(profile.exit, FramePart::Kind::kText),
          "{text} is taken outside the frame");
  if (profile.line) {
    Require(ProfileLineProblem(profile, *profile.line) == std::nullopt,
            "a profile is taken with a check its own line cuts");
  }
  std::string_view text = "HELLO";
  if (file.starts_with("#!")) text = file.substr(2, file.find('\n') - 2);
  CheckFrame(profile, profile.address, text);
  CheckFrame(profile, "", "");
  return 0;
}
