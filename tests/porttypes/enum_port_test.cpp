// enum8PortC and enum32PortC: labels, reused host rows, exact lookups back, bounds, descriptions.
#include "support/port_fixture.h"

#include <thread>

#include "porttypes/enum_port.h"

namespace vindar::test {
namespace {

// The four texts and noMatch are compared whole with what fromHost throws, so a change of wording
// or punctuation in the port fails the tables below. Unlike these four, the noMatch text ends in a
// newline.
const std::string cellsOfLabels = "Enum conversion error: Cell elements must be strings of labels";
const std::string arraysNeedCells = "Enum conversion error: Enum Arrays requires a cell array of labels";
const std::string emptyText = "Enum conversion error: must be strings of labels";
const std::string classText = "Enum conversion error: Must be cell array of labels (or string for scalars)";
const std::string sizeDiffers = "Return Array is incompatible, total size is different";

// The label appears exactly as the caller gave it, trailing blanks included, and the newline at
// the end is part of the expected text.
std::string noMatch(const std::string& label) {
    return "Enum conversion error: " + label + " does not match available enumerations\n";
}

// Defers building the array: the tables are set up on the test thread, while the returned function
// runs inside convertBack on the host thread, the one place Zelmar arrays may be made. The string
// is captured by value because the argument is gone by then.
std::function<zxArray*()> t(const std::string& s) {
    return [s] { return text(s); };
}

// Both classes, told apart by the width of their indices.
struct enumKind {
    const char* what;
    std::int32_t code;
    // Bytes per index, in a value block as well as in rawValues.
    std::uint32_t width;
};
const enumKind kinds[] = {{"enum8", registerEnum8, 1}, {"enum32", registerEnum32, 4}};

class EnumPort : public portFixture {
protected:
    // Sends a definition in wire order: id 7 (which define expects back), name, low, high and
    // reserved, the labels, then the dimensions. An empty dims list makes a scalar port. The
    // reference stays good until TearDown clears ports.
    enumPortC& labels(const enumKind& kind, const std::vector<std::string>& names,
                      const std::vector<std::int32_t>& dims, std::int32_t low = 0,
                      std::int32_t reserved = 0) {
        // The sum runs in unsigned arithmetic and wraps back on the cast: low -1 with three names
        // gives 1, low 5 with two names gives 6.
        const auto high = static_cast<std::int32_t>(low + names.size() - 1);
        wireC w;
        w.i32(7).text("/top/state");
        // The three bounds travel in the width of the type: one byte each for enum8, four bytes
        // each for enum32.
        if (kind.width == 1)
            w.u8(static_cast<std::uint8_t>(low)).u8(static_cast<std::uint8_t>(high)).u8(static_cast<std::uint8_t>(reserved));
        else
            w.i32(low).i32(high).i32(reserved);
        for (const std::string& n : names)
            w.text(n);
        // The cast is unchecked; it holds because kind.code is one of the two enum codes.
        return static_cast<enumPortC&>(define(kind.code, w.dims(dims)));
    }

    // The same list serves both kinds: {2, 0} becomes two bytes for enum8 and eight,
    // little-endian, for enum32.
    std::vector<std::uint8_t> indices(const enumKind& kind, const std::vector<std::int32_t>& list) {
        if (kind.width == 4)
            return bytesOf(list);
        std::vector<std::uint8_t> bytes;
        for (std::int32_t i : list)
            bytes.push_back(static_cast<std::uint8_t>(i));
        return bytes;
    }
};

// Indices 0, 1 and 2 when low is 0. The lengths 4, 3 and 4 differ, so a reused row that kept its
// old column count would show a wrong label.
const std::vector<std::string> idleRunStop{"idle", "run", "stop"};

TEST_F(EnumPort, DescriptionLabelsInIndexOrder) {
    for (const enumKind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        // The reserved number must be read past without showing in the description, whatever its
        // value.
        for (std::int32_t reserved : {0, 1, 200}) {
            enumPortC& port = labels(kind, idleRunStop, {3}, 0, reserved);
            onHost([&] {
                zxArray* d = port.describe();
                EXPECT_EQ(fieldNames(d), (std::vector<std::string>{"type", "label", "size"}));
                EXPECT_EQ(fieldText(d, "type"), "enum");
                zxArray* label = zxGetField(d, 0, "label");
                ASSERT_EQ(zxGetClassID(label), zxCELL_CLASS);
                EXPECT_EQ(dimsOf(label), (std::vector<zwSize>{1, 3}));
                for (zwSize i = 0; i < 3; ++i)
                    EXPECT_EQ(arrayText(zxGetCell(label, i)), idleRunStop[i]);
                // The size field repeats the dimensions of the definition, here {3}; it is not the
                // number of labels, which happens to be 3 too.
                EXPECT_EQ(doublesOf(zxGetField(d, 0, "size")), (std::vector<double>{3}));
                zxDestroyArray(d);
            });
        }
    }
}

TEST_F(EnumPort, ScalarRowIsReusedWithTheColumnCountOfEachLabel) {
    for (const enumKind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        enumPortC& port = labels(kind, idleRunStop, {});
        feed(port, indices(kind, {1}));
        // Kept outside the lambdas so that the second host run can compare its array and character
        // pointers with those of the first.
        zxArray* row = nullptr;
        const zxChar* chars = nullptr;
        onHost([&] {
            row = port.toHost();
            chars = static_cast<const zxChar*>(zxGetData(row));
            EXPECT_EQ(arrayText(row), "run");
            EXPECT_EQ(dimsOf(row), (std::vector<zwSize>{1, 3}));
        });
        feed(port, indices(kind, {2}));
        onHost([&] {
            EXPECT_EQ(port.toHost(), row);
            // Going from three columns to four must not move the characters: the row keeps its
            // buffer and changes only its column count.
            EXPECT_EQ(zxGetData(row), chars);
            EXPECT_EQ(arrayText(row), "stop");
            EXPECT_EQ(dimsOf(row), (std::vector<zwSize>{1, 4}));
        });
        feed(port, indices(kind, {9}));  // no label: an empty row, nothing read beyond the labels
        onHost([&] { EXPECT_EQ(zxGetN(port.toHost()), 0u); });
    }
}

TEST_F(EnumPort, ArrayCellsAreReusedAcrossValues) {
    for (const enumKind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        enumPortC& port = labels(kind, idleRunStop, {2});
        feed(port, indices(kind, {2, 0}));
        zxArray* cells = nullptr;
        std::vector<zxArray*> rows;
        // Counts the host's persistent arrays after the first conversion. An equal count after the
        // second shows that no further persistent array was left behind by it.
        std::size_t persistent = 0;
        onHost([&] {
            cells = port.toHost();
            ASSERT_EQ(zxGetClassID(cells), zxCELL_CLASS);
            // A single dimension of 2 comes out as a column, 2 by 1.
            EXPECT_EQ(dimsOf(cells), (std::vector<zwSize>{2, 1}));
            rows = {zxGetCell(cells, 0), zxGetCell(cells, 1)};
            EXPECT_EQ(arrayText(rows[0]), "stop");
            EXPECT_EQ(arrayText(rows[1]), "idle");
            persistent = host.persistentArrays();
        });
        feed(port, indices(kind, {1, 2}));
        onHost([&] {
            EXPECT_EQ(port.toHost(), cells);
            EXPECT_EQ(zxGetCell(cells, 0), rows[0]);
            EXPECT_EQ(zxGetCell(cells, 1), rows[1]);
            EXPECT_EQ(arrayText(rows[0]), "run");
            EXPECT_EQ(arrayText(rows[1]), "stop");
            EXPECT_EQ(host.persistentArrays(), persistent);
        });
    }
}

TEST_F(EnumPort, ScalarConversionsBack) {
    for (const enumKind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        enumPortC& port = labels(kind, idleRunStop, {});
        const std::vector<std::uint8_t> before = indices(kind, {0});
        // checkTable feeds index 0 again ahead of each case, so a refused case that lists `before`
        // must leave that index in place and the changed flag unset.
        checkTable(port, before,
                   {
                       {"run", t("run"), indices(kind, {1}), ""},
                       {"one-cell cell", [] { return cell({t("stop")}); }, indices(kind, {2}), ""},
                       {"RUN is not run", t("RUN"), before, noMatch("RUN")},
                       {"no trimming", t("run "), before, noMatch("run ")},
                       {"empty text", t(""), before, emptyText},
                       {"a double", [] { return doubles({1}); }, before, classText},
                       {"a cell holding a number", [] { return cell({[] { return doubles({1}); }}); }, before,
                        cellsOfLabels},
                   });
    }
}

TEST_F(EnumPort, ArrayConversionsBack) {
    for (const enumKind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        enumPortC& port = labels(kind, idleRunStop, {2});
        const std::vector<std::uint8_t> before = indices(kind, {0, 0});
        // The two cases with an empty stored list fail at their second cell, after a valid "run".
        // For them checkTable skips the comparison of bytes and checks just the text and the unset
        // changed flag, so the values after a failure partway through are left open.
        checkTable(port, before,
                   {
                       {"cell of labels", [] { return cell({t("stop"), t("run")}); }, indices(kind, {2, 1}), ""},
                       {"a character array", t("idle"), before, arraysNeedCells},
                       {"a cell with a number", [] { return cell({t("run"), [] { return doubles({1}); }}); }, {},
                        cellsOfLabels},
                       {"a cell with an unknown label", [] { return cell({t("run"), t("Stop")}); }, {},
                        noMatch("Stop")},
                       {"a cell of the wrong size", [] { return cell({t("run")}); }, before, sizeDiffers},
                       {"a double array", [] { return doubles({1, 2}); }, before, classText},
                   });
    }
}

// Index bounds: labels belong to the indices low to high, whatever low is; enum32 indices may be
// negative.
TEST_F(EnumPort, LabelsStartAtTheLowIndex) {
    enumPortC& shifted = labels(kinds[0], {"x", "y"}, {}, 5);
    // The map is keyed by index, not by position: x sits at 5 and y at 6, hence the byte 6 below.
    EXPECT_EQ(shifted.labels().begin()->first, 5);
    EXPECT_EQ(convertBack(shifted, [] { return text("y"); }), "");
    EXPECT_EQ(shifted.rawValues(), (std::vector<std::uint8_t>{6}));

    enumPortC& negative = labels(kinds[1], {"minus", "zero", "plus"}, {}, -1);
    feed(negative, bytesOf<std::int32_t>({-1}));
    onHost([&] { EXPECT_EQ(arrayText(negative.toHost()), "minus"); });
    EXPECT_EQ(convertBack(negative, [] { return text("plus"); }), "");
    EXPECT_EQ(negative.rawValues(), bytesOf<std::int32_t>({1}));
}

// A one-byte definition's high bound of 0 stands for 256, so low 0 with high 0 carries 257 labels;
// high 255 carries 256.
TEST_F(EnumPort, Enum8HighByteZeroMeans256) {
    for (std::uint8_t highByte : {255, 0}) {
        const int labelsSent = highByte == 0 ? 257 : 256;
        wireC w;
        w.i32(7).text("/top/big").u8(0).u8(highByte).u8(0);
        for (int i = 0; i < labelsSent; ++i)
            w.text("L" + std::to_string(i));
        enumPortC& port = static_cast<enumPortC&>(define(registerEnum8, w.dims({})));
        EXPECT_EQ(port.labels().size(), static_cast<std::size_t>(labelsSent));
        // 256 when the high byte was 0, and 255 when it was 255.
        EXPECT_EQ(port.highIndex(), labelsSent - 1);
        // 255 is the largest index a byte can hold, and it has a label under both definitions.
        feed(port, {255});
        onHost([&] { EXPECT_EQ(arrayText(port.toHost()), "L255"); });
        EXPECT_EQ(convertBack(port, [] { return text("L254"); }), "");
        EXPECT_EQ(port.rawValues(), (std::vector<std::uint8_t>{254}));
    }
}

// No byte can carry index 256; storing its low 8 bits would drive the label of index 0 instead.
TEST_F(EnumPort, Enum8RefusesTheLabelOfIndex256) {
    wireC w;
    w.i32(7).text("/top/big").u8(0).u8(0).u8(0);
    for (int i = 0; i < 257; ++i)
        w.text("L" + std::to_string(i));
    enumPortC& port = static_cast<enumPortC&>(define(registerEnum8, w.dims({})));
    // Starts from 3 rather than 0, because 256 cut to eight bits is 0 and a wrong store would
    // otherwise go unnoticed.
    feed(port, {3});
    EXPECT_EQ(convertBack(port, [] { return text("L256"); }),
              "Enum conversion error: L256 has the index 256, which a one-byte enumeration cannot carry\n");
    EXPECT_EQ(port.rawValues(), (std::vector<std::uint8_t>{3}));
    // clearChanged is not called first, so this also expects that reading a value block leaves the
    // flag unset.
    EXPECT_FALSE(port.changed());
}

// Label bytes from 0x80 up widen to their own codes and narrow back to the same label.
TEST_F(EnumPort, LabelsWithHighBytesConvertBackToTheirOwnIndex) {
    for (const enumKind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const std::vector<std::string> names{"caf\xE9", "\xFF\x80", "plain"};
        enumPortC& port = labels(kind, names, {2});
        feed(port, indices(kind, {0, 1}));
        onHost([&] {
            zxArray* cells = port.toHost();
            // Compares the 16-bit codes themselves, so that a byte widened with its sign (0xE9 to
            // 0xFFE9) would fail.
            EXPECT_EQ(codesOf(zxGetCell(cells, 0)), u"caf\u00E9");
            EXPECT_EQ(codesOf(zxGetCell(cells, 1)), u"\u00FF\u0080");
            zxArray* d = port.describe();
            EXPECT_EQ(codesOf(zxGetCell(zxGetField(d, 0, "label"), 0)), u"caf\u00E9");
            zxDestroyArray(d);
            // The labels go back in swapped order, so the result {1, 0} cannot be the fed {0, 1}
            // left untouched.
            port.fromHost(cell({t("\xFF\x80"), t("caf\xE9")}));
        });
        EXPECT_EQ(port.rawValues(), indices(kind, {1, 0}));
    }
}

TEST_F(EnumPort, RepeatedLabelKeepsItsFirstIndex) {
    enumPortC& port = labels(kinds[1], {"a", "b", "a"}, {});
    EXPECT_EQ(convertBack(port, [] { return text("a"); }), "");
    EXPECT_EQ(port.rawValues(), bytesOf<std::int32_t>({0}));
    // Index 2 still shows its own label "a", although converting "a" back gives 0.
    feed(port, bytesOf<std::int32_t>({2}));
    onHost([&] { EXPECT_EQ(arrayText(port.toHost()), "a"); });
}

TEST_F(EnumPort, AnEnum32TypeAtTheLabelLimitIsAccepted) {
    wireC w;
    w.i32(7).text("/top/wide").i32(0).i32(static_cast<std::int32_t>(maxEnumerationLiterals - 1)).i32(0);
    for (std::int64_t i = 0; i < maxEnumerationLiterals; ++i)
        w.text("");
    // Built without define, which sends the whole definition before it starts to read: with one
    // this large, the send would wait forever for a reader.
    ports.push_back(makePortType(registerEnum32, *server, false));
    // The definition is larger than a socket buffer: the simulator side sends it from a thread of its
    // own while the port reads.
    std::thread sender([&] { send(w.dims({}).bytes); });
    EXPECT_EQ(ports.back()->readDefinition(), 7);
    sender.join();
    // All these labels are the same empty text, yet each index must keep its own entry.
    EXPECT_EQ(static_cast<enumPortC&>(*ports.back()).labels().size(),
              static_cast<std::size_t>(maxEnumerationLiterals));

    // A low bound above the high one announces no labels at all.
    portTypeC& none = define(registerEnum32, wireC().i32(7).text("/top/none").i32(1).i32(0).i32(0).dims({}));
    EXPECT_TRUE(static_cast<enumPortC&>(none).labels().empty());
}

// The function's input structure holds a shared-data copy of the port's row. The copy shares the
// characters but not the column count, which toHost changes with every label: without
// syncSharedCopy the function would see "sto" for stop.
TEST_F(EnumPort, SharedCopyOfAScalarRowShowsTheWholeCurrentLabel) {
    enumPortC& port = labels(kinds[0], idleRunStop, {});
    feed(port, {1});
    // The copy lives through several host runs, as the function's input structure would, and is
    // therefore made persistent.
    zxArray* copy = nullptr;
    onHost([&] {
        copy = zxCreateSharedDataCopy(port.toHost());
        zexMakeArrayPersistent(copy);
        port.syncSharedCopy(copy);
        EXPECT_EQ(arrayText(copy), "run");
    });
    // The column count goes from 3 to 4, 4, 3 and 0, so the copy has to follow growth, shrinking
    // and the empty row of an index without a label.
    for (const auto& [index, shown] : std::vector<std::pair<std::uint8_t, std::string>>{
             {2, "stop"}, {0, "idle"}, {1, "run"}, {7, ""}}) {
        feed(port, {index});
        onHost([&] {
            // The order matters: toHost first gives the row its new column count, which
            // syncSharedCopy then carries over to the copy.
            port.toHost();
            port.syncSharedCopy(copy);
            EXPECT_EQ(arrayText(copy), shown);
        });
    }
    // The copy belongs to the test and is not on the disposal list, so TearDown would not destroy
    // it.
    onHost([&] { zxDestroyArray(copy); });
}

}  // namespace
}  // namespace vindar::test
