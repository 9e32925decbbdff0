// reportC: the figures of one benchmark run, printed as a table and written as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vindar::bench {

// One line of the table. Times are medians and 99th percentiles of single round trips in
// microseconds; ratio is the median over the small-message baseline of the same transport taken in
// turns with the row (baseUs), sized the median over a raw ping-pong that moves the same bytes as
// the row, also taken in turns. Figures a row does not have are
// empty and show as "-" (null in JSON).
struct rowC {
    std::string group{};    // baseline, call, spaced, ports, width, simulators
    std::string name{};
    std::string transport{};  // tcp, pipe or pipe-socket (raw rows: tcp, unix or ring)
    int ports = 0;
    int width = 0;
    int simulators = 0;
    std::uint64_t requestBytes = 0;
    std::uint64_t replyBytes = 0;
    std::uint64_t calls = 0;
    std::optional<double> medianUs{}, p99Us{}, ratio{}, sized{}, callsPerSecond{};
    std::optional<double> switchesPerCall{};  // context switches of the whole process per round trip
    std::optional<double> baseUs{};  // median of the small baseline taken alongside the row
    // Processor time of Zelmar's thread per call, in microseconds (the embedded host only).
    std::optional<double> hostUsPerCall{};
    // Simulators rows: aggregate calls/s over that of one simulator in the same run.
    std::optional<double> speedup{};
    // Simulators rows: as many raw TCP ping-pongs of the row's bytes at once, each on a thread pair
    // of its own: their calls/s together, and that over one such ping-pong (taken in the row of one).
    std::optional<double> rawCallsPerSecond{}, rawSpeedup{};
    bool available = true;
    std::string note{};  // why a row is not available, or what it means
};

struct memoryC {
    std::uint64_t calls = 0;
    double wallSeconds = 0;
    std::uint64_t residentBefore = 0, residentAfter = 0;  // bytes
    std::uint64_t arraysBefore = 0, arraysAfter = 0;      // live host arrays
};

struct targetC {
    std::string name;
    std::string goal;
    std::string measured;
    std::optional<bool> met;  // empty: not measured in this run
};

struct reportC {
    std::string mode;
    std::string started;  // UTC, ISO 8601
    std::vector<rowC> rows;
    std::optional<memoryC> memory;
    std::vector<targetC> targets;

    const rowC* find(const std::string& group, const std::string& transport, int ports, int width,
                     int simulators = 1) const;

    void printTable(std::ostream& out) const;
    void writeJson(std::ostream& out) const;
};

}  // namespace vindar::bench
