// array_test.cpp: arrays of the host stand-in: ownership, lifetimes, shared data, text conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/embedding.h"
#include "zelmar.h"

namespace {

class ArrayTest : public ::testing::Test {
protected:
    // Runs body on the host thread and fails the test when it raised a host error.
    void onHost(std::function<void()> body) {
        auto r = host.runOnHost(std::move(body));
        ASSERT_TRUE(r.ok) << r.errorText;
    }
    zelmar::hostC host;
};

TEST_F(ArrayTest, TemporaryDiesWithItsEntryPersistentSurvives) {
    std::size_t before = host.liveArrays();
    zxArray* kept = nullptr;
    onHost([&] {
        zxCreateDoubleScalar(1);
        zxCreateString("gone");
        kept = zxCreateDoubleMatrix(2, 3, zxREAL);
        zexMakeArrayPersistent(kept);
        EXPECT_EQ(host.liveArrays(), before + 3);
    });
    EXPECT_EQ(host.liveArrays(), before + 1);
    EXPECT_EQ(host.persistentArrays(), 1u);
    onHost([&] {
        EXPECT_EQ(zxGetN(kept), 3u);
        zxDestroyArray(kept);
    });
    EXPECT_EQ(host.liveArrays(), before);
    EXPECT_EQ(host.persistentArrays(), 0u);
}

TEST_F(ArrayTest, TemporariesOfAFailedEntryDieToo) {
    std::size_t before = host.liveArrays();
    auto r = host.runOnHost([] {
        zxCreateDoubleScalar(1);
        zexErrMsgIdAndTxt("t:fail", "failed after making an array");
    });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(host.liveArrays(), before);
}

TEST_F(ArrayTest, SharedDataCopySeesWritesAndKeepsTheBlockAlive) {
    zxArray* copy = nullptr;
    onHost([&] {
        zxArray* original = zxCreateNumericMatrix(1, 4, zxINT32_CLASS, zxREAL);
        copy = zxCreateSharedDataCopy(original);
        zexMakeArrayPersistent(copy);
        static_cast<int32_t*>(zxGetData(original))[2] = 42;
        EXPECT_EQ(static_cast<int32_t*>(zxGetData(copy))[2], 42);
        EXPECT_EQ(zxGetData(copy), zxGetData(original));
        // original is a temporary: it dies here, the block must not.
    });
    onHost([&] {
        static_cast<int32_t*>(zxGetData(copy))[3] = 7;  // ASan catches a freed block here
        EXPECT_EQ(static_cast<int32_t*>(zxGetData(copy))[2], 42);
        EXPECT_EQ(zxGetClassID(copy), zxINT32_CLASS);
        zxDestroyArray(copy);
    });
}

TEST_F(ArrayTest, SharedCopyOfACellSharesItsElements) {
    // A port that keeps a cell of character rows refreshes them in place; a function holding a shared
    // copy must see the new text and length.
    onHost([] {
        zxArray* cell = zxCreateCellMatrix(1, 2);
        zwSize dims[2] = {1, 8};
        zxSetCell(cell, 0, zxCreateCharArray(2, dims));
        zxArray* copy = zxCreateSharedDataCopy(cell);
        zxArray* row = zxGetCell(cell, 0);
        auto* codes = static_cast<zxChar*>(zxGetData(row));
        codes[0] = 'o';
        codes[1] = 'k';
        zxSetN(row, 2);
        char text[16];
        EXPECT_EQ(zxGetString(zxGetCell(copy, 0), text, sizeof text), 0);
        EXPECT_STREQ(text, "ok");
    });
}

// A block is counted by the arrays that share it: a cell, two shared copies of it and a copy of a
// copy, destroyed in every order, must keep the element in its slot (and the cell's data) until the
// last of them goes, and take the element with that one.
TEST_F(ArrayTest, ASharedBlockGoesWithTheLastOfItsArraysInAnyOrder) {
    std::vector<int> order = {0, 1, 2, 3};
    do {
        SCOPED_TRACE(::testing::PrintToString(order));
        const std::size_t before = host.liveArrays();
        onHost([&] {
            zxArray* holders[4];
            holders[0] = zxCreateCellMatrix(1, 1);
            zxSetCell(holders[0], 0, zxCreateString("kept"));
            holders[1] = zxCreateSharedDataCopy(holders[0]);
            holders[2] = zxCreateSharedDataCopy(holders[0]);
            holders[3] = zxCreateSharedDataCopy(holders[1]);
            const zxArray* element = zxGetCell(holders[0], 0);
            for (std::size_t k = 0; k < order.size(); ++k) {
                EXPECT_EQ(host.liveArrays(), before + 5 - k);
                for (std::size_t j = k; j < order.size(); ++j) {
                    EXPECT_EQ(zxGetCell(holders[order[j]], 0), element);  // ASan catches a freed block
                    char text[8];
                    EXPECT_EQ(zxGetString(zxGetCell(holders[order[j]], 0), text, sizeof text), 0);
                    EXPECT_STREQ(text, "kept");
                }
                zxDestroyArray(holders[order[k]]);
            }
            // The element went with the last holder.
            EXPECT_EQ(host.liveArrays(), before);
        });
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(ArrayTest, DestroyingAStructDestroysEachFieldOnce) {
    std::size_t before = host.liveArrays();
    onHost([&] {
        const char* names[] = {"a", "b"};
        zxArray* s = zxCreateStructMatrix(1, 2, 2, names);
        zxArray* inner = zxCreateStructMatrix(1, 1, 1, names);
        zxSetField(inner, 0, "a", zxCreateString("deep"));
        zxSetField(s, 0, "a", zxCreateDoubleScalar(1));
        zxSetFieldByNumber(s, 1, 1, inner);
        int c = zxAddField(s, "c");
        EXPECT_EQ(c, 2);
        zxSetFieldByNumber(s, 1, c, zxCreateDoubleScalar(3));
        // Replacing a field destroys the value that was there.
        zxSetField(s, 0, "a", zxCreateDoubleScalar(2));
        EXPECT_EQ(zxGetScalar(zxGetField(s, 0, "a")), 2);
        EXPECT_EQ(zxGetFieldByNumber(s, 1, 1), inner);
        EXPECT_EQ(zxGetField(s, 1, "missing"), nullptr);
        EXPECT_EQ(zxGetField(s, 0, "b"), nullptr);
        EXPECT_STREQ(zxGetFieldNameByNumber(s, 2), "c");
        EXPECT_EQ(zxGetNumberOfFields(s), 3);
        EXPECT_EQ(host.liveArrays(), before + 5);
        zxDestroyArray(s);  // a double destroy of a field shows under ASan
        EXPECT_EQ(host.liveArrays(), before);
    });
}

TEST_F(ArrayTest, FieldQueriesOutOfRangeAnswerNull) {
    onHost([] {
        const char* names[] = {"a", "b"};
        zxArray* s = zxCreateStructMatrix(1, 2, 2, names);
        // Every slot past the first element filled, so that a query that runs over the end of the
        // first element finds something instead of NULL.
        zxSetFieldByNumber(s, 1, 0, zxCreateDoubleScalar(6));
        zxArray* last = zxCreateDoubleScalar(7);
        zxSetFieldByNumber(s, 1, 1, last);
        zxArray* empty = zxCreateStructMatrix(0, 0, 0, nullptr);
        zxArray* cell = zxCreateCellMatrix(1, 4);
        struct caseC {
            const char* what;
            const zxArray* array;
            zwSize index;
            int field;
        } cases[] = {
            {"field past the last", s, 0, 2},
            {"negative field", s, 0, -1},
            {"element past the last", s, 2, 0},
            {"structure without fields", empty, 0, 0},
            {"cell array", cell, 0, 0},
        };
        for (const caseC& c : cases) EXPECT_EQ(zxGetFieldByNumber(c.array, c.index, c.field), nullptr) << c.what;
        EXPECT_EQ(zxGetFieldNameByNumber(s, 2), nullptr);
        EXPECT_EQ(zxGetFieldNameByNumber(s, -1), nullptr);
        EXPECT_EQ(zxGetFieldNameByNumber(cell, 0), nullptr);
        EXPECT_EQ(zxGetField(s, 2, "a"), nullptr);
        EXPECT_EQ(zxGetField(cell, 0, "a"), nullptr);
        // The last slot of the last element, next to the end of the list.
        EXPECT_EQ(zxGetFieldByNumber(s, 1, 1), last);
        EXPECT_EQ(zxGetField(s, 1, "b"), last);
    });
}

TEST_F(ArrayTest, SetNKeepsTheDataPointerAndGrowsOnlyPastTheCapacity) {
    onHost([] {
        zwSize dims[2] = {1, 10};
        zxArray* row = zxCreateCharArray(2, dims);
        void* data = zxGetData(row);
        zxSetN(row, 3);
        EXPECT_EQ(zxGetData(row), data);
        EXPECT_EQ(zxGetNumberOfElements(row), 3u);
        zxSetN(row, 10);
        EXPECT_EQ(zxGetData(row), data);
        zxSetN(row, 1000);  // past what it ever held: grown, never written out of bounds
        static_cast<zxChar*>(zxGetData(row))[999] = 'x';
        EXPECT_EQ(zxGetN(row), 1000u);
    });
}

TEST_F(ArrayTest, ArrayTooLargeForAnyMemoryIsAnErrorNotACrash) {
    std::size_t before = host.liveArrays();
    for (zwSize m : {zwSize(1) << 62, SIZE_MAX}) {
        auto r = host.runOnHost([m] { zxCreateNumericMatrix(m, 4, zxDOUBLE_CLASS, zxREAL); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.errorText, "Out of memory: the requested array is too large.");
        r = host.runOnHost([m] { zxCreateCellMatrix(m, m); });
        EXPECT_EQ(r.errorText, "Out of memory: the requested array is too large.");
    }
    auto r = host.runOnHost([] { zxSetN(zxCreateString("row"), SIZE_MAX / 2); });
    EXPECT_EQ(r.errorText, "Out of memory: the requested array is too large.");
    EXPECT_EQ(host.liveArrays(), before);
}

TEST_F(ArrayTest, TextBytesWidenAndCodesAboveByteNarrowToQuestionMark) {
    onHost([] {
        zxArray* s = zxCreateString("a\xe9\xff");
        auto* codes = static_cast<zxChar*>(zxGetData(s));
        EXPECT_EQ(codes[1], 0xe9);
        EXPECT_EQ(codes[2], 0xff);
        codes[0] = 0x263a;
        char* text = zxArrayToString(s);
        EXPECT_STREQ(text, "?\xe9\xff");
        zxFree(text);
        EXPECT_EQ(zxArrayToString(zxCreateDoubleScalar(1)), nullptr);
        EXPECT_TRUE(zxIsEmpty(zxCreateString("")));
    });
}

TEST_F(ArrayTest, GetStringReportsACutAndOtherClasses) {
    struct caseC {
        const char* text;
        zwSize buflen;
        int answer;
        const char* got;
    } cases[] = {
        {"abc", 4, 0, "abc"}, {"abc", 3, 1, "ab"}, {"abc", 1, 1, ""}, {"", 1, 0, ""},
    };
    onHost([&] {
        for (auto& c : cases) {
            char buffer[8];
            std::memset(buffer, 0x7f, sizeof buffer);
            EXPECT_EQ(zxGetString(zxCreateString(c.text), buffer, c.buflen), c.answer) << c.text << " " << c.buflen;
            EXPECT_STREQ(buffer, c.got);
        }
        char buffer[4] = "xyz";
        EXPECT_EQ(zxGetString(zxCreateDoubleScalar(5), buffer, sizeof buffer), 1);
    });
}

TEST_F(ArrayTest, ClassesShapesAndScalars) {
    onHost([] {
        zwSize dims[4] = {2, 3, 1, 1};
        zxArray* a = zxCreateNumericArray(4, dims, zxUINT16_CLASS, zxCOMPLEX);
        EXPECT_EQ(zxGetNumberOfDimensions(a), 2u);  // trailing ones are dropped
        EXPECT_EQ(zxGetM(a), 2u);
        EXPECT_EQ(zxGetN(a), 3u);
        EXPECT_TRUE(zxIsNumeric(a));
        EXPECT_TRUE(zxIsComplex(a));
        EXPECT_NE(zxGetImagData(a), nullptr);
        static_cast<uint16_t*>(zxGetData(a))[0] = 65535;
        EXPECT_EQ(zxGetScalar(a), 65535.0);
        zwSize one[1] = {5};
        zxArray* b = zxCreateCellArray(1, one);
        EXPECT_EQ(zxGetNumberOfDimensions(b), 2u);
        EXPECT_EQ(zxGetN(b), 1u);
        EXPECT_TRUE(zxIsCell(b));
        EXPECT_EQ(zxGetScalar(b), 0.0);
        EXPECT_EQ(zxGetClassID(zxCreateLogicalMatrix(1, 1)), zxLOGICAL_CLASS);
        EXPECT_FALSE(zxIsNumeric(zxCreateString("x")));
        EXPECT_TRUE(zxIsChar(zxCreateString("x")));
        zxArray* empty = zxCreateNumericMatrix(0, 0, zxDOUBLE_CLASS, zxREAL);
        EXPECT_TRUE(zxIsEmpty(empty));
        EXPECT_EQ(zxGetScalar(empty), 0.0);
    });
}

TEST_F(ArrayTest, OutputsReachTheCallerAndAPersistentOutputGoesOutAsACopy) {
    static zxArray* kept = nullptr;
    host.defineFunction("keeper", [](int, zxArray* plhs[], int, const zxArray*[]) {
        if (!kept) {
            kept = zxCreateDoubleScalar(9);
            zexMakeArrayPersistent(kept);
        }
        plhs[0] = kept;
        plhs[1] = zxCreateString("fresh");
    });
    onHost([&] {
        zxArray* out[2] = {nullptr, nullptr};
        ASSERT_EQ(zexCallZelmar(2, out, 0, nullptr, "keeper"), 0);
        EXPECT_NE(out[0], kept);
        EXPECT_EQ(zxGetData(out[0]), zxGetData(kept));
        zxDestroyArray(out[0]);  // the caller's own: kept must survive it
        EXPECT_EQ(zxGetScalar(kept), 9);
        // Outputs are temporaries of the caller: out[1] dies with this entry unless kept.
    });
    EXPECT_EQ(host.persistentArrays(), 1u);
}

// Headers, blocks and slot lists of dead arrays are handed out again: whatever the old array held
// must not show through in the new one, whatever class each of them had.
TEST_F(ArrayTest, ArraysMadeFromRecycledMemoryStartEmpty) {
    std::size_t before = host.liveArrays();
    onHost([] {
        const char* names[] = {"first", "second", "third"};
        for (int round = 0; round < 3; ++round) {
            // Sizes on both sides of the inline block and of several pool classes.
            for (zwSize n : {zwSize(3), zwSize(40), zwSize(300), zwSize(5000), zwSize(40000)}) {
                zwSize dims[3] = {1, n, 2};
                zxArray* chars = zxCreateCharArray(3, dims);
                std::memset(zxGetData(chars), 0xAB, 2 * n * sizeof(zxChar));
                zxArray* s = zxCreateStructMatrix(1, n, 3, names);
                zxSetFieldByNumber(s, n - 1, 2, zxCreateDoubleScalar(7));
                zxDestroyArray(chars);
                zxDestroyArray(s);

                zxArray* again = zxCreateNumericMatrix(1, 2 * n, zxUINT16_CLASS, zxREAL);
                const auto* data = static_cast<const std::uint16_t*>(zxGetData(again));
                for (zwSize i = 0; i < 2 * n; ++i) ASSERT_EQ(data[i], 0u) << "element " << i << " of " << 2 * n;
                EXPECT_EQ(zxGetNumberOfDimensions(again), 2u);
                zxArray* cells = zxCreateCellMatrix(1, n);
                for (zwSize i = 0; i < n; ++i) ASSERT_EQ(zxGetCell(cells, i), nullptr);
                zxArray* bare = zxCreateStructMatrix(1, n, 0, nullptr);
                EXPECT_EQ(zxGetNumberOfFields(bare), 0);
                EXPECT_EQ(zxGetFieldNameByNumber(bare, 0), nullptr);
                zxDestroyArray(again);
                zxDestroyArray(cells);
                zxDestroyArray(bare);
            }
        }
    });
    EXPECT_EQ(host.liveArrays(), before);
}

// Structures made with the same names share one list of them; a field added to one of them, or to
// a shared copy of it, must show in that structure and its copies only.
TEST_F(ArrayTest, StructuresOfOneShapeKeepTheirOwnFieldsWhenOneGrows) {
    onHost([] {
        char first[] = "a";  // the same names from different memory: compared by their text
        const char* names[] = {first, "b"};
        const char* sameNames[] = {"a", "b"};
        zxArray* one = zxCreateStructMatrix(1, 1, 2, names);
        zxArray* two = zxCreateStructMatrix(1, 1, 2, sameNames);
        zxArray* copy = zxCreateSharedDataCopy(one);
        EXPECT_EQ(zxAddField(copy, "c"), 2);
        EXPECT_EQ(zxGetNumberOfFields(one), 3);  // the copy shares its block, fields and all
        EXPECT_EQ(zxGetNumberOfFields(two), 2);
        EXPECT_EQ(zxGetFieldNumber(two, "c"), -1);
        // A buffer that held a name before holds another now: the next structure has the new one.
        first[0] = 'x';
        zxArray* three = zxCreateStructMatrix(1, 1, 2, names);
        EXPECT_STREQ(zxGetFieldNameByNumber(three, 0), "x");
        EXPECT_STREQ(zxGetFieldNameByNumber(two, 0), "a");
        zxArray* four = zxCreateStructMatrix(1, 1, 2, sameNames);
        EXPECT_EQ(zxGetNumberOfFields(four), 2);
        EXPECT_STREQ(zxGetFieldNameByNumber(four, 1), "b");
    });
}

// A shape made once and known since must still be checked as given: names twice are refused also
// when a list of the first of them is known.
TEST(ArrayDeathTest, NamesGivenTwiceAreRefusedWhateverShapesAreKnown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            zelmar::hostC host;
            host.runOnHost([] {
                const char* names[] = {"p", "q"};
                zxDestroyArray(zxCreateStructMatrix(1, 1, 2, names));
            });
            host.runOnHost([] {
                const char* twice[] = {"p", "q", "p"};
                zxCreateStructMatrix(1, 1, 3, twice);
            });
        },
        "a field name is given twice");
}

}  // namespace
