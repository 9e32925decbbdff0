// The adder model of examples/vadd in a std_logic co-simulation: the real module in the real host,
// a socket server, and a simulator from the client library over loopback.
#include <gtest/gtest.h>

#include "support/vindar_host.h"

namespace {

using vindar::test::socketSessionTest;

class VaddSession : public socketSessionTest {
protected:
    enum : std::int32_t { a = 1, b = 2, sum = 3, adder = 7 };

    void SetUp() override {
        socketSessionTest::SetUp();
        sim->registerStdLogic(a, "/tb/dut/a", {4});
        sim->registerStdLogic(b, "/tb/dut/b", {4});
        sim->registerStdLogic(sum, "/tb/dut/sum", {5});
        sim->registerFunction(adder, "vadd", -9, {a, b}, {sum});
    }

    // Drives a and b, calls the model and answers the sum it drove back ("" when it changed nothing).
    std::string add(const std::string& x, const std::string& y, std::int64_t time) {
        sim->portStdLogic(a, x);
        sim->portStdLogic(b, y);
        sim->call(adder, time);
        const tresso::callReplyC reply = sim->readReply(std::chrono::seconds(10));
        EXPECT_EQ(reply.status, tresso::replyStatus::noNextTime) << reply.errorText;
        const tresso::portValueC* value = reply.value(sum);
        return value != nullptr ? value->stdLogic() : "";
    }
};

TEST_F(VaddSession, SumsComeBackAsTheModelDrivesThem) {
    const struct {
        const char* a;
        const char* b;
        const char* sum;
    } cases[] = {
        {"0011", "0101", "01000"},
        {"1111", "1111", "11110"},
        {"0000", "0000", "00000"},
        {"HL01", "0001", "01010"},  // weak levels count as their strong values
        {"00X1", "0001", "XXXXX"},  // an unknown bit makes the whole sum unknown
        {"0Z00", "0000", "XXXXX"},
    };
    std::int64_t time = 0;
    for (const auto& c : cases)
        EXPECT_EQ(add(c.a, c.b, time += 10), c.sum) << c.a << " + " << c.b;
}

TEST_F(VaddSession, AFailingCallIsAnsweredWithTheModelsErrorAndTheConnectionGoesOn) {
    // Registered without its out ports, the model gets an empty structure and refuses it by name.
    sim->registerFunction(8, "vadd", -9, {}, {sum});
    sim->call(8, 5);
    tresso::callReplyC failed;
    try {
        failed = sim->readReply(std::chrono::seconds(10));
    } catch (const std::string& text) {
        FAIL() << text;
    }
    EXPECT_EQ(failed.status, tresso::replyStatus::error);
    EXPECT_EQ(failed.errorText, "vadd needs the std_logic out port 'a'");
    EXPECT_EQ(add("0001", "0001", 10), "00010");
}

}  // namespace
