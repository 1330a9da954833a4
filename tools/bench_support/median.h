// The median of a set of measurements (the mean of the two middle ones for
// an even count; 0 for none).
#pragma once

#include <algorithm>
#include <vector>

namespace BenchSupport {

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace BenchSupport
