// timePortC: seconds or int64 counts in Zelmar, rounding back to time units, the time scale.
#include "support/port_fixture.h"

#include <cmath>
#include <limits>

#include "porttypes/time_port.h"

namespace vindar::test {
namespace {

// Time values travel as 64-bit counts of a unit whose power of ten comes with the port's
// definition. The tests check the scale derived from that exponent, the two host forms, seconds as
// doubles or raw int64 counts, and the way back, where seconds are divided by the scale and
// rounded. The flag given at definition selects the host form, but conversions back accept both.
class TimePort : public portFixture {
protected:
    timePortC& time(std::int8_t exponent, const std::vector<std::int32_t>& dims, bool asInt64 = false) {
        // The cast relies on registerTime creating a timePortC; the derived type is needed to
        // reach timeScale. The exponent sits between the number and the name on the wire.
        return static_cast<timePortC&>(
            define(registerTime, wireC().i32(7).i8(exponent).text("/top/t").dims(dims), asInt64));
    }
};

const std::string complexText = "Complex elements are not supported";
const std::string classText = "Time conversion error - limited to types DOUBLE(in seconds) or INT64() ";
const std::string sizeDiffers = "Return Array is incompatible, total size is different";

std::vector<std::uint8_t> units(const std::vector<std::int64_t>& list) { return bytesOf(list); }

TEST_F(TimePort, TimeScaleIsTheExactPowerOfTen) {
    // EXPECT_EQ demands the very double the literal gives, so a scale built up by repeated
    // multiplication could fail by a last bit. The exponents -128 and 127 are the ends of the int8
    // range.
    EXPECT_EQ(time(-9, {}).timeScale(), 1e-9);
    EXPECT_EQ(time(-15, {}).timeScale(), 1e-15);
    EXPECT_EQ(time(0, {}).timeScale(), 1.0);
    EXPECT_EQ(time(3, {}).timeScale(), 1e3);
    EXPECT_EQ(time(-128, {}).timeScale(), 1e-128);
    EXPECT_EQ(time(127, {}).timeScale(), 1e127);
}

TEST_F(TimePort, SecondsShowAsCountTimesScale) {
    timePortC& port = time(-9, {2});
    feed(port, units({1500, -7}));
    zxArray* made = nullptr;
    onHost([&] {
        made = port.toHost();
        EXPECT_EQ(zxGetClassID(made), zxDOUBLE_CLASS);
        // The expected values repeat the multiplication, since 1500 * 1e-9 need not be the same
        // double as 1.5e-6; the line below therefore allows a few last-place steps.
        EXPECT_EQ(doublesOf(made), (std::vector<double>{1500 * 1e-9, -7 * 1e-9}));
        EXPECT_DOUBLE_EQ(doublesOf(made)[0], 1.5e-6);
    });
    feed(port, units({3, 4}));
    onHost([&] {
        EXPECT_EQ(port.toHost(), made);
        EXPECT_EQ(doublesOf(made), (std::vector<double>{3 * 1e-9, 4 * 1e-9}));
    });
}

TEST_F(TimePort, Int64TimeShowsTheCountsThemselves) {
    timePortC& port = time(-12, {3}, true);
    // The largest count, 2^63 - 1, has no exact double, so a detour through seconds would show
    // here. The smallest is written as a subtraction because its magnitude does not fit a signed
    // 64-bit literal.
    const std::vector<std::int64_t> counts{0, 9223372036854775807, -9223372036854775807 - 1};
    feed(port, units(counts));
    onHost([&] {
        zxArray* a = port.toHost();
        EXPECT_EQ(zxGetClassID(a), zxINT64_CLASS);
        const auto* d = static_cast<const std::int64_t*>(zxGetData(a));
        EXPECT_EQ(std::vector<std::int64_t>(d, d + 3), counts);
    });
}

TEST_F(TimePort, ConversionsBackWhateverTheTimeType) {
    for (bool asInt64 : {false, true}) {
        SCOPED_TRACE(asInt64 ? "int64 time" : "seconds");
        timePortC& port = time(-9, {2}, asInt64);
        const std::vector<std::uint8_t> before = units({5, 6});
        // 1.5e-6 seconds divided by 1e-9 gives 1500 units, while int64 values are taken as counts
        // without scaling. Single is refused although it is floating point, and complex input of
        // the wrong count reports complex.
        checkTable(port, before,
                   {
                       {"seconds 1.5e-6 as 1500 units", [] { return doubles({1.5e-6, 0}); }, units({1500, 0}), ""},
                       {"int64 counts copied",
                        [] { return numeric<std::int64_t>(zxINT64_CLASS, {-3, 9223372036854775807}); },
                        units({-3, 9223372036854775807}), ""},
                       {"a scalar for two elements", [] { return doubles({1e-9}); }, before, sizeDiffers},
                       {"complex before the count", [] { return complexDoubles(3); }, before, complexText},
                       {"logical", [] { return logicals(2); }, before, classText},
                       {"single", [] { return numeric<float>(zxSINGLE_CLASS, {1, 2}); }, before, classText},
                       {"int32", [] { return numeric<std::int32_t>(zxINT32_CLASS, {1, 2}); }, before, classText},
                       {"uint64", [] { return numeric<std::uint64_t>(zxUINT64_CLASS, {1, 2}); }, before, classText},
                       {"text", [] { return text("ab"); }, before, classText},
                   });
    }
}

// With a time unit of one second the quotient is the returned value itself, so the halves are exact.
TEST_F(TimePort, SecondsRoundToTheNearestUnitHalvesAwayFromZero) {
    const double big = 4503599627370497.0;  // 2^52 + 1: adding 0.5 would round it to 2^52 + 2
    // 0.49999999999999994 must give 0, though adding 0.5 to it in double arithmetic yields exactly
    // 1. Values beyond the int64 range, such as 1e19 against about 9.22e18, clamp to the nearer
    // limit and NaN becomes 0, because casting them directly is undefined in C++.
    const struct {
        double seconds;
        std::int64_t stored;
    } cases[] = {
        {2.5, 3}, {-2.5, -3}, {0.49, 0}, {-0.49, 0}, {0.5, 1}, {-0.5, -1}, {1.4999, 1},
        {0.49999999999999994, 0}, {big, 4503599627370497}, {-big, -4503599627370497},
        {1e19, std::numeric_limits<std::int64_t>::max()},
        {-1e19, std::numeric_limits<std::int64_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    timePortC& port = time(0, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(convertBack(port, [&] { return doubles({c.seconds}); }), "");
        EXPECT_EQ(port.rawValues(), units({c.stored}));
    }
    // The argument is already in time units, so no port or scale takes part.
    EXPECT_EQ(timePortC::roundToTimeUnits(2.4999), 2);
}

TEST_F(TimePort, DescriptionHasTypeAndSize) {
    timePortC& port = time(-9, {});
    onHost([&] {
        zxArray* d = port.describe();
        // Neither the exponent nor the scale appears among the description's fields.
        EXPECT_EQ(fieldNames(d), (std::vector<std::string>{"type", "size"}));
        EXPECT_EQ(fieldText(d, "type"), "time");
        zxDestroyArray(d);
    });
}

}  // namespace
}  // namespace vindar::test
