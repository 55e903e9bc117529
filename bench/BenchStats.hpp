#pragma once
// Small statistics the benchmarks report.
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace ombry::bench {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A whole number from the environment (a benchmark's length or load), or `fallback` when unset.
inline int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

}  // namespace ombry::bench
