// clientC: the server side of one connected simulator, with its message dispatch and its caches.
#include "protocol/client.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "hostthread/z_thread_mgr.h"
#include "protocol/host_call_job.h"
#include "transport/channel.h"
#include "transport/failure.h"

namespace vindar {

clientC::clientC(channelC& channel, bool timeAsInt64, std::uint64_t connection,
                 std::shared_ptr<const callPolicyC> policy, zThreadMgrC::jobRunnerT runJob)
    : timeAsInt64(timeAsInt64),
      connection(connection),
      policy(std::move(policy)),
      runJob(runJob),
      channel(channel),
      place(channel.coLocationKey(true), coSideE::host) {}

clientC::~clientC() {
    // Function records first: they name ports by id only, and both hand their arrays to the disposal
    // list, to be destroyed by the next call job of any connection.
    errorText.clear();
    functionCache.clear();
    signalCache.clear();
}

void clientC::dispatch(std::uint32_t code) {
    if (code == noCodeRead) code = channel.readUChar();
    if (firstAfterReply) {
        firstAfterReply = false;
        // Only where the jobs go to Zelmar's thread through the manager; a runner that runs them
        // in place has no host to wake.
        if (runJob == zThreadMgrC::runInZ && std::chrono::steady_clock::now() - answeredAt >= quietBeforeExpecting)
            zThreadMgrC::expectJob();
    }
    switch (code) {
    case remoteShutdown:
        throw std::string("Remote Shutdown requested!");
    case registerFunction:
        serveRegisterFunction();
        return;
    case renameFunction:
        serveRenameFunction();
        return;
    case callFunction:
        serveCall(false);
        return;
    case callFunctionAs:
        serveCall(true);
        return;
    case registerEnum8:
    case registerEnum32:
    case registerReal:
    case registerInteger:
    case registerTime:
    case registerStdLogic:
    case registerCharLiteral:
        signalCache.registerPort(static_cast<std::uint8_t>(code), channel, timeAsInt64);
        return;
    case portValue:
        signalCache.readPortValue(channel);
        return;
    default:
        // Unused codes, the server's own reply codes and anything above 25: nothing more is read,
        // because nothing says how long such a message would be.
        throw failure::protocolFaultC("Communications Fault (preamble)!");
    }
}

void clientC::serveRegisterFunction() {
    sharedHandleC<hostFunctionC> record(new hostFunctionC(channel, timeAsInt64));
    std::int32_t id = record->readDefinition();
    policy->check(record->name);
    // A taken id keeps its record; this one goes with its handle at the end of the message.
    functionCache.try_emplace(id, record);
}

hostFunctionC& clientC::lookUpFunction() {
    auto entry = functionCache.find(channel.readInt());
    if (entry == functionCache.end()) throw failure::protocolFaultC("Client has a stale function cache");
    return *entry->second;
}

void clientC::serveRenameFunction() {
    hostFunctionC& function = lookUpFunction();
    function.readName();
    policy->check(function.name);
}

namespace {

// Puts the registered name back after a call under another name, however the call ends.
class nameRestoreC {
public:
    explicit nameRestoreC(hostFunctionC& function) : function(function), kept(std::move(function.name)) {}
    ~nameRestoreC() { function.name = std::move(kept); }
    nameRestoreC(const nameRestoreC&) = delete;
    nameRestoreC& operator=(const nameRestoreC&) = delete;

private:
    hostFunctionC& function;
    std::string kept;
};

}  // namespace

void clientC::serveCall(bool asName) {
    if (answeredAt != std::chrono::steady_clock::time_point{}) {
        nextCall.endedSince(answeredAt);
        answeredAt = {};
    }
    hostFunctionC& function = lookUpFunction();
    currentFunction = &function;
    std::int32_t high = channel.readInt();
    std::uint32_t low = channel.readUInt();
    function.currentTime =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low);

    std::optional<nameRestoreC> restore;
    if (asName) {
        restore.emplace(function);
        function.readName();
        policy->check(function.name);
    }

    place.follow();
    handOff.handOver();
    runJob(hostCallJob, this, &jobEnd);
    // The job hands the fields back as its last step; a hand-off that returned before it did would
    // leave both threads on them.
    if (handOff.away())
        throw std::string("Internal failure in the call: its hand-off returned before its job had ended");

    // An internal failure sends nothing at all, not even the ports that changed before it.
    if (callStatus == callStatusE::internalFailure) throw failureText;
    // The job queued the changed in ports already (see hostCallJob).
    if (replyFailure) std::rethrow_exception(replyFailure);
    sendCallStatus();
    channel.flush();
    answeredAt = std::chrono::steady_clock::now();
    firstAfterReply = true;
    channel.awaitInput(nextCall);
}

void clientC::sendCallStatus() {
    switch (callStatus) {
    case callStatusE::succeeded:
        if (nextTime > 0) {
            channel.writeUChar(replyNextTime);
            channel.writeInt64(nextTime);
        } else {
            channel.writeUChar(replyNoNextTime);
        }
        return;
    case callStatusE::newError: {
        // The length travels in 16 bits: a longer text is cut, so that length and bytes agree.
        std::uint32_t length = static_cast<std::uint32_t>(
            std::min<std::size_t>(errorText.size(), maxReplyErrorLength));
        channel.writeUChar(replyError);
        channel.writeUShort(static_cast<std::uint16_t>(length));
        // By reference: errorText stays unchanged until the flush that follows at once.
        if (length > 0) channel.writeRef(errorText.data(), length);
        return;
    }
    case callStatusE::sameError:
        channel.writeUChar(replySameError);
        return;
    case callStatusE::internalFailure:
        break;
    }
    throw failureText;
}

}  // namespace vindar
