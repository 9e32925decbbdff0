// latencyStatsC: nearest-rank percentiles and the mean of a row's round-trip times.
#include "bench/latency_stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vindar::bench {

// Pools samples from several sets and reduces them to percentiles and a mean, sorting a copy so
// the stored order stays as measured.
void latencyStatsC::append(const latencyStatsC& other) {
    samples.insert(samples.end(), other.samples.begin(), other.samples.end());
}

double latencyStatsC::percentile(double p) const {
    if (samples.empty()) return 0.0;
    std::vector<double> sorted = samples;
    // Five samples at p = 50 give ceil(2.5) = rank 3, index 2; the clamp lifts the rank 0 of p = 0
    // to the smallest sample.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    const std::size_t at = std::clamp<std::size_t>(rank, 1, sorted.size()) - 1;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
    return sorted[at];
}

double latencyStatsC::mean() const {
    if (samples.empty()) return 0.0;
    return std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
}

}  // namespace vindar::bench
