// array_test.cpp: arrays of the host stand-in: ownership, lifetimes, shared data, text conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

}  // namespace
