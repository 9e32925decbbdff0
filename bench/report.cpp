// reportC: fixed-width table for people, JSON with the same figures for tools.
#include "bench/report.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include <nlohmann/json.hpp>

namespace vindar::bench {

namespace {

// Empty, infinite and NaN figures all come out as a dash. Otherwise the value is rounded to the
// given decimals: 3.14159 with two gives 3.14.
std::string fixed(const std::optional<double>& v, int decimals) {
    if (!v || !std::isfinite(*v)) return "-";
    std::ostringstream s;
    s << std::fixed << std::setprecision(decimals) << *v;
    return s.str();
}

// A figure as JSON: null when the row has none, otherwise rounded to the six significant digits
// that the table's readers have always been given.
nlohmann::ordered_json number(const std::optional<double>& v) {
    // JSON has no way to write infinity or NaN, so these become null just like an empty figure.
    if (!v || !std::isfinite(*v)) return nullptr;
    std::ostringstream s;
    // Without std::fixed the precision counts significant digits, not decimals: 1234.5678 becomes
    // 1234.57, and 1234567 becomes 1.23457e+06.
    s << std::setprecision(6) << *v;
    // Read back into a double so that the JSON holds a number, not a string; 1.23457e+06 ends up
    // as 1234570.
    return std::stod(s.str());
}

// The dash needs both counts to be zero; a row with only one of them still shows the pair, such as
// 13/0.
std::string bytesText(const rowC& row) {
    if (row.requestBytes == 0 && row.replyBytes == 0) return "-";
    return std::to_string(row.requestBytes) + "/" + std::to_string(row.replyBytes);
}

}  // namespace

// Linear search in which the first match wins. The pointer leads into rows, so adding or removing
// rows can invalidate it. A row that is not available is found too, so the caller has to look at
// its flag. The simulators argument defaults to 1 while a fresh rowC holds 0: a row must set the
// field to be found by the default.
const rowC* reportC::find(const std::string& group, const std::string& transport, int ports, int width,
                          int simulators) const {
    for (const rowC& row : rows)
        if (row.group == group && row.transport == transport && row.ports == ports && row.width == width &&
            row.simulators == simulators)
            return &row;
    return nullptr;
}

void reportC::printTable(std::ostream& out) const {
    out << "Vindar call cost against the raw transport (" << mode << " run, " << started << ")\n";
    out << "base: median of the 13/1-byte raw ping-pong of the same transport, taken in turns with the\n"
           "row; x base: the row's median over it; x raw: over a raw ping-pong that moves the row's bytes,\n"
           "also in turns; cs: context switches per round trip; host: processor time of Zelmar's thread\n"
           "per call; x 1 sim: calls/s over one simulator's; raw x 1: calls/s of as many raw TCP ping-pongs\n"
           "at once over one. Times in microseconds.\n\n";
    // The widths here and in the row loop below must change together, or headings and figures
    // drift apart. setw holds for the next item only, while left and right stay set on the stream
    // until changed. A name longer than 34 characters is not cut; it pushes the rest of its line
    // to the right.
    out << std::left << std::setw(34) << "row" << std::setw(6) << "via" << std::right << std::setw(8) << "calls"
        << std::setw(16) << "bytes out/in" << std::setw(10) << "median" << std::setw(10) << "p99" << std::setw(8) << "base" << std::setw(8)
        << "x base" << std::setw(8) << "x raw" << std::setw(11) << "calls/s" << std::setw(7) << "cs" << std::setw(7) << "host" << std::setw(9) << "x 1 sim" << std::setw(9) << "raw x 1" << "\n";
    for (const rowC& row : rows) {
        out << std::left << std::setw(34) << row.name << std::setw(6) << row.transport << std::right;
        // The name and transport are already out, so the note takes the place of the figures on
        // the same line.
        if (!row.available) {
            out << "  not available: " << row.note << "\n";
            continue;
        }
        // bytesText joins both counts into one string first, so that setw pads the pair as a whole
        // and not just its first number.
        out << std::setw(8) << row.calls << std::setw(16) << bytesText(row) << std::setw(10)
            << fixed(row.medianUs, 1) << std::setw(10) << fixed(row.p99Us, 1) << std::setw(8) << fixed(row.baseUs, 1)
            << std::setw(8)
            << fixed(row.ratio, 2) << std::setw(8) << fixed(row.sized, 2) << std::setw(11)
            << fixed(row.callsPerSecond, 0) << std::setw(7) << fixed(row.switchesPerCall, 1) << std::setw(7)
            << fixed(row.hostUsPerCall, 1) << std::setw(9) << fixed(row.speedup, 2) << std::setw(9)
            << fixed(row.rawSpeedup, 2) << "\n";
    }
    // Without a memory measurement the table leaves this part out, whereas the JSON keeps the key
    // with null.
    if (memory) {
        const memoryC& m = *memory;
        // The change is taken in bytes and signed, so a shrinking process shows a negative figure
        // instead of a wrapped unsigned one. Each of the three figures is cut to whole KiB by
        // itself: 2047 bytes before and 2048 after print as 1 KiB, 2 KiB and a change of 0 KiB.
        out << "\nMemory: " << m.calls << " calls in " << fixed(m.wallSeconds, 1) << " s; resident "
            << m.residentBefore / 1024 << " KiB before, " << m.residentAfter / 1024 << " KiB after ("
            << (static_cast<long long>(m.residentAfter) - static_cast<long long>(m.residentBefore)) / 1024
            << " KiB); live host arrays " << m.arraysBefore << " before, " << m.arraysAfter << " after\n";
    }
    out << "\nTargets:\n";
    for (const targetC& t : targets) {
        // The first test asks whether there is a result at all, the second what it is. An optional
        // holding false counts as present, so testing t.met alone would report a missed target as
        // met.
        const char* verdict = !t.met ? "not measured" : *t.met ? "met" : "MISSED";
        // Left alignment is set again because the table part leaves the stream right-aligned.
        out << "  " << std::left << std::setw(14) << verdict << t.name << ": " << t.goal << "; " << t.measured
            << "\n";
    }
}

void reportC::writeJson(std::ostream& out) const {
    // The ordered variant keeps keys in the order they are added here; the plain json type would
    // sort them by name.
    nlohmann::ordered_json document;
    document["mode"] = mode;
    document["started"] = started;
    // Set up front so that a report without rows writes an empty array and not null.
    document["rows"] = nlohmann::ordered_json::array();
    for (const rowC& r : rows) {
        // A list of pairs that each start with a string becomes a JSON object. Rows that are not
        // available keep the full set of keys, so readers should check "available" before using
        // figures. raw_calls_per_second appears only here, not in the table.
        document["rows"].push_back({{"group", r.group},
                                    {"name", r.name},
                                    {"transport", r.transport},
                                    {"ports", r.ports},
                                    {"width", r.width},
                                    {"simulators", r.simulators},
                                    {"available", r.available},
                                    {"request_bytes", r.requestBytes},
                                    {"reply_bytes", r.replyBytes},
                                    {"calls", r.calls},
                                    {"median_us", number(r.medianUs)},
                                    {"p99_us", number(r.p99Us)},
                                    {"baseline_median_us", number(r.baseUs)},
                                    {"ratio_to_baseline", number(r.ratio)},
                                    {"ratio_to_raw_same_bytes", number(r.sized)},
                                    {"calls_per_second", number(r.callsPerSecond)},
                                    {"context_switches_per_call", number(r.switchesPerCall)},
                                    {"host_thread_us_per_call", number(r.hostUsPerCall)},
                                    {"speedup_over_one_simulator", number(r.speedup)},
                                    {"raw_calls_per_second", number(r.rawCallsPerSecond)},
                                    {"raw_speedup_over_one", number(r.rawSpeedup)},
                                    {"note", r.note}});
    }
    // Written first as null so that the key is present either way and keeps its place before the
    // targets.
    document["memory"] = nullptr;
    if (memory) {
        const memoryC& m = *memory;
        // Sizes stay in exact bytes here, unlike the KiB of the table.
        document["memory"] = {{"calls", m.calls},
                              {"wall_seconds", number(m.wallSeconds)},
                              {"resident_before_bytes", m.residentBefore},
                              {"resident_after_bytes", m.residentAfter},
                              {"live_arrays_before", m.arraysBefore},
                              {"live_arrays_after", m.arraysAfter}};
    }
    document["targets"] = nlohmann::ordered_json::array();
    for (const targetC& t : targets) {
        // Three states reach the file: true, false, and null for a target that was not measured,
        // which is what a default-constructed JSON value is.
        document["targets"].push_back({{"name", t.name},
                                       {"goal", t.goal},
                                       {"measured", t.measured},
                                       {"met", t.met ? nlohmann::ordered_json(*t.met) : nlohmann::ordered_json()}});
    }
    // A note that is not UTF-8 (a system text, say) is written with its bad bytes replaced rather
    // than failing the whole report.
    out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace vindar::bench
