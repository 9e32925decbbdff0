// integerPortC: int32 host arrays, conversions back from every integer and float class, bounds.
#include "support/port_fixture.h"

#include <cmath>
#include <limits>

#include "porttypes/integer_port.h"

namespace vindar::test {
namespace {

// Adds one builder to the shared fixture. The fixture's `ports` list owns each port, so the
// returned references stay good until TearDown, even when a test defines a second port.
class IntegerPort : public portFixture {
protected:
    // `dims` is in wire order, which the port reverses for the host. Both bounds default to 0, for
    // tests that don't look at them.
    portTypeC& integer(const std::vector<std::int32_t>& dims, std::int32_t left = 0,
                       std::int32_t right = 0) {
        // The fields must go out in the order the port reads them: id, path, left, right, then the
        // dimension count and dimensions. The id 7 has to match the default `expectedId` of
        // define(), and a field too many would fail its check for unread bytes.
        return define(registerInteger, wireC().i32(7).text("/top/n").i32(left).i32(right).dims(dims));
    }
};

// These three texts are compared whole, so a change of wording in the port must be repeated here.
const std::string complexText = "Integer conversion error: Complex values are not supported";
const std::string classText = "Elements of INTEGER type require integer or float values";
const std::string sizeDiffers = "Return Array is incompatible, total size is different";

std::vector<std::uint8_t> ints(const std::vector<std::int32_t>& list) { return bytesOf(list); }

// Rows with two faults pin the order of the checks: three complex doubles for a port of two give
// the complex text, and three characters give the size text, not the class text.
TEST_F(IntegerPort, ConversionsBackInTheOrderComplexCountClass) {
    portTypeC& port = integer({2});
    // No successful row stores 11 and 12, so a conversion that leaves the old values in place
    // can't pass.
    const std::vector<std::uint8_t> before = ints({11, 12});
    // checkTable feeds `before` again ahead of each row, so rows don't depend on one another, and
    // a failed row must leave these bytes and the changed flag alone. Rows hold functions because
    // arrays may only be made on the host thread. For 3e9 the stored value is 3000000000 -
    // 4294967296 = -1294967296.
    checkTable(port, before,
               {
                   {"double 2.7, -2.7 truncate", [] { return doubles({2.7, -2.7}); }, ints({2, -2}), ""},
                   {"double 3000000000 keeps its low 32 bits", [] { return doubles({3e9, -3e9}); },
                    ints({-1294967296, 1294967296}), ""},
                   {"single", [] { return numeric<float>(zxSINGLE_CLASS, {2.5f, -1e9f}); },
                    ints({2, -1000000000}), ""},
                   {"uint32 4294967295 bit for bit",
                    [] { return numeric<std::uint32_t>(zxUINT32_CLASS, {4294967295u, 2147483648u}); },
                    ints({-1, -2147483647 - 1}), ""},
                   {"int8 -5 sign-extended", [] { return numeric<std::int8_t>(zxINT8_CLASS, {-5, 127}); },
                    ints({-5, 127}), ""},
                   {"uint8 250 zero-extended", [] { return numeric<std::uint8_t>(zxUINT8_CLASS, {250, 0}); },
                    ints({250, 0}), ""},
                   {"int16", [] { return numeric<std::int16_t>(zxINT16_CLASS, {-32768, 1}); },
                    ints({-32768, 1}), ""},
                   {"uint16", [] { return numeric<std::uint16_t>(zxUINT16_CLASS, {65535, 2}); },
                    ints({65535, 2}), ""},
                   {"int32", [] { return numeric<std::int32_t>(zxINT32_CLASS, {-7, 2147483647}); },
                    ints({-7, 2147483647}), ""},
                   {"complex with the wrong count gives the complex text", [] { return complexDoubles(3); },
                    before, complexText},
                   {"complex single", [] { return zxCreateNumericMatrix(1, 2, zxSINGLE_CLASS, zxCOMPLEX); },
                    before, complexText},
                   {"double of the wrong count", [] { return doubles({1, 2, 3}); }, before, sizeDiffers},
                   {"character of the wrong count", [] { return text("abc"); }, before, sizeDiffers},
                   {"character of the right size", [] { return text("ab"); }, before, classText},
                   {"int64", [] { return numeric<std::int64_t>(zxINT64_CLASS, {1, 2}); }, before, classText},
                   {"uint64", [] { return numeric<std::uint64_t>(zxUINT64_CLASS, {1, 2}); }, before, classText},
                   {"logical", [] { return logicals(2); }, before, classText},
                   {"cell", [] { return cell({[] { return doubles({1}); }, [] { return doubles({2}); }}); },
                    before, classText},
               });
}

// Beyond the 64-bit range the truncated value still keeps its low 32 bits (doubles that large are
// whole numbers, so the rule is exact); NaN and the infinities have no integer and store 0.
TEST_F(IntegerPort, DoublesBeyondAnyRangeStoreADefinedValue) {
    // Truncation is toward zero, so -0.9 gives 0. The sign is kept when the low bits are taken:
    // -4294967297 is -(2^32 + 1) and gives -1. Doubles just above 2^64 are 4096 apart, so an
    // offset of 8192 survives in the literal where an offset of 1 would be rounded away.
    const struct {
        double in;
        std::int32_t out;
    } cases[] = {
        {0.0, 0},
        {-0.9, 0},
        {4294967296.0, 0},
        {4294967297.0, 1},
        {-4294967297.0, -1},
        {9223372036854775807.0, 0},             // 2^63: the low 32 bits of 2^63 are 0
        {18446744073709551616.0 + 8192.0, 8192},  // 2^64 + 8192
        {-18446744073709551616.0 - 8192.0, -8192},
        {1e300, 0},  // a multiple of 2^32: its binary exponent is far above 32
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(integerPortC::fromDouble(c.in), c.out) << c.in;

    // The same rule again through fromHost; starting from nonzero values shows that the zeros are
    // really written.
    portTypeC& port = integer({3});
    checkTable(port, ints({1, 2, 3}),
               {{"NaN, Inf and 2^64+8192 through the port",
                 [] {
                     return doubles({std::numeric_limits<double>::quiet_NaN(),
                                     -std::numeric_limits<double>::infinity(),
                                     18446744073709551616.0 + 8192.0});
                 },
                 ints({0, 0, 8192}), ""}});
}

// With a count of 0 there is no element to convert, so the class has to be tested apart from the
// element loop. Both arrays are 1 by 0 and pass the size check.
TEST_F(IntegerPort, EmptyPortStillRejectsAnUnsupportedClass) {
    portTypeC& port = integer({0});
    EXPECT_EQ(convertBack(port, [] { return doubles({}); }), "");
    EXPECT_EQ(convertBack(port, [] { return text(""); }), classText);
}

TEST_F(IntegerPort, HostArrayIsInt32OfTheDimsAndRefreshedInPlace) {
    // The wire dimensions {2, 3} become {3, 2}, while the six values keep their linear order;
    // nothing is transposed.
    portTypeC& port = integer({2, 3});  // host 3 by 2
    feed(port, ints({1, 2, 3, 4, 5, -6}));
    // Kept outside the lambda so that the second host call can compare pointers. The port keeps
    // this array, so the test must not destroy it.
    zxArray* made = nullptr;
    onHost([&] {
        made = port.toHost();
        EXPECT_EQ(zxGetClassID(made), zxINT32_CLASS);
        EXPECT_FALSE(zxIsComplex(made));
        EXPECT_EQ(dimsOf(made), (std::vector<zwSize>{3, 2}));
        const auto* d = static_cast<const std::int32_t*>(zxGetData(made));
        EXPECT_EQ(std::vector<std::int32_t>(d, d + 6), (std::vector<std::int32_t>{1, 2, 3, 4, 5, -6}));
    });
    feed(port, ints({-1, -2, -3, -4, -5, 2147483647}));
    onHost([&] {
        // toHost() has to run before the data is read, since it brings the values just fed into
        // the existing array.
        EXPECT_EQ(port.toHost(), made);
        const auto* d = static_cast<const std::int32_t*>(zxGetData(made));
        EXPECT_EQ(d[5], 2147483647);
        EXPECT_EQ(d[0], -1);
    });
}

TEST_F(IntegerPort, DescriptionCarriesTheBoundsAsReceived) {
    // A descending range: left stays 7 and right stays 0, neither swapped nor sorted.
    portTypeC& port = integer({4}, 7, 0);
    onHost([&] {
        zxArray* d = port.describe();
        // The vectors are compared in order, so the position of each field counts too.
        EXPECT_EQ(fieldNames(d), (std::vector<std::string>{"type", "left", "right", "size"}));
        EXPECT_EQ(fieldText(d, "type"), "integer");
        // The bounds arrive as int32 but are described as doubles, which hold every int32 exactly.
        EXPECT_EQ(zxGetClassID(zxGetField(d, 0, "left")), zxDOUBLE_CLASS);
        EXPECT_EQ(zxGetScalar(zxGetField(d, 0, "left")), 7.0);
        EXPECT_EQ(zxGetScalar(zxGetField(d, 0, "right")), 0.0);
        EXPECT_EQ(doublesOf(zxGetField(d, 0, "size")), (std::vector<double>{4}));
        // Each describe() result is destroyed by the caller, unlike the array from toHost().
        zxDestroyArray(d);
    });
    // The two ends of the int32 range. The minimum is written as a subtraction because 2147483648
    // doesn't fit an int literal.
    portTypeC& wide = integer({}, -2147483647 - 1, 2147483647);
    onHost([&] {
        zxArray* d = wide.describe();
        EXPECT_EQ(zxGetScalar(zxGetField(d, 0, "left")), -2147483648.0);
        EXPECT_EQ(zxGetScalar(zxGetField(d, 0, "right")), 2147483647.0);
        zxDestroyArray(d);
    });
}

}  // namespace
}  // namespace vindar::test
