// One row of the benchmark table, as a Markdown table line on standard
// output; bench/run puts the rows of every program under one header.
#ifndef VARN_BENCH_TABLE_H_
#define VARN_BENCH_TABLE_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace varn::bench {

inline void PrintRow(const std::string& figure, const std::string& measured,
                     const std::string& compared, const std::string& goal, bool met) {
  std::printf("| %s | %s | %s | %s | %s |\n", figure.c_str(), measured.c_str(), compared.c_str(),
              goal.c_str(), met ? "yes" : "**no**");
  std::fflush(stdout);
}

inline std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

inline double Ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

// The nearest-rank percentile of `values` (0 < p <= 100).
inline std::int64_t Percentile(std::vector<std::int64_t> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank =
      static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

inline std::int64_t Median(const std::vector<std::int64_t>& values) {
  return Percentile(values, 50);
}

}  // namespace varn::bench

#endif  // VARN_BENCH_TABLE_H_
