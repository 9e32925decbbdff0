// plusOneC: a Zelmar function that answers each connection with its own value, and its simulator side.
#include "support/plus_one.h"

#include <exception>
#include <utility>
#include <vector>

#include "zelmar.h"

namespace vindar::test {

// Sets up both ends of a round trip whose right answer is known beforehand. The host function
// takes a structure of input ports and the call time, and gives back a structure of output ports
// and the next time, each one higher. The client registers the same ports under numeric ids in its
// constructor; its calls then send, request and compare by those ids.
void definePlusOne(zelmar::hostC& host) {
    host.defineFunction("plusone", [](int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
        const zxArray* d = nrhs >= 1 ? zxGetField(prhs[0], 0, "d") : nullptr;
        // The order matters: d is null without arguments or without the field, so that is tested
        // before its class and count are read.
        if (d == nullptr || zxGetClassID(d) != zxINT32_CLASS || zxGetNumberOfElements(d) != 1)
            zexErrMsgIdAndTxt("plusone:input", "plusone needs the integer port d");
        const std::int32_t value = *static_cast<const std::int32_t*>(zxGetData(d));
        const char* fields[] = {"q"};
        plhs[0] = zxCreateStructMatrix(1, 1, 1, fields);
        zxArray* q = zxCreateNumericMatrix(1, 1, zxINT32_CLASS, zxREAL);
        *static_cast<std::int32_t*>(zxGetData(q)) = value + 1;
        zxSetFieldByNumber(plhs[0], 0, 0, q);
        if (nlhs >= 2) plhs[1] = zxCreateDoubleScalar(zxGetScalar(prhs[1]) + 1.0);
    });
}

plusOneClientC::plusOneClientC(std::unique_ptr<tresso::serverConnectionC> connection) : client(std::move(connection)) {
    // The lowest value is written as a difference because the literal 2147483648 does not fit an
    // int.
    client->registerInteger(1, "tb/d", -2147483647 - 1, 2147483647);
    client->registerInteger(2, "tb/q", -2147483647 - 1, 2147483647);
    client->registerFunction(1, "plusone", 0, {1}, {2});
}

std::string plusOneClientC::call(std::int32_t value, std::int64_t time, std::chrono::milliseconds timeout) {
    try {
        const std::int32_t d[] = {value};
        client->portIntegers(1, d);
        client->call(1, time);
        const tresso::callReplyC reply = timeout.count() > 0 ? client->readReply(timeout) : client->readReply();
        if (reply.status != tresso::replyStatus::nextTime)
            return "status " + std::to_string(static_cast<int>(reply.status)) + " " + reply.errorText;
        const std::vector<std::int32_t> q = reply.at(2).integers();
        if (q.size() != 1 || q[0] != value + 1)
            return "q came back as " + (q.empty() ? std::string("nothing") : std::to_string(q[0])) + " for d " +
                   std::to_string(value);
        // Checked after q: a call with value 41 at time 5 passes only with q 42 and next time 6.
        if (reply.nextTime != time + 1)
            return "next time " + std::to_string(reply.nextTime) + " for a call at " + std::to_string(time);
        return {};
    } catch (const std::string& text) {
        return text;
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace vindar::test
