// realPortC: double host arrays and conversions back, with the order of the tests.
#include "support/port_fixture.h"

namespace vindar::test {
namespace {

// The tests define a real port on a fixture, feed it wire bytes or hand it host arrays, and
// compare bytes, arrays and error texts. Conversions back run from a table whose rows give a
// label, a maker for the host array, the value bytes expected afterwards and the expected error,
// empty on success. Code that touches host arrays directly runs inside onHost, while feeding
// happens outside it.
class RealPort : public portFixture {
protected:
    portTypeC& real(const std::vector<std::int32_t>& dims) {
        // The order of the wire fields matters: number, name, then dimensions, with no exponent
        // between them as a time port has.
        return define(registerReal, wireC().i32(7).text("/top/r").dims(dims));
    }
};

const std::string numericText = "Elements of REAL type require numeric values";
const std::string complexText = "Complex elements are not supported";
const std::string classText = "Elements of REAL type require integer or float values";
const std::string sizeDiffers = "Return Array is incompatible, total size is different";

std::vector<std::uint8_t> reals(const std::vector<double>& list) { return bytesOf(list); }

TEST_F(RealPort, ConversionsBackInTheOrderNumericComplexCountClass) {
    portTypeC& port = real({2});
    // These start values differ from those in the accepted rows, and each refused row expects them
    // back, so a partial write before an error would show.
    const std::vector<std::uint8_t> before = reals({0.25, -0.25});
    // Rows that break two rules fix the order of the tests: five complex elements for a port of
    // two must give the complex text, not the size text. The uint32 row would yield -1 if read as
    // signed. The single row expects 0.1f widened, which is not the double 0.1.
    checkTable(port, before,
               {
                   {"double copied to the bit", [] { return doubles({0.1, -1e-300}); }, reals({0.1, -1e-300}), ""},
                   {"int16 -3", [] { return numeric<std::int16_t>(zxINT16_CLASS, {-3, 32767}); },
                    reals({-3.0, 32767.0}), ""},
                   {"uint32 4294967295 read as unsigned",
                    [] { return numeric<std::uint32_t>(zxUINT32_CLASS, {4294967295u, 0}); },
                    reals({4294967295.0, 0}), ""},
                   {"single 0.5 widened", [] { return numeric<float>(zxSINGLE_CLASS, {0.5f, 0.1f}); },
                    reals({0.5, static_cast<double>(0.1f)}), ""},
                   {"int8", [] { return numeric<std::int8_t>(zxINT8_CLASS, {-128, 5}); }, reals({-128, 5}), ""},
                   {"uint8", [] { return numeric<std::uint8_t>(zxUINT8_CLASS, {255, 5}); }, reals({255, 5}), ""},
                   {"uint16", [] { return numeric<std::uint16_t>(zxUINT16_CLASS, {65535, 5}); },
                    reals({65535, 5}), ""},
                   {"int32", [] { return numeric<std::int32_t>(zxINT32_CLASS, {-2147483647 - 1, 5}); },
                    reals({-2147483648.0, 5}), ""},
                   {"text before anything else, even of the wrong size", [] { return text("abc"); }, before,
                    numericText},
                   {"logical", [] { return logicals(2); }, before, numericText},
                   {"cell", [] { return cell({[] { return doubles({1}); }}); }, before, numericText},
                   {"complex before the count", [] { return complexDoubles(5); }, before, complexText},
                   {"double of the wrong count", [] { return doubles({1}); }, before, sizeDiffers},
                   {"int64 of the right size", [] { return numeric<std::int64_t>(zxINT64_CLASS, {1, 2}); },
                    before, classText},
                   {"uint64 of the right size", [] { return numeric<std::uint64_t>(zxUINT64_CLASS, {1, 2}); },
                    before, classText},
               });
}

TEST_F(RealPort, HostArrayHoldsTheWireBytesAndIsRefreshedInPlace) {
    portTypeC& port = real({3});
    // -0.0 equals 0.0 under ==, so only the byte comparison below, 3 times 8 bytes, can notice a
    // lost sign.
    const std::vector<double> first{1.5, -0.0, 6.02e23}, second{2, 3, 4};
    feed(port, reals(first));
    zxArray* made = nullptr;
    onHost([&] {
        made = port.toHost();
        EXPECT_EQ(zxGetClassID(made), zxDOUBLE_CLASS);
        EXPECT_EQ(dimsOf(made), (std::vector<zwSize>{3, 1}));
        EXPECT_EQ(std::memcmp(zxGetData(made), reals(first).data(), 24), 0);
    });
    feed(port, reals(second));
    onHost([&] {
        // The same pointer must come back, so an array obtained earlier shows the new values after
        // the next toHost.
        EXPECT_EQ(port.toHost(), made);
        EXPECT_EQ(doublesOf(made), second);
    });
}

TEST_F(RealPort, DescriptionHasTypeAndSize) {
    portTypeC& port = real({2, 3});
    onHost([&] {
        zxArray* d = port.describe();
        EXPECT_EQ(fieldNames(d), (std::vector<std::string>{"type", "size"}));
        EXPECT_EQ(fieldText(d, "type"), "real");
        // The host lists dimensions in reverse of the HDL order: 2 by 3 becomes 3 by 2.
        EXPECT_EQ(doublesOf(zxGetField(d, 0, "size")), (std::vector<double>{3, 2}));
        zxDestroyArray(d);
    });
}

}  // namespace
}  // namespace vindar::test
