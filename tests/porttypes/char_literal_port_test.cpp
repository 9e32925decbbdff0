// charLiteralPortC: literal tables, host text, exact lookups back, and the description.
#include "support/port_fixture.h"

namespace vindar::test {
namespace {

// This text is compared whole with what convertBack returns, so its exact spelling counts.
const std::string invalidEntry =
    "Char Literal conversion error: The specifed value is not a valid entry for this type";
// The text ends in a space, which belongs to the expected message.
const std::string cellsQuoted =
    "Char Literal conversion error: Cell elements should be strings such as '1','X',etc ";
const std::string supportedOnly = "Character literal conversion error, limited to supported character";
// A character literal port is expected to give this Std Logic wording for an array that is neither
// text nor a cell, such as doubles.
const std::string stringsOnly =
    "Std Logic conversion error: Limited to strings and cell array of strings";
const std::string sizeDiffers = "Return Array is incompatible, total size is different";

// The fixture writes a definition as it goes over the wire and lets the port read it. The tests
// then feed indices in and compare host arrays, or convert host arrays back and compare raw bytes.
class CharLiteralPort : public portFixture {
protected:
    // A definition of the literals for the indices low, low + 1, ...; reserved is the ignored byte.
    portTypeC& literals(const std::string& chars, const std::vector<std::int32_t>& dims,
                        std::uint8_t low = 0, std::uint8_t reserved = 0) {
        // The order is fixed: id, name, low, high, the ignored byte, one byte per literal, then
        // the dimensions. The number of literals is not sent; it follows from the bounds.
        wireC w;
        // The high bound is inclusive: "xyx" from 10 gives 12. No characters with low 0 would wrap
        // to 255 and announce 256 literals, so an empty table needs a definition written by hand.
        w.i32(7).text("/top/c").u8(low).u8(static_cast<std::uint8_t>(low + chars.size() - 1)).u8(reserved);
        for (char c : chars)
            w.u8(static_cast<std::uint8_t>(c));
        return define(registerCharLiteral, w.dims(dims));
    }
};

// Returns a maker, not an array, so a table row can be written in the test body without creating a
// host array there.
std::function<zxArray*()> t(const std::string& s) {
    return [s] { return text(s); };
}

TEST_F(CharLiteralPort, DescriptionLabelsTheLiteralsInIndexOrder) {
    // The ignored byte varies while the expected description stays the same.
    for (std::uint8_t reserved : {0, 1, 255}) {
        portTypeC& port = literals("abc", {}, 0, reserved);
        onHost([&] {
            zxArray* d = port.describe();
            EXPECT_EQ(fieldNames(d), (std::vector<std::string>{"type", "label", "size"}));
            EXPECT_EQ(fieldText(d, "type"), "cliteral");
            zxArray* label = zxGetField(d, 0, "label");
            EXPECT_EQ(zxGetClassID(label), zxCHAR_CLASS);
            EXPECT_EQ(dimsOf(label), (std::vector<zwSize>{1, 3}));
            EXPECT_EQ(arrayText(label), "abc");
            zxDestroyArray(d);
        });
    }
}

TEST_F(CharLiteralPort, ValuesShowAsTheirLiterals) {
    portTypeC& port = literals("abc", {2});
    // Index 2 is c and index 0 is a, hence "ca".
    feed(port, {2, 0});
    onHost([&] { EXPECT_EQ(arrayText(port.toHost()), "ca"); });
    feed(port, {1, 7});  // 7 has no literal
    // Codes are compared here, not narrow text, because the character for an unknown index need
    // not fit in a char.
    onHost([&] { EXPECT_EQ(codesOf(port.toHost()), std::u16string(u"b") + char16_t(unknownHostChar)); });
}

// All 256 indices, literal i being the byte 255 - i: index 200 shows the byte 55, and the bytes
// from 0x80 up widen to their own code and come back to their own index.
TEST_F(CharLiteralPort, EveryIndexAndEveryByteRoundTrips) {
    // The table contains a zero byte, at index 255, so everything has to go by length and not by a
    // terminator.
    std::string chars(256, '\0');
    for (int i = 0; i < 256; ++i)
        chars[i] = static_cast<char>(255 - i);
    portTypeC& port = literals(chars, {256});
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    feed(port, all);
    // The array that toHost filled goes straight back into fromHost, so the raw bytes must end as
    // they were fed.
    onHost([&] {
        zxArray* a = port.toHost();
        const std::u16string codes = codesOf(a);
        EXPECT_EQ(codes[200], char16_t(55));
        // The byte 0xFF has to widen as unsigned. Sign extension would give 65535 in place of 255.
        EXPECT_EQ(codes[0], char16_t(255));
        EXPECT_EQ(codes[255], char16_t(0));
        port.fromHost(a);
    });
    EXPECT_EQ(port.rawValues(), all);
}

TEST_F(CharLiteralPort, ScalarConversionsBackWithoutCaseFolding) {
    portTypeC& port = literals("aBc", {});
    // The port starts at index 0 and a refused row must leave it there. A lone quote is one
    // character, so it is looked up as a literal and not taken as an empty quoted text.
    checkTable(port, {0},
               {
                   {"B", t("B"), {1}, ""},
                   {"quoted B", t("'B'"), {1}, ""},
                   {"one-cell cell", [] { return cell({t("'c'")}); }, {2}, ""},
                   {"b is not B", t("b"), {0}, invalidEntry},
                   {"A is not a", t("A"), {0}, invalidEntry},
                   {"d", t("d"), {0}, invalidEntry},
                   {"ab", t("aB"), {0}, supportedOnly},
                   {"empty", t(""), {0}, supportedOnly},
                   {"a quote", t("'"), {0}, invalidEntry},
                   {"a double", [] { return doubles({1}); }, {0}, stringsOnly},
               });
}

TEST_F(CharLiteralPort, VectorConversionsBack) {
    portTypeC& port = literals("abc", {2});
    // Rows refused for their size or class expect the starting values 1, 1, while rows refused
    // because of one element list no values. Quotes are not stripped from text for an array port:
    // "'a'" counts as three characters against two elements.
    checkTable(port, {1, 1},
               {
                   {"cell of 'c' and 'a'", [] { return cell({t("'c'"), t("'a'")}); }, {2, 0}, ""},
                   {"text ca", t("ca"), {2, 0}, ""},
                   {"unquoted cell element", [] { return cell({t("'a'"), t("c")}); }, {}, cellsQuoted},
                   {"cell element not a literal", [] { return cell({t("'a'"), t("'z'")}); }, {}, invalidEntry},
                   {"text of the wrong size", t("abc"), {1, 1}, sizeDiffers},
                   {"cell of the wrong size", [] { return cell({t("'a'")}); }, {1, 1}, sizeDiffers},
                   {"text with a character not a literal", t("aZ"), {}, invalidEntry},
                   {"a quoted text is not quoted here", t("'a'"), {1, 1}, sizeDiffers},
                   {"a double array", [] { return doubles({0, 1}); }, {1, 1}, stringsOnly},
               });
}

TEST_F(CharLiteralPort, RepeatedLiteralKeepsItsFirstIndex) {
    // The literals take the indices 10, 11 and 12, so x stands at both 10 and 12.
    portTypeC& port = literals("xyx", {}, 10);
    feed(port, {12});
    onHost([&] { EXPECT_EQ(arrayText(port.toHost()), "x"); });
    EXPECT_EQ(convertBack(port, [] { return text("x"); }), "");
    // Index 12 was fed and showed x, but x converts back to 10: the round trip keeps the
    // character, not the index.
    EXPECT_EQ(port.rawValues(), (std::vector<std::uint8_t>{10}));
}

TEST_F(CharLiteralPort, NoLiteralsWhenLowIsAboveHigh) {
    wireC w;
    // With low 5 and high 4 no literal bytes follow, and the dimensions come directly after the
    // ignored byte.
    w.i32(7).text("/top/c").u8(5).u8(4).u8(0).dims({});
    portTypeC& port = define(registerCharLiteral, w);
    onHost([&] {
        zxArray* d = port.describe();
        EXPECT_EQ(zxGetNumberOfElements(zxGetField(d, 0, "label")), 0u);
        zxDestroyArray(d);
    });
    // With an empty table a single character has a valid form but no match, so the lookup error is
    // expected and not the one about length.
    EXPECT_EQ(convertBack(port, [] { return text("a"); }), invalidEntry);
}

}  // namespace
}  // namespace vindar::test
