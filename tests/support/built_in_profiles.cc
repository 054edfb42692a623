/*
 * Finds a built-in profile by exact name and reads its text; an unknown name or text that cannot
 * be read is recorded as a test failure, and the caller gets the classic profile instead.
 */
#include "built_in_profiles.h"

#include <gtest/gtest.h>

#include <variant>

#include "sender/profile_file.h"

namespace varn {

std::string BuiltInText(std::string_view name) {
  for (const BuiltInProfile& built_in : BuiltInProfiles()) {
    if (built_in.name == name) return std::string(built_in.text);
  }
  ADD_FAILURE() << "no built-in profile " << name;
  return "";
}

Profile BuiltIn(std::string_view name) {
  const std::string text = BuiltInText(name);
  if (text.empty()) return ClassicProfile();
  const auto read = ReadProfile(text, name);
  if (const Profile* profile = std::get_if<Profile>(&read)) return *profile;
  ADD_FAILURE() << name << ": " << std::get<std::string>(read);
  return ClassicProfile();
}

}  // namespace varn
