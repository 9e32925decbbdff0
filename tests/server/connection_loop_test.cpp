// The connection loop's way of running call jobs: through the host thread manager, or through the
// runner it is given (the protocol fuzzer's fast target runs each job in place on Zelmar's thread).
#include "server/connection_loop.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/embedding.h"
#include "hostthread/z_thread_mgr.h"
#include "porttypes/array_disposal_list.h"
#include "support/memory_channel.h"
#include "transport/message_codes.h"
#include "support/plus_one.h"

namespace vindar {
namespace {

using test::bytesC;
using test::memoryChannelC;

zelmar::hostC* theHost = nullptr;
int jobsRunInPlace = 0;

void runInPlace(zThreadMgrC::jobFunctionT job, void* argument, waitPlaceC*) {
    ++jobsRunInPlace;
    theHost->runOnHost([job, argument] { job(argument); });
}

// A simulator's whole conversation with "plusone": d = 41 then a call, d = -8 then a call, then its
// shutdown request.
std::vector<std::uint8_t> conversation() {
    const std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    const std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    bytesC bytes;
    bytes.u8(registerInteger).i32(1).text("tb/d").i32(lowest).i32(highest).u16(0);
    bytes.u8(registerInteger).i32(2).text("tb/q").i32(lowest).i32(highest).u16(0);
    bytes.u8(registerFunction).function(1, "plusone", 0, {1}, {2});
    bytes.u8(portValue).i32(1).i32(41).u8(callFunction).i32(1).i32(0).u32(10);
    bytes.u8(portValue).i32(1).i32(-8).u8(callFunction).i32(1).i32(0).u32(11);
    bytes.u8(remoteShutdown);
    return bytes;
}

std::string served(memoryChannelC& channel, zThreadMgrC::jobRunnerT runJob) {
    try {
        serveConnection(channel, false, 0, nullptr, callPolicyC::anyFunction(), runJob);
    } catch (const std::string& text) {
        return text;
    }
}

// Run in place, the jobs answer byte for byte what they answer through the manager: the fuzzer's
// fast target explores the server's own behaviour.
TEST(ConnectionLoop, CallJobsRunInPlaceAnswerAsThroughTheManager) {
    zelmar::hostC host;
    theHost = &host;
    test::definePlusOne(host);

    memoryChannelC managed(conversation());
    zThreadMgrC manager;
    zThreadMgrC::start();
    const std::string managedEnd = served(managed, zThreadMgrC::runInZ);
    zThreadMgrC::shutdown();

    memoryChannelC inPlace(conversation());
    std::string inPlaceEnd;
    const zelmar::resultC ran = host.runOnHost([&] {
        inPlaceEnd = served(inPlace, runInPlace);
        // The ended connection's arrays wait for a next call job, which never comes here.
        drainArrayDisposalList();
    });
    ASSERT_TRUE(ran.ok) << ran.errorText;

    EXPECT_EQ(managedEnd, "Remote Shutdown requested!");
    EXPECT_EQ(inPlaceEnd, managedEnd);
    EXPECT_EQ(jobsRunInPlace, 2);
    // Each reply: q's value, then the next time (the call's time plus one second, in seconds).
    EXPECT_EQ(managed.flushes, 2);
    EXPECT_EQ(managed.sent.size(), 2u * (1 + 4 + 4 + 1 + 8));
    EXPECT_EQ(inPlace.sent, managed.sent);
    theHost = nullptr;
}

// A runner that returns without the job having run breaks the call hand-off: the connection ends
// with an internal failure instead of reading fields that the job may still be writing, and sends
// nothing of the call.
TEST(ConnectionLoop, AHandOffThatReturnsBeforeItsJobEndsEndsTheConnection) {
    memoryChannelC channel(conversation());
    const std::string end = served(channel, [](zThreadMgrC::jobFunctionT, void*, waitPlaceC*) {});
    EXPECT_EQ(end, "Internal failure in the call: its hand-off returned before its job had ended");
    EXPECT_TRUE(channel.sent.empty());
}

// "drive" sets each in port of "mixedConversation" to a text of its size: the first call '0's and
// '1's by turns, the second '1's and '0's, and port c only at the first call.
int driveCalls = 0;
const std::vector<std::pair<const char*, int>> mixedPorts = {
    {"a", 3}, {"big", 600}, {"b", 1}, {"edge", 513}, {"c", 512}, {"last", 2}};

char driven(int call, std::size_t port, int element) { return (call + static_cast<int>(port) + element) % 2 ? '1' : '0'; }

void drive(int, zxArray* plhs[], int, const zxArray*[]) {
    std::vector<const char*> names;
    for (const auto& [name, size] : mixedPorts) names.push_back(name);
    zxArray* out = zxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
    for (std::size_t k = 0; k < mixedPorts.size(); ++k) {
        if (driveCalls == 1 && std::string(mixedPorts[k].first) == "c") continue;
        std::string text;
        for (int e = 0; e < mixedPorts[k].second; ++e) text += driven(driveCalls, k, e);
        zxSetFieldByNumber(out, 0, static_cast<int>(k), zxCreateString(text.c_str()));
    }
    plhs[0] = out;
    plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    ++driveCalls;
}

// A reply copies the values of small ports beside their code and id and sends larger ones from the
// port, in one flush. Ports on both sides of the bound, in turns, must still leave in list order
// with every byte in its place, and so must a second reply that sends fewer of them from the same
// copy area.
TEST(ConnectionLoop, RepliesOfSmallAndLargePortsKeepTheirOrderAndBytes) {
    zelmar::hostC host;
    theHost = &host;
    host.defineFunction("drive", drive);
    driveCalls = 0;

    bytesC bytes;
    std::vector<std::int32_t> ids;
    for (std::size_t k = 0; k < mixedPorts.size(); ++k) {
        ids.push_back(static_cast<std::int32_t>(100 + k));
        bytes.u8(registerStdLogic).stdLogic(ids.back(), std::string("/top/") + mixedPorts[k].first,
                                            {mixedPorts[k].second});
    }
    bytes.u8(registerFunction).function(1, "drive", 0, {}, ids);
    bytes.u8(callFunction).i32(1).i32(0).u32(1);
    bytes.u8(callFunction).i32(1).i32(0).u32(2);
    bytes.u8(remoteShutdown);
    memoryChannelC channel(bytes);

    std::string end;
    const zelmar::resultC ran = host.runOnHost([&] {
        end = served(channel, runInPlace);
        drainArrayDisposalList();
    });
    ASSERT_TRUE(ran.ok) << ran.errorText;
    EXPECT_EQ(end, "Remote Shutdown requested!");

    std::vector<std::uint8_t> expected;
    for (int call = 0; call < 2; ++call) {
        for (std::size_t k = 0; k < mixedPorts.size(); ++k) {
            if (call == 1 && std::string(mixedPorts[k].first) == "c") continue;
            bytesC message;
            message.u8(portValue).i32(ids[k]);
            // std_logic codes: '0' is 2 and '1' is 3.
            for (int e = 0; e < mixedPorts[k].second; ++e) message.u8(driven(call, k, e) == '1' ? 3 : 2);
            const std::vector<std::uint8_t> made = message.bytes();
            expected.insert(expected.end(), made.begin(), made.end());
        }
        expected.push_back(replyNoNextTime);
    }
    EXPECT_EQ(channel.flushes, 2);
    EXPECT_EQ(channel.sent, expected);
    theHost = nullptr;
}

}  // namespace
}  // namespace vindar
