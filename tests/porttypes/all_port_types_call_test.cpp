// One function with ports of all seven types, called over a real connection: what the function sees
// and the exact bytes of every changed value that comes back.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>

#include "porttypes/array_disposal_list.h"
#include "support/call_rig.h"

namespace vindar::test {
namespace {

using bytesT = std::vector<std::uint8_t>;

// The result holds the values' object representation in this machine's byte order, so the expected
// bytes of wider ports can be written as numbers: bytesOf<std::int32_t>({1, 2}) gives eight bytes.
template <typename T>
bytesT bytesOf(const std::vector<T>& list) {
    bytesT bytes(list.size() * sizeof(T));
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!list.empty())
        std::memcpy(bytes.data(), list.data(), bytes.size());
    return bytes;
}

// A rendering of a port's array that shows class, shape and every element exactly.
std::string render(const zxArray* a) {
    // A field that is not set renders as "null" and does not stop the test, so a missing input
    // shows up as a difference in the compared maps.
    if (a == nullptr)
        return "null";
    const std::string dims = std::to_string(zxGetM(a)) + "x" + std::to_string(zxGetN(a));
    const zwSize n = zxGetNumberOfElements(a);
    std::string text;
    switch (zxGetClassID(a)) {
    case zxCHAR_CLASS: {
        const auto* c = static_cast<const zxChar*>(zxGetData(a));
        // Codes above 255 have no single char here and show as '?', which makes them look the same
        // as a real question mark.
        for (zwSize i = 0; i < n; ++i)
            text += c[i] < 256 ? static_cast<char>(c[i]) : '?';
        return dims + " char '" + text + "'";
    }
    case zxCELL_CLASS:
        // Each cell element is rendered by the same function, so it carries its own shape and
        // class: two labels give 2x1 cell {1x4 char 'fast' 1x3 char 'off'}.
        for (zwSize i = 0; i < n; ++i)
            text += (i ? " " : "") + render(zxGetCell(a, i));
        return dims + " cell {" + text + "}";
    case zxINT32_CLASS:
        for (zwSize i = 0; i < n; ++i)
            text += (i ? " " : "") + std::to_string(static_cast<const std::int32_t*>(zxGetData(a))[i]);
        return dims + " int32 [" + text + "]";
    case zxDOUBLE_CLASS: {
        for (zwSize i = 0; i < n; ++i) {
            // The longest %.17g text is 24 characters, as in a negative number with a three-digit
            // exponent, so 40 leaves room for the terminator.
            char number[40];
            // Seventeen significant digits tell any two doubles apart, which is what lets the test
            // see 4.2000000000000004e-06 where "%g" would show 4.2e-06.
            std::snprintf(number, sizeof number, "%.17g", static_cast<const double*>(zxGetData(a))[i]);
            text += (i ? " " : "") + std::string(number);
        }
        return dims + " double [" + text + "]";
    }
    default: return dims + " class " + std::to_string(zxGetClassID(a));
    }
}

// The port ids, each port an inout port of the one function.
enum : std::int32_t { bus = 1, count, gain, delay, grade, state, mode };

// The fixture defines one host function that records its inputs and returns a changed value for
// every port on its first call. The test then compares the recorded renderings and the bytes in
// the reply.
class AllPortTypesCall : public callRigC {
protected:
    // What the function saw in each call: field name to rendering, and the port types it was told.
    struct seenC {
        // Renderings are stored in place of array pointers because the port's arrays are reused: a
        // kept pointer would show the later value.
        std::map<std::string, std::string> inputs;
        std::map<std::string, std::string> types;
    };

    // Guards seen and calls, which the function writes while it runs for the host and the test
    // body reads afterwards.
    std::mutex m;
    std::vector<seenC> seen;
    int calls = 0;

    void defineEveryType() {
        // As used here, prhs[0] is the structure of port values, prhs[2] the port information,
        // plhs[0] the structure of changed values and plhs[1] the next time in seconds.
        host.defineFunction("every_type", [this](int, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
            seenC now;
            for (int f = 0; f < zxGetNumberOfFields(prhs[0]); ++f)
                now.inputs[zxGetFieldNameByNumber(prhs[0], f)] = render(zxGetFieldByNumber(prhs[0], 0, f));
            // The port information is an optional third argument. Without this check the second
            // call, which comes without it, would read past the arguments given.
            if (nrhs > 2) {
                // Every port is registered as both input and output, so all seven descriptions are
                // found under "inout".
                const zxArray* inout = zxGetField(prhs[2], 0, "inout");
                for (int f = 0; f < zxGetNumberOfFields(inout); ++f)
                    now.types[zxGetFieldNameByNumber(inout, f)] =
                        render(zxGetField(zxGetFieldByNumber(inout, 0, f), 0, "type"));
            }
            int call;
            {
                // The lock covers only the record and the call number. The number is taken from
                // calls before it is raised, so the first call gets 0.
                std::lock_guard<std::mutex> hold(m);
                seen.push_back(now);
                call = calls++;
            }
            // 2e-7 seconds in the function's unit of 10^-9 seconds is 200, the nextTime the reply
            // must carry. It is an absolute time: the call itself is made at 100.
            plhs[1] = zxCreateDoubleScalar(2e-7);
            if (call > 0) {  // later calls change nothing
                // A structure without fields names no port, so the reply has no values and the
                // ports keep what the first call stored.
                plhs[0] = zxCreateStructMatrix(1, 1, 0, nullptr);
                return;
            }
            const char* names[] = {"bus", "count", "gain", "delay", "grade", "state", "mode"};
            zxArray* out = zxCreateStructMatrix(1, 1, 7, names);
            // The lower-case h must be taken as H, index 7. The four characters become the bytes
            // 7, 6, 8, 5, and the next call shows them as HL-W.
            zxSetField(out, 0, "bus", zxCreateString("hL-W"));
            // A row of doubles is given to a 2x1 integer port: the element count has to match, not
            // the shape or the class.
            zxArray* counts = zxCreateDoubleMatrix(1, 2, zxREAL);
            // The fraction is dropped, not rounded: 2.7 is stored as 2.
            static_cast<double*>(zxGetData(counts))[0] = 2.7;
            // 3e9 does not fit in 32 signed bits and wraps: 3000000000 - 4294967296 = -1294967296.
            // The port's registered range of 0 to 255 does not limit it either.
            static_cast<double*>(zxGetData(counts))[1] = 3e9;
            zxSetField(out, 0, "count", counts);
            // A single is widened to the port's double. 0.5 is exact in both formats, so the bytes
            // can be compared exactly.
            zxArray* single = zxCreateNumericMatrix(1, 1, zxSINGLE_CLASS, zxREAL);
            *static_cast<float*>(zxGetData(single)) = 0.5f;
            zxSetField(out, 0, "gain", single);
            // 4.2e-6 seconds at the port's exponent of -9 becomes the integer 4200.
            zxSetField(out, 0, "delay", zxCreateDoubleScalar(4.2e-6));
            zxArray* grades = zxCreateCellMatrix(1, 2);
            // Cell elements for a character literal port carry their own quotes, while the
            // enumeration labels below are given bare.
            zxSetCell(grades, 0, zxCreateString("'b'"));
            zxSetCell(grades, 1, zxCreateString("'c'"));
            zxSetField(out, 0, "grade", grades);
            // One character longer than "run", the label this port showed in the first call.
            zxSetField(out, 0, "state", zxCreateString("stop"));
            zxArray* modes = zxCreateCellMatrix(1, 2);
            zxSetCell(modes, 0, zxCreateString("slow"));
            zxSetCell(modes, 1, zxCreateString("fast"));
            zxSetField(out, 0, "mode", modes);
            plhs[0] = out;
        });
    }
};

TEST_F(AllPortTypesCall, EveryChangedValueComesBackWithTheRightBytes) {
    defineEveryType();
    auto c = connect();
    c->sim->registerStdLogic(bus, "/top/dut/bus", {4});
    // The bounds 0 and 255 are only announced. The value -6 sent below lies outside them and still
    // reaches the function as it is.
    c->sim->registerInteger(count, "/top/dut/count", 0, 255, {2});
    c->sim->registerReal(gain, "/top/dut/gain");
    c->sim->registerTime(delay, "/top/dut/delay", -9);
    c->sim->registerCharLiteral(grade, "/top/dut/grade", 0, 2, "abc", {2});
    c->sim->registerEnum8(state, "/top/dut/state", 0, 2, {"idle", "run", "stop"});
    c->sim->registerEnum32(mode, "/top/dut/mode", 0, 2, {"off", "slow", "fast"}, {2});
    const std::vector<std::int32_t> all{bus, count, gain, delay, grade, state, mode};
    // The same list is given twice, which makes each port both an input and an output of the
    // function.
    c->sim->registerFunction(1, "every_type", -9, all, all);

    c->sim->portStdLogic(bus, "01XZ");
    c->sim->portIntegers(count, std::vector<std::int32_t>{5, -6});
    c->sim->portReals(gain, std::vector<double>{0.25});
    // 1500 units of 10^-9 seconds reach the function as 1.5e-06 seconds.
    c->sim->portTimes(delay, std::vector<std::int64_t>{1500});
    c->sim->portIndices(grade, std::vector<std::int32_t>{2, 0});
    c->sim->portIndices(state, std::vector<std::int32_t>{1});
    c->sim->portIndices(mode, std::vector<std::int32_t>{2, 0});

    const tresso::callReplyC first = c->call(1, 100);
    EXPECT_EQ(first.status, tresso::replyStatus::nextTime);
    EXPECT_EQ(first.nextTime, 200);
    // An assertion, since the loop below indexes seven values.
    ASSERT_EQ(first.values.size(), 7u);
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(first.values[i].id, all[i]);
    EXPECT_EQ(first.at(bus).bytes, (bytesT{7, 6, 8, 5}));
    // Four bytes for each integer, already truncated and wrapped as described where the function
    // returns them.
    EXPECT_EQ(first.at(count).bytes, bytesOf<std::int32_t>({2, -1294967296}));
    EXPECT_EQ(first.at(gain).bytes, bytesOf<double>({0.5}));
    EXPECT_EQ(first.at(delay).bytes, bytesOf<std::int64_t>({4200}));
    // The literals of the port are a, b, c, so 'b' and 'c' come back as one byte each, 1 and 2.
    EXPECT_EQ(first.at(grade).bytes, (bytesT{1, 2}));
    EXPECT_EQ(first.at(state).bytes, (bytesT{2}));
    // An enum32 index takes four bytes, where the enum8 state above takes one.
    EXPECT_EQ(first.at(mode).bytes, bytesOf<std::int32_t>({1, 2}));

    // The second call gets what the first one stored (every port is inout), through the same host
    // arrays: the scalar enumeration's row now holds a longer label than before.
    const tresso::callReplyC second = c->call(1, 200);
    EXPECT_TRUE(second.values.empty());
    // The connection ends; its ports and function record leave their arrays for the next call job,
    // which in this test is this drain.
    c.reset();
    onHost([] { arrayDisposalList().drain(); });

    std::lock_guard<std::mutex> hold(m);
    // Must hold before seen[0] and seen[1] are read.
    ASSERT_EQ(seen.size(), 2u);
    // A port with one dimension of n shows as a column, n x 1, while a scalar enumeration is a row
    // as long as its label.
    EXPECT_EQ(seen[0].inputs, (std::map<std::string, std::string>{
                                  {"bus", "4x1 char '01XZ'"},
                                  {"count", "2x1 int32 [5 -6]"},
                                  {"gain", "1x1 double [0.25]"},
                                  {"delay", "1x1 double [1.5e-06]"},
                                  {"grade", "2x1 char 'ca'"},
                                  {"state", "1x3 char 'run'"},
                                  {"mode", "2x1 cell {1x4 char 'fast' 1x3 char 'off'}"},
                              }));
    EXPECT_EQ(seen[0].types, (std::map<std::string, std::string>{
                                 {"bus", "1x9 char 'std_logic'"},
                                 {"count", "1x7 char 'integer'"},
                                 {"gain", "1x4 char 'real'"},
                                 {"delay", "1x4 char 'time'"},
                                 {"grade", "1x8 char 'cliteral'"},
                                 {"state", "1x4 char 'enum'"},
                                 {"mode", "1x4 char 'enum'"},
                             }));
    // These are the stored forms of what the first call returned, so each conversion is checked in
    // both directions. The delay differs from 4.2e-6 in its last digit because it was rebuilt from
    // the integer 4200.
    EXPECT_EQ(seen[1].inputs, (std::map<std::string, std::string>{
                                  {"bus", "4x1 char 'HL-W'"},
                                  {"count", "2x1 int32 [2 -1294967296]"},
                                  {"gain", "1x1 double [0.5]"},
                                  {"delay", "1x1 double [4.2000000000000004e-06]"},
                                  {"grade", "2x1 char 'bc'"},
                                  {"state", "1x4 char 'stop'"},
                                  {"mode", "2x1 cell {1x4 char 'slow' 1x4 char 'fast'}"},
                              }));
    EXPECT_TRUE(seen[1].types.empty());  // the port information comes with the first call only
}

}  // namespace
}  // namespace vindar::test
