// connection_trace.cpp: connectionTraceC, the record of every connection's start and end, off unless asked for.
#include "server/connection_trace.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace vindar {

namespace {

std::string timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
    // Only ever called under the trace's lock, so the shared result of gmtime is ours alone.
    const std::tm utc = *std::gmtime(&seconds);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(micros));
    return text;
}

}  // namespace

connectionTraceC::~connectionTraceC() {
    if (ownsOut && out != nullptr) std::fclose(out);
}

std::uint64_t connectionTraceC::nextConnection() {
    const lockHoldC held(lock);
    return ++connections;
}

bool connectionTraceC::on() {
    const lockHoldC held(lock);
    if (!configured) {
        configured = true;
        const char* where = std::getenv("VINDAR_TRACE");
        const std::string target = where != nullptr ? where : "";
        if (target == "stderr" || target == "1") {
            out = stderr;
        } else if (!target.empty() && target != "0") {
            // The user names the file in their own environment; opening it is the whole point. One
            // that cannot be opened leaves the trace off rather than failing the server.
            out = std::fopen(target.c_str(), "a");
            ownsOut = out != nullptr;
        }
    }
    return out != nullptr;
}

void connectionTraceC::write(const std::string& line) {
    const lockHoldC held(lock);
    if (out == nullptr) return;
    const std::string whole = timestamp() + " vindar: " + line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), out);
    std::fflush(out);
}

void connectionTraceC::started(std::uint64_t connection, const std::string& peer) {
    if (!on()) return;
    write("connection " + std::to_string(connection) + " from " + peer + " started");
}

void connectionTraceC::ended(std::uint64_t connection, const std::string& peer,
                             const std::vector<std::string>& functions, const std::string& reason) {
    if (!on()) return;
    std::string names;
    for (const std::string& name : functions) names += (names.empty() ? "" : ", ") + name;
    std::string text = reason;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    write("connection " + std::to_string(connection) + " from " + peer + " ended (functions: " +
          (names.empty() ? "none" : names) + "): " + (text.empty() ? "no reason given" : text));
}

void connectionTraceC::refused(const std::string& peer, const std::string& reason) {
    if (!on()) return;
    std::string text = reason;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    write("connection from " + peer + " refused: " + text);
}

}  // namespace vindar
