// The one median the benchmarks report.
#pragma once

#include <algorithm>
#include <limits>
#include <vector>

namespace ombrix::bench {

// The middle of `values`: the mean of the two middle ones for an even count,
// NaN (printed "nan") when nothing was measured.
inline double Median(std::vector<double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace ombrix::bench
