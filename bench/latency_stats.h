// latencyStatsC: the round-trip times of one benchmark row, and the figures drawn from them.
#pragma once

#include <cstddef>
#include <vector>

namespace vindar::bench {

// Times are kept in nanoseconds, one entry per round trip, in the order measured. Percentiles are
// taken by rank (nearest rank), so the 99th percentile of 100 samples is the 99th smallest: a row
// with few samples shows its real worst cases instead of an interpolated value.
class latencyStatsC {
public:
    void reserve(std::size_t n) { samples.reserve(n); }
    void add(double nanoseconds) { samples.push_back(nanoseconds); }
    void append(const latencyStatsC& other);
    std::size_t count() const { return samples.size(); }
    const std::vector<double>& values() const { return samples; }

    // Each answers 0 for an empty set.
    double median() const { return percentile(50.0); }
    double percentile(double p) const;
    double mean() const;

private:
    std::vector<double> samples;
};

}  // namespace vindar::bench
