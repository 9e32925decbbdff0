// fake_server.h: a serverC that reports what a test tells it to, for the gateway and status tests.
#ifndef VINDAR_TESTS_GATEWAY_FAKE_SERVER_H
#define VINDAR_TESTS_GATEWAY_FAKE_SERVER_H

#include <string>
#include <utility>

#include "server/server.h"

namespace vindar::test {

// What happened to a fake server; it outlives the server, which the gateway destroys.
struct fakeServerRecord {
    int shutdowns = 0;
    int destructions = 0;
};

// Counts what the gateway asks of it; its shutdown fails with refusal when that text is set.
class fakeServerC : public serverC {
public:
    fakeServerC(int kind, int port, std::string pipe, int connections, fakeServerRecord* record = nullptr)
        : serverC(false, kind), port(port), pipe(std::move(pipe)), connections(connections),
          record(record != nullptr ? record : &ownRecord) {}
    ~fakeServerC() override { ++record->destructions; }

    void shutdown() override {
        ++record->shutdowns;
        if (!refusal.empty()) throw refusal;
    }
    void start() override {}
    int connectionCount() override { return connections; }
    int listeningPort() override { return port; }
    std::string pipePath() override { return pipe; }

    int port;
    std::string pipe;
    int connections;
    std::string refusal;

private:
    fakeServerRecord ownRecord;
    fakeServerRecord* record;
};

}  // namespace vindar::test

#endif
