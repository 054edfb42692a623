// Property checks for the fuzz targets: a violated property must stop the
// run as a crash, so that libFuzzer keeps the input that shows it.
#ifndef VARN_FUZZ_REQUIRE_H_
#define VARN_FUZZ_REQUIRE_H_

#include <cstdio>
#include <cstdlib>

namespace varn {

inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %s\n", property);
  std::abort();
}

}  // namespace varn

#endif  // VARN_FUZZ_REQUIRE_H_
