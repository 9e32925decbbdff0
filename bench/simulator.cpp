// benchSimulatorC: registration, timed calls and a byte-for-byte check of every reply.
#include "bench/simulator.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace vindar::bench {

namespace {

// std_logic wire codes: positions in "UX01ZWLH-".
constexpr std::uint8_t code0 = 2;
constexpr std::uint8_t code1 = 3;
constexpr std::int32_t firstOutId = 1;
constexpr std::int32_t firstInId = 100000;
constexpr std::int32_t firstFunctionId = 7;

std::uint8_t inverted(std::uint8_t c) { return c == code0 ? code1 : c == code1 ? code0 : c; }

}  // namespace

// Port value: code 25, id, payload. Call: code 4, id, two time words. Status: code 7.
std::uint64_t callShapeC::requestBytes() const {
    return static_cast<std::uint64_t>(ports) * (5 + static_cast<std::uint64_t>(width)) + 13;
}
std::uint64_t callShapeC::replyBytes() const {
    return static_cast<std::uint64_t>(ports) * (5 + static_cast<std::uint64_t>(width)) + 1;
}

benchSimulatorC::benchSimulatorC(std::shared_ptr<tresso::serverConnectionC> client, const callShapeC& shape,
                                 const std::string& function, int slot)
    : link(std::move(client)),
      shape(shape),
      outId(firstOutId + slot * maxPorts),
      inId(firstInId + slot * maxPorts),
      functionId(firstFunctionId + slot) {
    static_assert(firstOutId + maxSlots * maxPorts <= firstInId, "the slots' out ports stay below the in ports");
    if (slot < 0 || slot >= maxSlots || shape.ports > maxPorts)
        throw std::string("benchSimulatorC: slot ") + std::to_string(slot) + " of " + std::to_string(shape.ports) +
            " ports is beyond what one connection holds apart";
    const auto width = static_cast<std::size_t>(shape.width);
    // Two patterns that differ in every element, so that every call changes every port; a U and an
    // X in the second pattern show that characters other than 0 and 1 travel unchanged.
    patterns[0].resize(width);
    patterns[1].resize(width);
    for (std::size_t i = 0; i < width; ++i) {
        patterns[0][i] = (i % 2 == 0) ? code0 : code1;
        patterns[1][i] = (i % 2 == 0) ? code1 : code0;
    }
    if (width > 4) {
        patterns[1][1] = 0;  // U
        patterns[1][3] = 1;  // X
    }
    for (int p = 0; p < 2; ++p) {
        expected[p].resize(width);
        for (std::size_t i = 0; i < width; ++i) expected[p][i] = shape.copies ? patterns[p][i] : inverted(patterns[p][i]);
    }

    std::vector<std::int32_t> outIds, inIds;
    for (int k = 0; k < shape.ports; ++k) {
        outIds.push_back(outId + k);
        inIds.push_back(inId + k);
        const std::string path = "/bench/dut" + std::to_string(slot) + "/";
        link->registerStdLogic(outId + k, path + "o" + std::to_string(k), {shape.width});
        link->registerStdLogic(inId + k, path + "i" + std::to_string(k), {shape.width});
    }
    link->registerFunction(functionId, function, -9, outIds, inIds);
    link->flush();
}

double benchSimulatorC::call() {
    const int turn = static_cast<int>(done % 2);
    const auto t0 = std::chrono::steady_clock::now();
    // The patterns stay as they are until the reply, so they are sent from where they are.
    for (int k = 0; k < shape.ports; ++k) link->portValueRef(outId + k, patterns[turn]);
    link->call(functionId, static_cast<std::int64_t>(done) * 10);
    if (!shape.bounded)
        link->readReply(reply);
    else if (!link->readReplyWithin(reply, std::chrono::seconds(60)))
        throw std::string("call ") + std::to_string(done + 1) + ": no reply within 60 s";
    const auto t1 = std::chrono::steady_clock::now();
    ++done;

    if (reply.status != tresso::replyStatus::noNextTime)
        throw std::string("call ") + std::to_string(done) + ": the function did not succeed: " + reply.errorText;
    if (reply.values.size() != static_cast<std::size_t>(shape.ports))
        throw std::string("call ") + std::to_string(done) + ": " + std::to_string(reply.values.size()) +
            " in ports came back, not " + std::to_string(shape.ports);
    for (int k = 0; k < shape.ports; ++k) {
        const tresso::portValueC& value = reply.values[static_cast<std::size_t>(k)];
        if (value.id != inId + k || value.bytes != expected[turn])
            throw std::string("call ") + std::to_string(done) + ": in port " + std::to_string(value.id) +
                " came back with other bytes than the function drove";
    }
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

latencyStatsC benchSimulatorC::run(const budgetC& budget, std::chrono::microseconds pause,
                                   std::chrono::microseconds compute) {
    latencyStatsC stats;
    // A row bounded by time alone names an enormous count; its samples grow as they come.
    stats.reserve(std::min<std::size_t>(budget.calls, std::size_t{1} << 20));
    const auto end = std::chrono::steady_clock::now() + budget.time;
    for (std::size_t i = 0; i < budget.warmup + budget.calls; ++i) {
        if (std::chrono::steady_clock::now() >= end && stats.count() > 0) break;
        if (pause.count() > 0 && i > 0) std::this_thread::sleep_for(pause);
        if (compute.count() > 0 && i > 0) {
            const auto until = std::chrono::steady_clock::now() + compute;
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        const double ns = call();
        if (i >= budget.warmup) stats.add(ns);
    }
    return stats;
}

}  // namespace vindar::bench
