// hostFunctionC on a real host thread: the time argument it passes and the next call time that a
// function's second output asks for.
#include "protocol/host_function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "host/embedding.h"
#include "porttypes/array_disposal_list.h"
#include "support/memory_channel.h"
#include "zelmar.h"

namespace vindar {
namespace {

// Seconds are divided into units of tscale and rounded to the nearest, while int64 input is
// already in units and passes through unchanged.
TEST(HostFunction, NextTimeRoundsHalvesAwayFromZeroAndKnowsItsClasses) {
    // Marks a value with no 64-bit result, such as NaN, an infinity or 1e300; it stays distinct
    // from the -1 that a missing or empty array gives.
    constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min();
    struct caseC {
        const char* what;
        // A maker rather than a finished array, so the table can be filled here while the arrays
        // themselves are created inside runOnHost below.
        std::function<zxArray*()> make;
        std::int64_t expected;
    };
    auto scalar = [](double v) { return [v] { return zxCreateDoubleScalar(v); }; };
    auto int64 = [](std::int64_t v) {
        return [v] {
            zxArray* a = zxCreateNumericMatrix(1, 1, zxINT64_CLASS, zxREAL);
            *static_cast<std::int64_t*>(zxGetData(a)) = v;
            return a;
        };
    };
    // With one unit at 1e-9 s, 2.0e-7 s is 200 units. The 2.5 and -2.5 cases expect 3 and -3,
    // where rounding halves to even would give 2 and -2.
    std::vector<caseC> cases = {
        {"missing", [] { return nullptr; }, -1},
        {"empty double", [] { return zxCreateDoubleMatrix(0, 0, zxREAL); }, -1},
        {"empty int64", [] { return zxCreateNumericMatrix(0, 1, zxINT64_CLASS, zxREAL); }, -1},
        {"2.0e-7 s", scalar(2.0e-7), 200},
        {"2.5 units", scalar(2.5e-9), 3},
        {"-2.5 units", scalar(-2.5e-9), -3},
        {"2.4999 units", scalar(2.4999e-9), 2},
        {"zero", scalar(0.0), 0},
        {"first element of a row", [] {
             // Only element 0 may count: 7e-9 s gives 7, whereas the 1.0 beside it would give
             // 1000000000.
             zxArray* a = zxCreateDoubleMatrix(1, 2, zxREAL);
             static_cast<double*>(zxGetData(a))[0] = 7e-9;
             static_cast<double*>(zxGetData(a))[1] = 1.0;
             return a;
         }, 7},
        {"int64 as it is", int64(5), 5},
        {"int64 largest", int64(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max()},
        {"not a number", scalar(NAN), none},
        {"infinity", scalar(INFINITY), none},
        {"beyond 64 bits", scalar(1e300), none},
        {"below 64 bits", scalar(-1e300), none},
    };

    zelmar::hostC host;
    test::memoryChannelC channel;
    hostFunctionC function(channel, false);
    function.precision = -9;
    function.tscale = 1e-9;
    zelmar::resultC result = host.runOnHost([&] {
        for (const caseC& c : cases) {
            zxArray* a = c.make();
            EXPECT_EQ(function.nextTimeFrom(a), c.expected) << c.what;
            // The array still belongs to the test after the call, so nextTimeFrom must not free
            // it; the "missing" case has nothing to destroy.
            if (a != nullptr) zxDestroyArray(a);
        }
        // The class decides, not the shape or width: uint64 is refused although it is as wide as
        // int64.
        for (zxClassID id : {zxCHAR_CLASS, zxINT32_CLASS, zxSINGLE_CLASS, zxUINT64_CLASS}) {
            zxArray* a = zxCreateNumericMatrix(1, 1, id == zxCHAR_CLASS ? zxDOUBLE_CLASS : id, zxREAL);
            // The char case swaps its placeholder double for a real string, destroying the
            // placeholder first so that it does not leak.
            if (id == zxCHAR_CLASS) {
                zxDestroyArray(a);
                a = zxCreateString("soon");
            }
            try {
                function.nextTimeFrom(a);
                ADD_FAILURE() << "class " << id << " was accepted";
            } catch (const std::string& text) {
                EXPECT_EQ(text, "TNEXT must be specified as a scalar double (in seconds) or int64()");
            }
            // Reached whether or not the call threw, because the refusal is caught inside the
            // loop.
            zxDestroyArray(a);
        }
    });
    EXPECT_TRUE(result.ok) << result.errorText;
}

// The time argument is made once and written in place at every call, where it was found when it
// was made: each call must see its own time, in seconds or in units, in the array of the first.
TEST(HostFunction, TimeArrayIsMadeOnceAndShowsEachCallsTime) {
    zelmar::hostC host;
    test::memoryChannelC channel;
    for (bool asInt64 : {false, true}) {
        SCOPED_TRACE(asInt64 ? "int64" : "seconds");
        // Held by pointer so that the record can be destroyed at a chosen point, before the
        // disposal list is drained.
        auto function = std::make_unique<hostFunctionC>(channel, asInt64);
        function->tscale = 1e-9;
        zelmar::resultC result = host.runOnHost([&] {
            zxArray* first = nullptr;
            // Zero after 150 shows that the old value is overwritten, and 2^40 needs more than 32
            // bits.
            for (std::int64_t time : {std::int64_t(150), std::int64_t(0), std::int64_t(1) << 40}) {
                function->currentTime = time;
                zxArray* array = function->updateTimeArray();
                if (first == nullptr) first = array;
                EXPECT_EQ(array, first);
                // Fatal because the casts below are valid only for this class; it leaves just the
                // lambda, so the cleanup after it still runs.
                ASSERT_EQ(zxGetClassID(array), asInt64 ? zxINT64_CLASS : zxDOUBLE_CLASS);
                if (asInt64)
                    EXPECT_EQ(*static_cast<const std::int64_t*>(zxGetData(array)), time);
                else
                    EXPECT_EQ(*static_cast<const double*>(zxGetData(array)), static_cast<double>(time) * 1e-9);
            }
        });
        EXPECT_TRUE(result.ok) << result.errorText;
        // The record hands its time array to the disposal list, which only Zelmar's thread drains.
        function.reset();
        // Has to follow the reset, since until then this record's array is not on the list.
        EXPECT_TRUE(host.runOnHost([] { drainArrayDisposalList(); }).ok);
    }
}

}  // namespace
}  // namespace vindar
