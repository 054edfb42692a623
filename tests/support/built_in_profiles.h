// The built-in profiles by name, for the tests that send with one.
#ifndef VARN_TESTS_SUPPORT_BUILT_IN_PROFILES_H_
#define VARN_TESTS_SUPPORT_BUILT_IN_PROFILES_H_

#include <string>
#include <string_view>

#include "sender/profile.h"

namespace varn {

// The text of the built-in profile `name`; a failure of the test (and no
// text) when there is none.
std::string BuiltInText(std::string_view name);

// That profile, read (classic when there is none).
Profile BuiltIn(std::string_view name);

}  // namespace varn

#endif  // VARN_TESTS_SUPPORT_BUILT_IN_PROFILES_H_
