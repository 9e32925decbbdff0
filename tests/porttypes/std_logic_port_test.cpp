// stdLogicPortC: definitions, host text, conversions back and the description, on a real host.
#include "support/port_fixture.h"

namespace vindar::test {
namespace {

// Std logic values travel as one byte per element, an index into the table UX01ZWLH-, and these
// tests follow them both ways. Wire bytes are fed to a port and read as host characters, and host
// text or cells are converted back to bytes or to one of four error texts. Host arrays that a test
// inspects are handled inside onHost.
class StdLogicPort : public portFixture {
protected:
    portTypeC& stdLogic(const std::vector<std::int32_t>& dims, const std::string& path = "/top/dut/d") {
        return define(registerStdLogic, wireC().i32(7).text(path).dims(dims));
    }
};

const std::string limited =
    "Std Logic conversion error: Limited to the following characters: UX01ZWLH-";
const std::string cellsQuoted =
    "Std Logic conversion error: Cell elements should be strings such as '1','X',etc ";
const std::string stringsOnly =
    "Std Logic conversion error: Limited to strings and cell array of strings";
const std::string sizeDiffers = "Return Array is incompatible, total size is different";

// The text is captured by value because the returned function runs after the argument is gone; a
// reference would dangle.
std::function<zxArray*()> t(const std::string& s) {
    return [s] { return text(s); };
}

TEST_F(StdLogicPort, WireBytesShowAsTheirCharacters) {
    portTypeC& port = stdLogic({3});
    // Counting from 0 in UX01ZWLH-, 3 is '1', 2 is '0' and 8 is '-'.
    feed(port, {3, 2, 8});
    onHost([&] {
        zxArray* a = port.toHost();
        EXPECT_EQ(zxGetClassID(a), zxCHAR_CLASS);
        EXPECT_EQ(arrayText(a), "10-");
        EXPECT_EQ(dimsOf(a), (std::vector<zwSize>{3, 1}));
    });
}

TEST_F(StdLogicPort, AllNineCodesShowInTableOrderAndBytesBeyondShowAsUnknown) {
    portTypeC& port = stdLogic({12});
    feed(port, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 200, 255});
    onHost([&] {
        // The comparison uses 16-bit codes. The last three bytes, 9, 200 and 255, lie past the
        // table's final index 8 and must each give the unknown character.
        EXPECT_EQ(codesOf(port.toHost()),
                  std::u16string(u"UX01ZWLH-") + char16_t(unknownHostChar) +
                      char16_t(unknownHostChar) + char16_t(unknownHostChar));
    });
}

TEST_F(StdLogicPort, HostArrayIsMadeOnceAndRefreshedInPlace) {
    portTypeC& port = stdLogic({2, 8});  // HDL 2 by 8: the host sees 8 by 2
    std::vector<std::uint8_t> first(16, 2), second(16, 3);
    feed(port, first);
    zxArray* made = nullptr;
    std::size_t persistent = 0;
    onHost([&] {
        made = port.toHost();
        // Counted after the first toHost has made its array, so an equal count later proves that
        // the refresh left no further persistent array behind.
        persistent = host.persistentArrays();
        EXPECT_EQ(dimsOf(made), (std::vector<zwSize>{8, 2}));
        EXPECT_EQ(arrayText(made), std::string(16, '0'));
    });
    feed(port, second);
    onHost([&] {
        EXPECT_EQ(port.toHost(), made);
        EXPECT_EQ(arrayText(made), std::string(16, '1'));
        EXPECT_EQ(host.persistentArrays(), persistent);
    });
}

TEST_F(StdLogicPort, ScalarConversionsBack) {
    // An empty dimension list still means one element, unlike a zero dimension, which means none.
    portTypeC& port = stdLogic({});
    // A scalar may come bare, in quotes or in a one-cell cell, and in either case of letter: h and
    // 'h' both store 7, the index of H. Text of any other shape, such as 11 or an opening quote
    // alone, gets the character error rather than the size error. The byte 0xC8 is negative where
    // char is signed, so a table lookup must not index with it directly.
    checkTable(port, {0},
               {
                   {"1", t("1"), {3}, ""},
                   {"quoted 1", t("'1'"), {3}, ""},
                   {"h", t("h"), {7}, ""},
                   {"quoted h", t("'h'"), {7}, ""},
                   {"every lower-case letter", t("u"), {0}, ""},
                   {"dash", t("-"), {8}, ""},
                   {"one-cell cell", [] { return cell({t("'Z'")}); }, {4}, ""},
                   {"'1 without its closing quote", t("'1"), {0}, limited},
                   {"11", t("11"), {0}, limited},
                   {"a space", t(" "), {0}, limited},
                   {"empty text", t(""), {0}, limited},
                   {"a letter outside the table", t("a"), {0}, limited},
                   {"a byte from 0x80 up", t("\xC8"), {0}, limited},
                   {"a double", [] { return doubles({1}); }, {0}, stringsOnly},
               });
}

TEST_F(StdLogicPort, VectorConversionsBack) {
    portTypeC& port = stdLogic({4});
    // Plain text supplies one character per element, so 01zx becomes 2, 3, 4, 1, but cell elements
    // must carry their quotes. Wrong counts and wrong classes expect the starting zeros back; rows
    // that fail on a single element list no bytes.
    checkTable(port, {0, 0, 0, 0},
               {
                   {"01zx", t("01zx"), {2, 3, 4, 1}, ""},
                   {"cell of quoted", [] { return cell({t("'1'"), t("'0'"), t("'w'"), t("'-'")}); },
                    {3, 2, 5, 8}, ""},
                   {"1-by-3 text", t("01z"), {0, 0, 0, 0}, sizeDiffers},
                   {"cell of 3", [] { return cell({t("'1'"), t("'0'"), t("'1'")}); }, {0, 0, 0, 0},
                    sizeDiffers},
                   {"a character outside the table", t("01q1"), {}, limited},
                   {"a cell with an unquoted element",
                    [] { return cell({t("'1'"), t("0"), t("'1'"), t("'1'")}); }, {}, cellsQuoted},
                   {"a cell with a number", [] { return cell({t("'1'"), [] { return doubles({0}); },
                                                              t("'1'"), t("'1'")}); },
                    {}, cellsQuoted},
                   {"a double array", [] { return doubles({0, 1, 0, 1}); }, {0, 0, 0, 0}, stringsOnly},
               });
}

TEST_F(StdLogicPort, TwoElementCellWithUnquotedZeroFails) {
    portTypeC& port = stdLogic({2});
    // The cell has the right number of elements and a valid first one, so the error can only come
    // from the missing quotes around 0.
    checkTable(port, {0, 0}, {{"'1' and 0", [] { return cell({t("'1'"), t("0")}); }, {}, cellsQuoted}});
}

// A zero dimension leaves the port without elements: no value bytes travel, and only an empty array
// converts back.
TEST_F(StdLogicPort, ZeroDimensionHasNoElements) {
    portTypeC& port = stdLogic({4, 0});
    EXPECT_EQ(port.count(), 0u);
    port.readValues();
    EXPECT_TRUE(consumedExactly());  // no value byte was read
    // Empty text has zero elements and so matches this port, though a scalar port refuses it with
    // the character error.
    EXPECT_EQ(convertBack(port, [] { return text(""); }), "");
    EXPECT_EQ(convertBack(port, [] { return text("1"); }), sizeDiffers);
    onHost([&] { EXPECT_EQ(zxGetNumberOfElements(port.toHost()), 0u); });
}

TEST_F(StdLogicPort, DescriptionHasTypeLabelAndSize) {
    portTypeC& port = stdLogic({2, 8});
    onHost([&] {
        zxArray* d = port.describe();
        EXPECT_EQ(fieldNames(d), (std::vector<std::string>{"type", "label", "size"}));
        EXPECT_EQ(fieldText(d, "type"), "std_logic");
        EXPECT_EQ(fieldText(d, "label"), "UX01ZWLH-");
        // HDL 2 by 8 is reported as 8 by 2, the shape toHost gives the array itself.
        EXPECT_EQ(doublesOf(zxGetField(d, 0, "size")), (std::vector<double>{8, 2}));
        EXPECT_EQ(dimsOf(zxGetField(d, 0, "size")), (std::vector<zwSize>{1, 2}));
        // The caller owns the description, so it is destroyed only after its fields have been
        // read.
        zxDestroyArray(d);
    });
}

}  // namespace
}  // namespace vindar::test
