// Property checks for the fuzz targets: a violated property must stop the
// run as a crash, so that libFuzzer keeps the input that shows it.
#ifndef VARN_FUZZ_REQUIRE_H_
#define VARN_FUZZ_REQUIRE_H_

#include <cstdio>
#include <cstdlib>
#include <string>

namespace varn {

inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %s\n", property);
  std::abort();
}

// For checks that describe what they found wrong, empty when nothing is.
inline void RequireNothingWrong(const std::string& wrong, const char* property) {
  if (wrong.empty()) return;
  std::fprintf(stderr, "%s\n", wrong.c_str());
  Require(false, property);
}

}  // namespace varn

#endif  // VARN_FUZZ_REQUIRE_H_
