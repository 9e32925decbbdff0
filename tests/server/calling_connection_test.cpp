// calling_connection_test.cpp: vindar('caller'), the number by which a model tells its simulators
// apart when one host serves several of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/vindar_host.h"
#include "zelmar.h"

namespace {

using namespace std::chrono_literals;

// A model that answers, in its integer in port n, the number vindar('caller') gives it.
void defineWhoAmI(zelmar::hostC& host) {
    host.defineFunction("whoami", [](int nlhs, zxArray* plhs[], int, const zxArray*[]) {
        zxArray* arguments[1] = {zxCreateString("caller")};
        zxArray* answer[1] = {nullptr};
        zexCallZelmar(1, answer, 1, arguments, "vindar");
        const char* fields[] = {"n"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, fields);
        zxSetField(plhs[0], 0, "n", zxCreateDoubleScalar(zxGetScalar(answer[0])));
        if (nlhs > 1) plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
}

std::int32_t callOnce(tresso::clientC& sim) {
    sim.call(1, 10);
    const tresso::callReplyC reply = sim.readReply(10s);
    EXPECT_EQ(reply.values.size(), 1u);
    return reply.values.empty() ? -1 : reply.values[0].integers().at(0);
}

TEST(CallingConnection, EachSimulatorsCallsSeeTheirOwnNumberAndNoCallSeesZero) {
    vindar::test::vindarHostC vindar;
    defineWhoAmI(vindar.host);
    ASSERT_NE(vindar.startSocketServer(), 0);
    std::vector<std::unique_ptr<tresso::clientC>> sims;
    for (int i = 0; i < 3; ++i) {
        sims.push_back(vindar.connect());
        sims.back()->registerInteger(1, "tb/m/n", -2147483647 - 1, 2147483647);
        sims.back()->registerFunction(1, "whoami", -9, {}, {1});
    }
    std::vector<std::int32_t> first;
    for (auto& sim : sims) first.push_back(callOnce(*sim));
    for (std::size_t i = 0; i < sims.size(); ++i) {
        EXPECT_GT(first[i], 0);
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(first[i], first[j]);
    }
    // In the other order, the numbers stay each simulator's own.
    for (std::size_t i = sims.size(); i-- > 0;) EXPECT_EQ(callOnce(*sims[i]), first[i]);

    EXPECT_EQ(vindar.run("vindar('caller')").printed, "ans = 0\n");
}

}  // namespace
