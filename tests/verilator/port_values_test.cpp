// Every port type of a Verilated instance crosses the binding in both directions: 2-state bits both
// ways (and what becomes of the values the model cannot hold), vector directions, a vector wider than
// 64 bits, integers, reals, times in the instance's unit and an inout port, against a real host.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "support/vindar_host.h"
#include "support/verilated_program.h"
#include "support/port_fields.h"

namespace vindar::test {
namespace {

// An array's elements in storage order, and its dimensions, as the function sees them.
struct arrayC {
    std::vector<int> dims;
    std::vector<double> numbers;
    std::string text;
};
arrayC fieldArray(const zxArray* s, const char* name) {
    arrayC a;
    const zxArray* f = zxGetField(s, 0, name);
    if (f == nullptr)
        return a;
    for (zwSize i = 0; i < zxGetNumberOfDimensions(f); ++i)
        a.dims.push_back(int(zxGetDimensions(f)[i]));
    if (zxIsChar(f)) {
        a.text = fieldText(s, name);
    } else if (zxGetClassID(f) == zxINT32_CLASS) {
        const auto* data = static_cast<const std::int32_t*>(zxGetData(f));
        a.numbers.assign(data, data + zxGetNumberOfElements(f));
    }
    return a;
}

struct seenC {
    std::string v_out, s_out, w_out, io[2], portInfoOut, portInfoIn, portInfoInout, types, sizes;
    arrayC m_out, n_out;
    numberC i_out, r_out, t_out;
    int calls = 0;
};

TEST(VerilatorPortValues, EveryTypeCrossesBothWays) {
    if (!haveVerilated("port_types_verilator"))
        GTEST_SKIP() << "Verilator or the verilated test design is not there";
    vindarHostC host;
    std::mutex lock;
    seenC seen;
    host.host.defineFunction("ports", [&](int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
        std::lock_guard<std::mutex> hold(lock);
        const zxArray* p = prhs[0];
        if (seen.calls == 0) {
            seen.v_out = fieldText(p, "v_out");
            seen.s_out = fieldText(p, "s_out");
            seen.w_out = fieldText(p, "w_out");
            seen.i_out = fieldNumber(p, "i_out");
            seen.r_out = fieldNumber(p, "r_out");
            seen.t_out = fieldNumber(p, "t_out");
            seen.m_out = fieldArray(p, "m_out");
            seen.n_out = fieldArray(p, "n_out");
            if (nrhs == 3) {
                const zxArray* info = prhs[2];
                seen.portInfoOut = fieldNames(zxGetField(info, 0, "out"));
                seen.portInfoIn = fieldNames(zxGetField(info, 0, "in"));
                seen.portInfoInout = fieldNames(zxGetField(info, 0, "inout"));
                for (const char* name : {"v_out", "s_out", "i_out", "r_out", "t_out", "w_out"})
                    seen.types += fieldText(zxGetField(zxGetField(info, 0, "out"), 0, name), "type") + " ";
                for (const char* name : {"i_in", "t_in", "m_in", "n_in"})
                    seen.types += fieldText(zxGetField(zxGetField(info, 0, "in"), 0, name), "type") + " ";
                for (const char* name : {"m_out", "n_out"}) {
                    const zxArray* size = zxGetField(zxGetField(zxGetField(info, 0, "out"), 0, name), 0, "size");
                    for (zwSize i = 0; size != nullptr && i < zxGetNumberOfElements(size); ++i)
                        seen.sizes += std::to_string(int(static_cast<const double*>(zxGetData(size))[i])) + " ";
                    seen.sizes += "| ";
                }
            }
        }
        seen.io[std::min(seen.calls, 1)] = fieldText(p, "io");
        ++seen.calls;
        const char* names[] = {"v_in", "s_in", "i_in", "r_in", "t_in", "w_in", "io", "m_in", "n_in"};
        plhs[0] = zxCreateStructMatrix(1, 1, 9, names);
        // The values the model cannot hold (U, X, Z, W, -) become 0, as do L and 0; H and 1 are 1.
        zxSetField(plhs[0], 0, "v_in", zxCreateString("UX01ZWLH-"));
        zxSetField(plhs[0], 0, "s_in", zxCreateString("H"));
        zxSetField(plhs[0], 0, "i_in", int32Scalar(-123456));
        zxSetField(plhs[0], 0, "r_in", zxCreateDoubleScalar(-0.5));
        zxSetField(plhs[0], 0, "t_in", zxCreateDoubleScalar(4.5e-6));  // seconds: 4500 of the ns unit
        zxSetField(plhs[0], 0, "w_in", zxCreateString(("10" + std::string(60, '0') + "11110000").c_str()));
        zxSetField(plhs[0], 0, "io", zxCreateString("1H0L"));
        // Arrays go element by element, leftmost first: m_in[1] then m_in[0]; n_in[0] to n_in[2].
        zwSize mDims[] = {4, 2};
        zxArray* m = zxCreateCharArray(2, mDims);
        const char* bits = "10010011";
        for (int i = 0; i < 8; ++i)
            static_cast<zxChar*>(zxGetData(m))[i] = zxChar(bits[i]);
        zxSetField(plhs[0], 0, "m_in", m);
        zxArray* n = zxCreateNumericMatrix(3, 1, zxINT32_CLASS, zxREAL);
        const std::int32_t ns[] = {5, -6, 70000};
        std::memcpy(zxGetData(n), ns, sizeof ns);
        zxSetField(plhs[0], 0, "n_in", n);
        // A second call at 2 ns shows what io now holds.
        if (nlhs > 1)
            plhs[1] = seen.calls == 1 ? zxCreateDoubleScalar(2e-9) : zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    const std::uint16_t port = host.startSocketServer();
    auto run = startVerilated("port_types_verilator",
                              {"--zelmartb", "port_types_tb.d", "ports",
                               "-socket " + std::to_string(port) + " -start 1ns -integer i_in -time t_in"});
    ASSERT_EQ(run->finish(), 0) << run->out();

    // Into the model: [0:8] read from the left, the time as counts of the instance's 1 ns unit, the
    // 70-bit value whole. (The model reads its undriven inout as the constant Verilator made of it;
    // what the function wrote there shows in the second call.)
    EXPECT_NE(run->out().find("v_in=000100010 s_in=1 i_in=-123456 r_in=-0.500 t_in=4500 w_in=2000000000000000f0 io="),
              std::string::npos)
        << run->out();

    EXPECT_NE(run->out().find("m_in=1001,0011 n_in=5,-6,70000"), std::string::npos) << run->out();

    EXPECT_TRUE(host.waitConnections(0));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.v_out, "01101001");
    EXPECT_EQ(seen.s_out, "1");
    EXPECT_EQ(seen.w_out, "100110" "0000000100100011010001010110011110001001101010111100110111101111");
    EXPECT_EQ(seen.i_out.classId, zxINT32_CLASS);
    EXPECT_EQ(seen.i_out.value, -7);
    EXPECT_EQ(seen.r_out.classId, zxDOUBLE_CLASS);
    EXPECT_EQ(seen.r_out.value, 2.25);
    EXPECT_EQ(seen.t_out.classId, zxDOUBLE_CLASS);
    EXPECT_DOUBLE_EQ(seen.t_out.value, 123e-9);
    EXPECT_EQ(seen.io[0], "0000");
    EXPECT_EQ(seen.io[1], "1100");
    // Declaration order, from the port description.
    EXPECT_EQ(seen.portInfoOut, "v_out s_out i_out r_out t_out w_out m_out n_out");
    EXPECT_EQ(seen.portInfoIn, "v_in s_in i_in r_in t_in w_in m_in n_in");
    EXPECT_EQ(seen.portInfoInout, "io");
    EXPECT_EQ(seen.types, "std_logic std_logic integer real time std_logic integer time std_logic integer ");
    // An array of vectors is registered with its length and then its elements' width, and arrives as
    // one column per element; an array of integers as a column of them.
    EXPECT_EQ(seen.sizes, "8 3 | 2 | ");
    EXPECT_EQ(seen.m_out.dims, (std::vector<int>{8, 3}));
    EXPECT_EQ(seen.m_out.text, "00000001" "10000000" "11000011");
    EXPECT_EQ(seen.n_out.dims, (std::vector<int>{2, 1}));
    EXPECT_EQ(seen.n_out.numbers, (std::vector<double>{11, -12}));
}

}  // namespace
}  // namespace vindar::test
