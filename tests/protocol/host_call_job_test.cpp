// Calls of Zelmar functions end to end: a real host thread, the host thread manager and clientC behind
// loopback sockets, driven by the simulator-side client library.
#include "protocol/host_call_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "support/call_rig.h"
#include "transport/message_codes.h"

namespace vindar::test {
namespace {

using tresso::replyStatus;
using bytesT = std::vector<std::uint8_t>;

class CallJob : public callRigC {
protected:
    // Defines name as a function that records its arguments and answers what outputs makes of them
    // (by default no port values and no next time).
    void define(const std::string& name, callLogC& log,
                std::function<void(zxArray* plhs[], int nrhs, const zxArray* prhs[])> outputs = {}) {
        host.defineFunction(name, [&log, outputs](int, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
            log.record(nrhs, prhs);
            plhs[0] = emptyArray();
            plhs[1] = emptyArray();
            if (outputs) outputs(plhs, nrhs, prhs);
        });
    }
    void defineFailing(const std::string& name, std::function<std::string()> message) {
        host.defineFunction(name, [message](int, zxArray*[], int, const zxArray*[]) {
            std::string text = message();
            zexErrMsgIdAndTxt("test:fails", "%s", text.c_str());
        });
    }
};

bytesT nextTimeBytes(std::int64_t t) {
    bytesT bytes{6};
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(t) >> (8 * i)));
    return bytes;
}

TEST_F(CallJob, OnlyTheFirstCallOfARecordGetsThePortInfo) {
    callLogC log, other, renamed;
    define("f", log);
    define("other", other);
    define("renamed", renamed);
    std::atomic<int> failing{0};
    defineFailing("g", [&] { return ++failing == 1 ? std::string("first call fails") : std::string(); });
    host.defineFunction("gthen", [&](int, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
        log.record(nrhs, prhs);
        plhs[0] = emptyArray();
        plhs[1] = emptyArray();
    });

    auto c = connect();
    c->sim->registerFunction(1, "f", -9, {}, {});
    c->sim->registerFunction(2, "g", -9, {}, {});
    c->sim->registerFunction(3, "f", -9, {}, {});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c->call(1, 10 * i).status, replyStatus::noNextTime);
    std::vector<int> counts;
    for (const auto& seen : log.all()) counts.push_back(seen.nrhs);
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 2}));

    // A first call that fails still used up the port info; so does a rename.
    tresso::callReplyC failed = c->call(2, 0);
    EXPECT_EQ(failed.status, replyStatus::error);
    EXPECT_EQ(failed.errorText, "first call fails");
    c->sim->renameFunction(2, "gthen");
    EXPECT_EQ(c->call(2, 0).status, replyStatus::noNextTime);
    EXPECT_EQ(log.last().nrhs, 2);

    // callFunctionAs: the first call of record 3 goes to the other name, with the port info; the
    // registered name is called again afterwards, and a rename holds for every later call.
    EXPECT_EQ(c->callAs(3, 0, "other").status, replyStatus::noNextTime);
    ASSERT_EQ(other.all().size(), 1u);
    EXPECT_EQ(other.last().nrhs, 3);
    std::size_t before = log.all().size();
    c->call(3, 0);
    EXPECT_EQ(log.all().size(), before + 1);
    EXPECT_EQ(log.last().nrhs, 2);
    c->sim->renameFunction(3, "renamed");
    c->call(3, 0);
    c->call(3, 0);
    EXPECT_EQ(renamed.all().size(), 2u);
    EXPECT_EQ(log.all().size(), before + 1);
}

TEST_F(CallJob, ArgumentsCarryOutPortsAndTheTimeInEitherType) {
    callLogC log;
    define("f", log);
    for (bool asInt64 : {false, true}) {
        SCOPED_TRACE(asInt64);
        auto c = connect(asInt64);
        c->sim->registerFunction(1, "f", -9, {}, {});
        c->call(1, 150);
        callLogC::seenC seen = log.last();
        ASSERT_EQ(seen.nrhs, 3);
        EXPECT_EQ(seen.args[0], "0x0 struct {}");
        EXPECT_EQ(seen.args[1], asInt64 ? "int64(150)" : "1.5e-07");
        EXPECT_EQ(seen.args[2], "{out: {}, in: {}, inout: {}, tscale: 1e-09}");
    }

    // The two time words: high first (signed), then low.
    auto c = connect(true);
    c->sim->registerFunction(1, "f", 0, {}, {});
    struct caseC {
        std::int64_t time;
        const char* shown;
    };
    for (caseC t : {caseC{16, "int64(16)"}, caseC{std::int64_t{1} << 32, "int64(4294967296)"},
                    caseC{-1, "int64(-1)"}, caseC{std::numeric_limits<std::int64_t>::max(), "int64(9223372036854775807)"}}) {
        c->call(1, t.time);
        EXPECT_EQ(log.last().args[1], t.shown);
    }

    // Out ports, in list order, with the values last sent; an in port is no field of argument 1.
    auto ports = connect();
    ports->sim->registerStdLogic(10, "/top/dut/clk");
    ports->sim->registerStdLogic(11, "/top/dut/bus", {4});
    ports->sim->registerStdLogic(12, "/top/dut/q");
    ports->sim->registerFunction(1, "f", -12, {11, 10}, {12});
    ports->sim->portStdLogic(10, "1");
    ports->sim->portStdLogic(11, "01XZ");
    ports->call(1, 2000);
    callLogC::seenC seen = log.last();
    ASSERT_EQ(seen.nrhs, 3);
    EXPECT_EQ(seen.args[0], "{bus: 4x1 char '01XZ', clk: '1'}");
    EXPECT_EQ(seen.args[1], "2e-09");
    ports->sim->portStdLogic(11, "HLW-");
    ports->call(1, 3000);
    EXPECT_EQ(log.last().args[0], "{bus: 4x1 char 'HLW-', clk: '1'}");
}

TEST_F(CallJob, PortInfoGroupsOutInAndInoutPortsInListOrder) {
    callLogC log;
    define("f", log);
    auto c = connect();
    for (auto [id, path] : {std::pair{1, "/t/a"}, {2, "/t/b"}, {3, "c"}, {4, "/t/u/d"}}) c->sim->registerStdLogic(id, path);
    // 1 and 3 are inout, 2 only out, 4 only in; 9 is never registered and is left out.
    c->sim->registerFunction(5, "f", -6, {3, 2, 1}, {4, 1, 9, 3});
    for (int id : {1, 2, 3}) c->sim->portStdLogic(id, "0");
    c->call(5, 0);
    const std::string logic = "{type: 'std_logic', label: 'UX01ZWLH-', size: []}";
    callLogC::seenC seen = log.last();
    ASSERT_EQ(seen.nrhs, 3);
    EXPECT_EQ(seen.args[2], "{out: {b: " + logic + "}, in: {d: " + logic + "}, inout: {c: " + logic +
                                ", a: " + logic + "}, tscale: 1e-06}");
    EXPECT_EQ(seen.args[0], "{c: '0', b: '0', a: '0'}");
}

TEST_F(CallJob, NextTimeRepliesFollowTheSecondOutput) {
    callLogC log;
    std::atomic<int> which{0};
    // Each case: what the function answers as TNEXT, and the reply it gives.
    struct caseC {
        std::function<zxArray*()> tnext;
        bytesT reply;
    };
    std::vector<caseC> cases = {
        {[] { return zxCreateDoubleScalar(2.0e-7); }, nextTimeBytes(200)},
        {[] { return emptyArray(); }, {7}},
        {[] { return zxCreateDoubleScalar(0.0); }, {7}},
        {[] { return zxCreateDoubleScalar(1.0e-9); }, {6, 1, 0, 0, 0, 0, 0, 0, 0}},
        {[] { return int64Scalar(5); }, nextTimeBytes(5)},
        {[] { return zxCreateDoubleScalar(2.5e-9); }, nextTimeBytes(3)},
        {[] { return zxCreateDoubleScalar(-2.5e-9); }, {7}},
        {[] { return int64Scalar(-5); }, {7}},
        {[] { return zxCreateDoubleScalar(INFINITY); }, {7}},
        {[] { return zxCreateDoubleScalar(NAN); }, {7}},
    };
    define("f", log, [&](zxArray* plhs[], int, const zxArray*[]) {
        zxDestroyArray(plhs[1]);
        plhs[1] = cases[static_cast<std::size_t>(which.load())].tnext();
    });
    for (bool asInt64 : {false, true}) {
        auto c = connect(asInt64);
        c->sim->registerFunction(1, "f", -9, {}, {});
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "case " << i << (asInt64 ? " int64" : " sec"));
            which = static_cast<int>(i);
            c->sim->call(1, 0);
            EXPECT_EQ(c->readRaw(cases[i].reply.size()), cases[i].reply);
        }
        c->sim->remoteShutdown();
        EXPECT_EQ(c->waitEnd(), "Remote Shutdown requested!");
    }
}

TEST_F(CallJob, TextAsNextTimeEndsTheConnectionAndReachesZelmarsError) {
    callLogC log;
    define("f", log, [](zxArray* plhs[], int, const zxArray*[]) {
        zxDestroyArray(plhs[1]);
        plhs[1] = zxCreateString("soon");
    });
    callLogC okLog;
    define("ok", okLog);
    auto other = connect();
    other->sim->registerFunction(1, "ok", 0, {}, {});
    EXPECT_EQ(other->call(1, 0).status, replyStatus::noNextTime);

    auto c = connect();
    c->sim->registerFunction(1, "f", -9, {}, {});
    c->sim->call(1, 0);
    const std::string message = "TNEXT must be specified as a scalar double (in seconds) or int64()";
    EXPECT_EQ(c->waitEnd(), message);
    EXPECT_EQ(lastError(), message);

    // The host goes on serving the other connection.
    EXPECT_EQ(other->call(1, 1).status, replyStatus::noNextTime);
    EXPECT_EQ(okLog.all().size(), 2u);
}

TEST_F(CallJob, RepeatedErrorsAreAnsweredWithSameErrorUntilSomethingElseHappens) {
    std::string current = "boom";
    std::mutex m;
    std::atomic<bool> succeed{false};
    host.defineFunction("f", [&](int, zxArray* plhs[], int, const zxArray*[]) {
        if (succeed) {
            plhs[0] = emptyArray();
            plhs[1] = emptyArray();
            return;
        }
        std::string text;
        {
            std::lock_guard<std::mutex> hold(m);
            text = current;
        }
        zexErrMsgIdAndTxt("test:fails", "%s", text.c_str());
    });
    auto setMessage = [&](const std::string& text) {
        std::lock_guard<std::mutex> hold(m);
        current = text;
    };
    auto errorBytes = [](const std::string& text) {
        bytesT bytes{9, static_cast<std::uint8_t>(text.size()), static_cast<std::uint8_t>(text.size() >> 8)};
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    };

    auto c = connect();
    c->sim->registerFunction(1, "f", 0, {}, {});
    c->sim->call(1, 0);
    EXPECT_EQ(c->readRaw(7), errorBytes("boom"));
    c->sim->call(1, 0);
    EXPECT_EQ(c->readRaw(1), bytesT{8});
    setMessage("bang");
    c->sim->call(1, 0);
    EXPECT_EQ(c->readRaw(7), errorBytes("bang"));
    succeed = true;
    c->sim->call(1, 0);
    EXPECT_EQ(c->readRaw(1), bytesT{7});
    succeed = false;
    c->sim->call(1, 0);
    EXPECT_EQ(c->readRaw(7), errorBytes("bang"));

    // A text longer than a 16-bit length can say is cut to 65535 bytes, and the stream stays in step.
    std::string longText(70000, 'x');
    longText.replace(65530, 10, "0123456789");
    setMessage(longText);
    c->sim->call(1, 0);
    bytesT reply = c->readRaw(3 + 65535);
    EXPECT_EQ(reply[0], 9);
    EXPECT_EQ(reply[1] | (reply[2] << 8), 65535);
    EXPECT_EQ(std::string(reply.begin() + 3, reply.end()), longText.substr(0, 65535));
    c->sim->call(1, 0);
    EXPECT_EQ(c->readRaw(1), bytesT{8});
    EXPECT_EQ(lastError(), longText);
}

// A function that stays inside its call until the test lets it go, so that the test can act while
// Zelmar's thread is busy with it.
struct heldCallC {
    std::mutex m;
    std::condition_variable changed;
    bool entered = false, released = false;

    // Inside the function: waits (at most 20 s) to be let go.
    void hold() {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, 20s, [&] { return released; });
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, 20s, [&] { return entered; });
    }
    void letGo() {
        {
            std::lock_guard<std::mutex> lock(m);
            released = true;
        }
        changed.notify_all();
    }
};

TEST_F(CallJob, ChangedInPortsPrecedeTheStatusWithTheirExactBytes) {
    callLogC log;
    std::atomic<int> mode{0};
    define("f", log, [&](zxArray* plhs[], int, const zxArray*[]) {
        zxDestroyArray(plhs[0]);
        switch (mode.load()) {
        case 0:
            plhs[0] = textStruct({{"q", "1"}, {"bus", "H-"}});
            break;
        case 1:
            plhs[0] = textStruct({{"other", "1"}});  // no field for an in port: nothing sent
            break;
        case 2:
            plhs[0] = zxCreateDoubleScalar(5);  // no structure: no port changes
            break;
        default:
            plhs[0] = textStruct({{"q", "Z"}});
        }
    });
    auto c = connect();
    c->sim->registerStdLogic(9, "/top/q");
    c->sim->registerStdLogic(-4, "/top/bus", {2});
    // 9 listed twice is sent once; the inout bus goes back as well, after it.
    c->sim->registerFunction(1, "f", 0, {-4}, {9, -4, 9});
    c->sim->portStdLogic(-4, "00");

    c->sim->call(1, 0);
    EXPECT_EQ(c->readRaw(6 + 7 + 1),
              (bytesT{0x19, 0x09, 0, 0, 0, 3, 0x19, 0xFC, 0xFF, 0xFF, 0xFF, 7, 8, 7}));
    // The bus went into the next call with the value the last call gave it.
    mode = 1;
    c->sim->call(1, 0);
    EXPECT_EQ(c->readRaw(1), bytesT{7});
    EXPECT_EQ(log.last().args[0], "{bus: 2x1 char 'H-'}");
    mode = 2;
    c->sim->call(1, 0);
    EXPECT_EQ(c->readRaw(1), bytesT{7});
    mode = 3;
    tresso::callReplyC reply = c->call(1, 0);
    ASSERT_EQ(reply.values.size(), 1u);
    EXPECT_EQ(reply.values[0].id, 9);
    EXPECT_EQ(reply.values[0].stdLogic(), "Z");
}

// A function's in ports are looked up once and kept; a port registered after calls were made must
// still be driven from then on, and in its place in the list.
TEST_F(CallJob, InPortsRegisteredAfterTheFirstCallAreDrivenFromThen) {
    callLogC log;
    define("f", log, [](zxArray* plhs[], int, const zxArray*[]) {
        zxDestroyArray(plhs[0]);
        plhs[0] = textStruct({{"late", "0"}, {"q", "1"}});
    });
    auto c = connect();
    c->sim->registerStdLogic(9, "/top/q");
    c->sim->registerFunction(1, "f", 0, {}, {5, 9});
    c->sim->call(1, 0);
    EXPECT_EQ(c->readRaw(6 + 1), (bytesT{0x19, 0x09, 0, 0, 0, 3, 7}));
    c->sim->registerStdLogic(5, "/top/late");
    c->sim->call(1, 0);
    EXPECT_EQ(c->readRaw(6 + 6 + 1), (bytesT{0x19, 0x05, 0, 0, 0, 2, 0x19, 0x09, 0, 0, 0, 3, 7}));
}

// Each in port's field is looked for first where it was found at the last call. A function may
// answer in another order, with fields missing or added, or with a field of another class or of a
// name that only starts like the port's at that place: every call must still drive exactly the
// ports whose names its output gives, in the order of the list.
TEST_F(CallJob, OutputsThatChangeShapeFromCallToCallDriveThePortsTheirNamesGive) {
    struct fieldC {
        const char* name;
        const char* text;  // null: a double, which names no std_logic value but is no port's field
    };
    struct caseC {
        const char* what;
        std::vector<fieldC> output;
        std::vector<std::pair<std::int32_t, std::string>> driven;
    };
    const std::vector<caseC> cases = {
        {"in list order", {{"a", "1"}, {"ab", "0"}, {"b", "Z"}}, {{1, "1"}, {2, "0"}, {3, "Z"}}},
        {"reversed, one missing", {{"b", "0"}, {"a", "0"}}, {{1, "0"}, {3, "0"}}},
        {"the same again", {{"b", "1"}, {"a", "X"}}, {{1, "X"}, {3, "1"}}},
        {"one field left", {{"ab", "H"}}, {{2, "H"}}},
        {"longer and shorter names where the ports were",
         {{"abc", "0"}, {"ab", "L"}, {"a", "W"}, {"pad", nullptr}}, {{1, "W"}, {2, "L"}}},
        {"another class where a port was", {{"n", nullptr}, {"b", "U"}, {"x", "1"}}, {{3, "U"}}},
        {"no fields", {}, {}},
        {"in list order once more", {{"a", "-"}, {"ab", "1"}, {"b", "0"}}, {{1, "-"}, {2, "1"}, {3, "0"}}},
    };
    std::atomic<std::size_t> at{0};
    callLogC log;
    define("f", log, [&](zxArray* plhs[], int, const zxArray*[]) {
        zxDestroyArray(plhs[0]);
        std::vector<std::string> names;
        for (const fieldC& f : cases[at].output) names.push_back(f.name);
        std::vector<const char*> pointers;
        for (const std::string& n : names) pointers.push_back(n.c_str());
        plhs[0] = zxCreateStructMatrix(1, 1, static_cast<int>(pointers.size()), pointers.data());
        for (std::size_t i = 0; i < names.size(); ++i) {
            const char* text = cases[at].output[i].text;
            zxSetFieldByNumber(plhs[0], 0, static_cast<int>(i),
                               text != nullptr ? zxCreateString(text) : zxCreateDoubleScalar(5));
        }
    });
    auto c = connect();
    for (auto [id, path] : {std::pair{1, "/t/a"}, {2, "/t/ab"}, {3, "/t/b"}}) c->sim->registerStdLogic(id, path);
    c->sim->registerFunction(1, "f", 0, {}, {1, 2, 3});
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].what);
        at = k;
        tresso::callReplyC reply = c->call(1, 0);
        EXPECT_EQ(reply.status, replyStatus::noNextTime);
        std::vector<std::pair<std::int32_t, std::string>> driven;
        for (const auto& value : reply.values) driven.emplace_back(value.id, value.stdLogic());
        EXPECT_EQ(driven, cases[k].driven);
    }
}

TEST_F(CallJob, FailuresInsideTheCallEndTheConnectionWithTheirOwnText) {
    callLogC log;
    define("f", log, [](zxArray* plhs[], int, const zxArray*[]) {
        zxDestroyArray(plhs[0]);
        plhs[0] = zxCreateDoubleScalar(1);
        zxArray* s = textStruct({{"q", "1"}, {"r", "7"}});
        zxDestroyArray(plhs[0]);
        plhs[0] = s;
    });
    struct caseC {
        const char* what;
        std::function<void(tresso::serverConnectionC&)> setUp;
        std::string text;
    };
    // The first case fails before the job has ever set the trap flag in this host, so reporting it
    // to Zelmar's "error" must not unwind through the job either.
    std::vector<caseC> cases = {
        {"unregistered out port",
         [](tresso::serverConnectionC& sim) { sim.registerFunction(1, "f", 0, {5}, {}); },
         "Function 'f' lists out port 5, which is not registered on this connection"},
        {"out port without values (the client refuses such a call; one that bypasses it meets the server's check)",
         [](tresso::serverConnectionC& sim) {
             sim.registerStdLogic(5, "/top/a");
             sim.registerFunction(1, "f", 0, {5}, {});
             const std::uint8_t call[] = {vindar::callFunction, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             sim.sendRaw(call);
         },
         "Port '/top/a' has no values to pass to 'f': the simulator sent none before the call"},
        {"two out ports of one leaf name",
         [](tresso::serverConnectionC& sim) {
             sim.registerStdLogic(5, "/top/a/x");
             sim.registerStdLogic(6, "/top/b/x");
             sim.portStdLogic(5, "1");
             sim.portStdLogic(6, "1");
             sim.registerFunction(1, "f", 0, {5, 6}, {});
         },
         "Function 'f' has two out ports named 'x'"},
        {"out port with an empty leaf name",
         [](tresso::serverConnectionC& sim) {
             sim.registerStdLogic(5, "/top/");
             sim.portStdLogic(5, "1");
             sim.registerFunction(1, "f", 0, {5}, {});
         },
         "Out port '/top/' of function 'f' has an empty leaf name, which cannot name a field"},
        {"in port value that does not convert",
         [](tresso::serverConnectionC& sim) {
             sim.registerStdLogic(5, "/top/q");
             sim.registerStdLogic(6, "/top/r");
             sim.registerFunction(1, "f", 0, {}, {5, 6});
         },
         "Std Logic conversion error: Limited to the following characters: UX01ZWLH-"},
        {"in port with an empty leaf name",
         [](tresso::serverConnectionC& sim) {
             sim.registerStdLogic(5, "/top/");
             sim.registerFunction(1, "f", 0, {}, {5});
         },
         "Port '/top/' cannot be described: '' is no valid field name"},
    };
    for (const caseC& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = connect();
        k.setUp(*c->sim);
        try {
            c->sim->call(1, 0);
        } catch (const std::string& refused) {
            EXPECT_EQ(refused, "port /top/a has no value yet: send one before the call");
            c->sim->flush();
        }
        EXPECT_EQ(c->waitEnd(), k.text);
        EXPECT_EQ(lastError(), k.text);
    }
    // None of the calls that failed before the function ran reached it.
    EXPECT_EQ(log.all().size(), 1u);
}

TEST_F(CallJob, StdLogicBytesOutsideTheTableStillCall) {
    callLogC log;
    define("f", log);
    auto c = connect();
    c->sim->registerStdLogic(5, "/top/v", {3});
    c->sim->registerFunction(1, "f", 0, {5}, {});
    const std::uint8_t bytes[] = {3, 200, 255};
    c->sim->portValue(5, bytes);
    EXPECT_EQ(c->call(1, 0).status, replyStatus::noNextTime);
    callLogC::seenC seen = log.last();
    ASSERT_EQ(seen.args.size(), 3u);
    // Whatever the stray bytes show as, it is none of the nine std_logic characters.
    std::string shown = seen.args[0];
    ASSERT_EQ(shown.substr(0, 14), "{v: 3x1 char '") << shown;
    EXPECT_EQ(shown[14], '1');
    EXPECT_EQ(std::string("UX01ZWLH-").find(shown[15]), std::string::npos) << shown;
    EXPECT_EQ(std::string("UX01ZWLH-").find(shown[16]), std::string::npos) << shown;
}

TEST_F(CallJob, DuplicateRegistrationsKeepTheFirst) {
    callLogC first, second;
    define("first", first);
    define("second", second);
    auto c = connect();
    c->sim->registerStdLogic(3, "/top/a");
    c->sim->registerInteger(3, "/top/b", 0, 100);
    c->sim->registerFunction(7, "first", 0, {3}, {});
    c->sim->registerFunction(7, "second", 0, {}, {});
    const std::uint8_t one[] = {3};
    c->sim->portValue(3, one);
    EXPECT_EQ(c->call(7, 0).status, replyStatus::noNextTime);
    EXPECT_TRUE(second.all().empty());
    ASSERT_EQ(first.all().size(), 1u);
    EXPECT_EQ(first.last().args[0], "{a: '1'}");
}

TEST_F(CallJob, CallsMakeNoInputArraysAfterTheFirstAndClosedConnectionsLeaveNone) {
    callLogC log;
    define("f", log, [](zxArray* plhs[], int, const zxArray*[]) {
        zxDestroyArray(plhs[0]);
        plhs[0] = textStruct({{"q", "1"}});
    });
    auto probe = connect();
    probe->sim->registerFunction(1, "f", 0, {}, {});
    probe->call(1, 0);
    const std::size_t resting = host.liveArrays();

    auto c = connect();
    c->sim->registerStdLogic(1, "/top/a", {8});
    c->sim->registerStdLogic(2, "/top/q");
    c->sim->registerFunction(1, "f", -9, {1, 2}, {2});
    c->sim->portStdLogic(1, "01010101");
    c->sim->portStdLogic(2, "0");
    c->call(1, 0);
    const std::size_t afterFirst = host.liveArrays();
    EXPECT_GT(afterFirst, resting);
    for (int i = 1; i < 20; ++i) {
        c->sim->portStdLogic(1, i % 2 ? "XXXXXXXX" : "11110000");
        c->call(1, i);
    }
    EXPECT_EQ(host.liveArrays(), afterFirst);
    EXPECT_EQ(log.last().args[0], "{a: 8x1 char 'XXXXXXXX', q: '1'}");

    c->sim->remoteShutdown();
    EXPECT_EQ(c->waitEnd(), "Remote Shutdown requested!");
    EXPECT_EQ(host.liveArrays(), afterFirst);  // waiting for the next job in Zelmar's thread
    probe->call(1, 1);
    EXPECT_EQ(host.liveArrays(), resting);
}

TEST_F(CallJob, ConnectionsCallingAtOnceEachGetTheirOwnAnswers) {
    // Answers the call time plus one unit, so every reply says which call it belongs to.
    host.defineFunction("echo", [](int, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
        plhs[0] = emptyArray();
        plhs[1] = int64Scalar(*static_cast<const std::int64_t*>(zxGetData(prhs[1])) + 1);
        (void)nrhs;
    });
    std::vector<std::unique_ptr<connectionC>> connections;
    for (int i = 0; i < 3; ++i) {
        connections.push_back(connect(true));
        connections.back()->sim->registerFunction(1, "echo", -9, {}, {});
    }
    std::vector<std::thread> simulators;
    std::vector<int> wrong(connections.size(), 0);
    for (std::size_t i = 0; i < connections.size(); ++i) {
        simulators.emplace_back([&, i] {
            for (std::int64_t t = 0; t < 200; ++t) {
                std::int64_t time = static_cast<std::int64_t>(i) * 1000000 + t;
                tresso::callReplyC reply = connections[i]->call(1, time);
                if (reply.status != replyStatus::nextTime || reply.nextTime != time + 1) ++wrong[i];
            }
        });
    }
    for (std::thread& t : simulators) t.join();
    EXPECT_EQ(wrong, std::vector<int>(connections.size(), 0));
}

// A reply is queued by the call's job, or by the connection thread when other calls wait for
// Zelmar's thread; the simulator gets the same bytes either way. Two calls queue behind a held one,
// so that the first of them ends with the second waiting and the second with nobody waiting.
TEST_F(CallJob, RepliesAreTheSameWhetherOtherCallsWaitOrNot) {
    heldCallC held;
    host.defineFunction("hold", [&](int, zxArray* plhs[], int, const zxArray*[]) {
        held.hold();
        plhs[0] = emptyArray();
        plhs[1] = emptyArray();
    });
    callLogC log;
    define("drive", log, [](zxArray* plhs[], int, const zxArray*[]) {
        zxDestroyArray(plhs[0]);
        plhs[0] = textStruct({{"q", "1"}, {"bus", "H-"}});
    });
    auto holding = connect();
    holding->sim->registerFunction(1, "hold", 0, {}, {});
    std::vector<std::unique_ptr<connectionC>> queued;
    for (int i = 0; i < 2; ++i) {
        queued.push_back(connect());
        queued.back()->sim->registerStdLogic(9, "/top/q");
        queued.back()->sim->registerStdLogic(-4, "/top/bus", {2});
        queued.back()->sim->registerFunction(1, "drive", 0, {}, {9, -4});
    }
    holding->sim->call(1, 0);
    holding->sim->flush();
    ASSERT_TRUE(held.waitEntered());
    for (auto& c : queued) {
        c->sim->call(1, 0);
        c->sim->flush();
    }
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (zThreadMgrC::queuedJobs() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_EQ(zThreadMgrC::queuedJobs(), 2u);
    held.letGo();
    EXPECT_EQ(holding->readRaw(1), bytesT{7});
    for (auto& c : queued)
        EXPECT_EQ(c->readRaw(6 + 7 + 1), (bytesT{0x19, 0x09, 0, 0, 0, 3, 0x19, 0xFC, 0xFF, 0xFF, 0xFF, 7, 8, 7}));
}

TEST_F(CallJob, SimulatorThatVanishesMidCallEndsOnlyItsOwnConnection) {
    heldCallC held;
    host.defineFunction("slow", [&](int, zxArray* plhs[], int, const zxArray*[]) {
        held.hold();
        plhs[0] = textStruct({{"q", "1"}});
        plhs[1] = emptyArray();
    });
    callLogC log;
    define("f", log);

    auto other = connect();
    other->sim->registerFunction(1, "f", 0, {}, {});
    auto c = connect();
    c->sim->registerStdLogic(2, "/top/q");
    c->sim->registerFunction(1, "slow", 0, {}, {2});
    c->sim->call(1, 0);
    c->sim->flush();
    ASSERT_TRUE(held.waitEntered());
    c->sim.reset();  // the simulator is gone while its function runs
    held.letGo();
    // The reply has nowhere to go: the connection ends with the channel's text, and the host serves on.
    std::string text = c->waitEnd();
    EXPECT_NE(text, "(connection still open)");
    EXPECT_NE(text, "(not a text)");
    EXPECT_EQ(other->call(1, 0).status, replyStatus::noNextTime);
}

}  // namespace
}  // namespace vindar::test
